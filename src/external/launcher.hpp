// The system URL launcher: hands an address to the user's default browser.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kinetrix::external {

// Opens `url` unchanged and returns once the launcher has; answers the
// system's description of the error, or nothing when the address was handed
// over. Replaceable (tests use a stub that records the address).
using Launcher = std::function<std::optional<std::string>(const std::string& url)>;

// GIO's launcher for the default handler of the address's scheme.
Launcher system_launcher();

}  // namespace kinetrix::external
