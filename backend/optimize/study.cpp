/*
 * Reads and checks study requests, carries requests and outcomes to and from JSON for the study
 * process, and runs the search itself. read_request turns a request body into a StudyRequest or
 * throws a 422 naming the bad field. run_study puts each target curve on a common travel grid,
 * floats the shock stroke, turns active bounds into variables, and scores the submitted bike as a
 * baseline. NLopt then searches through objective, which builds each candidate with Problem::place
 * and rates it with Problem::score, restarting from seeded points until the budget, a good enough
 * score or the deadline ends it. The best bike is rebuilt, with its stroke and shock extension set
 * to match.
 */
#include "study.hpp"

#include <nlopt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <set>

#include "pivrax.hpp"
#include "util.hpp"

namespace kinetrix::backend::optimize {

namespace {

// Every validation error is a 422 "invalid-study" whose message starts with the field's path.
ApiError bad(const std::string& field, const std::string& problem) {
  return ApiError(422, "invalid-study", field + ": " + problem);
}

const std::set<std::string> kTargetKeys = {"leverage", "antisquat", "antirise", "pedal_kickback"};
const std::set<int> kBoundPoints = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};

// Rejects anything but exactly two finite numbers, so NaN and infinities never reach the solver.
bool finite_pair(const Json& p) {
  return p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number() &&
         std::isfinite(p[0].get<double>()) && std::isfinite(p[1].get<double>());
}

// Takes the bike either as an object or as JSON text. The text's length is checked before parsing
// and the dumped object's after it, so both forms are held to kMaxBikeText.
Json read_bike(const Json& body) {
  const auto it = body.find("bike");
  if (it == body.end()) throw bad("bike", "is missing");
  Json bike;
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    if (text.size() > kMaxBikeText) throw bad("bike", "is too large");
    auto read = read_json(text);
    if (!read) throw bad("bike", "is not readable JSON");
    bike = std::move(*read);
  } else {
    bike = *it;
  }
  if (!bike.is_object()) throw bad("bike", "must be a bike object");
  if (bike.dump().size() > kMaxBikeText) throw bad("bike", "is too large");
  const auto points = bike.find("points");
  if (points == bike.end() || !points->is_array() || points->size() != 20 ||
      !std::all_of(points->begin(), points->end(), finite_pair)) {
    throw bad("bike.points", "must be 20 pairs of finite numbers");
  }
  const auto info = bike.find("solverInfo");
  if (info == bike.end() || !info->is_object()) throw bad("bike.solverInfo", "is missing");
  return bike;
}

double number(const Json& v, const std::string& field) {
  if (!v.is_number()) throw bad(field, "must be a number");
  const double d = v.get<double>();
  if (!std::isfinite(d)) throw bad(field, "must be finite");
  return d;
}

// Euclidean distance between two [x, y] points.
double distance(const Json& a, const Json& b) {
  return std::hypot(a[0].get<double>() - b[0].get<double>(), a[1].get<double>() - b[1].get<double>());
}

// One candidate's variables: per active point dx, dy; for a pinned shock's
// free end one angle about the pinned end instead.
struct Problem {
  // request is repointed by run_study to its own copy with the floated stroke. best and best_x are
  // kept by objective, and evaluations counts every solve, the baseline included.
  const StudyRequest* request = nullptr;
  Json base_points;
  double travel = 0;
  std::vector<std::vector<double>> target_grids;  // per target, on the 0.5 mm grid
  std::vector<double> target_scale;               // (mean magnitude)^2
  std::vector<double> grid;
  struct Var { int idx; int kind; };  // kind 0: x, 1: y, 2: angle of the free shock end
  std::vector<Var> vars;
  std::vector<double> lower, upper;
  int pinned = -1, free_end = -1;
  double shock_radius = 0;
  double base_angle = 0;
  double best = HUGE_VAL;
  std::vector<double> best_x;
  int evaluations = 0;
  int budget = 0;
  std::chrono::steady_clock::time_point deadline;
  const std::atomic<bool>* cancel = nullptr;
  nlopt_opt opt = nullptr;

