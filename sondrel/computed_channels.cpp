#include "computed_channels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <kinetrix/check.hpp>

namespace sondrel {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr int kOrder = 5;
constexpr double kHarshnessCutoffHz = 15;
constexpr double kChassisCutoffHz = 3;

}  // namespace

// --- The low-pass over consecutive ranges ------------------------------------

LowpassStream::LowpassStream(std::span<const int16_t> column, double scale, const ZeroPhaseCascade& cascade,
                             std::size_t margin, std::size_t warm_up)
    : column_(column), scale_(scale), cascade_(cascade), margin_(margin), warm_up_(warm_up) {}

// The forward pass from `margin + warm_up` samples before c, after the odd
// extension around that first sample.
void LowpassStream::restart(std::size_t c) {
  const std::size_t reach = margin_ + warm_up_;
  block_begin_ = c > reach ? c - reach : 0;
  const std::size_t pad = cascade_.padding();
  scratch_.resize(pad);
  const double first = sample(block_begin_);
  for (std::size_t i = 0; i < pad; ++i) scratch_[i] = 2.0 * first - sample(block_begin_ + pad - i);
  cascade_.start(scratch_[0]);
  cascade_.run(scratch_.data(), scratch_.data(), pad, 1);
  forward_begin_ = block_begin_;
  forward_.clear();
  running_ = true;
}

void LowpassStream::extend_forward(std::size_t end) {
  const std::size_t have = forward_begin_ + forward_.size();
  if (end <= have) return;
  forward_.resize(end - forward_begin_);
  cascade_.run(column_.data() + have, scale_, forward_.data() + (have - forward_begin_), end - have);
}

// The backward pass of [c, d) starts at e = d + margin + warm_up (or the
// column's end), from the odd extension around sample e − 1 filtered forward
// by a copy of the pass, which itself stays at e for the next range.
std::optional<ZeroPhaseCascade> LowpassStream::backward_from(std::size_t c, std::size_t d, std::size_t& e) {
  const std::size_t n = column_.size();
  const std::size_t reach = margin_ + warm_up_;
  const std::size_t pad = cascade_.padding();
  const bool continues = running_ && c == next_;
  const std::size_t begin = continues ? block_begin_ : (c > reach ? c - reach : 0);
  e = std::min(d + reach, n);
  if (e - begin <= pad) {
    running_ = false;
    return std::nullopt;
  }
  if (!continues) restart(c);
  extend_forward(e);
  ZeroPhaseCascade back = cascade_;
  const double last = sample(e - 1);
  for (std::size_t i = 0; i < pad; ++i) scratch_[i] = 2.0 * last - sample(e - 2 - i);
  back.run(scratch_.data(), scratch_.data(), pad, 1);
  back.start(scratch_[pad - 1]);
  back.run(scratch_.data() + pad - 1, scratch_.data() + pad - 1, pad, -1);
  return back;
}

// A range continuing this one needs the forward values from d − margin on.
void LowpassStream::finish(std::size_t d) {
  next_ = d;
  const std::size_t keep = std::max(d > margin_ ? d - margin_ : 0, forward_begin_);
  forward_.erase(forward_.begin(), forward_.begin() + static_cast<std::ptrdiff_t>(keep - forward_begin_));
  forward_begin_ = keep;
}

std::optional<LowpassStream::Filtered> LowpassStream::filter(std::size_t c, std::size_t d) {
  std::size_t e = 0;
  auto back = backward_from(c, d, e);
  if (!back) return std::nullopt;
  const std::size_t n = column_.size();
  const std::size_t lo = std::max(c > margin_ ? c - margin_ : 0, block_begin_);
  backward_.resize(e - lo);
  back->run(forward_.data() + (e - 1 - forward_begin_), backward_.data() + (e - 1 - lo), e - lo, -1,
            back->output_scale());
  finish(d);
  return Filtered{lo, std::span<double>(backward_.data(), std::min(d + margin_, n) - lo)};
}

bool LowpassStream::filter(std::size_t c, std::size_t d, float* out) {
  KINETRIX_CHECK(margin_ == 0, "only a stream without margin filters into floats");
  std::size_t e = 0;
  auto back = backward_from(c, d, e);
  if (!back) return false;
  // The warm-up past d, then the range itself; an empty piece is skipped, as
  // its end pointer would stand before the start of its buffer.
  backward_.resize(e - d);
  const double* from = forward_.data() + (e - 1 - forward_begin_);
  if (e > d) back->run(from, backward_.data() + (e - 1 - d), e - d, -1, back->output_scale());
  if (d > c) back->run(from - (e - d), out + (d - 1 - c), d - c, -1, back->output_scale());
  finish(d);
  return true;
}

// --- Harshness and chassis g -------------------------------------------------

// Counts beyond the column are cut to its length (an absurd rate must not
// overflow the conversion); the results are the same.
ComputedChannel::ComputedChannel(Kind kind, std::span<const int16_t> column, double scale, double rate)
    : kind_(kind), column_(column), scale_(scale) {
  if (!(rate > 0) || !std::isfinite(rate)) return;
  const double limit = static_cast<double>(column.size());
  const bool harsh = kind == Kind::Harshness;
  auto design = butterworth_lowpass_hz(kOrder, harsh ? kHarshnessCutoffHz : kChassisCutoffHz, rate);
  if (!design) return;
  auto cascade = ZeroPhaseCascade::make(design.value());
  if (!cascade) return;
  half_window_ = harsh ? static_cast<std::size_t>(std::min(std::round(rate * 0.125), limit)) : 0;
  const auto warm_up = static_cast<std::size_t>(std::min(std::ceil(harsh ? rate : 5 * rate), limit));
  stream_.emplace(column, scale, cascade.value(), half_window_, warm_up);
  reach_ = half_window_ + warm_up;
}

