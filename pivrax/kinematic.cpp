#include "kinematic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kinetrix/check.hpp"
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

// Length of the data-logger sensor P14-P15.
double sensor_length(const Points& p) { return distance(p[DAQ2], p[DAQ1]); }

// Everything of a solve that stays fixed through the stroke.
struct Setup {
  double resolution = 0.5;  // shock travel per state, mm
  double stroke = 0.0;
  double sigma = 1.0;  // -1 for a pull shock: shock travel and leverages stay positive
  double ring_radius = 0.0;
  double idler_radius = 0.0;
  std::vector<double> cog_radii;  // cassetteSize order; gear 1 first
  double rear_radius = 0.0;       // Rr
  double front_radius = 0.0;      // Rf
  double bump_height = 0.0;
  double rest_shock_length = 0.0;  // L0, eye to eye at full extension
  std::uint8_t linkage_type = 0;
  bool uses_idler = false;
  bool uses_brake_arm = false;
  // Attachment codes made valid for the class.
  std::uint8_t wheel_attached_to = 0;
  std::uint8_t brake_attached_to = 0;
  ChainMembers chain;
  linkage::LinkageSetup linkage;
  forces::MemberList members;
  forces::MemberList sensor_members;  // the shock's ends moved to the sensor's

  double gear1_radius() const { return cog_radii.empty() ? kNaN : cog_radii.front(); }
};

Setup make_setup(const BikeInput& bike) {
  const SolverInfo& si = bike.solver_info;
  const DrivetrainInfo& d = bike.drivetrain_info;
  Setup s;
  s.resolution = std::clamp(si.resolution, 0.1, 1.0);
  s.stroke = std::clamp(si.shock_stroke, 0.0, kMaxStroke);
  s.sigma = si.uses_pull_shock != 0 ? -1.0 : 1.0;
  s.ring_radius = pitch_radius(d.chainring_size);
  s.idler_radius = pitch_radius(d.idler_size);
  for (double teeth : d.cassette_size) s.cog_radii.push_back(pitch_radius(teeth));
  s.rear_radius = d.tire_diameter / 2.0;
  s.front_radius = d.tire_diameter_front / 2.0;
  s.bump_height = si.bump_height;
  s.rest_shock_length = distance(bike.points[SHOCK_END], bike.points[SHOCK_START]);
  s.linkage_type = si.linkage_type;
  s.uses_idler = si.uses_idler != 0;
  s.uses_brake_arm = si.uses_brake_arm != 0;

  linkage::LinkageSetup& ls = s.linkage;
  ls.linkage_type = si.linkage_type;
  ls.uses_brake_arm = s.uses_brake_arm;
  ls.attachments = {si.bb_attached_to,     si.wheel_attached_to, si.shock1_attached_to,
                    si.shock2_attached_to, si.idler_attached_to, si.brake_attached_to,
                    si.daq1_attached_to,   si.daq2_attached_to,
                    si.uses_lower_idler != 0 ? si.lower_idler_attached_to : std::uint8_t{0}};
  ls.link4_attached_to = si.link4_attached_to;
  ls.link5_attached_to = si.link5_attached_to;
  return s;
}

// The slider rail and the members that carry the loads; a slider whose rail
// cannot be built has a link shorter than 1 mm.
std::optional<Failure> attach_members(const BikeInput& bike, Setup& s) {
  const SolverInfo& si = bike.solver_info;
  if (const auto kind = slider::kind_from_ref(si.slider_ref)) {
    s.linkage.slider =
        slider::SliderGeometry::with_rail_from(bike.points[L1_L2], bike.points[L2_L3], bike.points[L3_FR], *kind);
    if (!s.linkage.slider) return Failure::ShortLink;
  }
  const bool slider_bike = s.linkage.slider.has_value();
  const auto member = [&](std::uint8_t code) { return linkage::valid_member(code, si.linkage_type, slider_bike); };
  s.wheel_attached_to = member(si.wheel_attached_to);
  s.brake_attached_to = member(si.brake_attached_to);
  s.chain = {s.wheel_attached_to, member(si.idler_attached_to), member(si.bb_attached_to)};
  s.members = member_attachments(si.linkage_type, slider_bike, si.shock1_attached_to, si.shock2_attached_to,
                                 si.link4_attached_to, si.link5_attached_to);
  s.sensor_members = s.members;
  s.sensor_members[0].first = member(si.daq1_attached_to);
  s.sensor_members[1].first = member(si.daq2_attached_to);
  return std::nullopt;
}

