#include "drivetrain_pose.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>

namespace pivrax::drivetrain {

namespace {

using math_utils::kChainPitch;
using math_utils::kPi;
using math_utils::kTwoPi;
using math_utils::pitch_radius;
using math_utils::rotate;
using math_utils::to_degrees;
using math_utils::to_radians;
using math_utils::wrap;

constexpr double kScanStep = 0.08726646259971647;  // 5 degrees
constexpr int kMaxScanSteps = 72;
constexpr int kMaxHalvings = 64;
constexpr double kBracketTolerance = 1e-9;     // rad, every bisection but the closing root
constexpr double kRootBracketTolerance = 1e-13;  // rad, the closing root
constexpr double kRootAcceptance = 1e-6;       // mm of loop length
constexpr double kReferenceCogRadius = 20.55;  // a 10-tooth cog
constexpr double kIdlerDatumOffset = 0.11119492664455874;  // 6.371 degrees
constexpr double kLowerGuideClearance = 50.0;  // mm
constexpr int kBuildableSearchSteps = 35;

// ---------------------------------------------------------------- scene

struct Sample {
  double angle = 0.0;
  bool buildable = false;
  double f = 0.0;
};

// The last few loops evaluated in one pose, by their exact cage angle: the
// search comes back to an angle now and then (the closing root it accepts,
// the wound angle), and the loop there is the same.
class SampleMemo {
 public:
  const Sample* find(double theta) const {
    const std::uint64_t key = bits_of(theta);
    for (std::size_t i = 0; i < count_; ++i) {
      if (keys_[i] == key) return &samples_[i];
    }
    return nullptr;
  }
  void keep(const Sample& sample) {
    keys_[next_] = bits_of(sample.angle);
    samples_[next_] = sample;
    next_ = (next_ + 1) % kSize;
    count_ = std::min(count_ + 1, kSize);
  }

 private:
  static constexpr std::size_t kSize = 4;
  static std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  }
  std::array<std::uint64_t, kSize> keys_{};
  std::array<Sample, kSize> samples_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

// The loop's fixed runs (the upper runs, the lower idler's run to the
// chainring) and fixed sprockets (chainring, cog, lower idler) by slot.
constexpr std::size_t kFixedRunSlots = 3;       // upper run 1, upper run 2, lower idler to chainring
constexpr std::size_t kFixedSprocketSlots = 3;  // chainring, cog, lower idler

// Everything of the pose that does not depend on the cage angle.
struct Scene {
  Sprocket ring;
  Sprocket cog;
  std::optional<Sprocket> idler;
  std::optional<Sprocket> lower_idler;
  double upper_radius = 0.0;
  double lower_radius = 0.0;
  Vec2 axle;          // current point 1
  Vec2 origin;        // mount-frame origin (current point 1)
  double phi = 0.0;   // mount-frame angle
  Vec2 knuckle;       // K, mount frame
  Vec2 pivot;         // p, mount frame
  Vec2 upper_offset;
  Vec2 lower_offset;
  double wound = 0.0;  // w, rad
  double chain_length = 0.0;
  std::vector<double> cogs;  // largest first
  std::int32_t gear = 0;
  double cog_teeth = 0.0;
  // The upper run: chainring → (upper idler) → cog; empty when it cannot be built.
  std::vector<Run> upper_runs;

  // The parts of every loop that stay put while the cage turns, worked out
  // once: the upper runs' lengths; with an upper idler its short arc (length
  // and signed sweep); with a lower idler its run to the chainring, that
  // run's length, and the chainring's wrap between it and the upper run;
  // where the fixed runs meet the fixed sprockets' pitch circles, and where
  // those circles meet each other.
  std::array<double, 2> upper_lengths{};
  double idler_arc = 0.0;
  double idler_sweep = 0.0;
  std::optional<Run> lower_idler_run;
  double lower_idler_run_length = 0.0;
  double ring_wrap_via_lower_idler = 0.0;
  std::array<std::array<Crossings, kFixedSprocketSlots>, kFixedRunSlots> fixed_run_meets{};
  std::array<Crossings, 3> fixed_sprocket_meets{};  // chainring-cog, chainring-lower idler, cog-lower idler

  mutable SampleMemo memo;

  double cos_phi = 1.0;
  double sin_phi = 0.0;