void ComputedChannel::read(std::size_t a, std::size_t b, float* out) {
  b = std::min(b, column_.size());
  for (std::size_t c = a; c < b; c += kChunk) {
    const std::size_t d = std::min(c + kChunk, b);
    read_chunk(c, d, out + (c - a));
  }
}

// Harshness at i: the RMS of the residual r = x − lowpass(x) over the window
// [i − h, i + h] cut to the column, a running sum sliding along the chunk.
void ComputedChannel::read_chunk(std::size_t a, std::size_t b, float* out) {
  if (kind_ == Kind::ChassisG) {
    if (!stream_ || !stream_->filter(a, b, out)) std::fill(out, out + (b - a), kNaNf);
    return;
  }
  auto filtered = stream_ ? stream_->filter(a, b) : std::nullopt;
  if (!filtered) {
    std::fill(out, out + (b - a), kNaNf);
    return;
  }
  const std::size_t begin = filtered->begin;
  std::span<double> y = filtered->values;
  // The squared residual replaces the filtered values in place.
  for (std::size_t j = 0; j < y.size(); ++j) {
    const double r = column_[begin + j] * scale_ - y[j];
    y[j] = r * r;
  }
  const std::size_t h = half_window_;
  const std::size_t end = begin + y.size();
  const auto win_lo = [&](std::size_t i) { return (i > h ? i - h : 0) - begin; };
  const auto win_hi = [&](std::size_t i) { return std::min(i + h + 1, end) - begin; };
  const auto rms = [](double sum, double count) {
    double mean = sum / count;
    if (std::isnan(mean) || mean < 0) mean = 0;
    return static_cast<float>(std::sqrt(mean));
  };
  std::size_t lo = win_lo(a), hi = win_hi(a);
  double sum = 0;
  for (std::size_t j = lo; j < hi; ++j) sum += y[j];
  const auto step = [&](std::size_t i) {
    const std::size_t nlo = win_lo(i), nhi = win_hi(i);
    while (hi < nhi) sum += y[hi++];
    while (lo < nlo) sum -= y[lo++];
    return rms(sum, static_cast<double>(hi - lo));
  };
  // Where neither end of the window meets an end of the column (i − 1 > h,
  // i + h < end), each sample adds one square and drops one, as step does.
  std::size_t i = a;
  if (i < b) *out++ = step(i++);
  for (; i < b && i < h + 2; ++i) *out++ = step(i);
  const std::size_t steady_end = std::min(b, end > h ? end - h : 0);
  const auto full = static_cast<double>(2 * h + 1);
  for (; i < steady_end; ++i) {
    sum += y[hi++];
    sum -= y[lo++];
    *out++ = rms(sum, full);
  }
  for (; i < b; ++i) *out++ = step(i);
}

// Indices close enough to the last read are reached by reading on to them,
// which costs less than starting the forward pass again.
void ComputedChannel::gather(std::span<const std::size_t> indices, float* out) {
  const std::size_t n = column_.size();
  std::vector<float> values;
  std::size_t next = 0;  // where the last read ended
  bool read_any = false;
  for (std::size_t k = 0; k < indices.size();) {
    const std::size_t first = indices[k];
    if (first >= n) {
      out[k++] = kNaNf;
      continue;
    }
    std::size_t j = k;
    while (j < indices.size() && indices[j] >= first && indices[j] < first + kChunk && indices[j] < n) ++j;
    const bool on = read_any && first >= next && first - next <= reach_;
    const std::size_t from = on ? next : first;
    const std::size_t to = indices[j - 1] + 1;
    values.resize(to - from);
    read(from, to, values.data());
    for (std::size_t q = k; q < j; ++q) out[q] = values[indices[q] - from];
    next = to;
    read_any = true;
    k = j;
  }
}

kinetrix::Result<std::vector<double>> chassis_g_values(std::span<const int16_t> column, double scale, double rate,
                                                       std::size_t a, std::size_t b) {
  b = std::min(b, column.size());
  if (a >= b) return std::vector<double>{};
  if (!(rate > 0) || !std::isfinite(rate)) return kinetrix::Error{SignalError::bad_sample_rate(rate).message};
  auto design = butterworth_lowpass_hz(kOrder, kChassisCutoffHz, rate);
  if (!design) return kinetrix::Error{design.error()};
  auto cascade = ZeroPhaseCascade::make(design.value());
  if (!cascade) return kinetrix::Error{cascade.error()};
  const auto warm_up = static_cast<std::size_t>(std::min(std::ceil(5 * rate), static_cast<double>(column.size())));
  LowpassStream stream(column, scale, cascade.value(), 0, warm_up);
  std::vector<double> out;
  out.reserve(b - a);
  for (std::size_t c = a; c < b; c += ComputedChannel::kChunk) {
    const std::size_t d = std::min(c + ComputedChannel::kChunk, b);
    auto filtered = stream.filter(c, d);
    if (!filtered) {
      const std::size_t begin = c > warm_up ? c - warm_up : 0;
      return kinetrix::Error{
          SignalError::too_short(std::min(d + warm_up, column.size()) - begin, cascade.value().padding()).message};
    }
    out.insert(out.end(), filtered->values.begin(), filtered->values.end());
  }
  return out;
}

}  // namespace sondrel
