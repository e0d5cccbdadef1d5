// Welch densities, cross density and coherence: hand-computed values, the
// power of sines, segmentation and the failure texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "signal.hpp"
#include "spectral.hpp"

namespace sondrel {
namespace {

constexpr double kPi = std::numbers::pi;

// Each sample takes one draw of the same generator as the FFT test, mapped to [−1, 1).
std::vector<double> noise(std::size_t n, std::uint64_t seed) {
  std::vector<double> x(n);
  std::uint64_t s = seed;
  for (auto& v : x) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    v = static_cast<double>(s >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  }
  return x;
}

std::vector<double> sine(std::size_t n, double amplitude, double f, double fs, double offset) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The 0.3 rad phase keeps the samples from starting at zero; the offset is a constant that the
    // per-segment mean removal must take out.
    x[i] = offset + amplitude * std::sin(2.0 * kPi * f * static_cast<double>(i) / fs + 0.3);
  }
  return x;
}

// The rectangle rule Σp·df approximates the integral of a one-sided density, which is the variance
// of the detrended signal.
double area(const std::vector<double>& psd, double df) {
  double sum = 0.0;
  for (double p : psd) sum += p * df;
  return sum;
}

TEST(Welch, HandComputedSingleSegment) {
  // x = [1, 0, 0, 0], fs = 1: detrended [0.75, −0.25, −0.25, −0.25], Hann [0, .5, 1, .5]
  // → [0, −0.125, −0.25, −0.125]; X = [−0.5, 0.25, 0]; Σw² = 1.5.
  // P0 = 0.25 / 1.5, P1 = 2 · 0.0625 / 1.5, P2 = 0.
  const auto est = welch(std::vector<double>{1, 0, 0, 0}, 1.0, 4);
  ASSERT_TRUE(est.ok()) << est.error();
  ASSERT_EQ(est.value().pxx.size(), 3u);
  EXPECT_NEAR(est.value().pxx[0], 1.0 / 6.0, 1e-16);
  EXPECT_NEAR(est.value().pxx[1], 1.0 / 12.0, 1e-16);
  EXPECT_NEAR(est.value().pxx[2], 0.0, 1e-16);
  // Frequencies are k·fs/nperseg for k = 0 … nperseg/2: here 0, 0.25 and 0.5.
  EXPECT_EQ(est.value().freqs, (std::vector<double>{0.0, 0.25, 0.5}));
  EXPECT_EQ(est.value().segments, 1u);
}

// Welch straight from its definition, with a direct DFT per segment in long
// double: returns Pxx, Pyy, Re Pxy, Im Pxy.
std::array<std::vector<double>, 4> direct_welch(const std::vector<double>& x,
                                                const std::vector<double>& y, double fs,
                                                std::size_t nperseg) {
  const long double pi = 3.141592653589793238462643383279502884L;
  // step is nperseg minus its half, so consecutive segments share half their samples.
  const std::size_t step = nperseg - nperseg / 2;
  // For 170 samples and segments of 32: (170 − 32)/16 + 1 = 9 segments ending at 160, leaving 10
  // samples unused; for 430 and 64: 366/32 + 1 = 12.
  const std::size_t segments = (x.size() - nperseg) / step + 1;
  const std::size_t bins = nperseg / 2 + 1;
  std::vector<long double> w(nperseg);
  long double sum_sq = 0;
  for (std::size_t m = 0; m < nperseg; ++m) {
    // The same periodic Hann weights as hann_window, with Σw² kept for the density scaling.
    w[m] = 0.5L - 0.5L * std::cos(2.0L * pi * m / nperseg);
    sum_sq += w[m] * w[m];
  }
  std::array<std::vector<long double>, 4> acc;
  for (auto& a : acc) a.assign(bins, 0.0L);
  // Each call removes the segment mean (a constant detrend) and computes a single bin directly,
  // costing nperseg² operations per segment; it is slow but follows the definition.
  auto dft = [&](const std::vector<double>& v, std::size_t start, std::size_t k) {
    long double mean = 0;
    for (std::size_t m = 0; m < nperseg; ++m) mean += v[start + m];
    mean /= nperseg;
    long double re = 0, im = 0;
    for (std::size_t m = 0; m < nperseg; ++m) {
      const long double angle = -2.0L * pi * static_cast<long double>((k * m) % nperseg) / nperseg;
      const long double value = (v[start + m] - mean) * w[m];
      re += value * std::cos(angle);
      im += value * std::sin(angle);
    }
    return std::pair{re, im};
  };
  for (std::size_t s = 0; s < segments; ++s) {
    for (std::size_t k = 0; k < bins; ++k) {
      const auto [xr, xi] = dft(x, s * step, k);
      const auto [yr, yi] = dft(y, s * step, k);
      acc[0][k] += xr * xr + xi * xi;
      acc[1][k] += yr * yr + yi * yi;
      // These are the real and imaginary parts of conj(X)·Y, so Pxy follows that convention and
      // its phase is Y's phase minus X's.
      acc[2][k] += xr * yr + xi * yi;
      acc[3][k] += xr * yi - xi * yr;
    }
  }
  std::array<std::vector<double>, 4> out;
  for (std::size_t i = 0; i < 4; ++i) {
    out[i].resize(bins);
    for (std::size_t k = 0; k < bins; ++k) {
      // Every bin except DC and Nyquist is doubled to fold in its negative-frequency mirror; those
      // two have none.
      const long double one_sided = (k == 0 || k == bins - 1) ? 1.0L : 2.0L;
      // Each sum is divided by fs·Σw² and averaged over the segments.
      out[i][k] = static_cast<double>(acc[i][k] / (fs * sum_sq) / segments * one_sided);
    }
  }
  return out;
}

