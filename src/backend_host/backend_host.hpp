// Where the application's back-end is. By default the shell runs the local
// back-end inside the application (its own thread and main context) on
// $XDG_DATA_HOME/kinetrix/backend until the application exits; the setting
// file $XDG_CONFIG_HOME/kinetrix/backend.json may name a team's server or the
// maker's production cloud instead. The page asks through the plug-in
// operation "plugin:backend|location".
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
  // Stops a back-end this application runs. Idempotent.
  void stop();

 private:
  std::unique_ptr<backend::Server> own_;
  std::optional<Location> location_;
  std::string failure_;
};

// The plug-in "backend": its operation "location" answers {kind, apiOrigin,
// webOrigin}, or refuses with why there is no back-end.
std::unique_ptr<shell::Plugin> plugin(std::shared_ptr<const Host> host);

}  // namespace kinetrix::backend_host
