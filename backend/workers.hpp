// Threads that own a database connection each and run queued work: one
// writer (every change, in order) and small pools for reads and for slow work
// (password hashing, picture files), so the server's loop never waits.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sqlite.hpp"

namespace kinetrix::backend {

class WorkerPool {
 public:
  using Task = std::function<void(Db&)>;
  // `threads` threads, each with the connection `connect` makes for it.
  WorkerPool(std::string name, std::size_t threads, const std::function<std::unique_ptr<Db>()>& connect);
  ~WorkerPool();  // finishes the queued work, then stops

  void run(Task task);
  void stop();

 private:
  void loop(Db& db);
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Db>> dbs_;
  std::vector<std::thread> threads_;
};

}  // namespace kinetrix::backend
