// Bulk export of 500 library bikes from a running kinetrix-backend: the time
// from the call to the archive's last byte, whether it came streamed
// (chunked), and the back-end's peak resident memory meanwhile.
//
//   backend_rest_bench PATH_TO_kinetrix-backend
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "client.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

using namespace kinetrix::backend::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Finds the line starting with the label, e.g. "VmRSS:   12345 kB", and parses what follows it
// with stol, which skips the spaces and stops at " kB", giving 12345. Returns -1 if the file can't
// be read or has no such line.
long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Test-control endpoints take the process's control token in the X-Test-Control header; the body
// is sent as serialized JSON.
HttpResponse control(const BackendProcess& p, const std::string& method, const std::string& path, const Json& body) {
  return http(p.port, method, path, body.dump(), {{"X-Test-Control", p.control_token}});
}

// A bike of about the size the page writes: five sizes of geometry, three
// chips, the twenty points.
Json bike_body(int n) {
  // Forty geometry fields of five values each; adding n makes every bike differ, e.g. field 0,
  // size 0 of bike 0 is 400.0.
  Json geometry = Json::object();
  for (int f = 0; f < 40; ++f) {
    Json sizes = Json::array();
    for (int s = 0; s < 5; ++s) sizes.push_back(400.0 + f * 3.25 + s * 17.5 + n * 0.001);
    geometry["field" + std::to_string(f)] = sizes;
  }
  Json chips = Json::array();
  for (int c = 0; c < 3; ++c) {
    Json offsets = Json::array();
    // Both the primary and the secondary list of a chip hold the same 20 offset pairs.
    for (int p = 0; p < 20; ++p) offsets.push_back(Json::array({p * 0.5 + c, -p * 0.25 - n * 0.01}));
    chips.push_back({{"name", "chip " + std::to_string(c)}, {"primary", offsets}, {"secondary", offsets}});
  }
  Json points = Json::object();
  for (int p = 0; p < 20; ++p) points[std::to_string(p)] = Json::array({p * 31.7 + n * 0.01, p * -12.3});
  // chipConfigs goes in as JSON text, the form library_bike_from_file also stores.
  return Json{{"solverInfo", {{"linkageType", 2}, {"chipConfigs", chips.dump()}, {"chipSolution", nullptr},
                              {"shockStroke", 62.5}, {"shockLength", 210}}},
              {"geometry", geometry},
              {"drivetrainInfo", {{"cassetteSize", {52, 42, 36, 32, 28, 24, 21, 18, 16, 14, 12, 10}}, {"chainringSize", 32}}},
              {"points", points},
              {"outline", {{"tube", 38}, {"stays", 22}}}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: backend_rest_bench PATH_TO_kinetrix-backend\n");
    return 2;
  }
  // Seeded in batches of 50, so kBikes must be a multiple of 50 or the remainder is never written.
  constexpr int kBikes = 500;
  TempDir dir;
  BackendProcess backend(argv[1], dir.path() / "data");
  const auto seeded = control(backend, "POST", "/__test/users",
                              {{"users", {{{"email", "bench@example.org"}, {"emailVerified", true}}}}});
  // Every seeded document path below is under user-data/<uid>/.
  const std::string uid = seeded.json()["users"][0]["uid"];
  for (int batch = 0; batch < kBikes / 50; ++batch) {
    Json docs = Json::array();
    // Each bike adds a listing at bike-info/<id> and a body at bike-data/<id> with the same id, so
    // a batch posts 100 documents.
    for (int i = batch * 50; i < (batch + 1) * 50; ++i) {
      const std::string id = "bike" + std::to_string(i);
      docs.push_back({{"path", "user-data/" + uid + "/bike-info/" + id},
                      {"data", {{"id", id}, {"brand", "Brand " + std::to_string(i % 17)}, {"modelYear", "2024"},
                                {"modelName", "Model " + std::to_string(i)}, {"version", "v1"}, {"author", "Bench"},
                                {"company", ""}, {"database", 1}, {"isCheckedOut", 0}, {"isReadOnly", 0},
                                {"apiVersion", "1.0.0"}, {"selectedSize", 0},
                                {"dateCreated", {{"seconds", 1700000000}, {"nanoseconds", 0}}},
                                {"dateUpdated", {{"seconds", 1700000000}, {"nanoseconds", 0}}}}}});
      docs.push_back({{"path", "user-data/" + uid + "/bike-data/" + id}, {"data", bike_body(i)}});
    }
    const auto r = control(backend, "POST", "/__test/documents", {{"documents", docs}});
    // The comma expression prints the reason, then returns 1.
    if (r.status != 200) return std::fprintf(stderr, "seeding failed: %s\n", r.body.c_str()), 1;
  }
  // The minted custom token is exchanged for an ID token, which post_json passes on every export
  // call.
  const auto minted = control(backend, "POST", "/__test/custom-tokens", {{"uid", uid}});
  const std::string token =
      post_json(backend.port, "/identity/sign-in-custom", {{"token", minted.json()["token"]}}).json()["idToken"];

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Baseline resident memory, read after seeding and the pause.
  const long before = status_kib(backend.pid(), "VmRSS:");
  // Starting at 1e9 ms lets the first round always set best; only the fastest of five rounds is
  // reported, and any non-200 round ends the run with 1.
  double best = 1e9;
  HttpResponse last;
  for (int round = 0; round < 5; ++round) {
    const auto t = Clock::now();
    last = post_json(backend.port, "/core/account/bulk-export", Json::object(), token);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    if (last.status != 200) return std::fprintf(stderr, "export failed: %d %s\n", last.status, last.body.c_str()), 1;
    best = std::min(best, ms);
  }
  // VmHWM is the peak over the process's whole life, so it also covers seeding, not only the
  // exports.
  const long peak = status_kib(backend.pid(), "VmHWM:");
  // Only the last round's response is checked for chunked transfer; the header value is lowered
  // before comparing.
  const bool chunked = lower(last.header("transfer-encoding")) == "chunked";
  std::printf("%-44s %7.1f ms  (budget: < 2000 ms)\n", "bulk export of 500 bikes (best of 5)", best);
  std::printf("%-44s %7.2f MiB, %s\n", "  archive", static_cast<double>(last.body.size()) / (1024 * 1024),
              chunked ? "streamed (chunked)" : "NOT streamed");
  std::printf("%-44s %7.1f MiB before, %.1f MiB peak  (budget: < 64 MiB)\n", "  back-end resident memory",
              static_cast<double>(before) / 1024, static_cast<double>(peak) / 1024);
  // Exit 0 only when all three hold: best under 2000 ms, chunked, and peak under 64 MiB, i.e.
  // 65536 KiB.
  return best < 2000 && chunked && peak < 64 * 1024 ? 0 : 1;
}
