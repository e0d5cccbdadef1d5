/*
 * Finishes the back-end half of the assistant's measuring tools: `finish` takes a tool's arguments
 * and the page's reply, checks the reply, solves each bike payload with pivrax and returns a JSON
 * record. `solve` turns a payload into a `Solved` holding wheel and shock travel per state;
 * `tabulate`, `shape`, `score` and `residual` read curves from it at shock stations and compare
 * them with `Reference`s read from the reply. Candidates, references, sensitivity sides and fit
 * studies are solved through `parallel_for`, each worker writing only its own slot of a vector
 * sized beforehand. `Fit` drives NLopt's derivative-free search over point offsets inside boxes
 * and span limits, and scores every trial with the same `score`. Faults in the page's reply raise
 * "refused" Refusals; bad tool arguments raise "invalid-args" ones.
 */
#include "evaluation.hpp"

#include <nlopt.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "kinematic.hpp"
#include "math_utils.hpp"
#include "optimize/study.hpp"
#include "pivrax.hpp"
#include "util.hpp"

namespace kinetrix::backend::relay::evaluation {

namespace {

using optimize::curve_error;
using optimize::curve_key;
using optimize::floated_stroke;
using optimize::numbers;
using optimize::sample_at;

// Also the step of a target reference's spline samples, so a target's samples and the score's
// samples line up from the target's first control point.
constexpr double kScoreStep = optimize::kGridStep;  // mm of reference travel between scored samples
// The last fifth of the reference travel counts less, down to a quarter at its end.
constexpr double kFullWeightShare = 0.8;
// Weight falls linearly over the last fifth: at t = 0.9 of the span it is 1 - (0.1 / 0.2) * 0.75 =
// 0.625, and at t = 1 it is 0.25.
constexpr double kEndWeight = 0.25;
// The parts of a score as they add up to its total.
constexpr double kCoverageWeight = 10;
// Coverage is the share of reference samples the bike cannot reach, from 0 to 1, so a bike
// reaching half the reference's travel adds 5 to its total before any curve error.
constexpr double kValueWeight = 1;
// Slope and anchor apply only to leverage scores; band applies only to the other targets, so each
// score carries one of the two sets.
constexpr double kSlopeWeight = 0.25;
constexpr double kAnchorWeight = 0.25;
constexpr double kBandWeight = 1;

// The names `curves` may hold; `curve` resolves each, and a name ending in _ground or _static sets
// its own basis whatever basis the reply gave.
const std::set<std::string> kCurveNames = {
    "d_shockRaw",      "d_wheel_path",     "d_daq",           "leverage_bump",   "leverage_daq",
    "leverage_daq_shock", "antisquat",     "antirise",        "progression",     "progression_s",
    "pedal_kickback",  "chaingrowth",      "chaingrowth_total", "axle_path",     "leverage_ground",
    "leverage_static", "antisquat_ground", "antisquat_static", "antirise_ground", "antirise_static",
    "antisquat_geometry"};
// The curves a target reference may name; the name is also the score's key and the one table the
// reference applies to.
const std::set<std::string> kTargets = {"leverage", "antisquat", "antirise", "pedal_kickback"};

// Used for faults in the page's reply; `what` completes the sentence, so it is written without a
// capital or final stop.
Refusal bad_reply(const std::string& what) {
  return Refusal("refused", "The app's answer could not be evaluated: " + what + ".");
}
// Used for faults in the tool's own arguments, which the caller can correct.
Refusal invalid(const std::string& message) { return Refusal("invalid-args", message); }

// Gives a null Json for a non-object or a missing key, so lookups can be chained as
// member(member(bike, ...), ...) without throwing and callers test the type instead.
const Json& member(const Json& object, const char* key) {
  // Function-local static: the returned reference stays valid after the call.
  static const Json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// A missing basis is null, which equals neither string, so it is refused like a wrong one.
std::string basis_of(const Json& app) {
  const Json& b = member(app, "basis");
  if (b != "ground" && b != "static") throw bad_reply("its basis is not \"ground\" or \"static\"");
  return b.get<std::string>();
}

// Rejects NaN and infinities as well as non-numbers.
bool finite_number(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// A solver input handed on by the page: JSON text of a bike with its points.
Json payload_of(const Json& text, const std::string& field) {
  // The size is checked before parsing, so an overlong text is never parsed; then the text must be
  // an object with a non-empty list of [x, y] points and a solverInfo object.
  if (!text.is_string()) throw bad_reply(field + " is not text");
  const auto& s = text.get_ref<const std::string&>();
  if (s.size() > kMaxPayloadChars) {
    throw Refusal("refused", "The bike's solver input (" + field + ") is longer than 524,288 characters.");
  }
  auto read = read_json(s);
  if (!read || !read->is_object()) throw bad_reply(field + " is not a JSON object");
  const Json& points = member(*read, "points");
  if (!points.is_array() || points.empty()) throw bad_reply(field + " has no points");
  for (const auto& p : points) {
    if (!p.is_array() || p.size() != 2 || !finite_number(p[0]) || !finite_number(p[1])) {
      throw bad_reply(field + " has a point that is not two finite numbers");
    }
  }
  if (!member(*read, "solverInfo").is_object()) throw bad_reply(field + " has no solverInfo");
  // The parsed object is moved out; callers get a bike that `solve` can take as it stands.
  return std::move(*read);
}

// A number of a record, or `fallback` where it holds none.
double number_in(const Json& record, const char* key, double fallback) {
  // A non-number or non-finite value falls back too: "usesIdler": "yes" reads as 0.
  const Json& v = member(record, key);
  return v.is_number() && std::isfinite(v.get<double>()) ? v.get<double>() : fallback;
}

// JSON has no NaN, so missing values in tables and rates go out as null.
Json nullable(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// ---- solving ---------------------------------------------------------------------

struct Solved {
  // True only when the solver answered "ok", wheel and shock have the same length of at least 2,
  // shock travel rises strictly at every state, and wheel travel rises over at least the first two
  // states.
  bool ok = false;
  // Filled only from the string entries of `params` when the solver's status is not "ok"; an
  // unparsable answer leaves it empty.
  Json invalid = Json::array();  // the fields the solver refused
  Json r;
  std::vector<double> wheel, shock;  // every state
  // Count of leading states whose wheel travel keeps rising; wheel[0..rising-1] is strictly
  // increasing, and later states may turn back.
  std::size_t rising = 0;            // states over which the wheel travel rises

  // Pads or cuts to the number of shock states with NaN, so every curve lines up index for index
  // with `wheel` and `shock`; a missing key gives all NaN.
  std::vector<double> list(const std::string& key) const {
    auto v = numbers(member(r, key.c_str()));
    v.resize(shock.size(), NAN);
    return v;
  }
  // Needs `rising` of at least 1 and a non-empty `shock`, which `ok` ensures; callers read these
  // only after checking `ok`.
  double travel() const { return wheel[rising - 1]; }
  double stroke() const { return shock.back(); }
};

Solved solve(const Json& bike) {
  Solved s;
  auto read = read_json(pivrax::solve_bike(bike.dump()));
  // An answer that does not parse leaves `ok` false and `invalid` empty.
  if (!read || !read->is_object()) return s;
  if (member(*read, "status") != "ok") {
    for (const auto& p : member(*read, "params")) {
      if (p.is_string()) s.invalid.push_back(p);
    }
    return s;
  }
  s.r = std::move(*read);
  s.wheel = numbers(member(s.r, "d_wheel_vert"));
  s.shock = numbers(member(s.r, "d_shock"));
  // Returns with `ok` false; `rising` stays 0, so `travel` must not be read.
  if (s.wheel.size() < 2 || s.shock.size() != s.wheel.size()) return s;
  s.rising = 1;
  while (s.rising < s.wheel.size() && s.wheel[s.rising] > s.wheel[s.rising - 1]) ++s.rising;
  // Unlike wheel travel, shock travel must rise everywhere, since tables sample curves against it
  // by interpolation.
  for (std::size_t i = 1; i < s.shock.size(); ++i) {
    if (!(s.shock[i] > s.shock[i - 1])) return s;
  }
  // A single rising state gives no travel to sample over, so it does not count as solved.
  s.ok = s.rising >= 2;
  return s;
}

// A curve of the solve by the name the tools use, in a basis.
std::vector<double> curve(const Solved& s, const std::string& name, const std::string& basis) {
  // "antisquat_static" becomes curve(s, "antisquat", "static"), which reads "antisquat_s"; the
  // size test keeps a bare "_ground" from recursing with an empty name.
  for (const char* suffix : {"_ground", "_static"}) {
    const std::string tail = suffix;
    if (name.size() > tail.size() && name.ends_with(tail)) {
      return curve(s, name.substr(0, name.size() - tail.size()), tail.substr(1));
    }
  }
  // The leverage key for the basis is chosen by curve_key.
  if (name == "leverage") return s.list(curve_key("leverage", basis));
  // The static basis reads the "_s" variant of the curve.
  if (name == "antisquat" || name == "antirise") return s.list(basis == "static" ? name + "_s" : name);
  // In the ground basis progression is worked out here as the percent fall from the first ratio: a
  // first of 3.0 and a later 2.4 give 100 * 0.6 / 3.0 = 20. The first state is 0 by definition; a
  // zero or NaN first ratio makes the rest non-finite.
  if (name == "progression") {
    if (basis == "static") return s.list("progression");
    auto lev = s.list("leverage_h");
    const double first = lev.empty() ? NAN : lev.front();
    for (std::size_t i = 0; i < lev.size(); ++i) lev[i] = i == 0 ? 0.0 : 100.0 * (first - lev[i]) / first;
    return lev;
  }
  // Any other name is read straight from the solver's answer; a key the answer lacks gives all
  // NaN.
  return s.list(name);
}

// The first `n` entries.
std::vector<double> head(std::vector<double> v, std::size_t n) {
  // An `n` beyond the size leaves the copy whole.
  v.resize(std::min(v.size(), n));
  return v;
}

// Runs f(0..n-1) on a few threads; the first exception is thrown again here.
template <class F>
void parallel_for(std::size_t n, F f) {
  // At most 4 threads and no more than there are items; hardware_concurrency may return 0, which
  // the clamp raises to 1. With n = 0 no thread starts and the call returns at once.
  const std::size_t threads = std::min<std::size_t>(n, std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 4));
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex mutex;
  auto work = [&] {
    // The atomic counter hands each index to exactly one worker, so `f` may write its own slot
    // without locking.
    for (std::size_t i = next++; i < n; i = next++) {
      try {
        f(i);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  // The calling thread works too, so `threads - 1` extra threads are started.
  work();
  for (auto& t : pool) t.join();
  // Rethrown only after every thread has joined, so no worker still touches the caller's locals.
  if (failure) std::rethrow_exception(failure);
}

// ---- references ------------------------------------------------------------------

struct Reference {
  // "ref1", "ref2" and so on, from the reference's index plus one.
  std::string label;
  // Set only for a target reference; a bike reference keeps it empty and holds its solve in
  // `bike`.
  std::string target;            // empty for a bike
  std::optional<Solved> bike;
  std::vector<double> xs, ys;    // a target's curve every 0.5 mm of wheel travel

  // A bike reference applies to every table but antisquat_geometry; a target applies only to the
  // table of exactly its own name.
  bool applies(const std::string& table) const {
    if (target.empty()) return table != "antisquat_geometry";
    return table == target;
  }
  // The reference's curve `name` over its rising wheel travel; empty when it has none.
  std::pair<std::vector<double>, std::vector<double>> over_travel(const std::string& name, const std::string& basis) const {
    // A target ignores `name` and `basis` and gives its stored curve.
    if (!target.empty()) return {xs, ys};
    // An unsolved bike reference gives empty vectors, which callers treat as no curve.
    if (!bike || !bike->ok) return {};
    return {head(bike->wheel, bike->rising), head(curve(*bike, name, basis), bike->rising)};
  }
};

Reference read_reference(const Json& handed, std::size_t index) {
  Reference ref;
  ref.label = "ref" + std::to_string(index + 1);
  // Messages count references from 0 while labels count from 1.
  const std::string where = "reference " + std::to_string(index);
  if (!handed.is_object()) throw bad_reply(where + " is not an object");
  // A solverPayload wins over any target; the bike is solved here and may come back unsolved
  // without an error.
  if (handed.contains("solverPayload")) {
    ref.bike = solve(payload_of(handed["solverPayload"], where + "'s solverPayload"));
    return ref;
  }
  const Json& target = member(handed, "target");
  const Json& points = member(handed, "points");
  if (!target.is_string() || !kTargets.contains(target.get<std::string>())) throw bad_reply(where + " names no target");
  // Empty, missing or over-long point lists are all refused the same way.
  if (!points.is_array() || points.empty() || points.size() > kMaxTargetPoints) {
    throw bad_reply(where + " needs 1 to 500 control points");
  }
  ref.target = target.get<std::string>();
  std::vector<std::array<double, 2>> pts;
  for (const auto& p : points) {
    if (!p.is_array() || p.size() != 2 || !finite_number(p[0]) || !finite_number(p[1])) {
      throw bad_reply(where + " has a control point that is not two finite numbers");
    }
    // Travel must rise strictly; two control points at the same travel are refused.
    if (!pts.empty() && !(p[0].get<double>() > pts.back()[0])) throw bad_reply(where + "'s control points must rise in travel");
    pts.push_back({p[0].get<double>(), p[1].get<double>()});
  }
  // Sampled every kScoreStep from the first control point's travel; `xs` is rebuilt from that
  // start with the same step.
  ref.ys = optimize::spline_grid(pts, kScoreStep);
  for (std::size_t i = 0; i < ref.ys.size(); ++i) ref.xs.push_back(pts.front()[0] + static_cast<double>(i) * kScoreStep);
  // When the grid's last sample falls short of the last control point, the exact last point is
  // appended so the curve ends where the points end; this needs at least two samples.
  if (ref.xs.size() >= 2 && ref.xs.back() < pts.back()[0] - 1e-9) {
    // The spline's last sample falls short of the last control point: end on it.
    ref.xs.push_back(pts.back()[0]);
    ref.ys.push_back(pts.back()[1]);
  }
  return ref;
}

std::vector<Reference> read_references(const Json& handed) {
  std::vector<Reference> refs;
  // A missing references member means none.
  if (handed.is_null()) return refs;
  // Anything but a list, or a list of more than the allowed number, is refused.
  if (!handed.is_array() || handed.size() > kMaxReferences) throw bad_reply("it hands on more than 4 references");
  std::vector<Reference> out(handed.size());
  // Each reference, including any bike solve, runs on its own worker.
  parallel_for(handed.size(), [&](std::size_t i) { out[i] = read_reference(handed[i], i); });
  return out;
}

Json value_at(double value, double wheel) {
  // Null when either the value or its wheel travel is not finite.
  if (!std::isfinite(value) || !std::isfinite(wheel)) return nullptr;
  return Json{{"value", value}, {"wheelMm", wheel}};
}

Json reference_end(const Reference& ref, const std::string& basis) {
  // A bike reference reports where its leverage ends; a target reports its own curve's end.
  const auto [xs, ys] = ref.over_travel(ref.target.empty() ? "leverage" : ref.target, basis);
  if (xs.empty()) return nullptr;
  return value_at(ys.back(), xs.back());
}

// ---- scores ----------------------------------------------------------------------

double band_half_width(const std::string& key) {
  // Differences within this half-width add nothing to a band score.
  if (key == "pedal_kickback") return 0.5;  // degrees
  return 10;                                // percent of anti-squat or anti-rise
}

// The bike against one reference, with its stroke free to reach the
// reference's travel; null when it cannot be scored.
Json score(const Json& bike, const Solved& own, const Reference& ref, const std::string& basis) {
  // A bike reference is scored on leverage.
  const std::string key = ref.target.empty() ? "leverage" : ref.target;
  const auto [rx, ry] = ref.over_travel(key, basis);
  // Bike references whose travel passes kMaxReferenceTravel are not scored.
  if (rx.size() < 2 || (ref.target.empty() && rx.back() > kMaxReferenceTravel)) return nullptr;
  const double start = rx.front(), end = rx.back(), span = end - start;
  if (!(span > 0)) return nullptr;

  const Solved* solved = &own;
  Solved floated;
  // When the bike cannot reach the reference's end travel, or does not solve as given, it is
  // solved again with a stroke from floated_stroke meant to reach that travel; if that still fails
  // the score is null.
  if (!own.ok || own.travel() < end) {
    Json longer = bike;
    // Scored on the first cog alone: the curves read are that cog's.
    if (auto dt = longer.find("drivetrainInfo"); dt != longer.end() && dt->is_object()) {
      auto cogs = dt->find("cassetteSize");
      // Keeps only the first cog so the solve's curves are that cog's.
      if (cogs != dt->end() && cogs->is_array() && cogs->size() > 1) *cogs = Json::array({(*cogs)[0]});
    }
    longer["solverInfo"]["shockStroke"] = floated_stroke(longer, end);
    floated = solve(longer);
    if (!floated.ok) return nullptr;
    solved = &floated;
  }
  const auto wheel = head(solved->wheel, solved->rising);
  const auto have_curve = head(curve(*solved, key, basis), solved->rising);

  std::vector<double> grid, want, weights;
  std::size_t samples = 0;
  // x is recomputed from the sample count rather than accumulated, so rounding does not drift; the
  // 1e-9 lets the end itself be a sample. `samples` counts every sample, reachable or not.
  for (double x = start; x <= end + 1e-9; x = start + static_cast<double>(++samples) * kScoreStep) {
    const double t = (x - start) / span;
    const double w = t <= kFullWeightShare ? 1.0 : 1.0 - (t - kFullWeightShare) / (1 - kFullWeightShare) * (1 - kEndWeight);
    // Samples past the bike's own travel are counted but not scored, and so raise coverage.
    if (x <= wheel.back() + 1e-9) {
      grid.push_back(x);
      want.push_back(sample_at(rx, ry, x));
      weights.push_back(w);
    }
  }
  // With 40 samples of which 30 are reachable, coverage is 0.25 and adds 2.5 to the total.
  const double coverage = 1.0 - static_cast<double>(grid.size()) / static_cast<double>(samples);
  double value = 0, slope = 0, anchor = 0, band = 0;
  if (!grid.empty()) {
    std::vector<double> have(grid.size());
    for (std::size_t g = 0; g < grid.size(); ++g) have[g] = sample_at(wheel, have_curve, grid[g]);
    // One non-finite sample of the bike's curve makes the score null.
    if (!std::all_of(have.begin(), have.end(), [](double v) { return std::isfinite(v); })) return nullptr;
    if (key == "leverage") {
      double mean = 0;
      for (double v : want) mean += std::abs(v);
      mean /= static_cast<double>(want.size());
      // Divides by the square of the target's mean absolute ratio, so errors are relative: a mean
      // of 3 divides by 9. A mean near zero leaves the error unscaled.
      const double scale = mean > 1e-9 ? mean * mean : 1.0;
      // The weighted error of the bike's curve against the wanted values comes from curve_error.
      value = curve_error(wheel, have_curve, grid, want, weights) / scale;
      // The slopes between neighbouring samples, on the travel's own scale.
      double sum = 0, total = 0;
      for (std::size_t g = 1; g < grid.size(); ++g) {
        const double h = grid[g] - grid[g - 1];
        // Difference of slopes per mm; the division by `h` is applied to both terms.
        const double d = (have[g] - have[g - 1]) / h - (want[g] - want[g - 1]) / h;
        sum += weights[g] * d * d;
        total += weights[g];
      }
      // Multiplying by span squared turns the per-mm slope difference into one over the whole
      // travel, so a longer reference does not shrink it.
      slope = total > 0 ? sum / total * span * span / scale : 0;
      // Squared gap at the first sample, on the same scale as `value`.
      anchor = (have.front() - want.front()) * (have.front() - want.front()) / scale;
    } else {
      const double half = band_half_width(key);
      double sum = 0, total = 0;
      for (std::size_t g = 0; g < grid.size(); ++g) {
        // Excess beyond the band in half-widths: for anti-squat (half-width 10), a gap of 15 gives
        // 0.5, which adds 0.25 times its weight.
        const double excess = std::max(0.0, std::abs(have[g] - want[g]) - half) / half;
        sum += weights[g] * excess * excess;
        total += weights[g];
      }
      // `total` is positive here since the grid is not empty and every weight is at least 0.25.
      band = sum / total;
    }
  }
  // Each part is stored already weighted, so the reported parts add up to `total`.
  const Json part{{"key", key},
                  {"coverage", kCoverageWeight * coverage},
                  {"value", kValueWeight * value},
                  {"slope", kSlopeWeight * slope},
                  {"anchor", kAnchorWeight * anchor},
                  {"band", kBandWeight * band}};
  const double total = part["coverage"].get<double>() + part["value"].get<double>() + part["slope"].get<double>() +
                       part["anchor"].get<double>() + part["band"].get<double>();
  // A non-finite total makes the score null.
  if (!std::isfinite(total)) return nullptr;
  return Json{{"total", total}, {"targets", Json::array({part})}};
}

// ---- tables ----------------------------------------------------------------------

struct Column {
  std::string name;
  std::vector<double> values;
};

// Row count is taken from the first column; every column must hold as many values.
Json table_json(const std::vector<Column>& columns) {
  Json names = Json::array(), rows = Json::array();
  for (const auto& c : columns) names.push_back(c.name);
  const std::size_t n = columns.empty() ? 0 : columns.front().values.size();
  for (std::size_t r = 0; r < n; ++r) {
    Json row = Json::array();
    // NaN cells go out as null.
    for (const auto& c : columns) row.push_back(nullable(c.values[r]));
    rows.push_back(std::move(row));
  }
  return Json{{"columns", std::move(names)}, {"rows", std::move(rows)}};
}

// Every 2.5 mm of shock travel from zero, and the end of the stroke.
std::vector<double> stations(const Solved& s) {
  std::vector<double> out;
  const double end = s.stroke();
  for (std::size_t i = 0; i + 1 < kMaxTableRows; ++i) {
    const double x = static_cast<double>(i) * kStationMm;
    if (x >= end - 1e-6) break;
    out.push_back(x);
  }
  out.push_back(end);
  return out;
}

struct Tabulated {
  std::vector<Column> columns;
  Json json() const { return table_json(columns); }
};

// A table of the solve at its stations: shockMm, wheelMm, the curve's own
// columns, then each applying reference's value and this bike's difference.
Tabulated tabulate(const Solved& s, const std::string& name, const std::string& basis,
                   const std::vector<Reference>& refs) {
  // Stations are in shock travel; every column is sampled at them.
  const auto at = stations(s);
  Column shock{"shockMm", at}, wheel{"wheelMm", {}};
  // Wheel travel is interpolated against shock travel, which `ok` guarantees rises strictly.
  for (double x : at) wheel.values.push_back(sample_at(s.shock, s.wheel, x));
  Tabulated t;
  t.columns = {shock, wheel};
  const auto sampled = [&](const std::vector<double>& full) {
    std::vector<double> out;
    for (double x : at) out.push_back(sample_at(s.shock, full, x));
    return out;
  };
  // antisquat_geometry gets "first" and "last" columns, renamed by name_cogs, and no reference
  // columns.
  if (name == "antisquat_geometry") {
    // The largest and the smallest cog's anti-squat, named by their teeth.
    const Json& by_cog = member(s.r, basis == "static" ? "antisquat_s_by_cog" : "antisquat_by_cog");
    std::vector<std::pair<std::string, std::vector<double>>> picks;
    // With fewer than two per-cog curves, only the plain anti-squat curve is tabulated.
    if (by_cog.is_array() && by_cog.size() >= 2) {
      picks.push_back({"first", numbers(by_cog.front())});
      picks.push_back({"last", numbers(by_cog.back())});
    } else {
      picks.push_back({"first", curve(s, "antisquat", basis)});
    }
    for (auto& [label, values] : picks) {
      // Per-cog lists are padded or cut to the shock states so sampling lines up.
      values.resize(s.shock.size(), NAN);
      t.columns.push_back({label, sampled(values)});
    }
    return t;
  }
  t.columns.push_back({name, sampled(curve(s, name, basis))});
  // The bike's own column, against which each reference's delta is taken.
  const std::size_t own = t.columns.size() - 1;
  for (const auto& ref : refs) {
    if (!ref.applies(name)) continue;
    const auto [rx, ry] = ref.over_travel(name, basis);
    Column theirs{ref.label, {}}, delta{ref.label + "Delta", {}};
    for (std::size_t i = 0; i < at.size(); ++i) {
      // A reference is read at this bike's wheel travel, so references with other shocks are
      // compared at the same wheel position. A reference with no curve gives NaN for both its
      // value and its delta.
      const double v = rx.empty() ? NAN : sample_at(rx, ry, wheel.values[i]);
      theirs.values.push_back(v);
      // Delta is this bike minus the reference.
      delta.values.push_back(t.columns[own].values[i] - v);
    }
    t.columns.push_back(std::move(theirs));
    t.columns.push_back(std::move(delta));
  }
  return t;
}

// Names the antisquat_geometry columns by the cogs' teeth, from the bike.
void name_cogs(Tabulated& t, const Json& bike) {
  // cassetteSize [51, 10] names the columns "51T" and "10T"; without a number the names fall back
  // to "cog1" and "cogN".
  const Json& cogs = member(member(bike, "drivetrainInfo"), "cassetteSize");
  const auto teeth = [&](std::size_t i) {
    return cogs.is_array() && i < cogs.size() && cogs[i].is_number() ? std::to_string(std::lround(cogs[i].get<double>())) + "T"
                                                                      : std::string(i == 0 ? "cog1" : "cogN");
  };
  for (auto& c : t.columns) {
    if (c.name == "first") c.name = teeth(0);
    // The last cog's index; with no cassette list it is 1, which falls back to "cogN".
    if (c.name == "last") c.name = teeth(cogs.is_array() && !cogs.empty() ? cogs.size() - 1 : 1);
  }
  // One column when the largest and smallest cog are one.
  if (t.columns.size() == 4 && t.columns[2].name == t.columns[3].name) t.columns.pop_back();
}

// antisquat_geometry's places at each station: the rear wheel's instant
// centre, the rear axle, and where the chain's top run leaves the chainring
// (or a frame idler) toward the first cog; from the travel sweep, which poses
// the linkage every 2.5 mm of shock travel.
void add_places(Tabulated& t, const Json& bike) {
  using pivrax::Vec2;
  // Column 0 of the table is the shockMm stations.
  const std::vector<double>& at = t.columns[0].values;
  std::vector<Column> places{{"icX", {}}, {"icY", {}}, {"axleX", {}}, {"axleY", {}}, {"tangentX", {}}, {"tangentY", {}}};
  // Every place gets an all-NaN column, so the table keeps the same columns when the sweep cannot
  // be read.
  const auto none = [&] {
    for (auto& c : places) c.values.assign(at.size(), NAN);
    for (auto& c : places) t.columns.push_back(std::move(c));
  };
  const std::vector<float> buf = pivrax::solve_sweep(bike.dump(), kStationMm);
  // The header must match exactly, otherwise every place is NaN.
  if (buf.size() < 8 || buf[0] != 2 || buf[1] != 0 || buf[3] != pivrax::kPointCount) return none();
  const auto states = static_cast<std::size_t>(buf[2]), links = static_cast<std::size_t>(buf[4]);
  constexpr std::size_t kPoints = pivrax::kPointCount;
  // Offsets by the sweep buffer's layout: an 8-entry header and one entry per link, then one value
  // per state, then each state's points as x, y pairs, then three entries per link per state, then
  // two per state for the instant centre. The total length must match exactly.
  const std::size_t lengths = 8 + links, points = lengths + states, centres = points + states * kPoints * 2 + states * links * 3;
  if (states == 0 || buf.size() != centres + states * 2) return none();

  const Json& info = bike["solverInfo"];
  const Json& drive = member(bike, "drivetrainInfo");
  const Json& cogs = member(drive, "cassetteSize");
  const bool idler = number_in(info, "usesIdler", 0) != 0;
  // When the matching ...AttachedTo value is nonzero, the tangent columns stay NaN.
  const bool riding = idler ? number_in(info, "idlerAttachedTo", 0) != 0 : number_in(info, "bbAttachedTo", 0) != 0;
  const double teeth = cogs.is_array() && !cogs.empty() && cogs[0].is_number() ? cogs[0].get<double>() : NAN;
  const double r_cog = pivrax::pitch_radius(teeth);
  const double r_front = pivrax::pitch_radius(number_in(drive, idler ? "idlerSize" : "chainringSize", 0.0));

  std::vector<double> travel;
  std::vector<std::array<double, 6>> rows;
  for (std::size_t k = 0; k < states; ++k) {
    // Travel is the change of the per-state value from state 0.
    const double moved = std::abs(static_cast<double>(buf[lengths + k]) - static_cast<double>(buf[lengths]));
    // Stops at the first state that does not increase it, so the rows used for interpolation rise.
    if (!travel.empty() && !(moved > travel.back())) break;
    const auto point = [&](int i) {
      const std::size_t o = points + (k * kPoints + static_cast<std::size_t>(i)) * 2;
      return Vec2{buf[o], buf[o + 1]};
    };
    const Vec2 axle = point(pivrax::REAR_WHEEL);
    std::array<double, 6> row{buf[centres + 2 * k], buf[centres + 2 * k + 1], axle.x, axle.y, NAN, NAN};
    if (!riding && std::isfinite(r_cog) && r_front > 0) {
      const Vec2 front = point(idler ? pivrax::IDLER : pivrax::BB);
      // Only the second point of the tangent run is kept; no run leaves the tangent NaN.
      if (const auto run = pivrax::kinematic::tangent(axle, front, r_cog, r_front)) {
        row[4] = (*run)[1].x;
        row[5] = (*run)[1].y;
      }
    }
    travel.push_back(moved);
    rows.push_back(row);
  }
  for (std::size_t c = 0; c < places.size(); ++c) {
    std::vector<double> values;
    for (const auto& r : rows) values.push_back(r[c]);
    // Each place is read at the table's shockMm stations against the travel gathered above.
    for (double x : at) places[c].values.push_back(sample_at(travel, values, x));
  }
  for (auto& c : places) t.columns.push_back(std::move(c));
}

Json shape(const Solved& s, const std::string& basis) {
  const auto wheel = head(s.wheel, s.rising);
  const auto lev = head(curve(s, "leverage", basis), s.rising);
  // `lev` holds at least two entries since the solve is ok.
  const double first = lev.front(), last = lev.back(), travel = wheel.back();
  // A ratio that is not a number somewhere, or none at the start, has no shape.
  if (!(std::abs(first) > 1e-9) || !std::all_of(lev.begin(), lev.end(), [](double v) { return std::isfinite(v); })) {
    return nullptr;
  }
  // Percent fall from the first ratio: with a first of 3.0, a fall from 2.8 to 2.5 reads 10.
  const auto fall = [&](double a, double b) { return 100.0 * (a - b) / first; };
  Json thirds = Json::array();
  for (int k = 0; k < 3; ++k) {
    // Falls over the first, middle and last thirds of the rising wheel travel.
    thirds.push_back(fall(sample_at(wheel, lev, travel * k / 3), sample_at(wheel, lev, travel * (k + 1) / 3)));
  }
  std::size_t hi = 0, lo = 0;
  for (std::size_t i = 0; i < lev.size(); ++i) {
    // On ties the earliest state is kept.
    if (lev[i] > lev[hi]) hi = i;
    if (lev[i] < lev[lo]) lo = i;
  }
  Json reversals = Json::array();
  int sign = 0;
  for (std::size_t i = 1; i < lev.size(); ++i) {
    const double d = lev[i] - lev[i - 1];
    // Changes under 1e-6 are skipped, so flat stretches neither count as a reversal nor reset the
    // direction.
    if (std::abs(d) < 1e-6) continue;
    const int now = d > 0 ? 1 : -1;
    // Ratios 3.0, 2.8, 2.9 turn at the second state, so wheel[1] is recorded.
    if (sign != 0 && now != sign) reversals.push_back(wheel[i - 1]);
    sign = now;
  }
  return Json{{"progressionPct", fall(first, last)},
              {"progressionByThirdPct", thirds},
              {"max", value_at(lev[hi], wheel[hi])},
              {"min", value_at(lev[lo], wheel[lo])},
              {"monotonic", reversals.empty()},
              {"slopeReversals", reversals}};
}

// The refused fields go back so the caller can see why.
Json unsolved(const Solved& s) { return Json{{"solved", false}, {"invalidParams", s.invalid}}; }

Json evaluation_of(const Json& bike, const Solved& s, const std::vector<std::string>& curves,
                   const std::vector<Reference>& refs, const std::string& basis) {
  // An unsolved bike gets no tables, references or shape.
  if (!s.ok) return unsolved(s);
  Json named = Json::object();
  for (const auto& name : curves) {
    auto t = tabulate(s, name, basis, refs);
    if (name == "antisquat_geometry") {
      // Names go on before the places are added, since name_cogs may drop the fourth column.
      name_cogs(t, bike);
      add_places(t, bike);
    }
    named[name] = t.json();
  }
  Json references = Json::array();
  for (const auto& ref : refs) {
    // Each reference reports its end and its score, null where it cannot be scored.
    references.push_back({{"label", ref.label}, {"end", reference_end(ref, basis)}, {"score", score(bike, s, ref, basis)}});
  }
  Json record{{"solved", true},
              {"travelMm", s.travel()},
              {"strokeMm", s.stroke()},
              {"leverage", tabulate(s, "leverage", basis, refs).json()},
              {"shape", shape(s, basis)},
              {"curves", std::move(named)},
              {"references", std::move(references)}};
  // A shape with no finite ratio cannot be reported: the bike counts as unsolved.
  if (record["shape"].is_null()) return unsolved(s);
  return record;
}

// {rms, maxAbs, end} of a table's first delta column; null without one.
Json residual(const Tabulated& t) {
  // The first delta column belongs to the first reference that applies to the table.
  const auto col = std::find_if(t.columns.begin(), t.columns.end(), [](const Column& c) { return c.name.ends_with("Delta"); });
  if (col == t.columns.end()) return nullptr;
  double sum = 0, max_abs = 0;
  std::size_t n = 0;
  for (double v : col->values) {
    if (!std::isfinite(v)) continue;
    sum += v * v;
    max_abs = std::max(max_abs, std::abs(v));
    ++n;
  }
  // Null when no delta is finite; `end` is the last station's delta and may be null alone.
  if (n == 0) return nullptr;
  return Json{{"rms", std::sqrt(sum / static_cast<double>(n))}, {"maxAbs", max_abs}, {"end", nullable(col->values.back())}};
}

Json batch_row(const Json& bike, const Solved& s, const std::vector<Reference>& refs, const std::string& basis,
               bool with_table) {
  if (!s.ok) return unsolved(s);
  // The table is built even when it is not sent, since the residual comes from it.
  const auto table = tabulate(s, "leverage", basis, refs);
  const Json sh = shape(s, basis);
  if (sh.is_null()) return unsolved(s);
  Json total = nullptr;
  if (!refs.empty()) {
    // A batch row is scored against its first reference only.
    const Json sc = score(bike, s, refs.front(), basis);
    if (!sc.is_null()) total = sc["total"];
  }
  return Json{{"solved", true},
              {"travelMm", s.travel()},
              {"strokeMm", s.stroke()},
              {"progressionPct", sh["progressionPct"]},
              {"score", total},
              {"residual", residual(table)},
              {"leverage", with_table ? table.json() : Json(nullptr)}};
}

// ---- the tools' inputs -----------------------------------------------------------

std::vector<std::string> curve_names(const Json& args) {
  std::vector<std::string> out;
  const Json& curves = member(args, "curves");
  if (curves.is_null()) return out;
  // Missing `curves` means none; anything but a list is refused.
  if (!curves.is_array()) throw invalid("`curves` must be a list of curve names.");
  for (const auto& c : curves) {
    if (!c.is_string() || !kCurveNames.contains(c.get<std::string>())) {
      // The offending value is quoted, cut to 80 characters.
      throw invalid("`curves` names a curve an evaluation cannot add: " + c.dump().substr(0, 80) + ".");
    }
    // Duplicates are dropped and the first order kept.
    if (std::find(out.begin(), out.end(), c.get<std::string>()) == out.end()) out.push_back(c);
  }
  return out;
}

std::set<std::size_t> table_indexes(const Json& args, std::size_t limit) {
  std::set<std::size_t> out;
  const Json& tables = member(args, "tables");
  if (tables.is_null()) return out;
  if (!tables.is_array() || tables.size() > kMaxTables) throw invalid("`tables` lists at most 16 candidate indexes.");
  for (const auto& t : tables) {
    // Indexes are checked against `limit`; duplicates collapse in the set.
    if (!t.is_number_integer() || t.get<long long>() < 0 || t.get<long long>() >= static_cast<long long>(limit)) {
      throw invalid("`tables` holds candidate indexes from 0 to " + std::to_string(limit - 1) + ".");
    }
    out.insert(t.get<std::size_t>());
  }
  return out;
}

std::set<int> patchable(const Json& app) {
  const Json& list = member(app, "patchablePoints");
  // Required: the points the back-end may move in the payload itself.
  if (!list.is_array()) throw bad_reply("patchablePoints is not a list");
  std::set<int> out;
  for (const auto& p : list) {
    if (!p.is_number_integer()) throw bad_reply("patchablePoints holds something other than point numbers");
    out.insert(p.get<int>());
  }
  return out;
}

int axis_index(const Json& axis) {
  if (axis == "x") return 0;
  if (axis == "y") return 1;
  // Also checks the axis where its index is not needed.
  throw invalid("An axis is \"x\" or \"y\".");
}

// Sets one coordinate of a free point in the payload.
void move_point(Json& bike, const std::set<int>& free, const Json& point, const Json& axis, double value, const char* tool) {
  // Checks run in this order: point number, freedom, range in the payload, finite value.
  if (!point.is_number_integer()) throw invalid("A move names its point by number.");
  const int p = point.get<int>();
  if (!free.contains(p)) {
    throw Refusal("refused", "Point " + std::to_string(p) + " is not free, so " + tool +
                                 " cannot move it in the solver input; measure it with `sensitivity` or `evaluate` "
                                 "(whose operations keep its constraint), or move it with `edit_bike`.");
  }
  if (p < 0 || static_cast<std::size_t>(p) >= bike["points"].size()) throw bad_reply("a free point is not among the bike's points");
  if (!std::isfinite(value)) throw invalid("A move's value must be a finite number.");
  bike["points"][p][axis_index(axis)] = value;
}

Json edit_measures(const Json& app) {
  Json out = Json::object();
  // All four must be lists; they are copied to the output unchanged.
  for (const char* key : {"ops", "geometry", "chipGeometry", "linkSpans"}) {
    const Json& v = member(app, key);
    if (!v.is_array()) throw bad_reply(std::string(key) + " is not a list");
    out[key] = v;
  }
  return out;
}

// ---- the tools -------------------------------------------------------------------

Json finish_evaluate(const Json& args, const Json& app, bool with_extras) {
  const std::string basis = basis_of(app);
  Json out = edit_measures(app);
  // edit_bike reads neither curves nor references even when they are given.
  const auto curves = with_extras ? curve_names(args) : std::vector<std::string>{};
  const auto refs = with_extras ? read_references(member(app, "references")) : std::vector<Reference>{};
  // Basis and measures are checked before the payload is parsed.
  const Json bike = payload_of(member(app, "solverPayload"), "solverPayload");
  const Solved s = solve(bike);
  out["basis"] = basis;
  out["evaluation"] = evaluation_of(bike, s, curves, refs, basis);
  return out;
}

std::vector<Reference> one_reference(const Json& app) {
  const Json& handed = member(app, "reference");
  // A missing reference gives an empty list, so batch rows carry a null score.
  if (handed.is_null()) return {};
  return {read_reference(handed, 0)};
}

Json finish_batch(const Json& args, const Json& app) {
  const std::string basis = basis_of(app);
  const Json bike = payload_of(member(app, "solverPayload"), "solverPayload");
  const auto free = patchable(app);
  const Json& candidates = member(args, "candidates");
  // Candidates come from the tool's arguments here, applied to the one payload the reply hands on.
  if (!candidates.is_array() || candidates.empty() || candidates.size() > kMaxBatch) {
    throw invalid("`candidates` holds 1 to 64 lists of moves.");
  }
  const auto tables = table_indexes(args, kMaxBatch);
  std::vector<Json> bikes;
  // Each candidate starts from a copy of the bike; moves apply in order, so a later move of the
  // same coordinate wins.
  for (const auto& moves : candidates) {
    if (!moves.is_array() || moves.empty() || moves.size() > kMaxMoves) throw invalid("Each candidate holds 1 to 40 moves.");
    Json moved = bike;
    for (const auto& m : moves) {
      if (!m.is_object() || !finite_number(member(m, "value"))) throw invalid("A move is {point, axis, value}.");
      move_point(moved, free, member(m, "point"), member(m, "axis"), m["value"].get<double>(), "evaluate_batch");
    }
    bikes.push_back(std::move(moved));
  }
  const auto refs = one_reference(app);
  std::vector<Json> rows(bikes.size());
  // Solving happens inside the workers; each row is written to its own slot.
  parallel_for(bikes.size(), [&](std::size_t i) { rows[i] = batch_row(bikes[i], solve(bikes[i]), refs, basis, tables.contains(i)); });
  return Json{{"basis", basis}, {"candidates", rows}};
}

Json finish_chip_batch(const Json& args, const Json& app) {
  const std::string basis = basis_of(app);
  // Unlike evaluate_batch, the candidates come from the page's reply, each with its own solver
  // payload.
  const Json& candidates = member(app, "candidates");
  if (!candidates.is_array() || candidates.empty() || candidates.size() > kMaxChipBatch) {
    throw bad_reply("it holds no list of 1 to 16 candidates");
  }
  const auto tables = table_indexes(args, kMaxChipBatch);
  struct Candidate {
    Json bike, stored, geometry;
  };
  std::vector<Candidate> list;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Json& c = candidates[i];
    const std::string where = "candidate " + std::to_string(i);
    Candidate k;
    k.bike = payload_of(member(c, "solverPayload"), where + "'s solverPayload");
    const Json& ops = member(c, "ops");
    if (!ops.is_array() || ops.size() > kMaxStored) throw bad_reply(where + "'s ops are not a list of at most 24");
    k.stored = Json::array();
    // One entry per op in order, null for an op without "stored".
    for (const auto& op : ops) k.stored.push_back(op.is_object() && op.contains("stored") ? op["stored"] : Json(nullptr));
    k.geometry = Json::object();
    const Json& geometry = member(c, "geometry");
    if (!geometry.is_null() && !geometry.is_object()) throw bad_reply(where + "'s geometry is not an object");
    if (geometry.is_object()) {
      for (const auto& [key, v] : geometry.items()) {
        // Non-finite geometry values are left out.
        if (finite_number(v)) k.geometry[key] = v;
      }
    }
    list.push_back(std::move(k));
  }
  const auto refs = one_reference(app);
  std::vector<Json> rows(list.size());
  parallel_for(list.size(), [&](std::size_t i) {
    Json row = batch_row(list[i].bike, solve(list[i].bike), refs, basis, tables.contains(i));
    row["stored"] = list[i].stored;
    // Geometry is attached only to solved rows.
    if (row["solved"] == true) row["geometry"] = list[i].geometry;
    rows[i] = std::move(row);
  });
  return Json{{"basis", basis}, {"candidates", rows}};
}

Json finish_sensitivity(const Json& args, const Json& app) {
  const std::string basis = basis_of(app);
  const Json bike = payload_of(member(app, "solverPayload"), "solverPayload");
  const auto free = patchable(app);
  const Json& coordinates = member(args, "coordinates");
  if (!coordinates.is_array() || coordinates.empty() || coordinates.size() > kMaxCoordinates) {
    throw invalid("`coordinates` holds 1 to 12 coordinates.");
  }
  // One mm each way unless deltaMm is given.
  double delta = 1;
  if (const Json& d = member(args, "deltaMm"); !d.is_null()) {
    if (!finite_number(d) || d.get<double>() < 0.1 || d.get<double>() > 10) throw invalid("`deltaMm` is from 0.1 to 10 mm.");
    delta = d.get<double>();
  }
  const Json& previewed = member(app, "previewed");
  if (!previewed.is_array()) throw bad_reply("previewed is not a list");

  // The two solver inputs of each coordinate: moved here when the point is
  // free, else as the page previewed them.
  struct Side {
    std::string label;
    Json plus, minus;
  };
  std::vector<Side> sides;
  std::set<std::string> seen;
  for (const auto& c : coordinates) {
    const Json& point = member(c, "point");
    const Json& axis = member(c, "axis");
    if (!point.is_number_integer()) throw invalid("A coordinate names its point by number.");
    // Checked before the label is built, since the label reads the axis as text.
    axis_index(axis);
    std::string label = "p";
    label += std::to_string(point.get<int>());
    label += '.';
    label += axis.get<std::string>();
    // Labels read like "p4.x"; a second listing of the same coordinate is refused.
    if (!seen.insert(label).second) throw invalid("A coordinate may be listed once.");
    Side side{label, {}, {}};
    // A free point is moved here, delta either way from where it stands; any other coordinate
    // needs the page's previewed pair.
    if (free.contains(point.get<int>())) {
      const int p = point.get<int>();
      if (static_cast<std::size_t>(p) >= bike["points"].size()) throw bad_reply("a free point is not among the bike's points");
      const double at = bike["points"][p][axis_index(axis)].get<double>();
      side.plus = bike;
      side.minus = bike;
      move_point(side.plus, free, point, axis, at + delta, "sensitivity");
      move_point(side.minus, free, point, axis, at - delta, "sensitivity");
    } else {
      const auto it = std::find_if(previewed.begin(), previewed.end(),
                                   [&](const Json& e) { return member(e, "point") == point && member(e, "axis") == axis; });
      if (it == previewed.end()) throw bad_reply("coordinate " + label + " is neither free nor previewed");
      side.plus = payload_of(member(*it, "plus"), label + " plus");
      side.minus = payload_of(member(*it, "minus"), label + " minus");
    }
    sides.push_back(std::move(side));
  }

  // Slot 0 is the bike itself; coordinate k uses slot 2k + 1 for plus and 2k + 2 for minus.
  std::vector<Solved> solved(1 + 2 * sides.size());
  parallel_for(solved.size(), [&](std::size_t i) {
    solved[i] = solve(i == 0 ? bike : (i % 2 == 1 ? sides[(i - 1) / 2].plus : sides[(i - 1) / 2].minus));
  });
  const Solved& base = solved[0];
  // Nothing is reported for the coordinates when the bike itself does not solve.
  if (!base.ok) return Json{{"basis", basis}, {"sensitivity", unsolved(base)}};
  // Rates are sampled at the base bike's stations, each side read against its own shock travel.
  const auto at = stations(base);
  std::vector<Column> columns{{"shockMm", at}, {"wheelMm", {}}};
  for (double x : at) columns[1].values.push_back(sample_at(base.shock, base.wheel, x));
  Json rates = Json::array();
  for (std::size_t k = 0; k < sides.size(); ++k) {
    const Solved& plus = solved[1 + 2 * k];
    const Solved& minus = solved[2 + 2 * k];
    Column col{sides[k].label, {}};
    const bool both = plus.ok && minus.ok;
    const auto lp = both ? curve(plus, "leverage", basis) : std::vector<double>{};
    const auto lm = both ? curve(minus, "leverage", basis) : std::vector<double>{};
    for (double x : at) {
      // A central difference per mm: with delta 1 and ratios 2.61 and 2.55, the rate is 0.06 / 2 =
      // 0.03. Either side unsolved gives NaN.
      col.values.push_back(both ? (sample_at(plus.shock, lp, x) - sample_at(minus.shock, lm, x)) / (2 * delta) : NAN);
    }
    columns.push_back(std::move(col));
    Json progression = nullptr, travel = nullptr;
    const Json sp = both ? shape(plus, basis) : Json(), sm = both ? shape(minus, basis) : Json();
    if (!sp.is_null() && !sm.is_null()) {
      // Rates stay null unless both sides have a shape.
      progression = nullable((sp["progressionPct"].get<double>() - sm["progressionPct"].get<double>()) / (2 * delta));
      travel = nullable((plus.travel() - minus.travel()) / (2 * delta));
    }
    rates.push_back({{"label", sides[k].label}, {"progressionPct", progression}, {"travelMm", travel}});
  }
  return Json{{"basis", basis},
              {"sensitivity", {{"solved", true}, {"leverage", table_json(columns)}, {"coordinates", rates}}}};
}


// ---- fit -------------------------------------------------------------------------

constexpr double kBoxLimit = 300;      // mm a box reaches either way
constexpr double kSpanLimit = 2000;    // mm
// Also NLopt's constraint tolerance, at a fifth of this.
constexpr double kSpanTolerance = 0.05;  // a span limit counts as met this close
// Also the margin within which a fitted coordinate is reported as pinned.
constexpr double kEdgeMm = 1e-3;       // a coordinate this close to its box's side is pinned there
constexpr std::size_t kMaxFree = 12;
constexpr std::size_t kMaxLimits = 4;
constexpr std::size_t kMaxVariants = 8;
// At most this many moved points are listed in a fit's result.
constexpr std::size_t kMaxMovesReported = 13;
// The objective's value for an unsolved or unscored trial, and the starting best.
constexpr double kInfeasible = 1e6;

struct Box {
  // False when the axis was not given; such an axis adds no variable.
  bool given = false;
  // Offsets from where the point stands, with min at most 0 and max at least 0.
  double min = 0, max = 0;
};
struct FreePoint {
  int point = 0;
  Box x, y;
};
struct SpanLimit {
  int link = 0;
  std::optional<double> min, max;
};
struct FitStudy {
  std::vector<FreePoint> free;
  std::vector<SpanLimit> limits;
};

// A missing side reads 0: {"max": 5} gives a box from 0 to 5 mm.
Box read_box(const Json& box) {
  Box b;
  if (box.is_null()) return b;
  if (!box.is_object()) throw invalid("A box is {min, max} in mm about the point.");
  for (const auto& [key, v] : box.items()) {
    if (key != "min" && key != "max") throw invalid("A box has only `min` and `max`.");
    if (!finite_number(v)) throw invalid("A box's `min` and `max` are numbers.");
  }
  b.given = true;
  b.min = number_in(box, "min", 0.0);
  b.max = number_in(box, "max", 0.0);
  // Both sides must straddle the point and stay within 300 mm.
  if (b.min < -kBoxLimit || b.min > 0 || b.max < 0 || b.max > kBoxLimit) {
    throw invalid("A box's `min` is from -300 to 0 mm and its `max` from 0 to 300 mm.");
  }
  return b;
}

std::vector<FreePoint> read_free(const Json& free) {
  // One to twelve points, each listed once.
  if (!free.is_array() || free.empty() || free.size() > kMaxFree) throw invalid("`free` lists 1 to 12 points.");
  std::vector<FreePoint> out;
  std::set<int> seen;
  for (const auto& f : free) {
    if (!f.is_object() || !member(f, "point").is_number_integer()) throw invalid("A free point is {point, x, y}.");
    FreePoint p;
    p.point = f["point"].get<int>();
    if (!seen.insert(p.point).second) throw invalid("A point may be listed once.");
    // A point with neither axis is refused; an axis given as null is kept as not given.
    if (!f.contains("x") && !f.contains("y")) throw invalid("A free point needs `x`, `y` or both.");
    p.x = read_box(member(f, "x"));
    p.y = read_box(member(f, "y"));
    out.push_back(p);
  }
  return out;
}

std::vector<SpanLimit> read_limits(const Json& limits) {
  std::vector<SpanLimit> out;
  if (limits.is_null()) return out;
  const Json& spans = member(limits, "linkSpans");
  // A non-object limits yields a null linkSpans, so one test covers both.
  if (!limits.is_object() || !spans.is_array() || spans.size() > kMaxLimits) {
    throw invalid("`limits` is {linkSpans: at most 4 limits}.");
  }
  std::set<int> seen;
  for (const auto& l : spans) {
    if (!l.is_object() || !member(l, "link").is_number_integer()) throw invalid("A limit is {link, min, max}.");
    SpanLimit limit;
    limit.link = l["link"].get<int>();
    if (!seen.insert(limit.link).second) throw invalid("A link may be limited once.");
    for (const char* side : {"min", "max"}) {
      const Json& v = member(l, side);
      if (v.is_null()) continue;
      if (!finite_number(v) || v.get<double>() < 0 || v.get<double>() > kSpanLimit) {
        throw invalid("A limit's `min` and `max` are from 0 to 2000 mm.");
      }
      (std::string(side) == "min" ? limit.min : limit.max) = v.get<double>();
    }
    // A limit with neither side is refused.
    if (!limit.min && !limit.max) throw invalid("A limit needs `min`, `max` or both.");
    if (limit.min && limit.max && *limit.min > *limit.max) throw invalid("A limit needs `min` no greater than `max`.");
    out.push_back(limit);
  }
  return out;
}

// Indexes are not checked here; callers keep them within the points.
double distance(const Json& points, int a, int b) {
  return std::hypot(points[a][0].get<double>() - points[b][0].get<double>(),
                    points[a][1].get<double>() - points[b][1].get<double>());
}

// One study: free coordinates (dx or dy of a point, or the angle of a
// fixed-length shock's eye about the other) searched from where the points stand.
class Fit {
 public:
  // Keeps references to the bike, reference and links, which must outlive the fit; finish_fit's
  // locals do. `evaluations` caps NLopt's evaluations and `deadline` is shared by every study.
  Fit(const Json& bike, const Reference& ref, const std::string& basis, const FitStudy& study,
      const std::map<int, std::vector<int>>& links, int evaluations, std::chrono::steady_clock::time_point deadline)
      : bike_(bike), ref_(ref), basis_(basis), study_(study), links_(links), budget_(evaluations), deadline_(deadline) {}

  Json run() {
    const Json& points = bike_["points"];
    // Checks the study against this bike before any solving.
    for (const auto& f : study_.free) {
      if (f.point < 0 || static_cast<std::size_t>(f.point) >= points.size()) {
        return infeasible("Point " + std::to_string(f.point) + " is not a point of this bike");
      }
    }
    for (const auto& l : study_.limits) {
      if (!links_.contains(l.link)) {
        return infeasible("This bike has no link " + std::to_string(l.link) + " to limit");
      }
    }
    const Solved base = solve(bike_);
    // A bike that does not solve as given is not fitted.
    if (!base.ok) return infeasible("The bike does not solve, so it cannot be fitted");
    const auto [rx, ry] = ref_.over_travel(ref_.target.empty() ? "leverage" : ref_.target, basis_);
    // The bike must score against the reference before the search starts.
    if (rx.size() < 2 || score(bike_, base, ref_, basis_).is_null()) {
      return infeasible("The reference cannot be solved or scored, so there is nothing to fit to");
    }
    // Candidates are solved with a stroke that reaches the reference's travel, on the first cog.
    work_ = bike_;
    if (auto dt = work_.find("drivetrainInfo"); dt != work_.end() && dt->is_object()) {
      auto cogs = dt->find("cassetteSize");
      if (cogs != dt->end() && cogs->is_array() && cogs->size() > 1) *cogs = Json::array({(*cogs)[0]});
    }
    // Trials get a stroke reaching the reference's end, as `score` would give them, so trials that
    // fall short are not penalised for the stroke alone.
    work_["solverInfo"]["shockStroke"] = floated_stroke(work_, rx.back());
    build_variables();

    // The search starts from zero offsets, the bike as it stands; `best_x_` starts there too, so a
    // failed search still has a position to check.
    std::vector<double> x(vars_.size(), 0.0);
    best_x_ = x;
    std::string stopped = "converged";
    if (!vars_.empty()) {
      const auto n = static_cast<unsigned>(vars_.size());
      const bool constrained = !study_.limits.empty() || shock_fixed_;
      // COBYLA is used whenever there are constraints, since BOBYQA takes only bounds, and for a
      // single variable.
      nlopt_opt opt = nlopt_create(constrained || n < 2 ? NLOPT_LN_COBYLA : NLOPT_LN_BOBYQA, n);
      nlopt_set_lower_bounds(opt, lower_.data());
      nlopt_set_upper_bounds(opt, upper_.data());
      std::vector<double> step(n);
      // An eighth of each variable's range, at least 1e-4: a box from -10 to 10 starts with 2.5 mm
      // steps.
      for (unsigned i = 0; i < n; ++i) step[i] = std::max((upper_[i] - lower_[i]) / 8, 1e-4);
      nlopt_set_initial_step(opt, step.data());
      nlopt_set_min_objective(opt, &Fit::objective, this);
      // Span limits and a swung eye's box are the search's constraints.
      for (const auto& l : study_.limits) {
        // Every constraint is pushed before any address is handed to NLopt, so later pushes cannot
        // move them.
        if (l.min) constraints_.push_back({this, l.link, 0});
        if (l.max) constraints_.push_back({this, l.link, 1});
      }
      // One constraint covers every swung eye's box.
      if (std::any_of(vars_.begin(), vars_.end(), [](const Var& v) { return v.kind == 2; })) constraints_.push_back({this, -1, 2});
      for (auto& c : constraints_) nlopt_add_inequality_constraint(opt, &Fit::constraint, &c, kSpanTolerance / 5);
      nlopt_set_maxeval(opt, budget_);
      nlopt_set_xtol_abs1(opt, 1e-4);
      nlopt_set_ftol_abs(opt, 1e-9);
      // Kept so the objective can force a stop when the deadline passes.
      opt_ = opt;
      double f = 0;
      const nlopt_result r = nlopt_optimize(opt, x.data(), &f);
      nlopt_destroy(opt);
      opt_ = nullptr;
      // Running out of evaluations or time, or a forced stop at the deadline, reads "budget";
      // every other result keeps "converged".
      if (r == NLOPT_MAXEVAL_REACHED || r == NLOPT_MAXTIME_REACHED || r == NLOPT_FORCED_STOP) stopped = "budget";
    }
    return report(stopped);
  }

 private:
  struct Var {
    int point;
    int kind;  // 0: x, 1: y, 2: angle of the point about `about`
    int about = -1;
  };

  // Appends the final stop to the reason.
  static Json infeasible(const std::string& reason) { return Json{{"feasible", false}, {"reason", reason + "."}}; }

  const FreePoint* free_of(int point) const {
    for (const auto& f : study_.free) {
      if (f.point == point) return &f;
    }
    // Null when the point is not free in this study.
    return nullptr;
  }

  void build_variables() {
    const Json& info = bike_["solverInfo"];
    // Only a value of exactly 1 counts as a fixed-length shock.
    shock_fixed_ = number_in(info, "shockLengthFixed", 0) == 1;
    const Json& points = bike_["points"];
    // Points 2 and 3 are the shock's eyes; their distance is the length a swung eye keeps.
    if (points.size() > 3) shock_length_ = distance(points, 2, 3);
    const FreePoint* eye2 = shock_fixed_ ? free_of(2) : nullptr;
    const FreePoint* eye3 = shock_fixed_ ? free_of(3) : nullptr;
    for (const auto& f : study_.free) {
      // With a fixed shock, point 3 swings about point 2 when 3 is free; point 2 swings about 3
      // only when 3 is not free. When both are free, 2 moves by its own box and 3 swings about it.
      const bool swung = (f.point == 3 && eye3) || (f.point == 2 && eye2 && !eye3);
      if (swung) {
        // The eye swings about the other; its box bounds the angle.
        const int about = f.point == 3 ? 2 : 3;
        // Reach adds the largest corner distance of the eye's box to that of its pivot's box, if
        // the pivot is free.
        const double reach = std::hypot(std::max(-f.x.min, f.x.max), std::max(-f.y.min, f.y.max)) +
                             (free_of(about) ? std::hypot(std::max(-free_of(about)->x.min, free_of(about)->x.max),
                                                          std::max(-free_of(about)->y.min, free_of(about)->y.max))
                                             : 0.0);
        // From the chord 2L sin(a / 2) = reach: L = 200 and reach = 20 give 2 asin(0.05), about
        // 0.1 rad each way. A reach of 2L or more allows the full half turn.
        const double half = reach >= 2 * shock_length_ ? M_PI : 2 * std::asin(reach / (2 * shock_length_));
        vars_.push_back({f.point, 2, about});
        lower_.push_back(-half);
        upper_.push_back(half);
        // One member holds the angle, as at most one eye swings.
        base_angle_ = std::atan2(points[f.point][1].get<double>() - points[about][1].get<double>(),
                                 points[f.point][0].get<double>() - points[about][0].get<double>());
        continue;
      }
      for (int k = 0; k < 2; ++k) {
        const Box& b = k == 0 ? f.x : f.y;
        // A box not given, or with no width, adds no variable.
        if (!b.given || !(b.max > b.min)) continue;
        vars_.push_back({f.point, k});
        lower_.push_back(b.min);
        upper_.push_back(b.max);
      }
    }
  }

  // The candidate's points; how far a swung eye lies outside its box.
  Json place(const double* x, double* outside) const {
    const Json& base = bike_["points"];
    Json points = base;
    *outside = 0;
    for (std::size_t i = 0; i < vars_.size(); ++i) {
      // Offsets apply first, so a swung eye turns about its pivot's moved position.
      if (vars_[i].kind < 2) points[vars_[i].point][vars_[i].kind] = base[vars_[i].point][vars_[i].kind].get<double>() + x[i];
    }
    for (std::size_t i = 0; i < vars_.size(); ++i) {
      if (vars_[i].kind != 2) continue;
      const auto& v = vars_[i];
      const double a = base_angle_ + x[i];
      const double px = points[v.about][0].get<double>() + shock_length_ * std::cos(a);
      const double py = points[v.about][1].get<double>() + shock_length_ * std::sin(a);
      // The eye is placed at the shock's length from its pivot at the trial angle.
      points[v.point] = Json::array({px, py});
      const FreePoint* f = free_of(v.point);
      const double dx = px - base[v.point][0].get<double>(), dy = py - base[v.point][1].get<double>();
      // Sums each axis's distance past its box's sides, measured from the eye's starting position.
      const auto over = [](double d, const Box& b) { return std::max({0.0, b.min - d, d - b.max}); };
      *outside += over(dx, f->x) + over(dy, f->y);
    }
    return points;
  }

  double span(const Json& points, int link) const {
    double out = 0;
    // links_ holds every limited link, as run checked before the search.
    const auto& members = links_.at(link);
    for (std::size_t i = 0; i < members.size(); ++i) {
      for (std::size_t j = i + 1; j < members.size(); ++j) {
        // Pairs with a point beyond the bike are skipped; a link of fewer than two points has a
        // span of 0.
        if (static_cast<std::size_t>(std::max(members[i], members[j])) < points.size()) {
          out = std::max(out, distance(points, members[i], members[j]));
        }
      }
    }
    return out;
  }

  // How far the candidate breaks its limits (span limits, a swung eye's box), in mm.
  double violation(const Json& points, double outside) const {
    // Never below `outside`, which is at least 0, so a trial within every limit reads 0 or a swung
    // eye's overshoot.
    double worst = outside;
    for (const auto& l : study_.limits) {
      const double s = span(points, l.link);
      if (l.min) worst = std::max(worst, *l.min - s);
      if (l.max) worst = std::max(worst, s - *l.max);
    }
    return worst;
  }

  Json with_points(const Json& bike, Json points) const {
    Json out = bike;
    out["points"] = std::move(points);
    // When the shock's length is not fixed, shockExtLength is rewritten from the moved eyes less
    // shockLength, so the solver sees the new eye distance.
    if (!shock_fixed_ && out["points"].size() > 3) {
      const double length = number_in(out["solverInfo"], "shockLength", 0.0);
      out["solverInfo"]["shockExtLength"] = distance(out["points"], 2, 3) - length;
    }
    return out;
  }

  struct Constraint {
    Fit* fit;
    int link;
    // Side 2 ignores `link`.
    int side;  // 0: the span's min, 1: its max, 2: the swung eyes' boxes
  };

  static double constraint(unsigned, const double* x, double*, void* data) {
    const auto& c = *static_cast<Constraint*>(data);
    double outside = 0;
    const Json points = c.fit->place(x, &outside);
    // NLopt counts a value at or below 0, within its tolerance, as met; a span min gives min -
    // span, positive when too short.
    if (c.side == 2) return outside;
    const double s = c.fit->span(points, c.link);
    for (const auto& l : c.fit->study_.limits) {
      // Limits are unique per link, so the first match is the one.
      if (l.link == c.link) return c.side == 0 ? *l.min - s : s - *l.max;
    }
    return 0;
  }

  static double objective(unsigned n, const double* x, double*, void* data) {
    auto& fit = *static_cast<Fit*>(data);
    // Counted per call.
    ++fit.evaluations_;
    double outside = 0;
    Json points = fit.place(x, &outside);
    const double broken = fit.violation(points, outside);
    // Trials that do not solve or score return kInfeasible, which pushes the search away from
    // them.
    double value = kInfeasible;
    const Json bike = fit.with_points(fit.work_, std::move(points));
    const Solved s = solve(bike);
    if (s.ok) {
      const Json sc = score(bike, s, fit.ref_, fit.basis_);
      if (!sc.is_null()) value = sc["total"].get<double>();
    }
    // The constraints hold the search within the limits; only a bike within them counts as found.
    const double cost = value;
    // Only a trial within the limits, to kSpanTolerance, can become the best; an outside trial
    // still returns its score so the search can move through.
    if (broken <= kSpanTolerance && value < kInfeasible && value < fit.best_) {
      fit.best_ = value;
      fit.best_x_.assign(x, x + n);
      fit.found_ = true;
    }
    // The deadline is shared, so a slow study also stops once the others have used the time.
    if (std::chrono::steady_clock::now() > fit.deadline_) nlopt_force_stop(fit.opt_);
    return cost;
  }

  Json report(const std::string& stopped) {
    // With no variables the unmoved bike is the result.
    if (!found_ && vars_.empty()) {
      found_ = true;
      best_x_.clear();
    }
    if (!found_) {
      double outside = 0;
      // Here `best_x_` is still the starting position, so spans are checked where the search
      // began.
      const Json points = place(best_x_.data(), &outside);
      for (const auto& l : study_.limits) {
        const double s = span(points, l.link);
        if ((l.min && s < *l.min - kSpanTolerance) || (l.max && s > *l.max + kSpanTolerance)) {
          return infeasible("Link " + std::to_string(l.link) + "'s span could not be kept within its limit" +
                            (stopped == "budget" ? " before the budget ran out" : ""));
        }
      }
      return infeasible("No fitted bike within the boxes and limits could be solved and scored");
    }
    double outside = 0;
    const Json base_points = bike_["points"];
    const Json points = place(best_x_.data(), &outside);
    // A swung eye may end slightly past its box; beyond kEdgeMm the fit is refused.
    if (outside > kEdgeMm) return infeasible("A free point finished outside its box");
    if (violation(points, 0) > kSpanTolerance) return infeasible("A link's span finished outside its limit");
    // The fitted bike with its own stroke, as the tables keep it.
    const Json fitted = with_points(bike_, points);
    const Solved own = solve(fitted);
    if (!own.ok) return infeasible("The fitted bike does not solve with its own stroke");
    // May be null when the fitted bike cannot reach and score the reference.
    const Json sc = score(fitted, own, ref_, basis_);

    Json moves = Json::array(), moved = Json::array();
    std::set<int> changed;
    for (std::size_t i = 0; i < points.size(); ++i) {
      // Distance of point i from where it started, via a two-point array.
      const double d = distance(Json::array({points[i], base_points[i]}), 0, 1);
      if (d > 1e-9) changed.insert(static_cast<int>(i));
    }
    // With a fixed shock both eyes are reported when either moves.
    if (shock_fixed_ && (changed.contains(2) || changed.contains(3))) changed.insert({2, 3});
    for (int p : changed) {
      if (moves.size() >= kMaxMovesReported) break;
      moves.push_back({{"point", p}, {"x", points[p][0]}, {"y", points[p][1]}});
      const double mm = distance(Json::array({points[p], base_points[p]}), 0, 1);
      // The unmoved eye of a fixed shock is listed among moves but not in `moved`.
      if (mm > 1e-9) moved.push_back({{"point", p}, {"mm", mm}});
    }
    Json spans = Json::array();
    // Every link whose span changed is listed, limited or not.
    for (const auto& [link, members] : links_) {
      const double before = span(base_points, link), after = span(points, link);
      if (std::abs(after - before) > 1e-9) spans.push_back({{"link", link}, {"before", before}, {"after", after}});
    }
    Json pinned = Json::array();
    for (const auto& f : study_.free) {
      for (int k = 0; k < 2; ++k) {
        const Box& b = k == 0 ? f.x : f.y;
        if (!b.given) continue;
        const double d = points[f.point][k].get<double>() - base_points[f.point][k].get<double>();
        const char* axis = k == 0 ? "x" : "y";
        // A box with no width is never reported as pinned.
        if (!(b.max > b.min)) continue;
        if (d <= b.min + kEdgeMm) {
          pinned.push_back({{"point", f.point}, {"axis", axis}, {"side", "min"}});
        } else if (d >= b.max - kEdgeMm) {
          pinned.push_back({{"point", f.point}, {"axis", axis}, {"side", "max"}});
        }
      }
    }
    Json active = Json::array();
    for (const auto& l : study_.limits) {
      const double s = span(points, l.link);
      // A limit within kSpanTolerance of a side counts as active; min is checked first.
      if (l.min && s <= *l.min + kSpanTolerance) active.push_back({{"link", l.link}, {"side", "min"}});
      else if (l.max && s >= *l.max - kSpanTolerance) active.push_back({{"link", l.link}, {"side", "max"}});
    }
    const Json sh = shape(own, basis_);
    if (sh.is_null()) return infeasible("The fitted bike has no leverage ratio through its travel");
    // A single reference, so the residual compares against it.
    std::vector<Reference> refs{ref_};
    return Json{{"feasible", true},
                {"moves", moves},
                {"score", sc},
                {"travelMm", own.travel()},
                {"strokeMm", own.stroke()},
                {"progressionPct", sh["progressionPct"]},
                {"residual", residual(tabulate(own, "leverage", basis_, refs))},
                {"moved", moved},
                {"linkSpans", spans},
                {"pinned", pinned},
                {"limitsActive", active},
                {"stopped", stopped}};
  }

  // References into finish_fit's locals; the Fit must not outlive that call.
  const Json& bike_;
  const Reference& ref_;
  const std::string basis_;
  const FitStudy study_;
  const std::map<int, std::vector<int>>& links_;
  const int budget_;
  const std::chrono::steady_clock::time_point deadline_;
  Json work_;
  std::vector<Var> vars_;
  std::vector<double> lower_, upper_;
  bool shock_fixed_ = false;
  double shock_length_ = 0, base_angle_ = 0;
  nlopt_opt opt_ = nullptr;
  std::vector<Constraint> constraints_;
  int evaluations_ = 0;
  double best_ = kInfeasible;
  std::vector<double> best_x_;
  bool found_ = false;
};

Json finish_fit(const Json& args, const Json& app) {
  const std::string basis = basis_of(app);
  const Json bike = payload_of(member(app, "solverPayload"), "solverPayload");
  // The base study's free points and limits are read even when variants replace them.
  const FitStudy base{read_free(member(args, "free")), read_limits(member(args, "limits"))};
  std::vector<FitStudy> studies;
  const Json& variants = member(args, "variants");
  if (variants.is_null()) {
    studies.push_back(base);
  } else {
    if (!variants.is_array() || variants.empty() || variants.size() > kMaxVariants) throw invalid("`variants` lists 1 to 8 studies.");
    for (const auto& v : variants) {
      if (!v.is_object()) throw invalid("A variant is {free, limits}.");
      // A variant without `free` or `limits` takes the base study's.
      studies.push_back({v.contains("free") ? read_free(v["free"]) : base.free,
                         v.contains("limits") ? read_limits(v["limits"]) : base.limits});
    }
  }
  std::map<int, std::vector<int>> links;
  const Json& listed = member(app, "links");
  if (!listed.is_array()) throw bad_reply("links is not a list");
  for (const auto& l : listed) {
    if (!member(l, "link").is_number_integer() || !member(l, "points").is_array()) throw bad_reply("a link is not {link, points}");
    std::vector<int> members;
    for (const auto& p : l["points"]) {
      if (!p.is_number_integer() || p.get<int>() < 0) throw bad_reply("a link's points are not point numbers");
      members.push_back(p.get<int>());
    }
    // A link listed twice keeps its last points.
    links[l["link"].get<int>()] = std::move(members);
  }
  // The reference is required; a missing one is refused as not an object.
  const Reference ref = read_reference(member(app, "reference"), 0);

  // One deadline for all studies, which run side by side.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFitMilliseconds);
  // Evaluations are split evenly between studies, at least 20 each, so more variants search less
  // each.
  const int share = std::max(20, kFitSolves / static_cast<int>(studies.size()));
  std::vector<Json> rows(studies.size());
  // Each study gets its own Fit; the bike, reference and links they share are only read.
  parallel_for(studies.size(), [&](std::size_t i) {
    Fit fit(bike, ref, basis, studies[i], links, share, deadline);
    rows[i] = fit.run();
  });
  Json out{{"basis", basis}, {"studies", rows}};
  // Passed on only when the reply sets it to true.
  if (member(app, "rearAxleDiffersBySize") == true) out["rearAxleDiffersBySize"] = true;
  return out;
}

}  // namespace

// The tools `finish` handles; any other tool name makes `finish` throw a logic_error.
bool finishes(const std::string& tool) {
  return tool == "edit_bike" || tool == "evaluate" || tool == "evaluate_batch" || tool == "evaluate_chip_batch" ||
         tool == "sensitivity" || tool == "fit";
}

Json finish(const std::string& tool, const Json& args, const Json& app_result) {
  // A reply that is not an object is refused before any tool reads it.
  if (!app_result.is_object()) throw bad_reply("it is not an object");
  if (tool == "edit_bike") return finish_evaluate(args, app_result, false);
  if (tool == "evaluate") return finish_evaluate(args, app_result, true);
  if (tool == "evaluate_batch") return finish_batch(args, app_result);
  if (tool == "evaluate_chip_batch") return finish_chip_batch(args, app_result);
  if (tool == "sensitivity") return finish_sensitivity(args, app_result);
  if (tool == "fit") return finish_fit(args, app_result);
  throw std::logic_error("the back-end does not finish " + tool);
}

}  // namespace kinetrix::backend::relay::evaluation
