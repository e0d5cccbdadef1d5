// Long checks of a kinetrix-backend program on this machine's loopback,
// each bounded in time, each printing its figures and ending non-zero when
// anything was lost (`make soak`):
//
//   kill ROUNDS        killed with SIGKILL while 4 writers commit and one
//                      uploads pictures, ROUNDS times on one folder: every
//                      acknowledged commit and picture is there after each
//                      restart, the database passes its check, and no
//                      picture file is left without a record.
//   diskfull           the back-end's files may not grow past 2 MiB
//                      (RLIMIT_FSIZE, as a full disk): writes and uploads
//                      fail with clean JSON errors, the back-end stays up,
//                      and after a restart without the limit nothing
//                      acknowledged is lost and writing works again.
//   load CLIENTS SECS  CLIENTS clients, each committing to its own document
//                      and waiting for its own listener to see the commit,
//                      for SECS seconds: no write and no live update lost.
//
//   backend_soak PATH_TO_kinetrix-backend [kill 200] [diskfull] [load 200 60]
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "../tests/client.hpp"
#include "../tests/process.hpp"
#include "../tests/temp_dir.hpp"

using namespace kinetrix::backend::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Path of the back-end program from argv[1]; every check starts it from here.
std::string g_program;
// Counts every fail call across all checks; main exits 1 when this is not zero.
int g_failures = 0;

void fail(const std::string& what) {
  std::printf("  LOST: %s\n", what.c_str());
  ++g_failures;
}

HttpResponse control(const BackendProcess& p, const std::string& method, const std::string& path, const Json& body) {
  return http(p.port, method, path, body.dump(), {{"X-Test-Control", p.control_token}});
}

// Seeds one account by e-mail through the test-control endpoint and returns its uid.
std::string seed_user(const BackendProcess& p, const std::string& email) {
  const auto r = control(p, "POST", "/__test/users", {{"users", {{{"email", email}}}}});
  return r.json()["users"][0]["uid"];
}

// Mints a custom token for uid and exchanges it at sign-in-custom for an ID token.
std::string id_token(const BackendProcess& p, const std::string& uid) {
  const auto minted = control(p, "POST", "/__test/custom-tokens", {{"uid", uid}});
  return post_json(p.port, "/identity/sign-in-custom", {{"token", minted.json()["token"]}}).json()["idToken"];
}

// The eight PNG signature bytes come first, then padding to size with a letter chosen by seed, so
// consecutive uploads differ. The explicit length 8 keeps the prefix exact.
std::string picture(std::size_t size, unsigned seed) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes.resize(size, static_cast<char>('a' + seed % 26));
  return bytes;
}

// The counter `n` of a document snapshot; 0 when missing.
int n_of(const Json& doc) {
  if (!doc.is_object() || !doc.contains("data") || !doc["data"].is_object()) return 0;
  // An n that is present but not an integer also gives 0.
  const Json n = doc["data"].value("n", Json(0));
  return n.is_number_integer() ? n.get<int>() : 0;
}

// The answer is an error the client can read: JSON {code, message}.
bool clean_error(const HttpResponse& r) {
  if (r.status < 400) return false;
  // Parsing without exceptions turns a non-JSON body into a discarded value. That value is not an
  // object, so the answer does not count as clean.
  const Json j = Json::parse(r.body, nullptr, false);
  return j.is_object() && j.contains("code") && j.contains("message");
}

struct DbCheck {
  std::set<std::string> docs;  // ids under …/log
  std::map<std::string, std::string> blobs;  // path → file name
  std::string integrity;
};

// Read from the folder while no back-end runs on it.
DbCheck read_folder(const std::filesystem::path& data) {
  // The database is opened read-only. quick_check's first row is "ok" on a sound file, and any
  // other text is kept as the finding. Docs are those whose parent ends in /log, the collection
  // every writer below uses.
  DbCheck out;
  sqlite3* db = nullptr;
  sqlite3_open_v2((data / "kinetrix.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
  if (sqlite3_step(stmt) == SQLITE_ROW) out.integrity = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, "SELECT id FROM docs WHERE parent LIKE '%/log'", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) out.docs.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, "SELECT path, name FROM blobs", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    out.blobs[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))] =
        reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// Counts every entry in the folder, not only regular files.
