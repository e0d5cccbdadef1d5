// FFT against a direct DFT in extended precision, Parseval, and the Hann window.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "spectral.hpp"

namespace sondrel {
namespace {

using Complex = std::complex<double>;

// Deterministic values in [−1, 1).
std::vector<Complex> test_signal(std::size_t n, std::uint64_t seed) {
  std::vector<Complex> x(n);
  std::uint64_t s = seed;
  auto next = [&] {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  };
  // Each call to next advances the shared state s once, so the real and imaginary parts of a
  // sample come from two consecutive draws, and the same seed always yields the same signal.
  for (auto& v : x) v = {next(), next()};
  return x;
}

// X[k] = Σ x[m] e^{−2πikm/n}, summed in long double with exact index reduction.
std::vector<Complex> direct_dft(const std::vector<Complex>& x) {
  const std::size_t n = x.size();
  std::vector<Complex> out(n);
  const long double pi = 3.141592653589793238462643383279502884L;
  // The twiddle tables are built once per length, so the inner loop only looks up angles and never
  // calls cos or sin.
  std::vector<long double> cos_table(n), sin_table(n);
  for (std::size_t j = 0; j < n; ++j) {
    // The negative angle gives the forward transform's sign convention, matching the formula
    // above.
    const long double angle = -2.0L * pi * static_cast<long double>(j) / static_cast<long double>(n);
    cos_table[j] = std::cos(angle);
    sin_table[j] = std::sin(angle);
  }
  for (std::size_t k = 0; k < n; ++k) {
    long double re = 0, im = 0;
    for (std::size_t m = 0; m < n; ++m) {
      // Reducing k·m modulo n keeps every lookup within one turn, so large index products lose no
      // accuracy the way a directly computed angle of 2πkm/n would.
      const long double c = cos_table[(k * m) % n], s = sin_table[(k * m) % n];
      re += x[m].real() * c - x[m].imag() * s;
      im += x[m].real() * s + x[m].imag() * c;
    }
    // Rounding to double happens only once, after the whole long double sum.
    out[k] = {static_cast<double>(re), static_cast<double>(im)};
  }
  return out;
}

TEST(Fft, AgreesWithTheDirectTransformForEveryPowerOfTwo) {
  for (std::size_t n = 2; n <= 4096; n *= 2) {
    const auto plan = FftPlan::create(n);
    ASSERT_TRUE(plan.ok()) << n;
    EXPECT_EQ(plan.value().size(), n);
    // Seeding with n gives each size different data.
    const auto x = test_signal(n, n);
    auto fast = x;
    plan.value().forward(fast);
    const auto slow = direct_dft(x);
    // The tolerance grows with √n·log2 n: for n = 1024 it is 1e-14 · 32 · 10 · 4 = 1.28e-11.
    const double tol = 1e-14 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n)) * 4;
    double worst = 0.0;
    for (std::size_t k = 0; k < n; ++k) worst = std::max(worst, std::abs(fast[k] - slow[k]));
    EXPECT_LT(worst, tol) << "n " << n;
  }
}

TEST(Fft, HandComputedSmallTransforms) {
  // [1, 2, 3, 4] → [10, −2 + 2i, −2, −2 − 2i].
  std::vector<Complex> x{1, 2, 3, 4};
  // By hand, X[1] = 1 + 2(−i) + 3(−1) + 4(i) = −2 + 2i, and X[2] = 1 − 2 + 3 − 4 = −2.
  FftPlan::create(4).value().forward(x);
  const std::vector<Complex> expected{{10, 0}, {-2, 2}, {-2, 0}, {-2, -2}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(x[k].real(), expected[k].real(), 1e-15) << k;
    EXPECT_NEAR(x[k].imag(), expected[k].imag(), 1e-15) << k;
  }
  // A complex exponential at bin 5 of 64 is n at bin 5 and 0 elsewhere.
  const std::size_t n = 64;
  std::vector<Complex> tone(n);
  // The tone is e^{2πi·5m/64}, so at k = 5 the forward kernel cancels it exactly and the sum is 64
  // ones; every other bin sums a full set of roots of unity to zero.
  for (std::size_t m = 0; m < n; ++m) tone[m] = std::polar(1.0, 2.0 * std::numbers::pi * 5.0 * m / n);
  FftPlan::create(n).value().forward(tone);
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_NEAR(std::abs(tone[k]), k == 5 ? 64.0 : 0.0, 1e-12) << k;
  }
}

TEST(Fft, ParsevalHolds) {
  for (std::size_t n : {8u, 256u, 4096u}) {
    auto x = test_signal(n, 99 + n);
    double time_energy = 0.0;
    for (const auto& v : x) time_energy += std::norm(v);
    FftPlan::create(n).value().forward(x);
    double freq_energy = 0.0;
    for (const auto& v : x) freq_energy += std::norm(v);
    // The forward transform is unnormalised and multiplies the total energy by n, hence the
    // division before comparing.
    EXPECT_NEAR(freq_energy / static_cast<double>(n), time_energy, 1e-12 * time_energy) << n;
  }
}

TEST(Fft, RefusesLengthsThatAreNotPowersOfTwo) {
  // 1 is refused although it is 2⁰, because the smallest accepted length is 2; the error text
  // quotes the requested n.
  for (std::size_t n : {0u, 1u, 3u, 6u, 1000u, 4097u}) {
    const auto plan = FftPlan::create(n);
    ASSERT_FALSE(plan.ok()) << n;
    EXPECT_EQ(plan.error(), "length must be a power of two of at least 2, got " + std::to_string(n));
  }
}

TEST(HannWindow, PeriodicWeights) {
  EXPECT_TRUE(hann_window(0).empty());
  // A length of one is expected to give weight 1, not the zero that starts every longer window.
  EXPECT_EQ(hann_window(1), std::vector<double>{1.0});
  const auto w4 = hann_window(4);
  // With w[m] = 0.5 − 0.5·cos(2πm/4): m = 1 gives 0.5, m = 2 gives 1, m = 3 gives 0.5.
  const std::vector<double> expected4{0.0, 0.5, 1.0, 0.5};
  for (std::size_t m = 0; m < 4; ++m) EXPECT_NEAR(w4[m], expected4[m], 1e-15);
  // Periodic: w[m] = w[n − m], a zero at the start only, and Σw = n/2, Σw² = 3n/8.
  const std::size_t n = 256;
  const auto w = hann_window(n);
  double sum = 0.0, sum_sq = 0.0;
  for (std::size_t m = 0; m < n; ++m) {
    sum += w[m];
    sum_sq += w[m] * w[m];
    // For m ≥ 1, n − m runs from n − 1 down to 1, so each pair is compared within the array.
    if (m > 0) EXPECT_NEAR(w[m], w[n - m], 1e-15);
  }
  EXPECT_EQ(w[0], 0.0);
  EXPECT_NEAR(w[n / 2], 1.0, 1e-16);
  // The cosine sums to zero over a whole period, so Σw = n/2; w² = 0.25 − 0.5·cos + 0.25·cos²,
  // giving n/4 + n/8 = 3n/8, i.e. 128 and 96 for n = 256.
  EXPECT_NEAR(sum, n / 2.0, 1e-12);
  EXPECT_NEAR(sum_sq, 3.0 * n / 8.0, 1e-12);
}

}  // namespace
}  // namespace sondrel
