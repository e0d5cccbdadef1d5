#include <gtest/gtest.h>

#include "rate_limit.hpp"

namespace kinetrix::backend {
namespace {

TEST(AddressGroup, OneMachineIsOneKey) {
  struct Case {
    const char* remote;
    const char* group;
  };
  const Case cases[] = {
      {"127.0.0.1", "loopback"},
      {"127.0.0.2", "loopback"},
      {"127.255.1.9", "loopback"},
      {"::1", "loopback"},
      {"::ffff:127.0.0.5", "loopback"},
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:bbbb::9", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"128.0.0.1", "128.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(address_group(c.remote), c.group) << c.remote;
}

TEST(SignInGuard, AFloodFromElsewhereNeitherGuessesFastNorShutsTheOwnerOut) {
  SignInGuard guard;
  const std::string ann = "ann@example.org";
  std::int64_t now = 1'000'000;
  guard.succeeded(ann, "home");  // where the owner signs in

  // One place runs out after ten failures and waits; the others do not.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(guard.may_try(ann, "attacker-0", now));
    guard.failed(ann, "attacker-0", now);
  }
  std::int64_t wait = 0;
  EXPECT_FALSE(guard.may_try(ann, "attacker-0", now, &wait));
  EXPECT_GT(wait, 0);
  EXPECT_TRUE(guard.may_try(ann, "attacker-1", now));

  // Spread over many places, the account's own budget runs out: new places wait...
  int tried = 10;
  for (int place = 1; place < 100; ++place) {
    const std::string group = "attacker-" + std::to_string(place);
    while (guard.may_try(ann, group, now)) {
      guard.failed(ann, group, now);
      ++tried;
    }
  }
  EXPECT_EQ(tried, 30);
  EXPECT_FALSE(guard.may_try(ann, "attacker-500", now));
  // ...but the owner's place still tries, as long as the flood goes on.
  EXPECT_TRUE(guard.may_try(ann, "home", now));
  for (int minute = 1; minute <= 60; ++minute) {
    now += 60'000;
    const std::string group = "attacker-" + std::to_string(minute % 50);
    if (guard.may_try(ann, group, now)) guard.failed(ann, group, now);
    EXPECT_TRUE(guard.may_try(ann, "home", now)) << "minute " << minute;
  }
  // A guesser gets about one try a minute once the budget is spent.
  now += 60'000;
  EXPECT_TRUE(guard.may_try(ann, "attacker-700", now));
  guard.failed(ann, "attacker-700", now);
  EXPECT_FALSE(guard.may_try(ann, "attacker-701", now));

  // Another account is not touched.
  EXPECT_TRUE(guard.may_try("bob@example.org", "attacker-0", now));
  guard.clear();
  EXPECT_TRUE(guard.may_try(ann, "attacker-0", now));
}

}  // namespace
}  // namespace kinetrix::backend
