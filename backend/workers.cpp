/*
 * Runs queued tasks on a fixed set of threads, each bound to its own database connection for the
 * pool's whole life. run() appends to one shared queue under a mutex and wakes a thread; loop()
 * takes tasks off the front and runs them outside the lock. stop() sets the stopping flag and
 * joins the threads, which empty the queue before they exit, and only then destroys the
 * connections.
 */
#include "workers.hpp"

#include <pthread.h>

namespace kinetrix::backend {

WorkerPool::WorkerPool(std::string name, std::size_t threads, const std::function<std::unique_ptr<Db>()>& connect) {
  // All connections are made before any thread starts. Each thread receives a plain pointer into
  // dbs_, which stays valid until stop() has joined it.
  for (std::size_t i = 0; i < threads; ++i) dbs_.push_back(connect());
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, db = dbs_[i].get()] { loop(*db); });
    // The name is cut to 15 characters because a thread name holds at most 16 bytes, including the
    // terminating zero.
    pthread_setname_np(threads_.back().native_handle(), name.substr(0, 15).c_str());
  }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::run(Task task) {
  {
    std::lock_guard lock(mutex_);
    // Once stopping, new tasks are dropped without running.
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::stop() {
  {
    std::lock_guard lock(mutex_);
    // A second call after a full stop does nothing, so the destructor can call stop() again.
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  dbs_.clear();
}

void WorkerPool::loop(Db& db) {
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // A thread exits only when the queue is empty, so tasks queued before stop() still run.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task(db);
  }
}

}  // namespace kinetrix::backend