// The chain's run from the idler to the chainring: the same for every cog of
// one state, so it is laid once per state.
struct IdlerRun {
  Vec2 idler_point;  // Ti1
  Vec2 ring_point;   // Tr
  Vec2 direction;    // u1, Ti1 -> Tr
  double length = 0.0;
  double ring_angle = 0.0;  // of Tr about the BB
  double span = 0.0;        // psi, direction angle of Ti1 - Tr
};

std::optional<IdlerRun> idler_run(const Points& p, double r_idler, double r_ring) {
  const auto t = tangent(p[IDLER], p[BB], r_idler, r_ring);
  if (!t) return std::nullopt;
  const auto [Ti1, Tr] = *t;
  return IdlerRun{Ti1, Tr, unit_of(Tr - Ti1), distance(Ti1, Tr), theta_x(p[BB], Tr), theta_x(Tr, Ti1)};
}

// chain_state, with the idler's run laid already when the chain runs over
// the idler (none when it cannot be laid).
std::optional<ChainState> lay_chain(const Points& p, bool uses_idler, const std::optional<IdlerRun>& idler,
                                    const ChainMembers& m, double r_cog, double r_ring, double r_idler,
                                    Vec2 ground_dir, double wheel_over_cog) {
  const double k = wheel_over_cog;
  ChainState cs;
  const auto thrust_records = [&](Vec2 T, Vec2 u_wheel, std::optional<Vec2> idler_force, Vec2 u_bb) {
    forces::LoadCase loads;
    const Vec2 wheel = T + u_wheel * k;
    loads.push_back({m.wheel_attached_to, REAR_WHEEL, wheel.x, wheel.y, 0.0});
    if (idler_force) loads.push_back({m.idler_attached_to, IDLER, idler_force->x, idler_force->y, 0.0});
    const Vec2 bb = u_bb * -k;
    loads.push_back({m.bb_attached_to, BB, bb.x, bb.y, 0.0});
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
  const auto cog_idler = tangent(p[REAR_WHEEL], p[IDLER], r_cog, r_idler);
  if (!idler || !cog_idler) return std::nullopt;
  const Vec2 Ti1 = idler->idler_point;
  const auto [Tc, Ti2] = *cog_idler;
  const Vec2 u2 = unit_of(Ti2 - Tc);
  const Vec2 u1 = idler->direction;
  cs.idler_arc = 2.0 * r_idler * std::asin(distance(Ti1, Ti2) / (2.0 * r_idler));
  cs.free_length = cs.idler_arc + idler->length + distance(Tc, Ti2);
  cs.cog_angle = theta_x(p[REAR_WHEEL], Tc);
  cs.ring_angle = idler->ring_angle;
  cs.wound_length = cs.free_length + r_cog * (kPi - cs.cog_angle) + r_ring * cs.ring_angle;
  cs.span1 = theta_x(Tc, Ti2);
  cs.span2 = idler->span;
  const Vec2 idler_force = (u1 - u2) * k;
  cs.frame_drive = thrust_records({1.0, 0.0}, u2, idler_force, u1);
  cs.ground_drive = thrust_records(ground_dir, u2, idler_force, u1);
  return cs;
}

// The gear-1 chain line (or a cog's) laid in the frame basis.
std::optional<ChainState> chain_line(const Setup& s, const Points& p, double r_cog, Vec2 ground_dir,
                                     const std::optional<IdlerRun>& idler) {
  return lay_chain(p, s.uses_idler, idler, s.chain, r_cog, s.ring_radius, s.idler_radius, ground_dir,
                   s.rear_radius / r_cog);
}

std::optional<ChainState> chain_line(const Setup& s, const Points& p, double r_cog, Vec2 ground_dir) {
  return chain_line(s, p, r_cog, ground_dir,
                    s.uses_idler ? idler_run(p, s.idler_radius, s.ring_radius) : std::nullopt);
}

// ----- the stroke walk -----

// The states of the stroke and the travel measured along the way. Entries
// past the end of the walk are NaN.
struct Travel {
  std::vector<Points> points;
  std::vector<double> d_shock, d_shock_raw, d_wheel_vert, d_wheel_path;
};

struct FirstStep {
  std::optional<Failure> failure;
  StepVector step{};
};

// A probe step of link 1 by -1e-5 rad shortens the shock by L0 - Lp. The
// driving increments are linear in the shock travel for so small a step, so
// scaling the probe's achieved step by q = res sigma / (L0 - Lp) gives a first
// step that moves the shock by one resolution, in the direction that shortens
// a push shock (lengthens a pull shock).
FirstStep first_step(const BikeInput& bike, const Setup& s, const LinkLengths& lengths, const LinkAngles& angles) {
  const auto probe = linkage::solve_point_positions(bike.points, lengths, angles, {-1e-5, 0.0, 0.0}, s.linkage);
  if (!probe.ok()) return {static_cast<Failure>(*probe.error), {}};
  const double Lp = distance(probe.placed.points[SHOCK_END], probe.placed.points[SHOCK_START]);
  const double q = s.resolution * s.sigma / (s.rest_shock_length - Lp);
  return {std::nullopt, {q * probe.placed.step[0], probe.placed.step[1], q * probe.placed.step[2]}};
}

// Steps from full extension until the shock has travelled the stroke, the
// shock starts to extend again, or the axle turns back vertically. Each step
// is rescaled so that the next state lands on the next multiple of the
// resolution: with d the travel reached and inc the last increment, the step
// is scaled by (res - (d - res rnd(d / res))) / inc. A failed position solve,
// or a first step that does not move the shock, ends the solve.
std::optional<Failure> walk_stroke(const Setup& s, const LinkLengths& lengths, LinkAngles angles, StepVector step,
                                   Travel& t) {
  const std::size_t cap = t.points.size();
  int direction = 0;
  for (std::size_t i = 0; i + 1 < cap; ++i) {
    const auto r = linkage::solve_point_positions(t.points[i], lengths, angles, step, s.linkage);
    if (!r.ok()) return static_cast<Failure>(*r.error);
    t.points[i + 1] = r.placed.points;
    angles = r.placed.angles;
    const Points& now = t.points[i + 1];
    const double d = s.sigma * (s.rest_shock_length - distance(now[SHOCK_END], now[SHOCK_START]));
    if (std::abs(d) < 1e-8) return Failure::NoMotion;
    const double inc = d - t.d_shock[i];
    const double factor = (s.resolution - (d - s.resolution * rnd(d / s.resolution))) / inc;
    if (!(inc >= 0.0)) break;
    const double dr = rnd(10.0 * d) / 10.0;
    if (dr > s.stroke + 0.1) break;
    const double dy = now[REAR_WHEEL].y - t.points[i][REAR_WHEEL].y;
    const int sign = dy > 0.0 ? 1 : -1;
    if (direction != 0 && std::abs(dy) > 1e-9 && sign != direction) break;
    t.d_shock_raw[i + 1] = d;
    t.d_shock[i + 1] = dr;
    t.d_wheel_vert[i + 1] = t.d_wheel_vert[i] + dy;
    t.d_wheel_path[i + 1] = t.d_wheel_path[i] + distance(now[REAR_WHEEL], t.points[i][REAR_WHEEL]);
    if (std::abs(dy) > 1e-9) direction = sign;
    step = {r.placed.step[0] * factor, r.placed.step[1] * factor, r.placed.step[2] * factor};
  }
  return std::nullopt;
}

// The number of usable states: those before the first unmeasured travel whose
// points are all numbers. None when fewer than 2, or when the walk used every
// state it was given (no end was found).
std::optional<std::size_t> usable_states(const Travel& t) {
  const std::size_t cap = t.points.size();
  const auto first_nan = static_cast<std::size_t>(
      std::find_if(t.d_shock.begin(), t.d_shock.end(), [](double v) { return std::isnan(v); }) - t.d_shock.begin());
  std::size_t finite_states = 0;
  while (finite_states < cap && all_finite(t.points[finite_states])) ++finite_states;
  const std::size_t n = std::min(first_nan, finite_states);
  if (first_nan == cap || n < 2) return std::nullopt;
  return n;
}

// Whether the data-logger sensor changes length from each state to the next
// (entry 0 unset).
std::vector<bool> sensor_moves(const std::vector<Points>& states, std::size_t n) {
  std::vector<bool> moves(n, false);
  for (std::size_t i = 1; i < n; ++i) {
    moves[i] = std::abs(sensor_length(states[i]) - sensor_length(states[i - 1])) > 1e-9;
  }
  return moves;
}

int count_set(const std::vector<bool>& flags, std::size_t n) {
  int count = 0;
  for (std::size_t i = 1; i < n; ++i) count += flags[i] ? 1 : 0;
  return count;
}

// ----- curves of one state -----

// The ground line touches both tyres from below: the common tangent from the
// front axle (radius Rf) to the rear axle (radius Rr), contact points Cf and
// Cr. Its angle g = atan2(Cr.y - Cf.y, Cf.x - Cr.x) is positive when the rear
// contact sits higher; forward along the ground is (cos g, -sin g) and its
// normal (sin g, cos g).
//
// The heights and bases of the load transfer, in the ground basis: the centre
// of gravity's height Hg = Rr + its distance from the axle line P1-P19, the
// base Wg = |Cr - Cf|; in the frame basis Hf = Rr + (COG.y - P1.y) and
// Wf = P19.x - P1.x.
struct GroundFrame {
  double g = 0.0;
  double cos_g = 1.0;
  double sin_g = 0.0;
  Vec2 forward;
  Vec2 normal;
  double height_ground = 0.0;  // Hg
  double base_ground = 0.0;    // Wg
  double height_frame = 0.0;   // Hf
  double base_frame = 0.0;     // Wf
};

std::optional<GroundFrame> ground_frame(const Setup& s, const Points& p) {
  const auto contacts = tangent(p[FRONT_WHEEL], p[REAR_WHEEL], s.front_radius, s.rear_radius);
  if (!contacts) return std::nullopt;
  const auto [Cf, Cr] = *contacts;
  GroundFrame f;
  f.g = std::atan2(Cr.y - Cf.y, Cf.x - Cr.x);
  f.cos_g = std::cos(f.g);
  f.sin_g = std::sin(f.g);
  f.forward = {f.cos_g, -f.sin_g};
  f.normal = {f.sin_g, f.cos_g};
  const Vec2 wheelbase = p[FRONT_WHEEL] - p[REAR_WHEEL];
  f.height_ground = s.rear_radius + std::abs(cross(wheelbase, p[COG] - p[REAR_WHEEL])) / norm(wheelbase);
  f.base_ground = distance(Cr, Cf);
  f.height_frame = s.rear_radius + (p[COG].y - p[REAR_WHEEL].y);
  f.base_frame = p[FRONT_WHEEL].x - p[REAR_WHEEL].x;
  return f;
}

// The chain values of one cog at one state, against its state-0 line.
struct ChainValues {
  double growth = kNaN;
  double total = kNaN;
  double kickback = kNaN;         // degrees
  double static_kickback = kNaN;  // degrees
};

// For a cog of radius r, with the axle dx further back than at full
// extension and F, W, A the free length, wound length and idler arc:
//   growth = F - F0,  total = (W - W0) - r dx / Rr  (the roll of the wheel
//   over dx turns the cog back by dx / Rr),
//   kickback = ((A - A0) + total) / r_ring.
// The static kickback holds the ground still instead of the wheel's contact:
// the chain's span angle chi turns with the frame's tilt g, and the cog and
// the idler roll along the chain by (r / r_next - 1) of that turn:
//   turn = (r / r_ring - 1)(g + chi - chi0)  without an idler,
//   turn = (r_idler (r / r_idler - 1)(g + chi - chi0)
//           + r_ring (r_idler / r_ring - 1)(psi - psi0)) / r_ring  with one,
//   static kickback = (growth - r dx / Rr) / r_ring - turn.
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
  const double wound_change = (now.free_length - start.free_length) - r * cog_turn + s.ring_radius * ring_turn;
  v.total = wound_change - r * dx / s.rear_radius;
  v.kickback = to_degrees(((now.idler_arc - start.idler_arc) + v.total) / s.ring_radius);
  const double chi = g + now.span1 - start.span1;
  double turn;
  if (s.uses_idler) {
    turn = (s.idler_radius * (r / s.idler_radius - 1.0) * chi +
            s.ring_radius * (s.idler_radius / s.ring_radius - 1.0) * (now.span2 - start.span2)) /
           s.ring_radius;
  } else {
    turn = (r / s.ring_radius - 1.0) * chi;
  }
  v.static_kickback = to_degrees((v.growth - r * dx / s.rear_radius) / s.ring_radius - turn);
  return v;
}