  // A linear search of the active bounds; null when the point has none.
  const Bound* bound_of(int idx) const {
    for (const auto& b : request->bounds) {
      if (b.idx == idx) return &b;
    }
    return nullptr;
  }

  // The bike for a candidate; false when a point leaves its box.
  bool place(const double* x, Json& bike) const {
    Json points = base_points;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      const auto& v = vars[i];
      if (v.kind < 2) {
        points[v.idx][v.kind] = base_points[v.idx][v.kind].get<double>() + x[i];
      }
    }
    if (request->fix_shock_length) {
      const int pin = pinned >= 0 ? pinned : 2;
      const int other = pin == 2 ? 3 : 2;
      double angle = 0;
      bool by_angle = false;
      for (std::size_t i = 0; i < vars.size(); ++i) {
        if (vars[i].kind == 2) angle = base_angle + x[i], by_angle = true;
      }
      const double px = points[pin][0].get<double>(), py = points[pin][1].get<double>();
      if (!by_angle) {
        angle = std::atan2(points[other][1].get<double>() - py, points[other][0].get<double>() - px);
      }
      points[other] = Json::array({px + shock_radius * std::cos(angle), py + shock_radius * std::sin(angle)});
      const Bound* b = bound_of(other);
      const double dx = points[other][0].get<double>() - base_points[other][0].get<double>();
      const double dy = points[other][1].get<double>() - base_points[other][1].get<double>();
      const std::array<double, 4> box = b ? b->limits : std::array<double, 4>{0, 0, 0, 0};
      const double tol = 1e-9;
      if (dx < box[0] - tol || dx > box[1] + tol || dy < box[2] - tol || dy > box[3] + tol) return false;
    }
    bike["points"] = std::move(points);
    return true;
  }

  // The score of a solved bike, and the stroke that reaches the travel.
  double score(const Json& bike, double* stroke) const {
    const std::string answer = pivrax::solve_bike(bike.dump());
    const Json r = read_json(answer).value_or(Json());
    if (!r.is_object() || !r.contains("d_wheel_vert")) return kFailedScore;
    const auto wheel = numbers(r["d_wheel_vert"]);
    const auto shock = numbers(r["d_shock"]);
    if (wheel.size() < 2 || wheel.back() < travel - 1e-9) return kFailedScore;
    for (std::size_t i = 1; i < wheel.size(); ++i) {
      if (!(wheel[i] > wheel[i - 1])) return kFailedScore;  // the wheel must rise through the stroke
    }
    // The shock's travel at the target wheel travel, interpolated from the solved samples.
    if (stroke) *stroke = sample_at(wheel, shock, travel);
    double total = 0;
    for (std::size_t t = 0; t < request->targets.size(); ++t) {
      const auto& target = request->targets[t];
      const auto curve = numbers(r[curve_key(target.key, request->basis)]);
      if (curve.size() != wheel.size()) return kFailedScore;
      const auto& want = target_grids[t];
      if (want.empty() || grid.empty()) continue;
      const double error = curve_error(wheel, curve, grid, want);
      if (!std::isfinite(error)) return kFailedScore;
      total += target.percent * error / target_scale[t];
    }
    return std::isfinite(total) ? total : kFailedScore;
  }
};

// The NLopt callback; the gradient argument is ignored, as the algorithms used do not need one. A
// candidate outside its box scores kFailedScore without a solve. Cancel and deadline are checked
// after every evaluation, so a search stops within one solve.
double objective(unsigned n, const double* x, double*, void* data) {
  auto& p = *static_cast<Problem*>(data);
  ++p.evaluations;
  Json bike = p.request->bike;
  double s = kFailedScore;
  if (p.place(x, bike)) s = p.score(bike, nullptr);
  if (s < p.best) {
    p.best = s;
    p.best_x.assign(x, x + n);
  }
  if ((p.cancel && p.cancel->load()) || std::chrono::steady_clock::now() > p.deadline) nlopt_force_stop(p.opt);
  return s;
}

}  // namespace

// Rises linearly from kMinEvaluations at accuracy 0 to kMaxEvaluations at 100, in integer
// arithmetic; accuracies outside 0 to 100 are clamped first.
int evaluation_budget(int accuracy) {
  const int a = std::clamp(accuracy, 0, 100);
  return kMinEvaluations + (kMaxEvaluations - kMinEvaluations) * a / 100;
}

