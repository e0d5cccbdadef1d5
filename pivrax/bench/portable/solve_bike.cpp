// Times the complete solve_bike of a six-bar bike with a 12-cog cassette at
// 0.5 mm (flip chip, stroke solve, drivetrain report with its derailleur
// poses, JSON answer), and the parts it is made of. Built natively and for
// WebAssembly (run with node). Each figure is the best of 10 rounds.
//
// Where the time goes (perf and callgrind, native, on a driver that calls
// solve_bike alone; about 22.8 million instructions a solve):
// - The drivetrain report, 52 % of the instructions and 54 % of the time.
//   Its 40 derailleur poses (the fit poses and the b-tension search) are
//   48 %: a solve lays the cage's runs out about 5,500 times (140 a pose)
//   and about 3,400 of those become whole loops with the self-crossing test
//   (about 85 a pose: the closing-root bisection down to 1e-13 rad, the
//   buildable-boundary bisections, the scan samples), the rest are lift-off
//   samples of the cage runs alone. Each layout takes the cage's sine and
//   cosine and the two pulleys' wraps by atan2; each whole loop adds the cog
//   and chainring wraps. By self time: atan2 19 % of the solve (25,100
//   calls, 18,000 of them the poses' wraps), sincos 6 %, the cage runs'
//   tangent arithmetic 10 %, the crossing test 10 %, the search's own
//   bookkeeping 3 %. What stays put while the cage turns (the upper runs,
//   idler arcs and runs, where fixed pieces meet) is worked out once per
//   pose. The chain-sizing loops and checks take 4 %.
// - The stroke solve, 29 %: per state the 18 x 18 force system with 30 load
//   cases, factorised and solved over its nonzero entries (18 %), and the
//   12 cogs' chain lines (5 %).
// - The answer's JSON, 12 %: Dragonbox's shortest digits 4 %, laying out the
//   digits 6 %. In WebAssembly, where 128-bit products are library calls,
//   Dragonbox runs on 64-bit halves (twice as fast there).
// - Reading the bike and the flip chip, 4 %.
// Tried and dropped, as they gain nothing measurable: rotating the run
// between the pulleys with the cage instead of laying it out again (24.70
// against 24.72 million instructions for a run of one solve with its
// start-up, the same time within noise: a tangent run is a few
// multiplications, two square roots and a division, small next to the
// wraps' atan2), and answering the crossing test's "within the wrap" from
// the sign of a cross product (the test's meeting points almost never reach
// it: the atan2 count stays 25,100).
//
// In WebAssembly (node --cpu-prof on a build linked with --profiling-funcs,
// self time): laying out loops with their crossing test 15 %, the cage runs
// 7 %, atan and atan2 12 %, sine, cosine and tangent with their argument
// reduction 9 %, the chain-sizing loop lengths 3 %: the drivetrain is about
// half, as natively. The factorisations and solves of the force systems
// 12 %. The answer's numbers: Dragonbox's shortest digits 3 %, laying out the
// digits 6 %, the writer's arrays 1 %; a faster shortest-digits algorithm
// could save at most the 3 %.
//
// Measured under a load of 15 to 22 on 8 cores: the whole solve 7.1 to 7.6 ms
// natively and 10.1 ms in WebAssembly (4.8 and 6.5 on a quieter machine).
// The goals (2 ms native, 5 ms WebAssembly) are out of reach of the
// drivetrain alone: natively everything but the drivetrain report is 46 % of
// the solve, about 2.2 ms on the quiet machine, above the 2 ms goal even
// with a report that cost nothing. In WebAssembly the 5 ms goal needs about
// 1.5 ms off a report of about 3.2 ms, nearly half of it; yet the C
// library's atan2 and sincos alone are about half of the poses' native time,
// the number of loops is set by the search and its stopping rules, and the
// pieces that do not depend on the cage angle are already shared. Closing
// the gap would need the search to lay out fewer loops (a secant or Brent
// step in place of the closing root's bisection to 1e-13 rad, about 40 of
// the 85 loops of a pose), which changes the search's path, or a cheaper
// arctangent of our own, worth at most a third of atan2's 19 %; with the
// stroke solve and the JSON as they are, neither reaches 2 ms natively.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "chip.hpp"
#include "client_result.hpp"
#include "drivetrain_pose.hpp"
#include "drivetrain_rules.hpp"
#include "kinematic.hpp"
#include "models.hpp"
#include "pivrax.hpp"
#include "timing.hpp"

