// Whole sign-ins through the shell's command handler, with a stub launcher in
// place of the system browser, over real loopback sockets; the outside-link
// command and the navigation guard plug-in.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth.hpp"
#include "commands.hpp"
#include "navigation.hpp"
#include "test_net.hpp"
#include "web_origins.hpp"

namespace {

using namespace std::chrono_literals;
using kinetrix::shell::Json;
using kinetrix::shell::Reply;
using Clock = std::chrono::steady_clock;

// The production origin as a std::string, so tests can append paths to it.
const std::string kProd(kinetrix::hosts::kWebOriginProduction);

// Collects the one reply of a command.
class ReplyBox {
 public:
  // The returned callback captures this, so the box must outlive the command. It counts calls, so
  // a test can check that only one reply came, and notes the time of the last reply.
  kinetrix::shell::Respond respond() {
    return [this](Reply reply) {
      std::lock_guard lock(mutex_);
      ++count_;
      reply_ = std::move(reply);
      at_ = Clock::now();
      cv_.notify_all();
    };
  }
  // Waits up to limit for a reply. It returns nullopt when none came in time, which refusal prints
  // as "<no reply>".
  std::optional<Reply> wait(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return reply_.has_value(); });
    return reply_;
  }
  bool has_reply() {
    std::lock_guard lock(mutex_);
    return reply_.has_value();
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  Clock::time_point at() {
    std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Reply> reply_;
  Clock::time_point at_;
  int count_ = 0;
};

// A stand-in for the system browser: records each launched address and, when
// told to, comes back to the loopback listener with a query of its own.
class StubBrowser {
 public:
  // The query sent back, with "{state}" replaced by the launch URL's state;
  // empty: never come back.
  std::string answer_query;
  std::optional<std::string> launch_error;
  std::chrono::milliseconds delay{0};

  // Records each address, then returns launch_error if it is set, and in that case never comes
  // back. Otherwise, when answer_query is non-empty, it starts a thread that calls the listener
  // while the launcher itself returns at once.
  kinetrix::external::Launcher launcher() {
    return [this](const std::string& url) -> std::optional<std::string> {
      {
        std::lock_guard lock(mutex_);
        launched_.push_back(url);
      }
      if (launch_error) return launch_error;
      if (!answer_query.empty()) {
        threads_.emplace_back([this, url] { come_back(url); });
      }
      return std::nullopt;
    };
  }

  // Joins the come-back threads, so a test cannot end while one of them is still talking to the
  // listener.
  ~StubBrowser() {
    for (auto& t : threads_) t.join();
  }

  std::vector<std::string> launched() {
    std::lock_guard lock(mutex_);
    return launched_;
  }
  // Joins pending threads first, so response_ holds the listener's answer before it is read.
  std::string response() {
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::lock_guard lock(mutex_);
    return response_;
  }

 private:
  // Takes the port from between "port=" and the next "&", and the state from everything after
  // "state=". For "?port=40123&state=s" it sends "code=c-1&state=s" to port 40123, copying the
  // state still percent-encoded.
  void come_back(const std::string& url) {
    std::this_thread::sleep_for(delay);
    const auto port_at = url.find("port=") + 5;
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(port_at, url.find('&', port_at) - port_at)));
    const std::string state = url.substr(url.find("state=") + 6);
    std::string query = answer_query;
    query.replace(query.find("{state}"), 7, state);
    const auto ex = kinetrix::testing::http_exchange(
        port, "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    std::lock_guard lock(mutex_);
    response_ = ex.response;
  }

  std::mutex mutex_;
  std::vector<std::string> launched_;
  std::vector<std::thread> threads_;
  std::string response_;
};

struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> sent;
  // Every event the handler emits through this context is appended under the mutex, in order.
  kinetrix::shell::CommandContext context() {
    return {[this](const std::string& event, const Json& payload) {
      std::lock_guard lock(mutex);
      sent.emplace_back(event, payload);
    }};
  }
};

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sign-in flags are shared by every test in the process, so each test starts with no
    // attempt running and no pending cancel.
    kinetrix::auth::sign_in_flags().in_flight.store(0);
    kinetrix::auth::sign_in_flags().cancel.store(0);
  }
  void TearDown() override {
    // Nothing may be left holding the sign-in.
    EXPECT_EQ(kinetrix::auth::sign_in_flags().in_flight.load(), 0);
  }

  // Each test gets a handler whose launcher is the stub browser, with a 20 s login time-out unless
  // the test passes a shorter one.
  kinetrix::shell::CommandHandler handler(StubBrowser& browser, std::chrono::milliseconds timeout = 20s) {
    kinetrix::commands::Settings settings;
    settings.launcher = browser.launcher();
    settings.login_timeout = timeout;
    return kinetrix::commands::handler(settings);
  }

  static Json login_args(const std::string& web_url, const std::string& state) {
    return Json{{"webUrl", web_url}, {"state", state}};
  }

  Events events;
};

std::string refusal(const std::optional<Reply>& reply) {
  if (!reply) return "<no reply>";
  return reply->ok ? "<success " + reply->value.dump() + ">" : reply->error;
}

TEST_F(SignIn, SucceedsWithCodeAndStateInThisOrder) {
  StubBrowser browser;
  browser.answer_query = "code=c-1&state={state}";
  ReplyBox box;
  // The state has a space, a slash and UTF-8 bytes, so the launch URL must carry it
  // percent-encoded, while the reply gives it back decoded.
  handler(browser)("login_via_browser", login_args(kProd + "/some/path?x=1#frag", "a b/\xc3\xbc"), events.context(),
                   box.respond());
  const auto reply = box.wait();
  ASSERT_TRUE(reply && reply->ok) << refusal(reply);
  EXPECT_EQ(reply->value.dump(), R"({"code":"c-1","state":"a b/ü"})");

  const auto launched = browser.launched();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_TRUE(launched[0].starts_with(kProd + "/auth/desktop?port=")) << launched[0];
  EXPECT_TRUE(launched[0].ends_with("&state=a%20b%2F%C3%BC")) << launched[0];
  // Exactly one event announces the launch URL, the same string the launcher received.
  ASSERT_EQ(events.sent.size(), 1u);
  EXPECT_EQ(events.sent[0].first, "desktop-login-url");
  EXPECT_EQ(events.sent[0].second, Json(launched[0]));
  // The browser is answered with a see-other redirect to the origin's result page.
  EXPECT_EQ(browser.response(), kinetrix::testing::see_other(kProd + "/auth/desktop?status=success"));
  EXPECT_EQ(box.count(), 1);
}

TEST_F(SignIn, BrowserCancelEndsTheSignIn) {
  StubBrowser browser;
  browser.answer_query = "error=access_denied&state={state}";
  ReplyBox box;
  // Through the development origin: the launch URL and the result page use it.
  const std::string dev(kinetrix::hosts::kWebOriginDevelopment);
  handler(browser)("login_via_browser", login_args(dev + "/login#x", "s"), events.context(), box.respond());
  // error=access_denied ends the sign-in with the browser-cancel sentence, and the browser is sent
  // to status=cancelled on the requesting origin.
  EXPECT_EQ(refusal(box.wait()), "Sign in was cancelled in the browser.");
  EXPECT_EQ(browser.response(), kinetrix::testing::see_other(dev + "/auth/desktop?status=cancelled"));
  ASSERT_EQ(browser.launched().size(), 1u);
  EXPECT_TRUE(browser.launched()[0].starts_with(dev + "/auth/desktop?port="));
}

