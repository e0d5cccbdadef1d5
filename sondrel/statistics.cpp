/*
 * Summaries of sample columns: channel_statistics gives count, extremes, mean, rms, population
 * deviation and the 5th, 50th and 95th percentiles of the finite floats, while finite_stats,
 * scaled_stats and gps_speed_stats give min, max, mean and deviation over a row range of a float
 * column, an int16 column times a scale, or GPS speeds weighted by the rows each fix covers.
 * Histogram layouts come from nice_steps, which ranks round step sizes by nearness to a wanted
 * width; fixed_histogram keeps the caller's bounds and auto_histogram widens them onto step
 * multiples. histogram_edges turns a layout into edges, and histogram_fractions needs exactly
 * those edges to bin values.
 */
#include "statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <kinetrix/check.hpp>

namespace sondrel {
namespace {

// Upper bound on bins for every layout; histogram_edges returns no edges past it.
constexpr std::size_t kMaxBins = 10000;

// A zero fraction returns the lower value exactly, with no arithmetic on the upper one.
double interpolate(std::pair<float, float> vals, double frac) {
  const double v = vals.first;
  if (frac == 0) return v;
  return v + frac * (static_cast<double>(vals.second) - v);
}

// Order-preserving integer key of a finite float.
inline uint32_t float_key(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Negative floats have every bit inverted and the others gain the sign bit, so unsigned key
  // order matches numeric order: −1 below −0.5 below 0 below 1.
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

inline float key_float(uint32_t key) {
  // A set top bit marks a non-negative float whose sign bit was added, a clear one a negative
  // float whose bits were all inverted.
  const uint32_t bits = (key & 0x80000000u) != 0 ? key & 0x7FFFFFFFu : ~key;
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The tolerance is relative, and absolute below magnitude 1, so 0.3 / 0.1 = 2.9999999999999996
// counts as whole.
bool near_whole(double v) { return std::fabs(v - std::round(v)) <= 1e-9 * std::max(1.0, std::fabs(v)); }

// m × 10^e rounded once from the exact decimal.
double decimal_step(double m, int e) {
  // Negative exponents divide by 10^|e|, so 2.5 × 10^−1 is 2.5 / 10 = 0.25 and does not carry the
  // rounding of 0.1.
  double p = 1;
  for (int k = 0; k < std::abs(e); ++k) p *= 10;
  return e >= 0 ? m * p : m / p;
}

}  // namespace

// Percentiles come from a two-level radix selection over the floats' ordered
// bit patterns: a histogram of the high 16 bits finds the bucket of each
// wanted rank, a histogram of the low 16 bits inside it the exact value. Two
// passes over the data, whatever their distribution; the second one also sums
// the squared deviations.

namespace {

// The wanted ranks: floor and floor + 1 of the 5th, 50th and 95th percentile
// positions over n sorted values.
struct PercentileRanks {
  double pos[3];
  std::size_t ranks[6];

  // For example n = 11: positions 0.5, 5 and 9.5 give ranks 0, 1, 5, 6, 9, 10.
  explicit PercentileRanks(std::size_t n) {
    const double dn = static_cast<double>(n);
    pos[0] = 0.05 * (dn - 1);
    pos[1] = 0.5 * (dn - 1);
    pos[2] = 0.95 * (dn - 1);
    for (int q = 0; q < 3; ++q) {
      ranks[2 * q] = static_cast<std::size_t>(pos[q]);
      // The upper rank is clamped to the last value; n = 2 gives ranks 0, 1, 0, 1, 0, 1, where a
      // later rank falls below an earlier one.
      ranks[2 * q + 1] = std::min(ranks[2 * q] + 1, n - 1);
    }
  }
};

// Where each wanted rank lies: its high-16-bit bucket and its rank inside
// the bucket, and the distinct buckets among them (the walk restarts when a
// rank is below the previous one).
struct RankBuckets {
  uint32_t bucket[6];
  std::size_t inner[6];
  uint32_t distinct[6];
  int count = 0;  // distinct buckets

  RankBuckets(const std::vector<uint32_t>& high, const PercentileRanks& want) {
    std::size_t below = 0, b = 0;
    for (int r = 0; r < 6; ++r) {
      if (r > 0 && want.ranks[r] < want.ranks[r - 1]) below = b = 0;
      while (below + high[b] <= want.ranks[r]) below += high[b++];
      // The walk stops at the first bucket whose cumulative count exceeds the rank, so that bucket
      // holds it and inner is its position among the bucket's values.
      bucket[r] = static_cast<uint32_t>(b);
      inner[r] = want.ranks[r] - below;
    }
    for (uint32_t bk : bucket) {
      // Each distinct bucket gets one low-16-bit histogram in the second pass, so at most six are
      // allocated.
      if (std::find(distinct, distinct + count, bk) == distinct + count) distinct[count++] = bk;
    }
  }

  // The value of wanted rank r from the low-16-bit histograms of the buckets.
  float value(const std::vector<std::vector<uint32_t>>& low, int r) const {
    // The constructor put every rank's bucket into distinct, so d finds the low histogram of this
    // rank.
    const int d = static_cast<int>(std::find(distinct, distinct + count, bucket[r]) - distinct);
    const auto& h = low[static_cast<std::size_t>(d)];
    std::size_t below = 0, b = 0;
    while (below + h[b] <= inner[r]) below += h[b++];
    // The high and low halves of the ordered key rebuild the exact float at this rank.
    return key_float((bucket[r] << 16) | static_cast<uint32_t>(b));
  }
};

}  // namespace

std::optional<ChannelStatistics> channel_statistics(std::span<const float> values) {
  std::vector<uint32_t> high(65536, 0);
  double sum = 0, sum_sq = 0;
  // Starting at ±infinity lets the first finite value set both extremes.
  float mn = std::numeric_limits<float>::infinity(), mx = -mn;
  std::size_t n = 0;
  for (float v : values) {
    if (!std::isfinite(v)) continue;
    ++n;
    const double d = v;
    sum += d;
    sum_sq += d * d;
    mn = std::min(mn, v);
    mx = std::max(mx, v);
    // Only finite values are counted, so the ranks are over finite values only.
    ++high[float_key(v) >> 16];
  }
  if (n == 0) return std::nullopt;
  ChannelStatistics s;
  s.count = n;
  s.min = mn;
  s.max = mx;
  const double dn = static_cast<double>(n);
  s.mean = sum / dn;
  // rms is the root of the mean square, not of the deviations.
  s.rms = std::sqrt(sum_sq / dn);
  const PercentileRanks want(n);
  const RankBuckets where(high, want);
  const int nd = where.count;
  std::vector<std::vector<uint32_t>> low(static_cast<std::size_t>(nd), std::vector<uint32_t>(65536, 0));
  double ss = 0;
  for (float v : values) {
    if (!std::isfinite(v)) continue;
    // Deviations use the mean from the first pass and are divided by n, a population deviation.
    ss += (v - s.mean) * (v - s.mean);
    const uint32_t key = float_key(v);
    const uint32_t hb = key >> 16;
    for (int d = 0; d < nd; ++d) {
      if (where.distinct[d] == hb) {
        ++low[static_cast<std::size_t>(d)][key & 0xFFFFu];
        break;
      }
    }
  }
  s.std = std::sqrt(ss / dn);
  float picked[6];
  for (int r = 0; r < 6; ++r) picked[r] = where.value(low, r);
  // Each percentile interpolates between the values at floor(pos) and the next rank by the
  // fraction of pos; n = 11 gives pos 0.5, so p5 = v0 + 0.5·(v1 − v0).
  s.p5 = interpolate({picked[0], picked[1]}, want.pos[0] - static_cast<double>(want.ranks[0]));
  s.median = interpolate({picked[2], picked[3]}, want.pos[1] - static_cast<double>(want.ranks[2]));
  s.p95 = interpolate({picked[4], picked[5]}, want.pos[2] - static_cast<double>(want.ranks[4]));
  return s;
}

// Each sum runs in two partial sums (even and odd samples) so that the
// additions need not wait on one another.
std::optional<BasicStats> finite_stats(std::span<const float> x, SampleRange r) {
  // The range is clipped to the column; an empty range or one with no finite value gives nullopt.
  const std::size_t e = std::min(r.end, x.size());
  if (r.start >= e) return std::nullopt;
  double sum0 = 0, sum1 = 0;
  std::size_t n = 0;
  float mn = std::numeric_limits<float>::infinity(), mx = -mn;
  std::size_t i = r.start;
  for (; i + 1 < e; i += 2) {
    const float a = x[i], b = x[i + 1];
    const bool fa = std::isfinite(a), fb = std::isfinite(b);
    sum0 += fa ? a : 0.0f;
    sum1 += fb ? b : 0.0f;
    n += static_cast<std::size_t>(fa) + static_cast<std::size_t>(fb);
    // Choosing mn or mx itself for a non-finite sample leaves the extreme unchanged.
    mn = std::min(mn, fa ? a : mn);
    mx = std::max(mx, fa ? a : mx);
    mn = std::min(mn, fb ? b : mn);
    mx = std::max(mx, fb ? b : mx);
  }
  // An odd-length range leaves one sample, added to sum0.
  if (i < e && std::isfinite(x[i])) {
    sum0 += x[i];
    ++n;
    mn = std::min(mn, x[i]);
    mx = std::max(mx, x[i]);
  }
  if (n == 0) return std::nullopt;
  BasicStats s;
  s.min = mn;
  s.max = mx;
  s.mean = (sum0 + sum1) / static_cast<double>(n);
  double ss0 = 0, ss1 = 0;
  for (i = r.start; i + 1 < e; i += 2) {
    const double da = std::isfinite(x[i]) ? x[i] - s.mean : 0.0;
    const double db = std::isfinite(x[i + 1]) ? x[i + 1] - s.mean : 0.0;
    ss0 += da * da;
    ss1 += db * db;
  }
  if (i < e && std::isfinite(x[i])) ss0 += (x[i] - s.mean) * (x[i] - s.mean);
  // Divides by the finite count n, a population deviation.
  s.std = std::sqrt((ss0 + ss1) / static_cast<double>(n));
  return s;
}

std::optional<BasicStats> gps_speed_stats(const std::vector<GpsFix>& fixes, SampleRange r, std::size_t rows) {
  const std::size_t e = std::min(r.end, rows);
  double wsum = 0, sum = 0;
  double mn = std::numeric_limits<double>::infinity(), mx = -mn;
  std::vector<std::pair<double, double>> used;  // speed, weight
  // Starts at the fix fix_index_at gives for the range start, or at the first fix when it gives
  // none.
  std::size_t k = fix_index_at(fixes, r.start).value_or(0);
  for (; k < fixes.size() && fixes[k].row < e; ++k) {
    const GpsFix& f = fixes[k];
    // Fixes at latitude and longitude both 0 are passed over.
    if (f.latitude == 0 && f.longitude == 0) continue;
    const double speed = static_cast<double>(f.speed_knots) * kKnotsToKmh;
    if (!std::isfinite(speed)) continue;
    const std::size_t from = std::max<std::size_t>(f.row, r.start);
    // A fix covers rows from its own row to the next fix's row, or to rows for the last fix,
    // clipped to the range; fixes at rows 0 and 100 over range [50, 150) each weigh 50.
    const std::size_t to = std::min<std::size_t>(k + 1 < fixes.size() ? fixes[k + 1].row : rows, e);
    if (to <= from) continue;
    const double w = static_cast<double>(to - from);
    used.emplace_back(speed, w);
    wsum += w;
    sum += speed * w;
    mn = std::min(mn, speed);
    mx = std::max(mx, speed);
  }
  // No fix covering any row gives nullopt.
  if (!(wsum > 0)) return std::nullopt;
  BasicStats s;
  s.min = mn;
  s.max = mx;
  s.mean = sum / wsum;
  double ss = 0;
  for (const auto& [v, w] : used) ss += w * (v - s.mean) * (v - s.mean);
  s.std = std::sqrt(ss / wsum);
  return s;
}

std::optional<BasicStats> scaled_stats(std::span<const int16_t> col, double scale, SampleRange r) {
  const std::size_t e = std::min(r.end, col.size());
  if (r.start >= e) return std::nullopt;
  // Integer sums are exact: n·Σx² − (Σx)² gives the deviation without rounding.
  int64_t sum = 0, sum_sq = 0;
  // Extremes start from the first sample; the range is known non-empty here.
  int32_t mn = col[r.start], mx = col[r.start];
  for (std::size_t i = r.start; i < e; ++i) {
    const int32_t v = col[i];
    sum += v;
    sum_sq += v * v;
    mn = std::min(mn, v);
    mx = std::max(mx, v);
  }
  const auto n = static_cast<int64_t>(e - r.start);
  __extension__ using Wide = __int128;
  // n·Σx² − (Σx)² equals n² times the variance; n·Σx² can pass 64 bits once n exceeds about 92,700
  // samples of magnitude 32768, hence the 128-bit product.
  const Wide spread = static_cast<Wide>(n) * sum_sq - static_cast<Wide>(sum) * sum;
  const double dn = static_cast<double>(n);
  BasicStats s;
  s.min = mn * scale;
  s.max = mx * scale;
  s.mean = static_cast<double>(sum) / dn * scale;
  // std is √spread / n, and scale multiplies each result after the integer sums.
  s.std = std::sqrt(static_cast<double>(spread)) / dn * scale;
  return s;
}

// --- Histograms -----------------------------------------------------------------

std::vector<double> nice_steps(double x) {
  std::vector<double> out;
  // Non-positive, NaN or infinite widths give no steps.
  if (!(x > 0) || !std::isfinite(x)) return out;
  const int e0 = static_cast<int>(std::floor(std::log10(x)));
  // Twelve candidates: 1, 2, 2.5 and 5 times 10^e for the decade of x and the ones either side.
  for (int e = e0 - 1; e <= e0 + 1; ++e) {
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
      const double s = decimal_step(m, e);
      if (s > 0 && std::isfinite(s)) out.push_back(s);
    }
  }
  // Ordered by distance from x on a log scale, ties keeping ascending order; x = 0.3 puts 0.25
  // first, then 0.2, then 0.5.
  std::stable_sort(out.begin(), out.end(),
                   [x](double a, double b) { return std::fabs(std::log(a / x)) < std::fabs(std::log(b / x)); });
  return out;
}

HistogramLayout fixed_histogram(double lo, double hi, std::size_t bins) {
  bins = std::min(bins, kMaxBins);
  const double want = static_cast<double>(bins);
  // Steps are tried nearest first; the first dividing both bounds into 1 … kMaxBins whole bins,
  // within 2.5 times the wanted count either way, wins: lo 0, hi 3, 10 bins takes step 0.25 and 12
  // bins.
  for (double s : nice_steps((hi - lo) / want)) {
    const double r = (hi - lo) / s;
    if (!near_whole(lo / s) || !near_whole(hi / s) || !near_whole(r)) continue;
    const double whole = std::round(r);
    if (whole < 1 || whole > static_cast<double>(kMaxBins)) continue;
    if (r / want > 2.5 || want / r > 2.5) continue;
    return HistogramLayout{lo, hi, static_cast<std::size_t>(whole)};
  }
  // With no fitting step the requested bins stay, capped at kMaxBins.
  return HistogramLayout{lo, hi, bins};
}

HistogramLayout auto_histogram(double lo, double hi, std::size_t bins) {
  // Non-finite bounds give a default-constructed layout.
  if (!std::isfinite(lo) || !std::isfinite(hi)) return HistogramLayout{};
  bins = std::min(bins, kMaxBins);
  // Equal bounds are widened to a span of 1 around the value.
  if (lo == hi) {
    lo -= 0.5;
    hi += 0.5;
  }
  for (double s : nice_steps((hi - lo) / static_cast<double>(bins))) {
    // start is the step multiple at or below lo; the 1e-9 slack keeps an hi on a multiple from
    // adding a bin: lo 0.1, hi 2.9, 10 bins gives step 0.25, start 0, 12 bins, upper bound 3.
    double start = std::min(s * std::floor(lo / s), lo);
    if (std::isnan(start)) start = lo;
    double count = std::max(1.0, std::ceil((hi - start) / s - 1e-9));
    if (std::isnan(count)) count = 1;
    if (std::isinf(count) || count > static_cast<double>(kMaxBins)) continue;
    // The upper bound is never below hi.
    return HistogramLayout{start, std::max(start + s * count, hi), static_cast<std::size_t>(count)};
  }
  return HistogramLayout{lo, hi, bins};
}

std::vector<double> histogram_edges(const HistogramLayout& h) {
  const double width = h.hi - h.lo;
  if (!(width > 0) || !std::isfinite(width) || h.bins < 1 || h.bins > kMaxBins) return {};
  std::vector<double> e(h.bins + 1);
  // Each edge is computed from its own index, so errors do not accumulate, and the last edge is hi
  // exactly.
  for (std::size_t k = 0; k < h.bins; ++k) e[k] = h.lo + static_cast<double>(k) * width / static_cast<double>(h.bins);
  e[h.bins] = h.hi;
  return e;
}

std::vector<double> histogram_fractions(std::span<const float> values, const HistogramLayout& h,
                                        const std::vector<double>& edges) {
  // An invalid layout has no edges and so gives no fractions.
  if (edges.empty()) return {};
  KINETRIX_CHECK(edges.size() == h.bins + 1, "the edges are those of the layout");
  const std::size_t bins = h.bins;
  std::vector<double> counts(bins, 0);
  // The first guess multiplies by the inverse width instead of dividing; it
  // lies within one bin of floor(bins (v − lo) / (hi − lo)), and the check
  // against the edges settles both on the same bin.
  const double scale = static_cast<double>(bins) / (h.hi - h.lo);
  std::vector<uint32_t> tally(bins, 0);
  std::size_t finite = 0;
  for (float f : values) {
    if (!std::isfinite(f)) continue;
    ++finite;
    const double v = f;
    // Values outside [lo, hi] are skipped, but hi itself is kept and min puts it in the last bin.
    if (!(v >= h.lo && v <= h.hi)) continue;
    std::size_t b = std::min(static_cast<std::size_t>((v - h.lo) * scale), bins - 1);
    // Moves the guess by one bin at most, toward the bin whose edges hold v.
    if (edges[b] > v && b > 0) --b;
    else if (b + 1 < bins && edges[b + 1] <= v) ++b;
    ++tally[b];
  }
  for (std::size_t b = 0; b < bins; ++b) counts[b] = tally[b];
  // Fractions are of all finite values, including those outside the range, so they can sum below
  // 1; with no finite value all stay zero.
  if (finite > 0) {
    for (double& c : counts) c /= static_cast<double>(finite);
  }
  return counts;
}

}  // namespace sondrel
