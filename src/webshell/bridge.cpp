/*
 * Serves the page's calls and carries shell events back to it. A name starting with "plugin:"
 * passes the permission authority, is split at '|' into plug-in and operation, and goes to the
 * registered plug-in of that name or else to the core window, event and app handlers. Any other
 * name must be one of the shell's own commands, come from the "main" window on an own page and
 * carry its string arguments before the command handler runs. Listeners are kept per event name as
 * sets of page-side ids, delivered through the WindowHost and cleared on each page load.
 */
#include "bridge.hpp"

#include <algorithm>
#include <cctype>

namespace kinetrix::shell {

// A non-object `args` counts as a missing argument. For example, call "plugin:event|listen"
// without "event" writes "The call plugin:event|listen is missing its argument event." into
// `refusal` and returns nullopt.
std::optional<std::string> string_arg(const Json& args, std::string_view name, std::string_view call,
                                      std::string& refusal) {
  const std::string key(name);
  if (!args.is_object() || !args.contains(key)) {
    refusal = "The call " + std::string(call) + " is missing its argument " + key + ".";
    return std::nullopt;
  }
  const Json& value = args.at(key);
  if (!value.is_string()) {
    refusal = "The argument " + key + " of the call " + std::string(call) + " must be a string.";
    return std::nullopt;
  }
  return value.get<std::string>();
}

// For example, plug-in "app" with operation "foo" gives "The operation plugin:app|foo is not
// supported on this platform."
std::string unsupported_refusal(std::string_view plugin, std::string_view operation) {
  return "The operation plugin:" + std::string(plugin) + "|" + std::string(operation) +
         " is not supported on this platform.";
}

// A plug-in that does not override this refuses every operation.
void Plugin::invoke(std::string_view operation, const Json&, const PluginContext&, Respond respond) {
  respond(Reply::refusal(unsupported_refusal(name(), operation)));
}

const std::vector<CommandSignature>& shell_commands() {
  static const std::vector<CommandSignature> commands{
      {"login_via_browser", {"webUrl", "state"}},
      {"cancel_login", {}},
      {"open_external_url", {"url"}},
  };
  return commands;
}

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Each byte is cast to unsigned char before isalnum, as the C library requires. An empty name is
// refused.
bool valid_event_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// A page-side id: a non-negative whole number.
std::optional<long long> id_arg(const Json& args, std::string_view name) {
  const std::string key(name);
  if (!args.is_object() || !args.contains(key)) return std::nullopt;
  const Json& v = args.at(key);
  if (v.is_number_unsigned()) return static_cast<long long>(v.get<unsigned long long>());
  // A signed number must be zero or more. Negatives, fractions, strings and absent keys give
  // nullopt.
  if (v.is_number_integer() && v.get<long long>() >= 0) return v.get<long long>();
  return std::nullopt;
}

}  // namespace

// authority_ and plugins_ are held by reference and must outlive the bridge. post_ runs work in
// place until set_poster replaces it.
Bridge::Bridge(const config::PermissionAuthority& authority, CommandHandler handler,
               const std::vector<std::unique_ptr<Plugin>>& plugins, AppInfo app, WindowHost& host)
    : authority_(authority),
      handler_(std::move(handler)),
      plugins_(plugins),
      app_(std::move(app)),
      host_(host),
      post_([](std::function<void()> work) { work(); }) {}

Emit Bridge::emitter() {
  // The event and payload are captured by value, so the posted work still has them after the
  // caller returns.
  return [this](const std::string& event, const Json& payload) {
    post_([this, event, payload] { emit(event, payload); });
  };
}