  static Vec2 turn(Vec2 v, double c, double s) { return {v.x * c - v.y * s, v.x * s + v.y * c}; }
  Vec2 to_bike(Vec2 v) const { return origin + turn(v, cos_phi, sin_phi); }
  // Both pulley centres at cage angle theta.
  std::pair<Vec2, Vec2> pulley_centres(double theta) const {
    const double c = std::cos(theta), s = std::sin(theta);
    return {to_bike(pivot + turn(upper_offset, c, s)), to_bike(pivot + turn(lower_offset, c, s))};
  }
  Vec2 upper_centre(double theta) const { return pulley_centres(theta).first; }
  Vec2 lower_centre(double theta) const { return pulley_centres(theta).second; }
  bool overlaps(double theta) const {
    const Vec2 d = upper_centre(theta) - axle;
    const double reach = cog.circle.radius + upper_radius;
    return d.x * d.x + d.y * d.y < reach * reach;
  }
};

bool drivetrain_numbers_ok(const BikeInput& bike) {
  const auto& d = bike.drivetrain_info;
  const auto& s = bike.solver_info;
  const auto finite_at_least = [](double v, double min) { return std::isfinite(v) && v >= min; };
  if (!finite_at_least(d.chainring_size, 2)) return false;
  if (!(std::isfinite(d.tire_diameter) && d.tire_diameter > 0)) return false;
  if (!(std::isfinite(d.tire_diameter_front) && d.tire_diameter_front > 0)) return false;
  if (d.cassette_size.empty()) return false;
  for (double c : d.cassette_size) {
    if (!finite_at_least(c, 2)) return false;
  }
  if (s.uses_idler != 0 && !finite_at_least(d.idler_size, 2)) return false;
  if (s.uses_lower_idler != 0 && !finite_at_least(d.lower_idler_size, 2)) return false;
  return true;
}

// Upper run from the chainring over the upper idler (outer tangents) to a
// circle about the axle.
std::vector<Run> upper_runs(const Sprocket& ring, const std::optional<Sprocket>& idler, const Sprocket& cog) {
  std::vector<Run> runs;
  if (idler) {
    const auto a = tangent_run(ring, *idler);
    const auto b = tangent_run(*idler, cog);
    if (!a || !b) return {};
    runs = {*a, *b};
  } else {
    const auto a = tangent_run(ring, cog);
    if (!a) return {};
    runs = {*a};
  }
  return runs;
}

// The hanger's reference direction, from the sag points.
std::optional<double> frame_datum(const Scene& s, const Points& sag, const DerailleurGeometry& g) {
  if (!s.idler) {
    const double datum = math_utils::theta_x(sag[REAR_WHEEL], sag[BB]);
    return std::isfinite(datum) ? std::optional(datum) : std::nullopt;
  }
  const Sprocket ring{{sag[BB], s.ring.circle.radius}, Sense::Ccw};
  const Sprocket idler{{sag[IDLER], s.idler->circle.radius}, Sense::Ccw};
  const Sprocket reference{{sag[REAR_WHEEL], kReferenceCogRadius}, Sense::Ccw};
  const auto runs = upper_runs(ring, idler, reference);
  if (runs.empty()) return std::nullopt;
  double datum = math_utils::theta_x(runs[1].to, runs[1].from) - kIdlerDatumOffset;
  if (g.idler_angle_turn_extra) {
    const double t = *g.idler_angle_turn_extra;
    const double turn = wrap(math_utils::theta_x(sag[REAR_WHEEL], sag[IDLER]) -
                             math_utils::theta_x(sag[REAR_WHEEL], sag[BB]));
    datum -= (t + 1.0) * turn;
  }
  return std::isfinite(datum) ? std::optional(datum) : std::nullopt;
}

// How far the body carrying the wheel turned between the sag and the current points.
std::optional<double> wheel_body_rotation(std::uint8_t code, const Points& sag, const Points& cur) {
  if (code == 0) return 0.0;
  static constexpr std::array<int, 6> kPivot{0, FR_L1, L1_L2, L3_FR, L4_START, L5_END};
  static constexpr std::array<int, 6> kFallbackRef{0, L1_L2, L2_L3, L2_L3, L4_L5, L4_L5};
  const int pivot = kPivot[code];
  int ref = REAR_WHEEL;
  if (distance(sag[pivot], sag[ref]) < kMinLinkLength) {
    ref = kFallbackRef[code];
    if (distance(sag[pivot], sag[ref]) < kMinLinkLength) return std::nullopt;
  }
  const double turn = wrap(math_utils::theta_x(cur[pivot], cur[ref]) - math_utils::theta_x(sag[pivot], sag[ref]));
  return std::isfinite(turn) ? std::optional(turn) : std::nullopt;
}

// The cage pivot entry whose teeth are nearest the cog's; ties to more teeth.
Vec2 cage_pivot_for(const DerailleurGeometry& g, double teeth) {
  const CagePivot* best = &g.cage_pivot_path.front();
  for (const CagePivot& c : g.cage_pivot_path) {
    const double d = std::abs(c.teeth - teeth);
    const double bd = std::abs(best->teeth - teeth);
    if (d < bd || (d == bd && c.teeth > best->teeth)) best = &c;
  }
  return best->pivot;
}

// The pitch circle of fixed sprocket slot k, when the scene has it.
const Circle* fixed_circle(const Scene& s, std::size_t k) {
  if (k == 0) return &s.ring.circle;
  if (k == 1) return &s.cog.circle;
  return s.lower_idler ? &s.lower_idler->circle : nullptr;
}

void lay_fixed_pieces(Scene& s) {
  if (s.lower_idler) s.lower_idler_run = tangent_run(*s.lower_idler, s.ring);
  if (s.upper_runs.empty()) return;
  for (std::size_t i = 0; i < s.upper_runs.size(); ++i) s.upper_lengths[i] = s.upper_runs[i].length();
  if (s.idler) {
    const Circle& ic = s.idler->circle;
    const Vec2 arrive = s.upper_runs[0].to;
    const Vec2 leave = s.upper_runs[1].from;
    const double chord = distance(arrive, leave);
    s.idler_arc = 2.0 * ic.radius * std::asin(std::min(1.0, chord / (2.0 * ic.radius)));
    s.idler_sweep = wrap(angle_on(ic, leave) - angle_on(ic, arrive));
  }
  if (s.lower_idler_run) {
    s.lower_idler_run_length = s.lower_idler_run->length();
    s.ring_wrap_via_lower_idler = wrap_angle(s.ring, s.lower_idler_run->to, s.upper_runs.front().from);
  }
  const std::array<const Run*, kFixedRunSlots> runs{
      &s.upper_runs[0], s.upper_runs.size() > 1 ? &s.upper_runs[1] : nullptr,
      s.lower_idler_run ? &*s.lower_idler_run : nullptr};
  for (std::size_t r = 0; r < kFixedRunSlots; ++r) {
    for (std::size_t k = 0; k < kFixedSprocketSlots; ++k) {
      const Circle* c = fixed_circle(s, k);
      if (runs[r] && c) s.fixed_run_meets[r][k] = segment_circle(runs[r]->from, runs[r]->to, *c);
    }
  }
  s.fixed_sprocket_meets[0] = circle_circle(s.ring.circle, s.cog.circle);
  if (s.lower_idler) {
    s.fixed_sprocket_meets[1] = circle_circle(s.ring.circle, s.lower_idler->circle);
    s.fixed_sprocket_meets[2] = circle_circle(s.cog.circle, s.lower_idler->circle);
  }
}

bool is_ttype(const std::string& family) { return family == "sram-ttype" || family == "sram-ttype-dh"; }

std::optional<Scene> build_scene(const PoseRequest& rq) {
  const BikeInput& bike = *rq.bike;
  const auto& d = bike.drivetrain_info;
  const auto& si = bike.solver_info;
  if (!d.derailleur || !d.derailleur->geometry || rq.chain_links == 0) return std::nullopt;
  if (!drivetrain_numbers_ok(bike)) return std::nullopt;
  const DerailleurGeometry& g = *d.derailleur->geometry;
  if (g.cage_pivot_path.empty()) return std::nullopt;

  Scene s;
  s.cogs = d.cassette_size;
  std::sort(s.cogs.begin(), s.cogs.end(), std::greater<>());
  if (rq.gear < 1 || rq.gear > static_cast<std::int32_t>(s.cogs.size())) return std::nullopt;
  s.gear = rq.gear;
  s.cog_teeth = s.cogs[static_cast<std::size_t>(rq.gear - 1)];
  if (is_refused_code(si.wheel_attached_to, si.linkage_type, si.slider_ref)) return std::nullopt;

  const Points& cur = rq.current;
  s.ring = {{cur[BB], pitch_radius(d.chainring_size)}, Sense::Ccw};
  s.cog = {{cur[REAR_WHEEL], pitch_radius(s.cog_teeth)}, Sense::Ccw};
  if (si.uses_idler != 0) s.idler = Sprocket{{cur[IDLER], pitch_radius(d.idler_size)}, Sense::Ccw};
  if (si.uses_lower_idler != 0) {
    s.lower_idler = Sprocket{{cur[LOWER_IDLER], pitch_radius(d.lower_idler_size)}, Sense::Cw};
  }
  s.upper_radius = pitch_radius(g.upper_pulley_teeth);
  s.lower_radius = pitch_radius(g.lower_pulley_teeth);
  if (!std::isfinite(s.upper_radius) || !std::isfinite(s.lower_radius)) return std::nullopt;
  s.chain_length = rq.chain_links * kChainPitch;
  s.axle = cur[REAR_WHEEL];

  const auto datum = frame_datum(s, rq.sag, g);
  if (!datum) return std::nullopt;
  const auto turn = wheel_body_rotation(si.wheel_attached_to, rq.sag, cur);
  if (!turn) return std::nullopt;
  s.origin = cur[REAR_WHEEL];
  s.phi = *datum + *turn;
  s.cos_phi = std::cos(s.phi);
  s.sin_phi = std::sin(s.phi);

  s.knuckle = is_ttype(d.derailleur->family) ? Vec2{0.0, 0.0} : kHangerKnuckle;
  s.pivot = cage_pivot_for(g, s.cog_teeth);
  s.wound = to_radians(g.wound_cage_angle_deg);
  if (rq.b_angle_deg != 0.0) {
    const double b = to_radians(rq.b_angle_deg);
    s.pivot = math_utils::rotate_about(s.pivot, s.knuckle, b);
    s.wound += b;
  }
  s.upper_offset = g.upper_pulley_offset;
  s.lower_offset = g.lower_pulley_offset;
  s.upper_runs = upper_runs(s.ring, s.idler, s.cog);
  lay_fixed_pieces(s);
  return s;
}

// ---------------------------------------------------------------- loop

// The runs that move with the cage: cog → upper pulley → lower pulley and on
// to the chainring, over the lower idler when the chain can wrap it. The
// members past `exist` are set only when the runs exist (they are laid for
// every sample of a cage-angle search, so nothing is spent on the others).
struct CageRuns {
  bool exist = false;
  bool via_lower_idler;
  Sprocket upper;
  Sprocket lower;
  Run cog_to_upper;
  Run upper_to_lower;
  Run lower_to_next;  // to the lower idler or to the chainring
  double upper_wrap;
  double lower_wrap;
  double lower_idler_wrap;  // via the lower idler
};

void lay_cage_runs(const Scene& s, double theta, CageRuns& c) {
  c.exist = false;
  const auto [upper_centre, lower_centre] = s.pulley_centres(theta);
  const Sprocket upper{{upper_centre, s.upper_radius}, Sense::Cw};
  const Sprocket lower{{lower_centre, s.lower_radius}, Sense::Ccw};
  const auto a = tangent_run(s.cog, upper);
  const auto b = tangent_run(upper, lower);
  if (!a || !b) return;
  bool via = false;
  std::optional<Run> next;
  if (s.lower_idler) {
    const auto to_idler = tangent_run(lower, *s.lower_idler);
    const auto& to_ring = s.lower_idler_run;
    if (to_idler && to_ring) {
      const double idler_wrap = wrap_angle(*s.lower_idler, to_idler->to, to_ring->from);
      if (idler_wrap <= kPi) {
        via = true;
        next = to_idler;
        c.lower_idler_wrap = idler_wrap;
      }
    }
  }
  if (!via) {
    next = tangent_run(lower, s.ring);
    if (!next) return;
  }
  c.upper = upper;
  c.lower = lower;
  c.cog_to_upper = *a;
  c.upper_to_lower = *b;
  c.lower_to_next = *next;
  c.via_lower_idler = via;
  c.upper_wrap = wrap_angle(upper, a->to, b->from);
  c.lower_wrap = wrap_angle(lower, b->to, next->from);
  c.exist = true;
}

bool cage_runs_exist(const Scene& s, double theta) {
  CageRuns c;
  lay_cage_runs(s, theta, c);
  return c.exist;
}

// The loop at one cage angle, laid out for its length and the self-crossing
// test: the runs in chain order from the chainring with their lengths, and
// the wrapped sprockets (chainring, cog, upper pulley, lower pulley, lower
// idler).
struct Loop {
  CageRuns cage;
  bool buildable = false;
  double length = std::numeric_limits<double>::quiet_NaN();  // loop length minus chain length
  std::array<const Run*, 6> runs;
  std::array<double, 6> lengths;
  std::size_t run_count = 0;
  std::array<Wrapped, 5> wrapped;
  std::size_t wrapped_count = 0;

