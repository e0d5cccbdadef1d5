// Where the application's back-end is. By default the shell runs the local
// back-end inside the application (its own thread and main context) on
// $XDG_DATA_HOME/kinetrix/backend; a second instance of the application finds
// it there and uses it. The setting file $XDG_CONFIG_HOME/kinetrix/backend.json
// may name a team's server or the maker's production cloud instead. The page
// asks through the plug-in operation "plugin:backend|location".
//
// Every instance that uses the local back-end holds a shared lock on the data
// folder's `backend.users` file while it runs. The instance that runs the
// back-end stops it only once it can take that lock exclusively: when its own
// window closes while another instance's window still uses the back-end, the
// process stays on without a window until the last of them has gone. A new
// instance takes its shared lock before it looks for a running back-end, so it
// never attaches to one that is stopping.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server.hpp"
#include "shell.hpp"

namespace kinetrix::backend_host {

struct Location {
  std::string kind;        // "local", "team" or "production"
  std::string api_origin;  // where the back-end's routes answer
  std::string web_origin;  // where its web pages are (sign-in approval, account)
};

struct Setting {
  enum class Kind { Local, Team, Production };
  Kind kind = Kind::Local;
  std::string origin;  // Team: the server's origin
};

// Reads the setting file: missing means the local back-end; otherwise
// {"server": "production"} or {"server": "https://host[:port]"} (plain http
// only on this machine's loopback). Throws std::runtime_error with the reason.
Setting read_setting(const std::filesystem::path& file);

struct Paths {
  std::filesystem::path data_dir;     // $XDG_DATA_HOME/kinetrix/backend
  std::filesystem::path setting_file; // $XDG_CONFIG_HOME/kinetrix/backend.json
};
Paths default_paths();

struct ProductionOrigins {
  std::string api;
  std::string web;
};
ProductionOrigins production_origins();

class Host {
 public:
  // Decides from the setting and, for the local back-end, starts it (or finds
  // the one another instance of the application runs on the same folder).
  // Never throws: a failure is kept as the reason the page is told.
  Host(const Paths& paths, const ProductionOrigins& production);
  ~Host();

  const std::optional<Location>& location() const { return location_; }
  const std::string& failure() const { return failure_; }
  // The web origin to allow for sign-in and outside links, when there is one.
  std::optional<std::string> web_origin() const;
  // Called once the window has closed: a back-end this instance runs is
  // stopped after the other instances using it have ended (it waits for
  // them); an instance that uses another's back-end lets it go.
  void release();
  // Stops a back-end this application runs, at once. Idempotent.
  void stop();

 private:
  std::unique_ptr<backend::Server> own_;
  int users_fd_ = -1;  // shared lock on backend.users while this instance uses the local back-end
  std::optional<Location> location_;
  std::string failure_;
};

// The file in the data folder whose shared locks mark the instances that use
// the local back-end.
inline constexpr const char* kUsersFile = "backend.users";

// The plug-in "backend": its operation "location" answers {kind, apiOrigin,
// webOrigin}, or refuses with why there is no back-end.
std::unique_ptr<shell::Plugin> plugin(std::shared_ptr<const Host> host);

}  // namespace kinetrix::backend_host
