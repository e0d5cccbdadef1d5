// The REST routes over the real server, in this process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "harness.hpp"
#include "rest/bike_files.hpp"
#include "rest/rest.hpp"
#include "rest/zip.hpp"
#include "store.hpp"

namespace kinetrix::backend {
namespace {

using testing::http;
using testing::HttpResponse;
using testing::Running;
using testing::TempDir;

// Builds 20 entries keyed "0" to "19", each a pair [i, 2i]; for example, key "3" maps to [3, 6].
// The export test counts these 20 points after a round trip.
Json points() {
  Json p = Json::object();
  for (int i = 0; i < 20; ++i) p[std::to_string(i)] = Json::array({i, 2 * i});
  return p;
}

// A bike-info listing with fixed brand, year, version and author. Only the id, model name and
// database vary. The tests use database 1 for a personal library and 2 for a team library. The
// export test expects file names that join brand, year, model name and version with underscores.
Json listing(const std::string& id, const std::string& name, int database) {
  return Json{{"id", id},           {"brand", "Orbea"},     {"modelYear", "2022"},       {"modelName", name},
              {"version", "v1"},    {"author", "Ann"},      {"company", ""},             {"database", database},
              {"checkedOutBy", ""}, {"isCheckedOut", 0},    {"isReadOnly", 0},           {"apiVersion", "1.0.0"},
              {"selectedSize", 0},  {"dateCreated", {{"seconds", 1}, {"nanoseconds", 0}}},
              {"dateUpdated", {{"seconds", 2}, {"nanoseconds", 0}}}};
}

// A bike-data document to pair with a listing of the same id. chipConfigs holds JSON text as a
// string rather than an array, and outline is an empty object.
Json body() {
  return Json{{"solverInfo", {{"linkageType", 1}, {"chipConfigs", "[]"}, {"chipSolution", nullptr}}},
              {"geometry", {{"reach", {450}}}},
              {"drivetrainInfo", {{"cassetteSize", {50}}}},
              {"points", points()},
              {"outline", Json::object()}};
}

// Wraps the bytes as the only file part of a multipart form under the given field name. The
// matching Content-Type, with its boundary, is returned through content_type, so the caller must
// send that header with the body. The bytes are inserted as they are, without any encoding.
std::string multipart(const std::string& field, const std::string& bytes, std::string& content_type) {
  const std::string boundary = "kxBoundary7MA4YWxk";
  content_type = "multipart/form-data; boundary=" + boundary;
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
         "\"; filename=\"bikes.zip\"\r\nContent-Type: application/zip\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
}

// Builds a ZIP archive in memory, with entries in the order given. finish runs before take, so the
// bytes returned are the whole archive.
std::string archive_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  rest::ZipWriter zip;
  for (const auto& [name, data] : entries) zip.add(name, data, 0);
  zip.finish();
  return zip.take();
}

// Each test gets a fresh temporary directory and a server whose data lives in its "data"
// subdirectory.
class Rest : public ::testing::Test {
 protected:
  TempDir dir;
  // b is declared after dir, so it is built from dir's path and torn down before the directory is
  // removed. Swapping the two would start the server on a path that does not exist yet.
  Running b{dir.path() / "data"};

  // A signed-in account: {uid, token}.
  std::pair<std::string, std::string> account(const std::string& email, bool verified = true, Json extra = {}) {
    // displayName is the part of the address before '@'; with no '@', find returns npos and the
    // whole string is used. The default extra is null, so nothing is merged. An object extra
    // overwrites the keys it shares with the base user.
    Json user{{"email", email}, {"emailVerified", verified}, {"displayName", email.substr(0, email.find('@'))}};
    if (extra.is_object()) user.update(extra);
    const std::string uid = b.seed(user);
    // Returns the seeded uid together with an ID token minted for it at the server's current
    // clock.
    return {uid, b.id_token(uid)};
  }