TEST(Welch, AgreesWithTheDirectDefinition) {
  // 9 segments of 32 (an odd count) and 12 of 64, with a trailing remainder.
  for (auto [n, nperseg] : {std::pair<std::size_t, std::size_t>{170, 32}, {430, 64}}) {
    auto x = noise(n, 40 + n);
    auto y = noise(n, 50 + n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] += 3.0 + std::sin(0.2 * i);
      // y is built mostly from x, so the cross density is large and its phase meaningful.
      y[i] = 0.5 * y[i] + x[i] * 0.8 - 1.0;
    }
    const auto expected = direct_welch(x, y, 250.0, nperseg);
    const auto single = welch(x, 250.0, nperseg);
    const auto pair = welch(x, y, 250.0, nperseg);
    ASSERT_TRUE(single.ok() && pair.ok());
    double scale = 0.0;
    for (double v : expected[0]) scale = std::max(scale, v);
    // The tolerance is relative to the largest Pxx bin, so small bins are judged on the same
    // absolute scale.
    const double tol = 1e-13 * scale;
    for (std::size_t k = 0; k < expected[0].size(); ++k) {
      EXPECT_NEAR(single.value().pxx[k], expected[0][k], tol) << n << " bin " << k;
      EXPECT_NEAR(pair.value().pxx[k], expected[0][k], tol) << k;
      EXPECT_NEAR(pair.value().pyy[k], expected[1][k], tol) << k;
      EXPECT_NEAR(pair.value().pxy[k].real(), expected[2][k], tol) << k;
      EXPECT_NEAR(pair.value().pxy[k].imag(), expected[3][k], tol) << k;
    }
  }
}

TEST(Welch, SegmentsOverlapByHalfAndTrailingSamplesAreUnused) {
  auto x = noise(1000, 7);
  const auto est = welch(x, 500.0, 256);
  ASSERT_TRUE(est.ok());
  EXPECT_EQ(est.value().nperseg, 256u);
  // With a step of 128: (1000 − 256)/128 = 5 whole steps, plus the first segment, gives 6; the
  // last spans [640, 896).
  EXPECT_EQ(est.value().segments, 6u);
  ASSERT_EQ(est.value().freqs.size(), 129u);
  EXPECT_DOUBLE_EQ(est.value().freqs[1], 500.0 / 256.0);
  EXPECT_DOUBLE_EQ(est.value().freqs[128], 250.0);
  // Samples 896 … 999 lie after the last whole segment [640, 896).
  for (std::size_t i = 896; i < 1000; ++i) x[i] = std::nan("");
  const auto tail = welch(x, 500.0, 256);
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(tail.value().pxx, est.value().pxx);
  // Sample 895 is used.
  x[895] = 1e6;
  EXPECT_NE(welch(x, 500.0, 256).value().pxx, est.value().pxx);
}

