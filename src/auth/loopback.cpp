// The one-shot HTTP listener on the loopback address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "auth.hpp"

namespace kinetrix::auth {

namespace {

using Clock = std::chrono::steady_clock;

// After the answer: how long, and how much, is read and thrown away before
// closing, so that request bytes still unread do not turn the close into a
// reset that the browser would show instead of following the redirect.
constexpr std::chrono::milliseconds kDrainTime{200};
constexpr std::size_t kDrainBytes = 64 * 1024;

std::string describe(int error) { return std::system_category().message(error); }

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits up to `deadline` for `events` on `fd`; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int ms = remaining_ms(deadline);
    if (ms == 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, ms);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Writes all of `bytes` within the read time-out; errors are ignored.
void write_all(int fd, std::string_view bytes) {
  const Clock::time_point deadline = Clock::now() + kReadTimeout;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline)) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Ends the answered connection that ends the wait: no more writes, then read
// briefly until the client closes its side.
void finish_answer(int fd) {
  ::shutdown(fd, SHUT_WR);
  const Clock::time_point deadline = Clock::now() + kDrainTime;
  char sink[4096];
  std::size_t drained = 0;
  while (drained < kDrainBytes && wait_for(fd, POLLIN, deadline)) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    drained += static_cast<std::size_t>(n);
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value of the request's one Host header; nothing when there is none or
// more than one. `headers` is the head after the request line.
std::optional<std::string_view> host_header(std::string_view headers) {
  std::optional<std::string_view> host;
  while (!headers.empty()) {
    const std::size_t nl = headers.find('\n');
    const std::string_view line = headers.substr(0, nl);
    headers = nl == std::string_view::npos ? std::string_view() : headers.substr(nl + 1);
    if (trim_blanks(line).empty()) break;  // the end of the head
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !ascii_iequals(line.substr(0, colon), "host")) continue;
    if (host) return std::nullopt;
    host = trim_blanks(line.substr(colon + 1));
  }
  return host;
}

// Errors that accept() reports for a connection that failed before it was
// taken; the listener itself is fine, so the next pass accepts again.
bool transient_accept_error(int error) {
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// One accepted connection while the listener waits: first its request head
// is read, then, once it has its 404, what the client still sends is drained.
struct Connection {
  Socket socket;
  Clock::time_point deadline;
  std::string head;
  std::size_t line_start = 0;  // where the line being read begins
  std::size_t scanned = 0;     // bytes of `head` already searched for a line feed
  bool draining = false;
  std::size_t drained = 0;

  // Where the head ends: after its first empty line (which may be the first
  // line itself); npos while it goes on. Looks only at bytes not seen before.
  std::size_t head_end() {
    for (;;) {
      const std::size_t nl = head.find('\n', std::max(line_start, scanned));
      if (nl == std::string::npos) {
        scanned = head.size();
        return std::string::npos;
      }
      const std::string_view line(head.data() + line_start, nl - line_start);
      line_start = nl + 1;
      if (line.empty() || line == "\r") return line_start;
    }
  }
};

enum class Step { KeepOpen, Close, Done };

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void Socket::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::variant<Socket, std::string> bind_loopback() {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return describe(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return describe(errno);
  if (::listen(s.get(), SOMAXCONN) != 0) return describe(errno);
  return s;
}

std::variant<std::uint16_t, std::string> local_port(const Socket& listener) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return describe(errno);
  if (addr.sin_family != AF_INET) return std::string("the listener is not an IPv4 socket");
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

std::string redirect(std::string_view target) {
  std::string answer = "HTTP/1.1 303 See Other\r\nLocation: ";
  answer.append(target);
  answer += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return answer;
}

std::string not_found() {
  return "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
         "Not found";
}

RequestAnswer answer_request(std::string_view head, std::string_view expected_state, std::string_view origin,
                             std::string_view expected_host) {
  if (head.empty()) return {};
  const std::size_t nl = head.find('\n');
  const std::string_view full_line = head.substr(0, nl == std::string_view::npos ? head.size() : nl + 1);
  const std::string_view line = full_line.substr(0, kMaxRequestLine);
  if (!valid_utf8(line)) return {};
  const std::string_view headers = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);

  const RequestAnswer refused{not_found(), std::nullopt};
  if (host_header(headers) != expected_host) return refused;
  const std::vector<std::string_view> words = split_whitespace(line);
  if (words.empty() || words[0] != "GET") return refused;
  const std::string_view target = words.size() > 1 ? words[1] : std::string_view();
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return refused;
  const std::string_view query = target.substr(mark + 1);

  const std::optional<std::string> state = query_param(query, "state");
  const bool state_matches = state && *state == expected_state;
  if (state_matches && query_param(query, "error")) {
    return {redirect(std::string(origin) + "/auth/desktop?status=cancelled"),
            LoginResult(Refusal{kCancelledInBrowser})};
  }
  std::optional<std::string> code = query_param(query, "code");
  if (state_matches && code && !code->empty()) {
    return {redirect(std::string(origin) + "/auth/desktop?status=success"),
            LoginResult(LoginCallback{std::move(*code), *state})};
  }
  return refused;
}

LoginResult accept_until_callback(Socket listener, std::string_view expected_state, std::string_view origin,
                                  std::chrono::milliseconds timeout) {
  const int fd = listener.get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return Refusal{"Could not configure the login listener: " + describe(errno)};
  }
  const auto port = local_port(listener);
  if (const auto* error = std::get_if<std::string>(&port)) return Refusal{"Login listener failed: " + *error};
  const std::string expected_host = "127.0.0.1:" + std::to_string(std::get<std::uint16_t>(port));

  std::optional<LoginResult> outcome;
  // Reads what the connection has; says whether it stays open, is done with,
  // or ended the wait (with `outcome` set).
  const auto serve = [&](Connection& c) -> Step {
    char buffer[16 * 1024];
    if (c.draining) {
      for (;;) {
        const ssize_t n = ::recv(c.socket.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::KeepOpen;
        if (n <= 0) return Step::Close;
        c.drained += static_cast<std::size_t>(n);
        if (c.drained >= kDrainBytes) return Step::Close;
      }
    }
    bool ended = false;
    while (c.head.size() < kMaxRequestHead) {
      const ssize_t n = ::recv(c.socket.get(), buffer, std::min(sizeof buffer, kMaxRequestHead - c.head.size()), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0) return Step::Close;
      if (n == 0) {
        ended = true;  // the client ended its side: what came is the request
        break;
      }
      c.head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = c.head_end();
    if (end == std::string_view::npos && !ended && c.head.size() < kMaxRequestHead) return Step::KeepOpen;
    if (end != std::string_view::npos) c.head.resize(end);

    RequestAnswer answer = answer_request(c.head, expected_state, origin, expected_host);
    if (!answer.answer) return Step::Close;
    write_all(c.socket.get(), *answer.answer);
    if (answer.outcome) {
      finish_answer(c.socket.get());
      outcome = std::move(answer.outcome);
      return Step::Done;
    }
    ::shutdown(c.socket.get(), SHUT_WR);
    c.draining = true;
    c.deadline = Clock::now() + kDrainTime;
    c.head.clear();
    c.head.shrink_to_fit();
    return Step::KeepOpen;
  };

  std::vector<Connection> open;
  std::vector<pollfd> polled;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Refusal{"Timed out waiting for the browser sign-in to complete."};
    if (sign_in_flags().cancel.load(std::memory_order_acquire) == 1) return Refusal{"Login was cancelled."};
    // Connections past their deadline are closed without an answer.
    std::erase_if(open, [&](const Connection& c) { return c.deadline <= now; });

    Clock::time_point wake = std::min(deadline, now + kIdlePause);
    for (const Connection& c : open) wake = std::min(wake, c.deadline);
    polled.assign(1, pollfd{fd, POLLIN, 0});
    for (const Connection& c : open) polled.push_back(pollfd{c.socket.get(), POLLIN, 0});
    const int ready = ::poll(polled.data(), polled.size(), std::max(remaining_ms(wake), 1));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Refusal{"Login listener failed: " + describe(errno)};
    }
    if (ready == 0) continue;

    // The connections first (they were polled), then new ones.
    std::vector<Connection> kept;
    kept.reserve(open.size());
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (polled[i + 1].revents == 0) {
        kept.push_back(std::move(open[i]));
        continue;
      }
      const Step step = serve(open[i]);
      if (step == Step::Done) return std::move(*outcome);
      if (step == Step::KeepOpen) kept.push_back(std::move(open[i]));
    }
    open = std::move(kept);

    if (polled[0].revents == 0) continue;
    for (;;) {
      const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (accepted < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        if (error == EINTR || transient_accept_error(error)) continue;
        return Refusal{"Login listener failed: " + describe(error)};
      }
      // Full: the oldest connection makes room, so a flood of idle ones cannot
      // keep the browser's out.
      if (open.size() >= kMaxConnections) open.erase(open.begin());
      Connection connection;
      connection.socket = Socket(accepted);
      connection.deadline = Clock::now() + kReadTimeout;
      open.push_back(std::move(connection));
    }
  }
}

}  // namespace kinetrix::auth
