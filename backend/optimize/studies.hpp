// The optimisation studies of the back-end: POST "/core/optimize" keeps a
// pending study in the caller's "optimize-studies" and answers at once; one
// runner thread works through the queued studies, each in a child process of
// its own, and completes the study's document with the best bike found or
// with an error text. Listeners see pending turn completed live.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "http.hpp"
#include "study.hpp"

namespace kinetrix::backend {
class Service;
}

namespace kinetrix::backend::optimize {

inline constexpr int kMaxStudiesPerUser = 3;        // queued or running
inline constexpr double kStudySeconds = 240;        // the search's own limit
inline constexpr int kChildGraceMs = 30'000;        // then the child is killed
inline constexpr const char* kInterruptedError = "The study was interrupted; run it again.";

// Runs one study in a child process; the answer the child wrote, or an error
// outcome when it failed, overran or was stopped. `stop` is polled.
StudyOutcome run_in_child(const StudyRequest& request, const std::function<bool()>& stop, double seconds = kStudySeconds);

class Studies {
 public:
  explicit Studies(Service& service);
  ~Studies();  // stops the study running, if any; queued ones stay pending
  void add(Router& router);

 private:
  struct Job {
    std::string uid;
    std::string path;
    StudyRequest request;
  };
  void loop();
  void complete(const std::string& path, const StudyOutcome& outcome);
  bool still_wanted(const std::string& path);

  Service& s_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::map<std::string, int> per_user_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kinetrix::backend::optimize
