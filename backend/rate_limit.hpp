// Token buckets by key: sign-in attempts per client address and failed
// passwords per account.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kinetrix::backend {

class RateLimiter {
 public:
  // `capacity` attempts at once, refilled at one every `refill_ms`.
  RateLimiter(double capacity, std::int64_t refill_ms) : capacity_(capacity), refill_ms_(refill_ms) {}

  // Takes one attempt; false (with the wait in milliseconds) when the key has none left.
  bool take(const std::string& key, std::int64_t now_ms, std::int64_t* retry_after_ms = nullptr);
  // True when the key has an attempt left, without taking it.
  bool has(const std::string& key, std::int64_t now_ms);
  void clear();

 private:
  struct Bucket {
    double tokens;
    std::int64_t at;
  };
  Bucket& refill(const std::string& key, std::int64_t now_ms);

  double capacity_;
  std::int64_t refill_ms_;
  std::mutex mutex_;
  std::map<std::string, Bucket> buckets_;
};

}  // namespace kinetrix::backend
