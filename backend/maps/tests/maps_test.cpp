// Map access and the map file route over the real server: signed addresses,
// their expiry, byte ranges, and the answer without a basemap file.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.hpp"
#include "maps/maps.hpp"

namespace kinetrix::backend {
namespace {

using testing::Running;
using testing::TempDir;
using testing::Headers;
using testing::http;
using testing::HttpResponse;

// Path and query of an address the back-end handed out.
std::string local_part(const std::string& url) {
  const auto at = url.find("/maps/files/");
  return at == std::string::npos ? "" : url.substr(at);
}

class Maps : public ::testing::Test {
 protected:
  void install(const char* name, const std::string& bytes) {
    std::filesystem::create_directories(data / "maps");
    std::ofstream(data / "maps" / name, std::ios::binary) << bytes;
  }
  HttpResponse access_answer() {
    return http(b->port, "GET", "/core/maps/access", "", {{"Authorization", "Bearer " + token}});
  }
  HttpResponse fetch(const std::string& target, Headers headers = {}) { return http(b->port, "GET", target, "", headers); }

  TempDir dir;
  std::filesystem::path data = dir.path() / "data";
  std::unique_ptr<Running> b = std::make_unique<Running>(data);
  std::string uid = b->seed({{"email", "ann@example.org"}, {"emailVerified", true}});
  std::string token = b->id_token(uid);
};

TEST_F(Maps, WithoutABasemapAccessAnswers503AndNeedsASignedInCaller) {
  EXPECT_EQ(http(b->port, "GET", "/core/maps/access").status, 401);
  const auto r = access_answer();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.json()["code"], "maps-not-configured");
  EXPECT_NE(r.json()["message"].get<std::string>().find("maps/basemap.pmtiles"), std::string::npos);
}

TEST_F(Maps, SignedAddressesServeRangesWithAnETag) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i % 251);
  install(maps::kBasemapFile, bytes);
  const std::int64_t now_s =
      b->control("POST", "/__test/clock", Json{{"advanceMs", 0}, {"hold", true}}).json()["now"].get<std::int64_t>() / 1000;
  const auto r = access_answer();
  ASSERT_EQ(r.status, 200) << r.body;
  const Json a = r.json();
  EXPECT_TRUE(a["terrain"].is_null());
  EXPECT_EQ(a["basemap"]["expires"].get<std::int64_t>(), now_s + maps::kAddressLifetimeS);
  const std::string target = local_part(a["basemap"]["url"]);
  ASSERT_FALSE(target.empty());

  const auto part = fetch(target, {{"Range", "bytes=10-19"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, bytes.substr(10, 10));
  EXPECT_EQ(part.header("content-range"), "bytes 10-19/1000");
  EXPECT_FALSE(part.header("etag").empty());

  // A range running past the end is cut to the file (a small archive's first read).
  const auto head = fetch(target, {{"Range", "bytes=0-16383"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.body, bytes);
  EXPECT_EQ(fetch(target, {{"Range", "bytes=-5"}}).body, bytes.substr(995));
  EXPECT_EQ(fetch(target, {{"Range", "bytes=1000-"}}).status, 416);
  // A range the back-end refuses is ignored by its own rules: the whole file, never the server library's guess.
  for (const char* refused : {"bytes=9-5", "bytes=0-1,4-5", "bytes=a-5", "items=0-5", "bytes=5-2,0-0"}) {
    const auto r = fetch(target, {{"Range", refused}});
    EXPECT_EQ(r.status, 200) << refused;
    EXPECT_EQ(r.body, bytes) << refused;
    EXPECT_EQ(r.header("content-range"), "") << refused;
  }
  const auto whole = fetch(target);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes);
  EXPECT_EQ(whole.header("etag"), part.header("etag"));

  // The terrain address appears once its file is there.
  install(maps::kTerrainFile, "terrain");
  EXPECT_EQ(fetch(local_part(access_answer().json()["terrain"]["url"]), {{"Range", "bytes=0-2"}}).body, "ter");
}

TEST_F(Maps, BadOrExpiredSignaturesAre403) {
  install(maps::kBasemapFile, "basemap bytes");
  install(maps::kTerrainFile, "terrain bytes");
  // The clock stands still, so the addresses' last valid millisecond is known.
  const std::int64_t issued_ms =
      b->control("POST", "/__test/clock", Json{{"advanceMs", 0}, {"hold", true}}).json()["now"].get<std::int64_t>();
  const Json a = access_answer().json();
  const std::string basemap = local_part(a["basemap"]["url"]);
  const std::string terrain = local_part(a["terrain"]["url"]);
  ASSERT_EQ(fetch(basemap).status, 200);

  std::string flipped = basemap;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  std::string other_user = basemap;
  // Another letter at the user's first place (the uid may well begin with "Z").
  char& first = other_user[other_user.find("u=") + 2];
  first = first == 'Z' ? 'Y' : 'Z';
  std::string later = basemap;
  const auto e = later.find("e=") + 2;
  later.replace(e, later.find('&', e) - e, std::to_string(a["basemap"]["expires"].get<std::int64_t>() + 86'400));
  const std::string moved = "/maps/files/terrain.pmtiles" + basemap.substr(basemap.find('?'));
  for (const std::string& target :
       {flipped, other_user, later, moved, basemap.substr(0, basemap.find('?')), basemap.substr(0, basemap.find("&s="))}) {
    const auto r = fetch(target);
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_EQ(r.json()["code"], "invalid-map-address");
  }
  EXPECT_EQ(fetch(terrain).status, 200);

  // Valid for seven days from the second they were made in, then refused.
  const std::int64_t expires_ms = (issued_ms / 1000 + maps::kAddressLifetimeS) * 1000;
  b->control("POST", "/__test/clock", Json{{"advanceMs", expires_ms - 1 - issued_ms}});
  EXPECT_EQ(fetch(basemap).status, 200);
  b->control("POST", "/__test/clock", Json{{"advanceMs", 1}});
  EXPECT_EQ(fetch(basemap).status, 403);
  // No signed address reaches the log.
  EXPECT_EQ(b->log->all().find("s="), std::string::npos);
}

TEST(MapRange, ReadsOneRangeOrNone) {
  struct Case {
    const char* header;
    bool present;
    std::uint64_t first, last;
    bool unsatisfiable;
  };
  const Case cases[] = {
      {"", false, 0, 0, false},          {"bytes=0-9", true, 0, 9, false},     {"bytes=5-", true, 5, 99, false},
      {"bytes=-10", true, 90, 99, false}, {"bytes=-500", true, 0, 99, false},  {"bytes=90-500", true, 90, 99, false},
      {"bytes=100-", true, 0, 0, true},   {"bytes=9-5", false, 0, 0, false},   {"bytes=0-1,4-5", false, 0, 0, false},
      {"items=0-5", false, 0, 0, false},  {"bytes=a-5", false, 0, 0, false},   {"bytes=-0", true, 0, 0, true},
  };
  for (const auto& c : cases) {
    const auto r = maps::parse_range(c.header, 100);
    ASSERT_EQ(r.has_value(), c.present) << c.header;
    if (!r) continue;
    EXPECT_EQ(r->unsatisfiable, c.unsatisfiable) << c.header;
    if (!c.unsatisfiable) {
      EXPECT_EQ(r->first, c.first) << c.header;
      EXPECT_EQ(r->last, c.last) << c.header;
    }
  }
}

}  // namespace
}  // namespace kinetrix::backend
