#include "solver.hpp"

#include "client_result.hpp"
#include "chip.hpp"
#include "drivetrain_clearance.hpp"
#include "drivetrain_pose.hpp"
#include "drivetrain_rules.hpp"
#include "geometry.hpp"
#include "sweep.hpp"
#include "kinematic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "pivrax.hpp"

namespace pivrax {

namespace solver {

// ----- flip chip -----

std::optional<std::string> chip_input_error(const ChipBike& bike) {
  const Geometry& g = bike.geometry;
  const std::size_t n = g.size_count();
  if (g.name.size() != n) {
    return fmt::format("geometry.name has {} entries, expected {} (matching geometry.reach)", g.name.size(), n);
  }
  for (const auto& row : Geometry::number_rows()) {
    const std::size_t count = (g.*(row.values)).size();
    if (count != n) {
      return fmt::format("geometry.{} has {} entries, expected {} (matching geometry.reach)", row.key, count, n);
    }
  }
  if (bike.solver_info.selected_chip >= bike.solver_info.chip_configs.size()) return "No chip config found";
  return std::nullopt;
}

ChipOutcome chip_echo(const ChipBike& bike) {
  ChipOutcome out;
  out.error = true;
  out.geometry = bike.geometry;
  out.points = bike.points;
  out.solve_points = bike.points;
  out.shock_stroke = std::clamp(bike.solver_info.shock_stroke, 0.0, 150.0);
  out.drivetrain_info = bike.drivetrain_info;
  return out;
}

std::optional<ChipOutcome> compute_chip_solution(const ChipBike& bike, std::string& error) {
  return chip::compute_mod_linkage(bike, error);
}

void write_chip_solution(json::Writer& w, const ChipOutcome& chip) {
  w.begin_object().key("error").boolean(chip.error);
  if (chip.issue) {
    w.key("issue");
    write_chip_issue(w, *chip.issue);
  }
  w.key("geometry");
  write_geometry(w, chip.geometry);
  w.key("points").points(chip.points);
  w.key("solvePoints").points(chip.solve_points);
  w.key("shockStroke").number(chip.shock_stroke);
  w.key("drivetrainInfo");
  write_chip_drivetrain(w, chip.drivetrain_info);
  w.end_object();
}

// ----- computations wired by the solver modules -----

std::optional<std::string> solve_stroke(const BikeInput& bike, const std::vector<SizeFramePoints>& size_offsets) {
  kinematic::StrokeResult stroke = kinematic::solve_inner(bike, true);
  if (!stroke.ok()) return std::nullopt;
  const SolverInfo& si = bike.solver_info;
  const DrivetrainInfo& d = bike.drivetrain_info;
  const std::vector<Points>& states = stroke.sweep.states;

  drivetrain::rules::ReportInput input;
  input.bike = &bike;
  input.states = &states;
  input.sag_state = sag_state(stroke.sweep.d_shock, sag_target_mm(si.shock_stroke));
  const double links = std::round(d.chain_links);
  input.saved_links = std::isfinite(links) && links > 0.0 ? static_cast<std::int64_t>(std::min(links, 1e15)) : 0;

  std::optional<drivetrain::rules::DrivetrainReport> report;
  if (size_offsets.empty()) {
    report = drivetrain::rules::build_report(input);
  } else {
    std::vector<drivetrain::rules::SizeOffset> offsets;
    offsets.reserve(size_offsets.size());
    for (const auto& s : size_offsets) offsets.push_back({s.bb, s.rear_wheel});
    std::optional<std::uint8_t> wheel;
    if (si.bb_attached_to == kFrame && !is_refused_code(si.wheel_attached_to, si.linkage_type, si.slider_ref)) {
      wheel = cleaned_attachment(si.wheel_attached_to, si);
    }
    report = drivetrain::rules::drivetrain_report_for_size(input, offsets, wheel);
  }
  auto clearance = drivetrain::clearance::sprocket_clearance_over(states, si, d);

  std::function<void(json::Writer&)> write_report;
  if (report) write_report = [&report](json::Writer& w) { drivetrain::rules::write_report(w, *report); };
  const models::ClientSolveResult result = models::finalize_for_client(
      std::move(stroke.sweep), std::move(write_report), frame_fallbacks(si), std::move(clearance));
  json::Writer w;
  models::write_client_result(w, result);
  return w.take();
}

std::vector<SprocketClearance> sprocket_clearance_at(const Points& points, const SolverInfo& si,
                                                     const DrivetrainInfo& d) {
  return drivetrain::clearance::sprocket_clearance_at(points, si, d);
}

std::string derived_geometry(const GeometryBike& bike) {
  geometry::MissingValue missing;
  const auto derived = geometry::compute_geometry(bike, missing);
  if (!derived) return error_answer(fmt::format("Missing value for {} at size {}", missing.row, missing.index));
  json::Writer w;
  geometry::write_derived(w, *derived);
  return w.take();
}

std::vector<float> build_sweep(const ChipBike& bike, const ChipOutcome& chip, double resolution) {
  return sweep::pack_travel_sweep(sweep::build_travel_sweep(chip.points, bike.solver_info, chip.shock_stroke, resolution));
}

std::string pose(const BikeInput& bike, const Points& sag, const Points& current, std::int32_t gear,
                 std::int32_t chain_links, double b_angle_deg) {
  return drivetrain::pose_answer(bike, sag, current, gear, chain_links, b_angle_deg);
}

}  // namespace solver

namespace {

// Validation and the stroke solve of a bike whose chip (if any) is folded in.
std::string solve_folded(const BikeInput& bike, const std::vector<solver::SizeFramePoints>& size_offsets) {
  const auto fallbacks = frame_fallbacks(bike.solver_info);
  const auto params = validate(bike);
  if (!params.empty()) {
    const auto clearance = solver::sprocket_clearance_at(bike.points, bike.solver_info, bike.drivetrain_info);
    return refused_answer(params, fallbacks, clearance);
  }
  if (auto solved = solver::solve_stroke(bike, size_offsets)) return std::move(*solved);
  const auto clearance = solver::sprocket_clearance_at(bike.points, bike.solver_info, bike.drivetrain_info);
  return unsolvable_answer(fallbacks, clearance);
}

}  // namespace

std::string solve_bike(const std::string& bike_json) {
  std::string error;
  const auto doc = parse_bike_text(bike_json, error);
  if (!doc) return unreadable_answer(error);
  const auto chip_bike = read_chip_bike(*doc, error);
  if (!chip_bike) return unreadable_answer(error);
  auto bike = read_bike(*doc, error);
  if (!bike) return unreadable_answer(error);

  const auto fallbacks = frame_fallbacks(bike->solver_info);
  std::string chip_error;
  const auto chip = solver::compute_chip_solution(*chip_bike, chip_error);
  if (!chip || chip->error) {
    const Points& at = chip ? chip->solve_points : bike->points;
    const auto clearance = solver::sprocket_clearance_at(at, bike->solver_info, bike->drivetrain_info);
    return chip_failed_answer(chip ? chip->issue : std::nullopt, fallbacks, clearance);
  }

  bike->points = chip->solve_points;
  bike->drivetrain_info.tire_diameter = chip->drivetrain_info.tire_diameter;
  bike->drivetrain_info.tire_diameter_front = chip->drivetrain_info.tire_diameter_front;
  bike->solver_info.shock_stroke = chip->shock_stroke;

  std::vector<solver::SizeFramePoints> size_offsets;
  const std::uint64_t selected = chip_bike->selected_size;
  if (selected < chip->size_frame_points.size()) {
    const auto base = chip->size_frame_points[selected];
    for (const auto& s : chip->size_frame_points) {
      size_offsets.push_back({s.bb - base.bb, s.rear_wheel - base.rear_wheel});
    }
  }
  return solve_folded(*bike, size_offsets);
}

std::string solve(const std::string& bike_json) {
  std::string error;
  const auto bike = read_bike(bike_json, error);
  if (!bike) return unreadable_answer(error);
  return solve_folded(*bike, {});
}

std::string solve_chip(const std::string& bike_json) {
  std::string error;
  const auto bike = read_chip_bike(bike_json, error);
  if (!bike) return unreadable_answer(error);
  const auto chip = solver::compute_chip_solution(*bike, error);
  if (!chip) return error_answer(error);
  json::Writer w;
  solver::write_chip_solution(w, *chip);
  return w.take();
}

std::string compute_geometry(const std::string& bike_json) {
  std::string error;
  const auto bike = read_geometry_bike(bike_json, error);
  if (!bike) return unreadable_answer(error);
  return solver::derived_geometry(*bike);
}

std::vector<float> sweep_error_buffer() { return {2, 1, 0, 20, 0, 0, 1, 0}; }

std::vector<float> solve_sweep(const std::string& bike_json, double resolution) {
  std::string error;
  const auto bike = read_chip_bike(bike_json, error);
  if (!bike) return sweep_error_buffer();
  const auto chip = solver::compute_chip_solution(*bike, error);
  if (!chip) return sweep_error_buffer();
  return solver::build_sweep(*bike, *chip, resolution);
}

std::string drivetrain_pose(const std::string& bike_json, const std::string& sag_points_json,
                            const std::string& current_points_json, std::int32_t gear, std::int32_t chain_links,
                            double b_angle_deg) {
  std::string error;
  const auto bike = read_bike(bike_json, error);
  if (!bike) return unreadable_answer(error);
  const auto sag = read_points(sag_points_json, error);
  if (!sag) return error_answer("invalid sag points JSON: " + error);
  const auto current = read_points(current_points_json, error);
  if (!current) return error_answer("invalid current points JSON: " + error);
  return solver::pose(*bike, *sag, *current, gear, chain_links, b_angle_deg);
}

double pitch_radius(double teeth) { return kChainPitch / (2.0 * std::sin(std::numbers::pi / teeth)); }

double drivetrain_shock_sag() { return 0.3; }

}  // namespace pivrax
