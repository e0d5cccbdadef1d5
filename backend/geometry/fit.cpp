// The frame model and its weighted least-squares fit.
//
// A size's frame is 12 numbers: reach, head angle, horizontal rear centre,
// BB drop, fork offset, axle-to-crown, lower headset stack, head tube
// length, effective and actual seat angles, and the rear and front tyre
// radii. Every printed number is a function of them (stack, wheelbase,
// trail … follow the same relations the bike's geometry uses). Each number
// has a weak prior, so that a frame part nothing printed pins down takes its
// usual value; comparing the fitted spread with the prior's tells whether it
// was measured or assumed. Printed numbers whose standardised residual
// stands far out are set aside as outliers, one at a time.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "geometry/geometry.hpp"

namespace kinetrix::backend::geometry {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// Indices into Vec in the order the header lists the frame numbers; kParams, the last enumerator,
// is their count, 12.
enum P { Reach, Hta, Rc, BbDrop, Offset, A2c, Lower, Htl, StaE, StaA, Rr, Rf, kParams };
using Vec = std::array<double, kParams>;

// A Gaussian prior: solve pulls each frame number toward mean with weight 1/sd², so a wide sd
// gives a weak pull.
struct Prior {
  double mean;
  double sd;
};



// Tyre diameter a rim usually carries, in mm.
double tyre_diameter(const std::string& rim) {
  // Any rim name not listed here, including an empty one, gets 760 mm.
  if (rim == "27.5") return 730;
  if (rim == "26") return 680;
  if (rim == "24") return 610;
  if (rim == "20") return 510;
  if (rim == "700c") return 690;
  return 760;  // 29
}

// The front axle sits Rf − Rr above the rear axle, and the bottom bracket BbDrop below it. The
// axle-to-head-tube-top length L rises by L·sin h, and the fork offset lowers the axle's reach by
// offset·cos h.
double stack_of(const Vec& p) {
  const double h = p[Hta] * kDeg;
  const double L = p[A2c] + p[Lower] + p[Htl];
  return (p[Rf] - p[Rr]) + L * std::sin(h) - p[Offset] * std::cos(h) + p[BbDrop];
}

// The horizontal run from the bottom bracket to the front axle: reach, plus L·cos h along the
// steering axis, plus offset·sin h.
double front_centre(const Vec& p) {
  const double h = p[Hta] * kDeg;
  const double L = p[A2c] + p[Lower] + p[Htl];
  return p[Reach] + p[Offset] * std::sin(h) + L * std::cos(h);
}

// nullopt only for a measurement name the model does not cover. Angles are in degrees and lengths
// in mm, as in Vec.
std::optional<double> predict(const std::string& m, const Vec& p) {
  const double h = p[Hta] * kDeg;
  if (m == "reach") return p[Reach];
  if (m == "stack") return stack_of(p);
  if (m == "headTubeAngle") return p[Hta];
  if (m == "headTubeLength") return p[Htl];
  if (m == "forkOffset") return p[Offset];
  if (m == "forkLength") return p[A2c];
  if (m == "bbDrop" || m == "bbDropRear") return p[BbDrop];
  if (m == "bbDropFront") return p[BbDrop] + p[Rf] - p[Rr];
  if (m == "bbHeight") return p[Rr] - p[BbDrop];
  if (m == "chainstay") return std::hypot(p[Rc], p[BbDrop]);
  if (m == "rearCenter") return p[Rc];
  if (m == "wheelbase") return front_centre(p) + p[Rc];
  if (m == "frontCenter") return front_centre(p);
  // Simplifies to (Rf·cos h − offset)/sin h. For example, Rf 380, h 65° and offset 44 give about
  // 129 mm.
  if (m == "trail") return (p[Rf] - p[Offset] * std::cos(h)) / std::tan(h) - p[Offset] * std::sin(h);
  if (m == "topTubeHorizontal") return p[Reach] + stack_of(p) / std::tan(p[StaE] * kDeg);
  if (m == "seatTubeAngleEffective") return p[StaE];
  if (m == "seatTubeAngleActual") return p[StaA];
  return std::nullopt;
}

// How the measurement m moves with each of the first n frame numbers at p
// (central differences, finer steps for the angles), divided by scale.
std::array<double, kParams> gradient(const std::string& m, const Vec& p, std::size_t n, double scale) {
  // Rows are divided by scale, the observation's sd, so that solve sums whitened rows; the
  // residual step passes 1 to get unscaled rows.
  std::array<double, kParams> row{};
  for (std::size_t k = 0; k < n; ++k) {
    Vec up = p, down = p;
    // The step is in the units of each parameter: 1e-4 degrees for the three angles and 1e-3 mm
    // for lengths.
    const double step = k == Hta || k == StaE || k == StaA ? 1e-4 : 1e-3;
    up[k] += step;
    down[k] -= step;
    row[k] = (*predict(m, up) - *predict(m, down)) / (2 * step * scale);
  }
  return row;
}

bool is_angle(const std::string& m) {
  return m == "headTubeAngle" || m == "seatTubeAngleEffective" || m == "seatTubeAngleActual";
}

// Solves the symmetric positive definite system a·x = b; answers a's inverse too.
bool solve_spd(std::vector<double> a, std::vector<double>& b, std::size_t n, std::vector<double>* inverse) {
  // Gauss-Jordan with partial pivoting on [a | b | I].
  const std::size_t w = n + 1 + n;
  // Each row of m is [a | b | identity], so the same row operations that reduce a to the identity
  // turn b into x and the identity block into a⁻¹.
  std::vector<double> m(n * w, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) m[i * w + j] = a[i * n + j];
    m[i * w + n] = b[i];
    m[i * w + n + 1 + i] = 1;
  }
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::fabs(m[r * w + c]) > std::fabs(m[pivot * w + c])) pivot = r;
    }
    // A pivot under 1e-14 after row swaps counts as singular; the caller then keeps its previous
    // estimate.
    if (std::fabs(m[pivot * w + c]) < 1e-14) return false;
    if (pivot != c) {
      for (std::size_t k = 0; k < w; ++k) std::swap(m[c * w + k], m[pivot * w + k]);
    }
    const double d = m[c * w + c];
    for (std::size_t k = 0; k < w; ++k) m[c * w + k] /= d;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c || m[r * w + c] == 0) continue;
      const double f = m[r * w + c];
      for (std::size_t k = 0; k < w; ++k) m[r * w + k] -= f * m[c * w + k];
    }
  }
  for (std::size_t i = 0; i < n; ++i) b[i] = m[i * w + n];
  if (inverse) {
    inverse->assign(n * n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) (*inverse)[i * n + j] = m[i * w + n + 1 + j];
    }
  }
  return true;
}

