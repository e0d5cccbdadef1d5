// Times the stroke solve of a six-bar bike with a 12-cog cassette at 0.5 mm
// resolution: the solve alone, and the solve with the result finished and
// written as JSON. Built natively and for WebAssembly (run with node).
#include <cstdio>

#include "timing.hpp"
#include "../../tests/stroke_fixtures.hpp"
#include "client_result.hpp"
#include "kinematic.hpp"

namespace {

using pivrax::bench::micros_per_call;

}  // namespace

int main() {
  pivrax::BikeInput bike = pivrax::testing::six_bar();
  bike.solver_info.shock_stroke = 45;
  const auto probe = pivrax::kinematic::solve_inner(bike, true);
  if (!probe.ok()) {
    std::fprintf(stderr, "stroke_solve bench: the bench bike does not solve\n");
    return 1;
  }
  const std::size_t states = probe.sweep.size();
  volatile std::size_t sink = 0;
  const double solve_us =
      micros_per_call([&] { sink = sink + pivrax::kinematic::solve_inner(bike, true).sweep.size(); }, 200);
  const double written_us = micros_per_call(
      [&] {
        auto r = pivrax::kinematic::solve_inner(bike, true);
        const auto result = pivrax::client_result::finalize_for_client(std::move(r.sweep), nullptr, {}, {});
        pivrax::json::Writer w;
        pivrax::client_result::write_client_result(w, result);
        sink = sink + w.str().size();
      },
      200);
  std::printf("stroke solve, six bar, 12 cogs, 0.5 mm: %zu states\n", states);
  std::printf("  solve:                 %8.1f us  (%.2f us per state)\n", solve_us, solve_us / static_cast<double>(states));
  std::printf("  solve + result JSON:   %8.1f us\n", written_us);
  return 0;
}
