// The navigation guard: keeps the application's own page and about: pages in
// the web view and drops every other navigation.
#pragma once

#include <memory>
#include <string_view>

#include "shell.hpp"

namespace kinetrix::navigation {

enum class Decision { Allow = 0, OpenExternal = 1, Block = 2 };

// True when the URL (as the web view normalised it) is on the shell's own page origin.
bool is_own_origin(std::string_view url);

Decision decide(std::string_view url);

// The plug-in "navigation-guard".
std::unique_ptr<shell::Plugin> init();

}  // namespace kinetrix::navigation
