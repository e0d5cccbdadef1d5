// Study time and evaluations per second of the optimisation search on the
// four-bar and six-bar bench bikes at accuracy 0, 50 and 100, targets a
// little off each bike's own leverage and anti-squat, two points free.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "harness.hpp"
#include "optimize/study.hpp"
#include "pivrax.hpp"

using kinetrix::backend::optimize::Json;
namespace optimize = kinetrix::backend::optimize;

namespace {

// Reads a JSON file relative to the source tree named at build time.
Json load(const char* relative) {
  std::ifstream in(std::string(KINETRIX_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// Takes every tenth solved sample up to the travel and scales the curve by factor, so the target
// sits a little off the bike's own curve: a leverage of 3.0 times 0.95 gives 2.85. It stops at the
// first sample past the travel.
Json shifted(const Json& r, const char* key, double travel, double factor) {
  const auto& w = r["d_wheel_vert"];
  Json points = Json::array();
  for (std::size_t i = 0; i < w.size(); i += 10) {
    if (w[i].get<double>() > travel) break;
    points.push_back(Json::array({w[i], r[key][i].get<double>() * factor}));
  }
  return points;
}

}  // namespace

int main() {
  const std::pair<const char*, const char*> bikes[] = {{"four-bar", "examples/bike.json"},
                                                       {"six-bar", "pivrax/tests/fixtures/bikes/six-bar.json"}};
  std::printf("optimisation study (native solver, NLopt BOBYQA)\n");
  for (const auto& [name, file] : bikes) {
    const Json bike = load(file);
    const Json r = Json::parse(pivrax::solve_bike(bike.dump()));
    // Ending targets at 90% of the bike's own travel keeps them within what the bike reaches.
    const double travel = r["d_wheel_vert"].back().get<double>() * 0.9;
    // Leverage weighs 0.7 and anti-squat 0.3; points 2 and 3 may each move ±5 mm in x and y.
    Json body{{"bike", bike},
              {"targets",
               {{"leverage", {{"used", true}, {"percent", 0.7}, {"points", shifted(r, "leverage_h", travel, 0.95)}}},
                {"antisquat", {{"used", true}, {"percent", 0.3}, {"points", shifted(r, "antisquat", travel, 1.05)}}}}},
              {"bounds",
               {{"p2", {{"active", true}, {"limits", {-5, 5, -5, 5}}, {"idx", 2}}},
                {"p3", {{"active", true}, {"limits", {-5, 5, -5, 5}}, {"idx", 3}}}}}};
    // The same body is reused, with only the accuracy changed.
    for (int accuracy : {0, 50, 100}) {
      body["solverAccuracy"] = accuracy;
      const auto request = optimize::read_request(body);
      const auto t0 = std::chrono::steady_clock::now();
      const auto out = optimize::run_study(request);
      // The time covers the whole search, every solve included, so evaluations per second is
      // evaluations divided by it.
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("  %-8s accuracy %3d: %7.2f s, %5d evaluations, %7.1f evaluations/s, deviation %.3g -> %.3g%s\n",
                  name, accuracy, s, out.evaluations, out.evaluations / s, out.start_deviation, out.deviation,
                  out.ok ? "" : (" (" + out.error + ")").c_str());
    }
  }
  // The submission itself: POST /core/optimize on a running back-end, answered
  // before the study runs (each study waits in the queue; a fresh account each
  // time keeps the per-user limit out of it).
  {
    // A back-end serving from a temporary data folder, so nothing is kept after the run.
    kinetrix::backend::testing::TempDir dir;
    kinetrix::backend::testing::Running b(dir.path() / "data");
    const Json bike = load("examples/bike.json");
    const Json body{{"bike", bike},
                    {"targets", {{"leverage", {{"used", true}, {"percent", 1}, {"points", {{0, 2.8}, {120, 2.3}}}}}}},
                    {"bounds", {{"p2", {{"active", true}, {"limits", {-1, 1, -1, 1}}, {"idx", 2}}}}},
                    {"solverAccuracy", 0}};
    std::vector<double> ms;
    // A fresh account each time: one user may have only three studies waiting or running, so the
    // fourth of twenty would get 429.
    for (int i = 0; i < 20; ++i) {
      const std::string uid = b.seed({{"email", "bench" + std::to_string(i) + "@example.org"}, {"emailVerified", true}});
      const std::string token = b.id_token(uid);
      // Only the POST round trip is timed; the answer comes before the study runs.
      const auto t0 = std::chrono::steady_clock::now();
      const auto r = kinetrix::backend::testing::post_json(b.port, "/core/optimize", body, token);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (r.status != 200) std::printf("  submission answered %d\n", r.status);
    }
    // Sorted, so that of 20 times ms[10] serves as the median and the last as the slowest.
    std::sort(ms.begin(), ms.end());
    std::printf("  POST /core/optimize: median %.1f ms, slowest %.1f ms of %zu (goal 50 ms)\n", ms[ms.size() / 2],
                ms.back(), ms.size());
  }
  return 0;
}