// One printed number in the fit. sd is its rounding spread, and active is false once it has been
// set aside.
struct Obs {
  Printed printed;
  double sd;
  bool active = true;
  bool outlier = false;
  double residual = 0;  // fitted − printed
  double standardised = 0;
  double redundancy = 0;  // 1 − leverage
};

// One size's fit. cov is the inverse of the last normal matrix solved, and measured marks
// parameters whose posterior variance fell below a quarter of the prior's.
struct SizeFit {
  Vec p{};
  std::vector<Obs> obs;
  std::vector<double> cov;        // posterior covariance
  std::array<bool, kParams> measured{};
  bool solved = false;
  double rms = 0;  // of the active standardised residuals
  std::size_t redundancy = 0;
  // Two numbers that disagree when nothing else says which one is wrong.
  std::optional<std::pair<const Obs*, const Obs*>> disputed;
};

using Priors = std::array<Prior, kParams>;

// Wide spreads on the frame numbers. The tyre radii come from the rim's usual diameter with a 12
// mm spread.
Priors default_priors(double rear_diameter, double front_diameter) {
  Priors pr{};
  pr[Reach] = {460, 80};
  pr[Hta] = {65, 6};
  pr[Rc] = {440, 40};
  pr[BbDrop] = {30, 30};
  pr[Offset] = {44, 12};
  pr[A2c] = {560, 60};
  pr[Lower] = {3, 3};
  pr[Htl] = {110, 40};
  pr[StaE] = {77, 4};
  pr[StaA] = {73, 6};
  pr[Rr] = {rear_diameter / 2, 12};
  pr[Rf] = {front_diameter / 2, 12};
  return pr;
}

