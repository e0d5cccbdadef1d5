/*
 * Answers range queries over a session's channels: it reads channel keys or pairs from JSON,
 * resolves each key to a ChannelSource, reads the samples of [t0, t1] and returns either float
 * arrays (series, scatter) or JSON text (statistics, histogram, spectrum, transmissibility).
 * Series are thinned with largest-triangle-three-buckets, scatter plots with evenly stepped sample
 * indices. Stored and distance channels are viewed in place when the window fits; other kinds are
 * read into caller scratch, and harshness and chassis-g channels are computed in blocks by
 * ComputedChannel. Both spectrum queries take their frequency axis and shown bin count from the
 * first channel's estimate. The JSON queries report failures as error_json text; the float queries
 * return an empty vector.
 */
#include "range_queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include <kinetrix/result.hpp>

#include "computed_channels.hpp"
#include "json_util.hpp"
#include "number_format.hpp"
#include "spectral.hpp"
#include "statistics.hpp"
#include "text_util.hpp"

namespace sondrel {
namespace {

// Filler for coherence bins past the end of the coherence list.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Read buffers start as NaN, so any sample the reader leaves unwritten reads as NaN.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// --- JSON argument readers ---------------------------------------------------

kinetrix::Result<std::vector<std::string>> read_keys(std::string_view text) {
  // An empty array passes here; the queries that need a key check for that themselves. The first
  // non-string element is reported with its index.
  auto parsed = parse_json(text);
  if (!parsed) return kinetrix::Error{"invalid channel keys JSON: " + parsed.error()};
  const Json& j = parsed.value();
  if (!j.is_array()) {
    return kinetrix::Error{"invalid channel keys JSON: expected an array, got " + std::string(json_type_name(j))};
  }
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_string()) {
      return kinetrix::Error{"invalid channel keys JSON: expected a string at index " + std::to_string(i) + ", got " +
                   std::string(json_type_name(j[i]))};
    }
    keys.push_back(j[i].get<std::string>());
  }
  return keys;
}

// One requested pair, with both keys kept exactly as given so the answer can echo them.
struct KeyPair {
  std::string output;
  std::string input;
};

// Each element needs string members "output" and "input"; the first element missing either fails
// the whole list, naming its index.
kinetrix::Result<std::vector<KeyPair>> read_pairs(std::string_view text) {
  const std::string prefix = "invalid channel pairs JSON: ";
  auto parsed = parse_json(text);
  if (!parsed) return kinetrix::Error{prefix + parsed.error()};
  const Json& j = parsed.value();
  if (!j.is_array()) return kinetrix::Error{prefix + "expected an array, got " + std::string(json_type_name(j))};
  std::vector<KeyPair> pairs;
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto out = require_string(j[i], "output");
    if (!out) return kinetrix::Error{prefix + "at index " + std::to_string(i) + ": " + out.error()};
    auto in = require_string(j[i], "input");
    if (!in) return kinetrix::Error{prefix + "at index " + std::to_string(i) + ": " + in.error()};
    pairs.push_back(KeyPair{std::move(out).value(), std::move(in).value()});
  }
  return pairs;
}

kinetrix::Result<ChannelSource> lookup(const Session& s, std::string_view key) {
  // A key that does not parse and a key with no source in this session get the same message.
  auto k = channel_key(key);
  if (!k) return kinetrix::Error{unknown_channel_message(key)};
  auto src = resolve_channel(s, *k);
  if (!src) return kinetrix::Error{unknown_channel_message(key)};
  return *src;
}

bool spectrum_unusable(std::string_view key) {
  // Keys refused for spectra: time, distance, every gps_ and harsh_ key, and the four chassis
  // acceleration and rate keys listed.
  return key == "time" || key == "distance" || key.starts_with("gps_") || key.starts_with("harsh_") ||
         key == "lat_g" || key == "long_g" || key == "pitch_rate" || key == "roll_rate";
}

