// The shell's own commands, answered for the page.
#pragma once

#include "shell.hpp"

namespace kinetrix::commands {

// The handler installed in place of the shell's default one.
shell::CommandHandler handler();

}  // namespace kinetrix::commands