// Gauss-Newton on the active observations and the priors.
void solve(SizeFit& f, const Priors& pr) {
  // Each call starts again from the prior means, so a refit after removing an outlier does not
  // inherit the earlier solution.
  const std::size_t n = kParams;
  for (std::size_t i = 0; i < n; ++i) f.p[i] = pr[i].mean;
  std::vector<double> jac;
  for (int iter = 0; iter < 40; ++iter) {
    std::vector<double> a(n * n, 0), g(n, 0);
    for (const auto& o : f.obs) {
      if (!o.active) continue;
      // r is the residual in units of sd, so a 1 mm miss on a 0.5 mm number counts 2 and the same
      // miss on a 0.05° angle counts 20.
      const double r = (*predict(o.printed.measurement, f.p) - o.printed.value) / o.sd;
      const auto row = gradient(o.printed.measurement, f.p, n, o.sd);
      for (std::size_t i = 0; i < n; ++i) {
        g[i] += row[i] * r;
        for (std::size_t j = 0; j < n; ++j) a[i * n + j] += row[i] * row[j];
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      // The prior adds 1/sd² to the diagonal, which keeps a full rank even when nothing printed
      // constrains a parameter.
      a[i * n + i] += 1 / (pr[i].sd * pr[i].sd);
      g[i] += (f.p[i] - pr[i].mean) / (pr[i].sd * pr[i].sd);
    }
    std::vector<double> step(g.size());
    for (std::size_t i = 0; i < n; ++i) step[i] = -g[i];
    // The step solves a·step = −g, which is the Gauss-Newton step for the sum of squared whitened
    // residuals and prior terms.
    if (!solve_spd(a, step, n, &f.cov)) return;
    double biggest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      f.p[i] += step[i];
      biggest = std::max(biggest, std::fabs(step[i]));
    }
    // Keep the head angle where its tangent is defined.
    f.p[Hta] = std::clamp(f.p[Hta], 30.0, 89.0);
    f.p[StaE] = std::clamp(f.p[StaE], 30.0, 89.0);
    // Stops when no parameter moves by 1e-7 or more, or after 40 iterations.
    if (biggest < 1e-7) break;
  }
  f.solved = true;
  // Residuals, leverage and which numbers the page pinned down.
  double sum = 0;
  std::size_t count = 0;
  double total_redundancy = 0;
  for (auto& o : f.obs) {
    const std::string& m = o.printed.measurement;
    o.residual = *predict(m, f.p) - o.printed.value;
    const auto row = gradient(m, f.p, n, 1);
    double var = 0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) var += row[i] * f.cov[i * n + j] * row[j];
    }
    // Leverage is the share of the observation's variance the fit already explains. A number
    // nothing else checks has leverage near 1 and so redundancy near 0.
    const double leverage = o.active ? var / (o.sd * o.sd) : 0;
    o.redundancy = std::max(0.0, 1 - leverage);
    // An active residual is scaled by sd·√redundancy. For example, sd 0.5 and redundancy 0.25 give
    // 0.25, so a 1 mm residual stands at 4, which is kOutlier. A set-aside number is scaled by its
    // prediction spread √(sd² + var) instead.
    const double spread = o.active ? o.sd * std::sqrt(std::max(o.redundancy, 1e-9))
                                   : std::sqrt(o.sd * o.sd + var);
    o.standardised = o.residual / spread;
    if (o.active) {
      sum += (o.residual / o.sd) * (o.residual / o.sd);
      ++count;
      total_redundancy += o.redundancy;
    }
  }
  // The chi-square is divided by the redundancy (the degrees of freedom) rather than by the count
  // of numbers, with at least 1 as the divisor.
  f.rms = count ? std::sqrt(sum / std::max(total_redundancy, 1.0)) : 0;
  f.redundancy = static_cast<std::size_t>(std::lround(total_redundancy));
  for (std::size_t i = 0; i < n; ++i) {
    // The posterior sd must be under half the prior sd. For reach, with prior sd 80, that means
    // under 40 mm.
    f.measured[i] = f.cov[i * n + i] < 0.25 * pr[i].sd * pr[i].sd;
  }
}

