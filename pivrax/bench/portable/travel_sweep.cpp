// Time of one travel sweep at 0.5 mm of the six-bar bench bike (link 4 from
// the chainstay driving the shock through link 5, floating brake arm, 60 mm
// stroke), as the canvas asks for it on every bike change: the whole
// solve_sweep call (read, flip chip, sweep, pack), and the sweep and packing
// alone. Prints milliseconds per call (best and median of the runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "models.hpp"
#include "pivrax.hpp"
#include "sweep.hpp"

namespace {

template <typename F>
void report(const char* name, int reps, F&& f) {
  std::vector<double> ms;
  for (int run = 0; run < 7; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) f();
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count() / reps);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s %8.3f ms/call (median %8.3f)\n", name, ms.front(), ms[ms.size() / 2]);
}

}  // namespace

int main() {
  const std::string path = std::string(KINETRIX_SOURCE_DIR) + "/pivrax/tests/fixtures/bikes/six-bar-bench.json";
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto bike = pivrax::read_chip_bike(text);
  if (!bike) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), bike.error().c_str());
    return 1;
  }
  const std::vector<float> buffer = pivrax::solve_sweep(text, 0.5);
  if (buffer.size() < 8 || buffer[1] != 0.0f) {
    std::fprintf(stderr, "the bench bike did not sweep its stroke\n");
    return 1;
  }
  std::printf("six-bar bench bike: %.0f states, %.0f links, %zu floats\n", buffer[2], buffer[4], buffer.size());
  std::size_t sink = 0;
  report("solve_sweep 0.5 mm", 50, [&] { sink += pivrax::solve_sweep(text, 0.5).size(); });
  report("sweep + pack 0.5 mm", 50, [&] {
    const pivrax::ChipBike& b = bike.value();
    const auto r = pivrax::sweep::build_travel_sweep(b.points, b.solver_info, b.solver_info.shock_stroke, 0.5);
    sink += pivrax::sweep::pack_travel_sweep(r).size();
  });
  std::printf("[check %zu]\n", sink);
  return 0;
}
