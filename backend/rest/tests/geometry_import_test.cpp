// The geometry import route: the address and picture checks, pages fetched
// from a loopback https server with its own authority, pictures, and the
// test control's queued answers.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "harness.hpp"
#include "page_server.hpp"
#include "rest/geometry_import.hpp"
#include "util.hpp"

namespace kinetrix::backend {
namespace {

using testing::http;
using testing::HttpResponse;
using testing::Running;
using testing::TempDir;

// Tests the POST /import/geometry route at three levels. import_url_problem is checked as a pure
// function. The route runs against a back-end whose answers are queued through the test control.
// It also fetches real pages from a PageServer whose port and CA file are passed in through the
// back-end's Options. The GeometryImport fixture seeds a verified user in SetUp and sends raw body
// text with an optional bearer. PageImport declares its page server before the back-end, because
// members are set up in that order and the options lambda reads the server's port and CA.
// Standalone tests build their own servers to set a one-second deadline or per-minute and per-day
// limits.
TEST(ImportUrl, OnlyHttpsAddressesOfPublicHostNamesPass) {
  // Accepted forms include mixed-case host names, an explicit port, a query and fragment, a
  // punycode label, and a host with a trailing dot.
  for (const char* ok : {"https://bikes.example.com/geo", "https://Example.COM", "https://shop.example.com:8443/a?b#c",
                         "https://xn--bcher-kva.example/x", "https://example.com./"}) {
    EXPECT_EQ(rest::import_url_problem(ok), std::nullopt) << ok;
  }
  // Refused forms: non-https schemes; an empty host; localhost and names under it; .local,
  // .internal and .home.arpa names; IPv4 literals written dotted, as one number, in hex or
  // shortened; IPv6 literals; any user info; spaces, underscores or a leading hyphen in a label; a
  // single-label host; and a port out of range or empty.
  for (const char* bad : {"", "http://example.com", "ftp://example.com", "file:///etc/passwd", "https://",
                          "https://localhost/", "https://LOCALHOST:4321/x", "https://app.localhost/",
                          "https://printer.local/", "https://db.internal/", "https://router.home.arpa/",
                          "https://127.0.0.1/", "https://10.0.0.8/", "https://169.254.169.254/latest/meta-data",
                          "https://192.168.1.1:8080/", "https://2130706433/", "https://0x7f.1/", "https://127.1/",
                          "https://[::1]/", "https://[fe80::1]/", "https://user:pw@example.com/", "https://example.com@10.0.0.1/",
                          "https://exa mple.com/", "https://ex_ample.com/", "https://-a.example.com/", "https://intranet/",
                          "https://example.com:99999/", "https://example.com:/"}) {
    EXPECT_NE(rest::import_url_problem(bad), std::nullopt) << bad;
  }
  // A URL carrying 2048 extra path characters is refused for its length.
  EXPECT_NE(rest::import_url_problem("https://example.com/" + std::string(2048, 'a')), std::nullopt);
}

class GeometryImport : public ::testing::Test {
 protected:
  TempDir dir;
  Running b{dir.path() / "data"};
  std::string token;

  void SetUp() override {
    const std::string uid = b.seed(Json{{"email", "ann@example.com"}, {"emailVerified", true}});
    token = b.id_token(uid);
  }