constexpr double kOutlier = 4.0;

// Keeps only the measurements predict knows, fits them, then removes at most three outliers, one
// per round, refitting after each.
SizeFit fit_size(const PublishedSize& size, const Priors& pr) {
  SizeFit f;
  for (const auto& n : size.numbers) {
    if (!predict(n.measurement, Vec{})) continue;  // printed, but no part of the frame model
    // The expected rounding spread: 0.05° for angles and 0.5 mm for lengths.
    f.obs.push_back(Obs{n, is_angle(n.measurement) ? 0.05 : 0.5});
  }
  solve(f, pr);
  // Set aside the worst number while it stands clearly apart from the rest.
  for (int round = 0; round < 3 && f.solved; ++round) {
    Obs* worst = nullptr;
    double second = 0;
    for (auto& o : f.obs) {
      // Numbers with redundancy under 0.05 are almost unchecked, and their standardised value is
      // unstable, so they are never chosen.
      if (!o.active || o.redundancy < 0.05) continue;
      const double s = std::fabs(o.standardised);
      if (!worst || s > std::fabs(worst->standardised)) {
        if (worst) second = std::max(second, std::fabs(worst->standardised));
        worst = &o;
      } else {
        second = std::max(second, s);
      }
    }
    if (!worst || std::fabs(worst->standardised) < kOutlier) break;
    // Two numbers that only check each other cannot say which is wrong.
    if (second > 0.95 * std::fabs(worst->standardised)) {
      for (auto& o : f.obs) {
        if (&o != worst && o.active && std::fabs(o.standardised) >= 0.95 * std::fabs(worst->standardised)) {
          f.disputed = {worst, &o};
          break;
        }
      }
      break;
    }
    worst->active = false;
    worst->outlier = true;
    solve(f, pr);
  }
  return f;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Takes a copy. It answers 0 for an empty list and averages the two middle values for an even
// count.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// null marks a frame number that was assumed rather than pinned down by the page.
Json number_or_null(bool known, double v) { return known ? Json(v) : Json(nullptr); }

// For example, round_to(12.3456, 2) gives 12.35.
double round_to(double v, int decimals) {
  const double f = std::pow(10.0, decimals);
  return std::round(v * f) / f;
}

}  // namespace