  // Content-Type is always JSON. Authorization is sent only for a non-empty token, so an empty
  // string tests a request with no header at all. A null json sends an empty body, while
  // Json::object() sends "{}".
  HttpResponse call(const std::string& method, const std::string& path, const std::string& token,
                    const Json& json = nullptr) {
    testing::Headers headers{{"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    return http(b.port, method, path, json.is_null() ? "" : json.dump(), headers);
  }

  // Posts the archive as a multipart form to bulk-import. The field argument lets a test send the
  // file under a name the route does not expect.
  HttpResponse upload(const std::string& token, const std::string& archive, const std::string& field = "file") {
    std::string type;
    const std::string form = multipart(field, archive, type);
    return http(b.port, "POST", "/core/account/bulk-import", form,
                {{"Authorization", "Bearer " + token}, {"Content-Type", type}});
  }

  // A fresh ID token (claims as they are now) from the sign-in's refresh token.
  Json claims_after_refresh(const std::string& uid) {
    // Signs in again and refreshes, so the token carries the account's claims as stored now, not
    // as they were when an earlier token was minted.
    const Json signed_in = b.sign_in(uid);
    const auto r = testing::post_json(b.port, "/identity/refresh", {{"refreshToken", signed_in["refreshToken"]}});
    const std::string token = r.json()["idToken"];
    // The payload is the middle part of the three dot-separated token parts. For "h.pp.s", find
    // gives 1 and rfind gives 4, so substr(2, 2) yields "pp". The decoded result is dereferenced
    // on the assumption that decoding succeeds.
    const auto middle = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
    return Json::parse(*base64url_decode(middle));
  }

  void seed_docs(const Json& docs) {
    // Writes documents through the test control route rather than through client commits. The
    // ASSERT in this void helper ends only the helper, not the calling test.
    const auto r = b.control("POST", "/__test/documents", {{"documents", docs}});
    ASSERT_EQ(r.status, 200) << r.body;
  }

  std::size_t count(const std::string& collection, const std::string& token) {
    // Number of documents returned by a query on the collection, made with the given token's
    // rights.
    const auto r = testing::post_json(b.port, "/db/query", {{"collection", collection}}, token);
    return r.json()["docs"].size();
  }

  std::string last_code(const std::string& token) {
    // Takes the newest mail in the token holder's outbox and returns the first run of exactly six
    // digits bounded by word boundaries.
    const auto mail = call("GET", "/core/users/outbox", token).json()["mail"];
    std::smatch m;
    const std::string text = mail.back()["text"];
    std::regex_search(text, m, std::regex("\\b(\\d{6})\\b"));
    return m[1];
  }
};

// Each listed route answers 401 "invalid-auth-token" to a missing, malformed or expired token.
// With a valid token for an unverified address, data routes answer 403, while the account routes
// get past both checks.
TEST_F(Rest, BearerAndVerificationGuardEveryRoute) {
  const auto [uid, unverified] = account("una@example.org", false);
  struct Route {
    const char* method;
    const char* path;
    // Routes marked data must refuse an unverified address; the others must serve it.
    bool data;  // needs a verified address
  };
  const Route routes[] = {
      {"POST", "/core/auth/desktop-token", false}, {"POST", "/core/auth/agent-token", false},
      {"POST", "/core/users/welcome", false},      {"PUT", "/core/users", false},
      {"POST", "/core/team", true},                {"PUT", "/core/team", true},
      {"DELETE", "/core/team", true},              {"POST", "/core/team/member", true},
      {"PATCH", "/core/team/member", true},        {"DELETE", "/core/team/member", true},
      {"POST", "/core/team/member/accept", true},  {"POST", "/core/team/member/decline", true},
      {"POST", "/core/utility/bike/send", true},   {"POST", "/core/share", true},
      {"GET", "/core/share", true},                {"DELETE", "/core/share", true},
      {"DELETE", "/core/share/abc", true},         {"POST", "/core/account/bulk-export", true},
      {"POST", "/core/account/bulk-import", true}, {"POST", "/core/cadsync/otp", true},
  };
  // A zero advance puts the clock under test control before the token is minted. The later advance
  // of one hour plus 1 ms then makes that token stale; the test relies on ID tokens living no
  // longer than that.
  b.control("POST", "/__test/clock", {{"advanceMs", 0}});
  const std::string expired = b.id_token(b.seed({{"email", "old@example.org"}, {"emailVerified", true}}));
  b.control("POST", "/__test/clock", {{"advanceMs", 3600 * 1000 + 1}});
  // Minted after the clock jump, so it is current; it belongs to the unverified account.
  const std::string fresh = b.id_token(uid);
  for (const auto& route : routes) {
    // The three bad tokens: none at all, a malformed string, and a well-formed token that has
    // expired.
    for (const std::string& bad : {std::string(), std::string("nonsense"), expired}) {
      const auto r = call(route.method, route.path, bad, Json::object());
      EXPECT_EQ(r.status, 401) << route.path;
      EXPECT_EQ(r.json()["code"], "invalid-auth-token") << route.path;
    }
    const auto r = call(route.method, route.path, fresh, Json::object());
    if (route.data) {
      EXPECT_EQ(r.status, 403) << route.path;
      EXPECT_EQ(r.json()["code"], "email-not-verified") << route.path;
    } else {
      // A non-data route may still refuse the empty body for other reasons; only the
      // authentication and verification refusals are ruled out.
      EXPECT_NE(r.status, 403) << route.path;
      EXPECT_NE(r.status, 401) << route.path;
    }
  }
  // No partner for the online CAD service, whoever asks.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/core/onshape/oauth/init"}, {"POST", "/core/onshape/oauth/complete"}, {"GET", "/core/onshape/status"},
           {"POST", "/core/onshape/sync"}, {"POST", "/core/onshape/sketch"}}) {
    // These routes refuse even a valid token with 503, because no partner service is configured.
    const auto r = call(method, path, fresh, Json::object());
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_EQ(r.json()["code"], "onshape-not-configured") << path;
  }
  // PATCH is allowed to the page's origin.
  const auto preflight = http(b.port, "OPTIONS", "/core/team/member", "",
                              {{"Origin", "kinetrix://localhost"}, {"Access-Control-Request-Method", "PATCH"}});
  // A CORS preflight from the app's origin asking for PATCH must get PATCH listed in the allowed
  // methods. The header lookup uses a lower-case name.
  EXPECT_NE(preflight.header("access-control-allow-methods").find("PATCH"), std::string::npos);
}

TEST_F(Rest, DesktopCodesAreSingleUseShortLivedAndKeptHashed) {
  const auto [uid, token] = account("ann@example.org");
  // The one-time code is presented as a bearer credential on an empty POST.
  const auto exchange = [&](const std::string& code) {
    return http(b.port, "POST", "/core/auth/desktop-exchange", "", {{"Authorization", "Bearer " + code}});
  };
  const std::string code = call("POST", "/core/auth/desktop-token", token).json()["code"];
  const auto first = exchange(code);
  ASSERT_EQ(first.status, 200) << first.body;
  // The exchanged custom token must sign in as the same uid that asked for the code.
  const auto signed_in = testing::post_json(b.port, "/identity/sign-in-custom", {{"token", first.json()["token"]}});
  EXPECT_EQ(signed_in.json()["user"]["uid"], uid);

  // A second exchange of the same code fails, so each code works once.
  const auto again = exchange(code);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.json()["code"], "invalid-auth-token");
  EXPECT_EQ(exchange(token).status, 401) << "an ID token is no sign-in code";

  const std::string late = call("POST", "/core/auth/desktop-token", token).json()["code"];
  // One millisecond past the code's lifetime; the unused code must now be refused.
  b.control("POST", "/__test/clock", {{"advanceMs", rest::kDesktopCodeLifetimeMs + 1}});
  EXPECT_EQ(exchange(late).status, 401);

  // Neither code is anywhere in the database's files.
  for (const char* file : {"kinetrix.db", "kinetrix.db-wal"}) {
    // Scans the raw bytes of the database and its WAL file for either code in plain text. A file
    // that is absent reads as empty, so its check passes.
    std::ifstream in(dir.path() / "data" / file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str().find(code), std::string::npos) << file;
    EXPECT_EQ(bytes.str().find(late), std::string::npos) << file;
  }
}

