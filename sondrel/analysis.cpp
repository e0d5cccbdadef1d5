/*
 * Answers the analysis queries on a loaded session: decimated time or distance series, scatter
 * samples, per-channel statistics, histograms, power spectra, transmissibility and a suspension
 * and run summary. Each query turns its t0 and t1 into a sample range with sample_range and
 * resolves channel keys through lookup. It then reads samples with view_window, read_window or
 * read_gather. These either borrow stored float columns or compute harshness and chassis-g values
 * from int16 IMU columns in padded, low-pass filtered blocks. Bad input comes back as error_json
 * text or an empty buffer, never as an exception, and serialization failures are also turned into
 * error_json.
 */
#include "analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "json_text.hpp"
#include "number_format.hpp"
#include "process.hpp"
#include "run.hpp"
#include "signal.hpp"
#include "spectral.hpp"
#include "text_util.hpp"
#include "track.hpp"

namespace sondrel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
// Block size for computed channels: read_window filters them kChunk samples at a time, and
// read_gather groups indices that fall within kChunk of a group's first index.
constexpr std::size_t kChunk = 65536;
// Upper limit on histogram bins, applied by fixed_histogram, auto_histogram and histogram_edges
// alike.
constexpr std::size_t kMaxBins = 10000;

// --- Selection helpers -------------------------------------------------------

double interpolate(std::pair<float, float> vals, double frac) {
  // Linear interpolation between two neighbouring order statistics. For example {2, 4} with frac
  // 0.25 gives 2.5. A zero fraction returns the first value as it stands, without any arithmetic
  // on the second.
  const double v = vals.first;
  if (frac == 0) return v;
  return v + frac * (static_cast<double>(vals.second) - v);
}

// --- Histogram helpers -------------------------------------------------------

bool near_whole(double v) { return std::fabs(v - std::round(v)) <= 1e-9 * std::max(1.0, std::fabs(v)); }

// m × 10^e rounded once from the exact decimal.
double decimal_step(double m, int e) {
  // Builds 10^|e| by repeated multiplication and then multiplies or divides m by it once. So 2.5
  // at e = −1 is computed as 2.5 / 10 rather than 2.5 × 0.1, which would carry the rounding error
  // of 0.1 into the result.
  double p = 1;
  for (int k = 0; k < std::abs(e); ++k) p *= 10;
  return e >= 0 ? m * p : m / p;
}

// --- JSON argument readers ---------------------------------------------------

Result<std::vector<std::string>> read_keys(std::string_view text) {
  // Accepts only a JSON array of strings, and reports the index and JSON type of the first element
  // that is not a string. An empty array passes here; each query rejects emptiness itself where it
  // needs to.
  auto parsed = parse_json(text);
  if (!parsed) return Error{"invalid channel keys JSON: " + parsed.error()};
  const Json& j = parsed.value();
  if (!j.is_array()) return Error{"invalid channel keys JSON: expected an array, got " + std::string(json_type_name(j))};
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_string()) {
      return Error{"invalid channel keys JSON: expected a string at index " + std::to_string(i) + ", got " +
                   std::string(json_type_name(j[i]))};
    }
    keys.push_back(j[i].get<std::string>());
  }
  return keys;
}

// One entry of a transmissibility request: the response channel key (output) and the excitation
// channel key (input).
struct KeyPair {
  std::string output;
  std::string input;
};

// Each element must have string fields "output" and "input", checked through require_string. The
// first failure aborts the parse with the element's index in the message.
Result<std::vector<KeyPair>> read_pairs(std::string_view text) {
  const std::string prefix = "invalid channel pairs JSON: ";
  auto parsed = parse_json(text);
  if (!parsed) return Error{prefix + parsed.error()};
  const Json& j = parsed.value();
  if (!j.is_array()) return Error{prefix + "expected an array, got " + std::string(json_type_name(j))};
  std::vector<KeyPair> pairs;
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto out = require_string(j[i], "output");
    if (!out) return Error{prefix + "at index " + std::to_string(i) + ": " + out.error()};
    auto in = require_string(j[i], "input");
    if (!in) return Error{prefix + "at index " + std::to_string(i) + ": " + in.error()};
    pairs.push_back(KeyPair{std::move(out).value(), std::move(in).value()});
  }
  return pairs;
}

// A key that channel_key cannot parse and a key that parses but has no data in this recording both
// give the same "not available" message.
Result<ChannelSource> lookup(const Session& s, std::string_view key) {
  auto k = channel_key(key);
  if (!k) return Error{unknown_channel_message(key)};
  auto src = resolve_channel(s, *k);
  if (!src) return Error{unknown_channel_message(key)};
  return *src;
}

// Keys rejected for spectra by name alone: time and distance axes, GPS and harshness channels, and
// the listed rate and g channels.
bool spectrum_unusable(std::string_view key) {
  return key == "time" || key == "distance" || key.starts_with("gps_") || key.starts_with("harsh_") ||
         key == "lat_g" || key == "long_g" || key == "pitch_rate" || key == "roll_rate";
}

// The key rule of spectra: usable, then available.
Result<ChannelSource> spectrum_source(const Session& s, std::string_view key) {
  // The name check comes first, so an unusable key reports "cannot be used" even when it is also
  // absent from the recording.
  if (spectrum_unusable(key)) {
    return Error{"invalid query: channel " + quote_escaped(key) + " cannot be used for a spectrum"};
  }
  return lookup(s, key);
}

Status spectrum_range_check(double fmax, std::size_t n, double rate) {
  // The negated comparison also rejects a NaN fmax.
  if (!(fmax > 0)) return Error{"invalid query: fmax must be a positive number, got " + format_number(fmax)};
  if (n < kSpectrumMinSamples) {
    // Converts the minimum sample count into seconds rounded up to the next tenth, giving ceil(min
    // / rate × 10) / 10, so the message states a duration that is at least long enough.
    const double s = std::ceil(static_cast<double>(kSpectrumMinSamples) / rate * 10) / 10;
    return Error{"Select at least " + format_number(s) + " s for a spectrum"};
  }
  return Done{};
}

// Copies the floats into doubles for welch.
std::vector<double> widened(std::span<const float> v) { return std::vector<double>(v.begin(), v.end()); }

// Copies [from, to) with the end clipped to the vector's size. The spectrum queries pass from = 1,
// which leaves out the first frequency bin.
OrderedJson numbers(const std::vector<double>& v, std::size_t from, std::size_t to) {
  OrderedJson a = OrderedJson::array();
  for (std::size_t i = from; i < to && i < v.size(); ++i) a.push_back(v[i]);
  return a;
}

void write_stats(JsonText& w, const std::optional<BasicStats>& s) {
  if (!s) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("min").number(s->min);
  w.key("max").number(s->max);
  w.key("mean").number(s->mean);
  w.key("std").number(s->std);
  w.end_object();
}

// JSON has no NaN or infinity, so any non-finite value becomes null.
OrderedJson nullable(double v) { return std::isfinite(v) ? OrderedJson(v) : OrderedJson(nullptr); }

// Any exception from write_json becomes an error_json string, so callers still receive text.
std::string serialized(const OrderedJson& j) {
  try {
    return write_json(j);
  } catch (const std::exception& e) {
    return error_json(std::string("serialize: ") + e.what());
  }
}

