#include "studies.hpp"

#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "accounts.hpp"
#include "documents.hpp"
#include "context.hpp"
#include "tokens.hpp"
#include "util.hpp"

namespace kinetrix::backend::optimize {

namespace {

constexpr const char* kSolverFailed = "The solver failed on this study's bike; check the bike and run it again.";
constexpr const char* kTooLong = "The study took too long and was stopped; try a lower accuracy.";

Json outcome_json(const StudyOutcome& o) {
  Json j{{"ok", o.ok}, {"deviation", o.deviation}, {"evaluations", o.evaluations}, {"error", o.error}};
  if (o.ok) j["bike"] = o.bike;
  return j;
}

std::string random_id() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id(20, '\0');
  for (auto& c : id) c = kAlphabet[randombytes_uniform(sizeof(kAlphabet) - 1)];
  return id;
}

}  // namespace

StudyOutcome run_in_child(const StudyRequest& request, const std::function<bool()>& stop, double seconds,
                          const std::function<void(pid_t)>& started) {
  StudyOutcome failed;
  int fds[2];
  if (pipe(fds) != 0) {
    failed.error = "The study could not be started.";
    return failed;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    failed.error = "The study could not be started.";
    return failed;
  }
  if (pid == 0) {
    // Ends with the runner: a back-end killed outright takes its studies along.
    // The parent may have gone before the signal was asked for: then end now.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
    // The child holds nothing of the server: no sockets, no database, no folder lock.
    const unsigned keep = static_cast<unsigned>(fds[1]);
    if (keep > 3) close_range(3, keep - 1, 0);
    close_range(keep + 1, ~0U, 0);
    StudyLimits limits;
    limits.max_seconds = seconds;
    const std::string text = outcome_json(run_study(request, limits)).dump();
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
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
    const int ready = poll(&p, 1, 100);
    if (ready > 0) {
      char buffer[65536];
      const ssize_t n = read(fds[0], buffer, sizeof(buffer));
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      break;
    }
    if (ready < 0 && errno != EINTR) break;
  }
  close(fds[0]);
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failed.error = kSolverFailed;
    return failed;
  }
  const Json j = read_json(text).value_or(Json());
  if (!j.is_object()) {
    failed.error = kSolverFailed;
    return failed;
  }
  StudyOutcome out;
  out.ok = j.value("ok", false);
  out.deviation = j.value("deviation", 0.0);
  out.evaluations = j.value("evaluations", 0);
  out.error = j.value("error", std::string());
  if (out.ok) out.bike = j["bike"];
  return out;
}

Studies::Studies(Context& context) : c_(context) {
  // Studies a stopped back-end left pending will not finish: say so.
  c_.writer().run([this](Db& db) {
    try {
      auto& find = db.cached(
          "SELECT parent || '/' || id FROM docs WHERE parent LIKE 'user-data/%/optimize-studies' "
          "AND json_extract(data, '$.completed') = 0");
      std::vector<std::string> paths;
      while (find.step()) paths.push_back(find.text(0));
      find.reset();
      if (paths.empty()) return;
      std::vector<Write> writes;
      for (const auto& path : paths) {
        writes.push_back(set_doc(path, Json{{"completed", true}, {"error", kInterruptedError}}, true));
      }
      c_.after_commit(commit(db, writes, c_.now_ms(), nullptr));
    } catch (const std::exception& e) {
      c_.log(std::string("optimisation studies: ") + e.what());
    }
  });
  for (int i = 0; i < kRunners; ++i) threads_.emplace_back([this] { loop(); });
}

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
    c_.on(c_.writer(), std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const Account account = c_.caller(db, r);
      if (!account.email_verified) {
        throw ApiError(403, "email-not-verified", "Verify your e-mail address before using this.");
      }
      if (!json_depth_within(r.body)) {
        throw ApiError(422, "invalid-study", "body: is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
      }
      const auto body = read_json(r.body);
      if (!body) throw ApiError(422, "invalid-study", "body: is not JSON");
      StudyRequest request = read_request(*body);
      {
        std::lock_guard lock(mutex_);
        if (per_user_[account.uid] >= kMaxStudiesPerUser) {
          throw ApiError(429, "too-many-studies",
                         "You have " + std::to_string(kMaxStudiesPerUser) +
                             " studies waiting or running; wait for one to finish before submitting another.");
        }
      }
      const std::string id = random_id();
      const std::string path = "user-data/" + account.uid + "/optimize-studies/" + id;
      const std::string submitted = request.bike.dump();
      Json doc{{"bike", submitted},    {"originalBike", submitted}, {"createdAt", c_.now_ms()},
               {"deviation", nullptr}, {"completed", false},        {"error", nullptr},
               {"basis", request.basis}};
      c_.after_commit(commit(db, {set_doc(path, std::move(doc), false)}, c_.now_ms(), nullptr));
      {
        std::lock_guard lock(mutex_);
        ++per_user_[account.uid];
        queue_.push_back(Job{account.uid, path, std::move(request)});
      }
      wake_.notify_one();
      reply(Response::json(200, Json{{"id", id}}));
    });
  });
}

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
      ++running_[job.uid];
    }
    auto last_check = std::chrono::steady_clock::now();
    bool gone = false;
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
      if (--per_user_[job.uid] <= 0) per_user_.erase(job.uid);
      if (--running_[job.uid] <= 0) running_.erase(job.uid);
    }
    wake_.notify_all();  // the user's next study may run now
    if (stopping) return;  // the next start marks it interrupted
    if (!gone) complete(job.path, outcome);
  }
}

void Studies::complete(const std::string& path, const StudyOutcome& outcome) {
  c_.writer().run([this, path, outcome](Db& db) {
    try {
      if (!read_doc(db, path).exists) return;  // deleted meanwhile
      Json done{{"completed", true}};
      if (outcome.ok) {
        done["bike"] = outcome.bike.dump();
        done["deviation"] = outcome.deviation;
        done["error"] = nullptr;
      } else {
        done["error"] = outcome.error.empty() ? std::string(kSolverFailed) : outcome.error;
      }
      c_.after_commit(commit(db, {set_doc(path, std::move(done), true)}, c_.now_ms(), nullptr));
    } catch (const std::exception& e) {
      c_.log(std::string("optimisation study not recorded: ") + e.what());
    }
  });
}

}  // namespace kinetrix::backend::optimize