// Must keep the same keys as request_from_json, which reads them with at() and so throws on any
// that is missing.
Json request_to_json(const StudyRequest& request) {
  Json targets = Json::array();
  for (const auto& t : request.targets) targets.push_back({{"key", t.key}, {"points", t.points}, {"percent", t.percent}});
  Json bounds = Json::array();
  for (const auto& b : request.bounds) bounds.push_back({{"idx", b.idx}, {"limits", b.limits}});
  return {{"bike", request.bike},
          {"targets", std::move(targets)},
          {"bounds", std::move(bounds)},
          {"accuracy", request.accuracy},
          {"fixShockLength", request.fix_shock_length},
          {"shockPin", request.shock_pin},
          {"basis", request.basis}};
}

StudyRequest request_from_json(const Json& j) {
  StudyRequest q;
  q.bike = j.at("bike");
  for (const auto& t : j.at("targets")) {
    q.targets.push_back(Target{t.at("key").get<std::string>(),
                               t.at("points").get<std::vector<std::array<double, 2>>>(),
                               t.at("percent").get<double>()});
  }
  for (const auto& b : j.at("bounds")) {
    q.bounds.push_back(Bound{b.at("idx").get<int>(), b.at("limits").get<std::array<double, 4>>()});
  }
  q.accuracy = j.at("accuracy").get<int>();
  q.fix_shock_length = j.at("fixShockLength").get<bool>();
  q.shock_pin = j.at("shockPin").get<std::string>();
  q.basis = j.at("basis").get<std::string>();
  return q;
}

// The bike is written, and read back by outcome_from_json, only when ok.
Json outcome_to_json(const StudyOutcome& o) {
  Json j{{"ok", o.ok},       {"deviation", o.deviation}, {"evaluations", o.evaluations},
         {"error", o.error}, {"limitedBy", o.limited_by}};
  if (o.ok) j["bike"] = o.bike;
  return j;
}

StudyOutcome outcome_from_json(const Json& j) {
  StudyOutcome out;
  out.ok = j.at("ok").get<bool>();
  out.deviation = j.at("deviation").get<double>();
  out.evaluations = j.at("evaluations").get<int>();
  out.error = j.at("error").get<std::string>();
  out.limited_by = j.at("limitedBy").get<std::vector<int>>();
  if (out.ok) out.bike = j.at("bike");
  return out;
}

// leverage with "static" gives "leverage", with "ground" "leverage_h"; antisquat with "static"
// gives "antisquat_s", with "ground" "antisquat".
std::string curve_key(const std::string& target, const std::string& basis) {
  if (target == "leverage") return basis == "static" ? "leverage" : "leverage_h";
  return basis == "static" ? target + "_s" : target;
}

// Samples the natural cubic spline through pts at x0, x0 + step, … up to the last x. There are
// floor((x1 − x0) / step + 1e-9) + 1 samples: 0 to 120 at 0.5 gives 241. The x values must rise
// strictly, as read_request requires; a single point gives its own value.
std::vector<double> spline_grid(const std::vector<std::array<double, 2>>& pts, double step) {
  std::vector<double> out;
  const std::size_t n = pts.size();
  if (n == 0 || !(step > 0)) return out;
  if (n == 1) return {pts[0][1]};
  // Second derivatives of the natural spline (tridiagonal solve).
  std::vector<double> m(n, 0.0), c(n, 0.0), d(n, 0.0);
  // Forward sweep of the tridiagonal solve; c[0] = d[0] = 0 holds the first second derivative at
  // zero.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double h0 = pts[i][0] - pts[i - 1][0], h1 = pts[i + 1][0] - pts[i][0];
    const double a = h0, b = 2 * (h0 + h1), cc = h1;
    const double r = 6 * ((pts[i + 1][1] - pts[i][1]) / h1 - (pts[i][1] - pts[i - 1][1]) / h0);
    const double denom = b - a * c[i - 1];
    c[i] = cc / denom;
    d[i] = (r - a * d[i - 1]) / denom;
  }
  // Back substitution; m[n − 1] stays zero for the natural end. The break at 1 keeps the unsigned
  // index from wrapping below zero.
  for (std::size_t i = n - 2; i >= 1; --i) {
    m[i] = d[i] - c[i] * m[i + 1];
    if (i == 1) break;
  }
  const double x0 = pts.front()[0], x1 = pts.back()[0];
  const auto count = static_cast<std::size_t>(std::floor((x1 - x0) / step + 1e-9)) + 1;
  out.reserve(count);
  std::size_t k = 0;
  for (std::size_t g = 0; g < count; ++g) {
    const double x = x0 + static_cast<double>(g) * step;
    while (k + 2 < n && x > pts[k + 1][0]) ++k;
    const double h = pts[k + 1][0] - pts[k][0];
    const double A = (pts[k + 1][0] - x) / h, B = (x - pts[k][0]) / h;
    out.push_back(A * pts[k][1] + B * pts[k + 1][1] + ((A * A * A - A) * m[k] + (B * B * B - B) * m[k + 1]) * h * h / 6);
  }
  return out;
}

