// Browser sign-in over a loopback callback.
//
// The user signs in on the hosted web application in the system browser. The
// shell listens once on 127.0.0.1 at a port the system picks, opens the web
// application's desktop sign-in page with that port and the page's state, and
// waits for the browser to be sent back with a one-time code. It answers that
// request with a redirect to the web application's result page and hands the
// code and the state to the page. One sign-in at a time; the page can cancel
// it; it gives up after 300 s.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kinetrix::auth {

// The sign-in's two process-wide flags.
struct SignInFlags {
  // 1 while a sign-in holds the loopback listener. Claimed by one
  // compare-and-swap (acquire-release), freed by release stores of 0.
  std::atomic<std::uint8_t> in_flight{0};
  // 1 when the page asked the running sign-in to stop. Set with release order
  // by cancel_login, cleared with a release store right after a claim, read
  // with acquire order by the listener once per pass.
  std::atomic<std::uint8_t> cancel{0};
};

// The flags of this process.
SignInFlags& sign_in_flags();

// Opens an address in the user's browser and returns once that is done;
// answers the system's description of the error, or nothing.
using OpenBrowser = std::function<std::optional<std::string>(const std::string& url)>;

inline constexpr std::chrono::milliseconds kLoginTimeout{300'000};
// Longest wait between two looks at the cancel flag and the time-out.
inline constexpr std::chrono::milliseconds kIdlePause{150};
// Each connection must deliver its request head within this time.
inline constexpr std::chrono::milliseconds kReadTimeout{500};
// The request line is cut here; the rest of it is skipped.
inline constexpr std::size_t kMaxRequestLine = 8192;
// At most this much of a request head (line and headers) is read.
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;
// Connections served at once; a new one beyond this closes the oldest.
inline constexpr std::size_t kMaxConnections = 32;

struct LoginCallback {
  std::string code;
  std::string state;
  bool operator==(const LoginCallback&) const = default;
};

// A sign-in that did not give a callback: one English sentence for the page.
struct Refusal {
  std::string text;
  bool operator==(const Refusal&) const = default;
};

using LoginResult = std::variant<LoginCallback, Refusal>;

// The refusal when the user cancelled in the browser.
inline constexpr const char* kCancelledInBrowser = "Sign in was cancelled in the browser.";

// The production and the development web application origins, in this order.
const std::vector<std::string>& default_web_origins();

// "scheme://authority" of `url` when it is exactly one of `origins` (path,
// query and fragment dropped), else nothing.
std::optional<std::string> allowed_web_origin(std::string_view url,
                                              const std::vector<std::string>& origins = default_web_origins());

// "<origin>/auth/desktop?port=<port>&state=<state percent-encoded>".
std::string launch_url(std::string_view origin, std::uint16_t port, std::string_view state);

// The decoded value of the first parameter of `query` whose decoded name is `name`.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// "+" to space, "%XY" to its byte; the result read as UTF-8 with each invalid
// sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// True when `bytes` is well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// A socket descriptor that is closed when it goes out of scope.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { reset(); }

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A TCP listener on 127.0.0.1 at a port the system picks, or the system's
// description of the error.
std::variant<Socket, std::string> bind_loopback();
// The listener's port, or the system's description of the error.
std::variant<std::uint16_t, std::string> local_port(const Socket& listener);

// What one request head gets: the bytes to answer (nothing: close without an
// answer) and, for a matching callback or a cancel in the browser, the outcome
// that ends the wait. A request counts only when its one Host header is
// `expected_host` ("127.0.0.1:<port>"), so a page of another site that
// reaches the port through a name it points at loopback gets 404.
struct RequestAnswer {
  std::optional<std::string> answer;
  std::optional<LoginResult> outcome;
};
RequestAnswer answer_request(std::string_view head, std::string_view expected_state, std::string_view origin,
                             std::string_view expected_host);

// Serves the listener until a callback, a cancel, the time-out or a listener
// failure; blocks the calling thread. Connections are read side by side, each
// against its own deadline, at most kMaxConnections at a time, so idle
// connections never hold up the browser's. The listener and every connection
// are closed on every way out.
LoginResult accept_until_callback(Socket listener, std::string_view expected_state, std::string_view origin,
                                  std::chrono::milliseconds timeout = kLoginTimeout);

// The bytes of "303 See Other" to `target`, and of "404 Not Found".
std::string redirect(std::string_view target);
std::string not_found();

struct LoginSettings {
  std::vector<std::string> web_origins = default_web_origins();
  OpenBrowser launcher;
  std::chrono::milliseconds timeout = kLoginTimeout;
};

// Starts a sign-in. The origin check and the claim of the sign-in happen on
// the calling thread, so a cancel_login that follows the call always reaches
// this sign-in; listening, announcing the launch URL through `announce`,
// opening the browser and waiting happen on a worker thread. `done` is called
// exactly once, on either thread, after the sign-in has been freed.
void login_via_browser(std::string_view web_url, std::string_view state, const LoginSettings& settings,
                       std::function<void(const std::string& launch_url)> announce,
                       std::function<void(LoginResult)> done);

// Asks the running sign-in to stop; a cancel asked while none runs stays set
// until the next sign-in clears it.
void cancel_login();

// Cancels the sign-in only if one is running (the page that waited for it is
// gone).
void cancel_running_login();

}  // namespace kinetrix::auth