TEST_F(Rest, EmailVerificationStatuses) {
  const auto [uid, signed_in] = account("val@example.org", false);
  const std::string token = signed_in;  // a lambda may not capture a structured binding
  const auto verify = [&](const std::string& code) { return call("POST", "/core/users/verify-email", token, {{"code", code}}); };
  const auto code_of = [](const HttpResponse& r) { return r.json()["code"].get<std::string>(); };
  const auto message_of = [](const HttpResponse& r) { return r.json()["message"].get<std::string>(); };
  const std::string invalid_text = "That code is not right. Check the email and try again.";
  const std::string exhausted_text = "Too many attempts. Please try again later.";

  // Before any mail is sent, any well-formed code gets the same answer as a wrong one.
  const auto none_sent = verify("123456");
  EXPECT_EQ(code_of(none_sent), "verification-code-invalid") << "no code sent yet";
  EXPECT_EQ(message_of(none_sent), invalid_text);
  // A code with a non-digit is a format error. Its message names the field first, as "code:".
  const auto bad = verify("12a456");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.json()["message"].get<std::string>().starts_with("code:"));

  // The first send succeeds. A second send right after it is refused with 429 until the spacing
  // interval has passed.
  EXPECT_EQ(call("POST", "/core/users/verification-email", token).status, 200);
  const auto soon = call("POST", "/core/users/verification-email", token);
  EXPECT_EQ(soon.status, 429);
  EXPECT_EQ(code_of(soon), "email-recently-sent");
  EXPECT_EQ(message_of(soon), "We just sent you a verification email. Please wait a minute before asking for another.");
  std::string code = last_code(token);
  // Chooses a wrong code that is sure to differ from the mailed one: if the mailed code is 000000,
  // 000001 is used instead.
  const std::string wrong = code == "000000" ? "000001" : "000000";
  // Four wrong tries answer 400 and the fifth answers 429. After that even the correct code is
  // refused as exhausted.
  for (int i = 0; i < 4; ++i) {
    const auto r = verify(wrong);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(code_of(r), "verification-code-invalid");
    EXPECT_EQ(message_of(r), invalid_text);
  }
  const auto fifth = verify(wrong);
  EXPECT_EQ(fifth.status, 429);
  EXPECT_EQ(code_of(fifth), "verification-attempts-exhausted");
  EXPECT_EQ(message_of(fifth), exhausted_text);
  const auto late = verify(code);
  EXPECT_EQ(code_of(late), "verification-attempts-exhausted") << "the right code no longer helps";
  EXPECT_EQ(message_of(late), exhausted_text);

  // Advancing by exactly the spacing allows a new send. The next advance, to one past the
  // lifetime, makes the new code expire.
  b.control("POST", "/__test/clock", {{"advanceMs", rest::kEmailCodeSpacingMs}});
  ASSERT_EQ(call("POST", "/core/users/verification-email", token).status, 200);
  code = last_code(token);
  b.control("POST", "/__test/clock", {{"advanceMs", rest::kEmailCodeLifetimeMs + 1}});
  const auto expired = verify(code);
  EXPECT_EQ(expired.status, 400);
  EXPECT_EQ(code_of(expired), "verification-code-expired");
  EXPECT_EQ(message_of(expired), "That code has expired. Resend the email for a new one.");

  // A send after expiry issues a code that verifies. The verified claim is visible only in a token
  // refreshed afterwards.
  ASSERT_EQ(call("POST", "/core/users/verification-email", token).status, 200);
  const auto ok = verify(last_code(token));
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(claims_after_refresh(uid)["email_verified"], true);
  // Once the address is verified, both sending and verifying answer 409.
  EXPECT_EQ(call("POST", "/core/users/verification-email", token).status, 409);
  const auto done = verify("123456");
  EXPECT_EQ(done.status, 409);
  EXPECT_EQ(code_of(done), "email-already-verified");

  // The welcome mails the first code once; a changed address is unverified again.
  const auto [nuid, ntoken] = account("new@example.org", false);
  // The first welcome mails a code and the second does not. The outbox shows one mail, which is
  // only this account's own.
  EXPECT_EQ(call("POST", "/core/users/welcome", ntoken).json()["sent"], true);
  EXPECT_EQ(call("POST", "/core/users/welcome", ntoken).json()["sent"], false);
  EXPECT_EQ(call("GET", "/core/users/outbox", ntoken).json()["mail"].size(), 1u) << "each reads only their own mail";
  // The new address is stored in lower case and marked unverified again; the phone is accepted in
  // this form.
  const auto moved = call("PUT", "/core/users", token, {{"email", "Val2@Example.org"}, {"phone", "+41 79"}});
  EXPECT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.json()["user"]["email"], "val2@example.org");
  EXPECT_EQ(moved.json()["user"]["emailVerified"], false);
  // An address already used by another account is refused with 409.
  EXPECT_EQ(call("PUT", "/core/users", token, {{"email", "new@example.org"}}).status, 409);
  const auto bad_phone = call("PUT", "/core/users", token, {{"phone", "call me"}});
  // A phone that does not validate is reported under the "phone:" field.
  EXPECT_TRUE(bad_phone.json()["message"].get<std::string>().starts_with("phone:"));
}

