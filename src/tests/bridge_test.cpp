// The bridge's routing and refusals: the permission table, the own-page check,
// the shell's commands and their argument check, and events.
#include <gtest/gtest.h>

#include <vector>

#include "bridge.hpp"

namespace {

using kinetrix::config::PermissionAuthority;
using namespace kinetrix::shell;

// Only pages on this scheme and host count as the application's own. call() uses this page unless
// a test names another.
constexpr const char* kOwnPage = "kinetrix://localhost/index.html";

// Records every window operation in order. is_maximized answers with the `maximized` field and
// every other operation succeeds with no value. deliver keeps each message the bridge sends to the
// page, channel and event messages alike.
class FakeHost : public WindowHost {
 public:
  Reply window_op(std::string_view op, const Json&) override {
    ops.emplace_back(op);
    if (op == "is_maximized") return Reply::success(maximized);
    return Reply::success();
  }
  void deliver(const Json& message) override { delivered.push_back(message); }
  std::vector<std::string> ops;
  std::vector<Json> delivered;
  bool maximized = false;
};

// Logs each call as "op argsJSON". If the context yields an "onEvent" channel, it sends one
// Finished message before answering "done", so a test can see whether the bridge built a channel
// from the arguments.
class RecordingPlugin : public Plugin {
 public:
  explicit RecordingPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void on_page_load(std::string_view url) override { loads.emplace_back(url); }
  void invoke(std::string_view op, const Json& args, const PluginContext& context, Respond respond) override {
    calls.emplace_back(std::string(op) + " " + args.dump());
    if (auto progress = context.channel("onEvent")) (*progress)(Json{{"event", "Finished"}});
    respond(Reply::success("done"));
  }
  std::string name_;
  std::vector<std::string> calls;
  std::vector<std::string> loads;
};

// `called` lets call() notice an answer that never came or came twice.
struct Answer {
  bool called = false;
  Reply reply;
};

class BridgeTest : public ::testing::Test {
 protected:
  // The plug-in's ownership moves into `plugins`, while `dialog` keeps a raw pointer for
  // inspection that stays valid for the fixture's life. The command handler logs "name argsJSON"
  // and emits desktop-login-url for login_via_browser, so the event test can watch delivery.
  // AppInfo supplies the name and version that plugin:app answers with.
  BridgeTest() {
    auto plugin = std::make_unique<RecordingPlugin>("dialog");
    dialog = plugin.get();
    plugins.push_back(std::move(plugin));
    bridge = std::make_unique<Bridge>(
        authority,
        [this](const std::string& command, const Json& args, const CommandContext& context, Respond respond) {
          commands.push_back(command + " " + args.dump());
          if (command == "login_via_browser") context.emit("desktop-login-url", "https://example.com/auth");
          respond(Reply::success());
        },
        plugins, AppInfo{"Kinetrix", "3.1.4", "com.kinetrix.app", "tarball"}, host);
  }

  // Always calls from window "main" and expects the answer to arrive before bridge->call returns,
  // exactly once; otherwise the test fails.
  Answer call(std::string_view name, const Json& args = Json::object(), const std::string& page = kOwnPage) {
    Answer answer;
    bridge->call(name, args, CallSource{"main", page}, [&](Reply r) {
      EXPECT_FALSE(answer.called) << "answered twice";
      answer.called = true;
      answer.reply = std::move(r);
    });
    EXPECT_TRUE(answer.called) << name;
    return answer;
  }

  // A success maps to marker text, so an unexpected success shows up plainly in the EXPECT_EQ
  // output.
  static std::string refusal(const Answer& a) { return a.reply.ok ? "(no refusal)" : a.reply.error; }

