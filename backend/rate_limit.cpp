/*
 * Keeps token buckets by key, each refilled lazily from the time elapsed whenever it is looked at,
 * and folds client addresses into the keys they are limited under. The sign-in guard checks two
 * limiters (per account and group, and per account) without spending from them, spends from both
 * on each failure, and lets recently used groups past the per-account limit.
 */
#include "rate_limit.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>

namespace kinetrix::backend {

RateLimiter::Bucket& RateLimiter::refill(const std::string& key, std::int64_t now_ms) {
  // A new key starts with a full bucket stamped now.
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{capacity_, now_ms});
  Bucket& b = it->second;
  if (!fresh && now_ms > b.at) {
    // With capacity 10, refill 30,000 ms and 2 tokens left, 45 s later there are 3.5.
    b.tokens = std::min(capacity_, b.tokens + static_cast<double>(now_ms - b.at) / static_cast<double>(refill_ms_));
    b.at = now_ms;
  }
  // Full buckets carry nothing worth keeping.
  if (buckets_.size() > 10'000) {
    for (auto i = buckets_.begin(); i != buckets_.end();) {
      // A dropped full bucket comes back full on its next use, so no answer changes; the current
      // bucket is kept so that the returned reference stays valid.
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
  // The wait is the time back to one whole token: 0.25 tokens left at 30,000 ms per token gives
  // 22,500 ms.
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

std::string address_group(std::string_view remote) {
  std::string text(remote);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127 ? "loopback" : text;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return "loopback";
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      char mapped[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &v6.s6_addr[12], mapped, sizeof(mapped));
      return address_group(mapped);
    }
    // Zeroing the last eight bytes keeps the /64 prefix: 2001:db8:1:2:aa::5 becomes
    // "2001:db8:1:2::/64".
    std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
    char prefix[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, prefix, sizeof(prefix));
    return std::string(prefix) + "/64";
  }
  return text;  // not an address (a Unix socket, a test): itself
}

bool SignInGuard::known(const std::string& account, const std::string& group) {
  std::lock_guard lock(mutex_);
  const auto it = known_.find(account);
  return it != known_.end() && std::find(it->second.begin(), it->second.end(), group) != it->second.end();
}

bool SignInGuard::may_try(const std::string& account, const std::string& group, std::int64_t now_ms,
                          std::int64_t* retry_after_ms) {
  const std::string key = account + '\n' + group;
  if (!by_group_.has(key, now_ms)) {
    if (retry_after_ms) *retry_after_ms = 30'000;
    return false;
  }
  // A recently used group passes an empty account bucket, but it was already held to its own
  // bucket above.
  if (!by_account_.has(account, now_ms) && !known(account, group)) {
    if (retry_after_ms) *retry_after_ms = 60'000;
    return false;
  }
  return true;
}

void SignInGuard::failed(const std::string& account, const std::string& group, std::int64_t now_ms) {
  // The results are unused because may_try does the refusing.
  by_group_.take(account + '\n' + group, now_ms);
  by_account_.take(account, now_ms);
}

void SignInGuard::succeeded(const std::string& account, const std::string& group) {
  std::lock_guard lock(mutex_);
  auto& groups = known_[account];
  const auto it = std::find(groups.begin(), groups.end(), group);
  if (it != groups.end()) groups.erase(it);
  // Keeps the groups distinct and newest first, dropping the oldest beyond kKnownGroups.
  groups.push_front(group);
  if (groups.size() > kKnownGroups) groups.pop_back();
}

void SignInGuard::clear() {
  by_group_.clear();
  by_account_.clear();
  std::lock_guard lock(mutex_);
  known_.clear();
}

}  // namespace kinetrix::backend
