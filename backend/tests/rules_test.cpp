/*
 * Checks the access rules may_read, may_write, may_query and may_upload_image against tables of
 * callers and document paths. Callers are built by user() and paths are split into segments by
 * parse_doc_path. Queries go through parse_query before may_query judges them. For writes, a null
 * before document means a create and a null after document means a delete. Some rules depend on
 * the document's body, such as the team fields of a user document or the user field of a sync
 * record.
 */
#include <gtest/gtest.h>

#include "rules.hpp"

namespace kinetrix::backend {
namespace {

Caller user(const std::string& uid, const std::string& team = "", int perm = 0, bool admin = false) {
  Caller c;
  c.uid = uid;
  c.email = uid + "@example.org";
  c.team_id = team;
  c.team_perm = perm;
  c.app_admin = admin;
  return c;
}

// Only the segments of the parsed path are needed by the rule functions.
std::vector<std::string> segs(const std::string& path) { return parse_doc_path(path).segments; }

// One body serves as both the before and the after document, since no rule in the table looks at
// its content.
const Json kDoc = Json{{"x", 1}};

TEST(Rules, PathClaimsAndOperationTable) {
  const Caller ann = user("ann");
  const Caller viewer = user("vic", "t1", 0);
  const Caller editor = user("eve", "t1", 1);
  // Holds team_perm 2 and app_admin together, yet the table still refuses it other users' data and
  // writes to team-members, so neither flag opens those.
  const Caller admin = user("ada", "t1", 2, true);
  // Has the highest team_perm, but in team t2, so a permission alone opens nothing in t1.
  const Caller outsider = user("oli", "t2", 2);
  // A default Caller with an empty uid is refused every path in the table.
  const Caller anonymous;

  enum Op { Read, Create, Update, Delete };
  struct Case {
    const char* path;
    const Caller* caller;
    Op op;
    bool allowed;
  };
  const Case cases[] = {
      // A user's own data, and nobody else's.
      {"user-data/ann/bike-info/b1", &ann, Read, true},
      {"user-data/ann/bike-info/b1", &ann, Create, true},
      {"user-data/ann/bike-info/b1", &ann, Delete, true},
      {"user-data/ann/bike-info/b1", &viewer, Read, false},
      {"user-data/ann/bike-info/b1", &admin, Update, false},
      {"user-data/ann", &ann, Read, true},
      {"user-data/ann", &admin, Read, false},
      {"user-data/ann/bike-info/b1", &anonymous, Read, false},
      // The inbox: read and delete by its owner, written by the back-end.
      {"user-data/ann/messages/m1", &ann, Read, true},
      {"user-data/ann/messages/m1", &ann, Delete, true},
      {"user-data/ann/messages/m1", &ann, Create, false},
      {"user-data/ann/messages/m1", &ann, Update, false},
      // Team data: members read, editors and admins write, the rest nobody.
      {"team-data/t1/bike-info/b1", &viewer, Read, true},
      {"team-data/t1/bike-info/b1", &viewer, Update, false},
      {"team-data/t1/bike-info/b1", &editor, Update, true},
      {"team-data/t1/bike-info/b1", &admin, Delete, true},
      {"team-data/t1/bike-info/b1", &outsider, Read, false},
      {"team-data/t1/bike-info/b1", &outsider, Create, false},
      {"team-data/t1", &viewer, Read, true},
      {"team-data/t1", &admin, Update, false},
      {"team-data/t1/team-members/vic", &viewer, Read, true},
      {"team-data/t1/team-members/vic", &admin, Update, false},
      {"team-data/t1/team-members/ada", &admin, Delete, false},
      // Public data: everybody signed in reads, app admins write.
      {"app-data/public-data/bike-info/b1", &ann, Read, true},
      {"app-data/public-data/bike-info/b1", &ann, Create, false},
      {"app-data/public-data/bike-info/b1", &viewer, Update, false},
      {"app-data/public-data/bike-info/b1", &admin, Create, true},
      {"app-data/public-data/bike-info/b1", &anonymous, Read, false},
      {"app-data/other/x/y", &admin, Read, false},
      // Anything else: nobody.
      {"elsewhere/x", &admin, Read, false},
      {"elsewhere/x", &admin, Create, false},
  };
  for (const auto& c : cases) {
    // Create has no before document and Delete has no after document; Update passes both.
    const Json* before = c.op == Create ? nullptr : &kDoc;
    const Json* after = c.op == Delete ? nullptr : &kDoc;
    const bool got = c.op == Read ? may_read(*c.caller, segs(c.path), &kDoc)
                                  : may_write(*c.caller, segs(c.path), before, after);
    EXPECT_EQ(got, c.allowed) << c.path << " by " << c.caller->uid << " op " << c.op;
  }
  // The back-end's own caller may create the team document, which the table refuses even to a team
  // admin.
  EXPECT_TRUE(may_write(Caller::backend(), segs("team-data/t1"), nullptr, &kDoc));
}

TEST(Rules, TeamFieldsOfTheUserDocumentStayWithTheBackEnd) {
  const Caller ann = user("ann");
  // Holds the team fields that only the back-end may set, next to settings the owner may change.
  const Json doc = {{"email", "ann@example.org"}, {"team_id", ""}, {"team_perm", 0}, {"x_settings", {{"a", 1}}}};
  Json settings = doc;
  settings["x_settings"]["a"] = 2;
  EXPECT_TRUE(may_write(ann, segs("user-data/ann"), &doc, &settings));
  // team_owner is not in doc at all, so adding it counts as a change and is refused like the other
  // two.
  for (const char* field : {"team_id", "team_perm", "team_owner"}) {
    Json changed = doc;
    changed[field] = field == std::string("team_perm") ? Json(2) : Json("t9");
    EXPECT_FALSE(may_write(ann, segs("user-data/ann"), &doc, &changed)) << field;
  }
  // A delete would remove team_id and team_perm, so the owner may not delete their own user
  // document.
  EXPECT_FALSE(may_write(ann, segs("user-data/ann"), &doc, nullptr));  // deleting drops them too
  const Json fresh = {{"email", "ann@example.org"}};
  // Creating a user document with no team fields is allowed.
  EXPECT_TRUE(may_write(ann, segs("user-data/ann"), nullptr, &fresh));
}

TEST(Rules, SyncRecordsBelongToTheirAddress) {
  const Caller ann = user("ann");
  const Json mine = {{"user", "ann@example.org"}, {"bikeName", "A"}};
  const Json theirs = {{"user", "bob@example.org"}};
  // A sync record is readable and writable only when its user field equals the caller's email; a
  // missing document is refused.
  const auto path = segs("sync-data/fusion/records/r1234");
  EXPECT_TRUE(may_read(ann, path, &mine));
  EXPECT_FALSE(may_read(ann, path, &theirs));
  EXPECT_FALSE(may_read(ann, path, nullptr));
  EXPECT_TRUE(may_write(ann, path, &mine, nullptr));
  EXPECT_FALSE(may_write(ann, path, &theirs, nullptr));
  // Even when the record is the caller's own, an update that changes user is refused.
  EXPECT_FALSE(may_write(ann, path, &mine, &theirs));  // handing a record to someone else
  EXPECT_TRUE(may_write(ann, path, nullptr, &mine));

  const auto query = [](const Json& where) {
    return parse_query(Json{{"collection", "sync-data/fusion/records"}, {"where", where}});
  };
  // A query is allowed only when its where clause pins user to the caller's email; with no filter,
  // it could return other people's records.
  EXPECT_TRUE(may_query(ann, query(Json::array({{{"field", "user"}, {"value", "ann@example.org"}}}))));
  EXPECT_FALSE(may_query(ann, query(Json::array({{{"field", "user"}, {"value", "bob@example.org"}}}))));
  EXPECT_FALSE(may_query(ann, query(Json::array())));
}

// A query passes only when its collection path alone guarantees that every result is readable by
// the caller.
TEST(Rules, QueriesOnlyWhereEveryAnswerIsReadable) {
  const Caller viewer = user("vic", "t1", 0);
  const auto q = [](const char* collection) { return parse_query(Json{{"collection", collection}}); };
  EXPECT_TRUE(may_query(viewer, q("user-data/vic/bike-info")));
  EXPECT_FALSE(may_query(viewer, q("user-data/ann/bike-info")));
  // The bare user-data collection holds every user's document, so even its own member is refused.
  EXPECT_FALSE(may_query(viewer, q("user-data")));  // every user's document
  EXPECT_TRUE(may_query(viewer, q("team-data/t1/bike-info")));
  EXPECT_TRUE(may_query(viewer, q("team-data/t1/team-members")));
  EXPECT_FALSE(may_query(viewer, q("team-data/t2/bike-info")));
  EXPECT_FALSE(may_query(viewer, q("team-data")));
  EXPECT_TRUE(may_query(viewer, q("app-data/public-data/bike-info")));
  // A signed-out caller may not query even the public data.
  EXPECT_FALSE(may_query(Caller{}, q("app-data/public-data/bike-info")));
}

// userImages go only to the same uid. teamImages go only to a team_perm 2 caller of that same
// team. Any other folder is refused.
TEST(Rules, ImagesByOwnerOrTeamAdmin) {
  EXPECT_TRUE(may_upload_image(user("ann"), "userImages", "ann"));
  EXPECT_FALSE(may_upload_image(user("ann"), "userImages", "bob"));
  EXPECT_TRUE(may_upload_image(user("ada", "t1", 2), "teamImages", "t1"));
  EXPECT_FALSE(may_upload_image(user("eve", "t1", 1), "teamImages", "t1"));
  EXPECT_FALSE(may_upload_image(user("ada", "t1", 2), "teamImages", "t2"));
  EXPECT_FALSE(may_upload_image(user("ada", "t1", 2), "other", "t1"));
}

}  // namespace
}  // namespace kinetrix::backend
