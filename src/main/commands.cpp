#include "commands.hpp"

#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "external.hpp"

namespace kinetrix::commands {

namespace {

constexpr std::string_view kLoginViaBrowser = "login_via_browser";
constexpr std::string_view kCancelLogin = "cancel_login";
constexpr std::string_view kOpenExternalUrl = "open_external_url";
constexpr const char* kLoginUrlEvent = "desktop-login-url";

// A string argument of the call, or nothing when it is missing or not a string.
std::optional<std::string> string_arg(const shell::Json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The bridge checks the arguments before a command gets here; this is the
// same check for callers that come another way.
shell::Reply missing_argument(std::string_view command, const shell::Json& args, const char* name) {
  if (!args.is_object() || !args.contains(name)) {
    return shell::Reply::refusal("The command " + std::string(command) + " is missing its argument " + name + ".");
  }
  return shell::Reply::refusal("The argument " + std::string(name) + " of the command " + std::string(command) +
                               " must be a string.");
}

shell::Reply to_reply(const auth::LoginResult& result) {
  if (const auto* callback = std::get_if<auth::LoginCallback>(&result)) {
    // nlohmann's object keeps its keys sorted: "code", then "state".
    return shell::Reply::success(shell::Json{{"code", callback->code}, {"state", callback->state}});
  }
  return shell::Reply::refusal(std::get<auth::Refusal>(result).text);
}

void login_via_browser(const Settings& settings, const shell::Json& args, const shell::CommandContext& context,
                       shell::Respond respond) {
  const auto web_url = string_arg(args, "webUrl");
  if (!web_url) return respond(missing_argument(kLoginViaBrowser, args, "webUrl"));
  const auto state = string_arg(args, "state");
  if (!state) return respond(missing_argument(kLoginViaBrowser, args, "state"));

  auth::LoginSettings login{settings.web_origins, settings.launcher, settings.login_timeout};
  auto announce = [emit = context.emit](const std::string& url) {
    if (emit) emit(kLoginUrlEvent, shell::Json(url));
  };
  // Once the browser has answered (signed in or cancelled there), the user
  // is in the browser: the application's window comes back to the front.
  auth::login_via_browser(*web_url, *state, login, std::move(announce),
                          [respond = std::move(respond), present = context.present](auth::LoginResult result) {
                            const bool from_browser =
                                std::holds_alternative<auth::LoginCallback>(result) ||
                                std::get<auth::Refusal>(result).text == auth::kCancelledInBrowser;
                            if (from_browser && present) present();
                            respond(to_reply(result));
                          });
}

void open_external_url(const Settings& settings, const shell::Json& args, shell::Respond respond) {
  const auto url = string_arg(args, "url");
  if (!url) return respond(missing_argument(kOpenExternalUrl, args, "url"));
  if (!external::is_allowed(*url, settings.web_origins)) {
    return respond(shell::Reply::refusal("Refused to open " + *url + " \u2014 not an allowed link."));
  }
  // The launcher may take a while; the calling thread (the window's) is not
  // held for it: the answer follows when the launcher returns.
  try {
    std::thread([url = *url, launcher = settings.launcher, respond]() {
      std::optional<std::string> error;
      try {
        error = launcher(url);
      } catch (const std::exception& e) {
        error = e.what();
      }
      respond(error ? shell::Reply::refusal("Could not open your browser: " + *error) : shell::Reply::success());
    }).detach();
  } catch (const std::exception& e) {
    respond(shell::Reply::refusal(std::string("Could not open your browser: ") + e.what()));
  }
}

}  // namespace

shell::CommandHandler handler(Settings settings) {
  return [settings = std::move(settings)](const std::string& command, const shell::Json& args,
                                          const shell::CommandContext& context, shell::Respond respond) {
    if (command == kLoginViaBrowser) return login_via_browser(settings, args, context, std::move(respond));
    if (command == kCancelLogin) {
      auth::cancel_login();
      return respond(shell::Reply::success());
    }
    if (command == kOpenExternalUrl) return open_external_url(settings, args, std::move(respond));
    respond(shell::Reply::refusal("The command " + command + " was not found."));
  };
}

}  // namespace kinetrix::commands