// {min, max, mean, std} of the finite values of [start, min(end, length)).
// Each sum runs in two partial sums (even and odd samples) so that the
// additions need not wait on one another.
std::optional<BasicStats> finite_stats(std::span<const float> x, SampleRange r) {
  // Clipping end to the data length keeps an over-long range inside the span. An empty or inverted
  // range yields nullopt.
  const std::size_t e = std::min(r.end, x.size());
  if (r.start >= e) return std::nullopt;
  double sum0 = 0, sum1 = 0;
  std::size_t n = 0;
  float mn = std::numeric_limits<float>::infinity(), mx = -mn;
  std::size_t i = r.start;
  for (; i + 1 < e; i += 2) {
    const float a = x[i], b = x[i + 1];
    const bool fa = std::isfinite(a), fb = std::isfinite(b);
    // A non-finite sample adds zero and is left out of n. The min and max updates below use the
    // current extreme in its place, so they stay unchanged.
    sum0 += fa ? a : 0.0f;
    sum1 += fb ? b : 0.0f;
    n += static_cast<std::size_t>(fa) + static_cast<std::size_t>(fb);
    mn = std::min(mn, fa ? a : mn);
    mx = std::max(mx, fa ? a : mx);
    mn = std::min(mn, fb ? b : mn);
    mx = std::max(mx, fb ? b : mx);
  }
  // Odd leftover sample when the range has an odd length.
  if (i < e && std::isfinite(x[i])) {
    sum0 += x[i];
    ++n;
    mn = std::min(mn, x[i]);
    mx = std::max(mx, x[i]);
  }
  // Every sample in range was NaN or infinite.
  if (n == 0) return std::nullopt;
  BasicStats s;
  s.min = mn;
  s.max = mx;
  s.mean = (sum0 + sum1) / static_cast<double>(n);
  // The deviation takes a second pass around the finished mean. The result is the population
  // standard deviation (division by n). For example {1, NaN, 3} gives mean 2, squared deviations 1
  // + 0 + 1 and std sqrt(2 / 2) = 1.
  double ss0 = 0, ss1 = 0;
  for (i = r.start; i + 1 < e; i += 2) {
    const double da = std::isfinite(x[i]) ? x[i] - s.mean : 0.0;
    const double db = std::isfinite(x[i + 1]) ? x[i + 1] - s.mean : 0.0;
    ss0 += da * da;
    ss1 += db * db;
  }
  if (i < e && std::isfinite(x[i])) ss0 += (x[i] - s.mean) * (x[i] - s.mean);
  s.std = std::sqrt((ss0 + ss1) / static_cast<double>(n));
  return s;
}

}  // namespace

// Shared message for every key that cannot be resolved, used by lookup and by other callers.
std::string unknown_channel_message(std::string_view key) {
  return "channel " + quote_escaped(key) + " is not available in this recording";
}

// --- Ranges ------------------------------------------------------------------

SampleRange sample_range(double t0, double t1, double rate_hz, std::size_t rows) {
  // A reversed or NaN time pair, or a rate that is not positive, gives the default range.
  if (!(t0 <= t1) || !(rate_hz > 0)) return {};
  // Clamps a fractional sample position into [0, rows]. NaN and negative positions become 0, and
  // positions past the end become rows.
  const auto to_index = [rows](double v) -> std::size_t {
    if (std::isnan(v) || v < 0) return 0;
    if (v >= static_cast<double>(rows)) return rows;
    return static_cast<std::size_t>(v);
  };
  // Both ends are inclusive in time. The 1e-6 slack absorbs rounding in t × rate. At 100 Hz, t0 =
  // 0.5 and t1 = 1.0 give start 50 and end 101, which is 51 samples. An infinite t1 clamps to
  // rows.
  const std::size_t end = to_index(std::floor(t1 * rate_hz + 0.000001) + 1);
  const std::size_t start = to_index(std::ceil(t0 * rate_hz - 0.000001));
  // When t0 = t1 lies between two samples, end can fall below start: at 100 Hz, 0.505 gives start
  // 51 and end 51. Taking the max keeps the range empty rather than inverted.
  return SampleRange{start, std::max(end, start)};
}

// --- Decimation and sampling -------------------------------------------------

std::vector<std::size_t> decimate_positions(std::span<const float> y, std::size_t m) {
  // Picks at most m indices that keep the shape of y. The first and last samples are always kept.
  // The interior samples 1 … n−2 are split into m−2 buckets, and from each bucket the chosen
  // sample forms the largest triangle with the previous pick and the mean point of the next
  // bucket.
  const std::size_t n = y.size();
  std::vector<std::size_t> out;
  // Few enough samples: every index is returned.
  if (n <= m) {
    out.resize(n);
    std::iota(out.begin(), out.end(), std::size_t{0});
    return out;
  }
  if (m == 0) return out;
  if (m == 1) return {0};
  if (m == 2) return {0, n - 1};
  out.reserve(m);
  out.push_back(0);
  // Computed in 64 bits so that b × span cannot overflow. For n = 10 and m = 4, span 8 and buckets
  // 2 give edges 1, 5 and 9. Bucket 0 is [1, 5) and looks ahead to [5, 9). Bucket 1 is [5, 9) and
  // looks ahead to the last sample alone.
  const uint64_t span = n - 2, buckets = m - 2;
  const auto edge = [&](uint64_t b) { return static_cast<std::size_t>(b * span / buckets) + 1; };
  // Runs b = 0 … m−3, that is, one pass per interior bucket.
  for (uint64_t b = 0; b + 3 <= m; ++b) {
    const std::size_t lo = edge(b), hi = edge(b + 1);
    std::size_t nlo, nhi;
    // The last interior bucket has no next bucket, so its look-ahead point is the final sample.
    if (b == m - 3) {
      nlo = n - 1;
      nhi = n;
    } else {
      nlo = hi;
      nhi = edge(b + 2);
    }
    double ax = 0, ay = 0;
    for (std::size_t k = nlo; k < nhi; ++k) {
      ax += static_cast<double>(k);
      ay += y[k];
    }
    const double cnt = static_cast<double>(nhi - nlo);
    ax /= cnt;
    ay /= cnt;
    const double px = static_cast<double>(out.back());
    const double py = y[out.back()];
    std::size_t pick = lo;
    // Starting below zero means a bucket whose triangles all have zero area still picks its first
    // sample. A NaN area never compares greater, so NaN samples are passed over when any other
    // sample in the bucket gives a real area.
    double best = -1;
    for (std::size_t k = lo; k < hi; ++k) {
      const double area = std::fabs((px - ax) * (static_cast<double>(y[k]) - py) - (ay - py) * (px - static_cast<double>(k)));
      if (area > best) {
        best = area;
        pick = k;
      }
    }
    out.push_back(pick);
  }
  out.push_back(n - 1);
  return out;
}

// Evenly spaced indices from r.start with step ceil(n / max_points), so there are never more than
// max_points of them. For example 1000 samples and a limit of 300 give step 4 and 250 indices.
std::vector<std::size_t> scatter_samples(SampleRange r, std::size_t max_points) {
  std::vector<std::size_t> out;
  const std::size_t n = r.size();
  if (max_points == 0 || n == 0) return out;
  const std::size_t step = (n + max_points - 1) / max_points;
  out.reserve((n + step - 1) / step);
  for (std::size_t i = r.start; i < r.end; i += step) out.push_back(i);
  return out;
}

// --- Statistics --------------------------------------------------------------