namespace {

using pivrax::bench::best_micros_per_call;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main() {
  const std::string text = read_text(std::string(KINETRIX_SOURCE_DIR) + "/pivrax/tests/fixtures/bikes/six-bar.json");
  const auto doc = pivrax::parse_bike_text(text);
  const auto chip_bike = doc ? pivrax::read_chip_bike(doc.value()) : kinetrix::Error{doc.error()};
  auto read = doc ? pivrax::read_bike(doc.value()) : kinetrix::Error{doc.error()};
  if (!chip_bike || !read) {
    const std::string& message = chip_bike ? read.error() : chip_bike.error();
    std::fprintf(stderr, "solve_bike bench: cannot read the bench bike: %s\n", message.c_str());
    return 1;
  }
  const auto chip = pivrax::chip::compute_mod_linkage(chip_bike.value());
  if (!chip || chip.value().error) {
    std::fprintf(stderr, "solve_bike bench: the flip chip does not solve\n");
    return 1;
  }
  pivrax::BikeInput* bike = &read.value();
  pivrax::chip::fold_chip_into(*bike, chip.value());
  const auto stroke = pivrax::kinematic::solve_inner(*bike, true);
  if (!stroke.ok()) {
    std::fprintf(stderr, "solve_bike bench: the bench bike does not solve\n");
    return 1;
  }
  const auto& states = stroke.sweep.states;
  pivrax::drivetrain::rules::ReportInput input{
      &*bike, &states,
      pivrax::kinematic::sag_state(stroke.sweep.d_shock,
                                   pivrax::kinematic::sag_target_mm(bike->solver_info.shock_stroke)),
      0};
  const auto report = pivrax::drivetrain::rules::build_report(input);
  if (!report || !report->chain_links_used) {
    std::fprintf(stderr, "solve_bike bench: no drivetrain report\n");
    return 1;
  }
  const auto links = static_cast<std::int32_t>(*report->chain_links_used);
  const std::size_t cogs = bike->drivetrain_info.cassette_size.size();

  // The report without derailleur geometry: sizing loops and checks, no poses.
  pivrax::BikeInput plain = *bike;
  plain.drivetrain_info.derailleur->geometry.reset();
  pivrax::drivetrain::rules::ReportInput plain_input = input;
  plain_input.bike = &plain;

  volatile std::size_t sink = 0;
  // The best of 10 rounds of 20 calls each.
  const auto micros_per_call = [](auto&& f, int calls) { return best_micros_per_call(f, calls / 10, 10); };
  const int reps = 200;
  const double whole_us = micros_per_call([&] { sink = sink + pivrax::solve_bike(text).size(); }, reps);
  const double chip_us = micros_per_call([&] { sink = sink + pivrax::solve_chip(text).size(); }, reps);
  const double stroke_us =
      micros_per_call([&] { sink = sink + pivrax::kinematic::solve_inner(*bike, true).sweep.size(); }, reps);
  const double report_us =
      micros_per_call([&] { sink = sink + pivrax::drivetrain::rules::build_report(input)->checks.size(); }, reps);
  const double loops_us = micros_per_call(
      [&] { sink = sink + pivrax::drivetrain::rules::build_report(plain_input)->checks.size(); }, reps);
  const double b_us = micros_per_call(
      [&] {
        sink = sink + static_cast<std::size_t>(
                          pivrax::drivetrain::b_tension::b_angle_deg(*bike, states[*input.sag_state], links) != 0);
      },
      reps);
  const double pose_us = micros_per_call(
      [&] {
        for (std::size_t g = 1; g <= cogs; ++g) {
          const pivrax::drivetrain::PoseRequest rq{&*bike, states[*input.sag_state], states[*input.sag_state],
                                                   static_cast<std::int32_t>(g), links, report->b_angle_deg};
          sink = sink + pivrax::drivetrain::pose::drivetrain_pose(rq).has_value();
        }
      },
      reps) / static_cast<double>(cogs);

  const double json_us = micros_per_call(
      [&] {
        const auto result = pivrax::client_result::finalize_for_client(
            stroke.sweep, [&](pivrax::json::Writer& w) { pivrax::drivetrain::rules::write_report(w, *report); }, {},
            {});
        pivrax::json::Writer w;
        pivrax::client_result::write_client_result(w, result);
        sink = sink + w.str().size();
      },
      reps);

  std::printf("solve_bike, six bar, %zu cogs, 0.5 mm: %zu states, chain %d links, answer %zu bytes\n", cogs,
              states.size(), links, pivrax::solve_bike(text).size());
  std::printf("  solve_bike (text in, text out):  %8.1f us\n", whole_us);
  std::printf("  parts:\n");
  std::printf("    solve_chip (read + chip + JSON): %8.1f us\n", chip_us);
  std::printf("    stroke solve with extras:      %8.1f us\n", stroke_us);
  std::printf("    drivetrain report:             %8.1f us\n", report_us);
  std::printf("      of which sizing loops/checks:%8.1f us\n", loops_us);
  std::printf("      of which b-tension search:   %8.1f us\n", b_us);
  std::printf("      one derailleur pose:         %8.1f us  (about %.0f poses in the report)\n", pose_us,
              (report_us - loops_us - b_us) / pose_us);
  std::printf("    result finished + JSON:        %8.1f us\n", json_us);
  return 0;
}
