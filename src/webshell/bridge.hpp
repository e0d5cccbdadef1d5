// The bridge between the page and the shell: calls by name with a JSON object
// of arguments, answered with a JSON value or a refusal sentence, and events
// from the shell to the page. Toolkit-free: the window and the delivery of
// messages to the page come from a WindowHost.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "permissions.hpp"
#include "shell.hpp"

namespace kinetrix::shell {

// The window as the bridge sees it. Called on the main thread only.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // close, minimize, maximize, unmaximize, toggle_maximize,
  // internal_toggle_maximize, is_maximized, set_cursor_icon, start_dragging.
  virtual Reply window_op(std::string_view operation, const Json& args) = 0;
  // Hands one message to the page: {"kind": "event", "event", "id", "payload"}
  // for an event listener, {"kind": "channel", "id", "message"} for a channel.
  virtual void deliver(const Json& message) = 0;
  // Brings the window to the front (and out of the dock when minimised).
  virtual void present() {}
};

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string bundle_type;
};

// Where a call came from: the window's label and the address of the calling page.
struct CallSource {
  std::string window_label;
  std::string page_url;
};

// The shell's own commands and the string arguments each requires.
struct CommandSignature {
  std::string_view name;
  std::vector<std::string_view> string_args;
};
const std::vector<CommandSignature>& shell_commands();

// The names of the operations the shell core answers itself.
inline constexpr std::string_view kCoreWindowOps[] = {
    "close",           "minimize",        "maximize",       "unmaximize",    "toggle_maximize",
    "internal_toggle_maximize", "is_maximized", "set_cursor_icon", "start_dragging"};

class Bridge {
 public:
  Bridge(const config::PermissionAuthority& authority, CommandHandler handler,
         const std::vector<std::unique_ptr<Plugin>>& plugins, AppInfo app, WindowHost& host);

  // Serves one call of the page. `respond` is called exactly once. Main thread.
  void call(std::string_view name, const Json& args, const CallSource& source, Respond respond);

  // Sends an app-wide event to every page listener of `event`. Main thread.
  void emit(const std::string& event, const Json& payload);

  // A page of the application's own origin started loading: its listeners are
  // gone, and the plug-ins are told.
  void page_loaded(std::string_view url);

  // Emit and channel functions for commands and plug-ins. They run `post` to
  // bring their work onto the main thread; the default runs it in place.
  void set_poster(std::function<void(std::function<void()>)> post) { post_ = std::move(post); }
  Emit emitter();

  std::size_t listener_count(const std::string& event) const;

 private:
  void call_core(std::string_view plugin, std::string_view op, const Json& args, Respond& respond);
  Reply event_op(std::string_view op, const Json& args);
  Reply app_op(std::string_view op);

  const config::PermissionAuthority& authority_;
  CommandHandler handler_;
  const std::vector<std::unique_ptr<Plugin>>& plugins_;
  AppInfo app_;
  WindowHost& host_;
  std::function<void(std::function<void()>)> post_;
  std::map<std::string, std::set<long long>> listeners_;
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

}  // namespace kinetrix::shell
