// Statistics of channel values: the full statistics with percentiles, the
// {min, max, mean, std} summaries of stored, 16-bit and GPS columns, and
// histogram layouts with their bin fractions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recording.hpp"
#include "sample_range.hpp"

namespace sondrel {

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

// Statistics of the finite values of [start, min(end, length)).
std::optional<BasicStats> finite_stats(std::span<const float> values, SampleRange range);

// Statistics of 16-bit values over [start, min(end, length)) × scale.
std::optional<BasicStats> scaled_stats(std::span<const int16_t> column, double scale, SampleRange range);

// GPS speed statistics weighted by samples in force over [start, min(end, rows)).
std::optional<BasicStats> gps_speed_stats(const std::vector<GpsFix>& fixes, SampleRange range, std::size_t rows);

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

}  // namespace sondrel
