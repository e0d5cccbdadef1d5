// The back-end over its real HTTP and WebSocket server, in this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <thread>

#include "harness.hpp"
#include "images.hpp"
#include "listener.hpp"

namespace kinetrix::backend {
namespace {

using testing::http;
using testing::listen_as;
using testing::post_json;
using testing::Running;
using testing::set_op;
using testing::TempDir;
using testing::WsClient;

// lstat does not follow a final symlink. If the call fails, st stays zero and the result is 0.
// Only the permission bits are kept.
int mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return static_cast<int>(st.st_mode & 0777);
}

// The eight-byte PNG signature, padded with 'p' up to size. The picture test shows that this is
// enough for the back-end to call it image/png.
std::string png_of_size(std::size_t size) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes.resize(size, 'p');
  return bytes;
}

class Backend : public ::testing::Test {
 protected:
  TempDir dir;
  // The second argument turns on the test-control routes; a Running given false answers them 404.
  // The listed origin is the one allowed on the command line in the CORS table below.
  Running b{dir.path() / "data", true, {"http://127.0.0.1:4999"}};
};

TEST_F(Backend, HostOriginAndCorsTable) {
  const std::string own = "http://127.0.0.1:" + std::to_string(b.port);
  // A Host of localhost with the bound port is accepted, like 127.0.0.1.
  const std::string local = "localhost:" + std::to_string(b.port);
  struct Case {
    const char* what;
    std::string method;
    std::string host;
    std::string origin;
    int status;
    bool cors;
  };
  // An Origin is allowed only when it matches the page origin, the back-end's own origin or the
  // listed one exactly, letter case included. Longer, shorter and differently cased variants get
  // 403. A Host naming another name or port gets 421.
  const Case cases[] = {
      {"plain request, no Origin", "GET", "", "", 200, false},
      {"localhost names the bound address too", "GET", local, "", 200, false},
      {"a rebinding host", "GET", "attacker.example:" + std::to_string(b.port), "", 421, false},
      {"the right host on another port", "GET", "127.0.0.1:1", "", 421, false},
      {"the application's page", "GET", "", "kinetrix://localhost", 200, true},
      {"the back-end's own origin", "GET", "", own, 200, true},
      {"an origin allowed on the command line", "GET", "", "http://127.0.0.1:4999", 200, true},
      {"a foreign site", "GET", "", "https://attacker.example", 403, false},
      {"an opaque origin", "GET", "", "null", 403, false},
      {"an allowed origin with more after it", "GET", "", "http://127.0.0.1:49990", 403, false},
      {"the start of an allowed origin", "GET", "", "http://127.0.0.1:499", 403, false},
      {"the page origin with more after it", "GET", "", "kinetrix://localhost.attacker.example", 403, false},
      {"the back-end's own origin with more after it", "GET", "", own + "0", 403, false},
      {"the page origin in another case", "GET", "", "KINETRIX://localhost", 403, false},
      {"preflight of the page", "OPTIONS", "", "kinetrix://localhost", 204, true},
      {"preflight of a foreign site", "OPTIONS", "", "https://attacker.example", 403, false},
  };
  // An empty host lets http send its default Host. Adding Access-Control-Request-Method turns an
  // OPTIONS request into a CORS preflight.
  for (const auto& c : cases) {
    testing::Headers headers;
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    if (c.method == "OPTIONS") headers.emplace_back("Access-Control-Request-Method", "POST");
    const auto r = http(b.port, c.method, "/", "", headers,
                        c.host.empty() ? std::nullopt : std::optional<std::string>(c.host));
    EXPECT_EQ(r.status, c.status) << c.what;
    // An allowed origin is echoed back unchanged; a refused one gets no allow-origin header at
    // all.
    EXPECT_EQ(r.header("access-control-allow-origin"), c.cors ? c.origin : "") << c.what;
  }

  // The listening socket checks the same before its handshake.
  WsClient good, foreign, rebound;
  EXPECT_EQ(good.connect(b.port, {{"Origin", "kinetrix://localhost"}}), 101);
  EXPECT_EQ(foreign.connect(b.port, {{"Origin", "https://attacker.example"}}), 403);
  // Arguments are the port, the headers, the path and the Host to send, here a foreign name with
  // no Origin.
  EXPECT_EQ(rebound.connect(b.port, {}, "/db/listen", "attacker.example"), 421);
}

TEST_F(Backend, DataCallsNeedAValidIdToken) {
  const std::string uid = b.seed({{"email", "ann@example.org"}});
  const std::string token = b.id_token(uid);
  const Json get = {{"path", "user-data/" + uid}};
  EXPECT_EQ(post_json(b.port, "/db/get", get, token).status, 200);

  TempDir other_dir;
  // A second back-end on its own folder mints a token for the same uid and email. It is still
  // refused, so a token is only good at the back-end whose folder issued it.
  Running other(other_dir.path());
  const std::string foreign = other.id_token(other.seed({{"uid", uid}, {"email", "ann@example.org"}}));
  // The cases are no token, a malformed one, one from the other back-end, and a valid one with a
  // character appended.
  for (const std::string& bad : {std::string(), std::string("nonsense"), foreign, token + "x"}) {
    const auto r = post_json(b.port, "/db/get", get, bad);
    EXPECT_EQ(r.status, 401) << bad;
    EXPECT_EQ(r.json()["code"], "unauthenticated");
  }
  // Storage routes need a token too, even when the body is a valid picture.
  EXPECT_EQ(http(b.port, "PUT", "/storage/userImages/" + uid, png_of_size(100)).status, 401);

  // Moves the back-end's clock ahead by one hour, the same span as the expiresIn of 3600 seen at
  // sign-up, so the token is now expired.
  b.control("POST", "/__test/clock", {{"advanceMs", 3600 * 1000}});
  const auto expired = post_json(b.port, "/db/get", get, token);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.json()["message"], "The ID token has expired.");
  // The identity route reports the same expiry in its own auth/ style code.
  const auto user = http(b.port, "GET", "/identity/user", "", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(user.json()["code"], "auth/user-token-expired");
}

