// The shell's general plug-ins: native dialogs, the file system limited to the
// paths the dialogs handed out, the process, and the updater.
#pragma once

#include <memory>

#include "shell.hpp"

namespace kinetrix::shell::plugins {

std::unique_ptr<Plugin> dialog();
std::unique_ptr<Plugin> fs();
std::unique_ptr<Plugin> process();
std::unique_ptr<Plugin> updater(const config::UpdaterConfig& config);

}  // namespace kinetrix::shell::plugins