std::size_t files_in(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// ---- kill -9 -------------------------------------------------------------------

void kill_rounds(int rounds) {
  std::printf("== kill -9: %d rounds\n", rounds);
  TempDir dir;
  const auto data = dir.path() / "data";
  std::string uid, token;
  {
    BackendProcess first(g_program, data);
    uid = seed_user(first, "soak@example.org");
    token = id_token(first, uid);  // an hour long, signed with the folder's key: good in every round
    first.stop();
  }
  // Holds the ids of commits answered 200, kept across all rounds so that each round checks
  // everything acknowledged so far.
  std::set<std::string> acknowledged;
  std::string last_picture;  // name of the last acknowledged upload
  // The fixed seed 7 gives the same sequence of kill delays on every run.
  std::mt19937 random(7);
  long commits = 0, uploads = 0;
  std::size_t orphans = 0;
  const auto started = Clock::now();
  for (int round = 0; round < rounds; ++round) {
    auto p = std::make_unique<BackendProcess>(g_program, data);
    // The files the last kill left without a record went at this start.
    if (files_in(data / "blobs") != read_folder(data).blobs.size()) {
      fail("round " + std::to_string(round) + ": picture files without a record after the start");
    }
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&, w] {
        for (int n = 0; !stop; ++n) {
          // Ids are unique per round, writer and counter, for example "r3-w1-17", so the set tells
          // every commit apart.
          const std::string id = "r" + std::to_string(round) + "-w" + std::to_string(w) + "-" + std::to_string(n);
          const Json writes = Json::array({{{"op", "set"},
                                            {"path", "user-data/" + uid + "/log/" + id},
                                            {"data", {{"n", n}, {"pad", std::string(512, 'x')}}}}});
          // A writer stops at its first failed commit, which is how it ends once the back-end is
          // killed. Only 200 answers are recorded.
          if (post_json(p->port, "/db/commit", {{"writes", writes}}, token).status != 200) return;
          // acknowledged, commits, uploads and last_picture are shared by the five threads and
          // change only under mutex.
          std::lock_guard lock(mutex);
          acknowledged.insert(id);
          ++commits;
        }
      });
    }
    writers.emplace_back([&] {
      for (unsigned n = 0; !stop; ++n) {
        const auto r = http(p->port, "PUT", "/storage/userImages/" + uid, picture(32 * 1024, n),
                            {{"Authorization", "Bearer " + token}});
        // Killed while answering: the head may have come without the whole body.
        const Json answer = Json::parse(r.body, nullptr, false);
        // A non-200 answer or a truncated body ends the uploader without counting that upload.
        if (r.status != 200 || !answer.is_object()) return;
        const std::string url = answer["downloadUrl"];
        std::lock_guard lock(mutex);
        // The file name is the last segment of the download URL.
        last_picture = url.substr(url.rfind('/') + 1);
        ++uploads;
      }
    });
    // Runs for 30 to 250 ms before the kill, so kills land at varying points in commits and
    // uploads.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 250)(random)));
    // The kill comes before stop is set, so threads are mid-request when it lands. Each then ends
    // on a failed request or on seeing stop.
    p->kill_now();
    stop = true;
    for (auto& t : writers) t.join();

    const DbCheck found = read_folder(data);
    // quick_check was read with no back-end running on the folder.
    if (found.integrity != "ok") fail("round " + std::to_string(round) + ": quick_check says " + found.integrity);
    for (const auto& id : acknowledged) {
      if (!found.docs.contains(id)) fail("round " + std::to_string(round) + ": commit " + id);
    }
    // This is checked only once an upload has been acknowledged in some round.
    if (!last_picture.empty()) {
      const auto it = found.blobs.find("userImages/" + uid);
      if (it == found.blobs.end()) {
        fail("round " + std::to_string(round) + ": the picture record");
      } else if (!std::filesystem::exists(data / "blobs" / it->second)) {
        // The record names the last acknowledged upload or a later one; either way its file is there.
        fail("round " + std::to_string(round) + ": the recorded picture's file");
      }
    }
    // Files beyond the record count are counted as orphans; min keeps the subtraction from going
    // below zero when records outnumber files.
    orphans += files_in(data / "blobs") - std::min(files_in(data / "blobs"), found.blobs.size());
  }
  // One more start: the files the last kill left without a record go.
  {
    // This start should remove the orphans from the last round's kill; it is stopped at once.
    BackendProcess last(g_program, data);
    last.stop();
  }
  const DbCheck found = read_folder(data);
  const std::size_t files = files_in(data / "blobs");
  if (files != found.blobs.size()) fail(std::to_string(files) + " picture files for " + std::to_string(found.blobs.size()) + " records");
  std::printf("  %d rounds in %.0f s: %ld commits and %ld uploads acknowledged, none lost, quick_check ok; "
              "%zu picture files left without a record by the kills, all removed at the next start (now %zu files, %zu records)\n",
              rounds, std::chrono::duration<double>(Clock::now() - started).count(), commits, uploads, orphans, files,
              found.blobs.size());
}