  Loop() = default;
  Loop(const Loop&) = delete;  // it points into itself
  Loop& operator=(const Loop&) = delete;
  LoopView view() const { return {runs.data(), lengths.data(), run_count, wrapped.data(), wrapped_count}; }
};

// Where the pieces of a posed loop meet: from the scene's table when both
// pieces are fixed, else worked out on the spot. Runs 0 .. upper - 1 are the
// upper runs and, via the lower idler, run upper + 3 its run to the
// chainring; wrapped sprockets 0, 1 and 4 are the chainring, the cog and the
// lower idler.
struct PoseMeetings {
  const Scene& scene;
  std::size_t upper = 0;
  bool via_lower_idler = false;

  std::optional<std::size_t> run_slot(std::size_t run) const {
    if (run < upper) return run;
    if (via_lower_idler && run == upper + 3) return 2;
    return std::nullopt;
  }
  static std::optional<std::size_t> sprocket_slot(std::size_t k) {
    if (k == 0 || k == 1) return k;
    if (k == 4) return 2;
    return std::nullopt;
  }
  Crossings run_and_sprocket(const LoopView& loop, std::size_t run, std::size_t sprocket) const {
    const auto r = run_slot(run);
    const auto k = sprocket_slot(sprocket);
    if (r && k) return scene.fixed_run_meets[*r][*k];
    return MeetingsOnTheSpot{}.run_and_sprocket(loop, run, sprocket);
  }
  Crossings sprockets(const LoopView& loop, std::size_t a, std::size_t b) const {
    const auto ka = sprocket_slot(a);
    const auto kb = sprocket_slot(b);
    if (ka && kb) return scene.fixed_sprocket_meets[*ka + *kb - 1];  // (0,1) -> 0, (0,2) -> 1, (1,2) -> 2
    const Circle& ca = loop.wrapped[a].sprocket->circle;
    const Circle& cb = loop.wrapped[b].sprocket->circle;
    // Circles whose centres lie further apart along x or y than their radii
    // reach do not meet.
    const Vec2 d = cb.centre - ca.centre;
    const double reach = ca.radius + cb.radius;
    if (!(std::abs(d.x) <= reach && std::abs(d.y) <= reach)) return {};
    return circle_circle(ca, cb);
  }
};

// Lays out the whole loop at cage angle theta into `loop`; its `length` is
// the loop length minus the chain.
void build_loop(const Scene& s, double theta, Loop& loop) {
  loop.buildable = false;
  loop.length = std::numeric_limits<double>::quiet_NaN();
  loop.run_count = 0;
  loop.wrapped_count = 0;
  loop.cage.exist = false;
  if (s.upper_runs.empty()) return;
  lay_cage_runs(s, theta, loop.cage);
  const CageRuns& c = loop.cage;
  if (!c.exist) return;

  std::size_t n = 0;
  for (std::size_t i = 0; i < s.upper_runs.size(); ++i, ++n) {
    loop.runs[n] = &s.upper_runs[i];
    loop.lengths[n] = s.upper_lengths[i];
  }
  const std::size_t upper_end = n - 1;
  loop.runs[n] = &c.cog_to_upper;
  loop.lengths[n++] = c.cog_to_upper.length();
  loop.runs[n] = &c.upper_to_lower;
  loop.lengths[n++] = c.upper_to_lower.length();
  loop.runs[n] = &c.lower_to_next;
  loop.lengths[n++] = c.lower_to_next.length();
  if (c.via_lower_idler) {
    loop.runs[n] = &*s.lower_idler_run;
    loop.lengths[n++] = s.lower_idler_run_length;
  }
  loop.run_count = n;
  const std::size_t last = n - 1;
  const std::size_t cog_out = upper_end + 1;

  const Run& ring_out = *loop.runs[0];
  const Run& ring_in = *loop.runs[last];
  const Run& cog_in = *loop.runs[upper_end];
  const double ring_wrap =
      c.via_lower_idler ? s.ring_wrap_via_lower_idler : wrap_angle(s.ring, ring_in.to, ring_out.from);
  std::size_t m = 0;
  loop.wrapped[m++] = {&s.ring, ring_in.to, ring_wrap, last, 0};
  loop.wrapped[m++] = {&s.cog, cog_in.to, wrap_angle(s.cog, cog_in.to, c.cog_to_upper.from), upper_end, cog_out};
  loop.wrapped[m++] = {&c.upper, c.cog_to_upper.to, c.upper_wrap, cog_out, cog_out + 1};
  loop.wrapped[m++] = {&c.lower, c.upper_to_lower.to, c.lower_wrap, cog_out + 1, cog_out + 2};
  if (c.via_lower_idler) {
    loop.wrapped[m++] = {&*s.lower_idler, c.lower_to_next.to, c.lower_idler_wrap, cog_out + 2, cog_out + 3};
  }
  loop.wrapped_count = m;

  double length = 0.0;
  for (std::size_t i = 0; i < n; ++i) length += loop.lengths[i];
  for (std::size_t k = 0; k < m; ++k) length += loop.wrapped[k].sprocket->circle.radius * loop.wrapped[k].wrap;
  if (s.idler) length += s.idler_arc;
  loop.length = length - s.chain_length;
  loop.buildable = std::isfinite(loop.length) &&
                   !crosses_itself(loop.view(), PoseMeetings{s, s.upper_runs.size(), c.via_lower_idler});
}

// ---------------------------------------------------------------- cage angle

enum class LimitKind { LiftOff, Contact };

struct Limit {
  double angle = 0.0;
  LimitKind kind = LimitKind::Contact;
};

// The wrap seen from the last sample, continued through zero rather than
// jumping to a full turn.
double continued_wrap(double previous, double now) { return previous + wrap(now - previous); }

bool falls_through_zero(double previous, double now) { return previous > 0.0 && continued_wrap(previous, now) <= 0.0; }

// Bisects [before, after] to the last angle at which the pulley's wrap is
// still above 0; `upper` picks the pulley.
double refine_lift_off(const Scene& s, double before, double after, double reference, bool upper) {
  for (int i = 0; i < kMaxHalvings && after - before > kBracketTolerance; ++i) {
    const double mid = 0.5 * (before + after);
    CageRuns c;
    lay_cage_runs(s, mid, c);
    if (c.exist && continued_wrap(reference, upper ? c.upper_wrap : c.lower_wrap) > 0.0) {
      before = mid;
    } else {
      after = mid;
    }
  }
  return before;
}

std::optional<double> lift_off_limit(const Scene& s) {
  // The wraps of the window's last sample.
  double last_upper = 0.0;
  double last_lower = 0.0;
  CageRuns now;
  lay_cage_runs(s, s.wound, now);
  bool open = now.exist;
  if (open) {
    last_upper = now.upper_wrap;
    last_lower = now.lower_wrap;
  }
  double last_angle = s.wound;
  for (int k = 1; k <= kMaxScanSteps; ++k) {
    const double theta = s.wound + k * kScanStep;
    lay_cage_runs(s, theta, now);
    if (!now.exist) {
      if (s.overlaps(theta)) open = false;
      continue;
    }
    if (!open) {
      open = true;
      last_upper = now.upper_wrap;
      last_lower = now.lower_wrap;
      last_angle = theta;
      continue;
    }
    const bool upper_falls = falls_through_zero(last_upper, now.upper_wrap);
    const bool lower_falls = falls_through_zero(last_lower, now.lower_wrap);
    if (upper_falls) {
      double limit = refine_lift_off(s, last_angle, theta, last_upper, true);
      if (lower_falls) limit = std::min(limit, refine_lift_off(s, last_angle, theta, last_lower, false));
      return limit;
    }
    if (lower_falls) return refine_lift_off(s, last_angle, theta, last_lower, false);
    last_upper = now.upper_wrap;
    last_lower = now.lower_wrap;
    last_angle = theta;
  }
  return std::nullopt;
}

// The last clear angle before the upper pulley touches the cog, going from
// `start` over the signed `span`.
std::optional<double> first_contact(const Scene& s, double start, double span) {
  if (s.overlaps(start)) return std::nullopt;
  const double dir = span < 0 ? -1.0 : 1.0;
  double clear = start;
  for (int k = 1; k <= kMaxScanSteps; ++k) {
    double theta = start + dir * k * kScanStep;
    const bool at_end = std::abs(theta - start) >= std::abs(span);
    if (at_end) theta = start + span;
    if (s.overlaps(theta)) {
      double touching = theta;
      for (int i = 0; i < kMaxHalvings && std::abs(touching - clear) > kBracketTolerance; ++i) {
        const double mid = 0.5 * (clear + touching);
        (s.overlaps(mid) ? touching : clear) = mid;
      }
      return clear;
    }
    if (at_end) return std::nullopt;
    clear = theta;
  }
  return std::nullopt;
}

Sample sample_at(const Scene& s, double theta) {
  if (const Sample* kept = s.memo.find(theta)) return *kept;
  Loop loop;
  build_loop(s, theta, loop);
  const Sample sample{theta, loop.buildable, loop.length};
  s.memo.keep(sample);
  return sample;
}

bool buildable_at(const Scene& s, double theta) { return sample_at(s, theta).buildable; }

bool signs_differ_or_touch(double a, double b) { return a == 0.0 || b == 0.0 || (a < 0.0) != (b < 0.0); }

// The cage angle at which the loop length equals the chain length, between
// two buildable samples whose differences bracket 0.
std::optional<double> closing_root(const Scene& s, Sample a, Sample b) {
  double candidate;
  if (a.f == 0.0) {
    candidate = a.angle;
  } else if (b.f == 0.0) {
    candidate = b.angle;
  } else {
    candidate = 0.5 * (a.angle + b.angle);
    for (int i = 0; i < kMaxHalvings; ++i) {
      const double mid = 0.5 * (a.angle + b.angle);
      candidate = mid;
      if (std::abs(b.angle - a.angle) <= kRootBracketTolerance) break;
      const Sample m = sample_at(s, mid);
      if (!m.buildable) return std::nullopt;
      if (m.f == 0.0) break;
      if ((a.f < 0.0) != (m.f < 0.0)) {
        b = m;
      } else {
        a = m;
      }
      candidate = 0.5 * (a.angle + b.angle);
    }
  }
  const Sample root = sample_at(s, candidate);
  if (root.buildable && std::abs(root.f) <= kRootAcceptance) return candidate;
  return std::nullopt;
}

// Bisects from a buildable angle towards an unbuildable one; the last
// buildable point.
double buildable_boundary(const Scene& s, double good, double bad) {
  for (int i = 0; i < kMaxHalvings && std::abs(bad - good) > kBracketTolerance; ++i) {
    const double mid = 0.5 * (good + bad);
    (buildable_at(s, mid) ? good : bad) = mid;
  }
  return good;
}

// Scans [b - span, b] for a closing angle, trying first the intervals that
// lie within [a, b].
std::optional<double> scan_for_root(const Scene& s, double a, double b, double span) {
  int n = static_cast<int>(std::ceil(kMaxScanSteps * span / kTwoPi));
  n = std::clamp(n, 1, kMaxScanSteps);
  std::vector<double> angles(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) angles[static_cast<std::size_t>(i)] = b - span + i * span / n;
  std::vector<std::optional<Sample>> samples(angles.size());
  const auto sample = [&](std::size_t i) -> const Sample& {
    if (!samples[i]) samples[i] = sample_at(s, angles[i]);
    return *samples[i];
  };

  std::vector<std::size_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  const auto gap = [&](std::size_t i) {
    return std::max({0.0, a - angles[i + 1], angles[i] - b});
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const double gx = gap(x), gy = gap(y);
    if (gx != gy) return gx < gy;
    return angles[x] < angles[y];
  });

