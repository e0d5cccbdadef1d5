// Butterworth design checked against the analytic response of the digital
// Butterworth low-pass and against hand-derived coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "signal.hpp"

namespace sondrel {
namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// Response of a cascade at z = e^{iω}.
Complex response(const Sections& sections, double omega) {
  const Complex zi = std::polar(1.0, -omega);  // z^-1
  Complex h(1.0, 0.0);
  for (const Section& s : sections) {
    h *= (s[0] + s[1] * zi + s[2] * zi * zi) / (s[3] + s[4] * zi + s[5] * zi * zi);
  }
  return h;
}

// Squared magnitude of the bilinear-transformed Butterworth low-pass of order N
// with cutoff ωc (radians per sample): 1 / (1 + (tan(ω/2) / tan(ωc/2))^(2N)).
double analytic_gain2(int order, double wn, double omega) {
  const double ratio = std::tan(omega / 2.0) / std::tan(kPi * wn / 2.0);
  return 1.0 / (1.0 + std::pow(ratio, 2 * order));
}

TEST(ButterworthPrototype, PolesLieOnTheLeftHalfOfTheUnitCircleInConjugatePairs) {
  for (int order : {1, 2, 3, 5, 8}) {
    const Zpk zpk = butterworth_prototype(order);
    ASSERT_EQ(zpk.poles.size(), static_cast<std::size_t>(order));
    EXPECT_TRUE(zpk.zeros.empty());
    EXPECT_EQ(zpk.gain, 1.0);
    for (int k = 0; k < order; ++k) {
      const Complex p = zpk.poles[static_cast<std::size_t>(k)];
      EXPECT_NEAR(std::abs(p), 1.0, 1e-15) << order << " " << k;
      EXPECT_LT(p.real(), 0.0);
      // The mirror pole is the exact conjugate.
      EXPECT_EQ(zpk.poles[static_cast<std::size_t>(order - 1 - k)], std::conj(p));
    }
    if (order % 2 == 1) EXPECT_EQ(zpk.poles[static_cast<std::size_t>(order / 2)], Complex(-1.0, 0.0));
  }
}

TEST(ButterworthSteps, LowpassScalingAndBilinearMatchHandDerivation) {
  // H(s) = 1 / (s + 1) scaled to w = 3: 3 / (s + 3).
  const Zpk analog = lowpass_to_lowpass(butterworth_prototype(1), 3.0);
  ASSERT_EQ(analog.poles.size(), 1u);
  EXPECT_EQ(analog.poles[0], Complex(-3.0, 0.0));
  EXPECT_EQ(analog.gain, 3.0);
  // With fs2 = 4: pole (4 − 3)/(4 + 3) = 1/7, zero −1, gain 3 · 1/(4 + 3) = 3/7.
  const Zpk digital = bilinear(analog, 4.0);
  ASSERT_EQ(digital.zeros.size(), 1u);
  EXPECT_EQ(digital.zeros[0], Complex(-1.0, 0.0));
  EXPECT_NEAR(digital.poles[0].real(), 1.0 / 7.0, 1e-16);
  EXPECT_NEAR(digital.gain, 3.0 / 7.0, 1e-16);
}

struct DesignCase {
  int order;
  double wn;
};

class ButterworthResponse : public ::testing::TestWithParam<DesignCase> {};

TEST_P(ButterworthResponse, UnitDcGainHalfPowerAtCutoffAndAnalyticShape) {
  const auto [order, wn] = GetParam();
  const auto design = butterworth_lowpass(order, wn);
  ASSERT_TRUE(design.ok()) << design.error();
  const Sections& sos = design.value();
  EXPECT_EQ(sos.size(), static_cast<std::size_t>((order + 1) / 2));

  // Unit gain at DC: ∏ Σb / Σa = 1.
  double dc = 1.0;
  for (const Section& s : sos) {
    EXPECT_EQ(s[3], 1.0);
    dc *= (s[0] + s[1] + s[2]) / (s[3] + s[4] + s[5]);
  }
  EXPECT_NEAR(dc, 1.0, 1e-10);
  // −3 dB (half power) at the cutoff.
  EXPECT_NEAR(std::norm(response(sos, kPi * wn)), 0.5, 1e-10);
  // Nothing passes at Nyquist (all zeros at −1).
  EXPECT_NEAR(std::abs(response(sos, kPi)), 0.0, 1e-9);
  // The whole magnitude curve follows the analytic Butterworth response.
  for (double f : {0.02, 0.2, 0.45, 0.7, 0.97}) {
    const double omega = kPi * f;
    EXPECT_NEAR(std::norm(response(sos, omega)), analytic_gain2(order, wn, omega), 1e-9)
        << "f " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, ButterworthResponse,
                         ::testing::Values(DesignCase{1, 0.5}, DesignCase{2, 0.1},
                                           DesignCase{3, 0.3}, DesignCase{4, 0.02},
                                           DesignCase{5, 0.1}, DesignCase{5, 0.015},
                                           DesignCase{5, 0.003}, DesignCase{5, 0.6},
                                           DesignCase{5, 0.95}, DesignCase{6, 0.25},
                                           DesignCase{8, 0.4}));

TEST(ButterworthDesign, SecondOrderMatchesTheTextbookBiquad) {
  // K = tan(π·wn/2), D = 1 + √2·K + K²:
  //   b = K²/D · [1, 2, 1],  a = [1, 2(K² − 1)/D, (1 − √2·K + K²)/D].
  for (double wn : {0.05, 0.25, 0.5, 0.8}) {
    const double k = std::tan(kPi * wn / 2.0);
    const double d = 1.0 + std::sqrt(2.0) * k + k * k;
    const auto sos = butterworth_lowpass(2, wn);
    ASSERT_TRUE(sos.ok());
    ASSERT_EQ(sos.value().size(), 1u);
    const Section& s = sos.value()[0];
    const Section expected{k * k / d, 2 * k * k / d, k * k / d,
                           1.0, 2 * (k * k - 1) / d, (1 - std::sqrt(2.0) * k + k * k) / d};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(s[i], expected[i], 1e-14) << wn << " " << i;
  }
}

TEST(ButterworthDesign, OrderFiveHasARealSectionFirstWithTheGainAndTheSharpestPairLast) {
  for (double wn : {0.003, 0.1, 0.5, 0.9}) {
    const auto design = butterworth_lowpass(5, wn);
    ASSERT_TRUE(design.ok());
    const Sections& sos = design.value();
    ASSERT_EQ(sos.size(), 3u);
    // First: one real pole and one zero at −1, scaled by the gain: k·[1, 1, 0] / [1, −p, 0].
    EXPECT_EQ(sos[0][2], 0.0);
    EXPECT_EQ(sos[0][5], 0.0);
    EXPECT_EQ(sos[0][0], sos[0][1]);
    // The real pole is the transformed prototype pole −w: (4 − w)/(4 + w).
    const double w = 4.0 * std::tan(kPi * wn / 2.0);
    EXPECT_NEAR(-sos[0][4], (4.0 - w) / (4.0 + w), 1e-14);
    // Then two conjugate pairs with double zeros at −1.
    for (std::size_t j : {1u, 2u}) {
      EXPECT_EQ(sos[j][0], 1.0);
      EXPECT_EQ(sos[j][1], 2.0);
      EXPECT_EQ(sos[j][2], 1.0);
      EXPECT_GT(sos[j][4] * sos[j][4], 0.0);
      EXPECT_LT(sos[j][4] * sos[j][4], 4.0 * sos[j][5]) << "complex poles";
    }
    // |p|² = a2: the last pair lies closer to the unit circle.
    EXPECT_LT(std::abs(1.0 - std::sqrt(sos[2][5])), std::abs(1.0 - std::sqrt(sos[1][5])));
  }
}

TEST(SectionPairing, ComplexPolesTakeTheirNearestConjugateZeros) {
  Zpk zpk;
  zpk.poles = {std::polar(0.9, 0.3), std::polar(0.9, -0.3), std::polar(0.5, 1.0),
               std::polar(0.5, -1.0)};
  zpk.zeros = {std::polar(1.0, 2.0), std::polar(1.0, -2.0), std::polar(1.0, 0.35),
               std::polar(1.0, -0.35)};
  zpk.gain = 0.25;
  const auto sos = zpk_to_sections(zpk);
  ASSERT_TRUE(sos.ok()) << sos.error();
  ASSERT_EQ(sos.value().size(), 2u);
  const Section& first = sos.value()[0];
  const Section& last = sos.value()[1];
  // Last: the pole pair at radius 0.9 with the zeros at angle ±0.35.
  EXPECT_NEAR(last[1], -2.0 * std::cos(0.35), 1e-15);
  EXPECT_NEAR(last[2], 1.0, 1e-15);
  EXPECT_NEAR(last[4], -1.8 * std::cos(0.3), 1e-15);
  EXPECT_NEAR(last[5], 0.81, 1e-15);
  // First: the remaining pair, with the gain on its numerator.
  EXPECT_NEAR(first[0], 0.25, 1e-15);
  EXPECT_NEAR(first[1], -0.5 * std::cos(2.0), 1e-15);
  EXPECT_NEAR(first[5], 0.25, 1e-15);
}

struct ErrorCase {
  int order;
  double wn;
  std::string text;
};

TEST(ButterworthDesign, RefusesBadOrdersCutoffsAndUnpairableRoots) {
  const ErrorCase cases[] = {
      {0, 0.1, "filter order must be at least 1, got 0"},
      {-3, 0.1, "filter order must be at least 1, got -3"},
      {5, 0.0, "normalized cutoff must satisfy 0 < wn < 1 (1 is Nyquist), got 0"},
      {5, 1.0, "normalized cutoff must satisfy 0 < wn < 1 (1 is Nyquist), got 1"},
      {5, 1.5, "normalized cutoff must satisfy 0 < wn < 1 (1 is Nyquist), got 1.5"},
      {5, -0.25, "normalized cutoff must satisfy 0 < wn < 1 (1 is Nyquist), got -0.25"},
      {5, std::nan(""), "normalized cutoff must satisfy 0 < wn < 1 (1 is Nyquist), got NaN"},
  };
  for (const auto& c : cases) {
    const auto r = butterworth_lowpass(c.order, c.wn);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.text);
  }
  Zpk lonely;
  lonely.poles = {Complex(0.5, 0.5), Complex(0.2, 0.0)};
  lonely.zeros = {Complex(-1.0, 0.0), Complex(-1.0, 0.0)};
  const auto r = zpk_to_sections(lonely);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid filter coefficients: poles and zeros could not be paired into second-order "
            "sections");
}

TEST(ButterworthDesign, CutoffInHzIsCheckedAgainstTheRateAndNyquist) {
  struct HzCase {
    double cutoff, rate;
    std::string text;
  };
  const HzCase cases[] = {
      {15.0, 0.0, "sample rate must be finite and positive, got 0 Hz"},
      {15.0, -500.0, "sample rate must be finite and positive, got -500 Hz"},
      {15.0, INFINITY, "sample rate must be finite and positive, got inf Hz"},
      {15.0, std::nan(""), "sample rate must be finite and positive, got NaN Hz"},
      {1000.0, 2000.0, "normalized cutoff must satisfy 0 < wn < 1 (1 is Nyquist), got 1"},
      {1500.0, 2000.0, "normalized cutoff must satisfy 0 < wn < 1 (1 is Nyquist), got 1.5"},
  };
  for (const auto& c : cases) {
    const auto r = butterworth_lowpass_hz(5, c.cutoff, c.rate);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.text);
  }
  const auto ok = butterworth_lowpass_hz(5, 15.0, 2000.0);
  ASSERT_TRUE(ok.ok());
  EXPECT_NEAR(std::norm(response(ok.value(), kPi * 0.015)), 0.5, 1e-10);
}

}  // namespace
}  // namespace sondrel
