// Times one drivetrain pose and one automatic b-tension search on a 12-speed
// drivetrain. Built natively and for WebAssembly (run with node).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "timing.hpp"
#include "drivetrain_pose.hpp"
#include "models.hpp"

namespace {

using pivrax::bench::micros_per_call;

// Builds a minimal 12-speed bike: a bottom bracket at the origin, a rear wheel, a 32 chainring, a
// 12-cog cassette and equal tire diameters. Only the derailleur comes from outside, taken from the
// catalogue's first preset.
pivrax::BikeInput bench_bike() {
  pivrax::BikeInput bike;
  bike.points[pivrax::BB] = {0, 0};
  bike.points[pivrax::REAR_WHEEL] = {-435, 10};
  bike.drivetrain_info.chainring_size = 32;
  bike.drivetrain_info.cassette_size = {10, 12, 14, 16, 18, 21, 24, 28, 33, 39, 45, 51};
  bike.drivetrain_info.tire_diameter = 750;
  bike.drivetrain_info.tire_diameter_front = 750;
  std::ifstream in(std::string(KINETRIX_SOURCE_DIR) + "/web/bike/catalogues/data/derailleurs.json");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto doc = pivrax::json::parse(text);
  // If the file is missing or does not parse, the derailleur stays empty, and main stops on that.
  if (doc) bike.drivetrain_info.derailleur = pivrax::read_derailleur(doc.value().find("presets")->items.front());
  return bike;
}

}  // namespace

int main() {
  const pivrax::BikeInput bike = bench_bike();
  if (!bike.drivetrain_info.derailleur) {
    std::fprintf(stderr, "drivetrain_pose bench: derailleur catalogue not found\n");
    return 1;
  }
  // The volatile sink keeps every result in use, so the timed calls are not optimised away.
  volatile double sink = 0;
  const double pose_us = micros_per_call(
      [&](int i) {
        // 1 + i % 12 cycles the gear through 1 to 12 across calls; for example, call 13 gives 13 %
        // 12 = 1, which is gear 2. The same points fill both point arguments.
        const pivrax::drivetrain::PoseRequest rq{&bike, bike.points, bike.points, 1 + i % 12, 114, 0.0};
        const auto p = pivrax::drivetrain::pose::drivetrain_pose(rq);
        // A pose that fails to solve adds 0 and does not stop the timing.
        sink = sink + (p ? p->derailleur.cage_angle_deg : 0.0);
      },
      2000);
  const double btension_us = micros_per_call(
      [&](int) { sink = sink + pivrax::drivetrain::b_tension::b_angle_deg(bike, bike.points, 114); }, 200);
  std::printf("drivetrain pose (12-speed, gears 1-12): %.1f us per pose\n", pose_us);
  std::printf("automatic b-tension search:            %.1f us per search\n", btension_us);
  return 0;
}
