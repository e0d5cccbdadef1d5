// The one-shot HTTP listener on the loopback address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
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

// Waits up to `deadline` for bytes (or the end) to read; false on time-out or error.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    const int ms = remaining_ms(deadline);
    if (ms == 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, ms);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Reads up to and including the first line feed, at most kMaxRequestLine
// bytes, within kReadTimeout; bytes after the line stay unread. Nothing on a
// read error, a time-out or an empty read.
std::optional<std::string> read_request_line(int fd) {
  const Clock::time_point deadline = Clock::now() + kReadTimeout;
  std::string line;
  std::vector<char> buf(kMaxRequestLine);
  while (line.size() < kMaxRequestLine) {
    if (!wait_readable(fd, deadline)) return std::nullopt;
    const ssize_t peeked = ::recv(fd, buf.data(), kMaxRequestLine - line.size(), MSG_PEEK);
    if (peeked < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (peeked == 0) break;  // the client ended its side
    std::size_t take = static_cast<std::size_t>(peeked);
    bool complete = false;
    for (std::size_t i = 0; i < take; ++i) {
      if (buf[i] == '\n') {
        take = i + 1;
        complete = true;
        break;
      }
    }
    const ssize_t got = ::recv(fd, buf.data(), take, 0);
    if (got <= 0) return std::nullopt;
    line.append(buf.data(), static_cast<std::size_t>(got));
    if (complete && static_cast<std::size_t>(got) == take) break;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Ends an answered connection: no more writes, then read briefly until the
// client closes its side; the descriptor is closed by the caller's Socket.
void finish_answer(int fd) {
  ::shutdown(fd, SHUT_WR);
  const Clock::time_point deadline = Clock::now() + kDrainTime;
  char sink[4096];
  std::size_t drained = 0;
  while (drained < kDrainBytes && wait_readable(fd, deadline)) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    drained += static_cast<std::size_t>(n);
  }
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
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

void redirect(int connection, std::string_view target) {
  std::string answer = "HTTP/1.1 303 See Other\r\nLocation: ";
  answer.append(target);
  answer += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  write_all(connection, answer);
}

void respond(int connection) {
  write_all(connection,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
            "Not found");
}

std::optional<LoginResult> handle_connection(Socket connection, std::string_view expected_state,
                                             std::string_view origin) {
  const int fd = connection.get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  timeval tv{};
  tv.tv_sec = 0;
  tv.tv_usec = static_cast<suseconds_t>(std::chrono::microseconds(kReadTimeout).count());
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::nullopt;

  const std::optional<std::string> line = read_request_line(fd);
  if (!line || !valid_utf8(*line)) return std::nullopt;

  const auto not_found = [&]() -> std::optional<LoginResult> {
    respond(fd);
    finish_answer(fd);
    return std::nullopt;
  };

  const std::vector<std::string_view> words = split_whitespace(*line);
  if (words.empty() || words[0] != "GET") return not_found();
  const std::string_view target = words.size() > 1 ? words[1] : std::string_view();
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return not_found();
  const std::string_view query = target.substr(mark + 1);

  const std::optional<std::string> state = query_param(query, "state");
  const bool state_matches = state && *state == expected_state;
  if (state_matches && query_param(query, "error")) {
    redirect(fd, std::string(origin) + "/auth/desktop?status=cancelled");
    finish_answer(fd);
    return LoginResult(Refusal{"Sign in was cancelled in the browser."});
  }
  std::optional<std::string> code = query_param(query, "code");
  if (state_matches && code && !code->empty()) {
    redirect(fd, std::string(origin) + "/auth/desktop?status=success");
    finish_answer(fd);
    return LoginResult(LoginCallback{std::move(*code), *state});
  }
  return not_found();
}

LoginResult accept_until_callback(Socket listener, std::string_view expected_state, std::string_view origin,
                                  std::chrono::milliseconds timeout) {
  const int fd = listener.get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return Refusal{"Could not configure the login listener: " + describe(errno)};
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (Clock::now() >= deadline) return Refusal{"Timed out waiting for the browser sign-in to complete."};
    if (sign_in_flags().cancel.load(std::memory_order_acquire) == 1) return Refusal{"Login was cancelled."};
    const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        std::this_thread::sleep_for(kIdlePause);
        continue;
      }
      if (error == EINTR || transient_accept_error(error)) continue;
      return Refusal{"Login listener failed: " + describe(error)};
    }
    if (auto outcome = handle_connection(Socket(accepted), expected_state, origin)) return std::move(*outcome);
  }
}

}  // namespace kinetrix::auth