// The key rule of spectra: usable, then available.
kinetrix::Result<ChannelSource> spectrum_source(const Session& s, std::string_view key) {
  // Usability is checked first, so a refused key gets this message even when it is also
  // unavailable.
  if (spectrum_unusable(key)) {
    return kinetrix::Error{"invalid query: channel " + quote_escaped(key) + " cannot be used for a spectrum"};
  }
  return lookup(s, key);
}

// The sources of all keys in order, or the error of the first key that
// `find` (lookup or spectrum_source) refuses.
template <typename Find>
kinetrix::Result<std::vector<ChannelSource>> sources_of(const Session& s, const std::vector<std::string>& keys,
                                                        Find find) {
  // Stops at the first failing key; later keys are not looked up.
  std::vector<ChannelSource> sources;
  for (const auto& k : keys) {
    auto src = find(s, k);
    if (!src) return kinetrix::Error{src.error()};
    sources.push_back(src.value());
  }
  return sources;
}

kinetrix::Status spectrum_range_check(double fmax, std::size_t n, double rate) {
  // Written as !(fmax > 0) so that NaN is refused too; fmax is checked before the range length.
  if (!(fmax > 0)) return kinetrix::Error{"invalid query: fmax must be a positive number, got " + format_number(fmax)};
  if (n < kSpectrumMinSamples) {
    // The minimum length in seconds, rounded up to one decimal: a minimum count of 256 at rate 100
    // gives ceil(25.6) / 10 = 2.6 s.
    const double s = std::ceil(static_cast<double>(kSpectrumMinSamples) / rate * 10) / 10;
    return kinetrix::Error{"Select at least " + format_number(s) + " s for a spectrum"};
  }
  return kinetrix::Done{};
}

// Widens float samples to doubles for welch.
std::vector<double> widened(std::span<const float> v) { return std::vector<double>(v.begin(), v.end()); }

OrderedJson numbers(const std::vector<double>& v, std::size_t from, std::size_t to) {
  OrderedJson a = OrderedJson::array();
  // Copies v[from, to), clamped to v's size; the spectrum answers pass from = 1, so the first bin
  // is never shown.
  for (std::size_t i = from; i < to && i < v.size(); ++i) a.push_back(v[i]);
  return a;
}

// Non-finite values become null, since JSON has no NaN or infinity.
OrderedJson nullable(double v) { return std::isfinite(v) ? OrderedJson(v) : OrderedJson(nullptr); }

std::string serialized(const OrderedJson& j) {
  try {
    // A throwing writer becomes error text, so a query never throws out of serialisation.
    return write_json(j);
  } catch (const std::exception& e) {
    return error_json(std::string("serialize: ") + e.what());
  }
}

// What the channels or pairs of one spectrum answer share: the range, the
// segment length, and the frequencies, segment count and shown bins of the
// first estimate.
struct SpectrumFrame {
  double rate = 0;
  SampleRange range;
  std::size_t nperseg = 0;
  std::vector<double> freqs;
  std::size_t segments = 0;
  // Count of bins up to fmax; bins 1 .. k − 1 are shown, so the default of 1 shows none.
  std::size_t k = 1;

  // Called for the first estimate only; later channels are cut at the same k and share its
  // frequencies.
  void take_first(const SpectralEstimate& est, double fmax) {
    freqs = est.freqs;
    segments = est.segments;
    k = spectrum_bins_up_to(freqs, fmax);
  }

  std::string answer(const char* list_key, OrderedJson list) const {
    OrderedJson out;
    out["fs"] = rate;
    out["nperseg"] = nperseg;
    out["segments"] = segments;
    out["freqs"] = numbers(freqs, 1, k);
    out[list_key] = std::move(list);
    return serialized(out);
  }
};

// The frame of [t0, t1], or the error of a range too short or an fmax that
// is not positive.
kinetrix::Result<SpectrumFrame> spectrum_frame(const Session& s, double t0, double t1, double fmax) {
  SpectrumFrame f;
  f.rate = s.recording.rate_hz;
  // The sample range of [t0, t1] at the recording's rate and row count; nperseg is derived from
  // its size only after the length check passes.
  f.range = sample_range(t0, t1, f.rate, s.recording.rows);
  if (auto ok = spectrum_range_check(fmax, f.range.size(), f.rate); !ok) return kinetrix::Error{ok.error()};
  f.nperseg = spectrum_segment_length(f.range.size());
  return f;
}