  for (const std::size_t i : order) {
    Sample lo = sample(i);
    Sample hi = sample(i + 1);
    if (!lo.buildable && !hi.buildable) continue;
    if (!lo.buildable || !hi.buildable) {
      const Sample& good = lo.buildable ? lo : hi;
      const Sample& bad = lo.buildable ? hi : lo;
      const Sample edge = sample_at(s, buildable_boundary(s, good.angle, bad.angle));
      if (lo.buildable) {
        hi = edge;
      } else {
        lo = edge;
      }
    }
    if (!signs_differ_or_touch(lo.f, hi.f)) continue;
    if (const auto root = closing_root(s, lo, hi)) return root;
  }
  return std::nullopt;
}

// The angle itself when its loop is buildable, else the nearest buildable
// angle: 35 steps of 5 degrees and then a half turn in each direction, in
// order, bisected to the buildable boundary.
std::optional<double> nearest_buildable(const Scene& s, double from, std::initializer_list<double> directions) {
  if (buildable_at(s, from)) return from;
  for (const double dir : directions) {
    double unbuildable = from;
    for (int k = 1; k <= kBuildableSearchSteps; ++k) {
      const double theta = from + dir * k * kScanStep;
      if (buildable_at(s, theta)) return buildable_boundary(s, theta, unbuildable);
      unbuildable = theta;
    }
    const double half = from + dir * kPi;
    if (buildable_at(s, half)) return buildable_boundary(s, half, unbuildable);
  }
  return std::nullopt;
}

struct CageResult {
  const char* state = "unbuildable";
  double angle = 0.0;
  double stretch = 0.0;
  const char* past_stop = nullptr;
  bool with_path = true;
};

CageResult wound_stop(const Scene& s) {
  const auto angle = nearest_buildable(s, s.wound, {1.0, -1.0});
  if (angle) {
    const Sample at = sample_at(s, *angle);
    if (at.f < 0.0) {
      const bool exact = *angle == s.wound;
      return {"slack", *angle, at.f, exact ? "wound" : nullptr, true};
    }
  }
  return {"unbuildable", s.wound, 0.0, nullptr, false};
}

// The angle past which the cage cannot turn: where the chain lifts off,
// else where a pulley first touches the cog within a turn from wound.
std::optional<Limit> cage_limit(const Scene& s) {
  if (const auto lift = lift_off_limit(s)) return Limit{*lift, LimitKind::LiftOff};
  if (const auto contact = first_contact(s, s.wound, kTwoPi)) return Limit{*contact, LimitKind::Contact};
  return std::nullopt;
}

// The search for the closing angle with the limit in view: without a limit a
// whole turn from wound; with one, the interval on the side of the limit
// where the loop's excess length changes sign (the closing root between
// wound and limit when they bracket it), else the turn before the limit. A
// loop too long at the limit while too short at wound cannot bottom out.
struct RootSearch {
  std::optional<double> root;  // buildable closing angle
  std::optional<double> contact;
  bool skip_bottomed_out = false;
};

RootSearch search_root(const Scene& s, const std::optional<Limit>& limit) {
  const double w = s.wound;
  RootSearch out;
  if (!limit) {
    out.root = scan_for_root(s, w, w + kTwoPi, kTwoPi);
  } else {
    const double theta = limit->angle;
    out.contact = first_contact(s, theta, w - theta);
    const Sample at_limit = sample_at(s, theta);
    const Sample at_wound = sample_at(s, w);
    if (!at_limit.buildable) {
      out.root = scan_for_root(s, theta - kTwoPi, theta, kTwoPi);
    } else if (at_limit.f > 0.0) {
      if (!at_wound.buildable || at_wound.f >= 0.0) {
        out.root = scan_for_root(s, w, theta, theta - w);
      } else {
        out.skip_bottomed_out = true;
      }
    } else if (at_wound.buildable && signs_differ_or_touch(at_limit.f, at_wound.f)) {
      out.root = closing_root(s, at_wound, at_limit);
      if (!out.root) out.root = scan_for_root(s, theta - kTwoPi, theta, kTwoPi);
    } else {
      out.root = scan_for_root(s, theta - kTwoPi, theta, kTwoPi);
    }
  }
  if (out.root && !buildable_at(s, *out.root)) out.root.reset();
  return out;
}

// A chain too short for every angle: the nearest buildable angle to the
// limit (or to wound), when the loop is still too long there; past lift-off
// when that angle is the lift-off limit itself.
std::optional<CageResult> bottomed_out(const Scene& s, const std::optional<Limit>& limit) {
  const double from = limit ? limit->angle : s.wound;
  const auto angle = limit ? nearest_buildable(s, from, {-1.0}) : nearest_buildable(s, from, {1.0, -1.0});
  if (!angle) return std::nullopt;
  const Sample at = sample_at(s, *angle);
  if (!(at.f > 0.0)) return std::nullopt;
  const bool past_lift_off = limit && limit->kind == LimitKind::LiftOff &&
                             cage_runs_exist(s, limit->angle + 1e-9) && *angle == limit->angle;
  return CageResult{"bottomedOut", *angle, at.f, past_lift_off ? "liftOff" : nullptr, true};
}

CageResult solve_cage(const Scene& s) {
  const double w = s.wound;
  const std::optional<Limit> limit = cage_limit(s);
  const RootSearch found = search_root(s, limit);
  const std::optional<double>& root = found.root;
  if (found.contact && (!root || *found.contact > *root)) {
    const Sample at = sample_at(s, *found.contact);
    if (at.buildable && at.f < 0.0) return {"pulleyOnCog", *found.contact, at.f, nullptr, true};
  }
  if (root) {
    if (to_degrees(*root) >= to_degrees(w)) return {"ok", *root, 0.0, nullptr, true};
    const CageResult stop = wound_stop(s);
    if (std::string_view(stop.state) == "slack") return stop;
    return {"ok", *root, 0.0, "wound", true};
  }
  if (!found.skip_bottomed_out) {
    if (auto bottomed = bottomed_out(s, limit)) return *bottomed;
  }
  return wound_stop(s);
}

// ---------------------------------------------------------------- output

std::vector<Vec2> chain_path(const Scene& s, const Loop& loop) {
  KINETRIX_CHECK(loop.wrapped_count >= 4, "a built loop wraps the chainring, the cog and both pulleys");
  std::vector<Vec2> path;
  const auto arc = [&](const Wrapped& w) {
    const double sweep = static_cast<int>(w.sprocket->sense) * w.wrap;
    append_arc(path, w.sprocket->circle, angle_on(w.sprocket->circle, w.arrive), sweep);
  };
  arc(loop.wrapped[0]);  // chainring
  if (s.idler) append_arc(path, s.idler->circle, angle_on(s.idler->circle, loop.runs[0]->to), s.idler_sweep);
  arc(loop.wrapped[1]);  // cog
  arc(loop.wrapped[2]);  // upper pulley
  arc(loop.wrapped[3]);  // lower pulley
  if (loop.wrapped_count > 4) arc(loop.wrapped[4]);  // lower idler
  return path;
}

bool finite(const Circle& c) { return math_utils::is_finite(c.centre) && std::isfinite(c.radius); }

bool all_finite(const DrivetrainPose& p) {
  if (!std::isfinite(p.chain_stretch_mm) || !finite(p.ring) || !finite(p.selected_cog)) return false;
  if (!std::all_of(p.cassette.begin(), p.cassette.end(), [](const Circle& c) { return finite(c); })) return false;
  if ((p.idler && !finite(*p.idler)) || (p.lower_idler && !finite(*p.lower_idler))) return false;
  if (!std::all_of(p.chain_path.begin(), p.chain_path.end(), [](Vec2 v) { return math_utils::is_finite(v); })) {
    return false;
  }
  const PosedDerailleur& d = p.derailleur;
  return math_utils::is_finite(d.mount) && math_utils::is_finite(d.cage_pivot) && finite(d.upper_pulley) &&
         finite(d.lower_pulley) && std::isfinite(d.cage_angle_deg);
}

DrivetrainPose assemble(const Scene& s, const CageResult& r, bool for_drawing) {
  DrivetrainPose p;
  p.gear = s.gear;
  p.cog_teeth = s.cog_teeth;
  p.chain_state = r.state;
  p.chain_stretch_mm = r.stretch;
  p.ring = s.ring.circle;
  p.selected_cog = s.cog.circle;
  if (for_drawing) {
    for (double teeth : s.cogs) p.cassette.push_back({s.axle, pitch_radius(teeth)});
  }
  if (s.idler) p.idler = s.idler->circle;
  if (s.lower_idler) p.lower_idler = s.lower_idler->circle;

  PosedDerailleur& d = p.derailleur;
  d.mount = s.to_bike(s.knuckle);
  d.cage_pivot = s.to_bike(s.pivot);
  d.upper_pulley = {s.upper_centre(r.angle), s.upper_radius};
  d.lower_pulley = {s.lower_centre(r.angle), s.lower_radius};
  d.cage_angle_deg = to_degrees(r.angle);
  d.past_stop = r.past_stop;

  if (s.lower_idler) {
    const Circle& li = s.lower_idler->circle;
    for (const Circle& pulley : {d.upper_pulley, d.lower_pulley}) {
      if (distance(li.centre, pulley.centre) - li.radius - pulley.radius < kLowerGuideClearance) {
        p.clearance_issue = "lowerGuideTooClose";
      }
    }
  }
  if (r.with_path && for_drawing) {
    Loop loop;
    build_loop(s, r.angle, loop);
    if (loop.cage.exist && !s.upper_runs.empty()) p.chain_path = chain_path(s, loop);
  }
  return p;
}

void write_circle(json::Writer& w, const Circle& c) {
  w.begin_object().key("centre").pair(c.centre).key("radius").number(c.radius).end_object();
}

void write_optional_string(json::Writer& w, const char* s) {
  if (s) {
    w.string(s);
  } else {
    w.null();
  }
}

}  // namespace