TEST_F(SignIn, CancelWhileWaitingEndsWithinAPass) {
  StubBrowser browser;  // never comes back
  auto commands = handler(browser);
  ReplyBox login;
  commands("login_via_browser", login_args(kProd, "s"), events.context(), login.respond());
  // After 300 ms the browser has not answered, so the sign-in is still waiting.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(login.has_reply());

  ReplyBox cancel;
  const auto asked = Clock::now();
  commands("cancel_login", Json::object(), events.context(), cancel.respond());
  // cancel_login replies before the call returns, with a null value.
  ASSERT_TRUE(cancel.has_reply()) << "cancel_login answers at once";
  EXPECT_TRUE(cancel.wait()->ok);
  EXPECT_EQ(cancel.wait()->value, Json(nullptr));

  EXPECT_EQ(refusal(login.wait()), "Login was cancelled.");
  // The waiting sign-in must end with the cancelled sentence less than 350 ms after the cancel was
  // asked for.
  EXPECT_LT(login.at() - asked, 350ms);
}

TEST_F(SignIn, CancelRightAfterTheCallIsNotLost) {
  StubBrowser browser;
  auto commands = handler(browser);
  ReplyBox login;
  ReplyBox cancel;
  commands("login_via_browser", login_args(kProd, "s"), events.context(), login.respond());
  // The cancel comes straight after the login call, with null arguments, and still ends that
  // sign-in.
  commands("cancel_login", nullptr, events.context(), cancel.respond());
  EXPECT_EQ(refusal(login.wait()), "Login was cancelled.");
}

TEST_F(SignIn, SecondCallIsRefusedAtOnceAndTheFirstGoesOn) {
  StubBrowser browser;
  browser.answer_query = "code=first&state={state}";
  browser.delay = 400ms;
  auto commands = handler(browser);
  ReplyBox first;
  commands("login_via_browser", login_args(kProd, "s1"), events.context(), first.respond());
  ReplyBox second;
  commands("login_via_browser", login_args(kProd, "s2"), events.context(), second.respond());
  // The second login is refused before the handler returns, and only one address is launched. The
  // first login still gets its code about 400 ms later.
  ASSERT_TRUE(second.has_reply()) << "the refusal comes before the handler returns";
  EXPECT_EQ(refusal(second.wait()), "A sign-in attempt is already in progress.");

  const auto reply = first.wait();
  ASSERT_TRUE(reply && reply->ok) << refusal(reply);
  EXPECT_EQ(reply->value, (Json{{"code", "first"}, {"state", "s1"}}));
  EXPECT_EQ(browser.launched().size(), 1u);
}

TEST_F(SignIn, StaleCancelIsClearedByTheNextSignIn) {
  StubBrowser browser;
  browser.answer_query = "code=k&state={state}";
  browser.delay = 400ms;  // beyond a few passes of the listener
  auto commands = handler(browser);
  ReplyBox cancel;
  // A cancel with no sign-in running answers ok, ignores the extra argument and leaves the cancel
  // flag at 1.
  commands("cancel_login", Json{{"extra", 1}}, events.context(), cancel.respond());
  EXPECT_TRUE(cancel.wait()->ok);
  EXPECT_EQ(kinetrix::auth::sign_in_flags().cancel.load(), 1);

  ReplyBox login;
  // The next login must clear that stale flag: the browser answers only after 400 ms, so a flag
  // still set would have ended the attempt as cancelled.
  commands("login_via_browser", login_args(kProd, "s"), events.context(), login.respond());
  const auto reply = login.wait();
  ASSERT_TRUE(reply && reply->ok) << refusal(reply);
  EXPECT_EQ(reply->value, (Json{{"code", "k"}, {"state", "s"}}));
}

TEST_F(SignIn, LauncherFailureFreesTheSignIn) {
  StubBrowser browser;
  browser.launch_error = "no default browser";
  auto commands = handler(browser);
  ReplyBox failed;
  commands("login_via_browser", login_args(kProd, "s"), events.context(), failed.respond());
  const std::string text = refusal(failed.wait());
  const auto launched = browser.launched();
  ASSERT_EQ(launched.size(), 1u);
  // The refusal names the launch URL and then carries the launcher's own text after a colon.
  EXPECT_EQ(text, "Could not open your browser to " + launched[0] + ": no default browser");
  ASSERT_EQ(events.sent.size(), 1u) << "the launch URL was announced before the browser was asked";
  EXPECT_EQ(kinetrix::auth::sign_in_flags().in_flight.load(), 0);

  // A new attempt is accepted at once.
  browser.launch_error.reset();
  browser.answer_query = "code=again&state={state}";
  ReplyBox again;
  // With the error cleared, the same handler takes a new sign-in at once, because in_flight went
  // back to 0.
  commands("login_via_browser", login_args(kProd, "s"), events.context(), again.respond());
  const auto reply = again.wait();
  ASSERT_TRUE(reply && reply->ok) << refusal(reply);
}