// Linear interpolation over ascending xs; NaN outside their range beyond 1e-9. With xs {0, 10}, ys
// {1, 3} and x = 2.5, t = 0.25 and the result is 1.5.
double sample_at(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
  if (xs.empty() || ys.size() < xs.size() || x < xs.front() - 1e-9 || x > xs.back() + 1e-9) return NAN;
  const auto hi = std::lower_bound(xs.begin(), xs.end(), x);
  if (hi == xs.begin()) return ys.front();
  if (hi == xs.end()) return ys[xs.size() - 1];
  const std::size_t j = static_cast<std::size_t>(hi - xs.begin());
  const double t = (x - xs[j - 1]) / std::max(xs[j] - xs[j - 1], 1e-12);
  return ys[j - 1] + t * (ys[j] - ys[j - 1]);
}

std::vector<double> numbers(const Json& a) {
  std::vector<double> out;
  if (!a.is_array()) return out;
  out.reserve(a.size());
  // Non-numbers become NaN, so later finiteness checks reject the curve rather than read a zero.
  for (const auto& v : a) out.push_back(v.is_number() ? v.get<double>() : NAN);
  return out;
}

// Solves up to four times, raising the stroke until the wheel reaches 8% more than the travel.
// Each step aims at 12% more, by a factor kept within 1.05 to 4, and the stroke is capped at 400.
// With travel 150, a reach of 100 and stroke 60: 150 × 1.12 / 100 = 1.68, so the next stroke is
// 100.8. A solve giving no wheel curve stops the loop.
double floated_stroke(Json bike, double travel) {
  double stroke = bike["solverInfo"].value("shockStroke", 60.0);
  if (!std::isfinite(stroke) || stroke <= 0) stroke = 60;
  for (int attempt = 0; attempt < 4; ++attempt) {
    bike["solverInfo"]["shockStroke"] = stroke;
    const Json r = read_json(pivrax::solve_bike(bike.dump())).value_or(Json());
    const auto wheel = r.is_object() ? numbers(r.value("d_wheel_vert", Json::array())) : std::vector<double>{};
    const double reach = wheel.empty() ? 0 : wheel.back();
    if (reach >= travel * 1.08 || wheel.empty()) break;
    stroke *= std::clamp(travel * 1.12 / std::max(reach, 1.0), 1.05, 4.0);
    stroke = std::min(stroke, 400.0);
  }
  return stroke;
}

// Weighted mean squared difference over the grid points that have a wanted value, each weight 1
// unless given. NaN when any sample lies outside the solved travel or no weight is counted.
double curve_error(const std::vector<double>& wheel, const std::vector<double>& curve, const std::vector<double>& grid,
                   const std::vector<double>& want, const std::vector<double>& weights) {
  double sum = 0, total = 0;
  for (std::size_t g = 0; g < grid.size() && g < want.size(); ++g) {
    const double have = sample_at(wheel, curve, grid[g]);
    if (!std::isfinite(have) || !std::isfinite(want[g])) return NAN;
    const double w = g < weights.size() ? weights[g] : 1.0;
    sum += w * (have - want[g]) * (have - want[g]);
    total += w;
  }
  return total > 0 ? sum / total : NAN;
}