// Braking: a unit force rearward at the rear contact with the brake torque Rr
// about the axle. Without a brake arm the wheel member takes both. With one,
// the torque reaches the member at P13 through the two-force arm P12-P13: the
// arm's force (e, a) along P13 - P12 and the contact force must give the
// torque Rr about the axle, which with the arm's direction fixes
//   a = Rr / ((P12.x - P1.x) + (P12.y - P1.y)(P13.x - P12.x) / (P12.y - P13.y)),
//   e = a (P13.x - P12.x) / (P13.y - P12.y);
// the wheel member carries the contact force plus (e, a) and the member at P13
// the reaction (-e, -a).
forces::LoadCase braking(const Setup& s, const Points& p, bool ground, double c, double sn) {
  const double Rr = s.rear_radius;
  if (!s.uses_brake_arm) {
    return ground ? forces::LoadCase{{s.wheel_attached_to, REAR_WHEEL, -c, sn, -Rr}}
                  : forces::LoadCase{{s.wheel_attached_to, REAR_WHEEL, -1.0, 0.0, -Rr}};
  }
  const Vec2 p1 = p[REAR_WHEEL], p12 = p[BRAKE_PIVOT], p13 = p[BRAKE_END];
  const double a = Rr / ((p12.x - p1.x) + (p12.y - p1.y) * (p13.x - p12.x) / (p12.y - p13.y));
  const double e = a * (p13.x - p12.x) / (p13.y - p12.y);
  forces::LoadCase loads;
  if (ground) {
    loads.push_back({s.wheel_attached_to, REAR_WHEEL, e - c, a + sn, 0.0});
  } else {
    loads.push_back({s.wheel_attached_to, REAR_WHEEL, e - 1.0, a, 0.0});
  }
  loads.push_back({s.brake_attached_to, BRAKE_END, -e, -a, 0.0});
  return loads;
}

