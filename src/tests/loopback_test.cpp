// The loopback listener over real sockets, with the exact bytes it answers.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "auth.hpp"
#include "test_net.hpp"

namespace {

using namespace std::chrono_literals;
using kinetrix::auth::LoginCallback;
using kinetrix::auth::LoginResult;
using kinetrix::auth::Refusal;
using kinetrix::testing::Exchange;
using kinetrix::testing::http_exchange;
using kinetrix::testing::kNotFound;
using kinetrix::testing::see_other;

constexpr const char* kOrigin = "https://app.kinetrix.app";

// A listener waiting for the state "s1" on its own thread.
class Listener {
 public:
  explicit Listener(std::string state = "s1", std::chrono::milliseconds timeout = 20s) {
    kinetrix::auth::sign_in_flags().cancel.store(0);
    auto bound = kinetrix::auth::bind_loopback();
    auto socket = std::move(std::get<kinetrix::auth::Socket>(bound));
    port_ = std::get<std::uint16_t>(kinetrix::auth::local_port(socket));
    result_ = std::async(std::launch::async, [socket = std::move(socket), state, timeout]() mutable {
      return kinetrix::auth::accept_until_callback(std::move(socket), state, kOrigin, timeout);
    });
  }
  ~Listener() {
    if (result_.valid() && result_.wait_for(0s) != std::future_status::ready) {
      kinetrix::auth::sign_in_flags().cancel.store(1);
      result_.wait();
      kinetrix::auth::sign_in_flags().cancel.store(0);
    }
  }

  std::uint16_t port() const { return port_; }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  // Sends `line` with the Host header a browser sends to the listener, then
  // `headers`, and reads the answer.
  Exchange get(const std::string& line, const std::string& headers = "") const {
    return http_exchange(port_, line + "\r\n" + host() + headers + "\r\n");
  }
  bool waiting() { return result_.wait_for(0s) != std::future_status::ready; }
  LoginResult result() {
    EXPECT_EQ(result_.wait_for(5s), std::future_status::ready);
    return result_.get();
  }

