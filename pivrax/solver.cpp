// The exported operations of pivrax.hpp: each reads its input, refuses bad
// input, runs the solver modules and writes the answer form.
#include <algorithm>
#include <cmath>
#include <functional>

#include "answers.hpp"
#include "chip.hpp"
#include "client_result.hpp"
#include "drivetrain_clearance.hpp"
#include "drivetrain_pose.hpp"
#include "drivetrain_rules.hpp"
#include "geometry.hpp"
#include "kinematic.hpp"
#include "models.hpp"
#include "pivrax.hpp"
#include "sweep.hpp"

namespace pivrax {

namespace {

// The drivetrain report of a solved stroke; per size when the chip gave the
// sizes' frame points.
std::optional<drivetrain::rules::DrivetrainReport> report_of(const BikeInput& bike, const kinematic::StrokeSweep& sweep,
                                                             const std::vector<chip::SizeFramePoints>& size_offsets) {
  // Fills the report input from the bike and the solved states; the pointers refer to `bike` and
  // `sweep`, so the input is only good while both are alive.
  const SolverInfo& si = bike.solver_info;
  drivetrain::rules::ReportInput input;
  input.bike = &bike;
  input.states = &sweep.states;
  // The sag state is looked up among the solved shock travels, at the sag target derived from the
  // stroke.
  input.sag_state = kinematic::sag_state(sweep.d_shock, kinematic::sag_target_mm(si.shock_stroke));
  // The chain length is rounded, then passed only when finite and positive, else as 0; the cap at
  // 1e15 keeps the cast to int64 in range. For example, 117.6 becomes 118, while -3 and NaN become
  // 0.
  const double links = std::round(bike.drivetrain_info.chain_links);
  input.saved_links = std::isfinite(links) && links > 0.0 ? static_cast<std::int64_t>(std::min(links, 1e15)) : 0;
  // Without per-size frame points there is a single report, for the drawn frame.
  if (size_offsets.empty()) return drivetrain::rules::build_report(input);

  std::vector<drivetrain::rules::SizeOffset> offsets;
  offsets.reserve(size_offsets.size());
  for (const auto& s : size_offsets) offsets.push_back({s.bb, s.rear_wheel});
  std::optional<std::uint8_t> wheel;
  // A wheel attachment is passed only when the BB sits on the frame and the wheel code is not
  // refused; otherwise `wheel` stays empty.
  if (si.bb_attached_to == kFrame && !is_refused_code(si.wheel_attached_to, si.linkage_type, si.slider_ref)) {
    wheel = cleaned_attachment(si.wheel_attached_to, si);
  }
  return drivetrain::rules::drivetrain_report_for_size(input, offsets, wheel);
}

// The stroke solve of a validated bike with its drivetrain report, frame
// fallbacks and clearance over the states, written as the client result;
// nullopt when the stroke solve fails.
std::optional<std::string> solve_stroke(const BikeInput& bike,
                                        const std::vector<chip::SizeFramePoints>& size_offsets) {
  kinematic::StrokeResult stroke = kinematic::solve_inner(bike, true);
  // A failed stroke solve answers nullopt, and `solve_folded` then writes the unsolvable form.
  if (!stroke.ok()) return std::nullopt;
  const SolverInfo& si = bike.solver_info;
  const auto report = report_of(bike, stroke.sweep, size_offsets);
  auto clearance = drivetrain::clearance::sprocket_clearance_over(stroke.sweep.states, si, bike.drivetrain_info);

  // `write_report` stays empty when there is no report. The lambda refers to the local `report`,
  // so the result must be written inside this function, as it is below.
  std::function<void(json::Writer&)> write_report;
  if (report) write_report = [&report](json::Writer& w) { drivetrain::rules::write_report(w, *report); };
  const client_result::ClientSolveResult result = client_result::finalize_for_client(
      std::move(stroke.sweep), std::move(write_report), frame_fallbacks(si), std::move(clearance));
  json::Writer w;
  client_result::write_client_result(w, result, solve_status::kOk);
  return w.take();
}

// Validation and the stroke solve of a bike whose chip (if any) is folded in.
std::string solve_folded(const BikeInput& bike, const std::vector<chip::SizeFramePoints>& size_offsets) {
  // The fallbacks are worked out before validation because the refused, unsolvable and solved
  // answers all carry them.
  const auto fallbacks = frame_fallbacks(bike.solver_info);
  const auto params = validate(bike);
  // Any refused parameter ends the solve. There are no solved states yet, so clearance is judged
  // at the drawn pose.
  if (!params.empty()) {
    const auto clearance =
        drivetrain::clearance::sprocket_clearance_at(bike.points, bike.solver_info, bike.drivetrain_info);
    return refused_answer(params, fallbacks, clearance);
  }
  if (auto solved = solve_stroke(bike, size_offsets)) return std::move(*solved);
  const auto clearance =
      drivetrain::clearance::sprocket_clearance_at(bike.points, bike.solver_info, bike.drivetrain_info);
  return unsolvable_answer(fallbacks, clearance);
}

}  // namespace

// The text is parsed once and read twice, chip view first, so a fault in the chip view is the one
// reported.
std::string solve_bike(const std::string& bike_json) {
  const auto doc = parse_bike_text(bike_json);
  if (!doc) return unreadable_solve_answer(doc.error());
  const auto chip_bike = read_chip_bike(doc.value());
  if (!chip_bike) return unreadable_solve_answer(chip_bike.error());
  auto bike = read_bike(doc.value());
  if (!bike) return unreadable_solve_answer(bike.error());

  const SolverInfo& si = bike.value().solver_info;
  const auto chip = chip::compute_mod_linkage(chip_bike.value());
  // When the chip solve fails outright, clearance uses the drawn points and the answer has no
  // issue. When the solution only carries `error`, its solve points and issue are used.
  if (!chip || chip.value().error) {
    const Points& at = chip ? chip.value().solve_points : bike.value().points;
    const auto clearance = drivetrain::clearance::sprocket_clearance_at(at, si, bike.value().drivetrain_info);
    return chip_failed_answer(chip ? chip.value().issue : std::nullopt, frame_fallbacks(si), clearance);
  }
  // The chip is folded in before the solve, so validation and the stroke solve see the chip's
  // points and sizes. The offsets are measured from the selected size.
  chip::fold_chip_into(bike.value(), chip.value());
  return solve_folded(bike.value(), chip::size_offsets(chip.value(), chip_bike.value().selected_size));
}

std::string solve(const std::string& bike_json) {
  const auto bike = read_bike(bike_json);
  // A plain solve has no chip and no per-size offsets, so it gets a single drivetrain report.
  if (!bike) return unreadable_solve_answer(bike.error());
  return solve_folded(bike.value(), {});
}

// Answers the chip solution itself; its error forms carry no status.
std::string solve_chip(const std::string& bike_json) {
  const auto bike = read_chip_bike(bike_json);
  if (!bike) return unreadable_answer(bike.error());
  const auto chip = chip::compute_mod_linkage(bike.value());
  if (!chip) return error_answer(chip.error());
  json::Writer w;
  chip::write_chip_solution(w, chip.value());
  return w.take();
}

std::string compute_geometry(const std::string& bike_json) {
  const auto bike = read_geometry_bike(bike_json);
  if (!bike) return unreadable_answer(bike.error());
  const auto derived = geometry::compute_geometry(bike.value());
  if (!derived) return error_answer(derived.error());
  json::Writer w;
  geometry::write_derived(w, derived.value());
  return w.take();
}

// These fields follow the header of `pack_travel_sweep`: version 2, error 1, 0 states, 20 points,
// 0 links, stroke 0, direction 1, termination 0. Since there are no states, nothing follows the
// header.
std::vector<float> sweep_error_buffer() { return {2, 1, 0, 20, 0, 0, 1, 0}; }

std::vector<float> solve_sweep(const std::string& bike_json, double resolution) {
  const auto bike = read_chip_bike(bike_json);
  // Unreadable text or a failed chip solve gives the error buffer; otherwise the sweep starts from
  // the chip's points and stroke.
  if (!bike) return sweep_error_buffer();
  const auto chip = chip::compute_mod_linkage(bike.value());
  if (!chip) return sweep_error_buffer();
  const ChipSolverInfo& si = bike.value().solver_info;
  return sweep::pack_travel_sweep(
      sweep::build_travel_sweep(chip.value().points, si, chip.value().shock_stroke, resolution));
}

std::string drivetrain_pose(const std::string& bike_json, const std::string& sag_points_json,
                            const std::string& current_points_json, std::int32_t gear, std::int32_t chain_links,
                            double b_angle_deg) {
  // The three texts are read in order, and the first one that fails gives the answer.
  const auto bike = read_bike(bike_json);
  if (!bike) return unreadable_answer(bike.error());
  const auto sag = read_points(sag_points_json);
  if (!sag) return error_answer("invalid sag points JSON: " + sag.error());
  const auto current = read_points(current_points_json);
  if (!current) return error_answer("invalid current points JSON: " + current.error());
  return drivetrain::pose_answer(bike.value(), sag.value(), current.value(), gear, chain_links, b_angle_deg);
}

double pitch_radius(double teeth) { return math_utils::pitch_radius(teeth); }

double drivetrain_shock_sag() { return kinematic::kSagFraction; }

}  // namespace pivrax
