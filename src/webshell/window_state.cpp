/*
 * Reads and writes the window state as a GLib key file with a single [window] group, and fits a
 * saved state to the current monitors. At start-up, load_window_state reads the file and
 * parse_window_state checks its values. place_window then clamps the size and drops an unreachable
 * position. save_window_state writes format_window_state's text back.
 */
#include "window_state.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kinetrix::shell {

namespace {

constexpr const char* kGroup = "window";

// A missing or non-integer key gives nothing, as does any value beyond ±kMaxWindowSide, so the
// cast to int below cannot overflow.
std::optional<int> read_int(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  const gint64 value = g_key_file_get_int64(file, kGroup, key, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  if (value < -kMaxWindowSide || value > kMaxWindowSide) return std::nullopt;
  return static_cast<int>(value);
}

// How far the window's top edge must reach into an area to be grabbed there.
constexpr int kReachable = 48;

// Needs x and y set. The window's span must overlap the area by kReachable pixels and its top edge
// must sit that far above the area's bottom; a window at x 1900 on an area from 0 of width 1920
// overlaps by 20 and fails.
bool reachable(const WindowState& s, const Area& a) {
  const int left = std::max(*s.x, a.x);
  const int right = std::min(*s.x + s.width, a.x + a.width);
  return right - left >= kReachable && *s.y >= a.y && *s.y <= a.y + a.height - kReachable;
}

}  // namespace

std::optional<WindowState> parse_window_state(const std::string& text) {
  GKeyFile* file = g_key_file_new();
  std::optional<WindowState> out;
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    const auto width = read_int(file, "width");
    const auto height = read_int(file, "height");
    // A missing or too-small size rejects the whole file, a lone x or y is dropped, and maximized
    // stays false when absent.
    if (width && height && *width >= kMinWindowWidth && *height >= kMinWindowHeight) {
      WindowState s;
      s.width = *width;
      s.height = *height;
      const auto x = read_int(file, "x");
      const auto y = read_int(file, "y");
      if (x && y) {
        s.x = x;
        s.y = y;
      }
      GError* error = nullptr;
      const gboolean maximized = g_key_file_get_boolean(file, kGroup, "maximized", &error);
      if (error) {
        g_error_free(error);
      } else {
        s.maximized = maximized;
      }
      out = s;
    }
  }
  g_key_file_free(file);
  return out;
}

std::string format_window_state(const WindowState& s) {
  std::ostringstream out;
  out << "[" << kGroup << "]\n" << "width=" << s.width << "\nheight=" << s.height << "\n";
  if (s.x && s.y) out << "x=" << *s.x << "\ny=" << *s.y << "\n";
  out << "maximized=" << (s.maximized ? "true" : "false") << "\n";
  return out.str();
}

WindowState place_window(const std::optional<WindowState>& saved, int default_width, int default_height,
                         const std::vector<Area>& monitors) {
  WindowState s;
  s.width = default_width;
  s.height = default_height;
  // A saved state replaces the defaults entirely, so the default size applies only when nothing
  // was saved.
  if (saved) s = *saved;
  // Never larger than the largest work area (a saved size from a bigger screen).
  int widest = 0;
  int tallest = 0;
  for (const auto& a : monitors) {
    widest = std::max(widest, a.width);
    tallest = std::max(tallest, a.height);
  }
  if (widest > 0 && tallest > 0) {
    // The widest and tallest may come from different monitors. The minimum yields to a smaller
    // screen: width 3000 on a widest area of 1920 gives 1920, and a widest area of 300 gives 300.
    s.width = std::max(std::min(s.width, widest), std::min(kMinWindowWidth, widest));
    s.height = std::max(std::min(s.height, tallest), std::min(kMinWindowHeight, tallest));
  }
  if (s.x && s.y) {
    // With no monitors any_of is false, so the position is dropped.
    const bool seen = std::any_of(monitors.begin(), monitors.end(), [&](const Area& a) { return reachable(s, a); });
    if (!seen) {
      s.x.reset();
      s.y.reset();
    }
  }
  return s;
}

std::filesystem::path window_state_file() {
  return std::filesystem::path(g_get_user_config_dir()) / "kinetrix" / "window.ini";
}

std::optional<WindowState> load_window_state(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[4096];
  // A state file is a few lines; anything far larger is not one.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > 65536) return std::nullopt;
  }
  return parse_window_state(text);
}

bool save_window_state(const std::filesystem::path& file, const WindowState& state) {
  std::error_code ec;
  // A failure here is ignored and surfaces as the write's error below.
  std::filesystem::create_directories(file.parent_path(), ec);
  const std::string text = format_window_state(state);
  GError* error = nullptr;
  // g_file_set_contents writes a temporary file beside it and renames it.
  if (!g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    std::fprintf(stderr, "Kinetrix: cannot keep the window's size in %s: %s\n", file.c_str(),
                 error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

}  // namespace kinetrix::shell
