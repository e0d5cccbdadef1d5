/*
 * Checks a frame's drivetrain against the rules of its derailleur family and sizes its chain.
 * report_and_loops finds the family in a fixed table and measures the sizing loop for every cog
 * across the suspension states. The sizing loop runs around the chainring, any idlers and one cog.
 * It then picks a link count with the family's sizing rule and runs the rule checks. It also poses
 * the derailleur in every gear at sag, top-out, bottom-out and the states of each cog's longest
 * and shortest loop. build_report returns the report alone; drivetrain_report_for_size also reuses
 * the largest cog's longest loop to give link offsets per frame size, and write_report writes the
 * result as JSON.
 */
#include "drivetrain_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "drivetrain_belt.hpp"
#include "drivetrain_pose.hpp"
#include "drivetrain_ttype_chart.hpp"

namespace pivrax::drivetrain::rules {

namespace {

using math_utils::kChainPitch;
using math_utils::kPi;
using math_utils::pitch_radius;

// ------------------------------------------------------------ family table

enum class Sizing { S, E, ChartElseT, DElseT };

// One row of the family table holds the chainstay minimum and max-cog rule with their cited
// sources, and which rule sizes the chain. It also holds an optional growth limit (only families
// with one get a chainGrowth check) and whether the capacity and chart checks apply.
struct Family {
  std::string_view name;
  double min_chainstay;
  const char* chainstay_source;
  bool cog_exactly;
  const char* max_cog_source;
  Sizing sizing;
  std::optional<double> growth_limit;
  const char* growth_source;
  bool capacity_check;
  bool chart_check;
};

// Looked up by the derailleur's family name; a name not listed here makes report_and_loops return
// no report at all.
const Family kFamilies[] = {
    {"shimano-12", 420, "Shimano Tech Info C-013", false, "Shimano RD spec", Sizing::S, std::nullopt, "", true,
     false},
    {"sram-eagle", 425, "SRAM FFS 2024 p12", false, "SRAM Eagle RD spec", Sizing::E, 54.0, "SRAM UDH spec sheet 7",
     false, false},
    {"sram-gx-dh", 425, "SRAM FFS 2024 p12", false, "SRAM GX DH RD spec", Sizing::E, std::nullopt, "", false,
     false},
    {"sram-ttype", 425, "SRAM Transmission FFS p12", true, "SRAM Transmission RD spec", Sizing::ChartElseT, 54.0,
     "SRAM Transmission FFS p11", false, true},
    {"sram-ttype-dh", 425, "SRAM Transmission FFS p12", true, "SRAM DH Transmission user manual", Sizing::DElseT,
     90.0, "SRAM Eagle/DH Transmission FFS", false, false},
};

// Linear search by exact name; returns null for an unknown family.
const Family* family_of(std::string_view name) {
  for (const Family& f : kFamilies) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// ------------------------------------------------------------ chain sizing

constexpr double kMaxPitches = 393.7007874015748;  // 5000 mm of chain
// The same 5000 mm cap is applied by even_links to the final link count. round_up_even(393) is
// 394, and 394 × 12.7 = 5003.8 mm, so a count rounded past the cap is rejected there even though
// its pitches passed pitches_of.
constexpr double kMaxChainMm = 5000.0;

// ⌈L / 12.7⌉ when it is a pitch count a chain can start from.
std::optional<double> pitches_of(std::optional<double> length) {
  // A missing or non-finite length gives no count, so every links_rule below yields none for it.
  if (!length || !std::isfinite(*length)) return std::nullopt;
  // Rounds up to whole pitches: a 1000 mm loop is 1000 / 12.7 = 78.74, so 79.
  const double n = std::ceil(*length / kChainPitch);
  if (!(n <= kMaxPitches)) return std::nullopt;
  return n;
}

// Turns a link count the caller has already rounded into an integer; non-finite counts and chains
// over 5000 mm give none.
std::optional<std::int64_t> even_links(double links) {
  if (!std::isfinite(links) || links * kChainPitch > kMaxChainMm) return std::nullopt;
  return static_cast<std::int64_t>(links);
}

// Rounds up to the next even count: 79 becomes 80, and 80 stays 80.
double round_up_even(double pitches) { return 2.0 * std::ceil(pitches / 2.0); }

// ------------------------------------------------------------ sizing loop

// The loops of the sizing rules use the same self-crossing rules as the posed loop.
using Runs = FixedList<Run, 4>;

// The sprockets of the sizing loop other than the cog.
struct LoopSprockets {
  // These are pitch radii, not tooth counts. The idlers are present only when the solver info says
  // the frame uses them.
  double ring = 0.0;
  std::optional<double> idler;
  std::optional<double> lower;
};

// Converts the tooth counts to pitch radii once, so analyse_loops can reuse them for every cog and
// state.
LoopSprockets loop_sprockets(const SolverInfo& si, const DrivetrainInfo& d) {
  LoopSprockets s;
  s.ring = pitch_radius(d.chainring_size);
  if (si.uses_idler != 0) s.idler = pitch_radius(d.idler_size);
  if (si.uses_lower_idler != 0) s.lower = pitch_radius(d.lower_idler_size);
  return s;
}

// Gives the taut loop's length at one set of points, or none when a tangent run cannot be built,
// the length is not finite, or the loop crosses itself. Ring, cog and upper idler are wrapped
// counter-clockwise and the lower idler clockwise, so the lower idler meets the chain from the
// other side.
std::optional<double> loop_length(const Points& p, const LoopSprockets& k, double r_cog) {
  const Sprocket ring{{p[BB], k.ring}, Sense::Ccw};
  const Sprocket cog{{p[REAR_WHEEL], r_cog}, Sense::Ccw};
  std::optional<Sprocket> idler, lower;
  if (k.idler) idler = Sprocket{{p[IDLER], *k.idler}, Sense::Ccw};
  if (k.lower) lower = Sprocket{{p[LOWER_IDLER], *k.lower}, Sense::Cw};

  // Runs in chain order from the chainring: over the top to the cog, back
  // underneath to the chainring.
  Runs runs;
  // Appends the tangent run from a to b and reports whether it existed; at most four runs are ever
  // added, which is the capacity of Runs.
  const auto add = [&](const Sprocket& a, const Sprocket& b) {
    const auto r = tangent_run(a, b);
    if (r) runs.push_back(*r);
    return r.has_value();
  };
  if (idler) {
    if (!add(ring, *idler) || !add(*idler, cog)) return std::nullopt;
  } else if (!add(ring, cog)) {
    return std::nullopt;
  }
  // This is the index of the run arriving at the cog: 0 without an upper idler, 1 with one. The
  // run after it leaves the cog.
  const std::size_t cog_in = runs.size() - 1;
  if (lower) {
    if (!add(cog, *lower) || !add(*lower, ring)) return std::nullopt;
  } else if (!add(cog, ring)) {
    return std::nullopt;
  }
  // This is the index of the run arriving back at the chainring; its end and the first run's start
  // bound the chainring's wrap.
  const std::size_t last = runs.size() - 1;

  std::array<Wrapped, 3> wrapped;
  std::size_t wrapped_count = 0;
  // Each entry holds the sprocket, the point where its arriving run lands, the wrap angle up to
  // where its leaving run starts, and the indices of those two runs.
  wrapped[wrapped_count++] = {&ring, runs[last].to, wrap_angle(ring, runs[last].to, runs[0].from), last, 0};
  wrapped[wrapped_count++] = {&cog, runs[cog_in].to, wrap_angle(cog, runs[cog_in].to, runs[cog_in + 1].from),
                              cog_in, cog_in + 1};
  if (lower) {
    wrapped[wrapped_count++] = {&*lower, runs[cog_in + 1].to,
                                wrap_angle(*lower, runs[cog_in + 1].to, runs[last].from), cog_in + 1, last};
  }

  // crosses_itself takes parallel arrays of run pointers and run lengths, sized for the at most
  // four runs.
  std::array<const Run*, 4> run_list{};
  std::array<double, 4> lengths{};
  double length = 0.0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    run_list[i] = &runs[i];
    lengths[i] = runs[i].length();
    length += lengths[i];
  }
  // The arc on each wrapped sprocket is its radius times its wrap angle in radians.
  for (std::size_t k = 0; k < wrapped_count; ++k) length += wrapped[k].sprocket->circle.radius * wrapped[k].wrap;
  // The upper idler is not in the wrapped list, so it takes no part in the self-crossing test. Its
  // arc comes from the chord between where the chain lands and leaves, 2r·asin(c/2r), the shorter
  // arc. min(1, …) keeps asin defined when rounding makes the chord slightly longer than the
  // diameter.
  if (idler) {
    const double r = idler->circle.radius;
    const double chord = distance(runs[0].to, runs[1].from);
    length += 2.0 * r * std::asin(std::min(1.0, chord / (2.0 * r)));
  }
  if (!std::isfinite(length) ||
      crosses_itself(LoopView{run_list.data(), lengths.data(), runs.size(), wrapped.data(), wrapped_count})) {
    return std::nullopt;
  }
  return length;
}

// (state, loop length) over the states where one cog's loop is buildable.
struct LoopEntry {
  // Lists are filled in increasing state order and hold only the states where the loop was
  // buildable, so a state can be absent.
  std::size_t state = 0;
  double length = 0.0;
};
using LoopList = std::vector<LoopEntry>;

// Gives the length at one state, or none when the loop was not buildable there; the early break
// relies on the ascending state order.
std::optional<double> length_at(const LoopList& list, std::size_t state) {
  for (const LoopEntry& e : list) {
    if (e.state == state) return e.length;
    if (e.state > state) break;
  }
  return std::nullopt;
}

// Returns the longest entry; on a tie the earliest state is kept, and an empty list gives null.
const LoopEntry* longest(const LoopList& list) {
  const LoopEntry* best = nullptr;
  for (const LoopEntry& e : list) {
    if (!best || e.length > best->length) best = &e;
  }
  return best;
}

// Returns the shortest entry; on a tie the earliest state is kept, and an empty list gives null.
const LoopEntry* shortest(const LoopList& list) {
  const LoopEntry* best = nullptr;
  for (const LoopEntry& e : list) {
    if (!best || e.length < best->length) best = &e;
  }
  return best;
}

// ------------------------------------------------------------ report

enum Rank { kUnbuildable = 1, kSlack = 2, kPulleyOnCog = 3, kBottomedOut = 4 };

// A higher rank is a worse fit issue when fit_poses compares them; any state not named here, such
// as unbuildable, counts as the mildest.
int rank_of(const std::string& state) {
  if (state == "bottomedOut") return kBottomedOut;
  if (state == "pulleyOnCog") return kPulleyOnCog;
  if (state == "slack") return kSlack;
  return kUnbuildable;
}

// Holds the loop lengths per cog across states. It also holds the largest cog's lengths at top-out
// (state 0) and bottom-out (last state), and its longest loop with the state where it occurs.
struct Analysis {
  std::vector<double> cogs;     // smallest first
  std::vector<LoopList> loops;  // per cog, same order
  std::optional<double> top, bottom, max;
  std::optional<std::size_t> max_state;
};

Analysis analyse_loops(const ReportInput& in, std::optional<std::size_t> sag_state) {
  Analysis a;
  const BikeInput& bike = *in.bike;
  a.cogs = bike.drivetrain_info.cassette_size;
  // Cog sizes are copied and sorted ascending, so index 0 is the smallest and back() the largest,
  // whatever order the cassette lists them in.
  std::sort(a.cogs.begin(), a.cogs.end());
  const std::vector<Points>& states = *in.states;
  // Every cog gets a list even when its loops are not computed, so indexing a.loops by cog stays
  // in range.
  a.loops.resize(a.cogs.size());
  if (a.cogs.empty() || states.empty()) return a;
  const LoopSprockets k = loop_sprockets(bike.solver_info, bike.drivetrain_info);
  // Every cog when a sag state exists, else only the largest.
  const std::size_t first = sag_state ? 0 : a.cogs.size() - 1;
  for (std::size_t c = first; c < a.cogs.size(); ++c) {
    const double r_cog = pitch_radius(a.cogs[c]);
    LoopList& list = a.loops[c];
    list.reserve(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
      // Each cog is tried at every state; only the states where its loop is buildable enter its
      // list.
      if (const auto len = loop_length(states[i], k, r_cog)) list.push_back({i, *len});
    }
  }
  // top, bottom and max come from the largest cog, which is always computed; each stays empty
  // where its loop was not buildable.
  const LoopList& largest = a.loops.back();
  a.top = length_at(largest, 0);
  a.bottom = length_at(largest, states.size() - 1);
  if (const LoopEntry* m = longest(largest)) {
    a.max = m->length;
    a.max_state = m->state;
  }
  return a;
}

// Gives the link count from the family's sizing rule; both chart-or-rule cases fall back to rule T
// when their first rule yields none.
std::optional<std::int64_t> size_chain(const ReportInput& in, std::optional<std::size_t> sag_state, const Family& fam,
                                       const Analysis& a) {
  const BikeInput& bike = *in.bike;
  const auto& si = bike.solver_info;
  const auto& states = *in.states;
  switch (fam.sizing) {
    case Sizing::S:
      return links_rule_s(a.top, a.max);
    case Sizing::E:
      return links_rule_e(a.max);
    case Sizing::ChartElseT: {
      std::optional<std::int64_t> chart;
      // The chart is consulted only for frames without idlers. Its chainstay is measured at state
      // 0 as the straight distance from bottom bracket to rear axle.
      if (si.uses_idler == 0 && si.uses_lower_idler == 0 && !states.empty()) {
        chart = ttype_chart::chart_links(distance(states[0][BB], states[0][REAR_WHEEL]),
                                         bike.drivetrain_info.chainring_size);
      }
      return chart ? chart : links_rule_t(a.top, a.max);
    }
    case Sizing::DElseT: {
      std::optional<std::int64_t> d;
      // This needs a sag state: the wound loop is taken in the highest gear number, with the scene
      // built from the sag points and the top-out points.
      if (sag_state && !states.empty() && !a.cogs.empty()) {
        const auto gear = static_cast<std::int32_t>(a.cogs.size());  // the smallest cog
        d = links_rule_d(pose::wound_loop_length(bike, states[*sag_state], states[0], gear));
      }
      return d ? d : links_rule_t(a.top, a.max);
    }
  }
  return std::nullopt;
}

// Builds a check with pass, value and limit left empty; callers fill what they can measure, and an
// empty pass is written as null.
DrivetrainCheck check(const char* id, const char* comparison, const char* severity, std::string source) {
  DrivetrainCheck c;
  c.id = id;
  c.comparison = comparison;
  c.severity = severity;
  c.source = std::move(source);
  return c;
}

// Keeps a value only when it is present and finite, so infinities and NaN are reported as null.
std::optional<double> finite(std::optional<double> v) {
  return v && std::isfinite(*v) ? v : std::nullopt;
}

// attempted is set once any pose is tried, all_ok is cleared by any null or non-ok pose, and
// any_computed is set once a pose exists. worst holds the most severe issue (by rank, then by
// larger absolute stretch), and too_short_teeth holds the cog of the lowest-numbered gear that
// bottomed out.
struct PoseOutcome {
  bool attempted = false;
  bool all_ok = true;
  bool any_computed = false;
  std::optional<FitIssue> worst;
  double worst_stretch = 0.0;
  int worst_rank = 0;
  std::optional<double> too_short_teeth;
  std::int32_t too_short_gear = 0;
};

// `gear1_sag` is the pose in gear 1 at the sag state with this b-tension and
// chain, when the b-tension search already made it.
void fit_poses(const ReportInput& in, std::size_t sag, const Analysis& a, std::int32_t links, double b_angle,
               std::optional<DrivetrainPose> gear1_sag, PoseOutcome& out) {
  const BikeInput& bike = *in.bike;
  const auto& states = *in.states;
  // The caller passes at least one state and a sag index inside the states.
  const std::size_t last = states.size() - 1;
  const std::size_t n = a.cogs.size();
  // This is the rear axle's height at top-out; each issue's travel is the axle's vertical distance
  // from it.
  const double y0 = states[0][REAR_WHEEL].y;

  const auto pose_at = [&](std::int32_t gear, std::size_t state, const char* at) {
    out.attempted = true;
    std::optional<DrivetrainPose> p;
    // The gear-1 sag pose from the b-tension search is used once and then cleared, so a later
    // request for the same gear and state is posed afresh.
    if (gear == 1 && state == sag && gear1_sag) {
      p = std::move(gear1_sag);
      gear1_sag.reset();
    } else {
      PoseRequest rq{&bike, states[sag], states[state], gear, links, b_angle};
      // These poses are only judged, so the chain path and cassette circles are skipped; the
      // header states every other value is the same.
      rq.for_drawing = false;
      p = pose::drivetrain_pose(rq);
    }
    // A pose that cannot be built fails the fit but records no issue.
    if (!p) {
      out.all_ok = false;
      return;
    }
    out.any_computed = true;
    if (p->chain_state == "ok") return;
    out.all_ok = false;
    const int rank = rank_of(p->chain_state);
    const double stretch = std::abs(p->chain_stretch_mm);
    // The worst issue is replaced when this one ranks higher, or ties and has more absolute chain
    // stretch; on a full tie the first one found stays.
    if (!out.worst || rank > out.worst_rank || (rank == out.worst_rank && stretch > out.worst_stretch)) {
      out.worst = FitIssue{p->chain_state, gear, at, std::abs(states[state][REAR_WHEEL].y - y0)};
      out.worst_rank = rank;
      out.worst_stretch = stretch;
    }
    // Keeps the lowest gear number that bottomed out; gear 1 is the largest cog.
    if (rank == kBottomedOut && (!out.too_short_teeth || gear < out.too_short_gear)) {
      out.too_short_teeth = p->cog_teeth;
      out.too_short_gear = gear;
    }
  };

  // Each gear is posed at sag, top-out, bottom-out and at the states of its own longest and
  // shortest sizing loops. These are deduplicated, so a state is not posed twice under different
  // labels; the sag pose is outside that deduplication.
  for (std::size_t g = 1; g <= n; ++g) {
    const auto gear = static_cast<std::int32_t>(g);
    pose_at(gear, sag, "sag");
    // Gear g maps to cog index n − g: with 12 cogs, gear 1 is index 11 (the largest) and gear 12
    // is index 0.
    const LoopList& list = a.loops[n - g];  // gear 1 is the largest cog
    std::vector<std::size_t> seen;
    const auto visit = [&](std::size_t state, const char* at) {
      if (std::find(seen.begin(), seen.end(), state) != seen.end()) return;
      seen.push_back(state);
      pose_at(gear, state, at);
    };
    visit(0, "topOut");
    visit(last, "bottomOut");
    // These lists exist for every cog because fit_poses runs only with a sag state; an empty list
    // (no buildable state) adds no travel poses.
    if (const LoopEntry* m = longest(list)) visit(m->state, "travel");
    if (const LoopEntry* m = shortest(list)) visit(m->state, "travel");
  }
}

// ------------------------------------------------------------ rule checks

// The frame's chainstay at full extension against the family's minimum.
DrivetrainCheck check_min_chainstay(const Family& fam, std::optional<double> chainstay) {
  DrivetrainCheck c = check("minChainstay", "atLeast", "error", fam.chainstay_source);
  c.value = chainstay;
  c.limit = fam.min_chainstay;
  // Without a measured chainstay, pass stays null.
  if (chainstay) c.pass = *chainstay >= fam.min_chainstay;
  return c;
}

// The largest cog's loop grows from top-out to bottom-out by at most the
// family's limit.
DrivetrainCheck check_chain_growth(const Family& fam, const Analysis& a, std::size_t states) {
  // Called only for families with a growth limit, which the dereference below needs.
  DrivetrainCheck c = check("chainGrowth", "atMost", "error", fam.growth_source);
  c.limit = fam.growth_limit;
  if (!a.cogs.empty() && states != 0) {
    // The value is the loop at the last state minus the loop at state 0; pass stays null when
    // either end is unbuildable.
    const auto top = length_at(a.loops.front(), 0);
    const auto bottom = length_at(a.loops.front(), states - 1);
    if (top && bottom) {
      c.value = *bottom - *top;
      c.pass = *c.value <= *fam.growth_limit;
    }
  }
  return c;
}

// The largest cog against the derailleur's rating (exactly it for families
// that ask so); a cog past the rating but within the tolerated size is a
// warning.
DrivetrainCheck check_max_cog(const Family& fam, const DerailleurSetup& rd, const Analysis& a) {
  DrivetrainCheck c = check("maxCog", fam.cog_exactly ? "exactly" : "atMost", "error", fam.max_cog_source);
  // The limit is the derailleur's rated largest cog when it is finite; without it, pass stays
  // null.
  c.limit = finite(rd.rated_max_cog);
  if (a.cogs.empty()) return c;
  const double largest = a.cogs.back();
  c.value = largest;
  if (c.limit) {
    c.pass = fam.cog_exactly ? largest == *c.limit : largest <= *c.limit;
    // A cog over the rating but within the tolerated size still fails, only as a warning. With
    // rated 52 and tolerated 55, a 54 cog fails with a warning and a 56 cog fails as an error.
    if (rd.tolerated_max_cog && std::isfinite(*rd.tolerated_max_cog) && largest > *c.limit &&
        largest <= *rd.tolerated_max_cog) {
      c.severity = "warning";
    }
  }
  return c;
}

// The cassette's range (largest minus smallest cog) within the derailleur's
// capacity.
DrivetrainCheck check_capacity(const Family& fam, const DerailleurSetup& rd, const Analysis& a) {
  // The caller ensures at least two cogs and a rated capacity, which the dereferences need; a
  // 10–52 cassette gives a value of 42.
  DrivetrainCheck c = check("capacity", "atMost", "error", fam.max_cog_source);
  c.value = a.cogs.back() - a.cogs.front();
  c.limit = *rd.rated_capacity;
  if (std::isfinite(*c.value) && std::isfinite(*c.limit)) c.pass = *c.value <= *c.limit;
  return c;
}

// The chainstay and chainring have an entry in the chain length chart.
DrivetrainCheck check_chart(const Family& fam, std::optional<double> chainstay, double chainring_teeth) {
  // There is no comparison and no limit: pass only says whether the chart has an entry for this
  // chainstay and chainring.
  DrivetrainCheck c = check("chart", nullptr, "error", fam.chainstay_source);
  c.value = chainstay;
  if (chainstay) c.pass = ttype_chart::chart_links(*chainstay, chainring_teeth).has_value();
  return c;
}

// The derailleur posed in every gear at top-out, sag and bottom-out fits.
DrivetrainCheck check_derailleur_fit(const DerailleurSetup& rd, const PoseOutcome& poses) {
  // The source names estimated geometry only when the geometry is estimated and at least one pose
  // was actually computed.
  const bool estimated = rd.geometry && rd.geometry->geometry_source == "estimated" && poses.any_computed;
  DrivetrainCheck c = check("derailleurFit", nullptr, "warning",
                            estimated ? "Kinetrix derailleur model (estimated geometry)" : "Kinetrix derailleur model");
  // pass stays null when no pose was tried or none could be built; otherwise it passes only if
  // every pose was ok.
  if (poses.attempted && poses.any_computed) c.pass = poses.all_ok;
  return c;
}

}  // namespace

// Gives the loop length for one cog at one set of points; drivetrain_report_for_size calls it with
// shifted points.
std::optional<double> sizing_loop_length(const Points& p, const SolverInfo& si, const DrivetrainInfo& d,
                                         double cog_teeth) {
  return loop_length(p, loop_sprockets(si, d), pitch_radius(cog_teeth));
}

// Rule S takes the larger of the top-out loop plus six pitches and the longest loop, each rounded
// up to even. A 1000 mm top gives 79 + 6 = 85, then 86; a 1100 mm max gives 87, then 88; the
// result is 88. Either alone is used when the other is missing.
std::optional<std::int64_t> links_rule_s(std::optional<double> top, std::optional<double> max) {
  std::optional<std::int64_t> from_top, from_max;
  if (const auto n = pitches_of(top)) from_top = even_links(round_up_even(*n + 6.0));
  if (const auto n = pitches_of(max)) from_max = even_links(round_up_even(*n));
  if (from_top && from_max) return std::max(*from_top, *from_max);
  return from_top ? from_top : from_max;
}

// Rule E takes the longest loop plus two pitches, rounded up to even: 1100 mm gives 87 + 2 = 89,
// then 90.
std::optional<std::int64_t> links_rule_e(std::optional<double> max) {
  const auto n = pitches_of(max);
  if (!n) return std::nullopt;
  return even_links(round_up_even(*n + 2.0));
}

// Rule T takes the top-out loop (or the longest loop when there is none) plus 57 mm, in pitches
// rounded up to even. 1000 mm gives 1057 / 12.7 = 83.2, so 84 pitches and 84 links.
std::optional<std::int64_t> links_rule_t(std::optional<double> top, std::optional<double> max) {
  const std::optional<double> l = top ? top : max;
  if (!l) return std::nullopt;
  const auto n = pitches_of(*l + 57.0);
  if (!n) return std::nullopt;
  return even_links(round_up_even(*n));
}

// Rule D takes the wound loop in pitches, rounds up to even and subtracts two: 1000 mm gives 79,
// then 80, then 78.
std::optional<std::int64_t> links_rule_d(std::optional<double> wound_loop) {
  const auto n = pitches_of(wound_loop);
  // A zero count is rejected, since 0 − 2 would give a negative link count.
  if (!n || *n == 0.0) return std::nullopt;
  return even_links(round_up_even(*n) - 2.0);
}

namespace {

// The report and the sizing loops it was built from (none without a
// derailleur of a known family).
std::optional<DrivetrainReport> report_and_loops(const ReportInput& in, Analysis& a) {
  // A sag state past the states is no sag state.
  std::optional<std::size_t> sag_state;
  if (in.sag_state && *in.sag_state < in.states->size()) sag_state = *in.sag_state;
  const BikeInput& bike = *in.bike;
  const auto& d = bike.drivetrain_info;
  const auto& si = bike.solver_info;
  // No derailleur or an unknown family means no report, and the caller's Analysis is then left
  // untouched.
  if (!d.derailleur) return std::nullopt;
  const DerailleurSetup& rd = *d.derailleur;
  const Family* fam = family_of(rd.family);
  if (!fam) return std::nullopt;
  const std::vector<Points>& states = *in.states;

  DrivetrainReport r;
  r.family = rd.family;
  // Fills the caller's Analysis so drivetrain_report_for_size can reuse the longest loop without
  // measuring again.
  a = analyse_loops(in, sag_state);
  r.sized_links = size_chain(in, sag_state, *fam, a);
  // A saved link count other than zero overrides the sized one for the fit poses and the reported
  // count.
  r.chain_links_used = in.saved_links != 0 ? std::optional(in.saved_links) : r.sized_links;

  // The chainstay is taken at state 0, straight from bottom bracket to rear axle; it is null when
  // not finite.
  const std::optional<double> chainstay =
      states.empty() ? std::nullopt : finite(distance(states[0][BB], states[0][REAR_WHEEL]));
  r.checks.push_back(check_min_chainstay(*fam, chainstay));
  if (fam->growth_limit) r.checks.push_back(check_chain_growth(*fam, a, states.size()));
  r.checks.push_back(check_max_cog(*fam, rd, a));
  // The checks appear in a fixed order: chainstay, growth, max cog, capacity, chart, and
  // derailleur fit last.
  if (fam->capacity_check && a.cogs.size() >= 2 && rd.rated_capacity) r.checks.push_back(check_capacity(*fam, rd, a));
  const bool no_idlers = si.uses_idler == 0 && si.uses_lower_idler == 0;
  if (fam->chart_check && no_idlers) r.checks.push_back(check_chart(*fam, chainstay, d.chainring_size));

  // B-tension and the fit poses.
  PoseOutcome poses;
  // Poses take an int32 link count. A count that is missing, not positive or too large therefore
  // skips b-tension and the fit poses, leaving the derailleur fit check with a null pass.
  const bool links_known = r.chain_links_used && *r.chain_links_used > 0 &&
                           *r.chain_links_used <= std::numeric_limits<std::int32_t>::max();
  if (sag_state && links_known && !states.empty()) {
    const auto links = static_cast<std::int32_t>(*r.chain_links_used);
    const std::size_t sag = *sag_state;
    // The b-tension search runs at the sag state; its gear-1 pose is handed to fit_poses so that
    // case is not posed twice.
    b_tension::Found b = b_tension::search(bike, states[sag], links);
    r.b_angle_deg = b.b_angle_deg;
    if (!a.cogs.empty()) fit_poses(in, sag, a, links, r.b_angle_deg, std::move(b.pose), poses);
  }
  r.checks.push_back(check_derailleur_fit(rd, poses));
  r.fit_issue = poses.worst;
  r.chain_too_short = poses.too_short_teeth;
  // This is true only when the largest cog's loop is buildable at both top-out and bottom-out; it
  // keeps its default without cogs or states.
  if (!a.cogs.empty() && !states.empty()) r.chain_path_valid = a.top.has_value() && a.bottom.has_value();
  // A count over 126 links is flagged as needing two chains.
  r.requires_two_chains = r.chain_links_used && *r.chain_links_used > 126;
  return r;
}

}  // namespace

// Returns the report only; the sizing loops are discarded.
std::optional<DrivetrainReport> build_report(const ReportInput& in) {
  Analysis a;
  return report_and_loops(in, a);
}

// Adds, for each size offset in order, the change in links for that frame size. The change is
// measured at the state of the largest cog's longest loop.
std::optional<DrivetrainReport> drivetrain_report_for_size(const ReportInput& in,
                                                           const std::vector<SizeOffset>& offsets,
                                                           std::optional<std::uint8_t> wheel_code) {
  Analysis a;
  auto report = report_and_loops(in, a);
  if (!report) return report;
  const std::vector<Points>& states = *in.states;
  const BikeInput& bike = *in.bike;

  // The longest loop of the largest cog and where it lies: the report's L_max.
  const std::optional<double> lmax = a.max;
  const std::optional<std::size_t> lmax_state = a.max_state;
  std::optional<double> rotation;
  const double largest = a.cogs.empty() ? 0.0 : a.cogs.back();
  // The wheel body's rotation from top-out to the longest-loop state turns each size's rear-wheel
  // offset into that state. Without a wheel code there is no rotation, and every non-zero offset
  // gets null.
  if (lmax_state && wheel_code) rotation = pose::wheel_body_rotation(*wheel_code, states[0], states[*lmax_state]);

  for (const SizeOffset& o : offsets) {
    // An all-zero offset is the selected size itself and gets 0 without measuring.
    if (o.bb == Vec2{} && o.rear_wheel == Vec2{}) {
      report->link_offset_by_size.emplace_back(0);  // the selected size
      continue;
    }
    if (!lmax || !rotation) {
      report->link_offset_by_size.emplace_back(std::nullopt);
      continue;
    }
    Points p = states[*lmax_state];
    p[BB] = p[BB] + o.bb;
    // Only the rear-wheel offset is rotated; the bottom-bracket offset is added unrotated.
    p[REAR_WHEEL] = p[REAR_WHEEL] + math_utils::rotate(o.rear_wheel, *rotation);
    const auto ls = sizing_loop_length(p, bike.solver_info, bike.drivetrain_info, largest);
    std::optional<std::int64_t> entry;
    if (ls) {
      // The difference from the longest loop becomes links rounded up to an even count. +30 mm is
      // 2.36 pitches, half is 1.18, ceil gives 2, so 4 links; −30 mm gives ceil(−1.18) = −1, so
      // −2.
      const double links = 2.0 * std::ceil((*ls - *lmax) / kChainPitch * 0.5);
      // Unbuildable loops and counts beyond 1e15 stay null instead of overflowing the cast.
      if (std::isfinite(links) && std::abs(links) <= 1e15) entry = static_cast<std::int64_t>(links);
    }
    report->link_offset_by_size.push_back(entry);
  }
  return report;
}

namespace {

// Absent values are written as JSON null.
void optional_number(json::Writer& w, std::optional<double> v) {
  if (v) {
    w.number(*v);
  } else {
    w.null();
  }
}

void optional_integer(json::Writer& w, std::optional<std::int64_t> v) {
  if (v) {
    w.integer(*v);
  } else {
    w.null();
  }
}

}  // namespace

// Writes the report as one JSON object; every field is always written, as null when empty, so
// readers can rely on the keys.
void write_report(json::Writer& w, const DrivetrainReport& r) {
  w.begin_object();
  w.key("family").string(r.family);
  w.key("chainLinksUsed");
  optional_integer(w, r.chain_links_used);
  w.key("sizedLinks");
  optional_integer(w, r.sized_links);
  w.key("linkOffsetBySize").begin_array();
  for (const auto& e : r.link_offset_by_size) optional_integer(w, e);
  w.end_array();
  w.key("requiresTwoChains").boolean(r.requires_two_chains);
  w.key("bAngleDeg").number(r.b_angle_deg);
  w.key("fitIssue");
  // fitIssue carries the state, gear, where it was posed and the axle travel in mm.
  if (r.fit_issue) {
    const FitIssue& f = *r.fit_issue;
    w.begin_object().key("state").string(f.state).key("gear").integer(f.gear).key("at").string(f.at);
    w.key("travelMm").number(f.travel_mm).end_object();
  } else {
    w.null();
  }
  w.key("chainTooShort");
  if (r.chain_too_short) {
    w.begin_object().key("cogTeeth").number(*r.chain_too_short).end_object();
  } else {
    w.null();
  }
  w.key("chainPathValid").boolean(r.chain_path_valid);
  w.key("checks").begin_array();
  for (const DrivetrainCheck& c : r.checks) {
    // Each check writes id, value, limit, comparison, pass, severity and source; a check without a
    // comparison or a measured pass writes null there.
    w.begin_object().key("id").string(c.id).key("value");
    optional_number(w, c.value);
    w.key("limit");
    optional_number(w, c.limit);
    w.key("comparison");
    if (c.comparison) {
      w.string(c.comparison);
    } else {
      w.null();
    }
    w.key("pass");
    if (c.pass) {
      w.boolean(*c.pass);
    } else {
      w.null();
    }
    w.key("severity").string(c.severity).key("source").string(c.source).end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace pivrax::drivetrain::rules
