// The assistant relay against a running back-end: who may open the relay,
// the approval with its cookie, custom token, code and verifier, grants that
// reach only their own user's sessions, revocation, and what the log holds;
// the MCP server and its OAuth.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <future>
#include <mutex>
#include <thread>

#include "assistant.hpp"
#include "harness.hpp"
#include "mcp_client.hpp"
#include "relay.hpp"

namespace kinetrix::backend::testing {
namespace {


std::string origin_of_port(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// The token with one character of its signature changed: always another
// character, and one that carries whole bits (a base64 text's last may not).
std::string tampered(std::string token) {
  // The token must be at least five characters long; the fifth character from the end lies in the
  // signature part.
  char& c = token[token.size() - 5];
  c = c == 'A' ? 'B' : 'A';
  return token;
}

// Work on a thread of its own that the test waits for only so long: when the
// other side never answers, the test fails at once with a message naming what
// did not end, instead of hanging the program. (The thread cannot be stopped,
// so the program ends there.)
class Within {
 public:
  // The thread starts at once. An exception from `work` is recorded as a test failure, and done_
  // is set either way, so ended_ becomes ready whether the work finished or threw.
  explicit Within(std::function<void()> work)
      : thread_([this, work = std::move(work)] {
          try {
            work();
          } catch (const std::exception& e) {
            ADD_FAILURE() << "the helper thread failed: " << e.what();
          }
          done_.set_value();
        }) {}
  Within(const Within&) = delete;
  // A Within that was never joined still waits here for its thread, with no limit.
  ~Within() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits at most `limit` for the work to end. On timeout the whole program ends in give_up;
  // otherwise the join returns promptly because the work is already done. The caller reads what
  // the work wrote only after this returns, because the join orders those writes before the reads.
  void join(std::chrono::seconds limit, const std::string& what) {
    if (ended_.wait_for(limit) != std::future_status::ready) give_up(what, limit);
    thread_.join();
  }
  // Waits for `ready` (polled), as long as the thread runs and at most `limit`.
  void wait_until(const std::function<bool()>& ready, std::chrono::seconds limit, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      // Polls every 20 ms. Once the thread has ended with `ready` still false, nothing can make it
      // true any more, so the wait fails at once instead of waiting out the limit. The second
      // `ready()` covers work that made it true just before ending.
      if (ended_.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready && !ready()) {
        ADD_FAILURE() << what << ": the helper thread ended first";
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) give_up(what, limit);
    }
  }

 private:
  // Records the failure, flushes stdout so the message is not lost, and ends the process with
  // _Exit. The stuck thread cannot be joined, and destroying a still-joinable std::thread would
  // call std::terminate. _Exit also skips destructors that would wait on the thread.
  [[noreturn]] static void give_up(const std::string& what, std::chrono::seconds limit) {
    ADD_FAILURE() << what << " (nothing within " << limit.count() << " s)";
    std::fflush(stdout);
    std::_Exit(1);
  }

  // done_ and ended_ are declared before thread_, so both exist before the thread that uses them
  // starts. Moving thread_ above them would let the work set a promise not yet built.
  std::promise<void> done_;
  std::future<void> ended_ = done_.get_future();
  std::thread thread_;
};

// The limit each join below gives a call to answer.
constexpr std::chrono::seconds kAnswerWithin{30};

// One page's relay socket, said hello.
struct Page {
  WsClient ws;
  // The session name the back-end chose in its welcome; tools take it as their `session` argument.
  std::string name;
};

class Relay : public ::testing::Test {
 protected:
  // Each test gets a new temporary directory and a back-end running over it.
  void SetUp() override {
    dir = std::make_unique<TempDir>();
    backend = std::make_unique<Running>(dir->path());
  }

  std::string user(const std::string& label) {
    return backend->seed(Json{{"email", label + "@example.org"}, {"emailVerified", true}});
  }

  int open_relay(WsClient& ws, const std::string& token, const std::string& origin) {
    // The ID token travels as a second entry of Sec-WebSocket-Protocol, after the relay's
    // subprotocol. An empty origin sends no Origin header at all, and the upgrade refuses that
    // with 403. Returns the handshake's HTTP status, which is 101 on success.
    Headers h{{"Sec-WebSocket-Protocol", std::string(relay::kSubprotocol) + ", " + token}};
    if (!origin.empty()) h.emplace_back("Origin", origin);
    return ws.connect(backend->port, h, relay::kRelayPath);
  }

  Page page(const std::string& token, Json hello = Json{{"type", "hello"}, {"protocol", 1}, {"app", "Desktop"}, {"system", "Linux"}}) {
    Page p;
    // Opens with the back-end's own origin and sends the hello; anything other than an upgrade
    // followed by a welcome throws. The default hello asks for no name, while a hello carrying
    // sessionName asks to keep that name.
    if (open_relay(p.ws, token, origin_of_port(backend->port)) != 101) throw std::runtime_error("the relay did not open");
    p.ws.send_text(hello.dump());
    const auto welcome = p.ws.recv_json();
    if (!welcome || (*welcome)["type"] != "welcome") throw std::runtime_error("no welcome");
    p.name = (*welcome)["sessionName"];
    return p;
  }

  struct Connection {
    std::string request;
    std::string key;  // the browser's cookie value
  };

  // An authorisation request of the fixture's client, opened in "the browser".
  Connection connect_request() {
    // The fixture's client is registered once, on first use, so every request of a test shares
    // client_id, which trade also sends. trade therefore needs connect_request to have run first.
    if (client_id.empty()) client_id = mcp::register_client(backend->port);
    const auto a = mcp::authorize(backend->port, client_id);
    // Only the cookie's value is kept, the text after its first '='. approve rebuilds the pair
    // under relay::kRequestCookie.
    return {a.request, a.cookie.substr(a.cookie.find('=') + 1)};
  }

  std::string agent_custom_token(const std::string& id_token) {
    const auto r = post_json(backend->port, "/core/auth/agent-token", Json::object(), id_token);
    // A non-200 answer is recorded as a failure rather than thrown, so the test continues and the
    // approval that uses the result is then refused.
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["customToken"];
  }

  HttpResponse approve(const Connection& c, const std::string& id_token, const std::string& custom,
                       bool with_cookie = true) {
    Headers h;
    // With with_cookie false no Cookie header is sent, and the approval answers that with 401.
    if (with_cookie) h.emplace_back("Cookie", std::string(relay::kRequestCookie) + "=" + c.key);
    return post_json(backend->port, "/app/authorize/" + c.request + "/approve", Json{{"customToken", custom}}, id_token, h);
  }

  // The code in an approval's redirect.
  static std::string code_of(const HttpResponse& approved) {
    const std::string to = approved.json()["redirectTo"];
    // The redirect must go to the registered address with the code first and the state "st-2" that
    // authorize_raw sent.
    EXPECT_TRUE(to.starts_with(std::string(mcp::kRedirect) + "?code=")) << to;
    EXPECT_NE(to.find("&state=st-2"), std::string::npos);
    return *assistant::query_value(to.substr(to.find('?') + 1), "code");
  }

  HttpResponse trade(const std::string& code, const std::string& verifier = mcp::kVerifier) {
    return mcp::trade(backend->port, client_id, code, verifier);
  }

