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
  s.attachments = {bb_attached_to,    wheel_attached_to, shock1_attached_to, shock2_attached_to,     idler_attached_to,
                   brake_attached_to, daq1_attached_to,  daq2_attached_to,   lower_idler_attached_to};
  s.link4_attached_to = link4_attached_to;
  s.link5_attached_to = link5_attached_to;
  s.slider = slider;
  return s;
}

namespace {

// No coordinate is NaN (infinities pass).
bool all_numbers(const Points& p) {
  return std::all_of(p.begin(), p.end(), [](Vec2 v) { return !std::isnan(v.x) && !std::isnan(v.y); });
}

// Adds the rigid motion of each moving link over a step from `from` to `to`
// with the achieved increments d: the link's turn and the move of its
// reference point. Links 1 and 3 turn about their frame pivots (no move); link 2 moves
// with P5; a frame slider's link 3 slides along the rail by d3 L2 without
// turning, a rotating slider's block stays; links 4 and 5 move with P8 and P9
// and turn as their directions did; the brake arms move with P1 and P12.
void push_step_transforms(const Points& from, const Points& to, const StepVector& d, const LinkAngles& before,
                          const SolveConfig& config, TransformSet& t) {
  t.push({1, d[0], 0.0, 0.0});
  if (config.linkage_type != 0) {
    const Vec2 m5 = to[L1_L2] - from[L1_L2];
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
    const Vec2 m8 = to[L4_START] - from[L4_START];
    const Vec2 m9 = to[L4_L5] - from[L4_L5];
    t.push({4, theta_x(to[L4_START], to[L4_L5]) - before[4], m8.x, m8.y});
    t.push({5, theta_x(to[L4_L5], to[L5_END]) - before[5], m9.x, m9.y});
  }
  if (config.uses_brake_arm) {
    const Vec2 m1 = to[REAR_WHEEL] - from[REAR_WHEEL];
    const Vec2 m12 = to[BRAKE_PIVOT] - from[BRAKE_PIVOT];
    t.push({6, theta_x(to[REAR_WHEEL], to[BRAKE_PIVOT]) - theta_x(from[REAR_WHEEL], from[BRAKE_PIVOT]), m1.x, m1.y});
    t.push({7, theta_x(to[BRAKE_PIVOT], to[BRAKE_END]) - theta_x(from[BRAKE_PIVOT], from[BRAKE_END]), m12.x,
            m12.y});
  }
}

}  // namespace

// The rates scale the step's increments to one resolution of shock travel:
// with the shock shortened by dL over the step, rate = resolution d / dL
// (none when the shock did not move).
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
  push_step_transforms(points, p, d, before, config, out.transforms);

  const double shortening = shock_length(points) - shock_length(p);
  if (std::fabs(shortening) < 5e-8) {
    out.rate1 = 0.0;
    out.rate3 = 0.0;
  } else {
    out.rate1 = resolution * d[0] / shortening;
    out.rate3 = resolution * d[2] / shortening;
  }
  out.points = p;
  out.failed = std::isnan(out.rate1) || std::isnan(out.rate3) || !all_numbers(p);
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

// The BB and the wheel must ride a member the linkage has: the first of the
// two that is refused, as the chip's issue.
std::optional<ChipIssue> refused_attachment(const ChipSolverInfo& si) {
  for (const auto& [code, name] :
       {std::pair{si.bb_attached_to, "bbAttachedTo"}, std::pair{si.wheel_attached_to, "wheelAttachedTo"}}) {
    if (is_refused_code(code, si.linkage_type, si.slider_ref)) {
      ChipIssue issue = issue_of("invalidAttachment");
      issue.code = code;
      issue.attachment = name;
      return issue;
    }
  }
  return std::nullopt;
}

