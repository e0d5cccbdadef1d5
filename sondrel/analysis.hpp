// Range queries over a recording's channels: time ranges to sample ranges,
// series decimation, scatter sampling, statistics and percentiles,
// histograms, the block-computed channels (harshness, chassis g), and the
// per-end suspension analysis with GPS speed and IMU statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels.hpp"
#include "json_util.hpp"
#include "result.hpp"
#include "strokes.hpp"

namespace sondrel {

// Half-open sample range [start, end).
struct SampleRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
};

// The samples whose time i / rate lies in [t0, t1], with a tolerance of a
// millionth of a sample at both ends; empty when t0 ≤ t1 does not hold or the
// rate is not above 0.
SampleRange sample_range(double t0, double t1, double rate_hz, std::size_t rows);

// Positions (0..n−1, increasing) chosen by largest-triangle-three-buckets
// decimation of y down to at most max_points points.
std::vector<std::size_t> decimate_positions(std::span<const float> y, std::size_t max_points);

// Samples of an evenly strided subset of the range: start, start + step, …
// with step = ceil(n / max_points).
std::vector<std::size_t> scatter_samples(SampleRange range, std::size_t max_points);

struct ChannelStatistics {
  double min = 0, max = 0, mean = 0, median = 0, std = 0, rms = 0, p5 = 0, p95 = 0;
  std::size_t count = 0;
};

// Statistics of the finite values; nothing when there are none. Percentiles
// interpolate linearly between order statistics, found by selection.
std::optional<ChannelStatistics> channel_statistics(std::span<const float> values);

// {min, max, mean, std} with population deviation.
struct BasicStats {
  double min = 0, max = 0, mean = 0, std = 0;
};

// Candidate bin widths near x: 1, 2, 2.5 and 5 × 10^e around x's decade,
// ordered by |ln(s / x)| (stable).
std::vector<double> nice_steps(double x);

struct HistogramLayout {
  double lo = 0, hi = 0;
  std::size_t bins = 0;  // 0: no bins (nothing finite to count)
};

// The bins of a fixed span [lo, hi]: a whole number of nice steps close to
// the requested count when one fits, else the requested count (capped).
HistogramLayout fixed_histogram(double lo, double hi, std::size_t bins);
// The bins of an automatic span over the finite values min..max; bins 0 when
// min/max are not finite (no values).
HistogramLayout auto_histogram(double min, double max, std::size_t bins);

// Bin edges of a layout (bins + 1 values; the last is hi exactly); empty when
// the layout cannot count.
std::vector<double> histogram_edges(const HistogramLayout& layout);
// Fractions of the finite values per bin (values outside the span count in
// the divisor); empty when the edges are empty.
std::vector<double> histogram_fractions(std::span<const float> values, const HistogramLayout& layout,
                                        const std::vector<double>& edges);

// Block-computed channels over [a, b) of a 16-bit column (× scale), written
// to out; NaN where the rate or filter does not allow them.
void harshness_block(std::span<const int16_t> column, double scale, double rate_hz, std::size_t a,
                     std::size_t b, float* out);
void chassis_g_block(std::span<const int16_t> column, double scale, double rate_hz, std::size_t a,
                     std::size_t b, float* out);
// Chassis g of [a, b) in 64 bits, or an error when the filter fails.
Result<std::vector<double>> chassis_g_values(std::span<const int16_t> column, double scale, double rate_hz,
                                             std::size_t a, std::size_t b);

// Values of a source over [start, end) (NaN past its length); block-computed
// kinds are computed in chunks of at most 65536 samples.
std::vector<float> read_window(const Session& session, const ChannelSource& source, std::size_t start,
                               std::size_t end);
// The same as a view: stored channels are read in place, others into scratch.
std::span<const float> view_window(const Session& session, const ChannelSource& source, std::size_t start,
                                   std::size_t end, std::vector<float>& scratch);
// Values of a source at increasing sample indices.
std::vector<float> read_gather(const Session& session, const ChannelSource& source,
                               const std::vector<std::size_t>& indices);

// --- Queries of a ready session --------------------------------------------

// [x1..xn, y1..yn]; empty on any failure.
std::vector<float> series_query(const Session& session, std::string_view key, double t0, double t1,
                                int32_t max_points, std::string_view axis);
std::vector<float> scatter_query(const Session& session, std::string_view x_key, std::string_view y_key,
                                 double t0, double t1, int32_t max_points);

// JSON answers: the result, or {"error": text}.
std::string channel_stats_query(const Session& session, std::string_view keys_json, double t0, double t1);
std::string channel_histogram_query(const Session& session, std::string_view keys_json, double t0, double t1,
                                    int32_t bins, double lo, double hi);
std::string spectrum_query(const Session& session, std::string_view keys_json, double t0, double t1,
                           double fmax);
std::string transmissibility_query(const Session& session, std::string_view pairs_json, double t0, double t1,
                                   double fmax);
std::string analysis_query(const Session& session, double t0, double t1);

// "channel \"key\" is not available in this recording"
std::string unknown_channel_message(std::string_view key);

// --- Suspension analysis pieces --------------------------------------------

struct LineFit {
  double slope = 0, intercept = 0, x_max = 0;
};
// Least-squares line through the points; nothing with fewer than 2 points, no
// spread in x, or a non-finite result.
std::optional<LineFit> fit_line(const std::vector<std::pair<double, double>>& points);

// Runs of consecutive samples strictly above the threshold in [start, end)
// (saturating at the 32-bit maximum) and the number of such samples.
struct AboveCount {
  uint32_t runs = 0;
  std::size_t samples = 0;
};
AboveCount count_above(std::span<const float> x, std::size_t start, std::size_t end, double threshold);

// Whether the stroke lies in [start, end): start ≥ start and extremum < end.
inline bool stroke_in_range(const Stroke& s, SampleRange r) { return s.start >= r.start && s.end < r.end; }

class JsonText;

// The SuspensionAnalysis JSON of one end (null channel: the empty analysis).
void write_suspension_analysis(JsonText& out, const EndChannel* channel, double total, double bottom_out_pct,
                               double speed_zone_split, double rate_hz, SampleRange range);
std::string suspension_analysis_json(const EndChannel* channel, double total, double bottom_out_pct,
                                     double speed_zone_split, double rate_hz, SampleRange range);

// GPS speed statistics weighted by samples in force over [start, min(end, rows)).
std::optional<BasicStats> gps_speed_stats(const std::vector<GpsFix>& fixes, SampleRange range, std::size_t rows);

// Statistics of 16-bit values over [start, min(end, length)) × scale.
std::optional<BasicStats> scaled_stats(std::span<const int16_t> column, double scale, SampleRange range);

}  // namespace sondrel
