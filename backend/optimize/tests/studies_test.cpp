// "/core/optimize" over the real server: the checks, the pending record, its
// completion by the child process, and the limits per user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.hpp"
#include "optimize/studies.hpp"

namespace kinetrix::backend {
namespace {

using testing::post_json;
using testing::Running;
using testing::TempDir;

Json bike() {
  std::ifstream in(std::string(KINETRIX_SOURCE_DIR) + "/examples/bike.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

Json study(int accuracy = 0) {
  return Json{{"bike", bike()},
              {"targets",
               {{"leverage", {{"used", true}, {"percent", 1}, {"points", {{0, 2.9}, {60, 2.6}, {120, 2.3}}}}}}},
              {"bounds",
               {{"p2", {{"active", true}, {"limits", {-1, 1, -1, 1}}, {"idx", 2}}},
                {"p3", {{"active", true}, {"limits", {-1, 1, -1, 1}}, {"idx", 3}}}}},
              {"solverAccuracy", accuracy},
              {"x_axis", "d_wheel_vert"},
              {"fixShockLength", 0},
              {"shockPin", "none"},
              {"basis", "ground"}};
}

// A study that keeps the runner busy for a while: six points free in wide boxes at accuracy 100.
Json long_study() {
  Json s = study(100);
  for (int idx = 2; idx <= 7; ++idx) {
    s["bounds"]["p" + std::to_string(idx)] = {{"active", true}, {"limits", {-8, 8, -8, 8}}, {"idx", idx}};
  }
  s["targets"]["antisquat"] = {{"used", true}, {"percent", 0.5}, {"points", {{0, 150}, {60, 40}, {120, 130}}}};
  return s;
}

class Studies : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<Running> b = std::make_unique<Running>(dir.path() / "data");
  std::string uid = b->seed({{"email", "ann@example.org"}, {"emailVerified", true}});
  std::string token = b->id_token(uid);

  Json record(const std::string& id) {
    const auto r = post_json(b->port, "/db/get", {{"path", "user-data/" + uid + "/optimize-studies/" + id}}, token);
    return r.json()["doc"];
  }
  // The record once completed (a study at accuracy 0 takes a second or two).
  Json completed(const std::string& id) {
    for (int i = 0; i < 600; ++i) {
      const Json r = record(id);
      if (r["data"].is_object() && r["data"].value("completed", false)) return r["data"];
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }
};

TEST_F(Studies, APendingStudyCompletesWithTheBestBike) {
  const auto r = post_json(b->port, "/core/optimize", study(), token);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string id = r.json()["id"];
  const Json pending = record(id)["data"];
  EXPECT_EQ(pending["completed"], false);
  EXPECT_EQ(Json::parse(pending["originalBike"].get<std::string>())["modelName"], bike()["modelName"]);
  EXPECT_EQ(pending["basis"], "ground");
  const Json done = completed(id);
  ASSERT_TRUE(done.is_object());
  EXPECT_TRUE(done["error"].is_null()) << done["error"];
  EXPECT_TRUE(done["deviation"].is_number());
  ASSERT_TRUE(done["limitedBy"].is_array());
  for (const auto& idx : done["limitedBy"]) EXPECT_TRUE(idx == 2 || idx == 3) << idx;
  EXPECT_EQ(Json::parse(done["bike"].get<std::string>())["points"].size(), 20u);
}

TEST_F(Studies, BadCallsAreRefused) {
  EXPECT_EQ(post_json(b->port, "/core/optimize", study()).status, 401);
  const auto not_json = testing::http(b->port, "POST", "/core/optimize", "{nope",
                                      {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
  EXPECT_EQ(not_json.status, 422);
  // Nesting 100,000 deep, as the body and as the bike's text: refused before anything is built.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const auto deep_body = testing::http(b->port, "POST", "/core/optimize", R"({"bike":{"points":)" + deep + "}}",
                                       {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
  EXPECT_EQ(deep_body.status, 422);
  EXPECT_EQ(deep_body.json()["message"], "body: is nested deeper than 64 levels");
  Json deep_bike = study();
  deep_bike["bike"] = R"({"points":)" + deep + "}";
  EXPECT_EQ(post_json(b->port, "/core/optimize", deep_bike, token).status, 422);
  Json bad = study();
  bad["bounds"]["p2"]["limits"] = {0.5, 1, -1, 1};
  const auto r = post_json(b->port, "/core/optimize", bad, token);
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.json()["message"], "bounds.p2.limits: need lower limits at most 0 and upper limits at least 0");
  bad = study();
  bad["bike"] = "not a bike";
  EXPECT_EQ(post_json(b->port, "/core/optimize", bad, token).status, 422);
  const auto listed = post_json(b->port, "/db/query", {{"collection", "user-data/" + uid + "/optimize-studies"}}, token);
  EXPECT_EQ(listed.json()["docs"].size(), 0u) << "nothing is stored for a refused body";
}

TEST_F(Studies, AFewPerUserThenTooMany) {
  for (int i = 0; i < optimize::kMaxStudiesPerUser; ++i) {
    EXPECT_EQ(post_json(b->port, "/core/optimize", long_study(), token).status, 200);
  }
  const auto r = post_json(b->port, "/core/optimize", long_study(), token);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.json()["code"], "too-many-studies");
}

TEST_F(Studies, AStudyLeftPendingByAStoppedBackEndIsInterrupted) {
  const auto r = post_json(b->port, "/core/optimize", long_study(), token);
  ASSERT_EQ(r.status, 200);
  const std::string id = r.json()["id"];
  b.reset();  // stops the running child
  b = std::make_unique<Running>(dir.path() / "data");
  token = b->id_token(uid);
  const Json done = completed(id);
  ASSERT_TRUE(done.is_object());
  EXPECT_EQ(done["error"], optimize::kInterruptedError);
}

TEST_F(Studies, OneUsersLongStudyDoesNotHoldBackAnotherUsersQuickOne) {
  const auto slow = post_json(b->port, "/core/optimize", long_study(), token);
  ASSERT_EQ(slow.status, 200);
  const std::string slow_id = slow.json()["id"];
  // The same user's second study waits for their first; another user's does not.
  ASSERT_EQ(post_json(b->port, "/core/optimize", long_study(), token).status, 200);
  const std::string bea = b->seed({{"email", "bea@example.org"}, {"emailVerified", true}});
  const std::string bea_token = b->id_token(bea);
  const auto quick = post_json(b->port, "/core/optimize", study(), bea_token);
  ASSERT_EQ(quick.status, 200);
  const std::string path = "user-data/" + bea + "/optimize-studies/" + quick.json()["id"].get<std::string>();
  Json done;
  for (int i = 0; i < 600 && !done.is_object(); ++i) {
    const Json r = post_json(b->port, "/db/get", {{"path", path}}, bea_token).json()["doc"]["data"];
    if (r.is_object() && r.value("completed", false)) done = r;
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(done.is_object()) << "the quick study never completed";
  EXPECT_TRUE(done["error"].is_null()) << done["error"];
  EXPECT_EQ(record(slow_id)["data"]["completed"], false) << "the quick study waited for the long one";
}

TEST(StudyChild, AStudyEndsWithTheProcessThatRunsIt) {
  // A process running a long study is killed outright: its study child must go too.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    close(fds[0]);
    optimize::run_in_child(optimize::read_request(long_study()), [] { return false; }, 600, [&](pid_t child) {
      (void)!write(fds[1], &child, sizeof(child));
    });
    _exit(0);
  }
  close(fds[1]);
  pid_t child = 0;
  ASSERT_EQ(read(fds[0], &child, sizeof(child)), static_cast<ssize_t>(sizeof(child)));
  close(fds[0]);
  ASSERT_GT(child, 0);
  kill(runner, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  // The orphaned child is killed at once and then reaped by whoever adopts it:
  // wait for it to be gone or a zombie, well within the seconds the study
  // itself would take.
  const auto alive = [child] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close_paren = text.rfind(')');
    return close_paren != std::string::npos && text.size() > close_paren + 2 && text[close_paren + 2] != 'Z';
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (alive() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(alive()) << "the study child outlived the process that ran it";
  if (alive()) kill(child, SIGKILL);
}

TEST(StudyChild, ACrashingOrOverlongStudyEndsOnlyItself) {
  optimize::StudyRequest q;
  q.bike = Json{{"points", Json::array()}};  // run_study answers an error for this, never a crash
  const auto out = optimize::run_in_child(q, [] { return false; }, 5);
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(out.error.empty());
  // A stop asked for before the child answers wins, however quickly the child would answer.
  for (const Json& body : {study(), long_study()}) {
    const auto stopped = optimize::run_in_child(optimize::read_request(body), [] { return true; }, 5);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error, optimize::kInterruptedError);
  }
}

TEST(StudyChild, TheStudysProcessHoldsNothingOfTheBackEnd) {
  // A descriptor the back-end has open (a socket, the database) must not reach
  // the study's process. (While it starts, the process opens files of its own:
  // the loader's libraries; only what points at the held file counts.)
  TempDir dir;
  const auto held_path = dir.path() / "held";
  std::ofstream(held_path) << "x";
  const int held = open(held_path.c_str(), O_RDONLY);  // not close-on-exec
  ASSERT_GE(held, 0);
  std::vector<std::string> inherited;
  const auto out = optimize::run_in_child(optimize::read_request(long_study()), [] { return true; }, 5, [&](pid_t child) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(e.path(), error) == held_path) inherited.push_back(e.path().filename());
    }
  });
  close(held);
  EXPECT_EQ(out.error, optimize::kInterruptedError);
  EXPECT_TRUE(inherited.empty()) << "descriptor " << inherited.front();
}

}  // namespace
}  // namespace kinetrix::backend
