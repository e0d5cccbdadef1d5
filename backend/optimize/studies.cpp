/*
 * Runs the back-end's optimisation studies away from the request threads. The POST handler checks
 * the caller and the body, commits a pending study document, queues a Job and answers with the
 * study's id. kRunners threads in loop take jobs fairly through next_job, run each in its own
 * kinetrix-study process via run_in_child, and hand the outcome to complete, which fills in the
 * document. mutex_ guards queue_, per_user_, running_ and stopping_, and wake_ tells runners when
 * any of them changes. The destructor sets stopping_, which makes every running study's stop check
 * true, and its child is then killed.
 */
#include "studies.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>

#include "accounts.hpp"
#include "documents.hpp"
#include "context.hpp"
#include "tokens.hpp"
#include "util.hpp"

namespace kinetrix::backend::optimize {

namespace {

// Both texts end up in the study document's "error" field, where the caller reads them.
constexpr const char* kSolverFailed = "The solver failed on this study's bike; check the bike and run it again.";
constexpr const char* kTooLong = "The study took too long and was stopped; try a lower accuracy.";

// kinetrix-study beside the running program, else where the build put it.
std::string study_program() {
  // Reading /proc/self/exe gives the running binary's real path, so a program installed beside it
  // is found wherever the back-end was started from; if that fails, the build-time path is used.
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto beside = self.parent_path() / "kinetrix-study";
    if (access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return KINETRIX_STUDY_PROGRAM;
}

// Returns a 20-character document id. sizeof - 1 leaves out the string's terminating NUL, so
// randombytes_uniform picks evenly from the 62 letters and digits.
std::string random_id() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id(20, '\0');
  for (auto& c : id) c = kAlphabet[randombytes_uniform(sizeof(kAlphabet) - 1)];
  return id;
}

}  // namespace

StudyOutcome run_in_child(const StudyRequest& request, const std::function<bool()>& stop, double seconds,
                          const std::function<void(pid_t)>& started) {
  // Every early return before the spawn yields this "could not be started" outcome; later failures
  // overwrite the error.
  StudyOutcome failed;
  failed.error = "The study could not be started.";
  // The study goes in through a memory file, so that the child dying early
  // can never block or signal this thread as a pipe would.
  const int input = memfd_create("kinetrix-study", MFD_CLOEXEC);
  if (input < 0) return failed;
  const std::string text_in = request_to_json(request).dump();
  std::size_t written = 0;
  // Loops over partial writes and retries on EINTR; a zero or failed write ends the loop short,
  // and the check below then gives up.
  while (written < text_in.size()) {
    const ssize_t n = write(input, text_in.data() + written, text_in.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  int fds[2];
  // The write left the file offset at the end, and the child's stdin shares that offset, so it
  // must be rewound or the child reads nothing. The pipe is close-on-exec so other processes the
  // back-end starts do not inherit it.
  if (written < text_in.size() || lseek(input, 0, SEEK_SET) != 0 || pipe2(fds, O_CLOEXEC) != 0) {
    close(input);
    return failed;
  }
  // A fresh program rather than a fork of this one: the back-end has many
  // threads (inside the desktop shell, the toolkit's too), and a forked copy
  // could inherit one of their locks held for ever.
  const std::string program = study_program();
  // The child gets the time limit in seconds and this process's id as its two arguments.
  const std::string seconds_arg = std::to_string(seconds);
  const std::string parent_arg = std::to_string(getpid());
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(seconds_arg.c_str()),
                        const_cast<char*>(parent_arg.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The memory file becomes the child's stdin and the pipe's write end its stdout; every
  // descriptor above stderr is closed in the child, so it holds none of the back-end's sockets or
  // files.
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with no signals blocked and with SIGPIPE, SIGTERM and SIGINT at their default
  // actions, whatever the back-end blocks or ignores.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child has its own copy of the memory file by now, so it is closed on both outcomes.
  close(input);
  if (spawned != 0) {
    close(fds[0]);
    close(fds[1]);
    return failed;
  }
  // The parent must drop its write end, or read would never see end-of-file when the child exits.
  close(fds[1]);
  if (started) started(pid);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000) + kChildGraceMs);
  bool killed = false, overran = false;
  // A stop is looked at before every wait, so one asked for already ends the
  // study before it can answer, however quickly the child works.
  for (;;) {
    if (stop()) {
      killed = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      overran = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A 100 ms poll bounds how long a stop or a passed deadline waits to be noticed.
    const int ready = poll(&p, 1, 100);
    if (ready > 0) {
      char buffer[65536];
      const ssize_t n = read(fds[0], buffer, sizeof(buffer));
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      // End-of-file: the child has closed its output, normally by exiting, so the loop stops and
      // the child is reaped below.
      if (n == 0) break;
      if (errno == EINTR) continue;
      break;
    }
    if (ready < 0 && errno != EINTR) break;
  }
  close(fds[0]);
  // SIGKILL only on a stop or an overrun; otherwise waitpid below waits for the child's own exit,
  // and always reaps it, so no zombie is left.
  if (killed || overran) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (killed) {
    failed.error = kInterruptedError;
    return failed;
  }
  if (overran) {
    failed.error = kTooLong;
    return failed;
  }
  // A child killed by a signal or exiting non-zero counts as a solver failure, whatever it wrote.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failed.error = kSolverFailed;
    return failed;
  }
  try {
    // outcome_from_json reads fields with at(), so a missing field throws, and that too ends as a
    // solver failure.
    const auto j = read_json(text);
    if (j) return outcome_from_json(*j);
  } catch (const std::exception&) {
  }
  failed.error = kSolverFailed;
  return failed;
}

// Studies a stopped back-end left pending will not finish: say so.
Studies::Studies(Context& context) : c_(context) {
  // Studies a stopped back-end left pending will not finish: say so.
  c_.writer().run([this](Db& db) {
    try {
      auto& find = db.cached(
          "SELECT parent || '/' || id FROM docs WHERE parent LIKE 'user-data/%/optimize-studies' "
          "AND json_extract(data, '$.completed') = 0");
      std::vector<std::string> paths;
      while (find.step()) paths.push_back(find.text(0));
      // The statement is cached and reused, so it is reset once its rows are read.
      find.reset();
      if (paths.empty()) return;
      std::vector<Write> writes;
      for (const auto& path : paths) {
        writes.push_back(set_doc(path, Json{{"completed", true}, {"error", kInterruptedError}}, true));
      }
      c_.after_commit(commit(db, writes, c_.now_ms(), nullptr));
    } catch (const std::exception& e) {
      // The job runs on the writer's thread, so a failure is only logged; the runners below start
      // either way.
      c_.log(std::string("optimisation studies: ") + e.what());
    }
  });
  for (int i = 0; i < kRunners; ++i) threads_.emplace_back([this] { loop(); });
}

// stopping_ is set under the lock so the runners' wait predicate cannot miss it. Idle runners wake
// and return; busy ones see stop() return true within one poll and kill their child. Queued jobs
// are dropped with their documents still pending.
Studies::~Studies() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void Studies::add(Router& router) {
  router.add("POST", "/core/optimize", [this](Request& req, Reply reply) {
    // The handler runs on the writer's database thread, so the pending document is committed
    // before the caller gets its answer.
    c_.on(c_.writer(), std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const Account account = c_.caller(db, r);
      if (!account.email_verified) {
        throw ApiError(403, "email-not-verified", "Verify your e-mail address before using this.");
      }
      // Nesting depth is checked on the raw text before it is parsed.
      if (!json_depth_within(r.body)) {
        throw ApiError(422, "invalid-study", "body: is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
      }
      const auto body = read_json(r.body);
      if (!body) throw ApiError(422, "invalid-study", "body: is not JSON");
      // read_request throws a 422 ApiError naming the field for any invalid part of the body.
      StudyRequest request = read_request(*body);
      {
        std::lock_guard lock(mutex_);
        // per_user_ counts queued and running studies, so with kMaxStudiesPerUser at 3 a fourth
        // submission gets 429 until one of the three finishes.
        if (per_user_[account.uid] >= kMaxStudiesPerUser) {
          throw ApiError(429, "too-many-studies",
                         "You have " + std::to_string(kMaxStudiesPerUser) +
                             " studies waiting or running; wait for one to finish before submitting another.");
        }
      }
      const std::string id = random_id();
      const std::string path = "user-data/" + account.uid + "/optimize-studies/" + id;
      // The bike is stored as JSON text; complete replaces "bike" with the result and leaves
      // "originalBike" as submitted.
      const std::string submitted = request.bike.dump();
      Json doc{{"bike", submitted},    {"originalBike", submitted}, {"createdAt", c_.now_ms()},
               {"deviation", nullptr}, {"completed", false},        {"error", nullptr},
               {"basis", request.basis}};
      // The document is committed before the job is queued, so a runner's existence checks find
      // it.
      c_.after_commit(commit(db, {set_doc(path, std::move(doc), false)}, c_.now_ms(), nullptr));
      {
        std::lock_guard lock(mutex_);
        ++per_user_[account.uid];
        // The count and the queue change under one lock, so loop's decrement always matches this
        // increment.
        queue_.push_back(Job{account.uid, path, std::move(request)});
      }
      wake_.notify_one();
      // Only the id is returned; the result arrives later in the study document.
      reply(Response::json(200, Json{{"id", id}}));
    });
  });
}

// Asks a reader thread whether the study document still exists. The promise is shared so the
// reader can still set it after this call has returned. A read error or a reader slower than two
// seconds counts as still wanted, so a busy database never abandons a study.
bool Studies::still_wanted(const std::string& path) {
  auto found = std::make_shared<std::promise<bool>>();
  auto answer = found->get_future();
  c_.readers().run([found, path](Db& db) {
    try {
      found->set_value(read_doc(db, path).exists);
    } catch (...) {
      found->set_value(true);
    }
  });
  if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return true;
  return answer.get();
}

std::deque<Studies::Job>::iterator Studies::next_job() {
  // Must be called with mutex_ held. With queue [A1, A2, B1] and A already running one study, the
  // kRunningPerUser limit of 1 skips A's jobs and B1 is chosen.
  return std::find_if(queue_.begin(), queue_.end(), [this](const Job& job) {
    const auto it = running_.find(job.uid);
    return it == running_.end() || it->second < kRunningPerUser;
  });
}

void Studies::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || next_job() != queue_.end(); });
      if (stopping_) return;
      const auto it = next_job();
      job = std::move(*it);
      queue_.erase(it);
      // Counted before the lock is released, so another runner already skips this user.
      ++running_[job.uid];
    }
    // The first deletion check comes a second after the study starts, then at most once a second.
    auto last_check = std::chrono::steady_clock::now();
    bool gone = false;
    // run_in_child calls this before each poll; still_wanted can block it for up to two seconds.
    // gone is kept so the decision is known after the child ends.
    const StudyOutcome outcome = run_in_child(job.request, [&] {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return true;
      }
      // A study whose record was deleted is abandoned.
      if (std::chrono::steady_clock::now() - last_check > std::chrono::seconds(1)) {
        last_check = std::chrono::steady_clock::now();
        gone = !still_wanted(job.path);
      }
      return gone;
    });
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      stopping = stopping_;
      // Entries are erased at zero, so next_job's lookup of an idle user finds nothing and the
      // maps do not grow with past users.
      if (--per_user_[job.uid] <= 0) per_user_.erase(job.uid);
      if (--running_[job.uid] <= 0) running_.erase(job.uid);
    }
    // notify_all because a job skipped until now for this user may be taken by any waiting runner.
    wake_.notify_all();  // the user's next study may run now
    // The study's document stays pending, and the next start marks it interrupted.
    if (stopping) return;  // the next start marks it interrupted
    if (!gone) complete(job.path, outcome);
  }
}

// Runs on the writer's thread. Existence is checked again because the document may have been
// deleted after the runner's last check.
void Studies::complete(const std::string& path, const StudyOutcome& outcome) {
  c_.writer().run([this, path, outcome](Db& db) {
    try {
      if (!read_doc(db, path).exists) return;  // deleted meanwhile
      Json done{{"completed", true}};
      if (outcome.ok) {
        done["bike"] = outcome.bike.dump();
        done["deviation"] = outcome.deviation;
        done["limitedBy"] = outcome.limited_by;
        done["error"] = nullptr;
      } else {
        // A failed outcome with no text still leaves the caller a message.
        done["error"] = outcome.error.empty() ? std::string(kSolverFailed) : outcome.error;
      }
      c_.after_commit(commit(db, {set_doc(path, std::move(done), true)}, c_.now_ms(), nullptr));
    } catch (const std::exception& e) {
      c_.log(std::string("optimisation study not recorded: ") + e.what());
    }
  });
}

}  // namespace kinetrix::backend::optimize
