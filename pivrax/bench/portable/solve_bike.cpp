// Times the complete solve_bike of a six-bar bike with a 12-cog cassette at
// 0.5 mm (flip chip, stroke solve, drivetrain report with its derailleur
// poses, JSON answer), and the parts it is made of. Built natively and for
// WebAssembly (run with node). Each figure is the best of 10 rounds.
//
// Where the time goes (perf and callgrind, native; about 23 million
// instructions a solve):
// - The drivetrain report, about half. Its 40 derailleur poses (the fit
//   poses and the b-tension search) each search the cage angle: about 100
//   whole chain loops (the closing-root bisection down to 1e-13 rad about 40,
//   buildable-boundary bisections about 30, scan samples about 35) and about
//   60 lift-off samples of the cage runs alone. Every loop takes the cage's
//   sine and cosine, three tangent runs (a division and two square roots
//   each), four wrap angles by atan2 and the self-crossing test: atan2 alone
//   is 16 % of the solve, sincos 6 %, the tangent arithmetic 12 %, the
//   crossing test 10 %. What stays put while the cage turns (the upper runs,
//   idler arcs and runs, where fixed pieces meet) is worked out once per
//   pose. The chain-sizing loops take 4 %.
// - The stroke solve, a fifth: per state the 18 x 18 force system with 30
//   load cases, factorised and solved over its nonzero entries (12 %), and
//   the 12 cogs' chain lines (5 %).
// - The answer's JSON, an eighth: Dragonbox's shortest digits 4 %, laying
//   out the digits 9 %. In WebAssembly, where 128-bit products are library
//   calls, Dragonbox runs on 64-bit halves (twice as fast there).
// - Reading the bike and the flip chip, 4 %.
// The poses' atan2 and sincos calls must stay those of the C library for the
// answers to keep their last bits; with the search's loop count they set a
// floor of about a quarter of the native time.
//
// In WebAssembly (node --cpu-prof on a build linked with --profiling-funcs,
// self time): laying out loops with their crossing test 15 %, the cage runs
// 7 %, atan and atan2 12 %, sine, cosine and tangent with their argument
// reduction 9 %, the chain-sizing loop lengths 3 %: the drivetrain is about
// half, as natively. The factorisations and solves of the force systems
// 12 %. The answer's numbers: Dragonbox's shortest digits 3 %, laying out the
// digits 6 %, the writer's arrays 1 %; a faster shortest-digits algorithm
// could save at most the 3 %. Under a load of 20 on 8 cores the whole solve
// took 7.4 ms natively and 10.4 ms in WebAssembly (4.8 and 6.5 on a quieter
// machine). The goals (2 ms native, 5 ms WebAssembly) need the derailleur
// search to lay out fewer loops or the loops to be laid out another way
// (rotating the cage's fixed run between its pulleys instead of building it
// again, tangents from shared terms), which moves the answers' last bits and
// the search's path with them.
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