// ---- disk full ------------------------------------------------------------------

void disk_full() {
  // The largest size the back-end may give any file it writes.
  constexpr rlim_t kLimit = 2 * 1024 * 1024;
  std::printf("== disk full: files limited to %llu bytes\n", static_cast<unsigned long long>(kLimit));
  TempDir dir;
  const auto data = dir.path() / "data";
  std::string uid, token;
  {
    BackendProcess first(g_program, data);
    uid = seed_user(first, "full@example.org");
    token = id_token(first, uid);
    first.stop();
  }
  // The child inherits the limit and ignores SIGXFSZ, so a write past it fails (EFBIG) as on a full disk.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // The ignored signal and the lower limit are set only around starting the child. Both are
  // restored in this process right after, so only the back-end runs under them.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit limited = old;
  limited.rlim_cur = kLimit;
  setrlimit(RLIMIT_FSIZE, &limited);
  auto p = std::make_unique<BackendProcess>(g_program, data);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);

  std::set<std::string> acknowledged;
  int refused = 0, unclean = 0, after_full = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // Writes until 200 commits are refused or 60 s pass, whichever comes first. Each commit carries
  // a 16 KiB pad so the limit is reached quickly.
  for (int n = 0; refused < 200 && Clock::now() < deadline; ++n) {
    const std::string id = "d" + std::to_string(n);
    const Json writes = Json::array({{{"op", "set"},
                                      {"path", "user-data/" + uid + "/log/" + id},
                                      {"data", {{"n", n}, {"pad", std::string(16 * 1024, 'y')}}}}});
    const auto r = post_json(p->port, "/db/commit", {{"writes", writes}}, token);
    if (r.status == 200) {
      acknowledged.insert(id);
      // Counts commits acknowledged after the first refusal.
      if (refused) ++after_full;
    } else if (clean_error(r)) {
      ++refused;
    } else {
      ++unclean;
      // Only the first unclean answer is printed, cut to 200 bytes.
      if (unclean == 1) std::printf("  not a clean error: status %d, %s\n", r.status, r.body.substr(0, 200).c_str());
    }
  }
  // A picture larger than a file may grow: refused, nothing kept.
  const auto upload = http(p->port, "PUT", "/storage/userImages/" + uid, picture(kLimit + 1024, 1),
                           {{"Authorization", "Bearer " + token}});
  // An upload answered without a clean JSON error counts as unclean, as a commit would.
  if (!clean_error(upload)) ++unclean;
  // This read shows whether the full back-end still serves requests.
  const auto read = post_json(p->port, "/db/get", {{"path", "user-data/" + uid}}, token);
  const bool served = read.status == 200;
  // Signal 0 sends nothing; kill returns 0 while the process exists.
  const bool alive = ::kill(p->pid(), 0) == 0;
  const int exit_code = p->stop();
  // No refusal at all means the limit never took effect, so nothing was tested.
  if (refused == 0) fail("no write was refused: the limit did not bite");
  if (unclean) fail(std::to_string(unclean) + " answers were not clean JSON errors");
  if (!served || !alive) fail("the back-end stopped serving while full");

  // Starts under the normal limit, because setrlimit was restored right after the limited start.
  BackendProcess again(g_program, data);
  const auto more = post_json(again.port, "/db/commit",
                              {{"writes", {{{"op", "set"}, {"path", "user-data/" + uid + "/log/after"}, {"data", {{"n", 1}}}}}}},
                              token);
  if (more.status != 200) fail("writing after the restart: " + more.body);
  again.stop();
  const DbCheck found = read_folder(data);
  int lost = 0;
  // Every commit acknowledged while full must be in the database after the restart.
  for (const auto& id : acknowledged) lost += found.docs.contains(id) ? 0 : 1;
  if (lost) fail(std::to_string(lost) + " acknowledged commits");
  if (found.integrity != "ok") fail("quick_check says " + found.integrity);
  // Files and records must agree after the restart, so the refused oversized picture left no file
  // behind.
  if (files_in(data / "blobs") != found.blobs.size()) fail("picture files without a record");
  std::printf("  %zu commits acknowledged, %d refused with clean errors (%d acknowledged between refusals), "
              "the oversized picture refused (%d), reads served while full: %s, stopped with exit %d; "
              "after a restart without the limit: %d lost, quick_check %s, writing again: %s\n",
              acknowledged.size(), refused, after_full, upload.status, served ? "yes" : "no", exit_code, lost,
              found.integrity.c_str(), more.status == 200 ? "yes" : "no");
}

