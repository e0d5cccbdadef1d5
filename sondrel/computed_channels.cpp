#include "computed_channels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "signal.hpp"

namespace sondrel {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// The padded block [start, end) around [a, b), in the column's units × scale,
// filtered with a 5th-order zero-phase low-pass.
struct FilteredBlock {
  std::size_t start = 0, end = 0;
  std::vector<double> filtered;
};

kinetrix::Result<FilteredBlock> lowpass_block(std::span<const int16_t> column, double scale, double rate, double cutoff,
                                    std::size_t pad, std::size_t a, std::size_t b) {
  auto sections = butterworth_lowpass_hz(5, cutoff, rate);
  if (!sections) return kinetrix::Error{sections.error()};
  FilteredBlock blk;
  blk.start = a > pad ? a - pad : 0;
  blk.end = std::min(b + pad, column.size());
  blk.filtered.resize(blk.end - blk.start);
  for (std::size_t i = blk.start; i < blk.end; ++i) blk.filtered[i - blk.start] = column[i] * scale;
  if (auto ok = zero_phase_filter_in_place(sections.value(), blk.filtered); !ok) return kinetrix::Error{ok.error()};
  return blk;
}

}  // namespace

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
  for (std::size_t i = a; i < b; ++i) {
    const std::size_t nlo = win_lo(i), nhi = win_hi(i);
    while (hi < nhi) sum += sq[hi++];
    while (lo < nlo) sum -= sq[lo++];
    double mean = sum / static_cast<double>(hi - lo);
    if (std::isnan(mean) || mean < 0) mean = 0;
    *out++ = static_cast<float>(std::sqrt(mean));
  }
}

kinetrix::Result<std::vector<double>> chassis_g_values(std::span<const int16_t> column, double scale, double rate,
                                             std::size_t a, std::size_t b) {
  b = std::min(b, column.size());
  if (a >= b) return std::vector<double>{};
  if (!(rate > 0) || !std::isfinite(rate)) return kinetrix::Error{SignalError::bad_sample_rate(rate).message};
  const auto pad = static_cast<std::size_t>(std::min(std::ceil(5 * rate), static_cast<double>(column.size())));
  auto blk = lowpass_block(column, scale, rate, 3, pad, a, b);
  if (!blk) return kinetrix::Error{blk.error()};
  const FilteredBlock& k = blk.value();
  return std::vector<double>(k.filtered.begin() + static_cast<std::ptrdiff_t>(a - k.start),
                             k.filtered.begin() + static_cast<std::ptrdiff_t>(b - k.start));
}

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

}  // namespace sondrel
