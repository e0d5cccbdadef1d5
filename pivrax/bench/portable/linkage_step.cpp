// Time of one position-solve step of a six bar (with a floating brake arm),
// and of a plain four bar for comparison. Each run steps the linkage 300
// times along its travel from full extension, as one stroke solve does, and
// starts over. Prints nanoseconds per step (best and median of the runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "linkage.hpp"

namespace {

using namespace pivrax;

constexpr int kStepsPerStroke = 300;
constexpr int kStrokes = 2000;
constexpr int kRuns = 7;

Points six_bar_points() {
  Points p{};
  p[BB] = {0, 0};
  p[REAR_WHEEL] = {-440, 0};
  p[SHOCK_START] = {60, 200};
  p[SHOCK_END] = {-20, 330};
  p[FR_L1] = {-40, 50};
  p[L1_L2] = {-430, 20};
  p[L2_L3] = {-60, 330};
  p[L3_FR] = {10, 290};
  p[L4_START] = {-150, 45};
  p[L4_L5] = {-400, 380};
  p[L5_END] = {-30, 370};
  p[IDLER] = {-30, 110};
  p[BRAKE_PIVOT] = {-400, 60};
  p[BRAKE_END] = {-300, 250};
  p[DAQ1] = {-200, 40};
  p[DAQ2] = {30, 160};
  return p;
}

double run_once(const Points& start, const linkage::LinkageSetup& setup, double& sink) {
  const LinkLengths lengths = linkage::get_link_lengths(start);
  const LinkAngles angles0 = linkage::get_link_angles(start);
  const StepVector step{1e-3, 0, 0};
  const auto t0 = std::chrono::steady_clock::now();
  for (int s = 0; s < kStrokes; ++s) {
    Points points = start;
    LinkAngles angles = angles0;
    for (int i = 0; i < kStepsPerStroke; ++i) {
      const linkage::PositionResult r =
          linkage::solve_point_positions(points, lengths, angles, step, setup);
      points = r.placed.points;
      angles = r.placed.angles;
    }
    sink += points[REAR_WHEEL].x;
  }
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / (kStrokes * kStepsPerStroke);
}

void report(const char* name, const Points& start, const linkage::LinkageSetup& setup) {
  double sink = 0.0;
  std::vector<double> ns;
  for (int k = 0; k < kRuns; ++k) ns.push_back(run_once(start, setup, sink));
  std::sort(ns.begin(), ns.end());
  std::printf("%-32s %8.1f ns/step (median %8.1f)  [check %.6f]\n", name, ns.front(),
              ns[ns.size() / 2], sink / (kRuns * kStrokes));
}

}  // namespace

int main() {
  const Points points = six_bar_points();

  linkage::LinkageSetup six_bar;
  six_bar.linkage_type = 2;
  six_bar.uses_brake_arm = true;
  six_bar.attachments = {0, 4, 0, 3, 0, 2, 4, 0, 0};
  six_bar.link4_attached_to = 1;
  six_bar.link5_attached_to = 3;
  report("six bar + brake arm", points, six_bar);

  linkage::LinkageSetup four_bar;
  four_bar.linkage_type = 1;
  four_bar.attachments = {0, 2, 0, 3, 0, 2, 1, 0, 0};
  report("four bar", points, four_bar);
  return 0;
}