// Each size's BB and rear axle as its rows place them on a level frame (BB at
// (bbOffset, 0), axle rc behind and bbDrop above it), moved by the chip's
// offsets of points 0 and 1.
std::vector<SizeFramePoints> size_frame_points(const Geometry& g, const ChipConfig& chip) {
  std::vector<SizeFramePoints> sizes(g.size_count());
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    sizes[s].bb = {g.bb_offset[s] + chip.primary[BB].x, chip.primary[BB].y};
    sizes[s].rear_wheel = {g.bb_offset[s] - g.rc[s] + chip.primary[REAR_WHEEL].x,
                           g.bb_drop[s] + chip.primary[REAR_WHEEL].y};
  }
  return sizes;
}

// The turns of links 1 to 3 that re-close the loop of the chipped links:
// frame F7 -> F4, link 1 L4 -> P5, link 2 P5 -> P6, link 3 P6 -> L7, each
// point taken on the body the link is. A four bar is closed with link 1 held
// (compute_four_bar); a slider keeps link 1 and closes link 2 on the rail
// rebuilt from the chipped link 2 (none when it cannot be rebuilt), its
// third change being that of the slider coordinate. NaN where the loop does
// not close.
std::optional<std::array<double, 3>> chipped_loop_turns(const ChipPoints& cp, const Motion& m,
                                                        const SolveConfig& config) {
  const Points& P = cp.P;
  const Vec2 p5_link1 = cp.primary(L1_L2);
  const Vec2 p6_link2 = cp.primary(L2_L3);
  const Vec2 p6_link3 = cp.secondary(L2_L3);
  const LinkLengths lengths{distance(m.f7, m.f4), distance(m.l4, p5_link1), distance(m.p5_link2, p6_link2),
                            distance(p6_link3, m.l7), 0.0, 0.0, 0.0, 0.0};
  const LinkAngles angles{theta_x(m.f7, m.f4), theta_x(m.l4, p5_link1), theta_x(m.p5_link2, p6_link2),
                          theta_x(p6_link3, m.l7), 0.0, 0.0};
  if (!cp.slider_bike) return compute_four_bar(lengths, angles);
  const Vec2 p6 = cp.frame_slider ? p6_link2 : P[L2_L3];
  const auto rail = slider::SliderGeometry::with_rail_from(m.p5_link2, p6, P[L3_FR], config.slider->kind);
  if (!rail) return std::nullopt;
  std::array<double, 3> delta{kNaN, kNaN, kNaN};
  if (lengths[1] >= kMinLinkLength && lengths[2] >= kMinLinkLength) {
    const Vec2 p5 = p5_link1 + (m.f4 - m.l4);
    // Link 2 turns from its chipped direction (the rail's rest angle) to the
    // closing one; the present angle from the moved P5 only picks the branch.
    const double old_a2 = rail->current_t2(p5, p6_link2);
    if (const auto closed = slider::closure_step(*rail, p5, old_a2)) {
      delta = {0.0, wrap(closed->a2 - rail->rest_angle), closed->coordinate - rail->start_coordinate()};
    }
  }
  return delta;
}

// The second dyad of a six bar: P8 and P10 ride the bodies link 4 and link 5
// hang on, and P9 closes the triangle of the chipped links 4 and 5 on the
// side nearer its chipped place; links 4 and 5 then turn by the change of
// their directions (not wrapped). Answers false when the links cannot meet.
bool place_second_dyad(const ChipPoints& cp, const SolveConfig& config, Motion& m, Points& R) {
  const Vec2 p8_link4 = cp.secondary(L4_START);
  const Vec2 p9_link4 = cp.primary(L4_L5);
  const Vec2 p9_link5 = cp.secondary(L4_L5);
  const Vec2 p10_link5 = cp.primary(L5_END);
  R[L4_START] = m.apply(config.link4_attached_to, cp.primary(L4_START));
  R[L5_END] = m.apply(config.link5_attached_to, cp.secondary(L5_END));
  R[L4_L5] =
      intersect(R[L4_START], distance(p8_link4, p9_link4), R[L5_END], distance(p9_link5, p10_link5), p9_link4);
  m.d4 = theta_x(R[L4_START], R[L4_L5]) - theta_x(p8_link4, p9_link4);
  m.d5 = theta_x(R[L4_L5], R[L5_END]) - theta_x(p9_link5, p10_link5);
  m.p8_link4 = p8_link4;
  m.new_p8 = R[L4_START];
  m.p10_link5 = p10_link5;
  m.new_p10 = R[L5_END];
  return math_utils::is_finite(R[L4_L5]);
}

