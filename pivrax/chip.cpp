#include "chip.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "four_bar.hpp"
#include "geometry.hpp"

namespace pivrax::chip {

using math_utils::kNaN;
using math_utils::theta_x;
using math_utils::wrap;

// ----- stepping -----

std::optional<SolveConfig> SolveConfig::from_solver_info(const ChipSolverInfo& si, const Points& points) {
  SolveConfig c;
  if (const auto kind = slider::kind_from_ref(si.slider_ref)) {
    c.slider = slider::SliderGeometry::with_rail_from(points[L1_L2], points[L2_L3], points[L3_FR], *kind);
    if (!c.slider) return std::nullopt;
  }
  const bool slider_bike = c.slider.has_value();
  const auto member = [&](std::uint8_t code) { return linkage::valid_member(code, si.linkage_type, slider_bike); };
  c.linkage_type = si.linkage_type;
  c.bb_attached_to = si.bb_attached_to;
  c.wheel_attached_to = si.wheel_attached_to;
  c.shock1_attached_to = member(si.shock1_attached_to);
  c.shock2_attached_to = member(si.shock2_attached_to);
  c.brake_attached_to = member(si.brake_attached_to);
  c.idler_attached_to = member(si.idler_attached_to);
  c.daq1_attached_to = member(si.daq1_attached_to);
  c.daq2_attached_to = member(si.daq2_attached_to);
  c.lower_idler_attached_to = si.uses_lower_idler != 0 ? member(si.lower_idler_attached_to) : kFrame;
  c.link4_attached_to = linkage::valid_dyad_member(si.link4_attached_to, slider_bike);
  c.link5_attached_to = linkage::valid_dyad_member(si.link5_attached_to, slider_bike);
  c.uses_brake_arm = si.uses_brake_arm != 0;
  c.reverse = si.uses_pull_shock != 0;
  return c;
}

linkage::LinkageSetup SolveConfig::setup() const {
  linkage::LinkageSetup s;
  s.linkage_type = linkage_type;
  s.uses_brake_arm = uses_brake_arm;
  s.attachments = {bb_attached_to,    wheel_attached_to, shock1_attached_to,     shock2_attached_to,
                   idler_attached_to, brake_attached_to, daq1_attached_to, daq2_attached_to,
                   lower_idler_attached_to};
  s.link4_attached_to = link4_attached_to;
  s.link5_attached_to = link5_attached_to;
  s.slider = slider;
  return s;
}

namespace {

bool all_finite(const Points& p) {
  return std::all_of(p.begin(), p.end(), [](Vec2 v) { return !std::isnan(v.x) && !std::isnan(v.y); });
}

}  // namespace

LinkageStep four_bar_solve(const Points& points, const SolveConfig& config, double resolution, double u1,
                           double u3) {
  LinkageStep out;
  out.points = points;
  const LinkLengths lengths = linkage::get_link_lengths(points);
  LinkAngles angles = linkage::get_link_angles(points);
  const LinkAngles before = angles;
  if (config.slider) {
    angles[2] = config.slider->current_t2(points[L1_L2], points[L2_L3]);
    angles[3] = config.slider->current_coordinate(points[L1_L2], points[L2_L3]);
  }
  const double s = config.reverse ? -1.0 : 1.0;
  const linkage::PositionResult r =
      linkage::solve_point_positions(points, lengths, angles, {s * u1, 0.0, s * u3}, config.setup());
  if (!r.ok()) {
    out.failed = true;
    return out;
  }
  const Points& p = r.placed.points;
  const StepVector& d = r.placed.step;

  TransformSet& t = out.transforms;
  t.push({1, d[0], 0.0, 0.0});
  if (config.linkage_type != 0) {
    const Vec2 m5 = p[L1_L2] - points[L1_L2];
    t.push({2, d[1], m5.x, m5.y});
    if (!config.slider) {
      t.push({3, d[2], 0.0, 0.0});
    } else if (config.slider->kind == slider::Kind::Frame) {
      const Vec2 along = config.slider->u * (d[2] * config.slider->l2);
      t.push({3, 0.0, along.x, along.y});
    } else {
      t.push({3, 0.0, 0.0, 0.0});
    }
  }
  if (config.linkage_type >= 2) {
    const Vec2 m8 = p[L4_START] - points[L4_START];
    const Vec2 m9 = p[L4_L5] - points[L4_L5];
    t.push({4, theta_x(p[L4_START], p[L4_L5]) - before[4], m8.x, m8.y});
    t.push({5, theta_x(p[L4_L5], p[L5_END]) - before[5], m9.x, m9.y});
  }
  if (config.uses_brake_arm) {
    const Vec2 m1 = p[REAR_WHEEL] - points[REAR_WHEEL];
    const Vec2 m12 = p[BRAKE_PIVOT] - points[BRAKE_PIVOT];
    t.push({6, theta_x(p[REAR_WHEEL], p[BRAKE_PIVOT]) - theta_x(points[REAR_WHEEL], points[BRAKE_PIVOT]), m1.x,
            m1.y});
    t.push({7, theta_x(p[BRAKE_PIVOT], p[BRAKE_END]) - theta_x(points[BRAKE_PIVOT], points[BRAKE_END]), m12.x,
            m12.y});
  }

  const double shortening = shock_length(points) - shock_length(p);
  if (std::fabs(shortening) < 5e-8) {
    out.rate1 = 0.0;
    out.rate3 = 0.0;
  } else {
    out.rate1 = resolution * d[0] / shortening;
    out.rate3 = resolution * d[2] / shortening;
  }
  out.points = p;
  out.failed = std::isnan(out.rate1) || std::isnan(out.rate3) || !all_finite(p);
  return out;
}

TravelMove move_to_travel(const Points& points, SolveConfig& config, double target, double step, double rate1,
                          double rate3, Recorder* recorder) {
  const double L0 = shock_length(points);
  const bool extend = target - L0 > 0.0;
  config.reverse = extend;
  const double dir = extend ? -1.0 : 1.0;

  TravelMove out;
  out.points = points;
  out.rate1 = rate1;
  out.rate3 = rate3;
  const double D = std::round(std::fabs(target - L0) * 100000.0) / 100000.0;
  if (D < step) return out;
  const double budget = D / step + 10.0;

  const double inf = std::numeric_limits<double>::infinity();
  double overshoot_ref = dir * inf;
  double reversal_ref = recorder ? L0 : dir * inf;
  double w = 0.0;
  std::size_t count = 0;
  while (static_cast<double>(count) < budget) {
    // Zero rates step nowhere (the shock does not move): every further step
    // would leave the state where it is, however large the budget.
    if (out.rate1 == 0.0 && out.rate3 == 0.0) return out;
    const LinkageStep S = four_bar_solve(out.points, config, step, out.rate1, out.rate3);
    const double dy = S.points[REAR_WHEEL].y - out.points[REAR_WHEEL].y;
    const double L = shock_length(S.points);
    const bool wheel_reversed = w != 0.0 && std::fabs(dy) > 1e-9 && w * dy < 0.0;
    if (dir * (reversal_ref - L) < 0.0 && !S.failed) {
      out.stopped = true;
      out.kind = wheel_reversed ? kStopBothReversed : kStopShockReversed;
      return out;
    }
    if (S.failed) {
      out.stopped = true;
      return out;
    }
    if (std::fabs(target - overshoot_ref) < std::fabs(target - L)) return out;
    if (recorder && wheel_reversed) {
      out.stopped = true;
      out.kind = kStopWheelReversed;
      return out;
    }
    if (std::fabs(dy) > 1e-9) w = dy > 0.0 ? 1.0 : -1.0;
    if (recorder) {
      recorder->states.push_back(out.points);
      recorder->steps.push_back(S.transforms);
    }
    out.points = S.points;
    out.rate1 = S.rate1;
    out.rate3 = S.rate3;
    overshoot_ref = L;
    reversal_ref = L;
    ++count;
  }
  return out;
}

// ----- flip-chip solution -----

std::array<double, 3> compute_four_bar(const LinkLengths& lengths, const LinkAngles& angles) {
  const four_bar::Lengths r = four_bar::lengths_of(lengths);
  const auto numbers = [](const four_bar::Closure& c) {
    return !std::isnan(c.angles[0]) && !std::isnan(c.angles[1]) && !std::isnan(c.angles[2]);
  };
  four_bar::Closure c = four_bar::link_angles_forward(r, angles, 0.0);
  if (!numbers(c)) c = four_bar::link_angles_reverse(r, angles, 0.0);
  return {wrap(c.angles[0] - angles[1]), wrap(c.angles[1] - angles[2]), wrap(c.angles[2] - angles[3])};
}

namespace {

// The bike's points on the bodies that carry them, with the chip's offsets.
struct ChipPoints {
  const Points& P;
  const ChipConfig& C;
  bool slider_bike;
  bool frame_slider;
  bool uses_lower_idler;