TEST_F(SignIn, GivesUpAfterTheTimeOut) {
  // The auth constant and both settings defaults are 300 s; the test itself uses 300 ms.
  EXPECT_EQ(kinetrix::auth::kLoginTimeout, 300s);
  EXPECT_EQ(kinetrix::commands::Settings{}.login_timeout, 300s);
  EXPECT_EQ(kinetrix::auth::LoginSettings{}.timeout, 300s);

  StubBrowser browser;
  ReplyBox box;
  const auto start = Clock::now();
  handler(browser, 300ms)("login_via_browser", login_args(kProd, "s"), events.context(), box.respond());
  EXPECT_EQ(refusal(box.wait()), "Timed out waiting for the browser sign-in to complete.");
  // The time-out reply comes no sooner than the limit and well under a second after the call.
  EXPECT_GE(box.at() - start, 300ms);
  EXPECT_LT(box.at() - start, 1000ms);
}

TEST_F(SignIn, RefusesOtherOriginsAndBadArguments) {
  StubBrowser browser;
  auto commands = handler(browser);
  // Each bad call must be answered before the handler returns.
  const auto call = [&](const std::string& name, const Json& args) {
    ReplyBox box;
    commands(name, args, events.context(), box.respond());
    EXPECT_TRUE(box.has_reply()) << name << " answered at once";
    return refusal(box.wait());
  };
  // Refused: plain http, an explicit port 443, an upper-case host with a trailing slash, and an
  // empty string.
  for (const std::string& url : {std::string("http://app.kinetrix.app"), std::string("https://app.kinetrix.app:443"),
                                std::string("https://APP.kinetrix.app/"), std::string("")}) {
    EXPECT_EQ(call("login_via_browser", login_args(url, "s")),
              "Refused to sign in through " + url + " \u2014 not an allowed web address.");
  }
  EXPECT_EQ(call("login_via_browser", Json{{"state", "s"}}),
            "The command login_via_browser is missing its argument webUrl.");
  EXPECT_EQ(call("login_via_browser", Json{{"webUrl", kProd}, {"state", 5}}),
            "The argument state of the command login_via_browser must be a string.");
  EXPECT_EQ(call("open_external_url", Json::object()),
            "The command open_external_url is missing its argument url.");
  // Command names are matched exactly, so a change of case or a trailing space gives the not-found
  // sentence.
  for (const std::string name : {"Login_via_browser", "cancel_login ", "open_external_URL", ""}) {
    EXPECT_EQ(call(name, Json::object()), "The command " + name + " was not found.");
  }
  // None of the refused calls launched a browser, sent an event or set the cancel flag.
  EXPECT_TRUE(browser.launched().empty());
  EXPECT_TRUE(events.sent.empty());
  EXPECT_EQ(kinetrix::auth::sign_in_flags().cancel.load(), 0);
}

TEST_F(SignIn, ReloadOfTheOwnPageCancelsAWaitingSignIn) {
  StubBrowser browser;
  auto guard = kinetrix::navigation::init(browser.launcher());
  // With no sign-in running a page load leaves the flags alone.
  guard->on_page_load("kinetrix://localhost/index.html");
  EXPECT_EQ(kinetrix::auth::sign_in_flags().cancel.load(), 0);

  ReplyBox login;
  handler(browser)("login_via_browser", login_args(kProd, "s"), events.context(), login.respond());
  std::this_thread::sleep_for(200ms);
  // A load of the app's own page during a sign-in ends it with the cancelled sentence within a
  // second.
  guard->on_page_load("kinetrix://localhost/index.html");
  EXPECT_EQ(refusal(login.wait(1s)), "Login was cancelled.");
}