void Bridge::call(std::string_view name, const Json& args, const CallSource& source, Respond respond) {
  if (name.starts_with(kPluginPrefix)) {
    // The permission check comes before the plug-in lookup, so it guards plug-ins and core
    // operations alike.
    if (auto refusal = authority_.check(name, source.window_label, source.page_url)) {
      respond(Reply::refusal(*refusal));
      return;
    }
    // For example, "plugin:window|close" gives plugin "window" and operation "close".
    const auto bar = name.find('|');
    const std::string_view plugin = name.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
    const std::string_view op = name.substr(bar + 1);
    if (!args.is_object()) {
      respond(Reply::refusal("The call " + std::string(name) + " takes its arguments as a JSON object."));
      return;
    }
    for (const auto& p : plugins_) {
      if (p->name() == plugin) {
        PluginContext context;
        context.emit = emitter();
        // Turns the page-side id found in argument `arg` into a sender. Each message is posted to
        // the main thread and then delivered as {"kind":"channel","id","message"}. The result is
        // nullopt when that argument is not a non-negative whole number.
        context.channel = [this, args](std::string_view arg) -> std::optional<ChannelSend> {
          const auto id = id_arg(args, arg);
          if (!id) return std::nullopt;
          return ChannelSend([this, id = *id](const Json& message) {
            post_([this, id, message] { host_.deliver(Json{{"kind", "channel"}, {"id", id}, {"message", message}}); });
          });
        };
        p->invoke(op, args, context, std::move(respond));
        return;
      }
    }
    // No registered plug-in has this name, so the core answers or refuses it.
    call_core(plugin, op, args, respond);
    return;
  }

  // The shell's own commands: served only to the application's own pages, like
  // every plug-in operation.
  const auto& commands = shell_commands();
  const auto command = std::find_if(commands.begin(), commands.end(),
                                    [&](const CommandSignature& c) { return c.name == name; });
  if (command == commands.end()) {
    respond(Reply::refusal("The command " + std::string(name) + " was not found."));
    return;
  }
  if (source.window_label != "main" || !config::is_own_page(source.page_url)) {
    respond(Reply::refusal(config::foreign_page_refusal(name)));
    return;
  }
  // Null arguments count as an empty object, so commands such as cancel_login can be called with
  // no arguments.
  Json arguments = args.is_null() ? Json::object() : args;
  if (!arguments.is_object()) {
    respond(Reply::refusal("The command " + std::string(name) + " takes its arguments as a JSON object."));
    return;
  }
  for (const auto arg : command->string_args) {
    const std::string key(arg);
    if (!arguments.contains(key)) {
      respond(Reply::refusal("The command " + std::string(name) + " is missing its argument " + key + "."));
      return;
    }
    if (!arguments.at(key).is_string()) {
      respond(Reply::refusal("The argument " + key + " of the command " + std::string(name) + " must be a string."));
      return;
    }
  }
  // The second member lets a command bring the window forward, posted onto the main thread like
  // the emitter.
  CommandContext context{emitter(), [this] { post_([this] { host_.present(); }); }};
  handler_(std::string(name), arguments, context, std::move(respond));
}

void Bridge::call_core(std::string_view plugin, std::string_view op, const Json& args, Respond& respond) {
  if (plugin == "window") {
    // Only the operations named in kCoreWindowOps reach the host; any other window operation is
    // refused.
    if (std::find(std::begin(kCoreWindowOps), std::end(kCoreWindowOps), op) != std::end(kCoreWindowOps)) {
      respond(host_.window_op(op, args));
    } else {
      respond(Reply::refusal(unsupported_refusal(plugin, op)));
    }
    return;
  }
  if (plugin == "event") {
    respond(event_op(op, args));
    return;
  }
  if (plugin == "app") {
    respond(app_op(op));
    return;
  }
  respond(Reply::refusal(unsupported_refusal(plugin, op)));
}

Reply Bridge::event_op(std::string_view op, const Json& args) {
  const std::string call = "plugin:event|" + std::string(op);
  std::string refusal;
  const auto event = string_arg(args, "event", call, refusal);
  if (!event) return Reply::refusal(refusal);
  if (!valid_event_name(*event)) {
    return Reply::refusal("The event name " + *event +
                          " may only contain letters, digits and the characters - / : _.");
  }
  // The handler id is added to the event's set, so listening twice with one id keeps a single
  // entry. The reply echoes the id back.
  if (op == "listen") {
    const auto handler = id_arg(args, "handler");
    if (!handler) return Reply::refusal("The argument handler of the call " + call + " must be a whole number.");
    listeners_[*event].insert(*handler);
    return Reply::success(*handler);
  }
  if (op == "unlisten") {
    const auto id = id_arg(args, "eventId");
    if (!id) return Reply::refusal("The argument eventId of the call " + call + " must be a whole number.");
    auto it = listeners_.find(*event);
    if (it != listeners_.end()) {
      it->second.erase(*id);
      // An emptied set is erased, so the map keeps no empty entries.
      if (it->second.empty()) listeners_.erase(it);
    }
    return Reply::success();
  }
  // emit and emit_to both go to every listener of the event. A missing payload is sent as null.
  if (op == "emit" || op == "emit_to") {
    emit(*event, args.contains("payload") ? args.at("payload") : Json(nullptr));
    return Reply::success();
  }
  return Reply::refusal(unsupported_refusal("event", op));
}

Reply Bridge::app_op(std::string_view op) {
  if (op == "version") return Reply::success(app_.version);
  if (op == "name") return Reply::success(app_.name);
  if (op == "identifier") return Reply::success(app_.identifier);
  if (op == "bundle_type") return Reply::success(app_.bundle_type);
  if (op == "supports_multiple_windows") return Reply::success(false);
  return Reply::refusal(unsupported_refusal("app", op));
}

void Bridge::emit(const std::string& event, const Json& payload) {
  const auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  // The set yields ids in ascending order, giving one delivery per listener.
  for (const long long id : it->second) {
    host_.deliver(Json{{"kind", "event"}, {"event", event}, {"id", id}, {"payload", payload}});
  }
}

void Bridge::page_loaded(std::string_view url) {
  // Listeners from the previous page are dropped before the plug-ins hear of the new one.
  listeners_.clear();
  for (const auto& p : plugins_) p->on_page_load(url);
}

std::size_t Bridge::listener_count(const std::string& event) const {
  const auto it = listeners_.find(event);
  // An event that has never been listened to counts 0.
  return it == listeners_.end() ? 0 : it->second.size();
}

}  // namespace kinetrix::shell