  Vec2 primary(int i) const {
    if (i == DAQ1 || i == DAQ2 || i >= SPARE2) return P[i];
    if (i == LOWER_IDLER && !uses_lower_idler) return P[i];
    if (slider_bike && (i == L3_FR || (i == L2_L3 && !frame_slider))) return P[i];
    return P[i] + C.primary[i];
  }
  Vec2 secondary(int i) const {
    if (slider_bike && (i == L2_L3 || i == L3_FR)) return P[i];
    return P[i] + C.secondary[i];
  }
};

// Where the re-posing takes a point of each body.
struct Motion {
  Vec2 f4, l4, f7, l7;
  Vec2 p5_link2, new_p5;
  Vec2 p8_link4, new_p8;
  Vec2 p10_link5, new_p10;
  double d1 = 0.0, d2 = 0.0, d3 = 0.0, d4 = 0.0, d5 = 0.0;

  Vec2 apply(std::uint8_t body, Vec2 p) const {
    switch (body) {
      case 1:
        return math_utils::rotate_about(p + (f4 - l4), f4, d1);
      case 2:
        return new_p5 + math_utils::rotate(p - p5_link2, d2);
      case 3:
        return math_utils::rotate_about(p + (f7 - l7), f7, d3);
      case 4:
        return new_p8 + math_utils::rotate(p - p8_link4, d4);
      case 5:
        return new_p10 + math_utils::rotate(p - p10_link5, d5);
      default:
        return p;
    }
  }
};

Vec2 intersect(Vec2 c1, double r1, Vec2 c2, double r2, Vec2 reference) {
  return math_utils::nearer_candidate(math_utils::circle_intersections(c1, r1, c2, r2), reference);
}

ChipIssue issue_of(const char* kind) {
  ChipIssue issue;
  issue.kind = kind;
  return issue;
}

// Halves away from zero, to 3 decimals.
double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

// Pivot about which the member carrying the wheel turns.
int wheel_pivot(std::uint8_t wheel) {
  switch (wheel) {
    case 2:
      return L2_L3;
    case 3:
      return L3_FR;
    case 4:
      return L4_START;
    case 5:
      return L5_END;
    default:
      return FR_L1;
  }
}

// The turn of the direction from point `pivot` to point `end` between two
// states; none (0) where the direction is undefined.
double turn_between(const Points& from, const Points& to, int pivot, int end) {
  const double turn = theta_x(to[pivot], to[end]) - theta_x(from[pivot], from[end]);
  return std::isnan(turn) ? 0.0 : turn;
}

}  // namespace

kinetrix::Status check_chip_input(const ChipBike& bike) {
  const Geometry& g = bike.geometry;
  const std::size_t n = g.size_count();
  if (g.name.size() != n) {
    return kinetrix::Error{
        fmt::format("geometry.name has {} entries, expected {} (matching geometry.reach)", g.name.size(), n)};
  }
  for (const auto& row : Geometry::number_rows()) {
    const std::size_t count = (g.*(row.values)).size();
    if (count != n) {
      return kinetrix::Error{
          fmt::format("geometry.{} has {} entries, expected {} (matching geometry.reach)", row.key, count, n)};
    }
  }
  if (bike.solver_info.selected_chip >= bike.solver_info.chip_configs.size()) {
    return kinetrix::Error{"No chip config found"};
  }
  return kinetrix::Done{};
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

void fold_chip_into(BikeInput& bike, const ChipOutcome& chip) {
  bike.points = chip.solve_points;
  bike.drivetrain_info.tire_diameter = chip.drivetrain_info.tire_diameter;
  bike.drivetrain_info.tire_diameter_front = chip.drivetrain_info.tire_diameter_front;
  bike.solver_info.shock_stroke = chip.shock_stroke;
}

std::vector<SizeFramePoints> size_offsets(const ChipOutcome& chip, std::uint64_t selected_size) {
  std::vector<SizeFramePoints> offsets;
  if (selected_size >= chip.size_frame_points.size()) return offsets;
  const SizeFramePoints base = chip.size_frame_points[selected_size];
  offsets.reserve(chip.size_frame_points.size());
  for (const auto& s : chip.size_frame_points) offsets.push_back({s.bb - base.bb, s.rear_wheel - base.rear_wheel});
  return offsets;
}

kinetrix::Result<ChipOutcome> compute_mod_linkage(const ChipBike& bike) {
  // 1. Input checks.
  if (const auto checked = check_chip_input(bike); !checked) return kinetrix::Error{checked.error()};
  // 2. The echo, returned as it is on every failure.
  ChipOutcome echo = chip_echo(bike);
  const auto fail = [&](ChipIssue issue) {
    ChipOutcome out = echo;
    out.issue = std::move(issue);
    return out;
  };
  const ChipSolverInfo& si = bike.solver_info;
  const Points& P = bike.points;
  const ChipConfig& C = si.chip_configs[si.selected_chip];
  std::optional<SolveConfig> config = SolveConfig::from_solver_info(si, P);
  if (!config) return fail(issue_of("closureFailed"));

  // 3. The BB and the wheel must ride a member the linkage has.
  for (const auto& [code, name] :
       {std::pair{si.bb_attached_to, "bbAttachedTo"}, std::pair{si.wheel_attached_to, "wheelAttachedTo"}}) {
    if (is_refused_code(code, si.linkage_type, si.slider_ref)) {
      ChipIssue issue = issue_of("invalidAttachment");
      issue.code = code;
      issue.attachment = name;
      return fail(issue);
    }
  }

  // 4. Per-size frame points before the chip.
  const Geometry& g0 = bike.geometry;
  const std::size_t n = g0.size_count();
  std::vector<SizeFramePoints> sizes(n);
  for (std::size_t s = 0; s < n; ++s) {
    sizes[s].bb = {g0.bb_offset[s] + C.primary[BB].x, C.primary[BB].y};
    sizes[s].rear_wheel = {g0.bb_offset[s] - g0.rc[s] + C.primary[REAR_WHEEL].x,
                           g0.bb_drop[s] + C.primary[REAR_WHEEL].y};
  }

  // 5. Re-close the loop with the chipped link lengths.
  const bool slider_bike = config->slider.has_value();
  const bool frame_slider = slider_bike && config->slider->kind == slider::Kind::Frame;
  const ChipPoints cp{P, C, slider_bike, frame_slider, si.uses_lower_idler != 0};
  Motion m;
  m.f4 = cp.primary(FR_L1);
  m.l4 = cp.secondary(FR_L1);
  m.f7 = cp.secondary(L3_FR);
  m.l7 = cp.primary(L3_FR);
  m.p5_link2 = cp.secondary(L1_L2);
  const Vec2 p5_link1 = cp.primary(L1_L2);
  const Vec2 p6_link2 = cp.primary(L2_L3);
  const Vec2 p6_link3 = cp.secondary(L2_L3);
  std::optional<ChipIssue> issue;
  if (si.linkage_type != 0) {
    const LinkLengths lengths{distance(m.f7, m.f4), distance(m.l4, p5_link1), distance(m.p5_link2, p6_link2),
                              distance(p6_link3, m.l7), 0.0, 0.0, 0.0, 0.0};
    const LinkAngles angles{theta_x(m.f7, m.f4), theta_x(m.l4, p5_link1), theta_x(m.p5_link2, p6_link2),
                            theta_x(p6_link3, m.l7), 0.0, 0.0};
    std::array<double, 3> delta{kNaN, kNaN, kNaN};
    if (slider_bike) {
      const Vec2 p6 = frame_slider ? p6_link2 : P[L2_L3];
      const auto rail = slider::SliderGeometry::with_rail_from(m.p5_link2, p6, P[L3_FR], config->slider->kind);
      if (!rail) return fail(issue_of("closureFailed"));
      if (lengths[1] >= kMinLinkLength && lengths[2] >= kMinLinkLength) {
        const Vec2 p5 = p5_link1 + (m.f4 - m.l4);
        // Link 2 turns from its chipped direction (the rail's rest angle) to
        // the closing one; the present angle from the moved P5 only picks the
        // branch.
        const double old_a2 = rail->current_t2(p5, p6_link2);
        if (const auto closed = slider::closure_step(*rail, p5, old_a2)) {
          delta = {0.0, wrap(closed->a2 - rail->rest_angle), closed->coordinate - rail->start_coordinate()};
        }
      }
    } else {
      delta = compute_four_bar(lengths, angles);
    }
    m.d1 = delta[0];
    m.d2 = delta[1];
    m.d3 = delta[2];
    if (std::isnan(m.d1) || std::isnan(m.d2) || std::isnan(m.d3)) issue = issue_of("closureFailed");
  }

  // 6. Re-posed points.
  Points R = P;
  R[FR_L1] = m.f4;
  R[L3_FR] = m.f7;
  m.new_p5 = m.apply(1, p5_link1);
  R[L1_L2] = m.new_p5;
  if (slider_bike && !frame_slider) {
    R[L2_L3] = math_utils::rotate_about(p6_link2, m.f7, m.d2);
  } else {
    R[L2_L3] = m.apply(2, p6_link2);
  }

  // 7. The second dyad of a six bar (before the points that may ride it).
  if (si.linkage_type >= 2) {
    const Vec2 p8_link4 = cp.secondary(L4_START);
    const Vec2 p9_link4 = cp.primary(L4_L5);
    const Vec2 p9_link5 = cp.secondary(L4_L5);
    const Vec2 p10_link5 = cp.primary(L5_END);
    R[L4_START] = m.apply(config->link4_attached_to, cp.primary(L4_START));
    R[L5_END] = m.apply(config->link5_attached_to, cp.secondary(L5_END));
    R[L4_L5] = intersect(R[L4_START], distance(p8_link4, p9_link4), R[L5_END], distance(p9_link5, p10_link5),
                         p9_link4);
    m.d4 = theta_x(R[L4_START], R[L4_L5]) - theta_x(p8_link4, p9_link4);
    m.d5 = theta_x(R[L4_L5], R[L5_END]) - theta_x(p9_link5, p10_link5);
    m.p8_link4 = p8_link4;
    m.new_p8 = R[L4_START];
    m.p10_link5 = p10_link5;
    m.new_p10 = R[L5_END];
    if (!math_utils::is_finite(R[L4_L5]) && !issue) issue = issue_of("followerSeparated");
  } else {
    R[L4_START] = cp.primary(L4_START);
    R[L4_L5] = cp.primary(L4_L5);
    R[L5_END] = cp.secondary(L5_END);
  }

  R[BB] = m.apply(config->bb_attached_to, cp.primary(BB));
  R[REAR_WHEEL] = m.apply(config->wheel_attached_to, cp.primary(REAR_WHEEL));
  R[SHOCK_START] = m.apply(config->shock1_attached_to, cp.primary(SHOCK_START));
  R[SHOCK_END] = m.apply(config->shock2_attached_to, cp.primary(SHOCK_END));
  R[IDLER] = m.apply(config->idler_attached_to, cp.primary(IDLER));
  R[DAQ1] = m.apply(config->daq1_attached_to, P[DAQ1]);
  R[DAQ2] = m.apply(config->daq2_attached_to, P[DAQ2]);
  R[LOWER_IDLER] = m.apply(config->lower_idler_attached_to, cp.primary(LOWER_IDLER));
  R[BRAKE_END] = m.apply(config->brake_attached_to, cp.secondary(BRAKE_END));
  R[BRAKE_PIVOT] = cp.primary(BRAKE_PIVOT);

  // 8. The floating brake arm.
  if (config->uses_brake_arm) {
    R[BRAKE_PIVOT] = intersect(R[REAR_WHEEL], distance(cp.primary(BRAKE_PIVOT), cp.primary(REAR_WHEEL)),
                               R[BRAKE_END], distance(cp.primary(BRAKE_END), cp.secondary(BRAKE_PIVOT)),
                               cp.primary(BRAKE_PIVOT));
    if (!math_utils::is_finite(R[BRAKE_PIVOT]) && !issue) issue = issue_of("brakeArmSeparated");
  }

  // 9. Per-size frame points ride the BB's and the wheel's bodies.
  for (auto& s : sizes) {
    s.bb = m.apply(config->bb_attached_to, s.bb);
    s.rear_wheel = m.apply(config->wheel_attached_to, s.rear_wheel);
  }

  // 10. Fit the shock to the chip's length.
  const double target = shock_length(P) + C.shock_length;
  // A slider is stepped along the rail of the re-posed linkage: the chip may
  // have moved the rail or changed link 2, and a rail taken from the drawn
  // points would stretch the links as the fit moves them.
  if (slider_bike) {
    config = SolveConfig::from_solver_info(si, R);
    if (!config) return fail(issue ? *issue : issue_of("closureFailed"));
  }
  const LinkageStep probe = four_bar_solve(R, *config, 0.001, 0.001, 0.001);
  if (probe.failed) return fail(issue ? *issue : issue_of("unknown"));
  double r1 = probe.rate1;
  double r3 = probe.rate3;
  if (shock_length(probe.points) > shock_length(R)) {
    r1 = -r1;
    r3 = -r3;
  }
  if (si.uses_pull_shock != 0) {
    r1 = -r1;
    r3 = -r3;
  }
  Points fitted = R;
  bool stopped = false;
  const double steps[4] = {1.0, 0.1, 0.01, 0.001};
  for (int pass = 0; pass < 4; ++pass) {
    SolveConfig fresh = *config;
    const double scale = pass == 0 ? 1.0 : steps[pass] / steps[pass - 1];
    const TravelMove mv = move_to_travel(fitted, fresh, target, steps[pass], r1 * scale, r3 * scale, nullptr);
    fitted = mv.points;
    r1 = mv.rate1;
    r3 = mv.rate3;
    stopped = stopped || mv.stopped;
  }
  if (stopped) {
    if (issue) return fail(*issue);
    ChipIssue unreachable = issue_of("shockTargetUnreachable");
    unreachable.target_length = target;
    unreachable.reached_length = shock_length(fitted);
    return fail(unreachable);
  }

  // 11. Per-size frame points follow the fit.
  const int pivot = wheel_pivot(config->wheel_attached_to);
  const double bb_turn = turn_between(R, fitted, FR_L1, BB);
  const double wheel_turn = turn_between(R, fitted, pivot, REAR_WHEEL);
  for (auto& s : sizes) {
    s.bb = fitted[FR_L1] + math_utils::rotate(s.bb - R[FR_L1], bb_turn);
    s.rear_wheel = fitted[pivot] + math_utils::rotate(s.rear_wheel - R[pivot], wheel_turn);
  }

  // 12. Geometry with the chip, per size.
  ChipOutcome out = echo;
  out.error = false;
  out.issue.reset();
  if (C.rear_wheel != 0) out.drivetrain_info.tire_diameter = C.rear_wheel;
  if (C.front_wheel != 0) out.drivetrain_info.tire_diameter_front = C.front_wheel;
  const double rr = out.drivetrain_info.tire_diameter / 2.0;
  const double rf = out.drivetrain_info.tire_diameter_front / 2.0;
  geometry::add_chip_deltas(out.geometry, C);
  double turn = 0.0;
  Vec2 front_axle{};
  for (std::size_t s = 0; s < n; ++s) {
    const geometry::GroundFit fit = geometry::fit_size(out.geometry, s, sizes[s].bb, sizes[s].rear_wheel, rr, rf);
    if (s == bike.selected_size) {
      turn = -fit.angle;
      front_axle = fit.front_axle;
    }
  }

  // 13. Assemble.
  const math_utils::Rotation rot = math_utils::Rotation::of(turn);
  for (int i = 0; i < kPointCount; ++i) {
    out.points[i] = {round3(fitted[i].x), round3(fitted[i].y)};
    out.solve_points[i] = rot(fitted[i]);
  }
  out.solve_points[COG] = P[COG];
  out.solve_points[FRONT_WHEEL] = rot(front_axle);
  for (auto& s : sizes) {
    s.bb = rot(s.bb);
    s.rear_wheel = rot(s.rear_wheel);
  }
  out.size_frame_points = std::move(sizes);
  out.shock_stroke = std::clamp(si.shock_stroke + C.shock_stroke, 0.0, 150.0);
  return out;
}

}  // namespace pivrax::chip
