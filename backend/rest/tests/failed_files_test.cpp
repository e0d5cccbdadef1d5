// Failed recordings sent in for diagnosis: the report, its one-time upload
// address, the per-user rate and how long files are kept.
#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"
#include "rest/rest.hpp"
#include "util.hpp"

namespace kinetrix::backend {
namespace {

using testing::http;
using testing::HttpResponse;
using testing::Running;
using testing::TempDir;

// Exercises the failed-file route against a running back-end. A signed-in user posts a report and
// gets back a one-time upload URL on the same origin. The raw bytes are then PUT to that URL with
// no token. The fixture seeds one verified user and has helpers to post reports with that user's
// token or another's, strip the origin off the answered URL, upload bytes, and read the stored
// files through the test control. Tests move the back-end's clock through the control route to
// step past the rate window and the keeping period.
class FailedFiles : public ::testing::Test {
 protected:
  TempDir dir;
  Running b{dir.path() / "data"};
  // This is declared after b, and members are set up in declaration order, so the back-end is
  // running before the user is seeded into it.
  std::string uid = b.seed(Json{{"email", "rider@example.com"}, {"emailVerified", true}});

  HttpResponse report(const Json& body, const std::string& who = "") {
    // An empty who signs the request as the fixture's own user, so most tests call report(body)
    // and only the rate test passes another uid.
    return http(b.port, "POST", "/core/daq/failed-files", body.dump(),
                {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + b.id_token(who.empty() ? uid : who)}});
  }
  // The path of an answered upload address, which must be this back-end's own.
  std::string upload_path(const HttpResponse& answer) {
    const std::string url = answer.json()["url"].get<std::string>();
    const std::string origin = "http://127.0.0.1:" + std::to_string(b.port);
    // rfind at position 0 only matches at the very start, so this checks that the URL begins with
    // this back-end's origin and upload prefix; substr then leaves just the path, which is sent
    // with http() to the same port.
    EXPECT_EQ(url.rfind(origin + "/core/daq/failed-files/upload/", 0), 0u) << url;
    return url.substr(origin.size());
  }
  HttpResponse upload(const std::string& path, const std::string& bytes) {
    // No Authorization header is sent, so the upload succeeds on the address alone.
    return http(b.port, "PUT", path, bytes, {{"Content-Type", "application/octet-stream"}});
  }
  // Reads the files the back-end holds through a test-only route; each entry carries at least
  // fileName, uid and base64 data, as the tests read them.
  Json stored() { return b.control("GET", "/__test/failed-files").json()["files"]; }
};

TEST_F(FailedFiles, StoresTheUploadOnceByteForByte) {
  const auto answer = report({{"fileName", "ride.csv"}, {"reason", "unrecognized file format"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["headers"]["Content-Type"], "application/octet-stream");
  const std::string path = upload_path(answer);
  // The CRLF line ends, a NUL and two high bytes check that the body is stored as raw bytes rather
  // than as text. The NUL is pushed on its own because a literal would end at it.
  std::string bytes = "t,a\r\n1,2\r\n";
  bytes.push_back('\0');
  bytes += "\xff\xfe";
  EXPECT_EQ(upload(path, bytes).status, 200);
  // A second PUT to a used address and a PUT to an address never handed out both get 404, so the
  // two cases look alike.
  EXPECT_EQ(upload(path, "again").status, 404);  // the address works once
  EXPECT_EQ(upload("/core/daq/failed-files/upload/guessed", "x").status, 404);
  const Json files = stored();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["fileName"], "ride.csv");
  EXPECT_EQ(files[0]["uid"], uid);
  // The stored data is base64, and decoding it must give back exactly the bytes sent.
  EXPECT_EQ(base64_decode(files[0]["data"].get<std::string>()), bytes);
}

TEST_F(FailedFiles, AStrangersUploadIsRefusedOnItsHeadersAndAFileNeverSitsInMemory) {
  // 200 MiB announced to an address nobody was given: the answer comes before any byte of the body.
  const int fd = testing::connect_to(b.port);
  ASSERT_GE(fd, 0);
  // Content-Length 209715200 is 200 * 1024 * 1024. Only the headers are written and no body
  // follows, so any answer read back was sent before the server read a single body byte.
  ASSERT_TRUE(testing::write_all(fd, "PUT /core/daq/failed-files/upload/guessed HTTP/1.1\r\nHost: 127.0.0.1:" +
                                         std::to_string(b.port) + "\r\nContent-Length: 209715200\r\n\r\n"));
  // This reads until the blank line that ends the status and headers. The loop also stops when
  // recv returns 0 (peer closed) or -1.
  std::string head;
  char buf[1024];
  ssize_t n;
  while (head.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) head.append(buf, n);
  ::close(fd);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 404")) << head;

  // A real upload goes to a file as it arrives and is moved into place: nothing is left behind.
  const std::string path = upload_path(report({{"fileName", "big.bin"}, {"reason", "too big"}}));
  // 3 * 1024 * 1024 + 17 is 3,145,745 bytes, all 'z'.
  const std::string bytes(3 * 1024 * 1024 + 17, 'z');
  EXPECT_EQ(upload(path, bytes).status, 200);
  EXPECT_EQ(base64_decode(stored()[0]["data"].get<std::string>()), bytes);
  // The uploads folder under the data directory must be empty once the upload is done, so no
  // partial or temporary file is left there.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "data" / kUploadsFolder));
}

TEST_F(FailedFiles, RefusesBadReportsAndStrangers) {
  struct Case {
    Json body;
    int status;
  };
  // These cases pin the edges: a 255-character file name is accepted and 256 is refused; a
  // 1000-character reason is accepted and 1001 is refused. An empty or missing fileName and a body
  // that is not an object are refused. The one accepted report here counts toward the user's rate.
  const Case cases[] = {
      {Json{{"fileName", ""}, {"reason", "x"}}, 400},
      {Json{{"fileName", std::string(256, 'a')}, {"reason", "x"}}, 400},
      {Json{{"fileName", std::string(255, 'a')}, {"reason", std::string(1001, 'r')}}, 400},
      {Json{{"fileName", std::string(255, 'a')}, {"reason", std::string(1000, 'r')}}, 200},
      {Json{{"reason", "x"}}, 400},
      {Json::array(), 400},
  };
  // The dump is cut to 60 characters so the long-field cases print briefly on failure.
  for (const auto& c : cases) EXPECT_EQ(report(c.body).status, c.status) << c.body.dump().substr(0, 60);
  // No bearer token is sent, and the server answers 401.
  const auto anonymous = http(b.port, "POST", "/core/daq/failed-files", R"({"fileName":"a.csv","reason":""})",
                              {{"Content-Type", "application/json"}});
  EXPECT_EQ(anonymous.status, 401);
}

TEST_F(FailedFiles, LimitsReportsPerUserAndHour) {
  const Json body{{"fileName", "ride.csv"}, {"reason", "bad"}};
  // Exactly kFailedFilesPerWindow reports in a row must each get 200; the next one for the same
  // user must get 429 with code "rate-limited".
  for (int i = 0; i < rest::kFailedFilesPerWindow; ++i) ASSERT_EQ(report(body).status, 200) << i;
  const auto refused = report(body);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json()["code"], "rate-limited");
  // Another user is not held back, and the hour passes.
  const std::string other = b.seed(Json{{"email", "other@example.com"}, {"emailVerified", true}});
  EXPECT_EQ(report(body, other).status, 200);
  // Moving the clock one millisecond past the window lets the first user report again.
  b.control("POST", "/__test/clock", {{"advanceMs", rest::kFailedFileWindowMs + 1}});
  EXPECT_EQ(report(body).status, 200);
}

TEST_F(FailedFiles, KeepsFilesThirtyDays) {
  const auto first = report({{"fileName", "old.byb"}, {"reason", "bad"}});
  ASSERT_EQ(upload(upload_path(first), "old bytes").status, 200);
  // This puts the first file 1000 ms short of kFailedFileKeptMs. new.byb is only reported, never
  // uploaded, yet it still counts as a stored entry.
  b.control("POST", "/__test/clock", {{"advanceMs", rest::kFailedFileKeptMs - 1000}});
  ASSERT_EQ(report({{"fileName", "new.byb"}, {"reason", "bad"}}).status, 200);
  EXPECT_EQ(stored().size(), 2u);
  // Now the first file is 1000 ms past kFailedFileKeptMs and new.byb is 2000 ms old. After the
  // next report, old.byb is gone and new.byb comes first in the list.
  b.control("POST", "/__test/clock", {{"advanceMs", 2000}});
  ASSERT_EQ(report({{"fileName", "newer.byb"}, {"reason", "bad"}}).status, 200);
  const Json files = stored();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["fileName"], "new.byb");
}

}  // namespace
}  // namespace kinetrix::backend