// The load cases of one state, solved together: 0 and 1 a unit force on the
// wheel along x and y; 2 and 3 drive and braking in the frame basis; 4 and 5
// drive and braking in the ground basis; then two drive cases (frame, ground)
// for each cog laid in `cog_cases`.
inline constexpr std::size_t kWheelX = 0, kWheelY = 1, kDriveFrame = 2, kBrakeFrame = 3, kDriveGround = 4,
                             kBrakeGround = 5;

void base_cases(const Setup& s, const Points& p, const ChainState& chain, double cos_g, double sin_g,
                std::vector<forces::LoadCase>& cases) {
  cases.clear();
  cases.push_back({{s.wheel_attached_to, REAR_WHEEL, 1.0, 0.0, 0.0}});
  cases.push_back({{s.wheel_attached_to, REAR_WHEEL, 0.0, 1.0, 0.0}});
  cases.push_back(chain.frame_drive);
  cases.push_back(braking(s, p, false, cos_g, sin_g));
  cases.push_back(chain.ground_drive);
  cases.push_back(braking(s, p, true, cos_g, sin_g));
}

// Working storage of the per-state evaluation, sized at the first state and
// reused by every later one.
struct StateWork {
  std::vector<forces::LoadCase> cases;
  std::vector<std::pair<std::size_t, std::size_t>> cog_cases;  // (cog, first case index) of every cog laid
  lu::Matrix matrix;
  forces::BatchSolver solver;
  forces::BatchSolver sensor_solver;
};

