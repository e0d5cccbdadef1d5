// kinetrix-study: runs one optimisation study for the back-end, in a process
// of its own, so that nothing of the back-end (its threads, their locks, its
// sockets and database) is shared with the search.
//
//   kinetrix-study SECONDS PARENT_PID < study.json > outcome.json
//
// Reads the study (request_to_json's form) on standard input and writes its
// outcome (outcome_to_json's form) on standard output. Ends when the thread
// that started it ends, and at once when PARENT_PID is no longer its parent.
// Exit status 0 with an outcome, 2 for a study it could not read.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "study.hpp"
#include "util.hpp"

namespace {

// A bike and its targets take well under a megabyte.
constexpr std::size_t kMaxInput = 4 * 1024 * 1024;

bool read_all(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxInput) return false;
  }
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kinetrix::backend;
  if (argc != 3) return 2;
  char* end = nullptr;
  const double seconds = std::strtod(argv[1], &end);
  if (end == argv[1] || *end != '\0' || !(seconds > 0)) return 2;
  const long parent = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0') return 2;
  // The parent may have gone before the signal was asked for: then end now.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != static_cast<pid_t>(parent)) return 1;

  std::string text;
  if (!read_all(STDIN_FILENO, text)) return 2;
  optimize::StudyRequest request;
  try {
    const auto j = read_json(text);
    if (!j) return 2;
    request = optimize::request_from_json(*j);
  } catch (const std::exception&) {
    return 2;
  }
  optimize::StudyLimits limits;
  limits.max_seconds = seconds;
  const std::string answer = optimize::outcome_to_json(optimize::run_study(request, limits)).dump();
  return write_all(STDOUT_FILENO, answer) ? 0 : 1;
}
