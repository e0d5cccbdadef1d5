#include "spectral.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "signal.hpp"

namespace sondrel {

// --- Failure texts -----------------------------------------------------------

Error SpectralError::bad_length(std::size_t n) {
  return Error{fmt::format("length must be a power of two of at least 2, got {}", n)};
}

Error SpectralError::length_mismatch(std::size_t nx, std::size_t ny) {
  return Error{fmt::format("inputs must have the same length, got {} and {}", nx, ny)};
}

Error SpectralError::shorter_than_segment(std::size_t n, std::size_t nperseg) {
  return Error{
      fmt::format("signal of length {} is shorter than one segment of {} samples", n, nperseg)};
}

Error SpectralError::bad_sample_rate(double fs) {
  return Error{"sample rate must be finite and positive, got " + message_number(fs) + " Hz"};
}

// --- FFT ---------------------------------------------------------------------

namespace {

bool is_power_of_two(std::size_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// The largest length the bit-reversal table's 32-bit entries can index.
constexpr std::size_t kMaxFftLength = std::size_t{1} << 31;

}  // namespace

Result<FftPlan> FftPlan::create(std::size_t n) {
  if (!is_power_of_two(n) || n > kMaxFftLength) return SpectralError::bad_length(n);
  return FftPlan(n);
}

// Twiddles wₖ = e^{−2πik/n} = cos(2πk/n) − i·sin(2πk/n), each from its own angle.
// Bit reversal: rev[m] is m with its log2(n) bits in reverse order.
FftPlan::FftPlan(std::size_t n) : n_(n), twiddles_(n / 2), bit_reverse_(n) {
  for (std::size_t k = 0; k < n / 2; ++k) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    twiddles_[k] = {std::cos(angle), -std::sin(angle)};
  }
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  for (std::size_t m = 0; m < n; ++m) {
    std::uint32_t r = 0;
    for (unsigned b = 0; b < bits; ++b) r |= static_cast<std::uint32_t>((m >> b) & 1U) << (bits - 1 - b);
    bit_reverse_[m] = r;
  }
}

// Iterative radix-2 decimation in time: after the bit-reversal permutation,
// stages of length L = 2, 4, …, n combine pairs of half-length transforms:
//   u = a[i + j], v = a[i + j + L/2] · w_{j·n/L};  a[i + j] = u + v;  a[i + j + L/2] = u − v.
// Complex products are written out on real and imaginary parts.
void FftPlan::forward(std::span<std::complex<double>> data) const {
  const std::size_t n = n_;
  std::complex<double>* a = data.data();
  for (std::size_t m = 0; m < n; ++m) {
    const std::size_t r = bit_reverse_[m];
    if (m < r) std::swap(a[m], a[r]);
  }
  double* d = reinterpret_cast<double*>(a);
  const double* tw = reinterpret_cast<const double*>(twiddles_.data());
  // Length 2: the only twiddle is 1.
  for (std::size_t i = 0; i < 2 * n; i += 4) {
    const double ur = d[i], ui = d[i + 1], vr = d[i + 2], vi = d[i + 3];
    d[i] = ur + vr;
    d[i + 1] = ui + vi;
    d[i + 2] = ur - vr;
    d[i + 3] = ui - vi;
  }
  for (std::size_t len = 4; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    const std::size_t stride = n / len;
    for (std::size_t i = 0; i < n; i += len) {
      double* lo = d + 2 * i;
      double* hi = d + 2 * (i + half);
      for (std::size_t j = 0; j < half; ++j) {
        const double wr = tw[2 * j * stride], wi = tw[2 * j * stride + 1];
        const double xr = hi[2 * j], xi = hi[2 * j + 1];
        const double vr = xr * wr - xi * wi;
        const double vi = xr * wi + xi * wr;
        const double ur = lo[2 * j], ui = lo[2 * j + 1];
        lo[2 * j] = ur + vr;
        lo[2 * j + 1] = ui + vi;
        hi[2 * j] = ur - vr;
        hi[2 * j + 1] = ui - vi;
      }
    }
  }
}

// --- Window ------------------------------------------------------------------

std::vector<double> hann_window(std::size_t n) {
  if (n == 1) return {1.0};
  std::vector<double> w(n);
  for (std::size_t m = 0; m < n; ++m) {
    w[m] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(m) /
                                static_cast<double>(n));
  }
  return w;
}

// --- Welch -------------------------------------------------------------------