// What stays fixed over the per-state evaluation.
struct StrokeContext {
  const Setup& setup;
  const std::vector<Points>& states;
  const ChainState& start;                                   // gear 1 at state 0
  const std::vector<std::optional<ChainState>>& cog_starts;  // empty without per-cog curves
  Vec2 bump;                                                 // square-edge bump direction, ground basis
  bool sensor_curves = false;
};

// The square edge of height h touches the tyre where the line from the edge
// to the axle makes the bump force's direction:
//   beta = (-sqrt(Rr^2 - (Rr - h)^2) / Rr, (Rr - h) / Rr)  in the ground basis
// (NaN when the edge is higher than the tyre).
Vec2 bump_direction(const Setup& s) {
  const double Rr = s.rear_radius;
  const double h = s.bump_height;
  return {-std::sqrt(Rr * Rr - (Rr - h) * (Rr - h)) / Rr, (Rr - h) / Rr};
}

// The per-cog chain values of one state, and their drive cases appended to
// `cases`; `cog_cases` gets (cog, first case index) of every cog laid.
// The first cog is gear 1, whose line `gear1` the state has laid already.
void per_cog_chains(const StrokeContext& c, std::size_t i, double dx, const GroundFrame& f,
                    const std::optional<IdlerRun>& idler, const ChainState& gear1,
                    std::vector<forces::LoadCase>& cases, std::vector<std::pair<std::size_t, std::size_t>>& cog_cases,
                    StrokeSweep& w) {
  cog_cases.clear();
  const Setup& s = c.setup;
  for (std::size_t k = 0; k < c.cog_starts.size(); ++k) {
    if (!c.cog_starts[k]) continue;
    const double r = s.cog_radii[k];
    const auto line = k == 0 ? std::optional(gear1) : chain_line(s, c.states[i], r, f.forward, idler);
    if (!line) continue;
    const ChainValues v = chain_values(s, r, *line, *c.cog_starts[k], dx, f.g);
    w.per_cog.chaingrowth[k][i] = v.growth;
    w.per_cog.chaingrowth_total[k][i] = v.total;
    w.per_cog.pedal_kickback[k][i] = v.kickback;
    w.per_cog.pedal_kickback_s[k][i] = v.static_kickback;
    cog_cases.emplace_back(k, cases.size());
    cases.push_back(line->frame_drive);
    cases.push_back(line->ground_drive);
  }
}