// The transmissibility of one pair: the smoothed ratio and the coherence at
// bins 1 .. k − 1, and the summary of each frequency band.
OrderedJson transmissibility_json(const KeyPair& pair, const SpectralEstimate& est, std::size_t k) {
  struct Band {
    const char* id;
    double lo, hi;
  };
  // Frequency bands: body 5–15, hop 15–30, chatter 30–60, each summarised by band_summary.
  constexpr Band kBands[] = {{"body", 5, 15}, {"hop", 15, 30}, {"chatter", 30, 60}};
  const std::vector<double> coh = coherence(est);
  OrderedJson ratio = OrderedJson::array(), cj = OrderedJson::array();
  for (std::size_t i = 1; i < k; ++i) {
    ratio.push_back(nullable(smoothed_ratio(est, i)));
    // The coherence list may be shorter than k; missing bins become NaN and then null.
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
  item["output"] = pair.output;
  item["input"] = pair.input;
  item["ratio"] = std::move(ratio);
  item["coherence"] = std::move(cj);
  item["bands"] = std::move(bands);
  return item;
}

}  // namespace

std::string unknown_channel_message(std::string_view key) {
  return "channel " + quote_escaped(key) + " is not available in this recording";
}

// --- Decimation and sampling -------------------------------------------------

namespace {

// Sums of y over consecutive buckets [edges[b], edges[b + 1]), each added up
// in index order in 64 bits; four buckets at a time, so that their sums do
// not wait on one another.
std::vector<double> bucket_sums(std::span<const float> y, const std::vector<std::size_t>& edges) {
  // edges holds count + 1 boundaries; bucket b is [edges[b], edges[b + 1]).
  const std::size_t count = edges.size() - 1;
  std::vector<double> sums(count, 0.0);
  std::size_t b = 0;
  for (; b + 4 <= count; b += 4) {
    const float* p[4];
    std::size_t len[4];
    for (std::size_t j = 0; j < 4; ++j) {
      p[j] = y.data() + edges[b + j];
      len[j] = edges[b + j + 1] - edges[b + j];
    }
    // The four buckets are summed in lockstep over their common length, then each adds its own
    // tail, so every bucket still adds in index order. Example: lengths 3, 3, 4, 3 give common =
    // 3, and bucket 2 adds its fourth sample afterwards.
    const std::size_t common = std::min(std::min(len[0], len[1]), std::min(len[2], len[3]));
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t k = 0; k < common; ++k) {
      s0 += p[0][k];
      s1 += p[1][k];
      s2 += p[2][k];
      s3 += p[3][k];
    }
    double s[4] = {s0, s1, s2, s3};
    for (std::size_t j = 0; j < 4; ++j) {
      for (std::size_t k = common; k < len[j]; ++k) s[j] += p[j][k];
      sums[b + j] = s[j];
    }
  }
  // Up to three buckets left over when count is not a multiple of four.
  for (; b < count; ++b) {
    double s = 0;
    for (std::size_t k = edges[b]; k < edges[b + 1]; ++k) s += y[k];
    sums[b] = s;
  }
  return sums;
}

}  // namespace