// A launcher that holds until released, recording what it was given.
struct HeldLauncher {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::vector<std::string> urls;
  std::optional<std::string> error;

  // The returned launcher records the URL and wakes any seen waiter. It then blocks the calling
  // thread until release and returns error.
  kinetrix::external::Launcher launcher() {
    return [this](const std::string& url) -> std::optional<std::string> {
      std::unique_lock lock(mutex);
      urls.push_back(url);
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
      return error;
    };
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
  // Waits up to 5 s for at least that many launches, then returns what has been recorded either
  // way.
  std::vector<std::string> seen(std::size_t at_least) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 5s, [&] { return urls.size() >= at_least; });
    return urls;
  }
};

TEST(OpenExternalUrl, OpensAllowedLinksOffTheCallingThread) {
  HeldLauncher held;
  kinetrix::commands::Settings settings;
  settings.launcher = held.launcher();
  auto commands = kinetrix::commands::handler(settings);
  Events events;

  // An upper-case host, port 8443, path, query and fragment are all accepted here, and the
  // launcher receives the URL unchanged.
  const std::string url = "https://KINETRIX.app:8443/Terms?x=1#y";
  ReplyBox box;
  commands("open_external_url", Json{{"url", url}}, events.context(), box.respond());
  // The handler has returned while the launcher still holds: no answer yet.
  EXPECT_EQ(held.seen(1), std::vector<std::string>{url});
  EXPECT_FALSE(box.has_reply());
  // Only after the release does the command answer, with a null value.
  held.release();
  const auto reply = box.wait();
  ASSERT_TRUE(reply && reply->ok) << refusal(reply);
  EXPECT_EQ(reply->value, Json(nullptr));
}

TEST(OpenExternalUrl, RefusesUnlistedLinksAndReportsLauncherErrors) {
  HeldLauncher held;
  // Released beforehand, so the launcher returns its error at once.
  held.release();
  held.error = "no handler for https";
  kinetrix::commands::Settings settings;
  settings.launcher = held.launcher();
  auto commands = kinetrix::commands::handler(settings);
  Events events;

  // User info, plain http and a file URL are refused without calling the launcher.
  for (const std::string url : {"https://user@kinetrix.app/", "http://kinetrix.app/", "file:///etc/passwd"}) {
    ReplyBox box;
    commands("open_external_url", Json{{"url", url}}, events.context(), box.respond());
    EXPECT_EQ(refusal(box.wait()), "Refused to open " + url + " \u2014 not an allowed link.");
  }
  EXPECT_TRUE(held.urls.empty());

  ReplyBox box;
  commands("open_external_url", Json{{"url", kProd + "/account"}}, events.context(), box.respond());
  // The launcher's error becomes the reply's sentence after the URL has been passed to it.
  EXPECT_EQ(refusal(box.wait()), "Could not open your browser: no handler for https");
  EXPECT_EQ(held.seen(1), std::vector<std::string>{kProd + "/account"});
}

TEST(NavigationGuard, HandsAllowedLinksToTheBrowserAndKeepsTheRest) {
  HeldLauncher held;
  held.release();
  auto guard = kinetrix::navigation::init(held.launcher());
  EXPECT_EQ(guard->name(), "navigation-guard");
  // true keeps the navigation in the web view, as for the app's own pages and about:blank. false
  // stops it: an allowed production page is also handed to the launcher, while an unknown address
  // is not.
  EXPECT_TRUE(guard->on_navigation("kinetrix://localhost/index.html"));
  EXPECT_TRUE(guard->on_navigation("about:blank"));
  EXPECT_FALSE(guard->on_navigation("https://example.com/"));
  EXPECT_FALSE(guard->on_navigation(kProd + "/pricing"));
  EXPECT_EQ(held.seen(1), std::vector<std::string>{kProd + "/pricing"});
  // Waits 100 ms, so a late launch of a stopped or kept address would show.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(held.seen(1).size(), 1u) << "blocked and kept addresses are never launched";
}

}  // namespace