 private:
  std::uint16_t port_ = 0;
  std::future<LoginResult> result_;
};

TEST(LoopbackListener, MatchingCallbackEndsWithRedirectToSuccessPage) {
  Listener listener;
  const Exchange ex = listener.get("GET /any/path?code=abc&state=s1 HTTP/1.1", "User-Agent: test\r\nAccept: */*\r\n");
  EXPECT_EQ(ex.error, 0);
  EXPECT_EQ(ex.response, see_other("https://app.kinetrix.app/auth/desktop?status=success"));
  EXPECT_EQ(listener.result(), LoginResult(LoginCallback{"abc", "s1"}));
}

TEST(LoopbackListener, RequestsThatDoNotMatchGet404AndTheWaitGoesOn) {
  Listener listener;
  const std::string host = listener.host();
  const std::string requests[] = {
      "GET /?code=abc&state=other HTTP/1.1\r\n" + host + "\r\n",
      "GET /?code=&state=s1 HTTP/1.1\r\n" + host + "\r\n",
      "GET /?state=s1 HTTP/1.1\r\n" + host + "\r\n",
      "GET /?code=abc HTTP/1.1\r\n" + host + "\r\n",
      "GET /?error=access_denied&state=other HTTP/1.1\r\n" + host + "\r\n",
      "GET /?error=access_denied HTTP/1.1\r\n" + host + "\r\n",
      "POST /?code=abc&state=s1 HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
      "get /?code=abc&state=s1 HTTP/1.1\r\n" + host + "\r\n",
      "GET /callback HTTP/1.1\r\n" + host + "\r\n",
      "GET\r\n\r\n",
      "\r\n",
  };
  for (const std::string& request : requests) {
    const Exchange ex = http_exchange(listener.port(), request);
    EXPECT_EQ(ex.error, 0) << request;
    EXPECT_EQ(ex.response, kNotFound) << request;
    EXPECT_TRUE(listener.waiting()) << request;
  }
  const Exchange done = listener.get("GET /?%63ode=a%2Bb+c&state=s1 HTTP/1.1");
  EXPECT_EQ(done.response, see_other("https://app.kinetrix.app/auth/desktop?status=success"));
  EXPECT_EQ(listener.result(), LoginResult(LoginCallback{"a+b c", "s1"}));
}

TEST(LoopbackListener, OnlyRequestsAddressedToTheListenerCount) {
  // A page of another site that reaches the port through a name pointed at
  // loopback sends its own Host: the callback does not count from there.
  Listener listener;
  const std::string port = std::to_string(listener.port());
  const std::string callback = "GET /?code=abc&state=s1 HTTP/1.1\r\n";
  const std::string hosts[] = {
      "",
      "Host: evil.example:" + port + "\r\n",
      "Host: localhost:" + port + "\r\n",
      "Host: 127.0.0.1\r\n",
      "Host: 127.0.0.1:" + std::to_string(listener.port() + 1) + "\r\n",
      "Host: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n",
      "X-Host: 127.0.0.1:" + port + "\r\n",
  };
  for (const std::string& host : hosts) {
    EXPECT_EQ(http_exchange(listener.port(), callback + host + "\r\n").response, kNotFound) << host;
    EXPECT_TRUE(listener.waiting()) << host;
  }
  // The header's name in any case, blanks around the value.
  const Exchange ex = http_exchange(listener.port(), callback + "hOsT:  127.0.0.1:" + port + " \r\n\r\n");
  EXPECT_EQ(ex.response, see_other("https://app.kinetrix.app/auth/desktop?status=success"));
  EXPECT_EQ(listener.result(), LoginResult(LoginCallback{"abc", "s1"}));
}

TEST(LoopbackListener, IdleConnectionsDoNotHoldUpTheBrowser) {
  Listener listener;
  // Far more idle connections than are served at once, each sending nothing
  // or half a request line.
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    const int fd = kinetrix::testing::connect_loopback(listener.port());
    ASSERT_GE(fd, 0);
    if (i % 2 == 1) kinetrix::testing::send_all(fd, "GET /?code=");
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  const Exchange ex = listener.get("GET /?code=abc&state=s1 HTTP/1.1");
  EXPECT_EQ(ex.response, see_other("https://app.kinetrix.app/auth/desktop?status=success"));
  EXPECT_EQ(listener.result(), LoginResult(LoginCallback{"abc", "s1"}));
  // One read time-out is the most any connection may cost the browser's.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kinetrix::auth::kReadTimeout);
  for (const int fd : idle) ::close(fd);
}

TEST(LoopbackListener, ServesManyClientsAtOnceAndDropsTheOldestBeyondItsLimit) {
  Listener listener;
  // Idle connections beyond the limit: the oldest are closed at once, without
  // an answer, rather than waiting out their time-out.
  std::vector<int> idle;
  for (std::size_t i = 0; i < kinetrix::auth::kMaxConnections + 8; ++i) {
    idle.push_back(kinetrix::testing::connect_loopback(listener.port()));
  }
  const auto start = std::chrono::steady_clock::now();
  const Exchange first = kinetrix::testing::read_to_end(idle.front(), 2s);
  EXPECT_EQ(first.response, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
  for (const int fd : idle) ::close(fd);

  // Unmatched requests side by side all get their 404 while the wait goes on.
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back([&] {
      if (listener.get("GET /?code=x&state=wrong HTTP/1.1").response == kNotFound) ++answered;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 20);
  EXPECT_TRUE(listener.waiting());
}

TEST(LoopbackListener, BrowserCancelWithMatchingStateEndsWithRedirectToCancelledPage) {
  for (const char* query : {"error=access_denied&state=s1", "error=&state=s1", "code=abc&error=x&state=s1"}) {
    Listener listener;
    const Exchange ex = listener.get(std::string("GET /?") + query + " HTTP/1.1");
    EXPECT_EQ(ex.error, 0) << query;
    EXPECT_EQ(ex.response, see_other("https://app.kinetrix.app/auth/desktop?status=cancelled")) << query;
    EXPECT_EQ(listener.result(), LoginResult(Refusal{"Sign in was cancelled in the browser."})) << query;
  }
}

TEST(LoopbackListener, StateIsComparedAfterDecoding) {
  Listener listener("a b/\xc3\xbc");
  const Exchange ex = listener.get("GET /?code=xyz&state=a%20b%2F%C3%BC HTTP/1.1");
  EXPECT_EQ(ex.response, see_other("https://app.kinetrix.app/auth/desktop?status=success"));
  EXPECT_EQ(listener.result(), LoginResult(LoginCallback{"xyz", "a b/\xc3\xbc"}));
}

TEST(LoopbackListener, OverLongLineIsCutAndAnsweredWithoutReset) {
  Listener listener;
  // The state lies past the 8192-byte cut: not a match. The rest of the
  // request stays unread, yet the client gets the whole answer, no reset.
  const std::string beyond = "GET /?pad=" + std::string(9000, 'x') + "&code=abc&state=s1 HTTP/1.1\r\n" +
                             "Cookie: " + std::string(30000, 'c') + "\r\n\r\n";
  const Exchange miss = http_exchange(listener.port(), beyond);
  EXPECT_EQ(miss.error, 0);
  EXPECT_EQ(miss.response, kNotFound);
  EXPECT_TRUE(listener.waiting());

  // Within the cut the parameters count even though the line goes on.
  const Exchange hit = listener.get("GET /?code=abc&state=s1&pad=" + std::string(20000, 'y') + " HTTP/1.1");
  EXPECT_EQ(hit.error, 0);
  EXPECT_EQ(hit.response, see_other("https://app.kinetrix.app/auth/desktop?status=success"));
  EXPECT_EQ(listener.result(), LoginResult(LoginCallback{"abc", "s1"}));
}

TEST(LoopbackListener, UnreadableRequestsAreClosedWithoutAnswer) {
  Listener listener;
  // A client that sends nothing is dropped after the read time-out.
  {
    const int fd = kinetrix::testing::connect_loopback(listener.port());
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    const Exchange ex = kinetrix::testing::read_to_end(fd);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_EQ(ex.error, 0);
    EXPECT_EQ(ex.response, "");
    EXPECT_GE(waited, 450ms);
    EXPECT_LT(waited, 1500ms);
  }
  // A line that is not UTF-8, and a client that connects and leaves.
  EXPECT_EQ(listener.get("GET /?code=\xff&state=s1 HTTP/1.1").response, "");
  {
    const int fd = kinetrix::testing::connect_loopback(listener.port());
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(kinetrix::testing::read_to_end(fd).response, "");
    ::close(fd);
  }
  EXPECT_TRUE(listener.waiting());

  // A head without its closing empty line that ends with the client's side
  // still counts.
  const int fd = kinetrix::testing::connect_loopback(listener.port());
  kinetrix::testing::send_all(fd, "GET /?code=late&state=s1 HTTP/1.1\r\n" + listener.host());
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(kinetrix::testing::read_to_end(fd).response,
            see_other("https://app.kinetrix.app/auth/desktop?status=success"));
  ::close(fd);
  EXPECT_EQ(listener.result(), LoginResult(LoginCallback{"late", "s1"}));
}

TEST(LoopbackListener, CancelAndTimeOutEndTheWait) {
  {
    Listener listener;
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    kinetrix::auth::cancel_login();
    EXPECT_EQ(listener.result(), LoginResult(Refusal{"Login was cancelled."}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
    kinetrix::auth::sign_in_flags().cancel.store(0);
  }
  {
    const auto start = std::chrono::steady_clock::now();
    Listener listener("s1", 300ms);
    EXPECT_EQ(listener.result(), LoginResult(Refusal{"Timed out waiting for the browser sign-in to complete."}));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 800ms);
  }
}

}  // namespace