// The sensor's leverages: the same force solve with the sensor P14-P15 in
// place of the shock, for the unit wheel forces only (D0, D1 its force for
// cases 0 and 1, NaN when the solve fails):
//   leverage_daq = -sigma (sin g D0 + cos g D1),
//   leverage_daq_shock = (-sigma D1) / leverage.
void sensor_leverages(const StrokeContext& c, std::size_t i, const GroundFrame& f, double lev, StateWork& work,
                      StrokeSweep& w) {
  const Setup& s = c.setup;
  const Points& p = c.states[i];
  Points sp = p;
  sp[SHOCK_START] = p[DAQ1];
  sp[SHOCK_END] = p[DAQ2];
  forces::fill_linkage_coefficients(work.matrix, sp, s.linkage_type, s.sensor_members, s.linkage.slider);
  // Cases kWheelX and kWheelY, the unit wheel forces, come first.
  const bool solved = work.sensor_solver.solve(sp, work.matrix, work.cases.data(), 2);
  const double D0 = solved ? work.sensor_solver.shock(0) : kNaN;
  const double D1 = solved ? work.sensor_solver.shock(1) : kNaN;
  w.leverage_daq[i] = -s.sigma * (f.sin_g * D0 + f.cos_g * D1);
  w.leverage_daq_shock[i] = (-s.sigma * D1) / lev;
}

// Anti-squat and anti-rise. A unit vertical force on the wheel puts the shock
// force S1 into the shock, so leverage = -sigma S1. Under a unit drive force
// the rider's weight moves rearward by H / W (centre of gravity height over
// wheelbase): the wheel is pressed up by H / W and the shock takes
// (H / W) S1 = -(H / W) leverage / sigma - the squat. The drive itself puts
// S_drive into the shock; anti-squat is the share of the squat it cancels:
//   antisquat = -100 S_drive / ((H / W) S1) = 100 sigma S_drive / K,
//   K = (H / W) leverage.
// Braking moves weight forward: the wheel unloads by H / W per unit braking
// force, the shock takes -(H / W) S1 - the rise - and anti-rise is the share
// the braking loads cancel:
//   antirise = 100 S_brake / ((H / W) S1) = -100 sigma S_brake / K.
// The frame basis takes Hf, Wf and the vertical leverage (Kf); the ground
// basis Hg, Wg and the leverage normal to the ground line (Kg).
void anti_squat_and_rise(const StrokeContext& c, std::size_t i, const GroundFrame& f, const StateWork& work,
                         StrokeSweep& w) {
  const double sigma = c.setup.sigma;
  const auto S = [&](std::size_t k) { return work.solver.shock(k); };
  const double Kf = (f.height_frame / f.base_frame) * w.leverage[i];
  const double Kg = (f.height_ground / f.base_ground) * w.leverage_h[i];
  w.antisquat_s[i] = 100.0 * sigma * S(kDriveFrame) / Kf;
  w.antisquat[i] = 100.0 * sigma * S(kDriveGround) / Kg;
  w.antirise_s[i] = -100.0 * sigma * S(kBrakeFrame) / Kf;
  w.antirise[i] = -100.0 * sigma * S(kBrakeGround) / Kg;
  for (const auto& [k, first] : work.cog_cases) {
    w.per_cog.antisquat_s[k][i] = 100.0 * sigma * S(first) / Kf;
    w.per_cog.antisquat[k][i] = 100.0 * sigma * S(first + 1) / Kg;
  }
}

// How the evaluation of one state ended.
struct StateEnd {
  std::optional<Failure> failure;
  bool inverted = false;  // the leverage changed sign: the stroke ends before this state
};