  HttpResponse import(const std::string& body, const std::string& bearer) {
    testing::Headers headers{{"Content-Type", "application/json"}};
    // An empty bearer sends no Authorization header, which the 401 case relies on.
    if (!bearer.empty()) headers.emplace_back("Authorization", "Bearer " + bearer);
    return http(b.port, "POST", "/import/geometry", body, headers);
  }
  // This overload posts JSON signed with the fixture user's token.
  HttpResponse import(const Json& body) { return import(body.dump(), token); }
};

Json image_of(std::size_t bytes, const char* type = "image/png") {
  const std::string raw(bytes, '\x89');
  // sodium_base64_encoded_len counts a terminating NUL that sodium_bin2base64 writes. For example,
  // 10 bytes need 16 characters plus 1, and the resize drops that NUL so the JSON string holds
  // only base64 characters.
  std::string text(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);
  return Json{{"source", "image"}, {"mediaType", type}, {"data", text}};
}

TEST_F(GeometryImport, BytesThatAreNoPictureCannotBeRead) {
  // Both a small body and one of exactly kMaxImportImageBytes pass the size check. The bytes are
  // one repeated value and no real picture, so extraction fails with 422 "import-extract-failed".
  for (const Json& body : {image_of(1000), image_of(rest::kMaxImportImageBytes, "image/webp")}) {
    const auto r = import(body);
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.json()["code"], "import-extract-failed");
  }
}

TEST_F(GeometryImport, BadRequestsGetTheirCodes) {
  struct Case {
    std::string body;
    std::string bearer;
    int status;
    const char* code;
  };
  // A seeded user whose email is not verified gets a valid token but is refused with 403.
  const std::string unverified = b.id_token(b.seed(Json{{"email", "bo@example.com"}, {"emailVerified", false}}));
  // Authentication is checked before the URL: a bad or missing URL gets 400 "import-invalid-url".
  // An image one byte over kMaxImportImageBytes gets 413 "body-too-large". An unsupported media
  // type, bad base64, an unknown source or a non-object body get "invalid-argument".
  const std::vector<Case> cases = {
      {Json{{"source", "url"}, {"url", "https://example.com"}}.dump(), "", 401, "invalid-auth-token"},
      {Json{{"source", "url"}, {"url", "https://example.com"}}.dump(), unverified, 403, "email-not-verified"},
      {Json{{"source", "url"}, {"url", "http://example.com"}}.dump(), token, 400, "import-invalid-url"},
      {Json{{"source", "url"}, {"url", "https://127.0.0.1:4321/__test/reset"}}.dump(), token, 400, "import-invalid-url"},
      {Json{{"source", "url"}, {"url", 7}}.dump(), token, 400, "import-invalid-url"},
      {Json{{"source", "url"}}.dump(), token, 400, "import-invalid-url"},
      {image_of(rest::kMaxImportImageBytes + 1).dump(), token, 413, "body-too-large"},
      {image_of(10, "image/gif").dump(), token, 400, "invalid-argument"},
      {Json{{"source", "image"}, {"mediaType", "image/png"}, {"data", "%%%not base64"}}.dump(), token, 400,
       "invalid-argument"},
      {Json{{"source", "fax"}}.dump(), token, 400, "invalid-argument"},
      {"[1, 2]", token, 400, "invalid-argument"},
      {"{not json", token, 400, nullptr},
      // Past the route's own limit the server refuses the body before reading it.
      {std::string(rest::kMaxGeometryImportBody + 1, ' '), token, 413, nullptr},
  };
  for (const auto& c : cases) {
    const auto r = import(c.body, c.bearer);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 80) << " → " << r.body;
    // The code is compared only where the case names one; value() yields "" when the answer has no
    // code.
    if (c.code) EXPECT_EQ(r.json().value("code", ""), c.code) << r.body;
  }
}

