#include <gtest/gtest.h>

#include <optional>

#include "bike_access.hpp"
#include "paths.hpp"

namespace kinetrix::backend {
namespace {

Caller member(const std::string& name, int perm) {
  Caller c;
  c.uid = name;
  c.email = name + "@example.org";
  c.team_id = "t1";
  c.team_perm = perm;
  return c;
}

std::vector<std::string> segs(const std::string& path) { return parse_doc_path(path).segments; }

Json listing(int checked_out, const std::string& by, int read_only, const std::string& name = "Enduro") {
  return Json{{"modelName", name}, {"isCheckedOut", checked_out}, {"checkedOutBy", by}, {"isReadOnly", read_only}};
}

TEST(BikeAccess, CheckOutAndLockTable) {
  const Caller eve = member("eve", 1);
  const Caller ada = member("ada", 2);
  const std::string team_bike = "team-data/t1/bike-info/b1";
  const std::string team_body = "team-data/t1/bike-data/b1";
  const std::string own_bike = "user-data/eve/bike-info/b1";
  const Json free = listing(0, "", 0);
  const Json held_by_eve = listing(1, "eve@example.org", 0);
  const Json held_by_bob = listing(1, "bob@example.org", 0);
  const Json locked = listing(0, "", 1);
  struct Case {
    const char* what;
    std::string path;
    const Caller* caller;
    const Json* before;
    std::optional<Json> after;
    bool allowed;
  };
  const Case cases[] = {
      {"check out a free bike", team_bike, &eve, &free, held_by_eve, true},
      {"check in one's own", team_bike, &eve, &held_by_eve, free, true},
      {"save one's own check-out", team_bike, &eve, &held_by_eve, listing(1, "eve@example.org", 0, "New"), true},
      {"take another's check-out", team_bike, &eve, &held_by_bob, held_by_eve, false},
      {"save over another's check-out", team_bike, &eve, &held_by_bob, listing(1, "bob@example.org", 0, "New"), false},
      {"save the body of another's check-out", team_body, &eve, &held_by_bob, listing(1, "bob@example.org", 0, "New"), false},
      {"delete another's check-out", team_bike, &ada, &held_by_bob, std::nullopt, false},
      {"admin force check-in", team_bike, &ada, &held_by_bob, free, true},
      {"admin takes the check-out", team_bike, &ada, &held_by_bob, listing(1, "ada@example.org", 0), false},
      {"admin check-in with a change", team_bike, &ada, &held_by_bob, listing(0, "", 0, "New"), false},
      {"lock", own_bike, &eve, &free, locked, true},
      {"unlock", own_bike, &eve, &locked, free, true},
      {"save a locked bike", own_bike, &eve, &locked, listing(0, "", 1, "New"), false},
      {"unlock and change at once", own_bike, &eve, &locked, listing(0, "", 0, "New"), false},
      {"check out a locked team bike", team_bike, &eve, &locked, listing(1, "eve@example.org", 1), true},
      {"delete a locked bike", own_bike, &eve, &locked, std::nullopt, true},
      {"create", own_bike, &eve, nullptr, locked, true},
      {"another collection", "user-data/eve/spring-info/s1", &eve, &locked, free, true},
  };
  for (const Case& c : cases) {
    const Json* after = c.after ? &*c.after : nullptr;
    EXPECT_EQ(bike_write_allowed(*c.caller, segs(c.path), c.before, after), c.allowed) << c.what;
  }
  EXPECT_TRUE(bike_write_allowed(Caller::backend(), segs(team_bike), &held_by_bob, &free));
}

}  // namespace
}  // namespace kinetrix::backend
