#include "rate_limit.hpp"

#include <algorithm>
#include <cmath>

namespace kinetrix::backend {

RateLimiter::Bucket& RateLimiter::refill(const std::string& key, std::int64_t now_ms) {
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{capacity_, now_ms});
  Bucket& b = it->second;
  if (!fresh && now_ms > b.at) {
    b.tokens = std::min(capacity_, b.tokens + static_cast<double>(now_ms - b.at) / static_cast<double>(refill_ms_));
    b.at = now_ms;
  }
  // Full buckets carry nothing worth keeping.
  if (buckets_.size() > 10'000) {
    for (auto i = buckets_.begin(); i != buckets_.end();) {
      i = (i != it && i->second.tokens >= capacity_) ? buckets_.erase(i) : std::next(i);
    }
  }
  return b;
}

bool RateLimiter::take(const std::string& key, std::int64_t now_ms, std::int64_t* retry_after_ms) {
  std::lock_guard lock(mutex_);
  Bucket& b = refill(key, now_ms);
  if (b.tokens >= 1.0) {
    b.tokens -= 1.0;
    return true;
  }
  if (retry_after_ms) {
    *retry_after_ms = static_cast<std::int64_t>(std::ceil((1.0 - b.tokens) * static_cast<double>(refill_ms_)));
  }
  return false;
}

bool RateLimiter::has(const std::string& key, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  return refill(key, now_ms).tokens >= 1.0;
}

void RateLimiter::clear() {
  std::lock_guard lock(mutex_);
  buckets_.clear();
}

}  // namespace kinetrix::backend