// Builds one variant's answer: tyre radii shared per rim, then, for each size, fitted inputs,
// observations, a certainty from 0 to 100 with reasons, and an overall status.
Json fit_variant(const PublishedVariant& variant) {
  // First pass: each size with tyres from its rims; then the tyres shared by
  // the sizes of each rim, and the final fit with them held.
  std::vector<Priors> priors;
  // Tyres on rims of one size are taken as alike, front or rear.
  std::map<std::string, std::vector<double>> measured_radius;
  for (const auto& s : variant.sizes) {
    // With no front rim printed, 29 is taken; a missing rear rim takes the front's.
    const std::string front = s.front_rim.empty() ? "29" : s.front_rim;
    const std::string rear = s.rear_rim.empty() ? front : s.rear_rim;
    priors.push_back(default_priors(tyre_diameter(rear), tyre_diameter(front)));
    const SizeFit first = fit_size(s, priors.back());
    if (first.solved && first.measured[Rf]) measured_radius[front].push_back(first.p[Rf]);
    if (first.solved && first.measured[Rr]) measured_radius[rear].push_back(first.p[Rr]);
  }
  std::map<std::string, double> radius;
  for (const auto& s : variant.sizes) {
    for (std::string rim : {s.front_rim, s.rear_rim}) {
      if (rim.empty()) rim = s.front_rim.empty() ? "29" : s.front_rim;
      // The median of the radii the first pass pinned down for that rim, or else half the usual
      // tyre diameter.
      radius[rim] = measured_radius.count(rim) ? median(measured_radius[rim]) : tyre_diameter(rim) / 2;
    }
  }
  auto& front_radius = radius;
  auto& rear_radius = radius;
  auto& front_by_rim = measured_radius;
  auto& rear_by_rim = measured_radius;

  Json sizes = Json::array();
  bool any_failed = false, any_assumed = false;
  std::map<std::string, std::vector<std::size_t>> fork_sizes;
  std::map<std::string, int> rear_votes;
  for (std::size_t i = 0; i < variant.sizes.size(); ++i) {
    const auto& s = variant.sizes[i];
    const std::string front = s.front_rim.empty() ? "29" : s.front_rim;
    const std::string rear = s.rear_rim.empty() ? front : s.rear_rim;
    fork_sizes[front].push_back(i);
    rear_votes[rear]++;
    Priors pr = priors[i];
    const bool front_measured = front_by_rim.count(front) > 0, rear_measured = rear_by_rim.count(rear) > 0;
    // A spread of 1e-3 mm holds the tyre radii almost fixed in the final fit, so all sizes on a
    // rim share the same tyres.
    pr[Rf] = {front_radius[front], 1e-3};
    pr[Rr] = {rear_radius[rear], 1e-3};
    SizeFit f = fit_size(s, pr);
    std::vector<std::string> reasons;
    double certainty = 100;
    bool failed = !f.solved;
    Json observations = Json::array();
    std::size_t outliers = 0;
    for (const auto& o : f.obs) {
      observations.push_back({{"measurement", o.printed.measurement},
                              {"raw", o.printed.raw},
                              {"residual", round_to(o.residual, 2)},
                              {"outlier", o.outlier}});
      if (o.outlier) {
        ++outliers;
        const double fitted = o.printed.value + o.residual;
        reasons.push_back(o.printed.measurement + " '" + o.printed.raw +
                          "' does not reconcile with the other numbers, which give " +
                          (is_angle(o.printed.measurement) ? fixed(fitted, 1) + "\xC2\xB0" : fixed(fitted, 0) + " mm"));
      }
    }
    // Deductions add up: one outlier and one missing frame number give 100 − 12 − 10 = 78.
    certainty -= 12.0 * outliers;
    if (f.disputed) {
      const auto [a, b] = *f.disputed;
      reasons.push_back(a->printed.measurement + " '" + a->printed.raw + "' and " + b->printed.measurement + " '" +
                        b->printed.raw + "' disagree, and nothing printed says which one is wrong");
      certainty -= 15;
    }
    // The frame numbers the bike needs, and whether the page pinned them down.
    const bool l_measured = [&] {
      const std::size_t n = kParams;
      const int idx[3] = {A2c, Lower, Htl};
      double var = 0, prior_var = 0;
      for (const int a : idx) {
        prior_var += pr[a].sd * pr[a].sd;
        for (const int b : idx) var += f.cov.empty() ? 1e9 : f.cov[a * n + b];
      }
      return var < 0.25 * prior_var && var < 25;
    }();
    const bool stack_measured = l_measured || std::any_of(f.obs.begin(), f.obs.end(), [](const Obs& o) {
                                  return o.active && o.printed.measurement == "stack";
                                });
    struct Need {
      bool known;
      const char* what;
      std::string value;
    };
    const std::vector<Need> needs = {
        {f.measured[Reach], "reach", fixed(f.p[Reach], 0) + " mm"},
        {f.measured[Hta], "head tube angle", fixed(f.p[Hta], 1) + "\xC2\xB0"},
        {stack_measured, "stack", fixed(stack_of(f.p), 0) + " mm"},
        {f.measured[Rc], "rear centre", fixed(f.p[Rc], 0) + " mm"},
        {f.measured[BbDrop], "BB drop", fixed(f.p[BbDrop], 0) + " mm"},
        {f.measured[Offset], "fork offset", fixed(f.p[Offset], 0) + " mm"},
        {l_measured, "fork length", fixed(f.p[A2c] + f.p[Lower] + f.p[Htl], 0) + " mm from axle to the top of the head tube"},
    };
    std::size_t missing_core = 0;
    for (const auto& need : needs) {
      if (need.known) continue;
      ++missing_core;
      reasons.push_back(std::string("The ") + need.what + " is not printed or follows from nothing printed, so " +
                        need.value + " is assumed");
    }
    certainty -= 10.0 * missing_core;
    // Without reach, head angle and stack the variant cannot be placed, so these three fail the
    // size, while the others only lower certainty.
    if (!f.measured[Reach] || !f.measured[Hta] || !stack_measured) failed = true;
    if (s.front_rim.empty()) {
      reasons.push_back(std::string("The page names no wheel size, so ") + front + "\" wheels are assumed");
      certainty -= 5;
    }
    if (s.front_rim != s.rear_rim && !(front_measured && rear_measured)) {
      reasons.push_back("The tyre sizes are assumed (" + fixed(2 * pr[Rf].mean, 0) + " mm front, " +
                        fixed(2 * pr[Rr].mean, 0) + " mm rear), and the stack depends on them with mixed wheels");
      certainty -= 5;
    }
    // Above 3 the deduction grows by 5 per unit up to 30; above 8 the size fails.
    if (f.solved && f.rms > 3) {
      reasons.push_back("The printed numbers disagree with each other by more than rounding explains");
      certainty -= std::min(30.0, 5 * (f.rms - 3));
      if (f.rms > 8) failed = true;
    }
    if (f.solved && f.redundancy == 0 && !failed) {
      reasons.push_back("Nothing printed checks the other numbers, so a misprint would go unnoticed");
      certainty -= 10;
    }
    // A failed size never shows more than 20, whatever else was deducted.
    if (failed) certainty = std::min(certainty, 20.0);
    certainty = std::clamp(std::round(certainty), 0.0, 100.0);
    any_failed = any_failed || failed;
    any_assumed = any_assumed || outliers > 0 || f.disputed || missing_core > 0 || s.front_rim.empty() || f.rms > 3;

    const bool staA_printed = std::any_of(f.obs.begin(), f.obs.end(), [](const Obs& o) {
      return o.active && o.printed.measurement == "seatTubeAngleActual";
    });
    const double L = f.p[A2c] + f.p[Lower] + f.p[Htl];
    Json inputs = {{"reach", round_to(f.p[Reach], 2)},
                   {"stack", round_to(stack_of(f.p), 2)},
                   {"hta", round_to(f.p[Hta], 3)},
                   {"rc", round_to(f.p[Rc], 2)},
                   {"bbDrop", round_to(f.p[BbDrop], 2)},
                   {"offset", round_to(f.p[Offset], 2)},
                   {"totalForkLength", round_to(L, 2)},
                   {"forkLength", number_or_null(f.measured[A2c], round_to(f.p[A2c], 2))},
                   {"headTubeLength", number_or_null(f.measured[Htl], round_to(f.p[Htl], 2))},
                   {"lowerHeadset", round_to(f.measured[A2c] && f.measured[Htl] ? f.p[Lower] : 3.0, 2)},
                   {"staEffective", number_or_null(f.measured[StaE], round_to(f.p[StaE], 3))},
                   {"staActual", number_or_null(staA_printed && f.measured[StaA], round_to(f.p[StaA], 3))}};
    // When only the fork length is pinned, the head tube length is taken as what remains of L
    // after a 3 mm lower headset.
    if (!(f.measured[A2c] && f.measured[Htl])) {
      // The split of the fork stack is the default lower headset's.
      if (f.measured[A2c]) inputs["headTubeLength"] = round_to(L - f.p[A2c] - 3.0, 2);
    }
    sizes.push_back({{"size", s.label},
                     {"inputs", inputs},
                     {"observations", observations},
                     {"certainty", certainty},
                     {"certaintyReasons", reasons}});
  }
  Json forks = Json::array();
  // One entry per front rim name, in map key order, listing the indices of the sizes using it.
  for (const auto& [rim, list] : fork_sizes) {
    forks.push_back({{"frontRim", rim}, {"sizes", list}, {"frontTyreDiameter", round_to(2 * front_radius[rim], 1)}});
  }
  std::string rear_rim = "29";
  int best = -1;
  for (const auto& [rim, votes] : rear_votes) {
    // The rear rim most sizes use; on a tie the strict > keeps the first in map key order.
    if (votes > best) rear_rim = rim, best = votes;
  }
  Json notes = Json::array();
  if (variant.sizes.empty()) notes.push_back("No sizes were printed for this setting");
  // failed takes priority over reconciled-with-assumptions, and a variant with no sizes always
  // fails.
  const std::string status = any_failed || variant.sizes.empty() ? "failed"
                             : any_assumed                      ? "reconciled-with-assumptions"
                                                                : "confirmed";
  return {{"label", variant.label},
          {"status", status},
          {"forks", forks.empty() ? Json::array({{{"frontRim", "29"}, {"sizes", Json::array()}, {"frontTyreDiameter", 760}}})
                                  : forks},
          {"rearRim", rear_rim},
          {"rearTyreDiameter", round_to(2 * (rear_radius.count(rear_rim) ? rear_radius[rear_rim] : 380.0), 1)},
          {"notes", notes},
          {"sizes", sizes}};
}

