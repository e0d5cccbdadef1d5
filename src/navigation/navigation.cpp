/*
 * Implements the navigation guard plug-in over decide. Each navigation is either allowed in the
 * web view, handed to the launcher on a detached thread and then cancelled, or simply cancelled.
 * Each page load also cancels a running sign-in.
 */
#include "navigation.hpp"

#include <exception>
#include <string>
#include <thread>

#include "auth.hpp"
#include "external.hpp"
#include "permissions.hpp"

namespace kinetrix::navigation {

namespace {

class Guard final : public shell::Plugin {
 public:
  Guard(external::Launcher launcher, std::vector<std::string> web_origins)
      : launcher_(std::move(launcher)), web_origins_(std::move(web_origins)) {}

  std::string_view name() const override { return "navigation-guard"; }

  // Returning true keeps the navigation in the web view; both other outcomes cancel it.
  bool on_navigation(std::string_view url) override {
    switch (decide(url, web_origins_)) {
      case Decision::Allow:
        return true;
      case Decision::OpenExternal:
        open_in_browser(url, launcher_);
        return false;
      case Decision::Block:
        break;
    }
    return false;
  }

  void on_page_load(std::string_view) override { auth::cancel_running_login(); }

 private:
  external::Launcher launcher_;
  std::vector<std::string> web_origins_;
};

}  // namespace

bool is_own_origin(std::string_view url) { return config::is_own_page(url); }

Decision decide(std::string_view url) { return decide(url, auth::default_web_origins()); }

Decision decide(std::string_view url, const std::vector<std::string>& web_origins) {
  if (is_own_origin(url)) return Decision::Allow;
  // Only the first six characters are lowered and compared, so "ABOUT:blank" passes and a shorter
  // address simply fails this check.
  if (external::ascii_lower(url.substr(0, 6)) == "about:") return Decision::Allow;
  if (external::is_allowed(url, web_origins)) return Decision::OpenExternal;
  return Decision::Block;
}

void open_in_browser(std::string_view url, const external::Launcher& launcher) {
  try {
    // The address is copied into a std::string because the caller's view may not outlive the call.
    std::thread([text = std::string(url), launcher] {
      try {
        (void)launcher(text);
      } catch (...) {
        // Nothing to tell: the page never learns about guard-opened links.
      }
    }).detach();
  } catch (const std::exception&) {
    // No thread: the address is not opened.
  }
}

// Uses only the built-in web origins, without the back-end's.
std::unique_ptr<shell::Plugin> init(external::Launcher launcher) {
  return init(std::move(launcher), auth::default_web_origins());
}

std::unique_ptr<shell::Plugin> init(external::Launcher launcher, std::vector<std::string> web_origins) {
  return std::make_unique<Guard>(std::move(launcher), std::move(web_origins));
}

}  // namespace kinetrix::navigation
