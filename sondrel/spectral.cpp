#include "spectral.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "number_format.hpp"

namespace sondrel {

// --- Failure texts -----------------------------------------------------------

kinetrix::Error SpectralError::bad_length(std::size_t n) {
  return kinetrix::Error{fmt::format("length must be a power of two of at least 2, got {}", n)};
}

kinetrix::Error SpectralError::length_mismatch(std::size_t nx, std::size_t ny) {
  return kinetrix::Error{fmt::format("inputs must have the same length, got {} and {}", nx, ny)};
}

kinetrix::Error SpectralError::shorter_than_segment(std::size_t n, std::size_t nperseg) {
  return kinetrix::Error{
      fmt::format("signal of length {} is shorter than one segment of {} samples", n, nperseg)};
}

kinetrix::Error SpectralError::bad_sample_rate(double fs) {
  return kinetrix::Error{"sample rate must be finite and positive, got " + format_number(fs) + " Hz"};
}

// --- FFT ---------------------------------------------------------------------

namespace {

bool is_power_of_two(std::size_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// The largest length the bit-reversal table's 32-bit entries can index.
constexpr std::size_t kMaxFftLength = std::size_t{1} << 31;

}  // namespace

kinetrix::Result<FftPlan> FftPlan::create(std::size_t n) {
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

namespace {

struct Cx {
  double re, im;
};

inline Cx load(const double* d, std::size_t i) { return {d[2 * i], d[2 * i + 1]}; }
inline void store(double* d, std::size_t i, Cx v) {
  d[2 * i] = v.re;
  d[2 * i + 1] = v.im;
}
inline Cx add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
inline Cx sub(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
inline Cx mul(Cx a, Cx w) { return {a.re * w.re - a.im * w.im, a.re * w.im + a.im * w.re}; }
// a · (−i) and a · i.
inline Cx mul_neg_i(Cx a) { return {a.im, -a.re}; }

// One radix-2 stage of half length h over the whole array (twiddle stride n / 2h).
void radix2_stage(double* d, std::size_t n, std::size_t h, const double* tw) {
  const std::size_t stride = n / (2 * h);
  for (std::size_t i = 0; i < n; i += 2 * h) {
    for (std::size_t j = 0; j < h; ++j) {
      const Cx v = mul(load(d, i + j + h), load(tw, j * stride));
      const Cx u = load(d, i + j);
      store(d, i + j, add(u, v));
      store(d, i + j + h, sub(u, v));
    }
  }
}

// Two radix-2 stages at once (quarter length h, twiddle W = e^{−2πi/4h}): the four
// quarter transforms S0 … S3 of a block hold the inputs of residues 0, 2, 1, 3
// (mod 4) in bit-reversed order, so with T1 = W^{2j}·S1, T2 = W^j·S2, T3 = W^{3j}·S3
//   X[j]      = (S0 + T1) + (T2 + T3)     X[j + 2h] = (S0 + T1) − (T2 + T3)
//   X[j + h]  = (S0 − T1) − i(T2 − T3)    X[j + 3h] = (S0 − T1) + i(T2 − T3).
// W^k for k ≥ n/2 is −W^{k − n/2}.
void radix4_stage(double* d, std::size_t n, std::size_t h, const double* tw) {
  const std::size_t stride = n / (4 * h);
  const std::size_t half = n / 2;
  for (std::size_t i = 0; i < n; i += 4 * h) {
    for (std::size_t j = 0; j < h; ++j) {
      const std::size_t k3 = 3 * j * stride;
      const Cx w3 = k3 < half ? load(tw, k3) : Cx{-tw[2 * (k3 - half)], -tw[2 * (k3 - half) + 1]};
      const Cx s0 = load(d, i + j);
      const Cx t1 = mul(load(d, i + j + h), load(tw, 2 * j * stride));
      const Cx t2 = mul(load(d, i + j + 2 * h), load(tw, j * stride));
      const Cx t3 = mul(load(d, i + j + 3 * h), w3);
      const Cx a = add(s0, t1), b = sub(s0, t1);
      const Cx c = add(t2, t3), e = mul_neg_i(sub(t2, t3));
      store(d, i + j, add(a, c));
      store(d, i + j + h, add(b, e));
      store(d, i + j + 2 * h, sub(a, c));
      store(d, i + j + 3 * h, sub(b, e));
    }
  }
}

// First two stages together: length-4 transforms, whose twiddles are 1 and −i.
void first_radix4(double* d, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 4) {
    const Cx s0 = load(d, i), s1 = load(d, i + 1), s2 = load(d, i + 2), s3 = load(d, i + 3);
    const Cx a = add(s0, s1), b = sub(s0, s1);
    const Cx c = add(s2, s3), e = mul_neg_i(sub(s2, s3));
    store(d, i, add(a, c));
    store(d, i + 1, add(b, e));
    store(d, i + 2, sub(a, c));
    store(d, i + 3, sub(b, e));
  }
}

}  // namespace

// Iterative radix-2 decimation in time: after the bit-reversal permutation,
// stages of length L = 2, 4, …, n combine pairs of half-length transforms:
//   u = a[i + j], v = a[i + j + L/2] · w_{j·n/L};  a[i + j] = u + v;  a[i + j + L/2] = u − v.
// Stages are taken two at a time (a radix-4 step with three twiddle products),
// with one radix-2 stage first when log2(n) is odd.
void FftPlan::forward(std::span<std::complex<double>> data) const {
  const std::size_t n = n_;
  std::complex<double>* a = data.data();
  for (std::size_t m = 0; m < n; ++m) {
    const std::size_t r = bit_reverse_[m];
    if (m < r) std::swap(a[m], a[r]);
  }
  double* d = reinterpret_cast<double*>(a);
  // Complex values are read and written through their real and imaginary parts.
  const double* tw = reinterpret_cast<const double*>(twiddles_.data());
  std::size_t h = 1;  // half length of the transforms done so far
  unsigned log2n = 0;
  while ((std::size_t{1} << log2n) < n) ++log2n;
  if (log2n % 2 == 1) {
    radix2_stage(d, n, 1, tw);
    h = 2;
  } else {
    first_radix4(d, n);
    h = 4;
  }
  for (; h < n; h *= 4) radix4_stage(d, n, h, tw);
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

kinetrix::Status check_welch(std::size_t nx, const std::size_t* ny, double fs, std::size_t nperseg) {
  if (!(std::isfinite(fs) && fs > 0.0)) return SpectralError::bad_sample_rate(fs);
  if (!is_power_of_two(nperseg) || nperseg > kMaxFftLength) {
    return SpectralError::bad_length(nperseg);
  }
  if (ny && *ny != nx) return SpectralError::length_mismatch(nx, *ny);
  if (nx < nperseg) return SpectralError::shorter_than_segment(nx, nperseg);
  return kinetrix::Done{};
}

// Segment geometry: overlap ⌊nperseg/2⌋, step nperseg − ⌊nperseg/2⌋,
// (n − nperseg) / step + 1 whole segments.
std::size_t segment_step(std::size_t nperseg) { return nperseg - nperseg / 2; }

std::size_t segment_count(std::size_t n, std::size_t nperseg) {
  return (n - nperseg) / segment_step(nperseg) + 1;
}

double segment_mean(const double* x, std::size_t n) {
  double sum = 0.0;
  for (std::size_t m = 0; m < n; ++m) sum += x[m];
  return sum / static_cast<double>(n);
}

// Two real segments, each detrended and windowed, (x[m] − mean) · w[m], packed
// as the real and imaginary parts of one complex input; without `b` the
// imaginary parts are 0.
void load_pair(const double* a, const double* b, const std::vector<double>& window,
               std::vector<std::complex<double>>& out) {
  const std::size_t n = window.size();
  const double mean_a = segment_mean(a, n);
  if (b == nullptr) {
    for (std::size_t m = 0; m < n; ++m) out[m] = {(a[m] - mean_a) * window[m], 0.0};
    return;
  }
  const double mean_b = segment_mean(b, n);
  for (std::size_t m = 0; m < n; ++m) {
    out[m] = {(a[m] - mean_a) * window[m], (b[m] - mean_b) * window[m]};
  }
}

// Transforms of the two real inputs of a packed transform Z = FFT(a + i·b):
//   A[k] = (Z[k] + conj(Z[n−k])) / 2,   B[k] = (Z[k] − conj(Z[n−k])) / (2i).
struct Unpacked {
  double ar, ai, br, bi;
};

Unpacked unpack(const std::vector<std::complex<double>>& z, std::size_t k) {
  const std::size_t n = z.size();
  const std::complex<double> zk = z[k];
  const std::complex<double> zm = z[(n - k) & (n - 1)];
  return {(zk.real() + zm.real()) * 0.5, (zk.imag() - zm.imag()) * 0.5,
          (zk.imag() + zm.imag()) * 0.5, (zm.real() - zk.real()) * 0.5};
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
// one-sided, k = 0 … nperseg/2. The segments are real, so two of them share one
// complex transform.
kinetrix::Result<SpectralEstimate> welch(std::span<const double> x, double fs, std::size_t nperseg) {
  if (auto ok = check_welch(x.size(), nullptr, fs, nperseg); !ok) return kinetrix::Error{ok.error()};
  const auto plan = FftPlan::create(nperseg).value();
  const std::vector<double> window = hann_window(nperseg);
  SpectralEstimate est = empty_estimate(x.size(), fs, nperseg);
  const std::size_t bins = est.pxx.size();
  const std::size_t step = segment_step(nperseg);
  std::vector<std::complex<double>> buf(nperseg);
  for (std::size_t s = 0; s < est.segments; s += 2) {
    const bool two = s + 1 < est.segments;
    load_pair(x.data() + s * step, two ? x.data() + (s + 1) * step : nullptr, window, buf);
    plan.forward(buf);
    for (std::size_t k = 0; k < bins; ++k) {
      const Unpacked u = unpack(buf, k);
      est.pxx[k] += u.ar * u.ar + u.ai * u.ai;
      if (two) est.pxx[k] += u.br * u.br + u.bi * u.bi;
    }
  }
  scale_density(est.pxx, window_scale(window, fs), est.segments);
  return est;
}

// Two signals: Pxx and Pyy as above and the cross density from conj(X)·Y:
//   Re = Re X·Re Y + Im X·Im Y,  Im = Re X·Im Y − Im X·Re Y.
// Each segment of x and the same segment of y share one complex transform.
kinetrix::Result<SpectralEstimate> welch(std::span<const double> x, std::span<const double> y, double fs,
                               std::size_t nperseg) {
  const std::size_t ny = y.size();
  if (auto ok = check_welch(x.size(), &ny, fs, nperseg); !ok) return kinetrix::Error{ok.error()};
  const auto plan = FftPlan::create(nperseg).value();
  const std::vector<double> window = hann_window(nperseg);
  SpectralEstimate est = empty_estimate(x.size(), fs, nperseg);
  const std::size_t bins = est.pxx.size();
  est.pyy.assign(bins, 0.0);
  est.pxy.assign(bins, {0.0, 0.0});
  const std::size_t step = segment_step(nperseg);
  std::vector<std::complex<double>> buf(nperseg);
  for (std::size_t s = 0; s < est.segments; ++s) {
    load_pair(x.data() + s * step, y.data() + s * step, window, buf);
    plan.forward(buf);
    for (std::size_t k = 0; k < bins; ++k) {
      const Unpacked u = unpack(buf, k);
      const double xr = u.ar, xi = u.ai, yr = u.br, yi = u.bi;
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

// --- Spectra of a selected range ---------------------------------------------

std::size_t spectrum_segment_length(std::size_t n) {
  const std::size_t quarter = n / 4;
  std::size_t p = 1;
  while (p * 2 <= quarter && p < 4096) p *= 2;
  return p;
}

std::size_t spectrum_bins_up_to(const std::vector<double>& freqs, double fmax) {
  std::size_t k = 0;
  for (double f : freqs) {
    if (f <= fmax) ++k;
  }
  return std::max<std::size_t>(1, k);
}

namespace {

double ratio_of(double syy, double sxx) {
  if (!(sxx > 0)) return std::numeric_limits<double>::quiet_NaN();
  const double r = std::sqrt(syy / sxx);
  return std::isfinite(r) ? r : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double smoothed_ratio(const SpectralEstimate& e, std::size_t i) {
  const std::size_t bins = std::min(e.pxx.size(), e.pyy.size());
  if (bins < 2 || i >= bins) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t lo = i > 4 ? i - 3 : 1;
  const std::size_t hi = std::min(i + 3, bins - 1);
  double sxx = 0, syy = 0;
  for (std::size_t k = lo; k <= hi; ++k) {
    sxx += e.pxx[k];
    syy += e.pyy[k];
  }
  return ratio_of(syy, sxx);
}

BandSummary band_summary(const SpectralEstimate& e, const std::vector<double>& coherence, double lo, double hi) {
  const std::size_t bins = std::min({e.freqs.size(), e.pxx.size(), e.pyy.size(), coherence.size()});
  double sxx = 0, syy = 0, scoh = 0;
  std::size_t count = 0;
  for (std::size_t k = 1; k < bins; ++k) {
    if (!(e.freqs[k] >= lo && e.freqs[k] < hi)) continue;
    sxx += e.pxx[k];
    syy += e.pyy[k];
    scoh += coherence[k];
    ++count;
  }
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (count == 0) return BandSummary{kNaN, kNaN};
  const double mean = scoh / static_cast<double>(count);
  return BandSummary{ratio_of(syy, sxx), std::isfinite(mean) ? mean : kNaN};
}

}  // namespace sondrel