// Fits every variant, rereading cells of outliers that can be read again and refitting once when a
// reread changes a value; the answer pairs the read variants with their fits.
Json build_response(const Published& read, const PageText& page, const std::optional<std::string>& source_url,
                    const std::vector<std::string>& notes) {
  const Naming naming = name_from(page);
  // A copy, so rereads replace numbers in published without touching read.
  Published published = read;
  Json variants = Json::array(), fitted = Json::array();
  for (auto& v : published.variants) {
    variants.push_back({{"label", v.label}, {"setting", v.setting}});
    Json fit = fit_variant(v);
    // A picture's number that does not reconcile may be a misread: its cell
    // is read again on its own, and the fit repeated when that gives another number.
    bool changed = false;
    // fit_variant gives one entry per size in order, so index i refers to the same size in both.
    for (std::size_t i = 0; i < v.sizes.size() && i < fit["sizes"].size(); ++i) {
      for (const auto& o : fit["sizes"][i]["observations"]) {
        if (!o["outlier"].get<bool>()) continue;
        for (auto& p : v.sizes[i].numbers) {
          if (p.measurement != o["measurement"] || !p.reread) continue;
          const auto again = p.reread();
          // Only a reread whose value differs by more than 1e-9 counts as a change and is recorded
          // as an extraction doubt.
          if (again && std::fabs(again->value - p.value) > 1e-9) {
            published.extraction_doubts.push_back(p.measurement + " of size " + v.sizes[i].label + " in " + v.label +
                                                  ": '" + p.raw + "' was read again as '" + again->raw + "'");
            p = *again;
            changed = true;
          }
        }
      }
    }
    // One refit only; outliers in the second fit are not read again.
    if (changed) fit = fit_variant(v);
    fitted.push_back(std::move(fit));
  }
  return {{"sourceUrl", source_url ? Json(*source_url) : Json(nullptr)},
          {"brand", naming.brand},
          {"model", naming.model},
          {"modelYear", naming.year ? Json(*naming.year) : Json(nullptr)},
          {"notes", notes},
          {"published",
           {{"variants", variants}, {"pageIssues", published.page_issues}, {"extractionDoubts", published.extraction_doubts}}},
          {"fit", {{"notes", Json::array()}, {"variants", fitted}}}};
}

}  // namespace kinetrix::backend::geometry