TEST_F(Backend, ARefusedCallerIsAnsweredInTheCodesOfItsRoutesClients) {
  // One check of who is calling serves every route; its 401 speaks the codes
  // the route's clients read.
  const std::string uid = b.seed({{"email", "dee@example.org"}, {"emailVerified", true}});
  const std::string token = b.id_token(uid);
  // Seeding the same uid again marks the account disabled, while the token minted before stays
  // well formed.
  b.seed({{"uid", uid}, {"email", "dee@example.org"}, {"disabled", true}});
  struct Route {
    const char* method;
    const char* path;
    const char* without_token;
    const char* disabled;
  };
  const Route routes[] = {
      {"POST", "/db/get", "unauthenticated", "unauthenticated"},
      {"PUT", "/storage/userImages/me", "unauthenticated", "unauthenticated"},
      {"GET", "/identity/user", "auth/invalid-user-token", "auth/user-disabled"},
      {"GET", "/core/share", "invalid-auth-token", "invalid-auth-token"},
      {"POST", "/core/auth/agent-token", "invalid-auth-token", "invalid-auth-token"},
      {"GET", "/core/maps/access", "invalid-auth-token", "invalid-auth-token"},
      {"POST", "/core/optimize", "invalid-auth-token", "invalid-auth-token"},
      {"GET", "/app/grants", "unauthorized", "unauthorized"},
  };
  // Each route is called once with no token and once with the disabled account's token. The
  // expected code shows that every route answers 401 in its own vocabulary.
  for (const auto& route : routes) {
    const auto anonymous = http(b.port, route.method, route.path, "{}");
    EXPECT_EQ(anonymous.status, 401) << route.path;
    EXPECT_EQ(anonymous.json()["code"], route.without_token) << route.path;
    const auto disabled = http(b.port, route.method, route.path, "{}", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(disabled.status, 401) << route.path;
    EXPECT_EQ(disabled.json()["code"], route.disabled) << route.path;
  }
  // The approval pages show the answer's text to the user.
  const auto grants = http(b.port, "GET", "/app/grants", "", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(grants.json()["message"], "This account no longer exists or is disabled.");
}

TEST_F(Backend, SignUpSignInRefreshAndSignOut) {
  struct Bad {
    Json body;
    int status;
    const char* code;
  };
  // The cases are a malformed address, a seven-character password (eight is accepted below), a
  // missing password and a number where the email should be.
  const Bad bad[] = {
      {{{"email", "not-an-address"}, {"password", "long enough"}}, 400, "auth/invalid-email"},
      {{{"email", "ann@example.org"}, {"password", "1234567"}}, 400, "auth/weak-password"},
      {{{"email", "ann@example.org"}}, 400, "invalid-argument"},
      {{{"email", 7}, {"password", "long enough"}}, 400, "invalid-argument"},
  };
  for (const auto& c : bad) {
    const auto r = post_json(b.port, "/identity/sign-up", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.json()["code"], c.code) << r.body;
  }
  const auto missing = post_json(b.port, "/identity/sign-up", {{"email", "ann@example.org"}});
  EXPECT_EQ(missing.json()["message"], "password: is missing");

  const auto up = post_json(b.port, "/identity/sign-up", {{"email", "Ann@Example.org"}, {"password", "12345678"}});
  ASSERT_EQ(up.status, 200) << up.body;
  const Json answer = up.json();
  const std::string uid = answer["user"]["uid"];
  EXPECT_EQ(answer["user"]["email"], "ann@example.org");
  EXPECT_TRUE(answer["user"]["createdAt"].is_number_integer());
  EXPECT_EQ(answer["expiresIn"], 3600);
  // Sign-up also creates the user document, with an empty team_id.
  const auto doc = post_json(b.port, "/db/get", {{"path", "user-data/" + uid}}, answer["idToken"]);
  EXPECT_EQ(doc.json()["doc"]["data"]["email"], "ann@example.org");
  EXPECT_EQ(doc.json()["doc"]["data"]["team_id"], "");

  EXPECT_EQ(post_json(b.port, "/identity/sign-up", {{"email", "ann@example.org"}, {"password", "12345678"}})
                .json()["code"],
            "auth/email-already-in-use");
  // A wrong password and an unknown address get the same code, so the answer does not tell which
  // of the two was wrong.
  EXPECT_EQ(post_json(b.port, "/identity/sign-in", {{"email", "ann@example.org"}, {"password", "wrong pass"}})
                .json()["code"],
            "auth/invalid-credential");
  EXPECT_EQ(post_json(b.port, "/identity/sign-in", {{"email", "nobody@example.org"}, {"password", "12345678"}})
                .json()["code"],
            "auth/invalid-credential");
  const auto in = post_json(b.port, "/identity/sign-in", {{"email", "ANN@example.org"}, {"password", "12345678"}});
  ASSERT_EQ(in.status, 200);
  const std::string refresh = in.json()["refreshToken"];

  const auto user = http(b.port, "GET", "/identity/user", "", {{"Authorization", "Bearer " + in.json()["idToken"].get<std::string>()}});
  EXPECT_EQ(user.json()["user"]["uid"], uid);
  EXPECT_TRUE(user.json()["user"]["lastSignInAt"].is_number_integer());

  const auto renewed = post_json(b.port, "/identity/refresh", {{"refreshToken", refresh}});
  ASSERT_EQ(renewed.status, 200);
  const auto by_renewed = http(b.port, "GET", "/identity/user", "",
                               {{"Authorization", "Bearer " + renewed.json()["idToken"].get<std::string>()}});
  EXPECT_EQ(by_renewed.status, 200);
  // Sign-out revokes the refresh token, and the refresh after it is refused.
  EXPECT_EQ(post_json(b.port, "/identity/sign-out", {{"refreshToken", refresh}}).status, 200);
  EXPECT_EQ(post_json(b.port, "/identity/refresh", {{"refreshToken", refresh}}).json()["code"],
            "auth/invalid-user-token");
}

TEST_F(Backend, CustomTokensSignInOnceWithinTenMinutes) {
  const std::string uid = b.seed({{"email", "bob@example.org"}, {"claims", {{"team_id", "t1"}, {"team_perm", 2}}},
                                  {"emailVerified", true}, {"createdAt", 1'600'000'000'000}});
  // Each mint asks the test-control route for a fresh custom token for the same seeded user.
  const auto mint = [&] { return b.control("POST", "/__test/custom-tokens", {{"uid", uid}}).json()["token"]; };
  const Json token = mint();
  const auto first = post_json(b.port, "/identity/sign-in-custom", {{"token", token}});
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.json()["user"]["createdAt"], 1'600'000'000'000);
  // app_admin is reported as false even though the seeded claims do not name it.
  EXPECT_EQ(first.json()["user"]["claims"], (Json{{"team_id", "t1"}, {"team_perm", 2}, {"app_admin", false}}));
  const std::string id = first.json()["idToken"];
  // Takes the middle part of the dotted ID token and base64url-decodes it: for h.p.s it decodes p.
  const auto payload = Json::parse(*base64url_decode(id.substr(id.find('.') + 1, id.rfind('.') - id.find('.') - 1)));
  EXPECT_EQ(payload["team_id"], "t1");
  EXPECT_EQ(payload["email_verified"], true);

  // The same custom token is refused the second time, because it signs in only once.
  const auto again = post_json(b.port, "/identity/sign-in-custom", {{"token", token}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.json()["code"], "auth/invalid-custom-token");

  const Json late = mint();
  // Ten minutes and one second after minting, the token is refused; the next one, used at nine
  // minutes, still signs in.
  b.control("POST", "/__test/clock", {{"advanceMs", 10 * 60 * 1000 + 1000}});
  EXPECT_EQ(post_json(b.port, "/identity/sign-in-custom", {{"token", late}}).json()["code"],
            "auth/invalid-custom-token");
  const Json in_time = mint();
  b.control("POST", "/__test/clock", {{"advanceMs", 9 * 60 * 1000}});
  EXPECT_EQ(post_json(b.port, "/identity/sign-in-custom", {{"token", in_time}}).status, 200);
}

// The routes that take large bodies answer a caller without a valid ID token on
// the request's headers: the announced body is never waited for.
TEST_F(Backend, LargeBodiesOfStrangersAreRefusedOnTheirHeaders) {
  // Sends only the headers, announcing a 4,000,000-byte body that is never sent. It then reads
  // until the end of the answer's header block and returns its first twelve characters, such as
  // HTTP/1.1 401. A back-end that waited for the body would leave this recv blocked.
  const auto head_answer = [&](const std::string& method, const std::string& path, const std::string& auth) {
    const int fd = testing::connect_to(b.port);
    EXPECT_GE(fd, 0);
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b.port) +
                      "\r\nContent-Type: application/octet-stream\r\nContent-Length: 4000000\r\n";
    if (!auth.empty()) req += "Authorization: " + auth + "\r\n";
    testing::write_all(fd, req + "\r\n");
    std::string head;
    char buf[1024];
    ssize_t n;
    while (head.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
      head.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return head.substr(0, 12);
  };
  const std::string token = b.id_token(b.seed({{"email", "big@example.org"}, {"password", "12345678"}}));
  // Forged is a copy of the token with one signature character changed.
  std::string forged = token;  // one character of the signature changed
  char& c = forged[forged.size() - 5];
  // Swaps between A and B, so the character is always different from what it was.
  c = c == 'A' ? 'B' : 'A';
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/core/account/bulk-import"}, {"POST", "/import/geometry"}, {"PUT", "/storage/userImages/x"}}) {
    EXPECT_EQ(head_answer(method, path, ""), "HTTP/1.1 401") << path;
    EXPECT_EQ(head_answer(method, path, "Bearer " + forged), "HTTP/1.1 401") << path;
  }
}

TEST_F(Backend, BodyAndFrameCapsAndSignInLimits) {
  const std::string uid = b.seed({{"email", "cap@example.org"}, {"password", "12345678"}});
  const std::string token = b.id_token(uid);
  // One byte over the 2 MiB cap gives 413. Exactly 2 MiB of spaces is read in full, parsed as
  // empty, and gets 400.
  const std::string big(2 * 1024 * 1024 + 1, ' ');
  const auto large = http(b.port, "POST", "/db/commit", big, {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(large.json()["code"], "body-too-large");
  const auto at_cap = http(b.port, "POST", "/db/commit", std::string(2 * 1024 * 1024, ' '),
                           {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(at_cap.status, 400);  // read, and found empty
  EXPECT_EQ(at_cap.json()["code"], "invalid-argument");

  // A chunked body is counted as it comes.
  {
    const int fd = testing::connect_to(b.port);
    // With no Content-Length, the size is known only as chunks arrive. Three 1 MiB chunks make 3
    // MiB, over the 2 MiB cap.
    std::string req = "POST /db/commit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b.port) +
                      "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    testing::write_all(fd, req);
    const std::string chunk(1024 * 1024, 'x');
    for (int i = 0; i < 3; ++i) {
      char size[32];
      // The chunk size line is in hex: 1048576 bytes is written as 100000.
      std::snprintf(size, sizeof(size), "%zx\r\n", chunk.size());
      testing::write_all(fd, std::string(size) + chunk + "\r\n");
    }
    testing::write_all(fd, "0\r\n\r\n");
    std::string raw;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) raw.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(raw.substr(0, 12), "HTTP/1.1 413");
  }

  WsClient ws = listen_as(b.port, token);
  // One byte more than 64 KiB in a single frame.
  ws.send_text(std::string(64 * 1024 + 1, ' '));
  EXPECT_FALSE(ws.recv(3000));
  EXPECT_TRUE(ws.closed());  // the back-end drops a socket that sends a larger frame

  // Failed passwords of one account run out first, whatever the address.
  int refused = 0;
  // Ten wrong passwords are answered normally and the last two of the twelve get 429. The correct
  // password right after is refused too.
  for (int i = 0; i < 12; ++i) {
    const auto r = post_json(b.port, "/identity/sign-in", {{"email", "cap@example.org"}, {"password", "wrong pass"}});
    if (r.status == 429) ++refused;
  }
  EXPECT_EQ(refused, 2);
  const auto right = post_json(b.port, "/identity/sign-in", {{"email", "cap@example.org"}, {"password", "12345678"}});
  EXPECT_EQ(right.status, 429);
  EXPECT_EQ(right.json()["code"], "auth/too-many-requests");

  // Sign-in calls of one address: 60 at once, then one a second.
  testing::HttpResponse limited;
  int calls = 0;
  while (calls < 200 && limited.status != 429) {
    limited = post_json(b.port, "/identity/sign-in-custom", {{"token", "not-a-token"}});
    ++calls;
  }
  EXPECT_EQ(limited.status, 429);
  // The thirteen sign-in calls made above came from the same address, so fewer than 60 calls
  // remain before the limit; 45 leaves room for that.
  EXPECT_GE(calls, 45);  // the account's own limit above took a few of them
  EXPECT_EQ(limited.json()["code"], "auth/too-many-requests");
  EXPECT_FALSE(limited.header("retry-after").empty());
}

TEST_F(Backend, PicturesCheckedByTheirBytesUpToFiveMebibytes) {
  const std::string ann = b.seed({{"email", "ann@example.org"}, {"claims", {{"team_id", "t1"}, {"team_perm", 2}}}});
  const std::string eve = b.seed({{"email", "eve@example.org"}, {"claims", {{"team_id", "t1"}, {"team_perm", 1}}}});
  const std::string ann_token = b.id_token(ann);
  const std::string eve_token = b.id_token(eve);
  const auto put = [&](const std::string& token, const std::string& path, const std::string& bytes) {
    return http(b.port, "PUT", "/storage/" + path, bytes, {{"Authorization", "Bearer " + token}});
  };
  // Exactly 5 MiB is accepted, and 5 MiB plus one byte gets 413 below.
  const auto exact = put(ann_token, "userImages/" + ann, png_of_size(5 * 1024 * 1024));
  ASSERT_EQ(exact.status, 200) << exact.body;
  const std::string url = exact.json()["downloadUrl"];
  EXPECT_EQ(exact.json()["contentType"], "image/png");
  // downloadUrl may carry a scheme and host; only the /storage/o/ path is fetched. Fetching needs
  // no token.
  const std::string local = url.substr(url.find("/storage/o/"));
  const auto fetched = http(b.port, "GET", local);
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.header("content-type"), "image/png");
  EXPECT_EQ(fetched.body.size(), 5u * 1024 * 1024);

  EXPECT_EQ(put(ann_token, "userImages/" + ann, png_of_size(5 * 1024 * 1024 + 1)).status, 413);
  // The type is judged by the leading bytes, so SVG markup is refused even though it is text.
  const auto text = put(ann_token, "userImages/" + ann, "<svg onload=alert(1)></svg>");
  EXPECT_EQ(text.status, 400);
  EXPECT_EQ(text.json()["message"], "body: is not a PNG, JPEG or WebP picture");
  // The four leading JPEG bytes are enough to be taken as image/jpeg. Uploading again replaces the
  // user's picture, so the earlier file's address answers 404 afterwards.
  EXPECT_EQ(put(ann_token, "userImages/" + ann, std::string("\xff\xd8\xff\xe0", 4) + "jpeg").json()["contentType"],
            "image/jpeg");
  EXPECT_EQ(http(b.port, "GET", local).status, 404);  // the replaced picture is gone
  // Ann may not upload into Eve's folder, although both are in team t1.
  EXPECT_EQ(put(ann_token, "userImages/" + eve, png_of_size(10)).status, 403);
  // A RIFF header followed by WEBP is taken as image/webp.
  EXPECT_EQ(put(ann_token, "teamImages/t1", std::string("RIFF\0\0\0\0WEBPVP8 ", 16)).json()["contentType"],
            "image/webp");
  // Eve has team_perm 1, and team pictures need 2.
  EXPECT_EQ(put(eve_token, "teamImages/t1", png_of_size(10)).status, 403);
  EXPECT_EQ(put(ann_token, "teamImages/t2", png_of_size(10)).status, 403);
  // An unknown picture folder gets 404 rather than 403.
  EXPECT_EQ(put(ann_token, "otherImages/" + ann, png_of_size(10)).status, 404);
}

TEST(PictureAddress, StoredWithoutThePortOfTheRunThatMadeThem) {
  const std::string name = "AbC_12-x";
  const std::string path = "/storage/o/" + name;
  for (const auto& [given, stored] : std::vector<std::pair<std::string, std::string>>{
           {"", ""},
           {path, path},
           {"http://127.0.0.1:41234" + path, path},
           {"http://localhost:9" + path, path},
           {"http://[::1]:5000" + path, path},
           {"http://127.0.0.1" + path, path},
           {"https://pictures.example.org" + path, "https://pictures.example.org" + path},
           {"http://127.0.0.1:41234/other/" + name, "http://127.0.0.1:41234/other/" + name},
           {"http://127.0.0.1.example.org" + path, "http://127.0.0.1.example.org" + path},
       }) {
    EXPECT_EQ(stored_picture_address("imageUrl", given), stored) << given;
  }
  // A bare stored path is shown under the given origin. A stored loopback address is moved to the
  // origin only when that origin is itself loopback. Any other address, and the empty one, is
  // shown unchanged.
  for (const auto& [origin, stored, shown] : std::vector<std::array<std::string, 3>>{
           {"http://127.0.0.1:5", path, "http://127.0.0.1:5" + path},
           {"http://127.0.0.1:5", "http://localhost:41234" + path, "http://127.0.0.1:5" + path},
           {"https://team.example.org", path, "https://team.example.org" + path},
           {"https://team.example.org", "http://127.0.0.1:41234" + path, "http://127.0.0.1:41234" + path},
           {"http://127.0.0.1:5", "https://pictures.example.org/a.png", "https://pictures.example.org/a.png"},
           {"http://127.0.0.1:5", "", ""},
       }) {
    EXPECT_EQ(picture_address(origin, stored), shown) << origin << " " << stored;
  }
  // The cases are an empty name, a dot-dot segment, a nested path, a foreign scheme, a path
  // outside storage and a data URL. Each throws ApiError invalid-argument, and the message starts
  // with the field name passed in.
  for (const std::string bad : {"/storage/o/", "/storage/o/../secret", "/storage/o/a/b", "javascript:alert(1)",
                                "/elsewhere.png", "data:image/png;base64,AAAA"}) {
    try {
      stored_picture_address("imageUrl", bad);
      ADD_FAILURE() << bad << " was taken";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.code, "invalid-argument") << bad;
      EXPECT_TRUE(std::string(e.what()).starts_with("imageUrl: ")) << e.what();
    }
  }
}

TEST(PictureAddress, APictureStillLoadsAfterARestartOnAnotherPort) {
  TempDir dir;
  std::string path;
  std::string uid;
  {
    Running first(dir.path());
    uid = first.seed({{"email", "pic@example.org"}, {"emailVerified", true}});
    const std::string token = first.id_token(uid);
    const auto put = http(first.port, "PUT", "/storage/userImages/" + uid, png_of_size(64),
                          {{"Authorization", "Bearer " + token}});
    ASSERT_EQ(put.status, 200) << put.body;
    // The download address is a bare path, with no host or port of this run.
    path = put.json()["downloadUrl"];
    EXPECT_TRUE(path.starts_with("/storage/o/")) << path;
    // A page of an older run hands back the address with that run's port: it is kept as the path.
    const auto profile = http(first.port, "PUT", "/core/users",
                              Json{{"imageUrl", "http://127.0.0.1:" + std::to_string(first.port) + path}}.dump(),
                              {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    ASSERT_EQ(profile.status, 200) << profile.body;
  }
  // The first run has been destroyed, and its folder is opened again by a new back-end.
  Running again(dir.path());  // on a port the system picks again
  const Json session = again.sign_in(uid);
  // photoURL keeps the bare path that was stored, even though the profile update handed in a full
  // URL with the old port.
  EXPECT_EQ(session["user"]["photoURL"], path);
  // The ID token, minted by this run, names the picture under this run's address.
  const std::string token = session["idToken"];
  const auto first_dot = token.find('.');
  const auto claims = base64url_decode(token.substr(first_dot + 1, token.rfind('.') - first_dot - 1));
  ASSERT_TRUE(claims);
  // The picture claim joins this run's URL with the stored path, so it points at the current port.
  EXPECT_EQ(Json::parse(*claims)["picture"], again.server->url() + path);
  const auto fetched = http(again.port, "GET", path);
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.header("content-type"), "image/png");
}

TEST(PictureFiles, FilesWithoutARecordGoAtTheNextStart) {
  TempDir dir;
  std::string path;
  {
    Running first(dir.path());
    const std::string uid = first.seed({{"email", "orphan@example.org"}});
    const auto put = http(first.port, "PUT", "/storage/userImages/" + uid, png_of_size(64),
                          {{"Authorization", "Bearer " + first.id_token(uid)}});
    ASSERT_EQ(put.status, 200) << put.body;
    path = put.json()["downloadUrl"];
  }
  // What a back-end killed between writing a picture and recording it leaves behind.
  const auto blobs = dir.path() / "blobs";
  // These files sit in the blob folder without any record pointing at them.
  for (const char* name : {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"}) {
    std::ofstream(blobs / name) << png_of_size(64);
  }
  Running again(dir.path());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(blobs)) left.push_back(entry.path().filename());
  ASSERT_EQ(left.size(), 1u);
  // The one file left is the recorded picture: its address is kPicturePrefix followed by the file
  // name.
  EXPECT_EQ(kPicturePrefix.data() + left[0], path) << "the recorded picture stays";
  EXPECT_EQ(http(again.port, "GET", path).status, 200);
}

TEST_F(Backend, ListenersGetSnapshotsInCommitOrderAndEndWhenAccessGoes) {
  const std::string ann = b.seed({{"email", "ann@example.org"}, {"claims", {{"team_id", "t1"}, {"team_perm", 1}}}});
  const std::string token = b.id_token(ann);
  WsClient ws = listen_as(b.port, token);
  ws.send_text(Json{{"type", "subscribe"}, {"id", "doc"}, {"doc", "team-data/t1/bike-info/b1"}}.dump());
  ws.send_text(Json{{"type", "subscribe"},
                    {"id", "list"},
                    {"query", {{"collection", "team-data/t1/bike-info"}, {"where", {{{"field", "brand"}, {"value", "A"}}}}}}}
                   .dump());
  // The first answer is for the document listener, whose document does not exist yet. The second
  // is the empty list of the query listener. Both are counted by the test-control route.
  auto first = ws.recv_json();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["id"], "doc");
  EXPECT_EQ((*first)["doc"]["exists"], false);
  auto second = ws.recv_json();
  EXPECT_EQ((*second)["docs"], Json::array());
  EXPECT_EQ(b.control("GET", "/__test/listeners").json()["listeners"], 2);

  // The list snapshot's version is the floor that every later document snapshot must exceed.
  std::int64_t last = (*second)["version"];
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(b.commit(token, Json::array({set_op("team-data/t1/bike-info/b1", {{"brand", "A"}, {"n", i}})})).status, 200);
  }
  int docs = 0, lists = 0;
  // Five commits that match both listeners give ten snapshots. For each listener, n arrives as 0,
  // 1, 2, 3, 4 in commit order, and document versions rise strictly.
  for (int i = 0; i < 10; ++i) {
    const auto s = ws.recv_json();
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["type"], "snapshot");
    EXPECT_GT((*s)["version"].get<std::int64_t>(), (*s)["id"] == "doc" ? last : 0);
    if ((*s)["id"] == "doc") {
      EXPECT_EQ((*s)["doc"]["data"]["n"], docs++);
      last = (*s)["version"];
    } else {
      EXPECT_EQ((*s)["docs"][0]["data"]["n"], lists++);
    }
  }
  // A document the query does not match, in the same collection: no list snapshot.
  b.commit(token, Json::array({set_op("team-data/t1/bike-info/b2", {{"brand", "B"}})}));
  // b2 has brand B and matches neither listener, so the next two messages both come from this b1
  // commit: first the document, then the list with one entry.
  b.commit(token, Json::array({set_op("team-data/t1/bike-info/b1", {{"brand", "A"}, {"n", 99}})}));
  auto s = ws.recv_json();
  EXPECT_EQ((*s)["id"], "doc");
  s = ws.recv_json();
  EXPECT_EQ((*s)["id"], "list");
  EXPECT_EQ((*s)["docs"].size(), 1u);

  // Leaving the team ends both listeners.
  b.seed({{"uid", ann}, {"email", "ann@example.org"}, {"claims", Json::object()}, {"userDocument", false}});
  std::set<std::string> ended;
  for (int i = 0; i < 2; ++i) {
    const auto e = ws.recv_json();
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["type"], "error");
    EXPECT_EQ((*e)["code"], "permission-denied");
    ended.insert((*e)["id"].get<std::string>());
  }
  EXPECT_EQ(ended, (std::set<std::string>{"doc", "list"}));
  EXPECT_EQ(b.control("GET", "/__test/listeners").json()["listeners"], 0);

  // The socket is still usable after its listeners ended. A subscription it may not read gets
  // permission-denied, and an unreadable message gets invalid-argument.
  ws.send_text(Json{{"type", "subscribe"}, {"id", "x"}, {"doc", "user-data/someone-else"}}.dump());
  EXPECT_EQ((*ws.recv_json())["code"], "permission-denied");
  ws.send_text("{not json");
  EXPECT_EQ((*ws.recv_json())["code"], "invalid-argument");
  WsClient anonymous;
  anonymous.connect(b.port);
  // This socket never sent an auth message, so its subscription gets unauthenticated.
  anonymous.send_text(Json{{"type", "subscribe"}, {"id", "x"}, {"doc", "user-data/" + ann}}.dump());
  EXPECT_EQ((*anonymous.recv_json())["code"], "unauthenticated");
}

