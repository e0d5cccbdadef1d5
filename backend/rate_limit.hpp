// Token buckets by key (sign-in attempts per client address, bikes sent per
// sender, …), client addresses grouped so that one machine is one key, and the
// guard of password sign-ins.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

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

// The key a client address is limited under: every loopback address (127.0.0.0/8,
// ::1) is one machine, so one key; an IPv6 address its /64 (one host's usual
// share); any other address itself.
std::string address_group(std::string_view remote);

// Failed passwords, limited so that guessing is slow and a flood of wrong
// passwords from elsewhere does not shut the owner out:
// - per account and address group: 10 failures at once, one more every 30 s;
//   a group that runs out waits (its own back-off), the others do not;
// - per account over all groups: 30 failures at once, one more every 60 s;
//   once they run out only the groups the account signed in from before (the
//   last four) may still try, each within its own bucket.
// So a guesser spread over many addresses gets about one try a minute, and
// the owner, from where they usually sign in, keeps their own ten.
class SignInGuard {
 public:
  // Before a password is checked: false (with the wait) when it may not be tried now.
  bool may_try(const std::string& account, const std::string& group, std::int64_t now_ms,
               std::int64_t* retry_after_ms = nullptr);
  void failed(const std::string& account, const std::string& group, std::int64_t now_ms);
  void succeeded(const std::string& account, const std::string& group);
  void clear();

  static constexpr std::size_t kKnownGroups = 4;

 private:
  bool known(const std::string& account, const std::string& group);

  RateLimiter by_group_{10, 30'000};
  RateLimiter by_account_{30, 60'000};
  std::mutex mutex_;
  std::map<std::string, std::deque<std::string>> known_;  // account → groups it signed in from, newest first
};

}  // namespace kinetrix::backend