TEST(Welch, ASinePeaksAtItsFrequencyWithAreaEqualToItsVariance) {
  struct Case {
    double amplitude, f, fs, offset;
    std::size_t n, nperseg;
  };
  const Case cases[] = {
      {1.0, 31.25, 2000.0, 0.0, 20000, 256},      // on bin 4
      {3.0, 125.0, 2000.0, -40.0, 50000, 4096},   // on bin 256, with an offset
      {0.5, 7.3, 1000.0, 2.0, 30000, 1024},       // between bins
  };
  for (const auto& c : cases) {
    const auto x = sine(c.n, c.amplitude, c.f, c.fs, c.offset);
    const auto est = welch(x, c.fs, c.nperseg);
    ASSERT_TRUE(est.ok());
    const auto& p = est.value().pxx;
    const double df = c.fs / static_cast<double>(c.nperseg);
    std::size_t peak = 0;
    for (std::size_t k = 1; k < p.size(); ++k) if (p[k] > p[peak]) peak = k;
    // The peak bin must lie within half a bin spacing of the tone.
    EXPECT_NEAR(est.value().freqs[peak], c.f, df / 2.0) << c.f;
    // A sine of amplitude A has variance A²/2, and the offset is removed by the detrend, so the
    // area must match to within 0.2%.
    const double variance = c.amplitude * c.amplitude / 2.0;
    EXPECT_NEAR(area(p, df), variance, 2e-3 * variance) << c.f;
  }
  // On a bin, Hann leakage reaches exactly the two neighbours: P[k0 ± 1] = P[k0] / 4.
  const auto on_bin = welch(sine(4096, 1.0, 31.25, 2000.0, 0.0), 2000.0, 256).value().pxx;
  EXPECT_NEAR(on_bin[3], on_bin[4] / 4.0, 1e-12);
  EXPECT_NEAR(on_bin[5], on_bin[4] / 4.0, 1e-12);
  EXPECT_NEAR(on_bin[10], 0.0, 1e-12);
  EXPECT_NEAR(area(on_bin, 2000.0 / 256.0), 0.5, 1e-12);
}

TEST(Welch, WhiteNoiseHasAFlatDensityOfTwiceItsVarianceOverTheRate) {
  const double fs = 1000.0;
  const auto x = noise(400000, 3);  // uniform on [−1, 1): variance 1/3
  const auto est = welch(x, fs, 512);
  ASSERT_TRUE(est.ok());
  double mean = 0.0;
  const auto& p = est.value().pxx;
  // DC and Nyquist are excluded because they are not doubled; the DC bin is also emptied by the
  // detrend.
  for (std::size_t k = 1; k + 1 < p.size(); ++k) mean += p[k];
  mean /= static_cast<double>(p.size() - 2);
  // Expected 2·(1/3)/1000 ≈ 6.67e-4, with 2% allowed for estimation scatter.
  EXPECT_NEAR(mean, 2.0 * (1.0 / 3.0) / fs, 0.02 * 2.0 / 3.0 / fs);
}

TEST(CrossDensity, OfASignalWithItselfIsItsRealDensity) {
  const auto x = noise(5000, 11);
  // With both inputs the same, conj(X)·X = |X|² is real, so Pxy must equal Pxx with zero imaginary
  // part.
  const auto both = welch(x, x, 800.0, 512);
  const auto single = welch(x, 800.0, 512);
  ASSERT_TRUE(both.ok() && single.ok());
  for (std::size_t k = 0; k < single.value().pxx.size(); ++k) {
    const double p = single.value().pxx[k];
    EXPECT_NEAR(both.value().pxx[k], p, 1e-12 * p) << k;
    EXPECT_NEAR(both.value().pyy[k], p, 1e-12 * p) << k;
    EXPECT_NEAR(both.value().pxy[k].real(), p, 1e-12 * p) << k;
    EXPECT_NEAR(both.value().pxy[k].imag(), 0.0, 1e-12 * p) << k;
  }
}

