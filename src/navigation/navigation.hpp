// The navigation guard: keeps the application's own page and about: pages in
// the web view, hands allowed outside links to the system browser, and drops
// every other navigation.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher.hpp"
#include "shell.hpp"

namespace kinetrix::navigation {

enum class Decision { Allow = 0, OpenExternal = 1, Block = 2 };

// True when the URL (as the web view normalised it) is on the shell's own
// page origin: the page scheme on localhost, no port, no user part. An http(s)
// address never is, so a page on "<scheme>.localhost" (which any local process
// can serve) is dropped like any other unlisted address.
bool is_own_origin(std::string_view url);

Decision decide(std::string_view url);
Decision decide(std::string_view url, const std::vector<std::string>& web_origins);

// Hands `url` to the launcher on a new detached thread and returns at once;
// the launcher's result is ignored.
void open_in_browser(std::string_view url, const external::Launcher& launcher);

// The plug-in "navigation-guard". A load of the application's own page while
// a sign-in waits cancels that sign-in: the page that waited for it is gone.
std::unique_ptr<shell::Plugin> init(external::Launcher launcher = external::system_launcher());
// The same with another list of web application origins (the built-in ones
// and the back-end's web origin).
std::unique_ptr<shell::Plugin> init(external::Launcher launcher, std::vector<std::string> web_origins);

}  // namespace kinetrix::navigation