// The points that ride a body move with it (the sensor ends without an
// offset); the floating brake pivot keeps the chipped arm lengths to the axle
// and to P13, on the side nearer its chipped place. Answers false when the
// brake arms cannot meet.
bool carry_attached_points(const ChipPoints& cp, const SolveConfig& config, const Motion& m, Points& R) {
  const Points& P = cp.P;
  R[BB] = m.apply(config.bb_attached_to, cp.primary(BB));
  R[REAR_WHEEL] = m.apply(config.wheel_attached_to, cp.primary(REAR_WHEEL));
  R[SHOCK_START] = m.apply(config.shock1_attached_to, cp.primary(SHOCK_START));
  R[SHOCK_END] = m.apply(config.shock2_attached_to, cp.primary(SHOCK_END));
  R[IDLER] = m.apply(config.idler_attached_to, cp.primary(IDLER));
  R[DAQ1] = m.apply(config.daq1_attached_to, P[DAQ1]);
  R[DAQ2] = m.apply(config.daq2_attached_to, P[DAQ2]);
  R[LOWER_IDLER] = m.apply(config.lower_idler_attached_to, cp.primary(LOWER_IDLER));
  R[BRAKE_END] = m.apply(config.brake_attached_to, cp.secondary(BRAKE_END));
  R[BRAKE_PIVOT] = cp.primary(BRAKE_PIVOT);
  if (!config.uses_brake_arm) return true;
  R[BRAKE_PIVOT] = intersect(R[REAR_WHEEL], distance(cp.primary(BRAKE_PIVOT), cp.primary(REAR_WHEEL)), R[BRAKE_END],
                             distance(cp.primary(BRAKE_END), cp.secondary(BRAKE_PIVOT)), cp.primary(BRAKE_PIVOT));
  return math_utils::is_finite(R[BRAKE_PIVOT]);
}

// The chipped linkage re-posed: links 1 to 3 re-closed, every other point
// carried by the motion of the body it rides (see Motion), the second dyad
// and the floating brake pivot closed again. `issue` is the first geometric
// failure; `rail_failed` a slider rail that could not be rebuilt.
struct Reposed {
  Points points{};
  Motion motion;
  std::optional<ChipIssue> issue;
  bool rail_failed = false;
};

Reposed repose(const ChipPoints& cp, const SolveConfig& config, std::uint8_t linkage_type) {
  const Points& P = cp.P;
  Reposed out;
  Motion& m = out.motion;
  m.f4 = cp.primary(FR_L1);
  m.l4 = cp.secondary(FR_L1);
  m.f7 = cp.secondary(L3_FR);
  m.l7 = cp.primary(L3_FR);
  m.p5_link2 = cp.secondary(L1_L2);
  if (linkage_type != 0) {
    const auto delta = chipped_loop_turns(cp, m, config);
    if (!delta) {
      out.rail_failed = true;
      return out;
    }
    m.d1 = (*delta)[0];
    m.d2 = (*delta)[1];
    m.d3 = (*delta)[2];
    if (std::isnan(m.d1) || std::isnan(m.d2) || std::isnan(m.d3)) out.issue = issue_of("closureFailed");
  }

  Points& R = out.points;
  R = P;
  R[FR_L1] = m.f4;
  R[L3_FR] = m.f7;
  m.new_p5 = m.apply(1, cp.primary(L1_L2));
  R[L1_L2] = m.new_p5;
  if (cp.slider_bike && !cp.frame_slider) {
    R[L2_L3] = math_utils::rotate_about(cp.primary(L2_L3), m.f7, m.d2);
  } else {
    R[L2_L3] = m.apply(2, cp.primary(L2_L3));
  }
  // The second dyad before the points that may ride it.
  if (linkage_type >= 2) {
    if (!place_second_dyad(cp, config, m, R) && !out.issue) out.issue = issue_of("followerSeparated");
  } else {
    R[L4_START] = cp.primary(L4_START);
    R[L4_L5] = cp.primary(L4_L5);
    R[L5_END] = cp.secondary(L5_END);
  }
  if (!carry_attached_points(cp, config, m, R) && !out.issue) out.issue = issue_of("brakeArmSeparated");
  return out;
}