// Optional fields left out keep StudyRequest's own defaults.
StudyRequest read_request(const Json& body) {
  if (!body.is_object()) throw bad("body", "must be a JSON object");
  StudyRequest q;
  q.bike = read_bike(body);

  const auto acc = body.find("solverAccuracy");
  if (acc != body.end()) {
    const double a = number(*acc, "solverAccuracy");
    if (a < 0 || a > 100) throw bad("solverAccuracy", "must be from 0 to 100");
    // Fractional accuracies are rounded to the nearest whole number.
    q.accuracy = static_cast<int>(std::lround(a));
  }
  if (body.contains("x_axis") && body["x_axis"] != "d_wheel_vert") throw bad("x_axis", "must be \"d_wheel_vert\"");
  if (body.contains("fixShockLength")) {
    const Json& f = body["fixShockLength"];
    if (!(f.is_boolean() || f.is_number())) throw bad("fixShockLength", "must be 0 or 1");
    // A number counts as true when it is not zero.
    q.fix_shock_length = f.is_boolean() ? f.get<bool>() : number(f, "fixShockLength") != 0;
  }
  if (body.contains("shockPin")) {
    const Json& p = body["shockPin"];
    if (p != "none" && p != "start" && p != "end") throw bad("shockPin", "must be \"none\", \"start\" or \"end\"");
    q.shock_pin = p.get<std::string>();
  }
  if (body.contains("basis")) {
    const Json& b = body["basis"];
    if (b != "ground" && b != "static") throw bad("basis", "must be \"ground\" or \"static\"");
    q.basis = b.get<std::string>();
  }

  const auto targets = body.find("targets");
  if (targets == body.end() || !targets->is_object()) throw bad("targets", "must be an object of target curves");
  for (const auto& [key, t] : targets->items()) {
    const std::string field = "targets." + key;
    // Every key is checked, even for targets switched off; "used" defaults to true.
    if (!kTargetKeys.contains(key)) throw bad(field, "is not a known target");
    if (!t.is_object()) throw bad(field, "must be an object");
    if (t.contains("used") && !t["used"].is_boolean()) throw bad(field + ".used", "must be true or false");
    if (!t.value("used", true)) continue;
    Target target;
    target.key = key;
    // A missing percent is 0; percents are not rescaled to add up to 1.
    target.percent = t.contains("percent") ? number(t["percent"], field + ".percent") : 0;
    if (target.percent < 0 || target.percent > 1) throw bad(field + ".percent", "must be from 0 to 1");
    const auto pts = t.find("points");
    if (pts == t.end() || !pts->is_array() || pts->size() < 2 || pts->size() > kMaxTargetPoints) {
      throw bad(field + ".points", "must hold 2 to " + std::to_string(kMaxTargetPoints) + " points");
    }
    for (const auto& p : *pts) {
      if (!finite_pair(p)) throw bad(field + ".points", "must be pairs of finite numbers");
      const double x = p[0].get<double>();
      // Each x must exceed the one before by at least 1e-6.
      if (!target.points.empty() && x < target.points.back()[0] + 1e-6) {
        throw bad(field + ".points", "must rise in wheel travel");
      }
      target.points.push_back({x, p[1].get<double>()});
    }
    if (target.points.front()[0] < 0 || target.points.back()[0] > 1000) {
      throw bad(field + ".points", "must lie from 0 to 1000 mm of wheel travel");
    }
    q.targets.push_back(std::move(target));
  }
  if (q.targets.empty()) throw bad("targets", "must use at least one target curve");
  double total = 0;
  for (const auto& t : q.targets) total += t.percent;
  // Two used targets with percent 0 each get 0.5.
  if (!(total > 0)) {
    // Used weights that add up to nothing share equally.
    for (auto& t : q.targets) t.percent = 1.0 / static_cast<double>(q.targets.size());
  }

  const auto bounds = body.find("bounds");
  if (bounds == body.end() || !bounds->is_object()) throw bad("bounds", "must be an object of point bounds");
  // A key must name its own point: "p2" needs idx 2. Limits are [x low, x high, y low, y high]
  // offsets around zero, so the submitted position always lies inside its box. Only bounds with
  // "active" true are kept; "active" defaults to false.
  for (const auto& [key, b] : bounds->items()) {
    const std::string field = "bounds." + key;
    if (!b.is_object()) throw bad(field, "must be an object");
    const auto idx = b.find("idx");
    if (idx == b.end() || !idx->is_number_integer() || !kBoundPoints.contains(idx->get<int>()) ||
        key != "p" + std::to_string(idx->get<int>())) {
      throw bad(field + ".idx", "must be the number of a bounded point");
    }
    if (b.contains("active") && !b["active"].is_boolean()) throw bad(field + ".active", "must be true or false");
    const auto limits = b.find("limits");
    if (limits == b.end() || !limits->is_array() || limits->size() != 4) {
      throw bad(field + ".limits", "must be four numbers");
    }
    Bound bound;
    bound.idx = idx->get<int>();
    for (int i = 0; i < 4; ++i) bound.limits[i] = number((*limits)[i], field + ".limits");
    if (bound.limits[0] > 0 || bound.limits[1] < 0 || bound.limits[2] > 0 || bound.limits[3] < 0) {
      throw bad(field + ".limits", "need lower limits at most 0 and upper limits at least 0");
    }
    for (double l : bound.limits) {
      if (std::abs(l) > kMaxBound) throw bad(field + ".limits", "must lie within ±200 mm");
    }
    if (b.value("active", false)) q.bounds.push_back(bound);
  }
  return q;
}

