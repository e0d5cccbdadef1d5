// The optimisation studies of the back-end: POST "/core/optimize" keeps a
// pending study in the caller's "optimize-studies" and answers at once; a few
// runner threads work through the queued studies, each in a child process of
// its own, and complete the study's document with the best bike found or
// with an error text. Listeners see pending turn completed live.
//
// Runners are shared fairly: a user has at most kRunningPerUser studies
// running at once, and a runner takes the oldest study of a user below that,
// so one user's long or hung study never holds back another user's.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http.hpp"
#include "study.hpp"

namespace kinetrix::backend {
class Context;
}

namespace kinetrix::backend::optimize {

inline constexpr int kMaxStudiesPerUser = 3;        // queued or running
inline constexpr int kRunners = 3;                  // studies running at once, in all
inline constexpr int kRunningPerUser = 1;
inline constexpr double kStudySeconds = 240;        // the search's own limit
inline constexpr int kChildGraceMs = 30'000;        // then the child is killed
inline constexpr const char* kInterruptedError = "The study was interrupted; run it again.";

// Runs one study in a child process (the kinetrix-study program, found beside
// the running program or where the build put it); the answer the child wrote, or an error
// outcome when it failed, overran or was stopped. `stop` is polled. The child
// is killed when the thread that runs this ends (with its process), so a
// killed back-end leaves no study running. `started` is told the child's id.
StudyOutcome run_in_child(const StudyRequest& request, const std::function<bool()>& stop, double seconds = kStudySeconds,
                          const std::function<void(pid_t)>& started = nullptr);

class Studies {
 public:
  explicit Studies(Context& context);
  ~Studies();  // stops the studies running, if any; queued ones stay pending
  void add(Router& router);

 private:
  struct Job {
    std::string uid;
    std::string path;
    StudyRequest request;
  };
  void loop();
  // The oldest queued study whose user may run one more; queue_.end() when none.
  std::deque<Job>::iterator next_job();
  void complete(const std::string& path, const StudyOutcome& outcome);
  bool still_wanted(const std::string& path);

  Context& c_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::map<std::string, int> per_user_;  // queued or running
  std::map<std::string, int> running_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kinetrix::backend::optimize