namespace {

// Order-preserving integer key of a finite float.
inline uint32_t float_key(float v) {
  // Negative floats have every bit flipped and non-negative floats have the sign bit set, so
  // unsigned comparison of the keys matches numeric order. −0 and +0 get adjacent but distinct
  // keys.
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Inverse of float_key: a key with its top bit set came from a non-negative float.
inline float key_float(uint32_t key) {
  const uint32_t bits = (key & 0x80000000u) != 0 ? key & 0x7FFFFFFFu : ~key;
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

// Percentiles come from a two-level radix selection over the floats' ordered
// bit patterns: a histogram of the high 16 bits finds the bucket of each
// wanted rank, a histogram of the low 16 bits inside it the exact value. Two
// passes over the data, whatever their distribution.
std::optional<ChannelStatistics> channel_statistics(std::span<const float> values) {
  // One count per value of the top 16 key bits. The same pass gathers count, sum, sum of squares,
  // min and max over the finite values only.
  std::vector<uint32_t> high(65536, 0);
  double sum = 0, sum_sq = 0;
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
    ++high[float_key(v) >> 16];
  }
  if (n == 0) return std::nullopt;
  ChannelStatistics s;
  s.count = n;
  s.min = mn;
  s.max = mx;
  const double dn = static_cast<double>(n);
  s.mean = sum / dn;
  // Root mean square about zero, unlike std, which is taken about the mean.
  s.rms = std::sqrt(sum_sq / dn);

  // Wanted ranks: floor and floor + 1 of each percentile position.
  const double pos[3] = {0.05 * (dn - 1), 0.5 * (dn - 1), 0.95 * (dn - 1)};
  // Positions use p × (n − 1). For n = 101 the median position is 50, so ranks 50 and 51 are read
  // with fraction 0. The upper rank is capped at n − 1, so n = 1 reads rank 0 twice.
  std::size_t ranks[6];
  for (int q = 0; q < 3; ++q) {
    ranks[2 * q] = static_cast<std::size_t>(pos[q]);
    ranks[2 * q + 1] = std::min(ranks[2 * q] + 1, n - 1);
  }
  // Bucket and rank inside it for each wanted rank (the walk restarts when a
  // rank is below the previous one).
  uint32_t bucket[6];
  std::size_t inner[6];
  {
    // Walks the high histogram until the cumulative count passes the rank. inner is the rank's
    // 0-based position among the values in that bucket.
    std::size_t below = 0, b = 0;
    for (int r = 0; r < 6; ++r) {
      // With few values the ranks do not rise: n = 2 gives ranks 0, 1, 0, 1, 0, 1. A drop restarts
      // the walk from bucket 0.
      if (r > 0 && ranks[r] < ranks[r - 1]) below = b = 0;
      while (below + high[b] <= ranks[r]) below += high[b++];
      bucket[r] = static_cast<uint32_t>(b);
      inner[r] = ranks[r] - below;
    }
  }
  // At most six distinct buckets, so the second pass needs no more than six 65536-entry histograms
  // of the low 16 bits.
  uint32_t distinct[6];
  int nd = 0;
  for (uint32_t b : bucket) {
    if (std::find(distinct, distinct + nd, b) == distinct + nd) distinct[nd++] = b;
  }
  std::vector<std::vector<uint32_t>> low(static_cast<std::size_t>(nd), std::vector<uint32_t>(65536, 0));
  double ss = 0;
  for (float v : values) {
    if (!std::isfinite(v)) continue;
    // The variance is computed about the finished mean in this second pass rather than from
    // sum_sq, and is the population variance.
    ss += (v - s.mean) * (v - s.mean);
    const uint32_t key = float_key(v);
    const uint32_t hb = key >> 16;
    for (int d = 0; d < nd; ++d) {
      if (distinct[d] == hb) {
        ++low[static_cast<std::size_t>(d)][key & 0xFFFFu];
        break;
      }
    }
  }
  s.std = std::sqrt(ss / dn);
  float picked[6];
  for (int r = 0; r < 6; ++r) {
    // Every bucket[r] was added to distinct, so the search always finds it.
    const int d = static_cast<int>(std::find(distinct, distinct + nd, bucket[r]) - distinct);
    const auto& h = low[static_cast<std::size_t>(d)];
    std::size_t below = 0, b = 0;
    while (below + h[b] <= inner[r]) below += h[b++];
    // The high and low 16 bits together rebuild the key of the exact value at that rank.
    picked[r] = key_float((bucket[r] << 16) | static_cast<uint32_t>(b));
  }
  s.p5 = interpolate({picked[0], picked[1]}, pos[0] - static_cast<double>(ranks[0]));
  s.median = interpolate({picked[2], picked[3]}, pos[1] - static_cast<double>(ranks[2]));
  s.p95 = interpolate({picked[4], picked[5]}, pos[2] - static_cast<double>(ranks[4]));
  return s;
}

// --- Histograms --------------------------------------------------------------

std::vector<double> nice_steps(double x) {
  // Twelve candidates m × 10^e, with m in {1, 2, 2.5, 5} and e within one decade of x. They are
  // ordered by how close their log ratio to x is; the stable sort keeps ascending order on ties.
  // For x = 0.3 the order starts 0.25, 0.2, 0.5. A non-positive or non-finite x gives no
  // candidates.
  std::vector<double> out;
  if (!(x > 0) || !std::isfinite(x)) return out;
  const int e0 = static_cast<int>(std::floor(std::log10(x)));
  for (int e = e0 - 1; e <= e0 + 1; ++e) {
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
      const double s = decimal_step(m, e);
      if (s > 0 && std::isfinite(s)) out.push_back(s);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [x](double a, double b) { return std::fabs(std::log(a / x)) < std::fabs(std::log(b / x)); });
  return out;
}

HistogramLayout fixed_histogram(double lo, double hi, std::size_t bins) {
  bins = std::min(bins, kMaxBins);
  const double want = static_cast<double>(bins);
  for (double s : nice_steps((hi - lo) / want)) {
    const double r = (hi - lo) / s;
    if (!near_whole(lo / s) || !near_whole(hi / s) || !near_whole(r)) continue;
    const double whole = std::round(r);
    if (whole < 1 || whole > static_cast<double>(kMaxBins)) continue;
    if (r / want > 2.5 || want / r > 2.5) continue;
    return HistogramLayout{lo, hi, static_cast<std::size_t>(whole)};
  }
  return HistogramLayout{lo, hi, bins};
}

HistogramLayout auto_histogram(double lo, double hi, std::size_t bins) {
  // Non-finite bounds, as when no finite sample was seen and lo is +inf, give a default layout.
  if (!std::isfinite(lo) || !std::isfinite(hi)) return HistogramLayout{};
  bins = std::min(bins, kMaxBins);
  // A single repeated value still gets a range one unit wide, centred on it.
  if (lo == hi) {
    lo -= 0.5;
    hi += 0.5;
  }
  for (double s : nice_steps((hi - lo) / static_cast<double>(bins))) {
    // Aligns the start down to a multiple of the step, then takes enough whole steps to reach hi.
    // The 1e-9 keeps an exact fit from gaining an extra bin. For 0.3..9.7 and 10 bins, step 1
    // gives [0, 10] with 10 bins.
    double start = std::min(s * std::floor(lo / s), lo);
    if (std::isnan(start)) start = lo;
    double count = std::max(1.0, std::ceil((hi - start) / s - 1e-9));
    if (std::isnan(count)) count = 1;
    if (std::isinf(count) || count > static_cast<double>(kMaxBins)) continue;
    return HistogramLayout{start, std::max(start + s * count, hi), static_cast<std::size_t>(count)};
  }
  return HistogramLayout{lo, hi, bins};
}

// Each edge is computed from k directly rather than by adding widths in turn, so rounding does not
// build up. The last edge is set to hi exactly. An invalid layout yields no edges.
std::vector<double> histogram_edges(const HistogramLayout& h) {
  const double width = h.hi - h.lo;
  if (!(width > 0) || !std::isfinite(width) || h.bins < 1 || h.bins > kMaxBins) return {};
  std::vector<double> e(h.bins + 1);
  for (std::size_t k = 0; k < h.bins; ++k) e[k] = h.lo + static_cast<double>(k) * width / static_cast<double>(h.bins);
  e[h.bins] = h.hi;
  return e;
}

std::vector<double> histogram_fractions(std::span<const float> values, const HistogramLayout& h,
                                        const std::vector<double>& edges) {
  if (edges.empty()) return {};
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
    // Finite values outside [lo, hi] count in the denominator but in no bin, so the fractions can
    // sum to less than 1. A value equal to hi falls in the last bin through the min below.
    if (!(v >= h.lo && v <= h.hi)) continue;
    std::size_t b = std::min(static_cast<std::size_t>((v - h.lo) * scale), bins - 1);
    if (edges[b] > v && b > 0) --b;
    else if (b + 1 < bins && edges[b + 1] <= v) ++b;
    ++tally[b];
  }
  // Integer tallies are converted to doubles only once at the end. With no finite values the
  // counts stay zero, which avoids a division by zero.
  for (std::size_t b = 0; b < bins; ++b) counts[b] = tally[b];
  if (finite > 0) {
    for (double& c : counts) c /= static_cast<double>(finite);
  }
  return counts;
}

// --- Block-computed channels -------------------------------------------------

namespace {

// The padded block [start, end) around [a, b), in the column's units × scale,
// filtered with a 5th-order zero-phase low-pass.
struct FilteredBlock {
  // start and end are absolute sample indices into the column; filtered holds end − start values.
  std::size_t start = 0, end = 0;
  std::vector<double> filtered;
};

Result<FilteredBlock> lowpass_block(std::span<const int16_t> column, double scale, double rate, double cutoff,
                                    std::size_t pad, std::size_t a, std::size_t b) {
  // Uses 5th-order Butterworth sections at cutoff Hz. A section error returns before any copying.
  auto sections = butterworth_lowpass_hz(5, cutoff, rate);
  if (!sections) return Error{sections.error()};
  FilteredBlock blk;
  // Padding is clipped at both ends of the column, so blocks near the ends get less of it. It
  // moves most of the filter's edge transients outside [a, b).
  blk.start = a > pad ? a - pad : 0;
  blk.end = std::min(b + pad, column.size());
  blk.filtered.resize(blk.end - blk.start);
  for (std::size_t i = blk.start; i < blk.end; ++i) blk.filtered[i - blk.start] = column[i] * scale;
  if (auto ok = zero_phase_filter_in_place(sections.value(), blk.filtered); !ok) return Error{ok.error()};
  return blk;
}

}  // namespace

// Writes b − a floats to out. Each is the RMS of the part of the signal above 15 Hz (raw minus
// low-passed) over a centred window of about 0.25 s. Any failure fills the slots with NaN.
void harshness_block(std::span<const int16_t> column, double scale, double rate, std::size_t a, std::size_t b,
                     float* out) {
  b = std::min(b, column.size());
  if (a >= b) return;
  if (!(rate > 0) || !std::isfinite(rate)) {
    std::fill(out, out + (b - a), kNaNf);
    return;
  }
  // Counts beyond the column are cut to its length (an absurd rate must not
  // overflow the conversion); the results are the same.
  const double limit = static_cast<double>(column.size());
  // Half-window h = rate / 8 and padding h plus one second of samples. At 200 Hz that gives h = 25
  // (a 51-sample window) and pad 225. Because pad ≥ h, every window start lies inside the block.
  const auto h = static_cast<std::size_t>(std::min(std::round(rate * 0.125), limit));
  const std::size_t pad = h + static_cast<std::size_t>(std::min(std::ceil(rate), limit));
  auto blk = lowpass_block(column, scale, rate, 15, pad, a, b);
  if (!blk) {
    std::fill(out, out + (b - a), kNaNf);
    return;
  }
  // The squared residual replaces the filtered block in place.
  FilteredBlock& k = blk.value();
  std::vector<double>& sq = k.filtered;
  for (std::size_t j = 0; j < sq.size(); ++j) {
    const double r = column[k.start + j] * scale - sq[j];
    sq[j] = r * r;
  }
  // Window [lo, hi) in block positions, sliding with i.
  const auto win_lo = [&](std::size_t i) { return (i > h ? i - h : 0) - k.start; };
  const auto win_hi = [&](std::size_t i) { return std::min(i + h + 1, k.end) - k.start; };
  std::size_t lo = win_lo(a), hi = win_hi(a);
  double sum = 0;
  for (std::size_t j = lo; j < hi; ++j) sum += sq[j];
  // Sliding sum: samples entering on the right are added and samples leaving on the left
  // subtracted, so each output costs O(1).
  for (std::size_t i = a; i < b; ++i) {
    const std::size_t nlo = win_lo(i), nhi = win_hi(i);
    while (hi < nhi) sum += sq[hi++];
    while (lo < nlo) sum -= sq[lo++];
    double mean = sum / static_cast<double>(hi - lo);
    // Subtraction drift can leave a tiny negative mean. Clamping it to zero keeps sqrt from
    // returning NaN.
    if (std::isnan(mean) || mean < 0) mean = 0;
    *out++ = static_cast<float>(std::sqrt(mean));
  }
}

Result<std::vector<double>> chassis_g_values(std::span<const int16_t> column, double scale, double rate,
                                             std::size_t a, std::size_t b) {
  // Low-passes at 3 Hz with five seconds of padding on each side (1000 samples at 200 Hz) and
  // returns only the values for [a, b). An invalid rate is reported as an error instead of a NaN
  // fill.
  b = std::min(b, column.size());
  if (a >= b) return std::vector<double>{};
  if (!(rate > 0) || !std::isfinite(rate)) return Error{SignalError::bad_sample_rate(rate).message};
  const auto pad = static_cast<std::size_t>(std::min(std::ceil(5 * rate), static_cast<double>(column.size())));
  auto blk = lowpass_block(column, scale, rate, 3, pad, a, b);
  if (!blk) return Error{blk.error()};
  const FilteredBlock& k = blk.value();
  return std::vector<double>(k.filtered.begin() + static_cast<std::ptrdiff_t>(a - k.start),
                             k.filtered.begin() + static_cast<std::ptrdiff_t>(b - k.start));
}

// Float wrapper over chassis_g_values that fills out with NaN on failure.
void chassis_g_block(std::span<const int16_t> column, double scale, double rate, std::size_t a, std::size_t b,
                     float* out) {
  b = std::min(b, column.size());
  if (a >= b) return;
  auto v = chassis_g_values(column, scale, rate, a, b);
  if (!v) {
    std::fill(out, out + (b - a), kNaNf);
    return;
  }
  for (double d : v.value()) *out++ = static_cast<float>(d);
}

namespace {

// The two kinds computed from an IMU column rather than read as stored samples.
bool block_kind(const ChannelSource& src) {
  return src.kind == ChannelSource::Kind::Harshness || src.kind == ChannelSource::Kind::ChassisG;
}

// Block kinds must carry an IMU column in src.imu.
void compute_block(const Session& s, const ChannelSource& src, std::size_t a, std::size_t b, float* out) {
  const std::span<const int16_t> col(*src.imu);
  if (src.kind == ChannelSource::Kind::Harshness) harshness_block(col, src.scale, s.recording.rate_hz, a, b, out);
  else chassis_g_block(col, src.scale, s.recording.rate_hz, a, b, out);
}

}  // namespace

std::span<const float> view_window(const Session& s, const ChannelSource& src, std::size_t start, std::size_t end,
                                   std::vector<float>& scratch) {
  // Stored and distance channels with an in-range window are borrowed without a copy. Anything
  // else is built into scratch. The returned span is valid only while scratch and the session are
  // unchanged.
  const bool stored = src.kind == ChannelSource::Kind::Stored || src.kind == ChannelSource::Kind::Distance;
  if (stored && start <= end && end <= src.stored->size()) {
    return std::span<const float>(src.stored->data() + start, end - start);
  }
  scratch = read_window(s, src, start, end);
  return scratch;
}

std::vector<float> read_window(const Session& s, const ChannelSource& src, std::size_t start, std::size_t end) {
  // Slots start as NaN, so samples past a computed channel's IMU column stay NaN.
  std::vector<float> out(end > start ? end - start : 0, kNaNf);
  if (out.empty()) return out;
  if (!block_kind(src)) {
    read_channel(s, src, start, end, out.data());
    return out;
  }
  const std::size_t len = std::min(end, src.imu->size());
  // Each chunk is filtered with its own padding, so memory stays bounded by kChunk plus padding
  // however long the window is.
  for (std::size_t a = start; a < len; a += kChunk) {
    compute_block(s, src, a, std::min(a + kChunk, len), out.data() + (a - start));
  }
  return out;
}

std::vector<float> read_gather(const Session& s, const ChannelSource& src, const std::vector<std::size_t>& idx) {
  // Stored channels are read one index at a time through channel_value.
  std::vector<float> out(idx.size(), kNaNf);
  if (!block_kind(src)) {
    for (std::size_t k = 0; k < idx.size(); ++k) out[k] = channel_value(s, src, idx[k]);
    return out;
  }
  const std::size_t len = src.imu->size();
  std::vector<float> block;
  for (std::size_t k = 0; k < idx.size();) {
    const std::size_t a = idx[k];
    // Collects the following indices that lie within kChunk of the group's first one. This relies
    // on idx being ascending, as scatter_samples produces, and filters the group's whole span
    // once.
    std::size_t j = k;
    while (j < idx.size() && idx[j] < a + kChunk) ++j;
    if (a < len) {
      const std::size_t b = std::min(idx[j - 1] + 1, len);
      block.assign(b - a, kNaNf);
      compute_block(s, src, a, b, block.data());
      for (std::size_t q = k; q < j; ++q) {
        // Indices at or past the column length stay NaN.
        if (idx[q] < b) out[q] = block[idx[q] - a];
      }
    }
    k = j;
  }
  return out;
}

// --- Queries -----------------------------------------------------------------

std::vector<float> series_query(const Session& s, std::string_view key, double t0, double t1, int32_t max_points,
                                std::string_view axis) {
  // Only "time" and "distance" axes are accepted. A distance axis needs the session's distance
  // channel. Every failure returns an empty buffer without a message.
  const bool by_time = axis == "time";
  if (!by_time && axis != "distance") return {};
  if (!by_time && s.distance.empty()) return {};
  auto src = lookup(s, key);
  if (!src) return {};
  const Recording& rec = s.recording;
  const SampleRange r = sample_range(t0, t1, rec.rate_hz, rec.rows);
  std::vector<float> scratch;
  const std::span<const float> y = view_window(s, src.value(), r.start, r.end, scratch);
  // A limit of zero or below yields no points.
  const auto pos = decimate_positions(y, max_points > 0 ? static_cast<std::size_t>(max_points) : 0);
  // Layout: the first half holds the x of each kept point (time in seconds or distance), the
  // second half the matching y values.
  std::vector<float> out(pos.size() * 2);
  for (std::size_t k = 0; k < pos.size(); ++k) {
    const std::size_t i = r.start + pos[k];
    out[k] = by_time ? static_cast<float>(static_cast<double>(i) / rec.rate_hz)
                     : (i < s.distance.size() ? s.distance[i] : kNaNf);
    out[pos.size() + k] = y[pos[k]];
  }
  return out;
}

std::vector<float> scatter_query(const Session& s, std::string_view x_key, std::string_view y_key, double t0,
                                 double t1, int32_t max_points) {
  // Returns idx.size() x values followed by the same number of y values, read at the same sample
  // indices.
  auto xs = lookup(s, x_key);
  auto ys = lookup(s, y_key);
  if (!xs || !ys) return {};
  const SampleRange r = sample_range(t0, t1, s.recording.rate_hz, s.recording.rows);
  const auto idx = scatter_samples(r, max_points > 0 ? static_cast<std::size_t>(max_points) : 0);
  std::vector<float> x = read_gather(s, xs.value(), idx);
  const std::vector<float> y = read_gather(s, ys.value(), idx);
  x.insert(x.end(), y.begin(), y.end());
  return x;
}

std::string channel_stats_query(const Session& s, std::string_view keys_json, double t0, double t1) {
  // All keys are resolved before any statistics are computed, so one unknown key fails the whole
  // query with its message.
  auto keys = read_keys(keys_json);
  if (!keys) return error_json(keys.error());
  std::vector<ChannelSource> sources;
  for (const auto& k : keys.value()) {
    auto src = lookup(s, k);
    if (!src) return error_json(src.error());
    sources.push_back(src.value());
  }
  const SampleRange r = sample_range(t0, t1, s.recording.rate_hz, s.recording.rows);
  OrderedJson out = OrderedJson::array();
  for (std::size_t q = 0; q < sources.size(); ++q) {
    std::vector<float> scratch;
    const auto st = channel_statistics(view_window(s, sources[q], r.start, r.end, scratch));
    OrderedJson item;
    item["key"] = keys.value()[q];
    // A channel with no finite sample in the range reports null stats instead of failing.
    if (!st) {
      item["stats"] = nullptr;
    } else {
      OrderedJson j;
      j["min"] = st->min;
      j["max"] = st->max;
      j["mean"] = st->mean;
      j["median"] = st->median;
      j["std"] = st->std;
      j["rms"] = st->rms;
      j["p5"] = st->p5;
      j["p95"] = st->p95;
      j["count"] = st->count;
      item["stats"] = std::move(j);
    }
    out.push_back(std::move(item));
  }
  return serialized(out);
}

std::string channel_histogram_query(const Session& s, std::string_view keys_json, double t0, double t1,
                                    int32_t bins, double lo, double hi) {
  auto keys = read_keys(keys_json);
  if (!keys) return error_json(keys.error());
  if (keys.value().empty()) return error_json("invalid query: at least one channel key is required");
  if (bins <= 0) return error_json("invalid query: bins must be at least 1");
  // A NaN lo or hi means the range is derived from the data. If only one of them is NaN, the fixed
  // path is not taken.
  const bool fixed = !std::isnan(lo) && !std::isnan(hi);
  if (fixed && (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi))) {
    return error_json("invalid query: range must be finite with min < max, got " + format_number(lo) + ".." +
                      format_number(hi));
  }
  std::vector<ChannelSource> sources;
  for (const auto& k : keys.value()) {
    auto src = lookup(s, k);
    if (!src) return error_json(src.error());
    sources.push_back(src.value());
  }
  const SampleRange r = sample_range(t0, t1, s.recording.rate_hz, s.recording.rows);
  // Each source has its own scratch vector, sized up front so it never reallocates. The spans in
  // windows stay valid until the second loop reads them.
  std::vector<std::vector<float>> scratch(sources.size());
  std::vector<std::span<const float>> windows;
  double mn = std::numeric_limits<double>::infinity(), mx = -mn;
  for (std::size_t q = 0; q < sources.size(); ++q) {
    windows.push_back(view_window(s, sources[q], r.start, r.end, scratch[q]));
    // In auto mode one range spans the finite values of all channels, so every series shares the
    // same edges.
    if (!fixed) {
      for (float v : windows.back()) {
        if (!std::isfinite(v)) continue;
        mn = std::min<double>(mn, v);
        mx = std::max<double>(mx, v);
      }
    }
  }
  const auto requested = static_cast<std::size_t>(bins);
  const HistogramLayout layout = fixed ? fixed_histogram(lo, hi, requested) : auto_histogram(mn, mx, requested);
  // A layout with no bins gives no edges, and histogram_fractions then returns an empty list for
  // each series.
  const std::vector<double> edges = layout.bins == 0 ? std::vector<double>{} : histogram_edges(layout);
  OrderedJson out;
  out["edges"] = numbers(edges, 0, edges.size());
  OrderedJson series = OrderedJson::array();
  for (std::size_t q = 0; q < sources.size(); ++q) {
    const auto values = histogram_fractions(windows[q], layout, edges);
    OrderedJson item;
    item["key"] = keys.value()[q];
    item["values"] = numbers(values, 0, values.size());
    series.push_back(std::move(item));
  }
  out["series"] = std::move(series);
  return serialized(out);
}

