// The main window's size, position and maximised state, kept across starts in
// $XDG_CONFIG_HOME/kinetrix/window.ini. Toolkit-free: the window reports its
// normal (not maximised) frame and state as they change, and asks at start-up
// where to open given the monitors' work areas. A file that is missing, cannot
// be read or holds nonsense gives the configured default; a position that
// would leave the window's title bar out of reach on every monitor is dropped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kinetrix::shell {

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // both or neither
  std::optional<int> y;
  bool maximized = false;
};

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The smallest size kept; larger than any size a person would choose by accident.
inline constexpr int kMinWindowWidth = 400;
inline constexpr int kMinWindowHeight = 300;
inline constexpr int kMaxWindowSide = 32768;

// Reads the text of the state file; nothing when it holds no usable size.
std::optional<WindowState> parse_window_state(const std::string& text);
// The text of the state file.
std::string format_window_state(const WindowState& state);

// Where the window opens: the saved state fitted to the work areas of the
// monitors (size at most each area's, position dropped when the top of the
// window would lie on none of them), else the default size.
WindowState place_window(const std::optional<WindowState>& saved, int default_width, int default_height,
                         const std::vector<Area>& monitors);

// $XDG_CONFIG_HOME/kinetrix/window.ini
std::filesystem::path window_state_file();
std::optional<WindowState> load_window_state(const std::filesystem::path& file);
// Writes through a temporary file and a rename; false (the reason on standard
// error) when it cannot.
bool save_window_state(const std::filesystem::path& file, const WindowState& state);

}  // namespace kinetrix::shell
