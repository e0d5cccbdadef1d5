/*
 * Tests the bike rules in two ways. The first test calls bike_change_allowed directly over a table
 * of cases that vary the caller, team versus private bike, the listing before and after, and
 * whether the body changed. The second test starts a back-end, seeds a team bike held by bob and a
 * locked bike of eve's through the test control, and sends batches to /db/commit, checking that
 * each batch is judged as a whole. It ends by reading the team body back to confirm that only the
 * permitted save was stored.
 */
#include <gtest/gtest.h>

#include <optional>

#include "bike_access.hpp"
#include "harness.hpp"
#include "paths.hpp"

namespace kinetrix::backend {
namespace {

using testing::Running;
using testing::set_op;
using testing::TempDir;

Caller member(const std::string& name, int perm) {
  Caller c;
  c.uid = name;
  c.email = name + "@example.org";
  c.team_id = "t1";
  c.team_perm = perm;
  return c;
}

// A bike-info listing with its flags written as the integers 0 and 1.
Json listing(int checked_out, const std::string& by, int read_only, const std::string& name = "Enduro") {
  return Json{{"modelName", name}, {"isCheckedOut", checked_out}, {"checkedOutBy", by}, {"isReadOnly", read_only}};
}

TEST(BikeAccess, CheckOutAndLockTable) {
  const Caller eve = member("eve", 1);
  const Caller ada = member("ada", 2);
  const Json free = listing(0, "", 0);
  const Json held_by_eve = listing(1, "eve@example.org", 0);
  const Json held_by_bob = listing(1, "bob@example.org", 0);
  const Json locked = listing(0, "", 1);
  // team true picks the check-out rules of a team bike and false a bike of one's own. before null
  // is a create, and an after of nullopt is a delete.
  struct Case {
    const char* what;
    bool team;
    const Caller* caller;
    const Json* before;
    std::optional<Json> after;
    bool body_changed;
    bool allowed;
  };
  // The rows labelled admin use ada, who has team_perm 2, while eve has team_perm 1.
  const Case cases[] = {
      {"check out a free bike", true, &eve, &free, held_by_eve, false, true},
      {"check in one's own", true, &eve, &held_by_eve, free, false, true},
      {"save one's own check-out", true, &eve, &held_by_eve, listing(1, "eve@example.org", 0, "New"), true, true},
      {"take another's check-out", true, &eve, &held_by_bob, held_by_eve, false, false},
      {"save over another's check-out", true, &eve, &held_by_bob, listing(1, "bob@example.org", 0, "New"), false, false},
      {"save only the body of another's check-out", true, &eve, &held_by_bob, held_by_bob, true, false},
      {"delete another's check-out", true, &ada, &held_by_bob, std::nullopt, true, false},
      {"admin force check-in", true, &ada, &held_by_bob, free, false, true},
      {"admin check-in that writes the body", true, &ada, &held_by_bob, free, true, false},
      {"admin takes the check-out", true, &ada, &held_by_bob, listing(1, "ada@example.org", 0), false, false},
      {"admin check-in with a change", true, &ada, &held_by_bob, listing(0, "", 0, "New"), false, false},
      {"a private bike has no check-out", false, &eve, &held_by_bob, held_by_bob, true, true},
      {"lock", false, &eve, &free, locked, false, true},
      {"unlock", false, &eve, &locked, free, false, true},
      {"save a locked bike", false, &eve, &locked, listing(0, "", 1, "New"), true, false},
      {"save only the body of a locked bike", false, &eve, &locked, locked, true, false},
      {"unlock and change at once", false, &eve, &locked, listing(0, "", 0, "New"), false, false},
      {"check out a locked team bike", true, &eve, &locked, listing(1, "eve@example.org", 1), false, true},
      {"delete a locked bike", false, &eve, &locked, std::nullopt, true, true},
      {"create", false, &eve, nullptr, locked, true, true},
  };
  for (const Case& c : cases) {
    // Turns the optional into the nullable pointer that the function takes.
    const Json* after = c.after ? &*c.after : nullptr;
    EXPECT_EQ(bike_change_allowed(*c.caller, c.team, c.before, after, c.body_changed), c.allowed) << c.what;
  }
  // Caller::backend() is allowed even the change that is refused to ada above: a check-in that
  // also writes the body.
  EXPECT_TRUE(bike_change_allowed(Caller::backend(), true, &held_by_bob, &free, true));
}

// The rules over /db/commit: every document of a bike, and a batch judged as a whole.
TEST(BikeAccess, TheLockHoldsForEveryDocumentOfABikeAndForWholeBatches) {
  TempDir dir;
  Running b{dir.path() / "data"};
  const std::string eve = b.seed({{"email", "eve@example.org"}, {"claims", {{"team_id", "t1"}, {"team_perm", 1}}}});
  const std::string bob = b.seed({{"email", "bob@example.org"}, {"claims", {{"team_id", "t1"}, {"team_perm", 1}}}});
  const std::string eve_token = b.id_token(eve);
  const std::string bob_token = b.id_token(bob);
  const std::string team = "team-data/t1/";
  const std::string own = "user-data/" + eve + "/";
  const Json body{{"bike", "v1"}};
  const Json seeded = Json{{"writes",
                            {set_op(team + "bike-info/held", listing(1, "bob@example.org", 0)),
                             set_op(team + "bike-data/held", body), set_op(own + "bike-info/locked", listing(0, "", 1)),
                             set_op(own + "bike-data/locked", body)}}};
  // The held and locked states are written through /__test/documents rather than by a user.
  ASSERT_EQ(b.control("POST", "/__test/documents", seeded).status, 200);
  const auto del = [](const std::string& path) { return Json{{"op", "delete"}, {"path", path}}; };

  struct Case {
    const char* what;
    const std::string* token;
    Json writes;
    int status;
  };
  // The 403 rows show that a body write is judged against its bike's listing and that a delete
  // followed by a set in the same batch does not get past a lock. The 200 rows cover the holder's
  // save, a locked bike rewritten with its body unchanged, and a locked bike deleted whole.
  const Case cases[] = {
      {"overwrite the body of another's check-out", &eve_token,
       Json::array({set_op(team + "bike-data/held", {{"bike", "v2"}})}), 403},
      {"delete the body of another's check-out", &eve_token, Json::array({del(team + "bike-data/held")}), 403},
      {"delete another's check-out whole", &eve_token,
       Json::array({del(team + "bike-info/held"), del(team + "bike-data/held")}), 403},
      {"overwrite the body of a locked bike", &eve_token,
       Json::array({set_op(own + "bike-data/locked", {{"bike", "v2"}})}), 403},
      {"delete and re-create a locked listing", &eve_token,
       Json::array({del(own + "bike-info/locked"), set_op(own + "bike-info/locked", listing(0, "", 0, "New"))}), 403},
      {"delete and re-create a locked bike's body", &eve_token,
       Json::array({del(own + "bike-data/locked"), set_op(own + "bike-data/locked", {{"bike", "v2"}})}), 403},
      {"the holder saves both documents", &bob_token,
       Json::array({set_op(team + "bike-info/held", listing(1, "bob@example.org", 0, "New")),
                    set_op(team + "bike-data/held", {{"bike", "v2"}})}),
       200},
      {"a batch that rewrites a locked bike unchanged", &eve_token,
       Json::array({del(own + "bike-data/locked"), set_op(own + "bike-data/locked", body)}), 200},
      {"delete the locked bike whole", &eve_token,
       Json::array({del(own + "bike-info/locked"), del(own + "bike-data/locked")}), 200},
  };
  // The rows run in order against the same data. Deleting the locked bike whole comes last,
  // because after it the rows about that bike would find nothing to refuse.
  for (const Case& c : cases) {
    const auto r = b.commit(*c.token, c.writes);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status == 403) EXPECT_EQ(r.json()["code"], "permission-denied") << c.what;
  }
  const auto body_now = testing::post_json(b.port, "/db/get", {{"path", team + "bike-data/held"}}, bob_token).json();
  // The holder's batch set the body to v2, and every refused batch left it unchanged.
  EXPECT_EQ(body_now["doc"]["data"]["bike"], "v2") << "only the holder's save was stored";
}

}  // namespace
}  // namespace kinetrix::backend