std::string spectrum_query(const Session& s, std::string_view keys_json, double t0, double t1, double fmax) {
  auto keys = read_keys(keys_json);
  if (!keys) return error_json(keys.error());
  if (keys.value().empty()) return error_json("invalid query: at least one channel key is required");
  std::vector<ChannelSource> sources;
  for (const auto& k : keys.value()) {
    // Every key must pass spectrum_source before the range is checked, so a name error is reported
    // ahead of a duration error.
    auto src = spectrum_source(s, k);
    if (!src) return error_json(src.error());
    sources.push_back(src.value());
  }
  const double rate = s.recording.rate_hz;
  const SampleRange r = sample_range(t0, t1, rate, s.recording.rows);
  if (auto ok = spectrum_range_check(fmax, r.size(), rate); !ok) return error_json(ok.error());
  // One segment length for all channels, chosen from the range's sample count.
  const std::size_t nperseg = spectrum_segment_length(r.size());
  OrderedJson channels = OrderedJson::array();
  std::vector<double> freqs;
  std::size_t segments = 0, k = 1;
  for (std::size_t q = 0; q < sources.size(); ++q) {
    std::vector<float> scratch;
    const auto x = widened(view_window(s, sources[q], r.start, r.end, scratch));
    auto est = welch(x, rate, nperseg);
    if (!est) return error_json("spectrum failed: " + est.error());
    // The frequency grid, segment count and fmax cutoff are taken from the first channel's
    // estimate and used for every channel.
    if (q == 0) {
      freqs = est.value().freqs;
      segments = est.value().segments;
      k = spectrum_bins_up_to(freqs, fmax);
    }
    OrderedJson item;
    item["key"] = keys.value()[q];
    // k starts at 1, so with no bins up to fmax the list is empty.
    item["psd"] = numbers(est.value().pxx, 1, k);
    channels.push_back(std::move(item));
  }
  OrderedJson out;
  out["fs"] = rate;
  out["nperseg"] = nperseg;
  out["segments"] = segments;
  out["freqs"] = numbers(freqs, 1, k);
  out["channels"] = std::move(channels);
  return serialized(out);
}