TEST_F(Rest, TeamInviteAcceptRolesAndRemoval) {
  const auto [owner, otoken] = account("olga@example.org");
  const auto [member, mtoken] = account("max@example.org");
  const auto [other, xtoken] = account("xia@example.org");
  // The team id is the owner's uid, as the claim check below confirms.
  const std::string team = owner;
  ASSERT_EQ(call("POST", "/core/team", otoken).status, 200);
  EXPECT_EQ(call("POST", "/core/team", otoken).json()["code"], "already-in-team");
  EXPECT_EQ(claims_after_refresh(owner)["team_id"], team);
  // The owner's first token predates the team, so a fresh one is minted for team writes and team
  // routes.
  const std::string owner_token = b.id_token(owner);
  const Json bike = testing::set_op("team-data/" + team + "/bike-info/b1", listing("b1", "Rallon", 2));
  ASSERT_EQ(b.commit(owner_token, Json::array({bike})).status, 200);

  // The invite uses an upper-case address, and the lower-case repeat conflicts with 409, so
  // matching ignores case. An unknown address gives 404 and permissions 3 is rejected.
  const auto invite = call("POST", "/core/team/member", owner_token, {{"email", "MAX@example.org"}, {"permissions", 0}});
  ASSERT_EQ(invite.status, 200) << invite.body;
  EXPECT_EQ(call("POST", "/core/team/member", owner_token, {{"email", "max@example.org"}, {"permissions", 0}}).status, 409);
  EXPECT_EQ(call("POST", "/core/team/member", owner_token, {{"email", "nobody@example.org"}, {"permissions", 0}}).status, 404);
  const auto bad_role = call("POST", "/core/team/member", owner_token, {{"email", "xia@example.org"}, {"permissions", 3}});
  EXPECT_TRUE(bad_role.json()["message"].get<std::string>().starts_with("permissions:"));

  // The invitation arrives as a message in the invitee's messages collection. Its accept_data is
  // JSON text that is posted as-is to the accept route.
  const auto inbox = testing::post_json(b.port, "/db/query", {{"collection", "user-data/" + member + "/messages"}}, mtoken);
  ASSERT_EQ(inbox.json()["docs"].size(), 1u);
  const Json message = inbox.json()["docs"][0]["data"];
  EXPECT_EQ(message["type"], "team_invite");
  EXPECT_EQ(message["acceptURL"], "team/member/accept");
  EXPECT_EQ(message["declineURL"], "team/member/decline");
  const Json accept = Json::parse(message["accept_data"].get<std::string>());

  const Json read_bike = {{"path", "team-data/" + team + "/bike-info/b1"}};
  // Before accepting, the invitee cannot read team bikes, and another user cannot use this
  // invitation.
  EXPECT_EQ(testing::post_json(b.port, "/db/get", read_bike, mtoken).status, 403) << "not a member before accepting";
  EXPECT_EQ(call("POST", "/core/team/member/accept", xtoken, accept).json()["code"], "invitation-not-found")
      << "only one's own invitation";
  ASSERT_EQ(call("POST", "/core/team/member/accept", mtoken, accept).status, 200);
  // After accepting, the claims carry the team and permission 0. In this test 0 acts as Viewer: it
  // can read team bikes but not write them. The message is gone from the inbox.
  const Json claims = claims_after_refresh(member);
  EXPECT_EQ(claims["team_id"], team);
  EXPECT_EQ(claims["team_perm"], 0);
  const std::string viewer = b.id_token(member);
  EXPECT_EQ(testing::post_json(b.port, "/db/get", read_bike, viewer).status, 200);
  EXPECT_EQ(count("user-data/" + member + "/messages", viewer), 0u);
  const auto write = b.commit(viewer, Json::array({bike}));
  EXPECT_EQ(write.status, 403) << "a Viewer cannot write team bikes";

  // Only the owner may change roles, and the owner cannot lower their own role.
  EXPECT_EQ(call("PATCH", "/core/team/member", viewer, {{"email", "olga@example.org"}, {"permissions", 2}}).json()["code"],
            "not-team-owner");
  EXPECT_EQ(call("PATCH", "/core/team/member", owner_token, {{"email", "olga@example.org"}, {"permissions", 0}}).status, 400)
      << "the owner stays Admin";
  // Raising the member to 1 lets a freshly minted token write team bikes.
  ASSERT_EQ(call("PATCH", "/core/team/member", owner_token, {{"email", "max@example.org"}, {"permissions", 1}}).status, 200);
  EXPECT_EQ(b.commit(b.id_token(member), Json::array({bike})).status, 200) << "an Editor writes";

  // Declining: the invitation and its pending member go.
  ASSERT_EQ(call("POST", "/core/team/member", owner_token, {{"email", "xia@example.org"}, {"permissions", 1}}).status, 200);
  // A second decline finds nothing. The team then lists two members, the owner and the accepted
  // member, so the declined pending member was removed.
  EXPECT_EQ(call("POST", "/core/team/member/decline", xtoken).status, 200);
  EXPECT_EQ(call("POST", "/core/team/member/decline", xtoken).status, 404);
  EXPECT_EQ(count("team-data/" + team + "/team-members", owner_token), 2u);

  // Removing a member clears their team claim, and their new token can no longer read team bikes.
  ASSERT_EQ(call("DELETE", "/core/team/member", owner_token, {{"email", "max@example.org"}}).status, 200);
  EXPECT_EQ(claims_after_refresh(member).value("team_id", ""), "");
  EXPECT_EQ(testing::post_json(b.port, "/db/get", read_bike, b.id_token(member)).status, 403);

  // Deleting the team clears the owner's claim and the team_id in their user document, and leaves
  // no documents under the team's path.
  ASSERT_EQ(call("DELETE", "/core/team", owner_token).status, 200);
  EXPECT_EQ(claims_after_refresh(owner).value("team_id", ""), "");
  const auto user_doc = testing::post_json(b.port, "/db/get", {{"path", "user-data/" + owner}}, b.id_token(owner));
  EXPECT_EQ(user_doc.json()["doc"]["data"]["team_id"], "");
  // Opens the database file directly to inspect what remains.
  auto reader = open_reader(dir.path() / "data" / kDatabaseFile);
  EXPECT_TRUE(rest::documents_under(*reader, "team-data/" + team).empty()) << "the team's data is gone";
}