// The shock fitted to the chip's eye-to-eye length: the linkage stepped along
// its own path in four passes of 1, 0.1, 0.01 and 0.001 mm, each starting
// with the rates the previous one ended with, scaled to its step. The first
// rates come from a probe step, turned round when the probe lengthened the
// shock (the walk must shorten it) and again for a pull shock.
struct ShockFit {
  Points fitted{};
  bool probe_failed = false;
  bool stopped = false;
};

ShockFit fit_shock(const Points& R, const SolveConfig& config, double target) {
  ShockFit fit;
  const LinkageStep probe = four_bar_solve(R, config, 0.001, 0.001, 0.001);
  if (probe.failed) {
    fit.probe_failed = true;
    return fit;
  }
  double r1 = probe.rate1;
  double r3 = probe.rate3;
  if (shock_length(probe.points) > shock_length(R)) {
    r1 = -r1;
    r3 = -r3;
  }
  if (config.reverse) {
    r1 = -r1;
    r3 = -r3;
  }
  fit.fitted = R;
  const double steps[4] = {1.0, 0.1, 0.01, 0.001};
  for (int pass = 0; pass < 4; ++pass) {
    SolveConfig fresh = config;
    const double scale = pass == 0 ? 1.0 : steps[pass] / steps[pass - 1];
    const TravelMove mv = move_to_travel(fit.fitted, fresh, target, steps[pass], r1 * scale, r3 * scale, nullptr);
    fit.fitted = mv.points;
    r1 = mv.rate1;
    r3 = mv.rate3;
    fit.stopped = fit.stopped || mv.stopped;
  }
  return fit;
}

// The per-size frame points follow the fit: each size's BB turns about P4 as
// the direction P4 -> BB turned between the re-posed and the fitted state,
// each rear axle about the pivot of the member carrying the wheel as the
// direction pivot -> axle turned; the pivots stand where the fit put them.
void follow_fit(std::vector<SizeFramePoints>& sizes, const Points& R, const Points& fitted,
                std::uint8_t wheel_attached_to) {
  const int pivot = wheel_pivot(wheel_attached_to);
  const double bb_turn = turn_between(R, fitted, FR_L1, BB);
  const double wheel_turn = turn_between(R, fitted, pivot, REAR_WHEEL);
  for (auto& s : sizes) {
    s.bb = fitted[FR_L1] + math_utils::rotate(s.bb - R[FR_L1], bb_turn);
    s.rear_wheel = fitted[pivot] + math_utils::rotate(s.rear_wheel - R[pivot], wheel_turn);
  }
}