std::string transmissibility_query(const Session& s, std::string_view pairs_json, double t0, double t1,
                                   double fmax) {
  auto pairs = read_pairs(pairs_json);
  if (!pairs) return error_json(pairs.error());
  if (pairs.value().empty()) return error_json("invalid query: at least one channel pair is required");
  // Each pair keeps the input (excitation) first and the output (response) second, in the order
  // welch receives them below.
  std::vector<std::pair<ChannelSource, ChannelSource>> sources;  // input, output
  for (const auto& p : pairs.value()) {
    auto in = spectrum_source(s, p.input);
    if (!in) return error_json(in.error());
    auto out = spectrum_source(s, p.output);
    if (!out) return error_json(out.error());
    sources.emplace_back(in.value(), out.value());
  }
  const double rate = s.recording.rate_hz;
  const SampleRange r = sample_range(t0, t1, rate, s.recording.rows);
  if (auto ok = spectrum_range_check(fmax, r.size(), rate); !ok) return error_json(ok.error());
  const std::size_t nperseg = spectrum_segment_length(r.size());
  struct Band {
    const char* id;
    double lo, hi;
  };
  // Fixed summary bands in Hz: body 5–15, hop 15–30, chatter 30–60.
  constexpr Band kBands[] = {{"body", 5, 15}, {"hop", 15, 30}, {"chatter", 30, 60}};
  OrderedJson list = OrderedJson::array();
  std::vector<double> freqs;
  std::size_t segments = 0, k = 1;
  for (std::size_t q = 0; q < sources.size(); ++q) {
    std::vector<float> scratch;
    const auto x = widened(view_window(s, sources[q].first, r.start, r.end, scratch));
    // x was already widened into its own vector, so reusing scratch for the output channel does
    // not disturb it.
    const auto y = widened(view_window(s, sources[q].second, r.start, r.end, scratch));
    auto res = welch(x, y, rate, nperseg);
    if (!res) return error_json("spectrum failed: " + res.error());
    const SpectralEstimate& est = res.value();
    if (q == 0) {
      freqs = est.freqs;
      segments = est.segments;
      k = spectrum_bins_up_to(freqs, fmax);
    }
    const std::vector<double> coh = coherence(est);
    OrderedJson ratio = OrderedJson::array(), cj = OrderedJson::array();
    for (std::size_t i = 1; i < k; ++i) {
      // Ratio and coherence can be non-finite in bins with no energy; those become null.
      ratio.push_back(nullable(smoothed_ratio(est, i)));
      cj.push_back(nullable(i < coh.size() ? coh[i] : kNaN));
    }
    OrderedJson bands = OrderedJson::array();
    for (const Band& b : kBands) {
      const BandSummary sum = band_summary(est, coh, b.lo, b.hi);
      OrderedJson bj;
      bj["id"] = b.id;
      bj["lo"] = b.lo;
      bj["hi"] = b.hi;
      bj["ratio"] = nullable(sum.ratio);
      bj["coherence"] = nullable(sum.coherence);
      bands.push_back(std::move(bj));
    }
    OrderedJson item;
    item["output"] = pairs.value()[q].output;
    item["input"] = pairs.value()[q].input;
    item["ratio"] = std::move(ratio);
    item["coherence"] = std::move(cj);
    item["bands"] = std::move(bands);
    list.push_back(std::move(item));
  }
  OrderedJson out;
  out["fs"] = rate;
  out["nperseg"] = nperseg;
  out["segments"] = segments;
  out["freqs"] = numbers(freqs, 1, k);
  out["pairs"] = std::move(list);
  return serialized(out);
}