// documents_under returns the path and its descendants only. The chosen neighbours sort around '/'
// in byte order: '-' and '.' come before it, and '0' and 'c' after it. Only a match that ends at a
// segment boundary gives the three expected paths, in ascending order.
TEST(DocumentsUnder, StopsAtTheEndOfTheSegment) {
  TempDir dir;
  auto db = open_writer(dir.path() / "test.db");
  Json writes = Json::array();
  for (const char* path : {"user-data/ab", "user-data/ab/bike-info/b1", "user-data/ab/bike-info/b1/notes/n1",
                           "user-data/abc", "user-data/abc/bike-info/b2", "user-data/ab-c/bike-info/b3",
                           "user-data/ab0/bike-info/b4", "user-data/ab.c/bike-info/b5", "user-data/a/bike-info/b6"}) {
    writes.push_back({{"op", "set"}, {"path", path}, {"data", {{"x", 1}}}});
  }
  commit(*db, parse_writes(Json{{"writes", writes}}), 1, nullptr);
  EXPECT_EQ(rest::documents_under(*db, "user-data/ab"),
            (std::vector<std::string>{"user-data/ab", "user-data/ab/bike-info/b1", "user-data/ab/bike-info/b1/notes/n1"}));
}

TEST_F(Rest, BulkExportStreamsAndImportSkipsDuplicates) {
  const auto [owner, otoken] = account("ona@example.org");
  ASSERT_EQ(call("POST", "/core/team", otoken).status, 200);
  Json docs = Json::array();
  // Two personal bikes and one team bike, each stored as a bike-info listing plus a bike-data
  // document under the same id.
  for (const auto& [path, name, db] : std::vector<std::tuple<std::string, std::string, int>>{
           {"user-data/" + owner, "Occam", 1}, {"user-data/" + owner, "Rise", 1}, {"team-data/" + owner, "Wild", 2}}) {
    const std::string id = "id" + name;
    docs.push_back({{"path", path + "/bike-info/" + id}, {"data", listing(id, name, db)}});
    docs.push_back({{"path", path + "/bike-data/" + id}, {"data", body()}});
  }
  // Same name twice in one library: two files, named apart.
  docs.push_back({{"path", "user-data/" + owner + "/bike-info/idCopy"}, {"data", listing("idCopy", "Rise", 1)}});
  docs.push_back({{"path", "user-data/" + owner + "/bike-data/idCopy"}, {"data", body()}});
  seed_docs(docs);

  // The export is a ZIP sent with chunked transfer encoding.
  const auto exported = call("POST", "/core/account/bulk-export", b.id_token(owner));
  ASSERT_EQ(exported.status, 200) << exported.body;
  EXPECT_EQ(exported.header("content-type"), "application/zip");
  EXPECT_EQ(testing::lower(exported.header("transfer-encoding")), "chunked");
  std::map<std::string, Json> files;
  rest::read_zip(exported.body, {}, "file", [&](const std::string& name, std::string& data) { files[name] = Json::parse(data); });
  // Four files: one per bike, with the repeated model name numbered " (2)" in the personal folder,
  // and team bikes in their own folder.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_TRUE(files.contains("private/Orbea_2022_Rise_v1.tarvo"));
  EXPECT_TRUE(files.contains("private/Orbea_2022_Rise_v1 (2).tarvo"));
  EXPECT_TRUE(files.contains("team/Orbea_2022_Wild_v1.tarvo"));
  EXPECT_EQ(files["team/Orbea_2022_Wild_v1.tarvo"]["points"].size(), 20u);

  const auto [taker, ttoken] = account("tim@example.org");
  const std::string archive = exported.body;
  // Importing into another account stores 3 bikes and skips 1. A second import of the same archive
  // skips all 4. Each stored listing has a matching bike-data document.
  const auto first = upload(ttoken, archive);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json(), (Json{{"imported", 3}, {"skipped", 1}, {"failed", 0}}));
  const auto second = upload(ttoken, archive);
  EXPECT_EQ(second.json(), (Json{{"imported", 0}, {"skipped", 4}, {"failed", 0}}));
  EXPECT_EQ(count("user-data/" + taker + "/bike-info", ttoken), 3u);
  EXPECT_EQ(count("user-data/" + taker + "/bike-data", ttoken), 3u);

  // Unreadable entries fail on their own; other systems' folder files are passed over.
  const auto mixed = upload(ttoken, archive_of({{"notes.txt", "hello"},
                                                {"__MACOSX/._x.tarvo", "junk"},
                                                {"b.tarvo", files["team/Orbea_2022_Wild_v1.tarvo"].dump()}}));
  // Of the three entries, one is skipped and one fails, so one entry counts in neither total.
  EXPECT_EQ(mixed.json(), (Json{{"imported", 0}, {"skipped", 1}, {"failed", 1}}));
}

TEST_F(Rest, AnExportLeftMidwayLeavesTheBackEndServing) {
  const auto [uid, token] = account("lea@example.org");
  // A fixed seed keeps the digit noise the same on every run.
  std::mt19937 random(7);
  // 150 bikes in three batches of 50, each with about 8000 random digits.
  for (int batch = 0; batch < 3; ++batch) {
    Json docs = Json::array();
    for (int i = 0; i < 50; ++i) {
      const std::string id = "b" + std::to_string(batch * 50 + i);
      Json data = body();
      std::string noise(8000, '0');
      for (char& c : noise) c = static_cast<char>('0' + random() % 10);
      data["geometry"]["notes"] = noise;  // barely compressible: the archive comes in several pieces
      docs.push_back({{"path", "user-data/" + uid + "/bike-info/" + id}, {"data", listing(id, id, 1)}});
      docs.push_back({{"path", "user-data/" + uid + "/bike-data/" + id}, {"data", data}});
    }
    seed_docs(docs);
  }
  for (int round = 0; round < 3; ++round) {
    // Sends the export request over a raw socket and closes it after the first bytes, three times.
    // The full export afterwards must still work.
    const int fd = testing::connect_to(b.port);
    testing::write_all(fd, "POST /core/account/bulk-export HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b.port) +
                               "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: 0\r\n\r\n");
    char first[4096];
    EXPECT_GT(::recv(fd, first, sizeof(first), 0), 0);
    ::close(fd);  // gone after the first bytes
  }
  const auto whole = call("POST", "/core/account/bulk-export", token);
  ASSERT_EQ(whole.status, 200);
  std::size_t files = 0;
  rest::read_zip(whole.body, {}, "file", [&](const std::string&, std::string&) { ++files; });
  // All 150 bikes arrive. A body over 512 KiB shows the stream came in several pieces.
  EXPECT_EQ(files, 150u);
  EXPECT_GT(whole.body.size(), 2 * 256 * 1024u) << "the archive came in several pieces";
}