namespace {

Status check_welch(std::size_t nx, const std::size_t* ny, double fs, std::size_t nperseg) {
  if (!(std::isfinite(fs) && fs > 0.0)) return SpectralError::bad_sample_rate(fs);
  if (!is_power_of_two(nperseg) || nperseg > kMaxFftLength) {
    return SpectralError::bad_length(nperseg);
  }
  if (ny && *ny != nx) return SpectralError::length_mismatch(nx, *ny);
  if (nx < nperseg) return SpectralError::shorter_than_segment(nx, nperseg);
  return Done{};
}

// Segment geometry: overlap ⌊nperseg/2⌋, step nperseg − ⌊nperseg/2⌋,
// (n − nperseg) / step + 1 whole segments.
std::size_t segment_step(std::size_t nperseg) { return nperseg - nperseg / 2; }

std::size_t segment_count(std::size_t n, std::size_t nperseg) {
  return (n - nperseg) / segment_step(nperseg) + 1;
}

// One detrended, windowed segment as complex input with zero imaginary parts:
//   (x[m] − mean) · w[m].
void load_segment(const double* x, const std::vector<double>& window,
                  std::vector<std::complex<double>>& out) {
  const std::size_t n = window.size();
  double sum = 0.0;
  for (std::size_t m = 0; m < n; ++m) sum += x[m];
  const double mean = sum / static_cast<double>(n);
  for (std::size_t m = 0; m < n; ++m) out[m] = {(x[m] - mean) * window[m], 0.0};
}

// Density scaling of summed |X|² (or cross products) over `segments` segments:
//   P[k] = S[k] · 1/(fs·Σw²) / segments, doubled for 0 < k < nperseg/2
// (one-sided: the negative frequencies fold onto the positive ones).
template <typename T>
void scale_density(std::vector<T>& sums, double scale, std::size_t segments) {
  const std::size_t last = sums.size() - 1;
  for (std::size_t k = 0; k < sums.size(); ++k) {
    sums[k] = sums[k] * scale / static_cast<double>(segments);
    if (k != 0 && k != last) sums[k] = sums[k] * 2.0;
  }
}

SpectralEstimate empty_estimate(std::size_t n, double fs, std::size_t nperseg) {
  SpectralEstimate est;
  est.nperseg = nperseg;
  est.segments = segment_count(n, nperseg);
  const std::size_t bins = nperseg / 2 + 1;
  est.freqs.resize(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    est.freqs[k] = static_cast<double>(k) * fs / static_cast<double>(nperseg);
  }
  est.pxx.assign(bins, 0.0);
  return est;
}

double window_scale(const std::vector<double>& window, double fs) {
  double sum_sq = 0.0;
  for (double w : window) sum_sq += w * w;
  return 1.0 / (fs * sum_sq);
}

}  // namespace

// Welch's method: Pxx[k] = 1/(fs·Σw²) · mean over segments of |FFT((x − x̄)·w)[k]|²,
// one-sided, k = 0 … nperseg/2.
Result<SpectralEstimate> welch(std::span<const double> x, double fs, std::size_t nperseg) {
  if (auto ok = check_welch(x.size(), nullptr, fs, nperseg); !ok) return Error{ok.error()};
  const auto plan = FftPlan::create(nperseg).value();
  const std::vector<double> window = hann_window(nperseg);
  SpectralEstimate est = empty_estimate(x.size(), fs, nperseg);
  const std::size_t bins = est.pxx.size();
  const std::size_t step = segment_step(nperseg);
  std::vector<std::complex<double>> buf(nperseg);
  for (std::size_t s = 0; s < est.segments; ++s) {
    load_segment(x.data() + s * step, window, buf);
    plan.forward(buf);
    for (std::size_t k = 0; k < bins; ++k) {
      est.pxx[k] += buf[k].real() * buf[k].real() + buf[k].imag() * buf[k].imag();
    }
  }
  scale_density(est.pxx, window_scale(window, fs), est.segments);
  return est;
}

// Two signals: Pxx and Pyy as above and the cross density from conj(X)·Y:
//   Re = Re X·Re Y + Im X·Im Y,  Im = Re X·Im Y − Im X·Re Y.
Result<SpectralEstimate> welch(std::span<const double> x, std::span<const double> y, double fs,
                               std::size_t nperseg) {
  const std::size_t ny = y.size();
  if (auto ok = check_welch(x.size(), &ny, fs, nperseg); !ok) return Error{ok.error()};
  const auto plan = FftPlan::create(nperseg).value();
  const std::vector<double> window = hann_window(nperseg);
  SpectralEstimate est = empty_estimate(x.size(), fs, nperseg);
  const std::size_t bins = est.pxx.size();
  est.pyy.assign(bins, 0.0);
  est.pxy.assign(bins, {0.0, 0.0});
  const std::size_t step = segment_step(nperseg);
  std::vector<std::complex<double>> bx(nperseg);
  std::vector<std::complex<double>> by(nperseg);
  for (std::size_t s = 0; s < est.segments; ++s) {
    load_segment(x.data() + s * step, window, bx);
    load_segment(y.data() + s * step, window, by);
    plan.forward(bx);
    plan.forward(by);
    for (std::size_t k = 0; k < bins; ++k) {
      const double xr = bx[k].real(), xi = bx[k].imag();
      const double yr = by[k].real(), yi = by[k].imag();
      est.pxx[k] += xr * xr + xi * xi;
      est.pyy[k] += yr * yr + yi * yi;
      est.pxy[k] += std::complex<double>(xr * yr + xi * yi, xr * yi - xi * yr);
    }
  }
  const double scale = window_scale(window, fs);
  scale_density(est.pxx, scale, est.segments);
  scale_density(est.pyy, scale, est.segments);
  scale_density(est.pxy, scale, est.segments);
  return est;
}

// γ²[k] = (Re² + Im²) of Pxy[k], divided by Pxx[k] and by Pyy[k].
std::vector<double> coherence(const SpectralEstimate& estimate) {
  const std::size_t bins = std::min({estimate.pxy.size(), estimate.pxx.size(), estimate.pyy.size()});
  std::vector<double> out(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    const double re = estimate.pxy[k].real(), im = estimate.pxy[k].imag();
    out[k] = (re * re + im * im) / estimate.pxx[k] / estimate.pyy[k];
  }
  return out;
}

}  // namespace sondrel