TEST(CrossDensity, PhaseOfADelayedCopyIsMinusTwoPiFTimesTheDelay) {
  // y[m] = x[m − 1]: Y = X·e^{−2πik/n}, so conj(X)·Y has phase −2πk/n.
  const std::size_t nperseg = 256;
  const auto src = noise(40001, 5);
  const std::vector<double> x(src.begin() + 1, src.end());
  // x = src[1…] and y = src[0…n − 1], so y[m] = src[m] = x[m − 1], both 40000 samples long.
  const std::vector<double> y(src.begin(), src.end() - 1);
  const auto est = welch(x, y, 1.0, nperseg);
  ASSERT_TRUE(est.ok());
  for (std::size_t k : {1u, 10u, 40u, 100u}) {
    const double expected = -2.0 * kPi * static_cast<double>(k) / nperseg;
    // Each segment of y holds one sample that its x segment lacks, so the phase is only
    // approximately −2πk/n; 0.02 rad allows for that.
    EXPECT_NEAR(std::arg(est.value().pxy[k]), expected, 0.02) << k;
  }
}

TEST(Coherence, IsOneForFilteredCopiesAndSmallForIndependentSignals) {
  const auto x = noise(60000, 21);
  // A scaled copy: exactly coherent.
  std::vector<double> scaled(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) scaled[i] = -2.5 * x[i];
  const auto c1 = coherence(welch(x, scaled, 2000.0, 1024).value());
  // 1024-sample segments give 1024/2 + 1 = 513 bins; bin 0 is left unchecked.
  ASSERT_EQ(c1.size(), 513u);
  for (std::size_t k = 1; k < c1.size(); ++k) ASSERT_NEAR(c1[k], 1.0, 1e-12) << k;

  // A zero-phase low-pass copy: coherent wherever the copy keeps power.
  const auto sos = butterworth_lowpass(5, 0.3).value();
  const auto filtered = zero_phase_filter(sos, x).value();
  const auto est = welch(x, filtered, 2000.0, 1024).value();
  const auto c2 = coherence(est);
  for (std::size_t k = 1; est.freqs[k] < 200.0; ++k) {
    ASSERT_NEAR(c2[k], 1.0, 1e-3) << est.freqs[k];
  }

  const auto other = noise(60000, 22);
  const auto c3 = coherence(welch(x, other, 2000.0, 1024).value());
  double mean = 0.0;
  for (double v : c3) mean += v;
  // For independent noise the estimate stays well above zero only through averaging scatter; with
  // (60000 − 1024)/512 + 1 = 116 segments, the mean is expected below 0.05.
  EXPECT_LT(mean / static_cast<double>(c3.size()), 0.05);
}

TEST(Welch, RefusesBadRatesSegmentLengthsAndShortOrMismatchedInputs) {
  const std::vector<double> x(1000, 0.0);
  const std::vector<double> shorter(999, 0.0);
  struct Case {
    std::size_t nx, ny;  // ny = 0: one signal
    double fs;
    std::size_t nperseg;
    std::string text;
  };
  const Case cases[] = {
      {1000, 0, 0.0, 256, "sample rate must be finite and positive, got 0 Hz"},
      {1000, 0, -2000.0, 256, "sample rate must be finite and positive, got -2000 Hz"},
      {1000, 0, INFINITY, 256, "sample rate must be finite and positive, got inf Hz"},
      {1000, 0, std::nan(""), 3, "sample rate must be finite and positive, got NaN Hz"},
      {1000, 0, 2000.0, 1, "length must be a power of two of at least 2, got 1"},
      {1000, 0, 2000.0, 300, "length must be a power of two of at least 2, got 300"},
      {1000, 999, 2000.0, 256, "inputs must have the same length, got 1000 and 999"},
      {255, 0, 2000.0, 256, "signal of length 255 is shorter than one segment of 256 samples"},
      {999, 999, 2000.0, 1024, "signal of length 999 is shorter than one segment of 1024 samples"},
  };
  for (const auto& c : cases) {
    const std::vector<double> a(c.nx, 1.0);
    // ny = 0 selects the single-signal overload; otherwise a second input of length ny is built.
    const auto r = c.ny == 0 ? welch(a, c.fs, c.nperseg)
                             : welch(a, std::vector<double>(c.ny, 1.0), c.fs, c.nperseg);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.text);
  }
  // A signal exactly one segment long is accepted: (256 − 256)/128 + 1 = 1 segment.
  const auto exact = welch(std::vector<double>(256, 1.0), 2000.0, 256);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact.value().segments, 1u);
}

}  // namespace
}  // namespace sondrel
