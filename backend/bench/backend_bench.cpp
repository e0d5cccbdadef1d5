// Benchmarks of a running kinetrix-backend, through its HTTP and WebSocket
// interface as a page would use it:
//   - a 10 KiB commit, acknowledged once on disk;
//   - a commit fanned out to 50 listeners of one document (commit sent to
//     the last listener's snapshot);
//   - an equality query on 4 fields over 10,000 listings;
//   - the resident memory of an idle back-end.
//
//   backend_bench PATH_TO_kinetrix-backend
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/client.hpp"
#include "../tests/process.hpp"
#include "../tests/temp_dir.hpp"

using namespace kinetrix::backend::testing;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Sorts its own copy and indexes floor(q × (n − 1)). With 500 samples, p99 is index floor(0.99 ×
// 499) = 494, the sixth largest.
void report(const char* name, std::vector<double> samples, const char* budget) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  std::printf("%-44s n=%-5zu p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  (budget: %s)\n", name, samples.size(), at(0.5),
              at(0.99), samples.back(), budget);
}

// Reads a line such as "VmRSS:   12345 kB"; stol skips the spaces after the colon and stops at "
// kB". Returns -1 when no such line is read.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Calls the test-control endpoints, which take the process's control token in X-Test-Control.
HttpResponse control(const BackendProcess& p, const std::string& method, const std::string& path, const Json& body) {
  return http(p.port, method, path, body.dump(), {{"X-Test-Control", p.control_token}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: backend_bench PATH_TO_kinetrix-backend\n");
    return 2;
  }
  TempDir dir;
  BackendProcess backend(argv[1], dir.path() / "data");
  // Waits half a second after the start before the idle memory reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long idle = rss_kib(backend.pid());

  // One seeded account gets the app_admin claim. A custom token minted for it is exchanged at
  // sign-in-custom for the ID token that every request below sends.
  const auto seeded = control(backend, "POST", "/__test/users",
                              {{"users", {{{"email", "bench@example.org"}, {"claims", {{"app_admin", true}}}}}}});
  const std::string uid = seeded.json()["users"][0]["uid"];
  const auto minted = control(backend, "POST", "/__test/custom-tokens", {{"uid", uid}});
  const std::string token =
      post_json(backend.port, "/identity/sign-in-custom", {{"token", minted.json()["token"]}}).json()["idToken"];

  // 10 KiB commits.
  {
    Json data = Json::object();
    // 100 fields of 90 letters each give 9,000 bytes of values plus the names, hence about 10 KiB;
    // 'a' + i % 26 cycles the letter.
    for (int i = 0; i < 100; ++i) data["field" + std::to_string(i)] = std::string(90, 'a' + i % 26);
    std::vector<double> samples;
    for (int i = 0; i < 520; ++i) {
      data["n"] = i;
      // Paths cycle over the 20 documents b0 to b19, so most commits overwrite an existing
      // document.
      const Json body{{"writes", {{{"op", "set"}, {"path", "user-data/" + uid + "/bike-data/b" + std::to_string(i % 20)},
                                   {"data", data}}}}};
      const auto t = Clock::now();
      const auto r = post_json(backend.port, "/db/commit", body, token);
      if (r.status != 200) return std::fprintf(stderr, "commit failed: %s\n", r.body.c_str()), 1;
      // The first 20 of the 520 commits are warm-up and not timed, which leaves 500 samples.
      if (i >= 20) samples.push_back(ms_since(t));
    }
    report("commit of a 10 KiB document", samples, "p99 < 15 ms");
  }

  // Fan-out to 50 listeners of one document.
  {
    constexpr int kListeners = 50;
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    // round and arrived are shared with the listener threads and are touched only under mutex. The
    // starting value -1 matches no commit.
    std::int64_t round = -1;
    std::vector<std::unique_ptr<WsClient>> sockets;
    std::vector<std::thread> threads;
    const std::string path = "user-data/" + uid + "/fan/doc";
    for (int i = 0; i < kListeners; ++i) {
      auto ws = std::make_unique<WsClient>();
      ws->connect(backend.port);
      ws->send_text(Json{{"type", "auth"}, {"token", token}}.dump());
      ws->recv();
      ws->send_text(Json{{"type", "subscribe"}, {"id", "f"}, {"doc", path}}.dump());
      // One message is read after auth and one after subscribe before the next socket opens.
      ws->recv();
      sockets.push_back(std::move(ws));
    }
    for (auto& s : sockets) {
      threads.emplace_back([&, ws = s.get()] {
        // Each thread keeps reading until recv returns no text.
        while (auto text = ws->recv(10'000)) {
          const Json j = Json::parse(*text);
          std::lock_guard lock(mutex);
          // Only snapshots carrying the current round's n are counted, so a late snapshot from an
          // earlier round cannot count twice. The 50th one wakes the timing loop.
          if (j["doc"]["data"]["n"] == round && ++arrived == kListeners) cv.notify_all();
        }
      });
    }
    std::vector<double> samples;
    for (int i = 0; i < 220; ++i) {
      {
        std::lock_guard lock(mutex);
        // Round and counter are reset before the commit is sent, so no listener can count this
        // round's snapshot under the old round.
        round = i;
        arrived = 0;
      }
      const auto t = Clock::now();
      post_json(backend.port, "/db/commit", {{"writes", {{{"op", "set"}, {"path", path}, {"data", {{"n", i}}}}}}}, token);
      std::unique_lock lock(mutex);
      // Waits at most 10 s. A round where not every listener answered is still timed, so it shows
      // up as a sample of about 10,000 ms.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == kListeners; });
      if (i >= 20) samples.push_back(ms_since(t));
    }
    report("commit seen by all of 50 listeners", samples, "p99 < 20 ms");
    sockets.clear();
    for (auto& t : threads) t.join();
  }

  // A 4-field query over 10,000 listings.
  {
    const char* brands[] = {"Alpha", "Bravo", "Cobalt", "Delta", "Ember", "Fjord", "Gale", "Heron"};
    // 20 batches of 500 give the listings b0 to b9999, loaded through the test-control endpoint
    // instead of commits.
    for (int batch = 0; batch < 20; ++batch) {
      Json docs = Json::array();
      for (int i = batch * 500; i < (batch + 1) * 500; ++i) {
        docs.push_back({{"path", "app-data/public-data/bike-info/b" + std::to_string(i)},
                        {"data",
                         {{"brand", brands[i % 8]},
                          {"modelYear", std::to_string(2015 + i % 10)},
                          {"modelName", "Model " + std::to_string(i % 125)},
                          {"version", "v" + std::to_string(i % 3)},
                          {"author", "Bench"},
                          {"isReadOnly", 0},
                          {"isCheckedOut", 0},
                          {"checkedOutBy", ""},
                          {"dateUpdated", {{"seconds", 1'700'000'000 + i}, {"nanoseconds", 0}}}}}});
      }
      control(backend, "POST", "/__test/documents", {{"documents", docs}});
    }
    std::vector<double> samples;
    std::size_t found = 0;
    for (int i = 0; i < 120; ++i) {
      // Multiplying by 37 spreads the 120 picks over the listings. The four fields of listing i
      // repeat with i mod 3000, the least common multiple of 8, 10, 125 and 3, so each query
      // matches 3 or 4 listings. For example, k = 37 matches b37, b3037, b6037 and b9037.
      const int k = i * 37 % 10'000;
      const Json q{{"collection", "app-data/public-data/bike-info"},
                   {"where",
                    {{{"field", "brand"}, {"value", brands[k % 8]}},
                     {{"field", "modelYear"}, {"value", std::to_string(2015 + k % 10)}},
                     {{"field", "modelName"}, {"value", "Model " + std::to_string(k % 125)}},
                     {{"field", "version"}, {"value", "v" + std::to_string(k % 3)}}}}};
      const auto t = Clock::now();
      const auto r = post_json(backend.port, "/db/query", q, token);
      if (i >= 20) samples.push_back(ms_since(t));
      // found covers all 120 queries, warm-up included, which is why the average below divides by
      // 120.
      found += r.json()["docs"].size();
    }
    report("4-field query over 10,000 listings", samples, "< 20 ms");
    std::printf("%-44s %zu documents per query on average\n", "", found / 120);
  }

  // The second figure is read after every benchmark above has run, so it is not idle memory.
  std::printf("%-44s %ld KiB after start, %ld KiB after the runs above (budget: idle < 30 MiB)\n",
              "resident memory of kinetrix-backend", idle, rss_kib(backend.pid()));
  backend.stop();
  return 0;
}