namespace pose {

std::optional<DrivetrainPose> drivetrain_pose(const PoseRequest& request) {
  const auto scene = build_scene(request);
  if (!scene) return std::nullopt;
  DrivetrainPose p = assemble(*scene, solve_cage(*scene), request.for_drawing);
  if (!all_finite(p)) return std::nullopt;
  return p;
}

std::optional<double> wound_loop_length(const BikeInput& bike, const Points& sag, const Points& current,
                                        std::int32_t gear) {
  // Any chain closes the scene; its length is added back below.
  const PoseRequest rq{&bike, sag, current, gear, 1, 0.0};
  const auto scene = build_scene(rq);
  if (!scene) return std::nullopt;
  Loop loop;
  build_loop(*scene, scene->wound, loop);
  if (!loop.buildable) return std::nullopt;
  return loop.length + scene->chain_length;
}

std::optional<double> wheel_body_rotation(std::uint8_t code, const Points& from, const Points& to) {
  if (code > 5) return std::nullopt;
  return drivetrain::wheel_body_rotation(code, from, to);
}

}  // namespace pose

namespace b_tension {

namespace {

// One b-tension angle tried: b (degrees) and its gap error e (mm), the
// upper pulley's clearance to the selected cog minus the gap the derailleur
// asks for.
struct BSample {
  double b = 0.0;
  double e = 0.0;
};

// The samples of one search: every pose tried is kept, so that the best of
// them can be answered whatever the search does.
class GapSearch {
 public:
  GapSearch(const BikeInput& bike, const Points& points, std::int32_t chain_links, double gap)
      : bike_(bike), points_(points), chain_links_(chain_links), gap_(gap) {}