TEST_F(Rest, ImportRefusesBombsAndNonArchivesStoringNothing) {
  const auto [uid, token] = account("ida@example.org");
  // A valid bike file produced by the same formatter the export uses.
  Json bike = Json::parse(rest::bike_file_text(listing("x", "Alma", 1), body()));
  const std::string good = bike.dump();
  struct Case {
    const char* what;
    std::string archive;
    std::string field;
  };
  std::vector<std::pair<std::string, std::string>> many;
  // 1001 entries: one more than the 1,000 allowed.
  for (int i = 0; i < 1001; ++i) many.emplace_back("b" + std::to_string(i) + ".tarvo", good);
  const Case cases[] = {
      {"not a ZIP", "PK but not really an archive", "file"},
      {"a bomb: one small entry unpacking past 5 MiB", archive_of({{"a.tarvo", good}, {"bomb.tarvo", std::string(6 << 20, ' ')}}), "file"},
      {"more than 1,000 entries", archive_of(many), "file"},
      {"no file field", archive_of({{"a.tarvo", good}}), "upload"},
  };
  // Each bad upload answers 400 with a "file:" message, and no bike is stored.
  for (const auto& c : cases) {
    const auto r = upload(token, c.archive, c.field);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_TRUE(r.json()["message"].get<std::string>().starts_with("file:")) << c.what << ": " << r.body;
    EXPECT_EQ(count("user-data/" + uid + "/bike-info", token), 0u) << c.what;
  }
  // A JSON body instead of a multipart form is refused.
  const auto json_body = call("POST", "/core/account/bulk-import", token, Json::object());
  EXPECT_EQ(json_body.status, 400);
  // Over the archive cap: refused from its length, before it is parsed.
  const auto huge = upload(token, std::string(rest::kMaxImportBody, 'z'));
  // A body of exactly the import cap is refused with 413 from its length alone.
  EXPECT_EQ(huge.status, 413);
}

TEST_F(Rest, SharesPageRevokeAndSnapshot) {
  const auto [uid, token] = account("sam@example.org");
  const auto [other, otoken] = account("oz@example.org");
  const Json payload = {{"bike", {{"id", "b9"}, {"brand", "Yeti"}, {"modelYear", "2023"}, {"modelName", "SB140"}}},
                        {"spring", nullptr},
                        {"springSettings", {{"shockSag", 0.3}}}};
  std::vector<std::string> ids;
  // 23 shares. The clock moves 1 s after shares 0, 5, 10, 15 and 20, so several shares share a
  // timestamp. The cursor must break ties, and its form is digits, '_', then the 21-character id.
  for (int i = 0; i < 23; ++i) {
    const auto r = call("POST", "/core/share", token, payload);
    ASSERT_EQ(r.status, 200) << r.body;
    ids.push_back(r.json()["id"]);
    EXPECT_TRUE(std::regex_match(ids.back(), std::regex("[A-Za-z0-9]{21}")));
    if (i % 5 == 0) b.control("POST", "/__test/clock", {{"advanceMs", 1000}});
  }
  // The first page holds 20 shares with a cursor. The title joins year, brand and model name.
  const auto page1 = call("GET", "/core/share", token).json();
  ASSERT_EQ(page1["shares"].size(), 20u);
  EXPECT_EQ(page1["shares"][0]["title"], "2023 Yeti SB140");
  EXPECT_EQ(page1["shares"][0]["bikeId"], "b9");
  ASSERT_TRUE(page1["nextCursor"].is_string());
  EXPECT_TRUE(std::regex_match(page1["nextCursor"].get<std::string>(), std::regex("\\d+_[A-Za-z0-9]{21}")));
  // The second page holds the remaining 3 and a null cursor. Together the pages list each share
  // exactly once.
  const auto page2 = call("GET", "/core/share?cursor=" + page1["nextCursor"].get<std::string>(), token).json();
  ASSERT_EQ(page2["shares"].size(), 3u);
  EXPECT_TRUE(page2["nextCursor"].is_null());
  std::set<std::string> listed;
  for (const auto* page : {&page1, &page2}) {
    for (const auto& s : (*page)["shares"]) listed.insert(s["id"]);
  }
  EXPECT_EQ(listed.size(), 23u) << "every share once across the pages";
  // A cursor whose id part is too short is refused under "cursor:".
  EXPECT_TRUE(call("GET", "/core/share?cursor=12_short", token).json()["message"].get<std::string>().starts_with("cursor:"));

  const std::string id = ids.front();
  // The snapshot route needs no token. It returns the stored payload with an integer createdAt.
  const auto snapshot = http(b.port, "GET", "/share-model/" + id);
  ASSERT_EQ(snapshot.status, 200);
  EXPECT_EQ(snapshot.json()["bike"]["modelName"], "SB140");
  EXPECT_EQ(snapshot.json()["springSettings"]["shockSag"], 0.3);
  EXPECT_TRUE(snapshot.json()["createdAt"].is_number_integer());
  // Another user's revoke answers 404, the same as a missing share. After the owner revokes, the
  // snapshot is gone too.
  EXPECT_EQ(call("DELETE", "/core/share/" + id, otoken).status, 404) << "only the owner revokes";
  EXPECT_EQ(call("DELETE", "/core/share/" + id, token).status, 200);
  EXPECT_EQ(http(b.port, "GET", "/share-model/" + id).status, 404);
  EXPECT_EQ(http(b.port, "GET", "/share-model/abc").status, 404);
  // Deleting all removes the 22 remaining shares.
  EXPECT_EQ(call("DELETE", "/core/share", token).json()["deleted"], 22);
  EXPECT_EQ(call("GET", "/core/share", token).json()["shares"].size(), 0u);
  // A bike that is not an object is refused under "bike:".
  EXPECT_TRUE(call("POST", "/core/share", token, {{"bike", 5}}).json()["message"].get<std::string>().starts_with("bike:"));
}