// Largest-triangle-three-buckets: the first and last samples, and from each of
// the m − 2 buckets between them the sample that spans the largest triangle
// with the sample picked before it and the mean of the next bucket (the last
// sample for the last bucket), the first of equal areas.
std::vector<std::size_t> decimate_positions(std::span<const float> y, std::size_t m) {
  const std::size_t n = y.size();
  std::vector<std::size_t> out;
  // Fewer samples than requested points: every position, which is none for an empty y whatever m
  // is.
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
  // span counts the samples between the first and last one, shared among m − 2 buckets; the 64-bit
  // product below keeps b * span from overflowing.
  const uint64_t span = n - 2, buckets = m - 2;
  // Bucket b is [edges[b], edges[b + 1]); the last point closes the list.
  std::vector<std::size_t> edges(buckets + 2);
  // Example n = 10, m = 5: span 8, buckets 3, edges 1, 3, 6, 9, then 10, giving buckets [1, 3),
  // [3, 6), [6, 9) and a closing bucket [9, 10) holding only the last sample.
  for (uint64_t b = 0; b <= buckets; ++b) edges[b] = static_cast<std::size_t>(b * span / buckets) + 1;
  edges[buckets + 1] = n;
  // The closing bucket's sum is y[n − 1], so the last real bucket uses the last sample as its next
  // mean.
  const std::vector<double> sums = bucket_sums(y, edges);
  for (uint64_t b = 0; b < buckets; ++b) {
    const std::size_t lo = edges[b], hi = edges[b + 1];
    const std::size_t nlo = edges[b + 1], nhi = edges[b + 2];
    // The mean of the next bucket. Its index sum is an integer below 2^53,
    // which adding the indices one by one would give exactly as well.
    const auto cnt = static_cast<double>(nhi - nlo);
    // Arithmetic series sum of nlo .. nhi − 1: for nlo = 3, nhi = 6 it is (3 + 5) * 3 / 2 = 12, so
    // ax = 4.
    const double ax = static_cast<double>((static_cast<uint64_t>(nlo) + nhi - 1) * (nhi - nlo) / 2) / cnt;
    const double ay = sums[b + 1] / cnt;
    const double px = static_cast<double>(out.back());
    const double py = y[out.back()];
    // The area below is the cross product of (A − P) and (C − P), twice the triangle's area; the
    // constant factor does not change which sample wins.
    const double dx = px - ax, dy = ay - py;
    // Four running maxima side by side; merged so that the earliest of equal
    // areas wins. A NaN area never wins; with no area at all the first
    // sample does.
    double best[4] = {-1, -1, -1, -1};
    // Starting at −1 lets any area, zero included, beat it, while NaN comparisons are false, so a
    // NaN never replaces a pick.
    std::size_t pick[4] = {lo, lo, lo, lo};
    std::size_t k = lo;
    double kd = static_cast<double>(k);  // k as a double, exact below 2^53
    // Lane j sees only indices k + j, and strict > keeps the earliest maximum within each lane.
    for (; k + 4 <= hi; k += 4, kd += 4) {
      for (std::size_t j = 0; j < 4; ++j) {
        const double area = std::fabs(dx * (static_cast<double>(y[k + j]) - py) - dy * (px - (kd + static_cast<double>(j))));
        const bool more = area > best[j];
        best[j] = more ? area : best[j];
        pick[j] = more ? k + j : pick[j];
      }
    }
    // Tail samples all go to lane 0; their indices exceed every earlier lane-0 candidate, so
    // strict > still keeps the earliest.
    for (; k < hi; ++k, kd += 1) {
      const double area = std::fabs(dx * (static_cast<double>(y[k]) - py) - dy * (px - kd));
      if (area > best[0]) {
        best[0] = area;
        pick[0] = k;
      }
    }
    // Larger area wins and equal areas take the smaller index. If every lane stayed at −1, nothing
    // beats top and the bucket's first sample lo is chosen.
    double top = -1;
    std::size_t chosen = lo;
    for (std::size_t j = 0; j < 4; ++j) {
      if (best[j] > top || (best[j] == top && pick[j] < chosen)) {
        top = best[j];
        chosen = pick[j];
      }
    }
    out.push_back(chosen);
  }
  out.push_back(n - 1);
  return out;
}

// Indices are absolute, from r.start, in steps of ceil(n / max_points), so at most max_points come
// out: n = 10 with max_points 4 gives step 3 and indices 0, 3, 6, 9 past r.start.
std::vector<std::size_t> scatter_samples(SampleRange r, std::size_t max_points) {
  std::vector<std::size_t> out;
  const std::size_t n = r.size();
  if (max_points == 0 || n == 0) return out;
  const std::size_t step = (n + max_points - 1) / max_points;
  out.reserve((n + step - 1) / step);
  for (std::size_t i = r.start; i < r.end; i += step) out.push_back(i);
  return out;
}

