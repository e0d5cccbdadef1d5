#include "kinematic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "linkage.hpp"

namespace pivrax::kinematic {

namespace {

using math_utils::kNaN;
using math_utils::kPi;
using math_utils::pitch_radius;
using math_utils::theta_x;
using math_utils::to_degrees;

constexpr double kMaxStroke = 150.0;

double rnd(double v) { return std::nearbyint(v); }  // ties to even
Vec2 unit_of(Vec2 v) { return v / norm(v); }

const Points kNaNPoints = [] {
  Points p;
  p.fill(math_utils::kNaNPoint);
  return p;
}();

bool all_finite(const Points& p) {
  return std::all_of(p.begin(), p.end(), [](Vec2 v) { return math_utils::is_finite(v); });
}

// Everything of a solve that stays fixed through the stroke.
struct Setup {
  double res = 0.5;
  double stroke = 0.0;
  double sigma = 1.0;
  double r_ring = 0.0;
  double r_idler = 0.0;
  std::vector<double> cog_radii;  // cassetteSize order; gear 1 first
  double Rr = 0.0;
  double Rf = 0.0;
  double bump = 0.0;
  double L0 = 0.0;
  std::uint8_t linkage_type = 0;
  bool uses_idler = false;
  bool uses_brake_arm = false;
  std::uint8_t wheel = 0;
  std::uint8_t brake = 0;
  ChainMembers chain;
  linkage::LinkageSetup linkage;
  forces::MemberList members;
  forces::MemberList sensor_members;
};

// The chain values of one cog at one state, against its state-0 line.
struct ChainValues {
  double growth = kNaN;
  double total = kNaN;
  double kickback = kNaN;         // degrees
  double static_kickback = kNaN;   // degrees
};

ChainValues chain_values(const Setup& s, double r, const ChainState& now, const ChainState& start, double dx,
                         double g) {
  ChainValues v;
  v.growth = now.free_length - start.free_length;
  // The wound length changes with the free length and with the turn of the
  // tangent points on cog and ring. The turns are taken as wrapped differences
  // from full extension, so a tangent point whose direction angle crosses
  // +-pi (idler layouts) does not put a false step of 2 pi r into the curves;
  // away from that crossing this is exactly W - W0.
  const double cog_turn = math_utils::wrap(now.cog_angle - start.cog_angle);
  const double ring_turn = math_utils::wrap(now.ring_angle - start.ring_angle);
  const double wound_change = (now.free_length - start.free_length) - r * cog_turn + s.r_ring * ring_turn;
  v.total = wound_change - r * dx / s.Rr;
  v.kickback = to_degrees(((now.idler_arc - start.idler_arc) + v.total) / s.r_ring);
  const double chi = g + now.span1 - start.span1;
  double turn;
  if (s.uses_idler) {
    turn = (s.r_idler * (r / s.r_idler - 1.0) * chi + s.r_ring * (s.r_idler / s.r_ring - 1.0) * (now.span2 - start.span2)) /
           s.r_ring;
  } else {
    turn = (r / s.r_ring - 1.0) * chi;
  }
  v.static_kickback = to_degrees((v.growth - r * dx / s.Rr) / s.r_ring - turn);
  return v;
}

// Braking: a unit force at the rear contact with the brake torque Rr, taken
// by the wheel member or through the brake arm P12-P13.
forces::LoadCase braking(const Setup& s, const Points& p, bool ground, double g) {
  const double c = std::cos(g), sn = std::sin(g);
  if (!s.uses_brake_arm) {
    return ground ? forces::LoadCase{{s.wheel, REAR_WHEEL, -c, sn, -s.Rr}}
                  : forces::LoadCase{{s.wheel, REAR_WHEEL, -1.0, 0.0, -s.Rr}};
  }
  const Vec2 p1 = p[REAR_WHEEL], p12 = p[BRAKE_PIVOT], p13 = p[BRAKE_END];
  const double a = s.Rr / ((p12.x - p1.x) + (p12.y - p1.y) * (p13.x - p12.x) / (p12.y - p13.y));
  const double e = a * (p13.x - p12.x) / (p13.y - p12.y);
  forces::LoadCase loads;
  if (ground) {
    loads.push_back({s.wheel, REAR_WHEEL, e - c, a + sn, 0.0});
  } else {
    loads.push_back({s.wheel, REAR_WHEEL, e - 1.0, a, 0.0});
  }
  loads.push_back({s.brake, BRAKE_END, -e, -a, 0.0});
  return loads;
}

template <typename T>
void truncate_all(std::vector<T>& v, std::size_t n) {
  if (v.size() > n) v.resize(n);
}

void truncate(StrokeSweep& w, std::size_t n) {
  for (auto* list : {&w.d_shock, &w.d_shock_raw, &w.d_wheel_vert, &w.d_wheel_path, &w.d_daq, &w.leverage,
                     &w.leverage_h, &w.leverage_bump, &w.leverage_daq, &w.leverage_daq_shock, &w.antisquat,
                     &w.antisquat_s, &w.antirise, &w.antirise_s, &w.progression, &w.progression_s, &w.pedal_kickback,
                     &w.pedal_kickback_s, &w.chaingrowth, &w.chaingrowth_total, &w.axle_path}) {
    truncate_all(*list, n);
  }
  truncate_all(w.forces, n);
  truncate_all(w.states, n);
  for (auto* group : {&w.per_cog.antisquat, &w.per_cog.antisquat_s, &w.per_cog.pedal_kickback,
                      &w.per_cog.pedal_kickback_s, &w.per_cog.chaingrowth, &w.per_cog.chaingrowth_total}) {
    for (auto& list : *group) truncate_all(list, n);
  }
}

Setup make_setup(const BikeInput& bike) {
  const SolverInfo& si = bike.solver_info;
  const DrivetrainInfo& d = bike.drivetrain_info;
  Setup s;
  s.res = std::clamp(si.resolution, 0.1, 1.0);
  s.stroke = std::clamp(si.shock_stroke, 0.0, kMaxStroke);
  s.sigma = si.uses_pull_shock != 0 ? -1.0 : 1.0;
  s.r_ring = pitch_radius(d.chainring_size);
  s.r_idler = pitch_radius(d.idler_size);
  for (double teeth : d.cassette_size) s.cog_radii.push_back(pitch_radius(teeth));
  s.Rr = d.tire_diameter / 2.0;
  s.Rf = d.tire_diameter_front / 2.0;
  s.bump = si.bump_height;
  s.L0 = distance(bike.points[SHOCK_END], bike.points[SHOCK_START]);
  s.linkage_type = si.linkage_type;
  s.uses_idler = si.uses_idler != 0;
  s.uses_brake_arm = si.uses_brake_arm != 0;

  linkage::LinkageSetup& ls = s.linkage;
  ls.linkage_type = si.linkage_type;
  ls.uses_brake_arm = s.uses_brake_arm;
  ls.attachments = {si.bb_attached_to,     si.wheel_attached_to, si.shock1_attached_to,
                    si.shock2_attached_to, si.idler_attached_to, si.brake_attached_to,
                    si.daq1_attached_to,   si.daq2_attached_to,  si.uses_lower_idler != 0 ? si.lower_idler_attached_to
                                                                                    : std::uint8_t{0}};
  ls.link4_attached_to = si.link4_attached_to;
  ls.link5_attached_to = si.link5_attached_to;
  return s;
}

}  // namespace

std::optional<std::array<Vec2, 2>> tangent(Vec2 A, Vec2 B, double a, double b) {
  const double d = distance(A, B);
  if (d == 0.0 || !(std::abs((a - b) / d) <= 1.0)) return std::nullopt;
  const double alpha = std::asin((a - b) / d) - std::atan2(B.y - A.y, B.x - A.x) + kPi / 2.0;
  const double c = std::cos(alpha), sn = std::sin(alpha);
  return std::array<Vec2, 2>{A + Vec2{-a * c, a * sn}, B + Vec2{-b * c, b * sn}};
}

std::optional<ChainState> chain_state(const Points& p, bool uses_idler, const ChainMembers& m, double r_cog,
                                      double r_ring, double r_idler, Vec2 ground_dir, double wheel_over_cog) {
  const double k = wheel_over_cog;
  ChainState cs;
  const auto thrust_records = [&](Vec2 T, Vec2 u_wheel, std::optional<Vec2> idler_force, Vec2 u_bb) {
    forces::LoadCase loads;
    const Vec2 wheel = T + u_wheel * k;
    loads.push_back({m.wheel, REAR_WHEEL, wheel.x, wheel.y, 0.0});
    if (idler_force) loads.push_back({m.idler, IDLER, idler_force->x, idler_force->y, 0.0});
    const Vec2 bb = u_bb * -k;
    loads.push_back({m.bb, BB, bb.x, bb.y, 0.0});
    return loads;
  };
  if (!uses_idler) {
    const auto t = tangent(p[REAR_WHEEL], p[BB], r_cog, r_ring);
    if (!t) return std::nullopt;
    const auto [Tc, Tr] = *t;
    const Vec2 u = unit_of(Tr - Tc);
    cs.free_length = distance(Tc, Tr);
    cs.cog_angle = theta_x(p[REAR_WHEEL], Tc);
    cs.ring_angle = theta_x(p[BB], Tr);
    cs.wound_length = cs.free_length + r_cog * (kPi - cs.cog_angle) + r_ring * cs.ring_angle;
    cs.span1 = theta_x(Tc, Tr);
    cs.frame_drive = thrust_records({1.0, 0.0}, u, std::nullopt, u);
    cs.ground_drive = thrust_records(ground_dir, u, std::nullopt, u);
    return cs;
  }
  const auto idler_ring = tangent(p[IDLER], p[BB], r_idler, r_ring);
  const auto cog_idler = tangent(p[REAR_WHEEL], p[IDLER], r_cog, r_idler);
  if (!idler_ring || !cog_idler) return std::nullopt;
  const auto [Ti1, Tr] = *idler_ring;
  const auto [Tc, Ti2] = *cog_idler;
  const Vec2 u2 = unit_of(Ti2 - Tc);
  const Vec2 u1 = unit_of(Tr - Ti1);
  cs.idler_arc = 2.0 * r_idler * std::asin(distance(Ti1, Ti2) / (2.0 * r_idler));
  cs.free_length = cs.idler_arc + distance(Ti1, Tr) + distance(Tc, Ti2);
  cs.cog_angle = theta_x(p[REAR_WHEEL], Tc);
  cs.ring_angle = theta_x(p[BB], Tr);
  cs.wound_length = cs.free_length + r_cog * (kPi - cs.cog_angle) + r_ring * cs.ring_angle;
  cs.span1 = theta_x(Tc, Ti2);
  cs.span2 = theta_x(Tr, Ti1);
  const Vec2 idler_force = (u1 - u2) * k;
  cs.frame_drive = thrust_records({1.0, 0.0}, u2, idler_force, u1);
  cs.ground_drive = thrust_records(ground_dir, u2, idler_force, u1);
  return cs;
}

forces::MemberList member_attachments(std::uint8_t linkage_type, bool slider_bike, std::uint8_t shock1_attached_to,
                                      std::uint8_t shock2_attached_to, std::uint8_t link4_attached_to,
                                      std::uint8_t link5_attached_to) {
  forces::MemberList list{{linkage::valid_member(shock1_attached_to, linkage_type, slider_bike), SHOCK_START},
                          {linkage::valid_member(shock2_attached_to, linkage_type, slider_bike), SHOCK_END}};
  if (linkage_type >= 2) {
    list.emplace_back(linkage::valid_dyad_member(link4_attached_to, slider_bike), L4_START);
    list.emplace_back(linkage::valid_dyad_member(link5_attached_to, slider_bike), L5_END);
  }
  return list;
}

std::optional<double> vertical_leverage(const Points& p, std::uint8_t linkage_type, const forces::MemberList& members,
                                        const std::optional<slider::SliderGeometry>& slider, std::uint8_t wheel) {
  const lu::Matrix m = forces::linkage_coefficients_with_slider(p, linkage_type, members, slider);
  const auto r = forces::shock_forces_batched(p, m, {{{wheel, REAR_WHEEL, 0.0, 1.0, 0.0}}});
  if (!r) return std::nullopt;
  return -(*r)[0].shock;
}

StrokeResult solve_inner(const BikeInput& bike, bool extras) {
  StrokeResult result;
  const SolverInfo& si = bike.solver_info;
  Setup s = make_setup(bike);

  // 1. Preparation.
  std::optional<slider::SliderGeometry> slider;
  if (const auto kind = slider::kind_from_ref(si.slider_ref)) {
    slider = slider::SliderGeometry::with_rail_from(bike.points[L1_L2], bike.points[L2_L3], bike.points[L3_FR], *kind);
    if (!slider) return {Failure::ShortLink, {}};
  }
  s.linkage.slider = slider;
  const bool slider_bike = slider.has_value();
  s.wheel = linkage::valid_member(si.wheel_attached_to, si.linkage_type, slider_bike);
  s.brake = linkage::valid_member(si.brake_attached_to, si.linkage_type, slider_bike);
  s.chain = {s.wheel, linkage::valid_member(si.idler_attached_to, si.linkage_type, slider_bike),
             linkage::valid_member(si.bb_attached_to, si.linkage_type, slider_bike)};
  s.members = member_attachments(si.linkage_type, slider_bike, si.shock1_attached_to, si.shock2_attached_to,
                                 si.link4_attached_to, si.link5_attached_to);
  s.sensor_members = s.members;
  s.sensor_members[0].first = linkage::valid_member(si.daq1_attached_to, si.linkage_type, slider_bike);
  s.sensor_members[1].first = linkage::valid_member(si.daq2_attached_to, si.linkage_type, slider_bike);

  const LinkLengths lengths = linkage::get_link_lengths(bike.points);
  LinkAngles angles = linkage::get_link_angles(bike.points);
  if (slider_bike) angles[3] = slider->start_coordinate();

  const double r_cog = s.cog_radii.empty() ? kNaN : s.cog_radii.front();
  const auto start = chain_state(bike.points, s.uses_idler, s.chain, r_cog, s.r_ring, s.r_idler, {1.0, 0.0}, s.Rr / r_cog);
  if (!start) return {Failure::NoChainOrGround, {}};

  const auto probe = linkage::solve_point_positions(bike.points, lengths, angles, {-1e-5, 0.0, 0.0}, s.linkage);
  if (!probe.ok()) return {static_cast<Failure>(*probe.error), {}};
  const double Lp = distance(probe.placed.points[SHOCK_END], probe.placed.points[SHOCK_START]);
  const double q = s.res * s.sigma / (s.L0 - Lp);
  StepVector step{q * probe.placed.step[0], probe.placed.step[1], q * probe.placed.step[2]};

  const std::size_t cap = static_cast<std::size_t>(std::ceil(kMaxStroke / s.res)) + 3;
  std::vector<Points> pts(cap, kNaNPoints);
  std::vector<double> d_shock(cap, kNaN), d_shock_raw(cap, kNaN), d_wheel_vert(cap, kNaN), d_wheel_path(cap, kNaN);
  pts[0] = bike.points;
  d_shock[0] = d_shock_raw[0] = d_wheel_vert[0] = d_wheel_path[0] = 0.0;

  // 2. The stroke loop.
  int direction = 0;
  for (std::size_t i = 0; i + 1 < cap; ++i) {
    const auto r = linkage::solve_point_positions(pts[i], lengths, angles, step, s.linkage);
    if (!r.ok()) return {static_cast<Failure>(*r.error), {}};
    pts[i + 1] = r.placed.points;
    angles = r.placed.angles;
    const Points& now = pts[i + 1];
    const double d = s.sigma * (s.L0 - distance(now[SHOCK_END], now[SHOCK_START]));
    if (std::abs(d) < 1e-8) return {Failure::NoMotion, {}};
    const double inc = d - d_shock[i];
    const double factor = (s.res - (d - s.res * rnd(d / s.res))) / inc;
    if (!(inc >= 0.0)) break;
    const double dr = rnd(10.0 * d) / 10.0;
    if (dr > s.stroke + 0.1) break;
    const double dy = now[REAR_WHEEL].y - pts[i][REAR_WHEEL].y;
    const int sign = dy > 0.0 ? 1 : -1;
    if (direction != 0 && std::abs(dy) > 1e-9 && sign != direction) break;
    d_shock_raw[i + 1] = d;
    d_shock[i + 1] = dr;
    d_wheel_vert[i + 1] = d_wheel_vert[i] + dy;
    d_wheel_path[i + 1] = d_wheel_path[i] + distance(now[REAR_WHEEL], pts[i][REAR_WHEEL]);
    if (std::abs(dy) > 1e-9) direction = sign;
    step = {r.placed.step[0] * factor, r.placed.step[1] * factor, r.placed.step[2] * factor};
  }

  // 3. Usable states.
  const auto first_nan = static_cast<std::size_t>(
      std::find_if(d_shock.begin(), d_shock.end(), [](double v) { return std::isnan(v); }) - d_shock.begin());
  std::size_t finite_states = 0;
  while (finite_states < cap && all_finite(pts[finite_states])) ++finite_states;
  std::size_t N = std::min(first_nan, finite_states);
  if (first_nan == cap || N < 2) return {Failure::TooFewStates, {}};

  // 4. Data-logger sensor.
  const auto sensor_length = [&](std::size_t i) { return distance(pts[i][DAQ2], pts[i][DAQ1]); };
  std::vector<bool> sensor_flag(N, false);
  int flags = 0;
  for (std::size_t i = 1; i < N; ++i) {
    sensor_flag[i] = std::abs(sensor_length(i) - sensor_length(i - 1)) > 1e-9;
    flags += sensor_flag[i] ? 1 : 0;
  }
  const bool sensor_curves = flags > 1;

  // Per-cog starts.
  const bool per_cog = extras && s.cog_radii.size() >= 2;
  std::vector<std::optional<ChainState>> cog_starts;
  if (per_cog) {
    for (double r : s.cog_radii) {
      cog_starts.push_back(chain_state(bike.points, s.uses_idler, s.chain, r, s.r_ring, s.r_idler, {1.0, 0.0}, s.Rr / r));
    }
  }

  StrokeSweep& w = result.sweep;
  for (auto* list : {&w.d_daq, &w.leverage, &w.leverage_h, &w.leverage_bump, &w.leverage_daq,
                     &w.leverage_daq_shock, &w.antisquat, &w.antisquat_s, &w.antirise, &w.antirise_s,
                     &w.progression, &w.progression_s, &w.pedal_kickback, &w.pedal_kickback_s, &w.chaingrowth,
                     &w.chaingrowth_total, &w.axle_path}) {
    list->assign(N, 0.0);
  }
  w.forces.assign(N, {});
  if (per_cog) {
    for (auto* group : {&w.per_cog.antisquat, &w.per_cog.antisquat_s, &w.per_cog.pedal_kickback,
                        &w.per_cog.pedal_kickback_s, &w.per_cog.chaingrowth, &w.per_cog.chaingrowth_total}) {
      group->assign(s.cog_radii.size(), std::vector<double>(N, kNaN));
    }
  }

  // Square-edge bump direction, in ground coordinates.
  const Vec2 beta{-std::sqrt(s.Rr * s.Rr - (s.Rr - s.bump) * (s.Rr - s.bump)) / s.Rr, (s.Rr - s.bump) / s.Rr};

  // 5. Every state.
  std::size_t kept = N;
  for (std::size_t i = 0; i < N; ++i) {
    const Points& p = pts[i];
    const auto ground = tangent(p[FRONT_WHEEL], p[REAR_WHEEL], s.Rf, s.Rr);
    if (!ground) return {Failure::NoChainOrGround, {}};
    const auto [Cf, Cr] = *ground;
    const double g = std::atan2(Cr.y - Cf.y, Cf.x - Cr.x);
    const double cg = std::cos(g), sg = std::sin(g);
    const Vec2 forward{cg, -sg};
    const Vec2 normal{sg, cg};

    const Vec2 wheelbase = p[FRONT_WHEEL] - p[REAR_WHEEL];
    const double Hg = s.Rr + std::abs(cross(wheelbase, p[COG] - p[REAR_WHEEL])) / norm(wheelbase);
    const double Wg = distance(Cr, Cf);
    const double Hf = s.Rr + (p[COG].y - p[REAR_WHEEL].y);
    const double Wf = p[FRONT_WHEEL].x - p[REAR_WHEEL].x;

    const double dx = p[REAR_WHEEL].x - pts[0][REAR_WHEEL].x;
    w.axle_path[i] = dx;
    w.d_daq[i] = i == 0 ? 0.0 : w.d_daq[i - 1] + (sensor_length(i - 1) - sensor_length(i));

    const auto chain = chain_state(p, s.uses_idler, s.chain, r_cog, s.r_ring, s.r_idler, forward, s.Rr / r_cog);
    if (!chain) return {Failure::NoChainOrGround, {}};
    const ChainValues gear1 = chain_values(s, r_cog, *chain, *start, dx, g);
    w.chaingrowth[i] = gear1.growth;
    w.chaingrowth_total[i] = gear1.total;
    w.pedal_kickback[i] = gear1.kickback;
    w.pedal_kickback_s[i] = gear1.static_kickback;

    std::vector<forces::LoadCase> cases{
        {{s.wheel, REAR_WHEEL, 1.0, 0.0, 0.0}}, {{s.wheel, REAR_WHEEL, 0.0, 1.0, 0.0}}, chain->frame_drive,
        braking(s, p, false, g),               chain->ground_drive,                     braking(s, p, true, g)};
    // Per-cog drive cases: (cog index, first case index).
    std::vector<std::pair<std::size_t, std::size_t>> cog_cases;
    if (per_cog) {
      for (std::size_t k = 0; k < s.cog_radii.size(); ++k) {
        if (!cog_starts[k]) continue;
        const double r = s.cog_radii[k];
        const auto line = chain_state(p, s.uses_idler, s.chain, r, s.r_ring, s.r_idler, forward, s.Rr / r);
        if (!line) continue;
        const ChainValues v = chain_values(s, r, *line, *cog_starts[k], dx, g);
        w.per_cog.chaingrowth[k][i] = v.growth;
        w.per_cog.chaingrowth_total[k][i] = v.total;
        w.per_cog.pedal_kickback[k][i] = v.kickback;
        w.per_cog.pedal_kickback_s[k][i] = v.static_kickback;
        cog_cases.emplace_back(k, cases.size());
        cases.push_back(line->frame_drive);
        cases.push_back(line->ground_drive);
      }
    }

    const lu::Matrix m = forces::linkage_coefficients_with_slider(p, s.linkage_type, s.members, slider);
    const auto solved = forces::shock_forces_batched(p, m, cases);
    if (!solved) return {Failure::OutsideClass, {}};
    const auto S = [&](std::size_t c) { return (*solved)[c].shock; };

    const double lev = -s.sigma * S(1);
    w.leverage[i] = lev;
    w.leverage_h[i] = -s.sigma * (sg * S(0) + cg * S(1));
    const Vec2 b = forward * beta.x + normal * beta.y;
    w.leverage_bump[i] = -s.sigma * (b.x * S(0) + b.y * S(1));

    if (i >= 1 && lev * w.leverage[0] < 0.0 && std::abs(lev) > 1e-9 * std::abs(w.leverage[0])) {
      if (i == 1) return {Failure::TooFewStates, {}};
      kept = i;
      break;
    }
    w.forces[i] = (*solved)[1].x;

    if (sensor_curves) {
      Points sp = p;
      sp[SHOCK_START] = p[DAQ1];
      sp[SHOCK_END] = p[DAQ2];
      const lu::Matrix sm = forces::linkage_coefficients_with_slider(sp, s.linkage_type, s.sensor_members, slider);
      const auto sensor = forces::shock_forces_batched(sp, sm, {cases[0], cases[1]});
      const double D0 = sensor ? (*sensor)[0].shock : kNaN;
      const double D1 = sensor ? (*sensor)[1].shock : kNaN;
      w.leverage_daq[i] = -s.sigma * (sg * D0 + cg * D1);
      w.leverage_daq_shock[i] = (-s.sigma * D1) / lev;
    }

    const double Kf = (Hf / Wf) * lev;
    const double Kg = (Hg / Wg) * w.leverage_h[i];
    w.antisquat_s[i] = 100.0 * s.sigma * S(2) / Kf;
    w.antisquat[i] = 100.0 * s.sigma * S(4) / Kg;
    w.antirise_s[i] = -100.0 * s.sigma * S(3) / Kf;
    w.antirise[i] = -100.0 * s.sigma * S(5) / Kg;
    for (const auto& [k, c] : cog_cases) {
      w.per_cog.antisquat_s[k][i] = 100.0 * s.sigma * S(c) / Kf;
      w.per_cog.antisquat[k][i] = 100.0 * s.sigma * S(c + 1) / Kg;
    }
  }

  w.d_shock.assign(d_shock.begin(), d_shock.begin() + static_cast<std::ptrdiff_t>(N));
  w.d_shock_raw.assign(d_shock_raw.begin(), d_shock_raw.begin() + static_cast<std::ptrdiff_t>(N));
  w.d_wheel_vert.assign(d_wheel_vert.begin(), d_wheel_vert.begin() + static_cast<std::ptrdiff_t>(N));
  w.d_wheel_path.assign(d_wheel_path.begin(), d_wheel_path.begin() + static_cast<std::ptrdiff_t>(N));
  if (extras) w.states.assign(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(N));
  truncate(w, kept);

  // 6. Progression, and the sensor lists within the kept states.
  const double first = w.leverage.front();
  const double last = w.leverage.back();
  for (std::size_t i = 0; i < kept; ++i) {
    w.progression[i] = i == 0 ? 0.0 : 100.0 * (first - w.leverage[i]) / first;
    w.progression_s[i] = i == 0 ? 0.0 : 100.0 * (first - w.leverage[i]) / last;
  }
  int kept_flags = 0;
  for (std::size_t i = 1; i < kept; ++i) kept_flags += sensor_flag[i] ? 1 : 0;
  if (kept_flags <= 1) {
    std::fill(w.leverage_daq.begin(), w.leverage_daq.end(), 0.0);
    std::fill(w.leverage_daq_shock.begin(), w.leverage_daq_shock.end(), 0.0);
  }
  return result;
}

double sag_target_mm(double shock_stroke) {
  const double stroke = std::clamp(shock_stroke, 0.0, 150.0);
  return std::round(stroke * kSagFraction);  // std::round takes halves away from zero
}

std::optional<std::size_t> sag_state(const std::vector<double>& d_shock, double target_mm) {
  std::optional<std::size_t> best;
  double best_diff = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < d_shock.size(); ++i) {
    const double diff = std::abs(d_shock[i] - target_mm);
    if (!best || diff <= best_diff) {
      best = i;
      best_diff = diff;
    }
  }
  return best;
}

}  // namespace pivrax::kinematic
