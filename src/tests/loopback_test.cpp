// The loopback listener over real sockets, with the exact bytes it answers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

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
  const Exchange ex = http_exchange(listener.port(),
                                    "GET /any/path?code=abc&state=s1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "User-Agent: test\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(ex.error, 0);
  EXPECT_EQ(ex.response, see_other("https://app.kinetrix.app/auth/desktop?status=success"));
  EXPECT_EQ(listener.result(), LoginResult(LoginCallback{"abc", "s1"}));
}

TEST(LoopbackListener, RequestsThatDoNotMatchGet404AndTheWaitGoesOn) {
  Listener listener;
  const char* requests[] = {
      "GET /?code=abc&state=other HTTP/1.1\r\n\r\n",
      "GET /?code=&state=s1 HTTP/1.1\r\n\r\n",
      "GET /?state=s1 HTTP/1.1\r\n\r\n",
      "GET /?code=abc HTTP/1.1\r\n\r\n",
      "GET /?error=access_denied&state=other HTTP/1.1\r\n\r\n",
      "GET /?error=access_denied HTTP/1.1\r\n\r\n",
      "POST /?code=abc&state=s1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
      "get /?code=abc&state=s1 HTTP/1.1\r\n\r\n",
      "GET /callback HTTP/1.1\r\n\r\n",
      "GET\r\n\r\n",
      "\r\n",
  };
  for (const char* request : requests) {
    const Exchange ex = http_exchange(listener.port(), request);
    EXPECT_EQ(ex.error, 0) << request;
    EXPECT_EQ(ex.response, kNotFound) << request;
    EXPECT_TRUE(listener.waiting()) << request;
  }
  const Exchange done = http_exchange(listener.port(), "GET /?%63ode=a%2Bb+c&state=s1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(done.response, see_other("https://app.kinetrix.app/auth/desktop?status=success"));
  EXPECT_EQ(listener.result(), LoginResult(LoginCallback{"a+b c", "s1"}));
}

TEST(LoopbackListener, BrowserCancelWithMatchingStateEndsWithRedirectToCancelledPage) {
  for (const char* query : {"error=access_denied&state=s1", "error=&state=s1", "code=abc&error=x&state=s1"}) {
    Listener listener;
    const Exchange ex = http_exchange(listener.port(), std::string("GET /?") + query + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ex.error, 0) << query;
    EXPECT_EQ(ex.response, see_other("https://app.kinetrix.app/auth/desktop?status=cancelled")) << query;
    EXPECT_EQ(listener.result(), LoginResult(Refusal{"Sign in was cancelled in the browser."})) << query;
  }
}

TEST(LoopbackListener, StateIsComparedAfterDecoding) {
  Listener listener("a b/\xc3\xbc");
  const Exchange ex = http_exchange(listener.port(), "GET /?code=xyz&state=a%20b%2F%C3%BC HTTP/1.1\r\n\r\n");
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
  const std::string within = "GET /?code=abc&state=s1&pad=" + std::string(20000, 'y') + " HTTP/1.1\r\n\r\n";
  const Exchange hit = http_exchange(listener.port(), within);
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
  EXPECT_EQ(http_exchange(listener.port(), "GET /?code=\xff&state=s1 HTTP/1.1\r\n\r\n").response, "");
  {
    const int fd = kinetrix::testing::connect_loopback(listener.port());
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(kinetrix::testing::read_to_end(fd).response, "");
    ::close(fd);
  }
  EXPECT_TRUE(listener.waiting());

  // A request line without line feed that ends with the client's side still counts.
  const int fd = kinetrix::testing::connect_loopback(listener.port());
  kinetrix::testing::send_all(fd, "GET /?code=late&state=s1");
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
