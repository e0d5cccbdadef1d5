/*
 * Wraps GIO's default-handler launch in a Launcher, turning a GError into its message (or "unknown
 * error") and freeing it.
 */
#include "launcher.hpp"

#include <gio/gio.h>

namespace kinetrix::external {

Launcher system_launcher() {
  return [](const std::string& url) -> std::optional<std::string> {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
    std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return message;
  };
}

}  // namespace kinetrix::external
