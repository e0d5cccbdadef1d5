// Spectra of sample columns: a radix-2 FFT, the periodic Hann window, Welch
// averaging of auto and cross power spectral densities, and coherence.
// All arithmetic is in 64-bit floats.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <kinetrix/result.hpp>

namespace sondrel {

// Failure texts of the spectral routines. Callers prefix them with their context.
struct SpectralError {
  static kinetrix::Error bad_length(std::size_t n);
  static kinetrix::Error length_mismatch(std::size_t nx, std::size_t ny);
  static kinetrix::Error shorter_than_segment(std::size_t n, std::size_t nperseg);
  static kinetrix::Error bad_sample_rate(double fs);
};

// Forward discrete Fourier transform of a fixed power-of-two length, unnormalised:
//   X[k] = Σ_{m<n} x[m] · e^{−2πikm/n}.
// The plan holds the twiddle factors e^{−2πik/n}, k < n/2, and the bit-reversal
// permutation, and is reused for every transform of its length.
class FftPlan {
 public:
  // Fails unless n is a power of two of at least 2.
  static kinetrix::Result<FftPlan> create(std::size_t n);

  std::size_t size() const { return n_; }

  // Transforms `data` (exactly size() values) in place.
  void forward(std::span<std::complex<double>> data) const;

 private:
  explicit FftPlan(std::size_t n);

  std::size_t n_ = 0;
  std::vector<std::complex<double>> twiddles_;
  std::vector<std::uint32_t> bit_reverse_;
};

// Periodic Hann window: w[m] = 0.5 − 0.5·cos(2πm/n), m < n; n = 1 gives [1].
std::vector<double> hann_window(std::size_t n);

// Welch estimate of one-sided spectral densities, per Hz.
struct SpectralEstimate {
  std::vector<double> freqs;              // k · fs / nperseg, k = 0 … nperseg/2
  std::vector<double> pxx;                // density of x
  std::vector<double> pyy;                // density of y (two signals only)
  std::vector<std::complex<double>> pxy;  // cross density of conj(X)·Y (two signals only)
  std::size_t nperseg = 0;
  std::size_t segments = 0;
};

// Density of x from segments of nperseg samples (a power of two) overlapping by
// half; each segment has its mean removed and the periodic Hann window applied.
// Samples after the last whole segment are not used.
kinetrix::Result<SpectralEstimate> welch(std::span<const double> x, double fs, std::size_t nperseg);

// Densities of x and y and their cross density, with the same segments.
kinetrix::Result<SpectralEstimate> welch(std::span<const double> x, std::span<const double> y, double fs,
                               std::size_t nperseg);

// Magnitude-squared coherence per frequency of a two-signal estimate:
//   |Pxy|² / (Pxx · Pyy).
std::vector<double> coherence(const SpectralEstimate& estimate);

// --- Spectra of a selected range ---------------------------------------------

// Samples a range needs for a spectrum.
inline constexpr std::size_t kSpectrumMinSamples = 1024;

// Segment length for n samples: the largest power of two not above n / 4,
// at most 4096.
std::size_t spectrum_segment_length(std::size_t n);

// Number of frequencies kept for a spectrum up to fmax: at least 1, and bin 0
// is dropped from what is shown, so bins 1 .. k − 1 are reported.
std::size_t spectrum_bins_up_to(const std::vector<double>& freqs, double fmax);

// Transmissibility of output over input at bin i: √(ΣPyy / ΣPxx) over the
// bins max(1, i − 3) ..= min(i + 3, last); NaN when ΣPxx is not above 0 or
// the root is not finite.
double smoothed_ratio(const SpectralEstimate& estimate, std::size_t i);

// A frequency band [lo, hi) summarised over bins i ≥ 1: √(ΣPyy / ΣPxx) and the
// mean coherence; NaN (both) when the band holds no bin.
struct BandSummary {
  double ratio = 0;
  double coherence = 0;
};
BandSummary band_summary(const SpectralEstimate& estimate, const std::vector<double>& coherence, double lo,
                         double hi);

}  // namespace sondrel