TEST_F(Backend, AListenerIsCheckedAgainOnEveryCommit) {
  // A CAD sync record is readable by its address only: handing it to another
  // address in a later commit ends the listener instead of showing it the record.
  const std::string ann = b.seed({{"email", "ann.sync@example.org"}});
  const std::string record = "sync-data/fusion/records/r-handover";
  // Writes the record through the test-control route, and listeners see that write as they see a
  // commit.
  const auto seed = [&](const std::string& user, int n) {
    const Json docs{{"documents", {{{"path", record}, {"data", {{"user", user}, {"n", n}}}}}}};
    ASSERT_EQ(b.control("POST", "/__test/documents", docs).status, 200);
  };
  seed("ann.sync@example.org", 1);
  WsClient ws = listen_as(b.port, b.id_token(ann));
  ws.send_text(Json{{"type", "subscribe"}, {"id", "r"}, {"doc", record}}.dump());
  const auto first = ws.recv_json();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["doc"]["data"]["n"], 1);
  // The record now belongs to another address. The listener gets an error without the document,
  // and it is removed.
  seed("bob.sync@example.org", 2);
  const auto next = ws.recv_json();
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["type"], "error") << next->dump();
  EXPECT_EQ((*next)["code"], "permission-denied");
  EXPECT_FALSE(next->contains("doc"));
  EXPECT_EQ(b.control("GET", "/__test/listeners").json()["listeners"], 0);
}