TEST_F(GeometryImport, QueuedAnswersAreGivenInOrderOnceEachAndForgottenOnReset) {
  const Json fitted{{"brand", "Example"}, {"fit", {{"variants", Json::array()}}}};
  // Two answers are queued: one with no status that answers 200 with the fitted body, and a 422
  // with its own code.
  auto r = b.control("POST", "/__test/import-answers",
                     {{"answers", {{{"body", fitted}}, {{"status", 422}, {"body", {{"code", "import-no-geometry"}}}}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // A refused request does not use up an answer.
  EXPECT_EQ(import(Json{{"source", "url"}, {"url", "https://localhost/"}}).status, 400);
  // The first accepted request takes the first queued answer, and the next, an image, takes the
  // second. Once the queue is empty, the third request goes to real extraction and fails with 422
  // as the unreadable picture did above.
  r = import(Json{{"source", "url"}, {"url", "https://example.com/a"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), fitted);
  r = import(image_of(10));
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.json()["code"], "import-no-geometry");
  EXPECT_EQ(import(image_of(10)).status, 422);

  ASSERT_EQ(b.control("POST", "/__test/import-answers", {{"answers", {{{"body", fitted}}}}}).status, 200);
  // Reset drops the answer queued just before it along with the seeded users. A user must be
  // seeded again, and the import then reaches real extraction instead of the queued 200.
  ASSERT_EQ(b.control("POST", "/__test/reset").status, 200);
  const std::string uid = b.seed(Json{{"email", "ann@example.com"}, {"emailVerified", true}});
  token = b.id_token(uid);
  EXPECT_EQ(import(image_of(10)).status, 422);

  // A queued answer with status 100 is refused with 400. The control route without credentials
  // answers 401.
  EXPECT_EQ(b.control("POST", "/__test/import-answers", {{"answers", {{{"status", 100}, {"body", 1}}}}}).status, 400);
  EXPECT_EQ(http(b.port, "POST", "/__test/import-answers", R"({"answers": []})", {}).status, 401);
}

class PageImport : public ::testing::Test {
 protected:
  TempDir dir;
  testing::PageServer pages{dir.path()};
  // The lambda sets the back-end's options so URL imports reach the page server's port and trust
  // its authority file.
  Running b{dir.path() / "data", true, {}, {}, [this](Options& o) {
              o.import_test_port = pages.port();
              o.import_test_ca = pages.ca();
            }};
  std::string token;

  void SetUp() override { token = b.id_token(b.seed(Json{{"email", "ann@example.com"}, {"emailVerified", true}})); }

  HttpResponse import_url(const std::string& url) {
    return http(b.port, "POST", "/import/geometry", Json{{"source", "url"}, {"url", url}}.dump(),
                {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
  }
};

TEST_F(PageImport, APageIsFetchedReadAndFitted) {
  // This page yields two fitted variants. The published second variant has flipChip "High", and
  // its second size's head tube angle fits to within 0.1 of 65.0.
  auto r = import_url("https://bikes.example.com/flip-chip-merged");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json answer = r.json();
  EXPECT_EQ(answer["sourceUrl"], "https://bikes.example.com/flip-chip-merged");
  EXPECT_EQ(answer["brand"], "Ridgeline");
  EXPECT_EQ(answer["modelYear"], 2025);
  ASSERT_EQ(answer["fit"]["variants"].size(), 2u);
  EXPECT_EQ(answer["published"]["variants"][1]["setting"]["flipChip"], "High");
  EXPECT_NEAR(answer["fit"]["variants"][1]["sizes"][1]["inputs"]["hta"].get<double>(), 65.0, 0.1);

  // /to-page answers with a 301 to a relative /across-mm. The import follows it and notes the
  // address it ended up at.
  r = import_url("https://bikes.example.com/to-page");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["notes"][0], "The address led to https://bikes.example.com/across-mm");
}

TEST_F(PageImport, PagesThatCannotBeImportedGetTheirCodes) {
  // A 404 page maps to "import-page-not-found" and a page without geometry to 422. The 50 MB page
  // fails with 502 "import-fetch-failed". A redirect to localhost gets 400 like a bad first
  // address, and plain http is refused before any fetch.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"https://bikes.example.com/nowhere", 404, "import-page-not-found"},
      {"https://bikes.example.com/shop", 422, "import-no-geometry"},
      {"https://bikes.example.com/huge", 502, "import-fetch-failed"},
      {"https://bikes.example.com/to-local", 400, "import-invalid-url"},
      {"http://bikes.example.com/across-mm", 400, "import-invalid-url"},
  };
  for (const auto& [url, status, code] : cases) {
    const auto r = import_url(url);
    EXPECT_EQ(r.status, status) << url << " " << r.body;
    EXPECT_EQ(r.json().value("code", ""), code) << url;
  }
}

// A page server that never answers, and an import deadline of a second.
TEST(PageImportDeadline, APageThatNeverAnswersTimesOut) {
  TempDir dir;
  testing::PageServer pages{dir.path()};
  Running b{dir.path() / "data", true, {}, {}, [&](Options& o) {
              o.import_test_port = pages.port();
              o.import_test_ca = pages.ca();
              // /stall never answers, so with a one-second deadline the import ends with 504
              // "import-timed-out".
              o.import_deadline_ms = 1000;
            }};
  const std::string token = b.id_token(b.seed(Json{{"email", "ann@example.com"}, {"emailVerified", true}}));
  const auto r = http(b.port, "POST", "/import/geometry",
                      Json{{"source", "url"}, {"url", "https://bikes.example.com/stall"}}.dump(),
                      {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
  EXPECT_EQ(r.status, 504) << r.body;
  EXPECT_EQ(r.json().value("code", ""), "import-timed-out");
}

// Imports per user: a burst that refills over a minute, then a day's quota.
TEST(ImportLimits, AUserPastTheBurstOrTheDaysQuotaIsRefusedOthersAreNot) {
  struct Case {
    unsigned per_minute, per_day;
    const char* code;
  };
  // In the first configuration, a burst of 2 per minute is what stops the third counted import. In
  // the second, 2 per day does, while 5 per minute is never reached. Either way, ann's two counted
  // imports are the 404 and the 200.
  for (const Case& c : {Case{2, 100, "import-rate-limited"}, Case{5, 2, "import-quota-exceeded"}}) {
    TempDir dir;
    testing::PageServer pages{dir.path()};
    Running b{dir.path() / "data", true, {}, {}, [&](Options& o) {
                o.import_test_port = pages.port();
                o.import_test_ca = pages.ca();
                o.import_per_minute = c.per_minute;
                o.import_per_day = c.per_day;
              }};
    const auto import = [&](const std::string& token, const std::string& url) {
      return http(b.port, "POST", "/import/geometry", Json{{"source", "url"}, {"url", url}}.dump(),
                  {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
    };
    // ann is seeded with a fixed uid so that seeding again after the reset gives the same uid.
    // That shows the counts themselves were forgotten rather than a new user being made.
    const Json ann_account{{"uid", "ann"}, {"email", "ann@example.com"}, {"emailVerified", true}};
    const std::string ann = b.id_token(b.seed(ann_account));
    const std::string bo = b.id_token(b.seed(Json{{"email", "bo@example.com"}, {"emailVerified", true}}));
    // A refused address is no import and counts for nothing.
    EXPECT_EQ(import(ann, "https://localhost/").status, 400);
    // Imports that fail count like those that succeed.
    EXPECT_EQ(import(ann, "https://bikes.example.com/nowhere").status, 404);
    EXPECT_EQ(import(ann, "https://bikes.example.com/across-mm").status, 200);
    const auto refused = import(ann, "https://bikes.example.com/across-mm");
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_EQ(refused.json().value("code", ""), c.code);
    // A different user in the same back-end is not held back by ann's count.
    EXPECT_EQ(import(bo, "https://bikes.example.com/across-mm").status, 200);
    // The test control's reset forgets the counts.
    ASSERT_EQ(b.control("POST", "/__test/reset").status, 200);
    const std::string again = b.id_token(b.seed(ann_account));
    EXPECT_EQ(import(again, "https://bikes.example.com/across-mm").status, 200);
  }
}

}  // namespace
}  // namespace kinetrix::backend