  // An access token of the user, through the whole approval.
  std::string grant_for(const std::string& id_token) {
    // The whole approval for the fixture's client: a request, a new agent custom token, the
    // approval and the trade. Failures are recorded, not thrown.
    const auto c = connect_request();
    const auto approved = approve(c, id_token, agent_custom_token(id_token));
    EXPECT_EQ(approved.status, 200) << approved.body;
    const auto traded = trade(code_of(approved));
    EXPECT_EQ(traded.status, 200) << traded.body;
    return traded.json()["access_token"];
  }

  // A tool call over MCP, its answer as {ok, result} or {ok: false, error};
  // a refused token's 401 as it came.
  HttpResponse call(const std::string& token, const Json& body) {
    // Every call opens its own MCP session with initialize, so calls share no session state.
    const auto init = mcp::post(backend->port, token, "",
                                mcp::request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                                            {"clientInfo", {{"name", "t"}, {"version", "1"}}}}).dump());
    // A refused token already fails at initialize, so a revoked grant's 401 is returned untouched
    // and tests read its status.
    if (init.status != 200) return init;
    // A top-level "session" in `body` is moved into the tool's arguments, where the tool schemas
    // take it.
    Json args = body.value("args", Json::object());
    if (body.contains("session")) args["session"] = body["session"];
    HttpResponse r = mcp::post(backend->port, token, init.header("mcp-session-id"),
                               mcp::request("tools/call", {{"name", body["tool"]}, {"arguments", args}}).dump());
    // A tool result is rewritten into a shorter shape. With isError true and structuredContent
    // {"error":{"code":"not-found"}}, the body becomes {"ok":false,"error":{"code":"not-found"}};
    // otherwise it becomes {"ok":true,"result":<structuredContent>}. A JSON-RPC error has no
    // result object and stays as it came.
    const Json result = r.json()["result"];
    if (result.is_object()) {
      r.body = (result["isError"] == true ? Json{{"ok", false}, {"error", result["structuredContent"]["error"]}}
                                          : Json{{"ok", true}, {"result", result["structuredContent"]}}).dump();
    }
    return r;
  }

  // Empty until connect_request registers the client.
  std::string client_id;
  // dir is declared before backend, so it is destroyed after it: the back-end stops before its
  // directory goes.
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<Running> backend;
};

TEST_F(Relay, UpgradeNeedsAnApplicationOriginAndAValidIdToken) {
  const std::string token = backend->id_token(user("a"));
  const std::string own = origin_of_port(backend->port);
  struct Case {
    const char* what;
    std::string token;
    std::string origin;
    int status;
  };
  // The Origin is judged before the token. A foreign origin with a valid token gets 403; only with
  // an accepted origin does a bad or missing token give 401.
  const Case cases[] = {
      {"no origin", token, "", 403},
      {"foreign origin", token, "https://evil.example", 403},
      {"tampered token", tampered(token), own, 401},
      {"no token", "", own, 401},
      {"the application page", token, std::string(kAppPageOrigin), 101},
      {"the back-end's own origin", token, own, 101},
  };
  for (const auto& c : cases) {
    // A new socket for each case, so a socket left open cannot hide the next refusal.
    WsClient ws;
    EXPECT_EQ(open_relay(ws, c.token, c.origin), c.status) << c.what;
  }
  // Only our protocol is named back, never the token.
  WsClient ws;
  // Beyond the status, the upgraded socket must actually talk: a hello gets its welcome.
  ASSERT_EQ(open_relay(ws, token, own), 101);
  ws.send_text(R"({"type":"hello","protocol":1,"app":"Desktop","system":"Linux"})");
  EXPECT_EQ((*ws.recv_json())["type"], "welcome");
}

TEST_F(Relay, HelloFirstSupportedProtocolAndTheOfferedNameOnlyWhenItIsTheUsers) {
  const std::string a = backend->id_token(user("a"));
  const std::string b = backend->id_token(user("b"));
  std::string name;
  {
    // The first page lives in a block of its own, so its socket closes at the block's end and its
    // name is free again.
    Page first = page(a);
    name = first.name;
  }
  // Gives the back-end time to see that close before the name is offered again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Offered again after a reconnect: kept. Another user offering it: a new name.
  const Json again{{"type", "hello"}, {"protocol", 1}, {"app", "Desktop"}, {"system", "Linux"}, {"sessionName", name}};
  Page back = page(a, again);
  EXPECT_EQ(back.name, name);
  Page other = page(b, again);
  EXPECT_NE(other.name, name);
  // The same user's second page may not take a name in use.
  Page twin = page(a, again);
  EXPECT_NE(twin.name, name);

  WsClient old;
  ASSERT_EQ(open_relay(old, a, origin_of_port(backend->port)), 101);
  // Protocol 2 is not supported. There is no welcome, recv reports the close, and its code is
  // kCloseUnsupported.
  old.send_text(R"({"type":"hello","protocol":2,"app":"Desktop","system":"Linux"})");
  EXPECT_FALSE(old.recv());
  EXPECT_EQ(old.close_code(), relay::kCloseUnsupported);

  WsClient rude;
  ASSERT_EQ(open_relay(rude, a, origin_of_port(backend->port)), 101);
  // A reply sent before any hello breaks the required order, so the socket closes with
  // kClosePolicy.
  rude.send_text(R"({"type":"reply","id":"x","ok":true})");
  EXPECT_FALSE(rude.recv());
  EXPECT_EQ(rude.close_code(), relay::kClosePolicy);
}

TEST_F(Relay, AnotherUsersTokenClosesTheSocketAndBadFramesAreDropped) {
  const std::string a = backend->id_token(user("a"));
  const std::string b = backend->id_token(user("b"));
  Page p = page(a);
  // Each of these frames is dropped without closing the socket: text that is not JSON, JSON that
  // is not an object, a reply to an unknown id, and a token message without a token. The ping
  // answered afterwards proves the socket is still open.
  for (const char* bad : {"not json", "[]", R"({"type":"reply","id":"unknown","ok":true})", R"({"type":"token"})"}) {
    p.ws.send_text(bad);
  }
  p.ws.send_text("ping");
  EXPECT_EQ(p.ws.recv(), "pong");
  // A new ID token of the same user is accepted, and the socket stays open.
  p.ws.send_text(Json{{"type", "token"}, {"idToken", a}}.dump());
  p.ws.send_text("ping");
  EXPECT_EQ(p.ws.recv(), "pong");
  // Another user's token ends the socket: recv sees the close, and its code is kClosePolicy.
  p.ws.send_text(Json{{"type", "token"}, {"idToken", b}}.dump());
  EXPECT_FALSE(p.ws.recv());
  EXPECT_EQ(p.ws.close_code(), relay::kClosePolicy);
}