// Every curve of state i. The leverages follow from the unit wheel forces by
// superposition: a unit force along the ground normal (sin g, cos g) gives
// sin g S0 + cos g S1, a bump force along b = beta.x forward + beta.y normal
// gives b.x S0 + b.y S1, each times -sigma. The stroke ends at a state whose
// leverage has the opposite sign of the first (more than 1e-9 of it).
StateEnd evaluate_state(const StrokeContext& c, std::size_t i, StateWork& work, StrokeSweep& w) {
  const Setup& s = c.setup;
  const Points& p = c.states[i];
  const auto frame = ground_frame(s, p);
  if (!frame) return {Failure::NoChainOrGround};
  const GroundFrame& f = *frame;

  const double dx = p[REAR_WHEEL].x - c.states[0][REAR_WHEEL].x;
  w.axle_path[i] = dx;
  w.d_daq[i] = i == 0 ? 0.0 : w.d_daq[i - 1] + (sensor_length(c.states[i - 1]) - sensor_length(p));

  const double r_cog = s.gear1_radius();
  const std::optional<IdlerRun> idler = s.uses_idler ? idler_run(p, s.idler_radius, s.ring_radius) : std::nullopt;
  const auto chain = chain_line(s, p, r_cog, f.forward, idler);
  if (!chain) return {Failure::NoChainOrGround};
  const ChainValues gear1 = chain_values(s, r_cog, *chain, c.start, dx, f.g);
  w.chaingrowth[i] = gear1.growth;
  w.chaingrowth_total[i] = gear1.total;
  w.pedal_kickback[i] = gear1.kickback;
  w.pedal_kickback_s[i] = gear1.static_kickback;

  base_cases(s, p, *chain, f.cos_g, f.sin_g, work.cases);
  per_cog_chains(c, i, dx, f, idler, *chain, work.cases, work.cog_cases, w);

  forces::fill_linkage_coefficients(work.matrix, p, s.linkage_type, s.members, s.linkage.slider);
  if (!work.solver.solve(p, work.matrix, work.cases.data(), work.cases.size())) return {Failure::OutsideClass};
  const auto S = [&](std::size_t k) { return work.solver.shock(k); };

  const double lev = -s.sigma * S(kWheelY);
  w.leverage[i] = lev;
  w.leverage_h[i] = -s.sigma * (f.sin_g * S(kWheelX) + f.cos_g * S(kWheelY));
  const Vec2 b = f.forward * c.bump.x + f.normal * c.bump.y;
  w.leverage_bump[i] = -s.sigma * (b.x * S(kWheelX) + b.y * S(kWheelY));

  if (i >= 1 && lev * w.leverage[0] < 0.0 && std::abs(lev) > 1e-9 * std::abs(w.leverage[0])) {
    if (i == 1) return {Failure::TooFewStates};
    return {std::nullopt, true};
  }
  work.solver.pin_forces(kWheelY, w.forces[i]);
  if (c.sensor_curves) sensor_leverages(c, i, f, lev, work, w);
  anti_squat_and_rise(c, i, f, work, w);
  return {};
}

// ----- the stroke sweep -----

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

// The evaluated lists at their final size: zeros, per-cog lists NaN.
void allocate_curves(StrokeSweep& w, std::size_t n, std::size_t per_cog_lists) {
  for (auto* list : {&w.d_daq, &w.leverage, &w.leverage_h, &w.leverage_bump, &w.leverage_daq,
                     &w.leverage_daq_shock, &w.antisquat, &w.antisquat_s, &w.antirise, &w.antirise_s,
                     &w.progression, &w.progression_s, &w.pedal_kickback, &w.pedal_kickback_s, &w.chaingrowth,
                     &w.chaingrowth_total, &w.axle_path}) {
    list->assign(n, 0.0);
  }
  w.forces.assign(n, {});
  if (per_cog_lists == 0) return;
  for (auto* group : {&w.per_cog.antisquat, &w.per_cog.antisquat_s, &w.per_cog.pedal_kickback,
                      &w.per_cog.pedal_kickback_s, &w.per_cog.chaingrowth, &w.per_cog.chaingrowth_total}) {
    group->assign(per_cog_lists, std::vector<double>(n, kNaN));
  }
}