// --- Windows -------------------------------------------------------------------

namespace {

// Harshness and chassis-g channels are computed from the IMU in blocks instead of per sample.
bool block_kind(const ChannelSource& src) {
  return src.kind == ChannelSource::Kind::Harshness || src.kind == ChannelSource::Kind::ChassisG;
}

ComputedChannel computed_channel(const Session& s, const ChannelSource& src) {
  const auto kind = src.kind == ChannelSource::Kind::Harshness ? ComputedChannel::Kind::Harshness
                                                                : ComputedChannel::Kind::ChassisG;
  return ComputedChannel(kind, *src.imu, src.scale, s.recording.rate_hz);
}

}  // namespace

std::span<const float> view_window(const Session& s, const ChannelSource& src, std::size_t start, std::size_t end,
                                   std::vector<float>& scratch) {
  // Stored and distance channels inside their data are viewed without copying; every other case
  // fills scratch, and the returned span then stays valid only while scratch is unchanged.
  const bool stored = src.kind == ChannelSource::Kind::Stored || src.kind == ChannelSource::Kind::Distance;
  if (stored && start <= end && end <= src.stored->size()) {
    return std::span<const float>(src.stored->data() + start, end - start);
  }
  scratch = read_window(s, src, start, end);
  return scratch;
}

std::vector<float> read_window(const Session& s, const ChannelSource& src, std::size_t start, std::size_t end) {
  // An empty or reversed range gives an empty vector without touching the source.
  std::vector<float> out(end > start ? end - start : 0, kNaNf);
  if (out.empty()) return out;
  if (!block_kind(src)) {
    read_channel(s, src, start, end, out.data());
    return out;
  }
  computed_channel(s, src).read(start, end, out.data());
  return out;
}

// Per-index values for plain kinds; the block kinds gather all indices in one call.
std::vector<float> read_gather(const Session& s, const ChannelSource& src, const std::vector<std::size_t>& idx) {
  std::vector<float> out(idx.size(), kNaNf);
  if (!block_kind(src)) {
    for (std::size_t k = 0; k < idx.size(); ++k) out[k] = channel_value(s, src, idx[k]);
    return out;
  }
  computed_channel(s, src).gather(idx, out.data());
  return out;
}

// --- Queries -----------------------------------------------------------------