StudyOutcome run_study(const StudyRequest& request, const StudyLimits& limits) {
  StudyOutcome out;
  try {
    Problem p;
    p.request = &request;
    p.cancel = limits.cancel;
    p.base_points = request.bike["points"];
    // A positive max_evaluations from the caller overrides the accuracy's budget.
    p.budget = limits.max_evaluations > 0 ? limits.max_evaluations : evaluation_budget(request.accuracy);
    p.deadline = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(static_cast<std::int64_t>(limits.max_seconds * 1000));

    // The travel is where the leverage target ends (the page scales every target to it).
    for (const auto& t : request.targets) p.travel = std::max(p.travel, t.points.back()[0]);
    // Travel is the largest end of any target's points.
    if (!(p.travel > 0)) {
      out.error = "The target curves end at no wheel travel.";
      return out;
    }
    // The grid runs from 0 to the travel inclusive; the 1e-9 keeps the last point despite
    // rounding.
    for (double x = 0; x <= p.travel + 1e-9; x += kGridStep) p.grid.push_back(x);
    for (const auto& t : request.targets) {
      // Each target on the common grid (its own spline, sampled where it is defined).
      const auto own = spline_grid(t.points, kGridStep);
      std::vector<double> on_grid;
      for (double x : p.grid) {
        // The offset of grid x into this target's own samples: a target starting at 20 mm takes
        // sample 0 at x = 20. Grid points before its start or past its end add nothing.
        const double i = (x - t.points.front()[0]) / kGridStep;
        if (i < -1e-9) continue;
        const auto k = static_cast<std::size_t>(std::lround(i));
        if (k < own.size()) on_grid.push_back(own[k]);
      }
      double mean = 0;
      for (double v : on_grid) mean += std::abs(v);
      mean = on_grid.empty() ? 0 : mean / static_cast<double>(on_grid.size());
      // Dividing by the squared mean magnitude puts targets of different sizes on a like footing:
      // a mean leverage of 2.5 gives scale 6.25. A target that is all zeros gets scale 1.
      p.target_scale.push_back(mean > 1e-9 ? mean * mean : 1.0);
      p.target_grids.push_back(std::move(on_grid));
    }

    // The stroke floats: solve with more than the travel needs and read the curves up to the travel.
    Json bike = request.bike;
    double stroke = 0;
    const auto& pts = p.base_points;
    if (request.fix_shock_length) {
      const auto& si = bike["solverInfo"];
      // Fixed length is shock length plus extension, by default 185 + 0. If that is not positive,
      // the submitted distance between points 2 and 3 is used.
      p.shock_radius = si.value("shockLength", 185.0) + si.value("shockExtLength", 0.0);
      if (!(p.shock_radius > 0)) p.shock_radius = distance(pts[2], pts[3]);
      // "none" leaves no end pinned: point 2 then serves as the centre, and point 3 follows it.
      if (request.shock_pin == "start") p.pinned = 2, p.free_end = 3;
      if (request.shock_pin == "end") p.pinned = 3, p.free_end = 2;
      const int pin = p.pinned >= 0 ? p.pinned : 2, other = pin == 2 ? 3 : 2;
      p.base_angle = std::atan2(pts[other][1].get<double>() - pts[pin][1].get<double>(),
                                pts[other][0].get<double>() - pts[pin][0].get<double>());
    }
    stroke = floated_stroke(bike, p.travel);
    Json floated = request.bike;
    floated["solverInfo"]["shockStroke"] = stroke;
    if (request.fix_shock_length) floated["solverInfo"]["shockLengthFixed"] = 1;
    // Candidates are solved with the largest cog only: the curves the targets
    // read are that cog's, and the other cogs would only cost time.
    StudyRequest local = request;
    local.bike = floated;
    if (auto dt = local.bike.find("drivetrainInfo"); dt != local.bike.end() && dt->is_object()) {
      auto cogs = dt->find("cassetteSize");
      if (cogs != dt->end() && cogs->is_array() && cogs->size() > 1) *cogs = Json::array({(*cogs)[0]});
    }
    p.request = &local;

    for (const auto& b : local.bounds) {
      // With the length fixed, the pinned and free ends get no x/y variables, and without a pin
      // point 3 gets none either.
      if (request.fix_shock_length && (b.idx == p.pinned || b.idx == p.free_end)) continue;
      if (request.fix_shock_length && p.pinned < 0 && b.idx == 3) continue;  // follows point 2
      for (int k = 0; k < 2; ++k) {
        const double lo = b.limits[2 * k], hi = b.limits[2 * k + 1];
        // A range of zero width adds no variable.
        if (hi - lo < 1e-9) continue;
        p.vars.push_back({b.idx, k});
        p.lower.push_back(lo);
        p.upper.push_back(hi);
      }
    }
    // The free end's angle range comes from the reach of its box's farthest corner: a box of ±5 mm
    // gives a reach of 7.07, and with R = 200, 2 asin(7.07 / 400) ≈ 0.0354 rad. At twice R or
    // more, the whole circle is allowed.
    if (p.free_end >= 0 && p.bound_of(p.free_end)) {
      // The free end sweeps an arc about the pinned end; a box of ±b reaches at most 2 asin(b√2 / 2R).
      const auto& box = p.bound_of(p.free_end)->limits;
      const double reach_mm = std::hypot(std::max(-box[0], box[1]), std::max(-box[2], box[3]));
      const double half = reach_mm >= 2 * p.shock_radius ? M_PI : 2 * std::asin(reach_mm / (2 * p.shock_radius));
      if (half > 1e-12) {
        p.vars.push_back({p.free_end, 2});
        p.lower.push_back(-half);
        p.upper.push_back(half);
      }
    }

    // All offsets zero: the submitted bike, scored once as the baseline.
    std::vector<double> x(p.vars.size(), 0.0);
    double start = kFailedScore;
    {
      Json b = local.bike;
      if (p.place(x.data(), b)) start = p.score(b, nullptr);
      ++p.evaluations;
    }
    out.start_deviation = start;
    p.best = start;
    p.best_x = x;
    if (start >= kFailedScore) {
      out.error = "The submitted bike does not solve through the target travel.";
      out.evaluations = p.evaluations;
      return out;
    }
    // The first search starts from the submitted bike. A local search settles
    // long before a high accuracy's budget is spent, so what is left of the
    // budget goes to further searches from other places in the boxes (the
    // same places for the same study): a higher accuracy searches more of them.
    std::mt19937 starts(20240601u);
    while (!p.vars.empty() && p.best > kGoodEnough && p.evaluations < p.budget) {
      const auto n = static_cast<unsigned>(p.vars.size());
      // BOBYQA needs at least two variables, so a single variable uses COBYLA.
      p.opt = nlopt_create(n >= 2 ? NLOPT_LN_BOBYQA : NLOPT_LN_COBYLA, n);
      nlopt_set_lower_bounds(p.opt, p.lower.data());
      nlopt_set_upper_bounds(p.opt, p.upper.data());
      std::vector<double> step(n);
      // The first steps span a quarter of each range.
      for (unsigned i = 0; i < n; ++i) step[i] = (p.upper[i] - p.lower[i]) / 4;
      nlopt_set_initial_step(p.opt, step.data());
      nlopt_set_min_objective(p.opt, objective, &p);
      // Each search gets only what is left of the budget and of the time, but at least 1 ms of
      // time.
      nlopt_set_maxeval(p.opt, p.budget - p.evaluations);
      const double left = std::chrono::duration<double>(p.deadline - std::chrono::steady_clock::now()).count();
      nlopt_set_maxtime(p.opt, std::max(left, 1e-3));
      nlopt_set_xtol_abs1(p.opt, 1e-5);
      nlopt_set_stopval(p.opt, kGoodEnough);
      double f = 0;
      const int before = p.evaluations;
      const nlopt_result r = nlopt_optimize(p.opt, x.data(), &f);  // the best is kept by the objective
      nlopt_destroy(p.opt);
      p.opt = nullptr;
      // Forced stop, timeout, NLopt failure or a search that evaluated nothing end the restarts.
      if (r == NLOPT_FORCED_STOP || r == NLOPT_MAXTIME_REACHED || r < 0 || p.evaluations == before) break;
      if ((limits.cancel && limits.cancel->load()) || std::chrono::steady_clock::now() > p.deadline) break;
      for (unsigned i = 0; i < n; ++i) x[i] = std::uniform_real_distribution<double>(p.lower[i], p.upper[i])(starts);
    }
    // The variables the best bike holds at an edge of their range.
    for (std::size_t i = 0; i < p.vars.size() && p.best_x.size() == p.vars.size(); ++i) {
      const double tol = p.vars[i].kind == 2 ? 1e-6 : 1e-3;
      if (p.best_x[i] <= p.lower[i] + tol || p.best_x[i] >= p.upper[i] - tol) out.limited_by.push_back(p.vars[i].idx);
    }
    std::sort(out.limited_by.begin(), out.limited_by.end());
    out.limited_by.erase(std::unique(out.limited_by.begin(), out.limited_by.end()), out.limited_by.end());
    // A cancelled study returns its error with no bike.
    if (limits.cancel && limits.cancel->load()) {
      out.error = "The study was cancelled.";
      out.evaluations = p.evaluations;
      return out;
    }
    Json best = local.bike;
    // The best bike is rebuilt from best_x and solved once more, to read the stroke it needs for
    // the travel.
    p.place(p.best_x.data(), best);
    double best_stroke = NAN;
    p.score(best, &best_stroke);
    // The search cut the cassette to one cog; the floated copy still holds the full drivetrain,
    // which is put back.
    best["drivetrainInfo"] = floated.contains("drivetrainInfo") ? floated["drivetrainInfo"] : Json(nullptr);
    if (best["drivetrainInfo"].is_null()) best.erase("drivetrainInfo");
    if (std::isfinite(best_stroke) && best_stroke > 0) best["solverInfo"]["shockStroke"] = best_stroke;
    if (!request.fix_shock_length) {
      const double length = best["solverInfo"].value("shockLength", 185.0);
      // The extension is recomputed so that length plus extension equals the new distance between
      // points 2 and 3.
      best["solverInfo"]["shockExtLength"] = distance(best["points"][2], best["points"][3]) - length;
    }
    out.ok = true;
    out.bike = std::move(best);
    out.deviation = p.best;
    out.evaluations = p.evaluations;
  } catch (const std::exception& e) {
    out.ok = false;
    out.error = std::string("The study failed: ") + e.what();
  }
  return out;
}

}  // namespace kinetrix::backend::optimize