// The solution from the fitted points: the geometry rows of every size
// re-derived for its frame points on the chip's tyres (geometry::fit_size),
// then the bike turned so that the selected size stands on level ground -
// solve points, front axle and size frame points turned by minus its ground
// angle (no turn when the selected size is not a size); the points rounded to
// 3 decimals; the bike's own centre of gravity.
ChipOutcome solution(const ChipBike& bike, const ChipConfig& chip, const ChipOutcome& echo, const Points& fitted,
                     std::vector<SizeFramePoints> sizes) {
  ChipOutcome out = echo;
  out.error = false;
  out.issue.reset();
  if (chip.rear_wheel != 0) out.drivetrain_info.tire_diameter = chip.rear_wheel;
  if (chip.front_wheel != 0) out.drivetrain_info.tire_diameter_front = chip.front_wheel;
  const double rr = out.drivetrain_info.tire_diameter / 2.0;
  const double rf = out.drivetrain_info.tire_diameter_front / 2.0;
  geometry::add_chip_deltas(out.geometry, chip);
  double turn = 0.0;
  Vec2 front_axle{};
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    const geometry::GroundFit fit = geometry::fit_size(out.geometry, s, sizes[s].bb, sizes[s].rear_wheel, rr, rf);
    if (s == bike.selected_size) {
      turn = -fit.angle;
      front_axle = fit.front_axle;
    }
  }

  const math_utils::Rotation rot = math_utils::Rotation::of(turn);
  for (int i = 0; i < kPointCount; ++i) {
    out.points[i] = {round3(fitted[i].x), round3(fitted[i].y)};
    out.solve_points[i] = rot(fitted[i]);
  }
  out.solve_points[COG] = bike.points[COG];
  out.solve_points[FRONT_WHEEL] = rot(front_axle);
  for (auto& s : sizes) {
    s.bb = rot(s.bb);
    s.rear_wheel = rot(s.rear_wheel);
  }
  out.size_frame_points = std::move(sizes);
  out.shock_stroke = std::clamp(bike.solver_info.shock_stroke + chip.shock_stroke, 0.0, 150.0);
  return out;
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
  if (const auto checked = check_chip_input(bike); !checked) return kinetrix::Error{checked.error()};
  // Every failure answers the bike unchanged, with the first issue found.
  const ChipOutcome echo = chip_echo(bike);
  const auto fail = [&echo](ChipIssue issue) {
    ChipOutcome out = echo;
    out.issue = std::move(issue);
    return out;
  };
  const ChipSolverInfo& si = bike.solver_info;
  const Points& P = bike.points;
  const ChipConfig& C = si.chip_configs[si.selected_chip];
  std::optional<SolveConfig> config = SolveConfig::from_solver_info(si, P);
  if (!config) return fail(issue_of("closureFailed"));
  if (auto refused = refused_attachment(si)) return fail(*refused);

  std::vector<SizeFramePoints> sizes = size_frame_points(bike.geometry, C);
  const bool slider_bike = config->slider.has_value();
  const bool frame_slider = slider_bike && config->slider->kind == slider::Kind::Frame;
  const ChipPoints cp{P, C, slider_bike, frame_slider, si.uses_lower_idler != 0};
  const Reposed reposed = repose(cp, *config, si.linkage_type);
  if (reposed.rail_failed) return fail(issue_of("closureFailed"));
  const std::optional<ChipIssue>& issue = reposed.issue;
  const Points& R = reposed.points;
  for (auto& s : sizes) {
    s.bb = reposed.motion.apply(config->bb_attached_to, s.bb);
    s.rear_wheel = reposed.motion.apply(config->wheel_attached_to, s.rear_wheel);
  }

  // A slider is stepped along the rail of the re-posed linkage: the chip may
  // have moved the rail or changed link 2, and a rail taken from the drawn
  // points would stretch the links as the fit moves them.
  if (slider_bike) {
    config = SolveConfig::from_solver_info(si, R);
    if (!config) return fail(issue ? *issue : issue_of("closureFailed"));
  }
  const double target = shock_length(P) + C.shock_length;
  const ShockFit fit = fit_shock(R, *config, target);
  if (fit.probe_failed) return fail(issue ? *issue : issue_of("unknown"));
  if (fit.stopped) {
    if (issue) return fail(*issue);
    ChipIssue unreachable = issue_of("shockTargetUnreachable");
    unreachable.target_length = target;
    unreachable.reached_length = shock_length(fit.fitted);
    return fail(unreachable);
  }
  follow_fit(sizes, R, fit.fitted, config->wheel_attached_to);
  return solution(bike, C, echo, fit.fitted, std::move(sizes));
}

}  // namespace pivrax::chip