  std::optional<BSample> evaluate(double b) {
    PoseRequest rq{&bike_, points_, points_, 1, chain_links_, b};
    rq.for_drawing = false;
    auto p = pose::drivetrain_pose(rq);
    if (!p) return std::nullopt;
    const double e = distance(p->derailleur.upper_pulley.centre, points_[REAR_WHEEL]) -
                     p->derailleur.upper_pulley.radius - p->selected_cog.radius - gap_;
    const BSample sample{b, e};
    // The best sample has the smallest gap error; of equal ones the smaller
    // angle, of those the first.
    if (!best_ || std::abs(e) < std::abs(best_->e) ||
        (std::abs(e) == std::abs(best_->e) && std::abs(b) < std::abs(best_->b))) {
      best_ = sample;
      best_pose_ = std::move(p);
    }
    return sample;
  }

  // The best sample's angle and pose; 0 and none when no pose could be made.
  b_tension::Found best() {
    if (!best_) return {};
    return {best_->b, std::move(best_pose_)};
  }

 private:
  const BikeInput& bike_;
  const Points& points_;
  std::int32_t chain_links_;
  double gap_;
  std::optional<BSample> best_;
  std::optional<DrivetrainPose> best_pose_;
};

bool changes_sign(const BSample& a, const BSample& b) { return (a.e > 0.0) != (b.e > 0.0); }

// Two samples either side of the wanted gap: steps of 15 degrees, up to 45,
// first in the direction that closes the gap at 0 and then the other way; a
// step with no pose is halved towards the last good sample up to six times.
std::optional<std::pair<BSample, BSample>> bracket_gap(GapSearch& search, const std::optional<BSample>& zero) {
  const double dir = zero && zero->e > 0.0 ? 1.0 : -1.0;
  std::optional<std::pair<BSample, BSample>> bracket;
  for (const double run_dir : {dir, -dir}) {
    std::optional<BSample> last = zero;
    for (int k = 1; k <= 3 && !bracket; ++k) {
      const double b = 15.0 * run_dir * k;
      if (const auto now = search.evaluate(b)) {
        if (last && changes_sign(*last, *now)) bracket = std::pair{*last, *now};
        last = now;
        continue;
      }
      if (!last) continue;
      // Halve towards the missing sample.
      double missing = b;
      for (int i = 0; i < 6 && !bracket; ++i) {
        const double mid = 0.5 * (last->b + missing);
        if (const auto m = search.evaluate(mid)) {
          if (changes_sign(*last, *m)) bracket = std::pair{*last, *m};
          last = m;
        } else {
          missing = mid;
        }
      }
    }
    if (bracket) break;
  }
  return bracket;
}

// False position with the Illinois rule inside the bracket: at most six
// poses, until a sample's gap error is within 0.1 mm. The secant's angle
// b = (b_old e_new - b_new e_old) / (e_new - e_old); where it has no pose the
// angle moves halfway towards the better end. When the new sample keeps the
// newer end's sign, the older end's error is halved so that it cannot stall.
void refine_gap(GapSearch& search, std::pair<BSample, BSample> bracket) {
  BSample older = bracket.first;
  BSample newer = bracket.second;
  int evaluations = 0;
  while (evaluations < 6 && std::min(std::abs(older.e), std::abs(newer.e)) > 0.1) {
    double b = (older.b * newer.e - newer.b * older.e) / (newer.e - older.e);
    auto next = search.evaluate(b);
    ++evaluations;
    while (!next && evaluations < 6) {
      b = 0.5 * (b + (std::abs(older.e) < std::abs(newer.e) ? older.b : newer.b));
      next = search.evaluate(b);
      ++evaluations;
    }
    if (!next) break;
    if ((next->e > 0.0) == (newer.e > 0.0)) {
      older.e *= 0.5;
    } else {
      older = newer;
    }
    newer = *next;
  }
}

}  // namespace

Found search(const BikeInput& bike, const Points& points, std::int32_t chain_links) {
  const auto& d = bike.drivetrain_info;
  if (!d.derailleur || !d.derailleur->geometry || !d.derailleur->geometry->b_tension_gap_mm) return {};
  GapSearch gaps(bike, points, chain_links, *d.derailleur->geometry->b_tension_gap_mm);
  const auto zero = gaps.evaluate(0.0);
  if (const auto bracket = bracket_gap(gaps, zero)) refine_gap(gaps, *bracket);
  return gaps.best();
}

double b_angle_deg(const BikeInput& bike, const Points& points, std::int32_t chain_links) {
  return search(bike, points, chain_links).b_angle_deg;
}

}  // namespace b_tension