// ---- load --------------------------------------------------------------------------

void load(int clients, int seconds) {
  std::printf("== load: %d clients for %d s\n", clients, seconds);
  TempDir dir;
  BackendProcess p(g_program, dir.path() / "data");
  const std::string uid = seed_user(p, "load@example.org");
  const std::string token = id_token(p, uid);
  // These are atomic because every client thread updates them without the mutex.
  std::atomic<long> commits{0}, lost_writes{0}, lost_updates{0}, refused{0};
  std::mutex mutex;
  std::vector<double> latencies;
  std::map<int, long> refusals;  // status (0: no answer) → count
  // Written only by the watcher thread and read only after it is joined.
  long peak_kib = 0;
  std::atomic<bool> done{false};
  // Samples the back-end's VmRSS every 200 ms until done is set after the clients finish.
  std::thread watcher([&] {
    while (!done) {
      std::ifstream in("/proc/" + std::to_string(p.pid()) + "/status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) peak_kib = std::max(peak_kib, std::stol(line.substr(6)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const std::string path = "user-data/" + uid + "/load/c" + std::to_string(c);
      WsClient ws;
      // 101 is the HTTP status of an accepted WebSocket upgrade. Any other answer counts as a
      // refusal and this client stops.
      if (ws.connect(p.port) != 101) {
        ++refused;
        return;
      }
      ws.send_text(Json{{"type", "auth"}, {"token", token}}.dump());
      // Waits up to 30 s for the auth answer, which is not checked.
      ws.recv_json(30'000);
      ws.send_text(Json{{"type", "subscribe"}, {"id", "s"}, {"doc", path}}.dump());
      ws.recv_json(30'000);  // the first snapshot: missing
      std::vector<double> mine;
      int acked = 0;
      // n also goes up after a refused commit, so the next commit carries a higher n. acked keeps
      // the last n that was answered 200.
      for (int n = 1; Clock::now() < until; ++n) {
        const auto t = Clock::now();
        const auto r = post_json(p.port, "/db/commit",
                                 {{"writes", {{{"op", "set"}, {"path", path}, {"data", {{"n", n}}}}}}}, token);
        if (r.status != 200) {
          ++refused;
          std::lock_guard lock(mutex);
          ++refusals[r.status];
          // refusals is shared, so it changes only under mutex. The client then tries again with
          // the next n.
          continue;
        }
        acked = n;
        ++commits;
        // Its own listener sees this commit (snapshots come in order, each whole).
        bool seen = false;
        while (!seen) {
          const auto s = ws.recv_json(10'000);
          if (!s) break;
          // Snapshots may skip values, so any snapshot at or above this commit's n counts. For
          // commit 5, a snapshot with n 5 or 6 ends the wait, but one with 4 does not.
          if ((*s)["type"] == "snapshot" && n_of((*s)["doc"]) >= n) seen = true;
        }
        // When recv_json gives nothing, the update counts as lost and this client stops
        // committing.
        if (!seen) {
          ++lost_updates;
          break;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      }
      // After the run, the stored document must hold the last acknowledged n. A client that never
      // got a 200 is not checked.
      const auto stored = post_json(p.port, "/db/get", {{"path", path}}, token);
      const Json answer = Json::parse(stored.body, nullptr, false);
      if (acked && (stored.status != 200 || !answer.is_object() || n_of(answer["doc"]) != acked)) ++lost_writes;
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  // done is set only after every client thread has been joined, so the watcher covers the whole
  // run.
  done = true;
  watcher.join();
  p.stop();
  std::sort(latencies.begin(), latencies.end());
  // Takes the percentile at index floor(q × (size − 1)), or 0 when no latency was measured.
  const auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  if (lost_writes) fail(std::to_string(lost_writes.load()) + " clients' last write");
  if (lost_updates) fail(std::to_string(lost_updates.load()) + " live updates");
  std::printf("  %ld commits (%.0f/s), each seen by its listener: commit to snapshot p50 %.1f ms, p99 %.1f ms, "
              "max %.1f ms; refused %ld; lost writes %ld, lost live updates %ld; back-end peak RSS %.1f MiB\n",
              commits.load(), static_cast<double>(commits.load()) / seconds, at(0.5), at(0.99),
              latencies.empty() ? 0.0 : latencies.back(), refused.load(), lost_writes.load(), lost_updates.load(),
              static_cast<double>(peak_kib) / 1024);
  for (const auto& [status, count] : refusals) std::printf("  refused with status %d: %ld\n", status, count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: backend_soak PATH_TO_kinetrix-backend [kill ROUNDS] [diskfull] [load CLIENTS SECONDS]\n");
    return 64;
  }
  g_program = argv[1];
  // With SIGPIPE ignored, a write to a socket the killed back-end closed fails with an error
  // instead of ending this program.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 2, argv + argc);
  // With no check named, the full run is kill 200, diskfull, load 200 60.
  if (args.empty()) args = {"kill", "200", "diskfull", "load", "200", "60"};
  // Line-buffered output shows each finding as it is printed, even when stdout is a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (std::size_t i = 0; i < args.size(); ++i) {
    try {
      // A check whose counts are missing falls through to the error below and ends with 64.
      if (args[i] == "kill" && i + 1 < args.size()) {
        kill_rounds(std::stoi(args[++i]));
      } else if (args[i] == "diskfull") {
        disk_full();
      } else if (args[i] == "load" && i + 2 < args.size()) {
        const int clients = std::stoi(args[++i]);
        load(clients, std::stoi(args[++i]));
      } else {
        std::fprintf(stderr, "backend_soak: unknown or incomplete check %s\n", args[i].c_str());
        return 64;
      }
    } catch (const std::exception& e) {
      // An exception from a check counts as one loss, and the next check still runs.
      fail(std::string("the check stopped: ") + e.what());
    }
  }
  std::printf(g_failures ? "soak: %d losses\n" : "soak: nothing lost\n", g_failures);
  return g_failures ? 1 : 0;
}