TEST_F(Rest, SendBikeOtpAndTelemetry) {
  const auto [uid, token] = account("sue@example.org");
  const auto [to, ttoken] = account("tom@example.org");
  // An account whose user document sets block_ext.
  account("shy@example.org", true, {{"userDocument", {{"block_ext", 1}}}});
  const Json bike = {{"brand", "Trek"}, {"modelYear", "2020"}, {"modelName", "Slash"}};
  // An address without an account, one that takes no bikes from outside its team and
  // one that does: the sender cannot tell them apart.
  const auto unknown = call("POST", "/core/utility/bike/send", token, {{"bike", bike}, {"email", "who@example.org"}});
  const auto blocked = call("POST", "/core/utility/bike/send", token, {{"bike", bike}, {"email", "shy@example.org"}});
  const auto sent = call("POST", "/core/utility/bike/send", token, {{"bike", bike}, {"email", "tom@example.org"}});
  // An unknown address, a blocking account and a willing one all get the same 200 body, so the
  // sender learns nothing from it.
  for (const auto* r : {&unknown, &blocked, &sent}) {
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, sent.body);
  }
  const auto inbox = testing::post_json(b.port, "/db/query", {{"collection", "user-data/" + to + "/messages"}}, ttoken);
  ASSERT_EQ(inbox.json()["docs"].size(), 1u);
  const Json message = inbox.json()["docs"][0]["data"];
  EXPECT_EQ(message["type"], "send_bike");
  // The delivered message carries the sent bike as JSON text in accept_data.
  EXPECT_EQ(Json::parse(message["accept_data"].get<std::string>()), bike);

  seed_docs(Json::array({{{"path", "user-data/" + uid + "/bike-info/b1"}, {"data", listing("b1", "Slash", 1)}}}));
  const auto otp = call("POST", "/core/cadsync/otp", token, {{"bikeId", "b1"}, {"database", 1}});
  ASSERT_EQ(otp.status, 200) << otp.body;
  // The CAD sync code is 8 characters drawn from A to Z and 2 to 9. An unknown bike, or database 2
  // for a user with no team, gives 404.
  EXPECT_TRUE(std::regex_match(otp.json().get<std::string>(), std::regex("[A-Z2-9]{8}")));
  EXPECT_EQ(call("POST", "/core/cadsync/otp", token, {{"bikeId", "b2"}, {"database", 1}}).status, 404);
  EXPECT_EQ(call("POST", "/core/cadsync/otp", token, {{"bikeId", "b1"}, {"database", 2}}).status, 404) << "no team";

  // Usage events: signed in or out; a bad event names its field.
  const Json event = {{"name", "load-bike"}, {"props", {{"source", "saved"}}}, {"path", "/main"}, {"source", "desktop"},
                      {"screen", "md"}, {"language", "pt"}};
  // Events are accepted with or without a token, but a malformed token is refused.
  EXPECT_EQ(call("POST", "/core/info", "", event).status, 204);
  EXPECT_EQ(call("POST", "/core/info", token, event).status, 204);
  EXPECT_EQ(call("POST", "/core/info", "nonsense", event).status, 401);
  struct Bad {
    Json change;
    const char* field;
  };
  // Each case replaces or adds one key of a valid event. The error message must start with that
  // field's name.
  const Bad bad[] = {{{{"name", "clicked"}}, "name:"},
                     {{{"props", {{"source", "attic"}}}}, "props.source:"},
                     {{{"path", ""}}, "path:"},
                     {{{"language", "PT"}}, "language:"},
                     {{{"extra", 1}}, "extra:"}};
  for (const auto& c : bad) {
    Json e = event;
    e.update(c.change);
    const auto r = call("POST", "/core/info", "", e);
    EXPECT_EQ(r.status, 400) << c.field;
    EXPECT_TRUE(r.json()["message"].get<std::string>().starts_with(c.field)) << r.body;
  }
  // A report with a 32-character event_id is stored. A short event_id is refused.
  const Json report = {{"event_id", std::string(32, 'a')}, {"transaction", "log-error"}, {"level", "error"},
                       {"extra", {{"message", "boom"}}}};
  EXPECT_EQ(call("POST", "/core/unblock", token, report).status, 200);
  EXPECT_EQ(call("POST", "/core/unblock", "", {{"event_id", "x"}}).status, 400);
  // Two events were stored, and only the signed-in one recorded a uid.
  auto reader = open_reader(dir.path() / "data" / kDatabaseFile);
  auto events = reader->prepare("SELECT count(*), count(uid) FROM usage_events");
  ASSERT_TRUE(events.step());
  EXPECT_EQ(events.integer(0), 2);
  EXPECT_EQ(events.integer(1), 1);
  auto reports = reader->prepare("SELECT report FROM error_reports");
  ASSERT_TRUE(reports.step());
  EXPECT_EQ(Json::parse(reports.text(0))["extra"]["message"], "boom");
}

