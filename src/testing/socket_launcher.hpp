// Test builds only: a URL launcher that hands each address to the test that
// runs the application, over a Unix socket, instead of opening a browser.
// The test answers "ok" once it has taken the address (it then plays the
// browser), or one line saying why not, which becomes the launcher's error.
#pragma once

#include <string>

#include "launcher.hpp"

namespace kinetrix::testing {

// Connects to the socket at `path` for each address: writes the address and
// a line feed, and reads one line of answer (at most 30 s).
external::Launcher socket_launcher(std::string path);

}  // namespace kinetrix::testing