// The walked travel of the first n states into the sweep, which then ends at
// `kept`.
void take_travel(StrokeSweep& w, const Travel& t, std::size_t n, std::size_t kept, bool extras) {
  const auto first = [n](const auto& list) {
    return std::vector(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
  };
  w.d_shock = first(t.d_shock);
  w.d_shock_raw = first(t.d_shock_raw);
  w.d_wheel_vert = first(t.d_wheel_vert);
  w.d_wheel_path = first(t.d_wheel_path);
  if (extras) w.states = first(t.points);
  truncate(w, kept);
}

// Progression against the first leverage, relative to the first and to the
// last: 100 (lev0 - lev_i) / lev0 and 100 (lev0 - lev_i) / lev_last, 0 at
// state 0. The sensor lists are zero when the sensor moves at most once
// within the kept states.
void finish_curves(StrokeSweep& w, const std::vector<bool>& sensor_flags) {
  const std::size_t kept = w.leverage.size();
  const double first = w.leverage.front();
  const double last = w.leverage.back();
  for (std::size_t i = 0; i < kept; ++i) {
    w.progression[i] = i == 0 ? 0.0 : 100.0 * (first - w.leverage[i]) / first;
    w.progression_s[i] = i == 0 ? 0.0 : 100.0 * (first - w.leverage[i]) / last;
  }
  if (count_set(sensor_flags, kept) <= 1) {
    std::fill(w.leverage_daq.begin(), w.leverage_daq.end(), 0.0);
    std::fill(w.leverage_daq_shock.begin(), w.leverage_daq_shock.end(), 0.0);
  }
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
  return lay_chain(p, uses_idler, uses_idler ? idler_run(p, r_idler, r_ring) : std::nullopt, m, r_cog, r_ring,
                   r_idler, ground_dir, wheel_over_cog);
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
                                        const std::optional<slider::SliderGeometry>& slider,
                                        std::uint8_t wheel_attached_to) {
  const lu::Matrix m = forces::linkage_coefficients_with_slider(p, linkage_type, members, slider);
  const auto r = forces::shock_forces_batched(p, m, {{{wheel_attached_to, REAR_WHEEL, 0.0, 1.0, 0.0}}});
  if (!r) return std::nullopt;
  return -(*r)[0].shock;
}

StrokeResult solve_inner(const BikeInput& bike, bool extras) {
  Setup s = make_setup(bike);
  if (const auto failure = attach_members(bike, s)) return {failure, {}};
  const LinkLengths lengths = linkage::get_link_lengths(bike.points);
  LinkAngles angles = linkage::get_link_angles(bike.points);
  if (s.linkage.slider) angles[3] = s.linkage.slider->start_coordinate();

  const auto start = chain_line(s, bike.points, s.gear1_radius(), {1.0, 0.0});
  if (!start) return {Failure::NoChainOrGround, {}};
  const FirstStep first = first_step(bike, s, lengths, angles);
  if (first.failure) return {first.failure, {}};

  const std::size_t cap = static_cast<std::size_t>(std::ceil(kMaxStroke / s.resolution)) + 3;
  Travel travel{std::vector<Points>(cap, kNaNPoints), std::vector<double>(cap, kNaN), std::vector<double>(cap, kNaN),
                std::vector<double>(cap, kNaN), std::vector<double>(cap, kNaN)};
  travel.points[0] = bike.points;
  travel.d_shock[0] = travel.d_shock_raw[0] = travel.d_wheel_vert[0] = travel.d_wheel_path[0] = 0.0;
  if (const auto failure = walk_stroke(s, lengths, angles, first.step, travel)) return {failure, {}};
  const auto usable = usable_states(travel);
  if (!usable) return {Failure::TooFewStates, {}};
  const std::size_t n = *usable;

  const std::vector<bool> sensor_flags = sensor_moves(travel.points, n);
  std::vector<std::optional<ChainState>> cog_starts;
  if (extras && s.cog_radii.size() >= 2) {
    for (double r : s.cog_radii) cog_starts.push_back(chain_line(s, bike.points, r, {1.0, 0.0}));
  }
  const StrokeContext context{s, travel.points, *start, cog_starts, bump_direction(s), count_set(sensor_flags, n) > 1};

  StrokeResult result;
  StrokeSweep& w = result.sweep;
  allocate_curves(w, n, cog_starts.size());
  std::size_t kept = n;
  StateWork work;
  work.cases.reserve(6 + 2 * cog_starts.size());
  work.cog_cases.reserve(cog_starts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const StateEnd end = evaluate_state(context, i, work, w);
    if (end.failure) return {end.failure, {}};
    if (end.inverted) {
      kept = i;
      break;
    }
  }
  take_travel(w, travel, n, kept, extras);
  finish_curves(w, sensor_flags);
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