TEST_F(Relay, ApprovalRefusesMissingCookieOtherUsersTokenReusedCodeAndWrongVerifier) {
  const std::string uid_a = user("a");
  const std::string a = backend->id_token(uid_a);
  const std::string b = backend->id_token(user("b"));

  {  // no cookie: the request was not opened in this browser
    const auto c = connect_request();
    EXPECT_EQ(approve(c, a, agent_custom_token(a), false).status, 401);
  }
  {  // B's custom token does not approve for A, and a sign-in custom token is not an agent token
    const auto c = connect_request();
    EXPECT_EQ(approve(c, a, agent_custom_token(b)).status, 401);
    const auto sign_in = backend->control("POST", "/__test/custom-tokens", Json{{"uid", uid_a}});
    EXPECT_EQ(approve(c, a, sign_in.json()["token"]).status, 401);
    // A string that is no token at all also gets 401.
    EXPECT_EQ(approve(c, a, "not-a-token").status, 401);
  }
  {  // a custom token is spent by one approval
    const std::string custom = agent_custom_token(a);
    const auto first = connect_request();
    ASSERT_EQ(approve(first, a, custom).status, 200);
    const auto second = connect_request();
    // The second request is new and comes from the same browser, so only the spent custom token
    // can explain the 401.
    EXPECT_EQ(approve(second, a, custom).status, 401);
  }
  {  // a wrong verifier burns the code; a code works once
    const auto c = connect_request();
    const auto code = code_of(approve(c, a, agent_custom_token(a)));
    // A 50-character wrong verifier fails with 400 and burns the code, so the right verifier then
    // fails too.
    EXPECT_EQ(trade(code, std::string(50, 'w')).status, 400);
    EXPECT_EQ(trade(code).status, 400);
    const auto c2 = connect_request();
    const auto code2 = code_of(approve(c2, a, agent_custom_token(a)));
    // A new code trades once; a second trade of the same code gets 400.
    EXPECT_EQ(trade(code2).status, 200);
    EXPECT_EQ(trade(code2).status, 400);
  }
  {  // a code runs out after 60 s; a request after 10 minutes
    const auto c = connect_request();
    const auto code = code_of(approve(c, a, agent_custom_token(a)));
    // `late` is opened before both clock advances, so by its approval it is more than eleven
    // minutes old.
    const auto late = connect_request();
    // 61 000 ms puts the code one second past its 60 s life.
    backend->control("POST", "/__test/clock", Json{{"advanceMs", 61'000}});
    EXPECT_EQ(trade(code).status, 400);
    // The second advance brings the total to 661 s, past the request's ten minutes. The approval
    // then uses an ID token minted after the advance.
    backend->control("POST", "/__test/clock", Json{{"advanceMs", 10 * 60'000}});
    const auto fresh = backend->id_token(user("a2"));
    const auto expired = approve(late, fresh, agent_custom_token(fresh));
    // An expired request answers 410 with code "expired", not 401.
    EXPECT_EQ(expired.status, 410);
    EXPECT_EQ(expired.json()["code"], "expired");
  }
  {  // a denied request redirects with access_denied and cannot be approved after
    const auto c = connect_request();
    // B denies a request opened in the fixture's browser; the redirect carries access_denied and
    // the original state.
    const auto denied = post_json(backend->port, "/app/authorize/" + c.request + "/deny", Json::object(), b,
                                  {{"Cookie", std::string(relay::kRequestCookie) + "=" + c.key}});
    ASSERT_EQ(denied.status, 200) << denied.body;
    EXPECT_NE(denied.json()["redirectTo"].get<std::string>().find("error=access_denied&state=st-2"), std::string::npos);
    // Once denied, the request stays closed: approving it gets 410.
    EXPECT_EQ(approve(c, b, agent_custom_token(b)).status, 410);
  }
}

TEST_F(Relay, CallsReachOnlyTheGrantsUserAndStopWhenRevoked) {
  const std::string a = backend->id_token(user("a"));
  const std::string b = backend->id_token(user("b"));
  const std::string grant_a = grant_for(a);
  Page page_b = page(b);

  // A has no session: B's never answers A's assistant.
  auto refused = call(grant_a, Json{{"tool", "list_bikes"}, {"args", Json::object()}});
  // A's grant with no page of A open: list_bikes finds no session ("not-found"), naming B's
  // session is not-found too, and list_sessions lists none.
  EXPECT_EQ(refused.json()["ok"], false);
  EXPECT_EQ(refused.json()["error"]["code"], "not-found");
  refused = call(grant_a, Json{{"tool", "list_bikes"}, {"session", page_b.name}});
  EXPECT_EQ(refused.json()["error"]["code"], "not-found");
  EXPECT_EQ(call(grant_a, Json{{"tool", "list_sessions"}}).json()["result"]["sessions"].size(), 0u);
  // Nothing was forwarded to B's page within 200 ms.
  EXPECT_FALSE(page_b.ws.recv(200));

  // A's session gets the command and its reply is the answer.
  Page page_a = page(a);
  // The call blocks until the page replies, so it runs on a helper thread while this thread plays
  // the page.
  Within assistant([&] {
    const auto r = call(grant_a, Json{{"tool", "list_bikes"}, {"args", Json::object()}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["result"]["bikes"].size(), 0u);
  });
  const auto command = page_a.ws.recv_json();
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["type"], "command");
  EXPECT_EQ((*command)["tool"], "list_bikes");
  // B cannot answer A's command.
  page_b.ws.send_text(Json{{"type", "reply"}, {"id", (*command)["id"]}, {"ok", true}, {"result", {{"bikes", {1}}}}}.dump());
  // A reply nested 100,000 deep is dropped before anything is built (it took the back-end down); the real one follows.
  page_a.ws.send_text(R"({"type":"reply","id":)" + (*command)["id"].dump() + R"(,"ok":true,"result":)" +
                      std::string(100'000, '[') + std::string(100'000, ']') + "}");
  // B's reply under A's command id, sent above, is ignored. Had it been taken, the call would see
  // one bike and its check for zero bikes would fail. This well-formed reply with no bikes is the
  // answer the call must return.
  page_a.ws.send_text(Json{{"type", "reply"}, {"id", (*command)["id"]}, {"ok", true}, {"result", {{"bikes", Json::array()}}}}.dump());
  assistant.join(kAnswerWithin, "the assistant's call never got the page's reply");

  const auto sessions = call(grant_a, Json{{"tool", "list_sessions"}}).json()["result"]["sessions"];
  // A's page is now listed as A's only session.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["name"], page_a.name);
  const auto worker = call(grant_a, Json{{"tool", "view_watch"}, {"args", Json::object()}}).json();
  EXPECT_EQ(worker["error"]["code"], "refused");
  const auto info = call(grant_a, Json{{"tool", "view_info"}, {"args", Json::object()}}).json();
  // The account info names A's seeded address and no name.
  EXPECT_EQ(info["result"]["account"], (Json{{"email", "a@example.org"}, {"name", nullptr}})) << info.dump();
  // Revoked: the next call is refused. Only the owner may revoke.
  const auto grants = http(backend->port, "GET", "/app/grants", "", {{"Authorization", "Bearer " + a}}).json()["grants"];
  // The approval created exactly one grant, shown with the registered client name.
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["clientName"], "Test MCP app");
  const std::string id = grants[0]["id"];
  // B deleting A's grant gets 404, the same answer as for a grant that does not exist; the owner's
  // delete succeeds.
  EXPECT_EQ(http(backend->port, "DELETE", "/app/grants/" + id, "", {{"Authorization", "Bearer " + b}}).status, 404);
  EXPECT_EQ(http(backend->port, "DELETE", "/app/grants/" + id, "", {{"Authorization", "Bearer " + a}}).status, 200);
  // After revocation, call's initialize already gets 401 and returns it as it came; a bare
  // tools/list is refused too.
  EXPECT_EQ(call(grant_a, Json{{"tool", "list_sessions"}}).status, 401);
  EXPECT_EQ(mcp::post(backend->port, grant_a, "", mcp::request("tools/list").dump()).status, 401);
}

TEST_F(Relay, TheGuideIsSearchedWithNoAppOpen) {
  const std::string grant = grant_for(backend->id_token(user("a")));
  // The query is padded on both sides. The answer holds at most five results, the first being the
  // matching heading with a link on the back-end's own origin.
  const auto found = call(grant, Json{{"tool", "search_docs"}, {"args", {{"query", "  connect Claude Code "}}}}).json();
  ASSERT_EQ(found["ok"], true) << found.dump();
  const auto& results = found["result"]["results"];
  ASSERT_FALSE(results.empty());
  EXPECT_LE(results.size(), 5u);
  EXPECT_EQ(results[0]["heading"], "Connect Claude Code");
  EXPECT_EQ(results[0]["url"], origin_of_port(backend->port) + "/docs/agent-access#connect-claude-code");
  // Each of these is refused as invalid-args: a blank query, a query of 501 characters, a number,
  // and no query at all.
  for (const Json& args : {Json{{"query", " "}}, Json{{"query", std::string(501, 'a')}}, Json{{"query", 5}}, Json::object()}) {
    EXPECT_EQ(call(grant, Json{{"tool", "search_docs"}, {"args", args}}).json()["error"]["code"], "invalid-args") << args.dump();
  }
}

// The page's half of a measuring tool is finished on the back-end: the
// assistant gets the tool's result, never the page's answer; a reply the
// back-end cannot use is refused, and the server keeps serving.
TEST_F(Relay, MeasuringToolsAreFinishedOnTheBackEnd) {
  const std::string a = backend->id_token(user("a"));
  const std::string grant = grant_for(a);
  Page page_a = page(a);
  std::ifstream in(std::string(KINETRIX_SOURCE_DIR) + "/examples/bike.json");
  std::stringstream text;
  text << in.rdbuf();
  // The example bike, parsed and dumped again, is the solver input that the page's replies carry.
  const std::string payload = Json::parse(text.str()).dump();
  // The shape of the page's reply to a measuring tool; patchablePoints {4, 6} lists the points a
  // move may change.
  const Json edit{{"ops", Json::array()}, {"geometry", Json::array()}, {"chipGeometry", Json::array()},
                  {"linkSpans", Json::array()}, {"solverPayload", payload}, {"patchablePoints", {4, 6}}, {"basis", "ground"}};
  Json with_reference = edit;
  // A reference to b2 with the very same solver input, so b1 and b2 describe the same bike.
  with_reference["references"] = {{{"bike", "b2"}, {"solverPayload", payload}}};
  Json broken = edit;
  // "{" is a solver input that cannot be parsed.
  broken["solverPayload"] = "{";

  struct Case {
    const char* what;
    std::string tool;
    Json args;
    Json reply;  // the page's appResult
    std::function<void(const Json&)> check;
  };
  const Case cases[] = {
      {"evaluate", "evaluate", {{"bike", "b1"}, {"curves", {"antisquat"}}, {"references", {{{"bike", "b2"}}}}}, with_reference,
       [](const Json& r) {
         ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 500);
         const Json& e = r["result"]["evaluation"];
         EXPECT_EQ(e["solved"], true);
         // The leverage table gains one column and one delta for the single reference: ref1 and
         // ref1Delta.
         EXPECT_EQ(e["leverage"]["columns"], Json({"shockMm", "wheelMm", "leverage", "ref1", "ref1Delta"}));
         EXPECT_TRUE(e["curves"].contains("antisquat"));
         // The reference has the same geometry, so its score total is zero within 1e-9.
         EXPECT_NEAR(e["references"][0]["score"]["total"].get<double>(), 0, 1e-9);
         // The solver input stays on the back-end; the result does not carry it.
         EXPECT_FALSE(r["result"].contains("solverPayload"));
       }},
      {"edit_bike", "edit_bike", {{"bike", "b1"}, {"ops", {{{"op", "setPoint"}, {"point", 4}, {"axis", "x"}, {"value", -40}}}}}, edit,
       [](const Json& r) {
         ASSERT_EQ(r["ok"], true);
         EXPECT_EQ(r["result"]["basis"], "ground");
         // No references were asked for, so the evaluation lists none.
         EXPECT_EQ(r["result"]["evaluation"]["references"], Json::array());
       }},
      {"evaluate_batch", "evaluate_batch", {{"bike", "b1"}, {"candidates", {{{{"point", 6}, {"axis", "y"}, {"value", 333}}}}}}, edit,
       [](const Json& r) {
         ASSERT_EQ(r["ok"], true);
         EXPECT_EQ(r["result"]["candidates"][0]["solved"], true);
       }},
      {"a move on a point that is not free", "evaluate_batch",
       {{"bike", "b1"}, {"candidates", {{{{"point", 2}, {"axis", "y"}, {"value", 1}}}}}}, edit,
       [](const Json& r) {
         // Point 2 is not among patchablePoints {4, 6}, so the candidate is refused with a message
         // naming the point.
         EXPECT_EQ(r["error"]["code"], "refused");
         EXPECT_NE(r["error"]["message"].get<std::string>().find("Point 2 is not free"), std::string::npos);
       }},
      {"fit", "fit",
       {{"bike", "b1"}, {"reference", {{"bike", "b2"}}}, {"free", {{{"point", 4}, {"x", {{"min", -2}, {"max", 2}}}}}}},
       Json{{"solverPayload", payload}, {"basis", "ground"}, {"reference", {{"bike", "b2"}, {"solverPayload", payload}}},
            {"links", Json::array()}},
       [](const Json& r) {
         ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 500);
         ASSERT_EQ(r["result"]["studies"].size(), 1u);
         EXPECT_EQ(r["result"]["studies"][0]["feasible"], true);
       }},
      {"an unreadable solver input", "evaluate", {{"bike", "b1"}}, broken,
       [](const Json& r) { EXPECT_EQ(r["error"]["code"], "refused"); }},
      {"no record at all", "sensitivity", {{"bike", "b1"}, {"coordinates", {{{"point", 4}, {"axis", "x"}}}}}, "yes",
       [](const Json& r) { EXPECT_EQ(r["error"]["code"], "refused"); }},
  };
  // Each case plays one command through. The last case's reply "yes" is no record at all, so the
  // back-end cannot use it and refuses.
  for (const auto& c : cases) {
    // Labels any failure with the case it came from.
    SCOPED_TRACE(c.what);
    Json answer;
    // `answer` is written by the helper thread and read only after join.
    Within assistant([&] { answer = call(grant, Json{{"tool", c.tool}, {"args", c.args}}).json(); });
    const auto command = page_a.ws.recv_json();
    ASSERT_TRUE(command);
    EXPECT_EQ((*command)["tool"], c.tool);
    page_a.ws.send_text(Json{{"type", "reply"}, {"id", (*command)["id"]}, {"ok", true}, {"result", c.reply}}.dump());
    // A second reply to the same command is dropped.
    page_a.ws.send_text(Json{{"type", "reply"}, {"id", (*command)["id"]}, {"ok", true}, {"result", c.reply}}.dump());
    assistant.join(kAnswerWithin, std::string(c.what) + ": the call never got its answer");
    c.check(answer);
  }
  // The page's refusal still answers as it came.
  Json refused;
  // The page's own refusal, with its code and message, reaches the assistant unchanged.
  Within assistant([&] { refused = call(grant, Json{{"tool", "evaluate"}, {"args", {{"bike", "b9"}}}}).json(); });
  const auto command = page_a.ws.recv_json();
  ASSERT_TRUE(command);
  page_a.ws.send_text(Json{{"type", "reply"}, {"id", (*command)["id"]}, {"ok", false},
                           {"error", {{"code", "unknown-bike"}, {"message", "There is no open bike b9."}}}}.dump());
  assistant.join(kAnswerWithin, "the refused evaluate never got its answer");
  EXPECT_EQ(refused["error"]["code"], "unknown-bike");
}

// Once the page has answered, the call is the back-end's: the page going
// away while it is solved does not lose the answer.
TEST_F(Relay, AnAnsweredMeasuringCallOutlivesItsPage) {
  const std::string a = backend->id_token(user("a"));
  const std::string grant = grant_for(a);
  // The page is on the heap so it can be destroyed while the call is still being solved.
  auto page_a = std::make_unique<Page>(page(a));
  std::ifstream in(std::string(KINETRIX_SOURCE_DIR) + "/examples/bike.json");
  std::stringstream text;
  text << in.rdbuf();
  Json answer;
  Within assistant([&] { answer = call(grant, Json{{"tool", "evaluate"}, {"args", {{"bike", "b1"}}}}).json(); });
  const auto command = page_a->ws.recv_json();
  ASSERT_TRUE(command);
  const Json reply{{"ops", Json::array()}, {"geometry", Json::array()}, {"chipGeometry", Json::array()},
                   {"linkSpans", Json::array()}, {"solverPayload", Json::parse(text.str()).dump()},
                   {"patchablePoints", {4}}, {"basis", "static"}, {"references", Json::array()}};
  page_a->ws.send_text(Json{{"type", "reply"}, {"id", (*command)["id"]}, {"ok", true}, {"result", reply}}.dump());
  // The reset closes the socket right after the reply is sent. The answer still comes from the
  // back-end, with the page's basis "static".
  page_a.reset();
  assistant.join(kAnswerWithin, "the evaluation never answered after its page went");
  ASSERT_EQ(answer["ok"], true) << answer.dump().substr(0, 300);
  EXPECT_EQ(answer["result"]["basis"], "static");
  EXPECT_EQ(answer["result"]["evaluation"]["solved"], true);
}

TEST_F(Relay, ACommandWhoseSocketDropsIsNeverSentAgain) {
  const std::string a = backend->id_token(user("a"));
  const std::string grant = grant_for(a);
  auto page_a = std::make_unique<Page>(page(a));
  Within assistant([&] {
    const auto r = call(grant, Json{{"tool", "undo"}, {"args", {{"bike", "b1"}}}});
    // The answer is "session-lost", and its message says the command may have run, since it
    // reached the page.
    EXPECT_EQ(r.json()["error"]["code"], "session-lost");
    EXPECT_NE(r.json()["error"]["message"].get<std::string>().find("may have run"), std::string::npos);
  });
  // The command reaches the page, which then goes away without answering.
  ASSERT_TRUE(page_a->ws.recv_json());
  page_a.reset();  // the page goes before it answers
  assistant.join(kAnswerWithin, "the assistant's call was not told that its session went");
  Page next = page(a);
  // The same user's next page gets nothing within 300 ms: the command is not sent again.
  EXPECT_FALSE(next.ws.recv(300));
}

TEST_F(Relay, TheLogHoldsNoSecret) {
  const std::string a = backend->id_token(user("a"));
  // Every step that handles a secret runs before the log is read: approval, trade, a page, a
  // refused upgrade and a call.
  const auto c = connect_request();
  const std::string custom = agent_custom_token(a);
  const auto approved = approve(c, a, custom);
  const std::string code = code_of(approved);
  const auto traded = trade(code).json();
  const std::string grant = traded["access_token"];
  const std::string refresh = traded["refresh_token"];
  Page p = page(a);
  WsClient refused;
  // The refused upgrade still carried A's ID token in its headers, so that path too must keep it
  // out of the log.
  open_relay(refused, a, "https://evil.example");
  call(grant, Json{{"tool", "list_sessions"}});
  const std::string log = backend->log->all();
  ASSERT_NE(log.find("/oauth/token"), std::string::npos);  // the log is on
  // None of these may appear in the log: the ID token, the custom token, the code, the access and
  // refresh tokens, and the request cookie's value.
  for (const std::string& secret : {a, custom, code, grant, refresh, c.key}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // Kept only as hashes.
  std::stringstream bytes;
  // The write-ahead file is read too, since recent writes may still sit there before they reach
  // the main database file.
  for (const char* file : {"kinetrix.db", "kinetrix.db-wal"}) {
    std::ifstream in(dir->path() / file, std::ios::binary);
    bytes << in.rdbuf();
  }
  // The client name stored in clear proves the bytes read hold the grant.
  ASSERT_NE(bytes.str().find("Test MCP app"), std::string::npos);  // the grant is there
  for (const std::string& secret : {custom, code, grant, refresh, c.key}) {
    EXPECT_EQ(bytes.str().find(secret), std::string::npos);
  }
}

TEST_F(Relay, TheCommandLineClientConnectsAndCalls) {
  const std::string a = backend->id_token(user("a"));
  const auto grant_file = dir->path() / "grant" / "assistant-grant.json";
  assistant::Options o;
  o.command = "connect";
  o.backend = origin_of_port(backend->port);
  o.grant_file = grant_file;
  // The user's browser, which its launcher keeps in the foreground: the
  // launcher returns only once the browser has followed the approval's
  // redirect and had its answer, as xdg-open does when it starts the browser.
  auto browser_done = std::make_shared<std::promise<int>>();
  auto browser_result = browser_done->get_future();
  const std::uint16_t backend_port = backend->port;
  // Plays the browser. It opens the address's authorisation path on the back-end, approves with a
  // new agent custom token and the cookie, then follows the redirect to the client's local
  // listener. The promise sits behind a shared_ptr so the copy of this callback held in Options
  // keeps it alive.
  o.open_browser = [this, a, backend_port, browser_done](const std::string& address) {
    const auto opened = http(backend_port, "GET", address.substr(address.find("/oauth/authorize?")));
    const std::string cookie = opened.header("set-cookie");
    const std::string location = opened.header("location");
    // "request=" is 8 characters long, so the id starts just after it.
    const std::string request = location.substr(location.find("request=") + 8);
    const auto approved = post_json(backend_port, "/app/authorize/" + request + "/approve",
                                    Json{{"customToken", agent_custom_token(a)}}, a, {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    // A failed approval is reported as the negated status, so it can never equal 200.
    if (approved.status != 200) return browser_done->set_value(-approved.status);
    const std::string to = approved.json()["redirectTo"];
    const auto port = static_cast<std::uint16_t>(std::stoi(to.substr(17, to.find('/', 17) - 17)));
    // The listener's status for the callback is what the browser saw.
    browser_done->set_value(http(port, "GET", to.substr(to.find("/callback"))).status);
  };
  std::vector<std::string> out;
  // run blocks until the callback arrives, so it runs on a helper thread while open_browser plays
  // the browser.
  Within client([&] {
    const int code = assistant::run(
        o, [&](const std::string& line) { out.push_back(line); }, [](const std::string& line) { ADD_FAILURE() << line; });
    EXPECT_EQ(code, 0);
  });
  client.join(kAnswerWithin, "the client did not finish after the approval's redirect");
  ASSERT_EQ(browser_result.wait_for(kAnswerWithin), std::future_status::ready);
  EXPECT_EQ(browser_result.get(), 200);
  struct stat st {};
  ASSERT_EQ(::stat(grant_file.c_str(), &st), 0);
  // The grant file holds tokens and is left readable and writable by its owner only: mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Every tool of the registry, one a line.
  o.command = "tools";
  out.clear();
  EXPECT_EQ(assistant::run(o, [&](const std::string& line) { out.push_back(line); }, [](const std::string& line) { ADD_FAILURE() << line; }), 0);
  // One line for each of the registry's 29 tools, the same count that tools/list gives.
  EXPECT_EQ(out.size(), 29u);
  EXPECT_NE(std::find(out.begin(), out.end(), "list_sessions (read-only)"), out.end());

  Page p = page(a);
  o.command = "sessions";
  out.clear();
  // sessions prints a single line, naming the page just opened.
  EXPECT_EQ(assistant::run(o, [&](const std::string& line) { out.push_back(line); }, [](const std::string&) {}), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find(p.name), std::string::npos);

  // Its access token runs out: the refresh token renews it (and the file), once.
  const Json before = *assistant::read_grant(grant_file);
  Json stale = before;
  // An access token the back-end does not know forces the client to fall back on its refresh
  // token.
  stale["accessToken"] = "expired-or-unknown";
  assistant::write_grant(grant_file, stale);
  out.clear();
  EXPECT_EQ(assistant::run(o, [&](const std::string& line) { out.push_back(line); }, [](const std::string& line) { ADD_FAILURE() << line; }), 0);
  const Json after = *assistant::read_grant(grant_file);
  // The refresh rotated the refresh token and rewrote the file with the new pair; the next run
  // works with it.
  EXPECT_NE(after["refreshToken"], before["refreshToken"]);
  EXPECT_EQ(assistant::run(o, [](const std::string&) {}, [](const std::string& line) { ADD_FAILURE() << line; }), 0);
}

// ---- the MCP server and its OAuth ----------------------------------------------

TEST_F(Relay, OAuthMetadataRegistrationAndRedirectRules) {
  const std::string own = origin_of_port(backend->port);
  const auto resource = http(backend->port, "GET", "/.well-known/oauth-protected-resource").json();
  // Both metadata documents name the back-end's own origin, and S256 is the only challenge method
  // offered.
  EXPECT_EQ(resource["resource"], own);
  EXPECT_EQ(resource["authorization_servers"], Json::array({own}));
  const auto server = http(backend->port, "GET", "/.well-known/oauth-authorization-server").json();
  EXPECT_EQ(server["issuer"], own);
  EXPECT_EQ(server["code_challenge_methods_supported"], Json::array({"S256"}));
  EXPECT_EQ(server["registration_endpoint"], own + "/oauth/register");

  struct Case {
    const char* uri;
    bool ok;
  };
  const Case cases[] = {
      {"https://app.example/callback", true},   {"http://127.0.0.1:5555/cb", true}, {"http://localhost/cb", true},
      {"http://[::1]:80/cb", true},             {"http://app.example/cb", false},  {"ftp://127.0.0.1/cb", false},
      {"https://app.example/cb#frag", false},   {"http://user@127.0.0.1:5/cb", false},
      {"http://127.0.0.1.evil.example/cb", false},
  };
  for (const auto& c : cases) {
    const auto r = post_json(backend->port, "/oauth/register", Json{{"redirect_uris", {c.uri}}});
    EXPECT_EQ(r.status, c.ok ? 201 : 400) << c.uri << " " << r.body;
  }
  // An empty list of redirect URIs is refused as invalid_redirect_uri, and a body that is not JSON
  // gets 400.
  EXPECT_EQ(post_json(backend->port, "/oauth/register", Json{{"redirect_uris", Json::array()}}).json()["error"], "invalid_redirect_uri");
  EXPECT_EQ(http(backend->port, "POST", "/oauth/register", "{", {{"Content-Type", "application/json"}}).status, 400);

  // An unknown client or an unregistered return address is never redirected to.
  const std::string client = mcp::register_client(backend->port);
  // An unknown client, or a redirect not registered for the client, gets 400 and no Location, so
  // nothing is sent to an unchecked address.
  EXPECT_EQ(mcp::authorize_raw(backend->port, "nobody").status, 400);
  const auto elsewhere = mcp::authorize_raw(backend->port, client, "", "http://127.0.0.1:1/other");
  EXPECT_EQ(elsewhere.status, 400);
  EXPECT_EQ(elsewhere.header("location"), "");
  // Other faults go back to the app, with its state.
  const auto plain = http(backend->port, "GET", "/oauth/authorize?" + mcp::form_encode({{"response_type", "code"},
      {"client_id", client}, {"redirect_uri", mcp::kRedirect}, {"code_challenge", relay::s256(mcp::kVerifier)},
      {"code_challenge_method", "plain"}, {"state", "s9"}}));
  // With a known client and its registered address, the "plain" challenge method goes back to that
  // address with error=invalid_request and the caller's state s9.
  EXPECT_EQ(plain.status, 302);
  EXPECT_TRUE(plain.header("location").starts_with(std::string(mcp::kRedirect) + "?error=invalid_request")) << plain.header("location");
  EXPECT_NE(plain.header("location").find("state=s9"), std::string::npos);
  // The resource is the origin, written with or without its trailing slash.
  struct Target {
    std::string resource;
    bool ok;
  };
  // The origin is accepted with or without one trailing slash. Two slashes, a path, or another
  // host comes back with error=invalid_target.
  for (const auto& t : {Target{own, true}, Target{own + "/", true}, Target{own + "//", false}, Target{own + "/mcp", false},
                        Target{"https://other.example", false}}) {
    const auto r = mcp::authorize_raw(backend->port, client, "&" + mcp::form_encode({{"resource", t.resource}}));
    const std::string location = r.header("location");
    EXPECT_EQ(location.starts_with("/auth/agent?request="), t.ok) << t.resource << " " << location;
    EXPECT_EQ(location.find("error=invalid_target") != std::string::npos, !t.ok) << t.resource << " " << location;
  }
}

TEST_F(Relay, TheOriginIsTheMcpEndpointAndStillThePage) {
  struct Case {
    const char* accept;
    int status;
  };
  // No Accept header and a browser's Accept both get the page. Only an event-stream Accept is
  // refused, with 405, an Allow of POST and DELETE, and JSON-RPC code -32600.
  const Case cases[] = {{"", 200}, {"text/html,application/xhtml+xml,*/*;q=0.8", 200}, {"text/event-stream", 405}};
  // The page's body is read from another path to compare with what the root serves.
  const std::string page = http(backend->port, "GET", "/main").body;  // the page routes itself
  for (const auto& c : cases) {
    const auto r = http(backend->port, "GET", "/", "", *c.accept ? Headers{{"Accept", c.accept}} : Headers{});
    EXPECT_EQ(r.status, c.status) << c.accept;
    if (c.status == 200) {
      EXPECT_EQ(r.body, page) << c.accept;
    } else {
      EXPECT_EQ(r.header("allow"), "POST, DELETE");
      EXPECT_EQ(r.json()["error"]["code"], -32600);
    }
  }
  // Without a token the endpoint names its metadata.
  const auto r = mcp::post(backend->port, "", "", mcp::request("ping").dump());
  // Without a token, the 401 names the protected-resource metadata in WWW-Authenticate.
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.header("www-authenticate"),
            "Bearer resource_metadata=\"" + origin_of_port(backend->port) + "/.well-known/oauth-protected-resource\"");
}

TEST_F(Relay, OAuthCodesWorkOnceForTheirClientAndVerifierAndRefreshTokensRotate) {
  const std::string a = backend->id_token(user("a"));
  const std::string client = mcp::register_client(backend->port);
  const std::string other = mcp::register_client(backend->port, "Another app");
  // Each call opens and approves a new request, so every code it returns is new.
  const auto code_for = [&] { return mcp::approve(backend->port, mcp::authorize(backend->port, client), a); };

  // The approval page shows the registered name, unverified.
  const auto pending = mcp::authorize(backend->port, client);
  // The approval page shows the name the client registered, the host of its redirect, and known
  // set to false.
  const auto shown = http(backend->port, "GET", "/app/authorize/" + pending.request, "", {{"Authorization", "Bearer " + a}}).json();
  EXPECT_EQ(shown["clientName"], "Test MCP app");
  EXPECT_EQ(shown["clientHost"], "127.0.0.1:45679");
  EXPECT_EQ(shown["known"], false);

  // A wrong verifier or another client spends the code; so does a first use.
  for (const auto& [what, who, verifier] : {std::tuple{"wrong verifier", client, std::string(64, 'w')},
                                            std::tuple{"another client", other, std::string(mcp::kVerifier)}}) {
    // A wrong verifier or another client's id gets invalid_grant and spends the code, so the right
    // client and verifier then fail with 400.
    const std::string code = code_for();
    EXPECT_EQ(mcp::trade(backend->port, who, code, verifier).json()["error"], "invalid_grant") << what;
    EXPECT_EQ(mcp::trade(backend->port, client, code).status, 400) << what;
  }
  // The token's audience: this origin only, the code kept while the resource is wrong.
  const std::string code = code_for();
  // Trades the one code while naming an explicit resource.
  const auto trade_for = [&](const std::string& resource) {
    return mcp::post_form(backend->port, "/oauth/token",
                          {{"grant_type", "authorization_code"}, {"code", code}, {"code_verifier", mcp::kVerifier},
                           {"client_id", client}, {"redirect_uri", mcp::kRedirect}, {"resource", resource}});
  };
  // A wrong resource is refused as invalid_target and leaves the code usable; the origin with a
  // slash then trades it.
  EXPECT_EQ(trade_for("https://other.example/").json()["error"], "invalid_target");
  const auto traded = trade_for(origin_of_port(backend->port) + "/");
  ASSERT_EQ(traded.status, 200) << traded.body;
  // The token answer must not be cached.
  EXPECT_EQ(traded.header("cache-control"), "no-store");
  // The code has been used, so a second trade gets invalid_grant.
  EXPECT_EQ(mcp::trade(backend->port, client, code).json()["error"], "invalid_grant");
  EXPECT_EQ(mcp::post_form(backend->port, "/oauth/token", {{"grant_type", "password"}}).json()["error"], "unsupported_grant_type");

  // Refresh: a new pair, and the old refresh token is spent; sent again it ends the grant.
  const std::string refresh = traded.json()["refresh_token"];
  // Refreshing returns a new access token, and that token opens a session.
  const auto refreshed = mcp::post_form(backend->port, "/oauth/token",
                                        {{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", client}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  const std::string access = refreshed.json()["access_token"];
  EXPECT_NE(access, traded.json()["access_token"]);
  EXPECT_NO_THROW(mcp::open_session(backend->port, access));
  // The spent refresh token sent again is refused, and that ends the grant: the new access token
  // now gets 401.
  const auto reused = mcp::post_form(backend->port, "/oauth/token",
                                     {{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", client}});
  EXPECT_EQ(reused.json()["error"], "invalid_grant");
  EXPECT_EQ(mcp::post(backend->port, access, "", mcp::request("ping").dump()).status, 401);
}

TEST_F(Relay, McpListsTheRegistryAndCallsReachTheUsersSession) {
  const std::string a = backend->id_token(user("a"));
  const auto tokens = mcp::connect(backend->port, a);
  const std::string session = mcp::open_session(backend->port, tokens.access);
  ASSERT_FALSE(session.empty());

  // All 29 tools are listed. `tool` returns a null Json for a missing name, so a misspelt name
  // fails its check.
  const auto listed = mcp::post(backend->port, tokens.access, session, mcp::request("tools/list").dump()).json()["result"]["tools"];
  ASSERT_EQ(listed.size(), 29u);
  const auto tool = [&](const std::string& name) {
    for (const auto& t : listed) if (t["name"] == name) return t;
    return Json();
  };
  EXPECT_EQ(tool("list_bikes")["annotations"]["readOnlyHint"], true);
  EXPECT_EQ(tool("close_bike")["annotations"]["destructiveHint"], true);
  EXPECT_EQ(tool("edit_bike")["annotations"]["destructiveHint"], false);
  // Tools that act on a page take a session argument; list_sessions takes none.
  EXPECT_TRUE(tool("list_bikes")["inputSchema"]["properties"].contains("session"));
  // The registry's schemas go out whole: their dialect and strictness stay.
  EXPECT_EQ(tool("list_bikes")["inputSchema"]["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_FALSE(tool("list_sessions")["inputSchema"].value("properties", Json::object()).contains("session"));

  Page page_a = page(a);
  // The call waits for the page's reply, so it runs on a helper thread; its id 7 must come back in
  // the answer.
  Within assistant([&] {
    const auto r = mcp::post(backend->port, tokens.access, session,
                             mcp::request("tools/call", {{"name", "list_bikes"}, {"arguments", {{"session", page_a.name}}}}, 7).dump());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["id"], 7);
    EXPECT_EQ(r.json()["result"]["isError"], false);
    EXPECT_EQ(r.json()["result"]["structuredContent"]["bikes"].size(), 1u);
    // The text content carries the same result as JSON.
    EXPECT_EQ(Json::parse(r.json()["result"]["content"][0]["text"].get<std::string>())["bikes"][0]["handle"], "b1");
  });
  const auto command = page_a.ws.recv_json();
  ASSERT_TRUE(command);
  EXPECT_EQ((*command)["tool"], "list_bikes");
  EXPECT_EQ((*command)["args"], Json::object());  // the session is the back-end's, not the page's
  page_a.ws.send_text(Json{{"type", "reply"}, {"id", (*command)["id"]}, {"ok", true}, {"result", {{"bikes", {{{"handle", "b1"}}}}}}}.dump());
  assistant.join(kAnswerWithin, "the MCP call never got the page's reply");

  // A refusal is a tool error with its code and message.
  Within refusal([&] {
    const auto r = mcp::post(backend->port, tokens.access, session,
                             mcp::request("tools/call", {{"name", "close_bike"}, {"arguments", {{"bike", "b1"}}}}).dump()).json();
    EXPECT_EQ(r["result"]["isError"], true);
    EXPECT_EQ(r["result"]["structuredContent"]["error"]["code"], "refused");
    // The refusal's message becomes the tool error's text.
    EXPECT_EQ(r["result"]["content"][0]["text"], "That bike is selected.");
  });
  const auto close = page_a.ws.recv_json();
  ASSERT_TRUE(close);
  page_a.ws.send_text(Json{{"type", "reply"}, {"id", (*close)["id"]}, {"ok", false},
                           {"error", {{"code", "refused"}, {"message", "That bike is selected."}}}}.dump());
  refusal.join(kAnswerWithin, "the refused MCP call never got its answer");

  const auto sessions = mcp::post(backend->port, tokens.access, session,
                                  mcp::request("tools/call", {{"name", "list_sessions"}}).dump()).json();
  EXPECT_EQ(sessions["result"]["structuredContent"]["sessions"][0]["name"], page_a.name);

  // Revoked: the next message is refused as unauthorised.
  const std::string grant = http(backend->port, "GET", "/app/grants", "", {{"Authorization", "Bearer " + a}}).json()["grants"][0]["id"];
  // After the owner revokes, the next message gets 401 with resource_metadata, and the grant's
  // refresh token is refused with 400.
  EXPECT_EQ(http(backend->port, "DELETE", "/app/grants/" + grant, "", {{"Authorization", "Bearer " + a}}).status, 200);
  const auto refused = mcp::post(backend->port, tokens.access, session, mcp::request("ping").dump());
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.header("www-authenticate").find("resource_metadata="), std::string::npos);
  EXPECT_EQ(mcp::post_form(backend->port, "/oauth/token",
                           {{"grant_type", "refresh_token"}, {"refresh_token", tokens.refresh}, {"client_id", tokens.client_id}})
                .status, 400);
}

TEST_F(Relay, McpBadInputIsAProtocolErrorAndChangesNothing) {
  const std::string a = backend->id_token(user("a"));
  const std::string b = backend->id_token(user("b"));
  const auto tokens = mcp::connect(backend->port, a);
  const auto tokens_b = mcp::connect(backend->port, b);
  const std::string session = mcp::open_session(backend->port, tokens.access);
  Page page_a = page(a);

  struct Case {
    const char* what;
    std::string body;
    int status;
    int code;  // 0: no JSON-RPC error expected
  };
  // Parse failures and malformed requests are HTTP 400 carrying -32700 or -32600. A well-formed
  // request for an unknown method, or one with bad params, is HTTP 200 carrying -32601 or -32602.
  const Case cases[] = {
      {"not JSON", "{\"jsonrpc\":", 400, -32700},
      {"nested past the limit", std::string(100'000, '[') + std::string(100'000, ']'), 400, -32700},
      {"a batch", "[" + mcp::request("ping").dump() + "]", 400, -32600},
      {"not JSON-RPC 2.0", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", 400, -32600},
      {"an id that is an object", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", 400, -32600},
      {"a method that is a number", R"({"jsonrpc":"2.0","id":1,"method":5})", 400, -32600},
      {"params that are a list", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":[]})", 400, -32600},
      {"an unknown method", mcp::request("resources/list").dump(), 200, -32601},
      {"an unknown tool", mcp::request("tools/call", {{"name", "format_disk"}}).dump(), 200, -32602},
      {"arguments that are a list", mcp::request("tools/call", {{"name", "list_bikes"}, {"arguments", {1}}}).dump(), 200, -32602},
      {"a session that is a number", mcp::request("tools/call", {{"name", "list_bikes"}, {"arguments", {{"session", 3}}}}).dump(), 200, -32602},
      {"an unknown log level", mcp::request("logging/setLevel", {{"level", "loud"}}).dump(), 200, -32602},
  };
  for (const auto& c : cases) {
    const auto r = mcp::post(backend->port, tokens.access, session, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(r.json()["error"]["code"], c.code) << c.what;
  }
  // Too large a body is refused before it is read.
  EXPECT_EQ(mcp::post(backend->port, tokens.access, session, std::string(3 * 1024 * 1024, ' ')).status, 413);
  // Without a session, with another grant's session, with a foreign protocol version.
  EXPECT_EQ(mcp::post(backend->port, tokens.access, "", mcp::request("ping").dump()).status, 400);
  // A's session under B's token gets 404, the session being unknown to B's grant. The lines around
  // it expect 400 for no session id and for an unknown protocol version.
  EXPECT_EQ(mcp::post(backend->port, tokens_b.access, session, mcp::request("ping").dump()).status, 404);
  EXPECT_EQ(http(backend->port, "POST", "/", mcp::request("ping").dump(),
                 {{"Authorization", "Bearer " + tokens.access}, {"Content-Type", "application/json"},
                  {"Mcp-Session-Id", session}, {"MCP-Protocol-Version", "1999-01-01"}}).status, 400);

  // Tokens of other audiences, other users or none are refused before anything is read.
  struct Who {
    const char* what;
    std::string token;
  };
  // None of these is an access token for this resource: no token, an ID token, a refresh token,
  // and 43 forged characters. Each gets 401 naming the metadata.
  const Who strangers[] = {{"no token", ""}, {"the user's ID token", a}, {"a refresh token", tokens.refresh},
                           {"a forged token", std::string(43, 'x')}};
  for (const auto& w : strangers) {
    const auto r = mcp::post(backend->port, w.token, session, mcp::request("tools/call", {{"name", "list_bikes"}}).dump());
    EXPECT_EQ(r.status, 401) << w.what;
    EXPECT_NE(r.header("www-authenticate").find("/.well-known/oauth-protected-resource\""), std::string::npos) << w.what;
  }
  // An access token is no ID token: the page's own calls refuse it.
  EXPECT_EQ(http(backend->port, "GET", "/app/grants", "", {{"Authorization", "Bearer " + tokens.access}}).status, 401);
  // B's token reaches only B's sessions: A's page is not B's to call.
  const std::string session_b = mcp::open_session(backend->port, tokens_b.access);
  const auto other = mcp::post(backend->port, tokens_b.access, session_b,
                               mcp::request("tools/call", {{"name", "list_bikes"}, {"arguments", {{"session", page_a.name}}}}).dump());
  // B's session naming A's page answers not-found, the same as for a page that does not exist.
  EXPECT_EQ(other.json()["result"]["structuredContent"]["error"]["code"], "not-found");
  // A DNS-rebinding Host is refused.
  EXPECT_EQ(http(backend->port, "POST", "/", mcp::request("ping").dump(),
                 {{"Authorization", "Bearer " + tokens.access}, {"Content-Type", "application/json"}}, "evil.example:80").status, 421);
  // Nothing reached the page.
  EXPECT_FALSE(page_a.ws.recv(200));
  // The session still works.
  EXPECT_EQ(mcp::post(backend->port, tokens.access, session, mcp::request("ping").dump()).json()["result"], Json::object());
}

}  // namespace
}  // namespace kinetrix::backend::testing
