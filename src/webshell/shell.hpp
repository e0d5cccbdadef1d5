// The web-view shell: one window with a web view that serves the embedded front
// end under the page origin, plug-ins with a navigation hook, and a command
// handler for the page's calls. GTK and WebKit stay behind this interface; every
// toolkit call lives in gtk_shell.cpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config.hpp"

namespace kinetrix::shell {

using Json = nlohmann::json;

// The answer to a command or a plug-in operation: a JSON value, or a refusal
// that is one English sentence.
struct Reply {
  bool ok = true;
  Json value;
  std::string error;

  static Reply success(Json v = nullptr) { return Reply{true, std::move(v), {}}; }
  static Reply refusal(std::string sentence) { return Reply{false, nullptr, std::move(sentence)}; }
};

// Hands a reply back to the caller; called exactly once, on any thread.
using Respond = std::function<void(Reply)>;

// Sends an app-wide event with its payload to the page. Safe from any thread.
using Emit = std::function<void(const std::string& event, const Json& payload)>;

// What a command may use of the shell besides its arguments.
struct CommandContext {
  Emit emit;
  // Brings the application's window to the front. Safe from any thread.
  std::function<void()> present;
};

// Sends one message to a channel the page opened for a call (progress of a
// download and the like). Safe from any thread.
using ChannelSend = std::function<void(const Json& message)>;

// What a plug-in operation may use of the shell besides its arguments.
struct PluginContext {
  Emit emit;
  // The channel whose id the page passed in the argument `name`; nothing when
  // the argument is absent or is not a channel id.
  std::function<std::optional<ChannelSend>(std::string_view name)> channel;
};

// A required string argument of a call; nothing, with `refusal` set to a
// sentence that names the argument and the call, when it is missing or is not
// a string.
std::optional<std::string> string_arg(const Json& args, std::string_view name, std::string_view call,
                                      std::string& refusal);

// The shell's command handler: a named command with its JSON arguments,
// answered exactly once through `respond`.
using CommandHandler =
    std::function<void(const std::string& command, const Json& args, const CommandContext& context, Respond respond)>;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Asked before every navigation of the web view, in registration order;
  // false cancels the navigation.
  virtual bool on_navigation(std::string_view url) {
    (void)url;
    return true;
  }
  // Told when the web view starts loading a page of the application's own
  // origin (the first load and every reload).
  virtual void on_page_load(std::string_view url) { (void)url; }
  // Runs one of the plug-in's operations for the page ("plugin:<name>|<operation>"),
  // after the bridge's permission check; answered exactly once through `respond`.
  virtual void invoke(std::string_view operation, const Json& args, const PluginContext& context,
                      Respond respond);
};

// The refusal of an operation the shell does not offer here.
std::string unsupported_refusal(std::string_view plugin, std::string_view operation);

// Test and development switches, read from the environment by main.
struct RunOptions {
  bool console_to_stdout = false;           // KINETRIX_WEB_CONSOLE=1
  std::optional<std::string> user_script;   // injected at document end (test builds)
};

class Builder {
 public:
  Builder();
  Builder& invoke_handler(CommandHandler handler);
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& options(RunOptions options);

  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

  // Creates the window from the context's configuration, serves the page and
  // runs the event loop until the window closes. Returns an error text when
  // the application cannot run.
  std::optional<std::string> run(config::AppContext context);

 private:
  CommandHandler handler_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  RunOptions options_;
};

}  // namespace kinetrix::shell