// --- Suspension analysis -----------------------------------------------------

std::optional<LineFit> fit_line(const std::vector<std::pair<double, double>>& pts) {
  // Least-squares line. It needs at least two points with some spread in x. For (1, 2) and (3, 6):
  // means (2, 4), sxx 2, sxy 4, slope 2, intercept 0. xMax is the largest x, returned with the
  // fit.
  if (pts.size() < 2) return std::nullopt;
  double sx = 0, sy = 0, x_max = -std::numeric_limits<double>::infinity();
  for (const auto& [x, y] : pts) {
    sx += x;
    sy += y;
    x_max = std::max(x_max, x);
  }
  const double n = static_cast<double>(pts.size());
  const double mx = sx / n, my = sy / n;
  double sxx = 0, sxy = 0;
  for (const auto& [x, y] : pts) {
    sxx += (x - mx) * (x - mx);
    sxy += (x - mx) * (y - my);
  }
  if (!(sxx > 0)) return std::nullopt;
  const double slope = sxy / sxx, intercept = my - slope * mx;
  if (!std::isfinite(slope) || !std::isfinite(intercept) || !std::isfinite(x_max)) return std::nullopt;
  return LineFit{slope, intercept, x_max};
}

// Counts samples above the threshold and the separate runs of them. For 0, 5, 5, 0, 5 with
// threshold 1: samples 3, runs 2. NaN is never above the threshold, so it ends a run. The run
// count stops at the uint32 maximum.
AboveCount count_above(std::span<const float> x, std::size_t start, std::size_t end, double threshold) {
  AboveCount c;
  end = std::min(end, x.size());
  bool in_run = false;
  for (std::size_t i = start; i < end; ++i) {
    const bool above = x[i] > threshold;
    if (above) {
      ++c.samples;
      if (!in_run && c.runs < std::numeric_limits<uint32_t>::max()) ++c.runs;
    }
    in_run = above;
  }
  return c;
}