std::vector<float> series_query(const Session& s, std::string_view key, double t0, double t1, int32_t max_points,
                                std::string_view axis) {
  // Only "time" and "distance" axes are answered, and distance only when the session has distance
  // data; every failure gives an empty vector.
  const bool by_time = axis == "time";
  if (!by_time && axis != "distance") return {};
  if (!by_time && s.distance.empty()) return {};
  auto src = lookup(s, key);
  if (!src) return {};
  const Recording& rec = s.recording;
  const SampleRange r = sample_range(t0, t1, rec.rate_hz, rec.rows);
  std::vector<float> scratch;
  const std::span<const float> y = view_window(s, src.value(), r.start, r.end, scratch);
  // A non-positive max_points asks for zero points and so gets none.
  const auto pos = decimate_positions(y, max_points > 0 ? static_cast<std::size_t>(max_points) : 0);
  // Output holds all x values first, then all y values; x is the time in seconds of the absolute
  // sample index, or its distance, NaN past the distance data.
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
  // Both keys must resolve; the answer is the x values of the stepped samples followed by their y
  // values.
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
  auto keys = read_keys(keys_json);
  if (!keys) return error_json(keys.error());
  auto found = sources_of(s, keys.value(), lookup);
  if (!found) return error_json(found.error());
  const std::vector<ChannelSource>& sources = found.value();
  const SampleRange r = sample_range(t0, t1, s.recording.rate_hz, s.recording.rows);
  OrderedJson out = OrderedJson::array();
  for (std::size_t q = 0; q < sources.size(); ++q) {
    std::vector<float> scratch;
    // Stats are null when channel_statistics returns none for the window; keys are echoed as
    // requested, including duplicates.
    const auto st = channel_statistics(view_window(s, sources[q], r.start, r.end, scratch));
    OrderedJson item;
    item["key"] = keys.value()[q];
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
  // A fixed range needs both bounds given, since NaN means unset; otherwise the range comes from
  // the finite values of all channels together.
  const bool fixed = !std::isnan(lo) && !std::isnan(hi);
  if (fixed && (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi))) {
    return error_json("invalid query: range must be finite with min < max, got " + format_number(lo) + ".." +
                      format_number(hi));
  }
  auto found = sources_of(s, keys.value(), lookup);
  if (!found) return error_json(found.error());
  const std::vector<ChannelSource>& sources = found.value();
  const SampleRange r = sample_range(t0, t1, s.recording.rate_hz, s.recording.rows);
  // One scratch per channel, so each window's span stays valid while the next channel is read.
  std::vector<std::vector<float>> scratch(sources.size());
  std::vector<std::span<const float>> windows;
  double mn = std::numeric_limits<double>::infinity(), mx = -mn;
  for (std::size_t q = 0; q < sources.size(); ++q) {
    windows.push_back(view_window(s, sources[q], r.start, r.end, scratch[q]));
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
  // A layout with no bins yields no edges.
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
  // Keys are checked before the range, so a key error is reported ahead of a range or fmax error.
  auto found = sources_of(s, keys.value(), spectrum_source);
  if (!found) return error_json(found.error());
  const std::vector<ChannelSource>& sources = found.value();
  auto frame = spectrum_frame(s, t0, t1, fmax);
  if (!frame) return error_json(frame.error());
  SpectrumFrame& f = frame.value();
  OrderedJson channels = OrderedJson::array();
  for (std::size_t q = 0; q < sources.size(); ++q) {
    std::vector<float> scratch;
    const auto x = widened(view_window(s, sources[q], f.range.start, f.range.end, scratch));
    auto est = welch(x, f.rate, f.nperseg);
    // Any channel's failed estimate fails the whole answer.
    if (!est) return error_json("spectrum failed: " + est.error());
    if (q == 0) f.take_first(est.value(), fmax);
    OrderedJson item;
    item["key"] = keys.value()[q];
    item["psd"] = numbers(est.value().pxx, 1, f.k);
    channels.push_back(std::move(item));
  }
  return f.answer("channels", std::move(channels));
}

std::string transmissibility_query(const Session& s, std::string_view pairs_json, double t0, double t1,
                                   double fmax) {
  auto pairs = read_pairs(pairs_json);
  if (!pairs) return error_json(pairs.error());
  if (pairs.value().empty()) return error_json("invalid query: at least one channel pair is required");
  // Stored as (input, output), while the answer echoes output before input.
  std::vector<std::pair<ChannelSource, ChannelSource>> sources;  // input, output
  for (const auto& p : pairs.value()) {
    auto in = spectrum_source(s, p.input);
    if (!in) return error_json(in.error());
    auto out = spectrum_source(s, p.output);
    if (!out) return error_json(out.error());
    sources.emplace_back(in.value(), out.value());
  }
  auto frame = spectrum_frame(s, t0, t1, fmax);
  if (!frame) return error_json(frame.error());
  SpectrumFrame& f = frame.value();
  OrderedJson list = OrderedJson::array();
  for (std::size_t q = 0; q < sources.size(); ++q) {
    std::vector<float> scratch;
    const auto x = widened(view_window(s, sources[q].first, f.range.start, f.range.end, scratch));
    // x is already a widened copy, so reusing scratch for the output channel cannot change it.
    const auto y = widened(view_window(s, sources[q].second, f.range.start, f.range.end, scratch));
    auto res = welch(x, y, f.rate, f.nperseg);
    if (!res) return error_json("spectrum failed: " + res.error());
    if (q == 0) f.take_first(res.value(), fmax);
    list.push_back(transmissibility_json(pairs.value()[q], res.value(), f.k));
  }
  return f.answer("pairs", std::move(list));
}

}  // namespace sondrel