TEST_F(Rest, InboxSendsAndErrorReportsAreLimited) {
  const auto [uid, token] = account("sam@example.org");
  const auto [to, ttoken] = account("tia@example.org");
  const Json bike = {{"brand", "Trek"}, {"modelYear", "2020"}, {"modelName", "Slash"}};
  int sent = 0;
  HttpResponse r;
  // Stops at the first non-200 answer or at 100 sends, and r keeps the last response. The sender
  // is cut off after 20.
  while (sent < 100 && (r = call("POST", "/core/utility/bike/send", token, {{"bike", bike}, {"email", "tia@example.org"}}))
                               .status == 200) {
    ++sent;
  }
  EXPECT_EQ(sent, 20) << "a sender's bikes run out";
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.json()["code"], "rate-limited");
  const auto inbox = testing::post_json(b.port, "/db/query", {{"collection", "user-data/" + to + "/messages"}}, ttoken);
  EXPECT_EQ(inbox.json()["docs"].size(), 20u);

  // One recipient address (with an account or not) takes a bounded number from all senders together.
  int taken = 0;
  // Fresh senders to one unknown address. The first sender stops at its own limit of 20, the
  // second after 10 more, and the third gets none, so the address takes 30 in all.
  for (int i = 0; i < 3 && taken < 100; ++i) {
    const std::string sender = account("s" + std::to_string(i) + "@example.org").second;
    while (taken < 100 && call("POST", "/core/utility/bike/send", sender, {{"bike", bike}, {"email", "nobody@example.org"}})
                                  .status == 200) {
      ++taken;
    }
  }
  EXPECT_EQ(taken, 30);

  // Error reports: at most 64 KiB each, and a bounded number from one address.
  Json report = {{"event_id", std::string(32, 'b')}, {"transaction", "log-error"}, {"level", "error"}};
  // The 64 KiB blob alone makes the report larger than 64 KiB, so it is refused with 413.
  report["extra"] = {{"blob", std::string(64 * 1024, 'x')}};
  const auto large = call("POST", "/core/unblock", "", report);
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(large.json()["code"], "body-too-large");
  report["extra"] = {{"message", "small"}};
  int kept = 0;
  while (kept < 1000 && (r = call("POST", "/core/unblock", "", report)).status == 200) ++kept;
  EXPECT_EQ(kept, 30);
  EXPECT_EQ(r.status, 429);
  auto reader = open_reader(dir.path() / "data" / kDatabaseFile);
  auto reports = reader->prepare("SELECT count(*), max(length(report)) FROM error_reports");
  ASSERT_TRUE(reports.step());
  EXPECT_EQ(reports.integer(0), 30);
  EXPECT_LE(reports.integer(1), 64 * 1024);
}

TEST_F(Rest, DeletingTheAccountTakesItsDataAndTokens) {
  const auto [uid, token] = account("del@example.org");
  const auto [mate, mtoken] = account("mate@example.org");
  ASSERT_EQ(call("POST", "/core/team", token).status, 200);
  ASSERT_EQ(call("POST", "/core/team/member", token, {{"email", "mate@example.org"}, {"permissions", 1}}).status, 200);
  // Accepting with just the team id in the body.
  ASSERT_EQ(call("POST", "/core/team/member/accept", mtoken, {{"teamId", uid}}).status, 200);
  seed_docs(Json::array({{{"path", "user-data/" + uid + "/bike-info/b1"}, {"data", listing("b1", "A", 1)}},
                         {{"path", "sync-data/fusion/records/r12345"}, {"data", {{"user", "del@example.org"}}}}}));
  const std::string share = call("POST", "/core/share", token, {{"bike", {{"brand", "x"}}}}).json()["id"];
  // Signed in before the deletion, to test that the refresh token stops working afterwards.
  const Json signed_in = b.sign_in(uid);

  ASSERT_EQ(call("DELETE", "/core/users", token).status, 200);
  // After deletion, the old ID token, the refresh token and the share all stop working. The mate's
  // team claim clears, and no documents remain under the account's, team's or sync record's paths.
  EXPECT_EQ(call("GET", "/core/share", token).json()["code"], "invalid-auth-token");
  EXPECT_EQ(testing::post_json(b.port, "/identity/refresh", {{"refreshToken", signed_in["refreshToken"]}}).status, 400);
  EXPECT_EQ(http(b.port, "GET", "/share-model/" + share).status, 404);
  EXPECT_EQ(claims_after_refresh(mate).value("team_id", ""), "") << "the owner's team went with the owner";
  auto reader = open_reader(dir.path() / "data" / kDatabaseFile);
  EXPECT_TRUE(rest::documents_under(*reader, "user-data/" + uid).empty());
  EXPECT_TRUE(rest::documents_under(*reader, "team-data/" + uid).empty());
  EXPECT_TRUE(rest::documents_under(*reader, "sync-data/fusion/records/r12345").empty());
}

// Starts a server from Options without the test harness, with logging silenced, so no local mail
// outbox is set up.
TEST(RestMail, WithoutLocalMailEachMailIsAPrivateFile) {
  TempDir dir;
  Options o;
  o.data_dir = dir.path() / "data";
  o.log = [](std::string_view) {};
  auto server = Server::start(std::move(o));
  // Sign in through a custom token minted straight in the database.
  std::string uid = "u1";
  {
    // Writes the account straight into the database alongside the running server. The block scope
    // closes this handle before the mail directory is read.
    auto db = std::make_unique<Db>(dir.path() / "data" / kDatabaseFile, Db::Mode::ReadWrite);
    Account a;
    a.uid = uid;
    a.email = "pat@example.org";
    a.created_at = 1;
    put_account(*db, a);
    // Mints a custom token at the current clock and exchanges it for an ID token.
    const std::string custom = issue_custom_token(*db, uid, Clock().now_ms());
    const auto r = testing::post_json(server->port(), "/identity/sign-in-custom", {{"token", custom}});
    const std::string token = r.json()["idToken"];
    EXPECT_EQ(testing::post_json(server->port(), "/core/users/verification-email", Json::object(), token).status, 200);
    // Without local mail, the outbox route does not exist.
    EXPECT_EQ(http(server->port(), "GET", "/core/users/outbox", "", {{"Authorization", "Bearer " + token}}).status, 404)
        << "no outbox route without local mail";
  }
  std::vector<std::filesystem::path> files;
  // Each mail is written to its own file under data/mail; exactly one file is expected.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "data" / "mail")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  struct stat st {};
  ::stat(files[0].c_str(), &st);
  // The mail file is readable only by its owner (0600), and the directory is open only to its
  // owner (0700).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat((dir.path() / "data" / "mail").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(files[0]);
  std::stringstream text;
  text << in.rdbuf();
  // The file holds the message with a "To:" header naming the account's address.
  EXPECT_NE(text.str().find("To: pat@example.org"), std::string::npos);
}

}  // namespace
}  // namespace kinetrix::backend