void write_pose(json::Writer& w, const DrivetrainPose& p) {
  w.begin_object();
  w.key("gear").integer(p.gear);
  w.key("cogTeeth").number(p.cog_teeth);
  w.key("chainState").string(p.chain_state);
  w.key("chainStretchMm").number(p.chain_stretch_mm);
  w.key("clearanceIssue");
  write_optional_string(w, p.clearance_issue);
  w.key("ring");
  write_circle(w, p.ring);
  w.key("selectedCog");
  write_circle(w, p.selected_cog);
  w.key("cassette").begin_array();
  for (const Circle& c : p.cassette) write_circle(w, c);
  w.end_array();
  w.key("idler");
  if (p.idler) {
    write_circle(w, *p.idler);
  } else {
    w.null();
  }
  w.key("lowerIdler");
  if (p.lower_idler) {
    write_circle(w, *p.lower_idler);
  } else {
    w.null();
  }
  w.key("chainPath").begin_array();
  for (const Vec2& v : p.chain_path) w.pair(v);
  w.end_array();
  const PosedDerailleur& d = p.derailleur;
  w.key("derailleur").begin_object();
  w.key("mount").pair(d.mount);
  w.key("cagePivot").pair(d.cage_pivot);
  w.key("upperPulley");
  write_circle(w, d.upper_pulley);
  w.key("lowerPulley");
  write_circle(w, d.lower_pulley);
  w.key("cageAngleDeg").number(d.cage_angle_deg);
  w.key("pastStop");
  write_optional_string(w, d.past_stop);
  w.end_object();
  w.end_object();
}

std::string pose_answer(const BikeInput& bike, const Points& sag, const Points& current, std::int32_t gear,
                        std::int32_t chain_links, double b_angle_deg) {
  const PoseRequest rq{&bike, sag, current, gear, chain_links, b_angle_deg};
  const auto p = pose::drivetrain_pose(rq);
  json::Writer w;
  w.begin_object().key("pose");
  if (p) {
    write_pose(w, *p);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

}  // namespace pivrax::drivetrain