TEST_F(Backend, TestControlFaultsAndItsToken) {
  // Test-control routes need the X-Test-Control header with the run's token; a wrong token and a
  // missing one both get 401.
  EXPECT_EQ(http(b.port, "POST", "/__test/reset", "", {{"X-Test-Control", "wrong"}}).status, 401);
  EXPECT_EQ(http(b.port, "POST", "/__test/reset").status, 401);
  const std::string uid = b.seed({{"email", "f@example.org"}});
  const std::string token = b.id_token(uid);
  const Json get = {{"path", "user-data/" + uid}};

  // times 1 makes the fault apply to one request only, so the next identical call gets 200.
  b.control("POST", "/__test/faults",
            {{"faults", {{{"path", "/db/get"}, {"status", 503}, {"code", "unavailable"}, {"times", 1}}}}});
  const auto faulty = post_json(b.port, "/db/get", get, token);
  EXPECT_EQ(faulty.status, 503);
  EXPECT_EQ(faulty.json()["code"], "unavailable");
  EXPECT_EQ(post_json(b.port, "/db/get", get, token).status, 200);

  // A fault for one user leaves everyone else's requests alone.
  const std::string other = b.seed({{"email", "g@example.org"}});
  // With a uid set, only that user's requests fail. This fault gives no status and is answered
  // 503.
  b.control("POST", "/__test/faults", {{"faults", {{{"path", "/db/get"}, {"uid", other}, {"times", 1}}}}});
  EXPECT_EQ(post_json(b.port, "/db/get", get, token).status, 200);
  EXPECT_EQ(post_json(b.port, "/db/get", {{"path", "user-data/" + other}}, b.id_token(other)).status, 503);

  b.control("POST", "/__test/faults", {{"faults", {{{"path", "/db/get"}, {"unavailable", true}, {"times", 1}}}}});
  // Status 0 from http means no HTTP answer came at all.
  EXPECT_EQ(post_json(b.port, "/db/get", get, token).status, 0);
  b.control("POST", "/__test/faults", {{"faults", {{{"path", "/db/get"}, {"delayMs", 300}, {"times", 1}}}}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(post_json(b.port, "/db/get", get, token).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // Without times, the fault stays until the DELETE below. Until then the WebSocket handshake gets
  // no answer, which connect reports as 0.
  b.control("POST", "/__test/faults", {{"faults", {{{"path", "/db/listen"}, {"unavailable", true}}}}});
  WsClient ws;
  EXPECT_EQ(ws.connect(b.port), 0);
  b.control("DELETE", "/__test/faults");
  EXPECT_EQ(ws.connect(b.port), 101);

  const auto log = b.control("GET", "/__test/requests").json()["requests"];
  const auto gets = std::count_if(log.begin(), log.end(), [](const Json& e) { return e["path"] == "/db/get"; });
  // Six /db/get calls were made above, the faulted, dropped and delayed ones included, and the
  // request log counts all of them.
  EXPECT_EQ(gets, 6);
  // Mail put into the outbox through test control can be read by the addressee through their own
  // outbox route.
  b.control("POST", "/__test/outbox", {{"to", "f@example.org"}, {"subject", "Code"}, {"text", "Your code: 123456"}});
  EXPECT_EQ(b.control("GET", "/__test/outbox").json()["mail"][0]["subject"], "Code");
  const auto mine = http(b.port, "GET", "/core/users/outbox", "", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(mine.json()["mail"][0]["text"], "Your code: 123456");

  EXPECT_EQ(b.control("POST", "/__test/reset").status, 200);
  // Reset removes the seeded accounts, so the token minted before it no longer authenticates.
  EXPECT_EQ(post_json(b.port, "/db/get", get, token).status, 401);  // the account is gone

  TempDir plain_dir;
  // With test control off, its routes answer 404 and no token file is written.
  Running plain(plain_dir.path(), false);
  EXPECT_EQ(http(plain.port, "POST", "/__test/reset").status, 404);
  EXPECT_FALSE(std::filesystem::exists(plain_dir.path() / kTestTokenFile));
}

TEST_F(Backend, FolderIsPrivateAndItsSecretIsItsOwn) {
  const auto root = dir.path() / "data";
  // The folder and blob folder are 0700, and the secret, database and test token files are 0600.
  EXPECT_EQ(mode_of(root), 0700);
  EXPECT_EQ(mode_of(root / kSecretFile), 0600);
  EXPECT_EQ(mode_of(root / kDatabaseFile), 0600);
  EXPECT_EQ(mode_of(root / kBlobFolder), 0700);
  EXPECT_EQ(mode_of(root / kTestTokenFile), 0600);

  TempDir loose;
  // A folder that already exists with looser permissions is tightened to 0700 when the back-end
  // starts on it.
  std::filesystem::permissions(loose.path(), std::filesystem::perms(0755));
  Running other(loose.path());
  EXPECT_EQ(mode_of(loose.path()), 0700);
  std::ifstream a(root / kSecretFile, std::ios::binary), c(loose.path() / kSecretFile, std::ios::binary);
  const std::string sa((std::istreambuf_iterator<char>(a)), {}), sc((std::istreambuf_iterator<char>(c)), {});
  EXPECT_EQ(sa.size(), kSecretBytes);
  // Each folder gets its own secret of kSecretBytes bytes, so two folders never share one here.
  EXPECT_NE(sa, sc);
}

TEST_F(Backend, ASecondBackEndOnTheFolderIsTurnedAwayWithTheRunningUrl) {
  Options o;
  o.data_dir = dir.path() / "data";
  try {
    // The fixture's back-end already holds this folder. A second start throws FolderBusy, which
    // carries the running back-end's URL.
    Server::start(o);
    FAIL() << "a second back-end started on the same folder";
  } catch (const FolderBusy& busy) {
    EXPECT_EQ(busy.url, b.server->url());
  }
  // start_or_attach does not fail here: it answers with no server of its own and the URL of the
  // one already running.
  const auto local = start_or_attach(o);
  EXPECT_FALSE(local.own);
  EXPECT_EQ(local.url, b.server->url());
}

// A listening socket on 127.0.0.1:port (another program holding the port).
int hold_port(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binds only the loopback address; answers -1 when bind or listen fails.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(LocalBackend, KeepsItsPortAcrossStartsWhenFreeAndFallsBackWhenTaken) {
  TempDir dir;
  Options o;
  o.data_dir = dir.path() / "data";
  // Each start owns its server, reports the URL of its own port, and stops the server before
  // returning that port.
  const auto start = [&] {
    auto local = start_or_attach(o);
    EXPECT_TRUE(local.own);
    const std::uint16_t port = local.own->port();
    EXPECT_EQ(local.url, "http://127.0.0.1:" + std::to_string(port));
    local.own->stop();
    return port;
  };
  const std::uint16_t first = start();
  // The port used is written down in the folder and reused on the next start.
  EXPECT_EQ(kept_port(o.data_dir), first);
  EXPECT_EQ(start(), first);

  // Another program has the port meanwhile: a free one, kept from then on.
  const int held = hold_port(first);
  ASSERT_GE(held, 0);
  const std::uint16_t second = start();
  EXPECT_NE(second, first);
  EXPECT_EQ(kept_port(o.data_dir), second);
  ::close(held);

  // Whatever the file holds, the back-end starts.
  for (const char* text : {"", "abc\n", "0\n", "70000\n", "-5\n", "123456789\n", "80 81\n", "\xff\xfe"}) {
    {
      std::ofstream(o.data_dir / kPortFile, std::ios::trunc) << text;
    }
    EXPECT_FALSE(kept_port(o.data_dir)) << text;
    const std::uint16_t port = start();
    EXPECT_NE(port, 0) << text;
    EXPECT_EQ(kept_port(o.data_dir), port) << text;
  }
}

// Reads until the back-end closes the connection; false when it stays open
// for `patience` (the deadline is far shorter).
bool closed_by_backend(int fd, std::chrono::seconds patience = std::chrono::seconds(20)) {
  // Polls in 100 ms steps. Any data read is thrown away, and a recv of 0 or an error counts as
  // closed.
  const auto until = std::chrono::steady_clock::now() + patience;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

TEST(BackendConnections, SlowOrIdleClientsAreClosedAndOthersStillServed) {
  TempDir dir;
  // Allows 300 ms to finish the headers and a 300 ms grace for the body, then requires at least
  // 1024 body bytes a second. The sweep runs every 50 ms.
  ConnectionLimits limits;
  limits.header_ms = 300;
  limits.body_grace_ms = 300;
  limits.body_bytes_per_s = 1024;
  limits.sweep_ms = 50;
  Running b(dir.path(), true, {}, limits);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(b.port) + "\r\n";
  struct Case {
    const char* what;
    std::string sent;
  };
  // The cases are a connection with nothing sent, a header block with no blank line, and a body
  // sending 10 of the 100000 bytes it announced.
  const Case cases[] = {
      {"a connection that sends nothing", ""},
      {"headers that never end", "GET / HTTP/1.1\r\n" + host + "X-Slow: 1\r\n"},
      {"a body that stops short", "POST /db/commit HTTP/1.1\r\n" + host +
                                      "Content-Length: 100000\r\n\r\n0123456789"},
  };
  std::vector<int> fds;
  for (const auto& c : cases) {
    const int fd = testing::connect_to(b.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testing::write_all(fd, c.sent));
    fds.push_back(fd);
  }
  for (std::size_t i = 0; i < fds.size(); ++i) {
    EXPECT_TRUE(closed_by_backend(fds[i])) << cases[i].what;
    ::close(fds[i]);
  }
  // After the stalled connections are closed, a normal request is still served.
  EXPECT_EQ(http(b.port, "GET", "/").status, 200);
}

TEST(BackendConnections, BeyondTheCapNewcomersAreClosedUntilRoomIsMade) {
  TempDir dir;
  ConnectionLimits limits;
  limits.max_connections = 8;
  Running b(dir.path(), true, {}, limits);
  // Connections are accepted in the order they came: the first eight are taken.
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) held.push_back(testing::connect_to(b.port));
  const int ninth = testing::connect_to(b.port);
  // With eight connections held, the ninth is closed by the back-end, and none of the eight is
  // closed or answered meanwhile.
  EXPECT_TRUE(closed_by_backend(ninth));
  ::close(ninth);
  for (const int fd : held) {
    pollfd p{fd, POLLIN, 0};
    // A poll of 0 with no wait means no data and no hang-up on that socket.
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a held connection was closed";
  }
  // Status 0 means no answer came while all eight places were taken.
  EXPECT_EQ(http(b.port, "GET", "/").status, 0) << "no room yet";
  for (const int fd : held) ::close(fd);
  testing::HttpResponse r;
  // Retries up to 200 times, since the back-end may not yet have seen the eight closes.
  for (int i = 0; i < 200 && r.status != 200; ++i) r = http(b.port, "GET", "/");  // until the closes are seen
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(b.log->all().find("refused"), std::string::npos) << b.log->all();
}

TEST(BackendConnections, AcceptingResumesAfterTheProcessRanOutOfDescriptors) {
  TempDir dir;
  Running b(dir.path());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Counts this process's open descriptors; the limit is then set 32 above that.
  const auto in_use = static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
  rlimit low = saved;
  low.rlim_cur = in_use + 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The client socket is created before the filler, so it exists once descriptors run out.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::vector<int> filler;
  // Opens /dev/null until open fails, leaving the process, and with it the in-process back-end, no
  // descriptor to accept with.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  // The connection waits in the queue while the back-end cannot take it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(b.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // connect still succeeds, because the kernel queues the connection until it is accepted.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(testing::write_all(client, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b.port) +
                                             "\r\nConnection: close\r\n\r\n"));
  // Waits up to about two seconds, in 10 ms polls, for the back-end to log that it paused
  // accepting.
  for (int i = 0; i < 200; ++i) {  // until the back-end has met the wall
    if (b.log->all().find("accepting paused") != std::string::npos) break;
    pollfd p{client, POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  // Frees the descriptors and restores the limit; the back-end must then accept the queued
  // connection and answer it.
  for (const int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_NE(b.log->all().find("accepting paused"), std::string::npos) << b.log->all();
  std::string answer;
  char buf[4096];
  pollfd p{client, POLLIN, 0};
  // Reads until the connection closes or 20 seconds pass without data.
  while (::poll(&p, 1, 20'000) > 0) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(client);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 80);
  EXPECT_EQ(http(b.port, "GET", "/").status, 200);
}

TEST_F(Backend, AMessageInManyFramesIsHeldToTheMessageLimit) {
  WsClient ws;
  ASSERT_EQ(ws.connect(b.port), 101);
  // The first flag of send_fragment opens a message and the last one marks it final. None of these
  // frames is final, so the message keeps growing, at 60 KiB a frame, past the message limit.
  const std::string piece(60 * 1024, 'x');  // each frame is under the frame limit
  bool sending = ws.send_fragment(true, piece, false);
  // Stops sending once a send fails, which happens when the back-end has already closed the
  // socket.
  for (int i = 0; i < 160 && sending; ++i) sending = ws.send_fragment(false, piece, false);
  EXPECT_FALSE(ws.recv(20'000));
  EXPECT_TRUE(ws.closed() || !sending);
  EXPECT_NE(b.log->all().find("dropped a WebSocket"), std::string::npos) << b.log->all();
  // A whole message of many small frames within the limit is fine.
  WsClient ok;
  ASSERT_EQ(ok.connect(b.port), 101);
  // Three small frames join into one JSON auth message. Its token is invalid, so the answer is an
  // error, which shows the frames were read as one message.
  ok.send_fragment(true, R"({"type":)", false);
  ok.send_fragment(false, R"("auth","token":)", false);
  ok.send_fragment(false, R"("nope"})", true);
  const auto answer = ok.recv_json();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["type"], "error");
}

TEST(BackendConnections, AListeningSocketThatNeverSignsInIsClosed) {
  TempDir dir;
  ConnectionLimits limits;
  // A listening socket has 300 ms to send its auth message.
  limits.socket_auth_ms = 300;
  Running b(dir.path(), true, {}, limits);
  const std::string uid = b.seed({{"email", "early@example.org"}});
  WsClient signed_in, silent;
  ASSERT_EQ(signed_in.connect(b.port), 101);
  signed_in.send_text(Json{{"type", "auth"}, {"token", b.id_token(uid)}}.dump());
  ASSERT_TRUE(signed_in.recv_json());  // authenticated
  ASSERT_EQ(silent.connect(b.port), 101);
  EXPECT_FALSE(silent.recv(20'000));
  // Close code 1008 is the WebSocket code for a policy violation.
  EXPECT_EQ(silent.close_code(), 1008);
  // The one that signed in (and was opened first) is still served.
  signed_in.send_text(Json{{"type", "subscribe"}, {"id", "s1"}, {"doc", "user-data/" + uid}}.dump());
  const auto snapshot = signed_in.recv_json();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ((*snapshot)["type"], "snapshot");
}

TEST(BackendConnections, TheCapStaysBelowTheDescriptorLimit) {
  // A limit of 1024 descriptors with 24 in use gives 875 connections.
  EXPECT_EQ(connection_cap(1024, 24), 875u);
  EXPECT_LT(connection_cap(1024, 300), 1024u - 300u);
  // Only 4 descriptors are left, but the cap is still 16.
  EXPECT_EQ(connection_cap(64, 60), 16u);  // a floor, whatever the room
}

TEST(BackendStart, ADamagedDatabaseStopsTheStartAndIsLeftAsItIs) {
  TempDir dir;
  { Running first(dir.path()); }
  const auto db = dir.path() / kDatabaseFile;
  {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);  // the first page's tree header: the schema cannot be read
    f.write("garbage garbage garbage garbage", 31);
  }
  // Keeps the damaged bytes so the test can show that a refused start changes nothing in the file.
  std::ifstream before_in(db, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(before_in)), {});
  Options o;
  o.data_dir = dir.path();
  try {
    Server::start(o);
    FAIL() << "started on a damaged database";
  } catch (const StartError& e) {
    // The error names the database file and says the file was left as it is.
    EXPECT_NE(std::string(e.what()).find(db.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("left as it is"), std::string::npos) << e.what();
  }
  std::ifstream after_in(db, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after_in)), {}), before);

  // A file of plain text is refused as well.
  std::ofstream(db, std::ios::trunc) << "this is not a database at all, just some text";
  EXPECT_THROW(Server::start(o), StartError);

  // An emptied file is damage too, not a new empty database.
  std::ofstream(db, std::ios::trunc).close();
  try {
    Server::start(o);
    FAIL() << "started on an empty database file";
  } catch (const StartError& e) {
    EXPECT_NE(std::string(e.what()).find("it holds no back-end data"), std::string::npos) << e.what();
  }
  // The refused start leaves the empty file at zero bytes rather than filling it.
  EXPECT_EQ(std::filesystem::file_size(db), 0u);
}

TEST_F(Backend, NoPasswordTokenOrCodeOfTheRunReachesTheLog) {
  const std::string password = "secret-password-42";
  const auto up = post_json(b.port, "/identity/sign-up", {{"email", "log@example.org"}, {"password", password}});
  const std::string id_token = up.json()["idToken"];
  const std::string refresh = up.json()["refreshToken"];
  const std::string custom = b.control("POST", "/__test/custom-tokens", {{"uid", up.json()["user"]["uid"]}}).json()["token"];
  // Each call below handles a secret in a different way: a password, an ID, refresh or custom
  // token, a mailed code, or a picture name.
  post_json(b.port, "/identity/sign-in-custom", {{"token", custom}});
  post_json(b.port, "/identity/sign-in", {{"email", "log@example.org"}, {"password", password}});
  post_json(b.port, "/identity/sign-in", {{"email", "log@example.org"}, {"password", "wrong-" + password}});
  post_json(b.port, "/identity/refresh", {{"refreshToken", refresh}});
  post_json(b.port, "/db/get", {{"path", "user-data/x"}}, id_token + "tampered");
  b.control("POST", "/__test/outbox", {{"to", "log@example.org"}, {"subject", "Code"}, {"text", "code 987654"}});
  const auto pic = http(b.port, "PUT", "/storage/userImages/" + up.json()["user"]["uid"].get<std::string>(),
                        png_of_size(64), {{"Authorization", "Bearer " + id_token}});
  const std::string url = pic.json()["downloadUrl"];
  // The picture's file name is the last piece of its download address.
  const std::string name = url.substr(url.rfind('/') + 1);
  http(b.port, "GET", "/storage/o/" + name);

  const std::string log = b.log->all();
  const std::string requests = b.control("GET", "/__test/requests").body;
  // Shows that the log does record the sign-in requests, only without their secrets.
  EXPECT_NE(log.find("/identity/sign-in"), std::string::npos);
  // The list includes the signature part of the ID token on its own, the mailed code and the
  // picture file name. None of them may appear in the log or in the request log.
  for (const std::string& secret : {password, id_token, id_token.substr(id_token.rfind('.') + 1), refresh, custom,
                                    std::string("987654"), name, b.control_token}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(requests.find(secret), std::string::npos) << secret;
  }
}

TEST_F(Backend, WebSiteAndBadRequests) {
  const auto index = http(b.port, "GET", "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.header("content-type").substr(0, 9), "text/html");
  // Any other page path serves the same index.html.
  EXPECT_EQ(http(b.port, "GET", "/main").body, index.body);  // the page routes itself
  EXPECT_EQ(http(b.port, "GET", "/assets/main-AbCd1234.js").header("content-type"), "text/javascript");
  // An unknown API path gets 404, and GET on a route that takes only POST gets 405.
  EXPECT_EQ(http(b.port, "GET", "/identity/nothing").status, 404);
  EXPECT_EQ(http(b.port, "GET", "/db/commit").status, 405);

  const std::string token = b.id_token(b.seed({{"email", "web@example.org"}}));
  // The JSON is cut off after its first bracket.
  const auto bad = http(b.port, "POST", "/db/commit", "{\"writes\": [", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json(), (Json{{"code", "invalid-argument"}, {"message", "body: not valid JSON"}}));

  // A site folder given on the command line: its files, never a file outside it.
  TempDir site;
  std::ofstream(site.path() / "index.html") << "<p>folder site</p>";
  std::filesystem::create_directory(site.path() / "web");
  std::ofstream(site.path() / "secret.txt") << "outside";
  // Leaves index.html inside web, secret.txt outside it, and a symlink inside web that points at
  // secret.txt.
  std::filesystem::rename(site.path() / "index.html", site.path() / "web" / "index.html");
  std::filesystem::create_symlink(site.path() / "secret.txt", site.path() / "web" / "link.txt");
  TempDir data;
  Options o;
  o.data_dir = data.path();
  o.web_root = site.path() / "web";
  auto server = Server::start(o);
  const auto port = server->port();
  EXPECT_EQ(http(port, "GET", "/").body, "<p>folder site</p>");
  // The cases are a dot-dot path, the same path percent-encoded, and the symlink leading out of
  // the folder. None of them may return the text of the file outside.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/link.txt"}) {
    EXPECT_EQ(http(port, "GET", path).body.find("outside"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace kinetrix::backend
