// The shell's own commands, answered for the page: login_via_browser,
// cancel_login and open_external_url, and the event "desktop-login-url".
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "auth.hpp"
#include "launcher.hpp"
#include "shell.hpp"

namespace kinetrix::commands {

struct Settings {
  std::vector<std::string> web_origins = auth::default_web_origins();
  external::Launcher launcher = external::system_launcher();
  std::chrono::milliseconds login_timeout = auth::kLoginTimeout;
};

// The handler installed in place of the shell's default one.
shell::CommandHandler handler(Settings settings = {});

}  // namespace kinetrix::commands
