// The back-end killed with SIGKILL in the middle of its work: 50 listeners,
// 10,000 commits from 4 writers, the process killed about halfway, then
// restarted on the same folder. Every commit it acknowledged must be there,
// SQLite's integrity check must pass, and no listener may ever see a
// snapshot older than one it saw before, across the restart too.
//
//   backend_fault_test PATH_TO_kinetrix-backend
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <sqlite3.h>

#include "client.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace kinetrix::backend::testing {
namespace {

std::string g_program;

constexpr int kWriters = 4;
constexpr int kCommitsPerWriter = 2500;
constexpr int kListeners = 50;
constexpr int kKillAfter = kWriters * kCommitsPerWriter / 2;

HttpResponse control(const BackendProcess& p, const std::string& method, const std::string& path, const Json& body) {
  return http(p.port, method, path, body.dump(), {{"X-Test-Control", p.control_token}});
}

std::string sign_in(const BackendProcess& p, const std::string& uid) {
  const auto minted = control(p, "POST", "/__test/custom-tokens", {{"uid", uid}});
  return post_json(p.port, "/identity/sign-in-custom", {{"token", minted.json()["token"]}}).json()["idToken"];
}

// What one listener has seen: the newest version, and the newest counter of
// each writer's state document.
struct Seen {
  std::int64_t version = 0;
  std::map<std::string, std::int64_t> counters;
  std::int64_t snapshots = 0;
  std::string fault;  // the first step back in time, if any
};

// Reads snapshots until the socket closes, checking that none goes back.
void follow(WsClient& ws, Seen& seen, std::mutex& mutex) {
  while (true) {
    const auto text = ws.recv(60'000);
    if (!text) return;
    const Json s = Json::parse(*text);
    if (s["type"] != "snapshot") continue;
    std::lock_guard lock(mutex);
    ++seen.snapshots;
    const std::int64_t v = s["version"];
    if (v < seen.version && seen.fault.empty()) seen.fault = "version " + std::to_string(v) + " after " + std::to_string(seen.version);
    seen.version = std::max(seen.version, v);
    const Json docs = s.contains("docs") ? s["docs"] : Json::array({s["doc"]});
    for (const auto& d : docs) {
      if (!d["exists"].get<bool>()) continue;
      const std::int64_t n = d["data"]["n"];
      auto& last = seen.counters[d["id"].get<std::string>()];
      if (n < last && seen.fault.empty()) seen.fault = d["id"].get<std::string>() + " went back to " + std::to_string(n);
      last = std::max(last, n);
    }
  }
}

// 50 sockets: 40 follow one writer's state document each (10 per writer),
// 10 follow a query over all four.
std::vector<std::unique_ptr<WsClient>> open_listeners(const BackendProcess& p, const std::string& token,
                                                      const std::string& uid, std::vector<Seen>& seen,
                                                      std::mutex& mutex, std::vector<std::thread>& readers) {
  std::vector<std::unique_ptr<WsClient>> sockets;
  for (int i = 0; i < kListeners; ++i) {
    auto ws = std::make_unique<WsClient>();
    if (ws->connect(p.port) != 101) throw std::runtime_error("a listener could not connect");
    ws->send_text(Json{{"type", "auth"}, {"token", token}}.dump());
    ws->recv();
    const Json sub = i < 40 ? Json{{"type", "subscribe"}, {"id", "s"}, {"doc", "user-data/" + uid + "/state/w" + std::to_string(i % kWriters)}}
                            : Json{{"type", "subscribe"}, {"id", "s"}, {"query", {{"collection", "user-data/" + uid + "/state"}}}};
    ws->send_text(sub.dump());
    sockets.push_back(std::move(ws));
  }
  for (int i = 0; i < kListeners; ++i) {
    readers.emplace_back([&, i, ws = sockets[i].get()] { follow(*ws, seen[i], mutex); });
  }
  return sockets;
}

TEST(BackendFault, KilledMidwayKeepsEveryAcknowledgedCommit) {
  ASSERT_FALSE(g_program.empty());
  TempDir dir;
  const auto data = dir.path() / "data";

  auto first = std::make_unique<BackendProcess>(g_program, data);
  const auto seeded = control(*first, "POST", "/__test/users", {{"users", {{{"email", "writer@example.org"}}}}});
  const std::string uid = seeded.json()["users"][0]["uid"];
  std::string token = sign_in(*first, uid);

  std::vector<Seen> seen(kListeners);
  std::mutex mutex;
  std::vector<std::thread> readers;
  auto sockets = open_listeners(*first, token, uid, seen, mutex, readers);

  // Each writer commits its log entry and its state counter together.
  std::atomic<int> acknowledged{0};
  std::vector<int> next(kWriters, 0);  // per writer: all below are acknowledged
  std::atomic<bool> killed{false};
  const auto write = [&](const BackendProcess& p, const std::string& tok, int w, bool stop_on_failure) {
    while (next[w] < kCommitsPerWriter) {
      const int n = next[w];
      const std::string prefix = "user-data/" + uid;
      const Json writes = Json::array(
          {{{"op", "set"}, {"path", prefix + "/log/w" + std::to_string(w) + "-" + std::to_string(n)}, {"data", {{"n", n}}}},
           {{"op", "set"}, {"path", prefix + "/state/w" + std::to_string(w)}, {"data", {{"n", n}}}}});
      const auto r = post_json(p.port, "/db/commit", {{"writes", writes}}, tok);
      if (r.status != 200) {
        if (stop_on_failure) return;
        throw std::runtime_error("commit failed: " + r.body);
      }
      ++next[w];
      if (++acknowledged == kKillAfter && !killed.exchange(true)) first->kill_now();
    }
  };
  {
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) writers.emplace_back([&, w] { write(*first, token, w, true); });
    for (auto& t : writers) t.join();
  }
  ASSERT_TRUE(killed);
  for (auto& t : readers) t.join();
  readers.clear();
  sockets.clear();
  std::vector<Seen> before_kill = seen;
  for (const auto& s : seen) EXPECT_EQ(s.fault, "") << "before the kill";

  // Restarted on the same folder: every acknowledged commit is there.
  BackendProcess second(g_program, data);
  token = sign_in(second, uid);
  const auto logged = post_json(second.port, "/db/query", {{"collection", "user-data/" + uid + "/log"}}, token);
  ASSERT_EQ(logged.status, 200);
  std::map<std::string, bool> present;
  const Json log_docs = logged.json()["docs"];
  for (const auto& d : log_docs) present[d["id"].get<std::string>()] = true;
  ASSERT_GE(present.size(), static_cast<std::size_t>(kKillAfter));
  for (int w = 0; w < kWriters; ++w) {
    for (int n = 0; n < next[w]; ++n) {
      ASSERT_TRUE(present.contains("w" + std::to_string(w) + "-" + std::to_string(n))) << "lost w" << w << "-" << n;
    }
    const auto state = post_json(second.port, "/db/get", {{"path", "user-data/" + uid + "/state/w" + std::to_string(w)}}, token);
    EXPECT_GE(state.json()["doc"]["data"]["n"].get<int>(), next[w] - 1);
  }

  // The listeners come back and carry on to the full 10,000 commits, never
  // seeing anything older than before the kill.
  sockets = open_listeners(second, token, uid, seen, mutex, readers);
  {
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) writers.emplace_back([&, w] { write(second, token, w, false); });
    for (auto& t : writers) t.join();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(second.stop(), 0);
  for (auto& t : readers) t.join();
  for (int i = 0; i < kListeners; ++i) {
    EXPECT_EQ(seen[i].fault, "") << "listener " << i;
    EXPECT_GE(seen[i].version, before_kill[i].version);
    EXPECT_GT(seen[i].snapshots, before_kill[i].snapshots);
    for (int w = 0; w < kWriters; ++w) {
      const std::string id = "w" + std::to_string(w);
      if (seen[i].counters.contains(id)) EXPECT_EQ(seen[i].counters[id], kCommitsPerWriter - 1) << "listener " << i;
    }
  }

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((data / "kinetrix.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, "SELECT count(*) FROM docs WHERE parent LIKE '%/log'", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), kWriters * kCommitsPerWriter);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
}  // namespace kinetrix::backend::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) kinetrix::backend::testing::g_program = argv[1];
  return RUN_ALL_TESTS();
}