namespace {

void write_fit(JsonText& w, const std::optional<LineFit>& f) {
  if (!f) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("slope").number(f->slope);
  w.key("intercept").number(f->intercept);
  w.key("xMax").number(f->x_max);
  w.end_object();
}

// Written as [[x, y], …].
void write_points(JsonText& w, const std::vector<std::pair<double, double>>& pts) {
  w.begin_array();
  for (const auto& [x, y] : pts) {
    w.begin_array();
    w.number(x);
    w.number(y);
    w.end_array();
  }
  w.end_array();
}

}  // namespace

// Writes one suspension end's analysis. A null channel still yields every key, with empty lists,
// null fits and stats, NaN speeds, zero counts and null speed zones.
void write_suspension_analysis(JsonText& w, const EndChannel* ch, double total, double bottom_out_pct,
                               double speed_zone_split, double rate, SampleRange r) {
  std::vector<std::pair<double, double>> comp, reb;
  std::optional<BasicStats> travel;
  double comp_max = kNaN, reb_max = kNaN, comp_wsum = 0, comp_dur = 0, reb_wsum = 0, reb_dur = 0;
  AboveCount bottoms;
  std::size_t strokes = 0;
  std::optional<std::array<double, 4>> zones;
  if (ch != nullptr) {
    travel = finite_stats(ch->travel, r);
    for (const Stroke& st : ch->strokes) {
      // Strokes outside the range, as judged by stroke_in_range, are skipped.
      if (!stroke_in_range(st, r)) continue;
      ++strokes;
      const double dur = static_cast<double>(st.end) - static_cast<double>(st.start);
      if (st.kind == StrokeKind::Compression) {
        comp.emplace_back(st.amplitude, st.peak_speed);
        comp_max = std::isnan(comp_max) ? st.peak_speed : std::max(comp_max, st.peak_speed);
        // Mean speeds are weighted by stroke duration in samples, so long strokes count for more
        // than short ones.
        comp_wsum += st.mean_speed * dur;
        comp_dur += dur;
      } else {
        reb.emplace_back(st.amplitude, st.peak_speed);
        reb_max = std::isnan(reb_max) ? st.peak_speed : std::max(reb_max, st.peak_speed);
        reb_wsum += st.mean_speed * dur;
        reb_dur += dur;
      }
    }
    // The bottom-out threshold is a percentage of total travel: 160 with 95 % gives 152.
    bottoms = count_above(ch->travel, r.start, r.end, total * bottom_out_pct / 100);
    const std::size_t e = std::min(r.end, ch->velocity.size());
    // Counted as threshold crossings in registers: v ≥ split, v ≥ 0 and
    // v > −split (split is positive), over finite samples only.
    std::size_t finite = 0, high = 0, nonneg = 0, above_neg = 0;
    for (std::size_t i = std::min(r.start, e); i < e; ++i) {
      const double v = ch->velocity[i];
      const std::size_t fin = std::isfinite(v);
      finite += fin;
      high += fin & static_cast<std::size_t>(v >= speed_zone_split);
      nonneg += fin & static_cast<std::size_t>(v >= 0);
      above_neg += fin & static_cast<std::size_t>(v > -speed_zone_split);
    }
    // The zones follow by subtraction: low compression is 0 ≤ v < split, low rebound −split < v <
    // 0, high compression v ≥ split and high rebound v ≤ −split. With split 100, v = 50 counts as
    // low compression. The differences cannot go negative because each tally contains the one it
    // subtracts.
    const std::size_t counts[4] = {nonneg - high, above_neg - nonneg, high, finite - above_neg};
    if (finite > 0) {
      const double n = static_cast<double>(finite);
      zones = std::array<double, 4>{static_cast<double>(counts[0]) / n, static_cast<double>(counts[1]) / n,
                                    static_cast<double>(counts[2]) / n, static_cast<double>(counts[3]) / n};
    }
  }
  w.begin_object();
  w.key("balance").begin_object();
  w.key("compression");
  write_points(w, comp);
  w.key("rebound");
  write_points(w, reb);
  w.key("compressionFit");
  write_fit(w, fit_line(comp));
  w.key("reboundFit");
  write_fit(w, fit_line(reb));
  w.end_object();
  w.key("travel");
  write_stats(w, travel);
  w.key("speed").begin_object();
  w.key("compressionMax").number(comp_max);
  w.key("compressionMean").number(comp_dur > 0 ? comp_wsum / comp_dur : kNaN);
  w.key("reboundMax").number(reb_max);
  w.key("reboundMean").number(reb_dur > 0 ? reb_wsum / reb_dur : kNaN);
  w.end_object();
  w.key("bottomOuts").begin_object();
  w.key("count").integer(bottoms.runs);
  // Bottom-out time is the number of samples above the threshold converted to seconds, or 0 for an
  // invalid rate.
  w.key("timeS").number(rate > 0 && std::isfinite(rate) ? static_cast<double>(bottoms.samples) / rate : 0.0);
  w.end_object();
  // Sag is mean travel as a percentage of total: a mean of 48 with a total of 160 gives 30.
  const bool sag = travel && total > 0 && std::isfinite(total) && std::isfinite(travel->mean);
  w.key("sagPct").number(sag ? travel->mean * 100 / total : kNaN);
  w.key("strokeCount").integer(strokes);
  w.key("speedZones");
  if (zones) {
    w.begin_object();
    w.key("lowCompression").number((*zones)[0]);
    w.key("lowRebound").number((*zones)[1]);
    w.key("highCompression").number((*zones)[2]);
    w.key("highRebound").number((*zones)[3]);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
}

// Standalone form of write_suspension_analysis that returns the finished JSON text.
std::string suspension_analysis_json(const EndChannel* ch, double total, double bottom_out_pct,
                                     double speed_zone_split, double rate, SampleRange r) {
  JsonText w;
  write_suspension_analysis(w, ch, total, bottom_out_pct, speed_zone_split, rate, r);
  return w.take();
}

std::optional<BasicStats> gps_speed_stats(const std::vector<GpsFix>& fixes, SampleRange r, std::size_t rows) {
  // Each fix is weighted by the rows it covers up to the next fix (or to rows for the last fix),
  // clipped to the range. With fixes at rows 0 and 100 and the range [50, 150), each fix gets
  // weight 50.
  const std::size_t e = std::min(r.end, rows);
  double wsum = 0, sum = 0;
  double mn = std::numeric_limits<double>::infinity(), mx = -mn;
  std::vector<std::pair<double, double>> used;  // speed, weight
  // The walk starts from fix_index_at's index for r.start, or from the first fix when it gives
  // none.
  std::size_t k = fix_index_at(fixes, r.start).value_or(0);
  for (; k < fixes.size() && fixes[k].row < e; ++k) {
    const GpsFix& f = fixes[k];
    // A fix at exactly 0, 0 latitude and longitude is skipped.
    if (f.latitude == 0 && f.longitude == 0) continue;
    const double speed = static_cast<double>(f.speed_knots) * kKnotsToKmh;
    if (!std::isfinite(speed)) continue;
    const std::size_t from = std::max<std::size_t>(f.row, r.start);
    const std::size_t to = std::min<std::size_t>(k + 1 < fixes.size() ? fixes[k + 1].row : rows, e);
    if (to <= from) continue;
    const double w = static_cast<double>(to - from);
    used.emplace_back(speed, w);
    wsum += w;
    sum += speed * w;
    mn = std::min(mn, speed);
    mx = std::max(mx, speed);
  }
  if (!(wsum > 0)) return std::nullopt;
  BasicStats s;
  s.min = mn;
  s.max = mx;
  s.mean = sum / wsum;
  double ss = 0;
  // The deviation uses the same row weights as the mean.
  for (const auto& [v, w] : used) ss += w * (v - s.mean) * (v - s.mean);
  s.std = std::sqrt(ss / wsum);
  return s;
}

std::optional<BasicStats> scaled_stats(std::span<const int16_t> col, double scale, SampleRange r) {
  // An empty range yields nullopt, which also keeps col[r.start] below within bounds.
  const std::size_t e = std::min(r.end, col.size());
  if (r.start >= e) return std::nullopt;
  // Integer sums are exact: n·Σx² − (Σx)² gives the deviation without rounding.
  int64_t sum = 0, sum_sq = 0;
  int32_t mn = col[r.start], mx = col[r.start];
  for (std::size_t i = r.start; i < e; ++i) {
    const int32_t v = col[i];
    sum += v;
    // v × v is at most 2^30, so it fits in 32 bits.
    sum_sq += v * v;
    mn = std::min(mn, v);
    mx = std::max(mx, v);
  }
  const auto n = static_cast<int64_t>(e - r.start);
  __extension__ using Wide = __int128;
  // n × Σx² can exceed 64 bits for long ranges, so the difference is formed in 128 bits. For {1,
  // 3}: 2 × 10 − 4² = 4 and sqrt(4) / 2 = 1, the population standard deviation.
  const Wide spread = static_cast<Wide>(n) * sum_sq - static_cast<Wide>(sum) * sum;
  const double dn = static_cast<double>(n);
  BasicStats s;
  s.min = mn * scale;
  s.max = mx * scale;
  s.mean = static_cast<double>(sum) / dn * scale;
  s.std = std::sqrt(static_cast<double>(spread)) / dn * scale;
  return s;
}

std::string analysis_query(const Session& s, double t0, double t1) {
  // Depends on the session's processed data, including the per-end channels and totals.
  if (!s.processed) return error_json("the recording has not been processed yet");
  const Processed& p = *s.processed;
  const Recording& rec = s.recording;
  const double rate = rec.rate_hz;
  const SampleRange r = sample_range(t0, t1, rate, rec.rows);
  const double duration = static_cast<double>(rec.rows) / rate;
  const auto clamp_t = [duration](double t) { return std::clamp(t, 0.0, duration); };
  JsonText w;
  w.begin_object();
  double range_lo = 0, range_hi = 0;
  // The echoed range is clamped to the recording's length. A NaN t0 gives [0, 0], and a t1 before
  // t0 collapses to [t0, t0].
  if (!std::isnan(t0)) {
    range_lo = clamp_t(t0);
    range_hi = t0 <= t1 ? clamp_t(t1) : range_lo;
  }
  w.key("range").begin_array();
  w.number(range_lo);
  w.number(range_hi);
  w.end_array();
  const ProcessSettings& set = p.settings;
  const auto end_json = [&](const char* name, const std::optional<EndChannel>& ch, double total) {
    w.key(name);
    write_suspension_analysis(w, ch ? &*ch : nullptr, total, set.bottom_out_pct, set.speed_zone_split, rate, r);
  };
  end_json("front", p.front, p.total_front);
  end_json("rear", p.rear, p.total_rear);
  end_json("shock", p.shock, p.total_shock);
  w.key("gpsSpeed");
  write_stats(w, gps_speed_stats(rec.gps, r, rec.rows));
  std::vector<std::pair<std::string, std::optional<BasicStats>>> imu;
  for (const ImuColumn& c : rec.imu) {
    const std::string key(slot_key(kSlotImuFirst + c.index));
    const auto* col = imu_column(s, key);
    if (col == nullptr) continue;
    // Columns whose key starts with "acc_" use the accelerometer scale and all others the gyro
    // scale. A column with no samples in the range is left out.
    const auto st = scaled_stats(*col, key.starts_with("acc_") ? kAccScale : kGyroScale, r);
    if (st) imu.emplace_back(key, st);
  }
  // Sorted by key so the output's key order does not depend on column order.
  std::sort(imu.begin(), imu.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  w.key("imu").begin_object();
  for (const auto& [k, v] : imu) {
    w.key(k);
    write_stats(w, v);
  }
  w.end_object();

  RunInputs in;
  in.fixes = &rec.gps;
  in.front = p.front ? &p.front->travel : nullptr;
  in.rear = p.rear ? &p.rear->travel : nullptr;
  in.front_total = p.total_front;
  in.rear_total = p.total_rear;
  in.bottom_out_pct = set.bottom_out_pct;
  const auto* b1 = rec.brake_1 ? &*rec.brake_1 : nullptr;
  const auto* b2 = rec.brake_2 ? &*rec.brake_2 : nullptr;
  // brake1_rear swaps which recorded brake channel counts as front and which as rear.
  in.brake_front = set.brake1_rear ? b2 : b1;
  in.brake_rear = set.brake1_rear ? b1 : b2;
  in.brake_threshold = set.brake_threshold;
  in.acc_x = imu_column(s, "acc_frame_x");
  in.acc_scale = kAccScale;
  in.rate_hz = rate;
  in.rows = rec.rows;
  w.key("run");
  write_run_summary(w, run_summary(in, r), rate);
  w.end_object();
  return w.take();
}

}  // namespace sondrel