  PermissionAuthority authority;
  FakeHost host;
  std::vector<std::unique_ptr<Plugin>> plugins;
  RecordingPlugin* dialog = nullptr;
  std::vector<std::string> commands;
  std::unique_ptr<Bridge> bridge;
};

TEST_F(BridgeTest, GrantedOperationsReachTheirPlugInOrTheShell) {
  // The dialog plug-in receives the arguments as compact JSON, and its "done" answer comes back
  // unchanged.
  const auto open = call("plugin:dialog|open", {{"multiple", false}});
  EXPECT_TRUE(open.reply.ok);
  EXPECT_EQ(open.reply.value, "done");
  EXPECT_EQ(dialog->calls, std::vector<std::string>{"open {\"multiple\":false}"});

  host.maximized = true;
  EXPECT_EQ(call("plugin:window|is_maximized").reply.value, true);
  EXPECT_TRUE(call("plugin:window|minimize").reply.ok);
  EXPECT_EQ(host.ops, (std::vector<std::string>{"is_maximized", "minimize"}));
  EXPECT_EQ(call("plugin:app|version").reply.value, "3.1.4");
  EXPECT_EQ(call("plugin:app|name").reply.value, "Kinetrix");
}

TEST_F(BridgeTest, PlugInsReachTheChannelThePageNamed) {
  // A number names a channel, so the first call gets one Finished message. The string "12" names
  // no channel, which leaves exactly one delivery in total.
  EXPECT_TRUE(call("plugin:dialog|save", {{"onEvent", 12}}).reply.ok);
  EXPECT_TRUE(call("plugin:dialog|save", {{"onEvent", "12"}}).reply.ok);  // not a channel id: nothing sent
  ASSERT_EQ(host.delivered.size(), 1u);
  EXPECT_EQ(host.delivered[0], (Json{{"kind", "channel"}, {"id", 12}, {"message", {{"event", "Finished"}}}}));
}

TEST_F(BridgeTest, RefusesWhatTheTableDoesNotGrantBeforeAnyPlugInSeesIt) {
  // Operations the table does not grant are refused before any plug-in or window op runs, which
  // the empty logs below confirm.
  EXPECT_EQ(refusal(call("plugin:window|set_title", {{"value", "x"}})),
            "The operation plugin:window|set_title is not permitted for the application's pages.");
  EXPECT_EQ(refusal(call("plugin:dialog|ask")),
            "The operation plugin:dialog|ask is not permitted for the application's pages.");
  EXPECT_TRUE(dialog->calls.empty());
  EXPECT_TRUE(host.ops.empty());
  // Granted, but not offered on this platform.
  EXPECT_EQ(refusal(call("plugin:menu|new")), "The operation plugin:menu|new is not supported on this platform.");
  EXPECT_EQ(refusal(call("plugin:window|title")), "The operation plugin:window|title is not supported on this platform.");
}

TEST_F(BridgeTest, ServesOnlyTheApplicationsOwnPages) {
  // Look-alike hosts, other schemes, a dev server and an empty page are all refused for plug-in
  // operations and shell commands alike.
  for (const char* page : {"https://example.com/", "http://localhost:5173/", "about:blank", "",
                           "http://kinetrix.localhost/main", "https://kinetrix.localhost/"}) {
    const auto op = call("plugin:dialog|open", Json::object(), page);
    EXPECT_EQ(refusal(op),
              "The call plugin:dialog|open was refused because it did not come from one of the application's own "
              "pages.")
        << page;
    const auto command = call("open_external_url", {{"url", "https://kinetrix.app"}}, page);
    EXPECT_EQ(refusal(command),
              "The call open_external_url was refused because it did not come from one of the application's own "
              "pages.")
        << page;
  }
  EXPECT_TRUE(dialog->calls.empty());
  EXPECT_TRUE(commands.empty());
  // Any path on the own host is accepted, not just index.html.
  EXPECT_TRUE(call("open_external_url", {{"url", "https://kinetrix.app"}}, "kinetrix://localhost/main").reply.ok);
}

TEST_F(BridgeTest, ServesTheShellsCommandsOnlyToTheMainWindow) {
  // The window label must match exactly: another case, a trailing space or an empty label is
  // refused with the same text as a foreign page.
  for (const char* window : {"settings", "Main", "", "main "}) {
    Answer answer;
    // Calls the bridge directly because the fixture's call() always names "main".
    bridge->call("open_external_url", {{"url", "https://kinetrix.app"}}, CallSource{window, kOwnPage},
                 [&](Reply r) {
                   answer.called = true;
                   answer.reply = std::move(r);
                 });
    ASSERT_TRUE(answer.called) << window;
    EXPECT_EQ(refusal(answer),
              "The call open_external_url was refused because it did not come from one of the application's own "
              "pages.")
        << window;
  }
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(call("open_external_url", {{"url", "https://kinetrix.app"}}).reply.ok);
}

TEST_F(BridgeTest, CommandsAreMatchedExactlyAndTheirArgumentsChecked) {
  struct Case {
    const char* name;
    Json args;
    const char* refusal;
  };
  // Names match exactly, so case and a trailing space matter; the second text has two spaces
  // because the name ends in one. Missing, wrongly typed or null arguments and non-object
  // arguments are refused before the handler runs.
  const Case cases[] = {
      {"Open_external_url", {{"url", "x"}}, "The command Open_external_url was not found."},
      {"open_external_url ", {{"url", "x"}}, "The command open_external_url  was not found."},
      {"set_title", Json::object(), "The command set_title was not found."},
      {"open_external_url", Json::object(), "The command open_external_url is missing its argument url."},
      {"open_external_url", {{"url", 5}}, "The argument url of the command open_external_url must be a string."},
      {"open_external_url", {{"url", nullptr}}, "The argument url of the command open_external_url must be a string."},
      {"login_via_browser", {{"webUrl", "https://app.kinetrix.app"}},
       "The command login_via_browser is missing its argument state."},
      {"login_via_browser", {{"webUrl", true}, {"state", "s"}},
       "The argument webUrl of the command login_via_browser must be a string."},
      {"open_external_url", Json::array({"x"}), "The command open_external_url takes its arguments as a JSON object."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(call(c.name, c.args)), c.refusal) << c.name << " " << c.args.dump();
  EXPECT_TRUE(commands.empty());

  // Extra arguments are passed on untouched, and null arguments reach the handler as an empty
  // object.
  EXPECT_TRUE(call("cancel_login", {{"extra", 1}}).reply.ok);
  EXPECT_TRUE(call("cancel_login", nullptr).reply.ok);
  EXPECT_TRUE(call("open_external_url", {{"url", "https://kinetrix.app"}}).reply.ok);
  EXPECT_EQ(commands, (std::vector<std::string>{"cancel_login {\"extra\":1}", "cancel_login {}",
                                                "open_external_url {\"url\":\"https://kinetrix.app\"}"}));
}

TEST_F(BridgeTest, EventsReachTheirListenersUntilUnlistenedOrThePageReloads) {
  // listen answers with the handler id. Each listener of an event gets its own delivery carrying
  // that id.
  EXPECT_EQ(call("plugin:event|listen", {{"event", "desktop-login-url"}, {"handler", 7}}).reply.value, 7);
  EXPECT_EQ(call("plugin:event|listen", {{"event", "desktop-login-url"}, {"handler", 8}}).reply.value, 8);
  EXPECT_TRUE(call("login_via_browser", {{"webUrl", "https://app.kinetrix.app"}, {"state", "s"}}).reply.ok);
  ASSERT_EQ(host.delivered.size(), 2u);
  EXPECT_EQ(host.delivered[0], (Json{{"kind", "event"}, {"event", "desktop-login-url"}, {"id", 7},
                                     {"payload", "https://example.com/auth"}}));
  EXPECT_EQ(host.delivered[1]["id"], 8);

  // unlisten takes the id given at listen, so 7 is removed and 8 still receives; bridge->emit
  // reaches remaining listeners without any command.
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "desktop-login-url"}, {"eventId", 7}}).reply.ok);
  bridge->emit("desktop-login-url", "again");
  ASSERT_EQ(host.delivered.size(), 3u);
  EXPECT_EQ(host.delivered[2]["id"], 8);

  // A page load drops every listener and tells each plug-in the loaded URL.
  bridge->page_loaded("kinetrix://localhost/index.html");
  EXPECT_EQ(bridge->listener_count("desktop-login-url"), 0u);
  EXPECT_EQ(dialog->loads, std::vector<std::string>{"kinetrix://localhost/index.html"});

  // Event names are limited to a small set of characters, the event argument is required, and the
  // handler must be a non-negative whole number.
  EXPECT_EQ(refusal(call("plugin:event|listen", {{"event", "bad event"}, {"handler", 1}})),
            "The event name bad event may only contain letters, digits and the characters - / : _.");
  EXPECT_EQ(refusal(call("plugin:event|listen", {{"handler", 1}})),
            "The call plugin:event|listen is missing its argument event.");
  EXPECT_EQ(refusal(call("plugin:event|listen", {{"event", "x"}, {"handler", -1}})),
            "The argument handler of the call plugin:event|listen must be a whole number.");
}

}  // namespace
