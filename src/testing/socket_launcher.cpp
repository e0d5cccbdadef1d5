/*
 * Hands each address to a process listening on a Unix stream socket and turns its one-line answer
 * into the launch result. socket_launcher only stores the path in a closure. Each call of that
 * closure runs hand_over on a fresh connection: it sends the address ending in a line feed, then
 * polls and reads until a line feed, a size cap, end of stream or a time-out. An answer of "ok"
 * yields no error; any other first line becomes the error text.
 */
#include "socket_launcher.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace kinetrix::testing {

namespace {

// The limit applies to each poll, not to the whole answer, so a reply arriving in several slow
// pieces can take longer than 30 s in total.
constexpr int kAnswerTimeoutMs = 30'000;
// The cap is checked before each read of up to 512 bytes, so the collected answer can overrun it
// by at most 511 bytes before the loop stops.
constexpr std::size_t kMaxAnswer = 4096;

// Closes the descriptor when it leaves scope, so every early return in hand_over releases the
// socket. Copying is deleted so one descriptor is never closed twice, and a negative value from a
// failed socket() is never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads errno, so it must run straight after the failing call, before anything else can change
// errno.
std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::optional<std::string> hand_over(const std::string& path, const std::string& url) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path also needs room for the terminating NUL, so a path of exactly sizeof(sun_path) bytes
  // is rejected. The copy below takes size() + 1 bytes to include that NUL.
  if (path.size() >= sizeof(address.sun_path)) return "the test launcher's socket path is too long";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return system_error("could not make a socket for the test launcher");
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return system_error("could not reach the test launcher");
  }
  const std::string line = url + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL makes a peer that has already closed surface as an error here instead of
    // raising SIGPIPE. Short sends advance `sent` and loop, EINTR retries, and zero or any other
    // error fails.
    const ssize_t n = ::send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return system_error("could not hand the address to the test launcher");
    sent += static_cast<std::size_t>(n);
  }

  std::string answer;
  while (answer.find('\n') == std::string::npos && answer.size() < kMaxAnswer) {
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, kAnswerTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return "the test launcher did not answer";
    if (ready < 0) return system_error("could not wait for the test launcher");
    char buffer[512];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream (0) or a read error stops reading, and whatever arrived so far is judged
    // below.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  // With no line feed, find returns npos and substr(0, npos) keeps the whole text. For example,
  // "busy\nmore" becomes "busy".
  answer = answer.substr(0, answer.find('\n'));
  if (answer == "ok") return std::nullopt;
  return answer.empty() ? "the test launcher refused the address" : answer;
}

}  // namespace

external::Launcher socket_launcher(std::string path) {
  // Each launch reconnects, so the listener may come and go between launches.
  return [path = std::move(path)](const std::string& url) { return hand_over(path, url); };
}

}  // namespace kinetrix::testing
