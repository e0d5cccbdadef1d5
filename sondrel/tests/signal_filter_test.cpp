// Cascade filtering, steady states, zero-phase filtering and the gradient,
// checked against hand-derived responses and analytic properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "signal.hpp"

namespace sondrel {
namespace {

constexpr double kPi = std::numbers::pi;

Sections design(int order, double wn) {
  auto r = butterworth_lowpass(order, wn);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : Sections{};
}

double gain2(const Sections& sections, double omega) {
  const std::complex<double> zi = std::polar(1.0, -omega);
  std::complex<double> h(1.0, 0.0);
  for (const Section& s : sections) {
    h *= (s[0] + s[1] * zi + s[2] * zi * zi) / (s[3] + s[4] * zi + s[5] * zi * zi);
  }
  return std::norm(h);
}

TEST(CascadeFilter, ImpulseResponsesFollowTheRecursion) {
  // 1 / (1 − 0.5 z⁻¹) then (1 + z⁻¹) / 1: h = [1, 1.5, 0.75, 0.375, …].
  const Sections sos{{1, 0, 0, 1, -0.5, 0}, {1, 1, 0, 1, 0, 0}};
  std::vector<double> x(6, 0.0);
  x[0] = 1.0;
  std::vector<SectionState> state;
  cascade_filter(sos, x, state);
  const std::vector<double> expected{1.0, 1.5, 0.75, 0.375, 0.1875, 0.09375};
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_DOUBLE_EQ(x[i], expected[i]) << i;

  // Resonator 1 / (1 − z⁻¹ + 0.5 z⁻²): h[n] = h[n−1] − 0.5 h[n−2] = 1, 1, 0.5, 0, −0.25, −0.25.
  const Sections res{{1, 0, 0, 1, -1, 0.5}};
  std::vector<double> y(6, 0.0);
  y[0] = 1.0;
  state.clear();
  cascade_filter(res, y, state);
  const std::vector<double> expected2{1.0, 1.0, 0.5, 0.0, -0.25, -0.25};
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_DOUBLE_EQ(y[i], expected2[i]) << i;
}

TEST(CascadeFilter, StreamingInTwoPiecesEqualsOnePass) {
  const Sections sos = design(5, 0.07);
  std::vector<double> x(300);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.05 * i) + ((i * 7919) % 13) * 0.1;
  std::vector<double> whole = x;
  std::vector<SectionState> s1;
  cascade_filter(sos, whole, s1);
  std::vector<double> pieces = x;
  std::vector<SectionState> s2;
  cascade_filter(sos, std::span<double>(pieces).subspan(0, 123), s2);
  cascade_filter(sos, std::span<double>(pieces).subspan(123), s2);
  EXPECT_EQ(pieces, whole);
}

TEST(SteadyState, AConstantInputStaysAtItsFilteredValueFromTheFirstSample) {
  for (double wn : {0.003, 0.1, 0.6}) {
    const Sections sos = design(5, wn);
    const auto zi = steady_state(sos);
    ASSERT_TRUE(zi.ok());
    std::vector<SectionState> state = zi.value();
    for (auto& s : state) s = {s[0] * 3.0, s[1] * 3.0};
    std::vector<double> x(50, 3.0);
    cascade_filter(sos, x, state);
    for (double v : x) EXPECT_NEAR(v, 3.0, 1e-11) << wn;
    for (std::size_t j = 0; j < state.size(); ++j) {
      EXPECT_NEAR(state[j][0], zi.value()[j][0] * 3.0, 1e-11);
      EXPECT_NEAR(state[j][1], zi.value()[j][1] * 3.0, 1e-11);
    }
  }
}

TEST(SteadyState, HandDerivedSingleSectionAndScalingByEarlierSections) {
  // Gain 2 first, then (1 + z⁻¹)/(2 − z⁻¹) normalised to (0.5 + 0.5z⁻¹)/(1 − 0.5z⁻¹):
  // the second section sees the constant 2 and outputs 2·1/0.5 = 4;
  // s1 = (y − b0)·2 = (2 − 0.5)·2 = 3, s2 = (b2 − a2·y)·2 = 0.
  const Sections sos{{2, 0, 0, 1, 0, 0}, {1, 1, 0, 2, -1, 0}};
  const auto zi = steady_state(sos);
  ASSERT_TRUE(zi.ok());
  EXPECT_DOUBLE_EQ(zi.value()[0][0], 0.0);
  EXPECT_DOUBLE_EQ(zi.value()[1][0], 3.0);
  EXPECT_DOUBLE_EQ(zi.value()[1][1], 0.0);

  const auto pole_at_one = steady_state({{1, 0, 0, 1, -2, 1}});
  ASSERT_FALSE(pole_at_one.ok());
  EXPECT_EQ(pole_at_one.error(),
            "filter has a pole at z = 1 (sum(a) == 0), so it has no steady state");
}

TEST(ZeroPhasePadding, CountsSectionsWithoutSecondOrderTerms) {
  EXPECT_EQ(zero_phase_padding(design(5, 0.1)), 18u);
  EXPECT_EQ(zero_phase_padding(design(4, 0.1)), 15u);
  EXPECT_EQ(zero_phase_padding(design(1, 0.1)), 6u);
  // One section lacks b2, another lacks a2: min(1, 1) = 1 → 3·(5 − 1).
  EXPECT_EQ(zero_phase_padding({{1, 1, 0, 1, 0.1, 0.2}, {1, 1, 1, 1, 0.1, 0}}), 12u);
}

TEST(ZeroPhaseFilter, ConstantsComeBackUnchanged) {
  // Orders 1 and 5, and 10 (five sections, beyond the unrolled cascades).
  for (int order : {1, 5, 10}) {
    for (double wn : {0.003, 0.015, 0.1, 0.9}) {
      const Sections sos = design(order, wn);
      for (std::size_t n : {100u, 5000u}) {
        const std::vector<double> x(n, -7.25);
        const auto y = zero_phase_filter(sos, x);
        ASSERT_TRUE(y.ok()) << y.error();
        ASSERT_EQ(y.value().size(), n);
        for (double v : y.value()) ASSERT_NEAR(v, -7.25, 1e-8) << order << " " << wn << " " << n;
      }
    }
  }
  const auto shortest = zero_phase_filter(design(5, 0.1), std::vector<double>(19, 4.0));
  ASSERT_TRUE(shortest.ok());
  for (double v : shortest.value()) EXPECT_NEAR(v, 4.0, 1e-12);
}

TEST(ZeroPhaseFilter, SinesAreScaledByTheSquaredGainWithoutShift) {
  // Cutoff 15 Hz at 2000 Hz. A 1 Hz sine passes; a sine at the cutoff comes out
  // at half amplitude (|H|² = 1/2) in phase; a 200 Hz sine is removed.
  const double rate = 2000.0;
  const Sections sos = design(5, 15.0 / (rate / 2.0));
  for (double f : {1.0, 15.0, 200.0}) {
    const double omega = 2.0 * kPi * f / rate;
    const double expected_gain = gain2(sos, omega);
    std::vector<double> x(20000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(omega * static_cast<double>(i));
    const auto y = zero_phase_filter(sos, x);
    ASSERT_TRUE(y.ok());
    // Away from the ends, every sample is the input scaled, with no delay.
    for (std::size_t i = 5000; i < 15000; ++i) {
      ASSERT_NEAR(y.value()[i], expected_gain * x[i], 1e-9) << f << " Hz at " << i;
    }
  }
}

TEST(ZeroPhaseFilter, SlowSineIsKeptUpToTheEndsAndAStepIsSymmetric) {
  const Sections sos = design(5, 0.015);
  std::vector<double> x(4000);
  // One slow period that starts and ends flat.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 2.0 + std::cos(2.0 * kPi * i / 3999.0);
  const auto y = zero_phase_filter(sos, x);
  ASSERT_TRUE(y.ok());
  // The ends carry a short transient of the odd extension; inside, the sine
  // passes with |H|² = 1 to within 1e-6.
  for (std::size_t i = 0; i < x.size(); ++i) {
    const bool inside = i >= 800 && i + 800 < x.size();
    ASSERT_NEAR(y.value()[i], x[i], inside ? 1e-6 : 5e-3) << i;
  }

  // A step in the middle: the response is odd-symmetric around the step, so
  // the filter delays nothing.
  std::vector<double> step(2001, 0.0);
  for (std::size_t i = 1001; i < step.size(); ++i) step[i] = 1.0;
  step[1000] = 0.5;
  const auto s = zero_phase_filter(sos, step);
  ASSERT_TRUE(s.ok());
  EXPECT_NEAR(s.value()[1000], 0.5, 1e-9);
  for (std::size_t k = 1; k < 300; ++k) {
    ASSERT_NEAR(s.value()[1000 + k] + s.value()[1000 - k], 1.0, 1e-9) << k;
  }
}

TEST(ZeroPhaseFilter, RefusesShortSignalsAndBadSections) {
  const Sections sos = design(5, 0.1);
  struct Case {
    Sections sections;
    std::size_t n;
    std::string text;
  };
  const Case cases[] = {
      {sos, 18, "signal of length 18 is too short to filter; it must be longer than padlen (18)"},
      {sos, 0, "signal of length 0 is too short to filter; it must be longer than padlen (18)"},
      {design(1, 0.1), 6,
       "signal of length 6 is too short to filter; it must be longer than padlen (6)"},
      {{}, 100, "invalid filter coefficients: sos must have at least one section"},
      {{{1, 2, 1, 2, 0.1, 0.2}}, 100, "invalid filter coefficients: every sos row must have a0 == 1"},
      {{{1, 2, 1, 1, -2, 1}}, 100,
       "filter has a pole at z = 1 (sum(a) == 0), so it has no steady state"},
  };
  for (const auto& c : cases) {
    const auto r = zero_phase_filter(c.sections, std::vector<double>(c.n, 1.0));
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.text);
  }
  const auto just_long_enough = zero_phase_filter(sos, std::vector<double>(19, 1.0));
  ASSERT_TRUE(just_long_enough.ok());
  EXPECT_EQ(just_long_enough.value().size(), 19u);
}

// The forward-backward filter as the section cascade itself runs it (direct
// form II transposed, gain in the first section), the form zero_phase_filter
// took before low-pass designs got a faster one.
std::vector<double> cascade_zero_phase(const Sections& sos, const std::vector<double>& x) {
  const std::size_t pad = zero_phase_padding(sos);
  const std::size_t n = x.size();
  std::vector<double> ext(n + 2 * pad);
  for (std::size_t i = 0; i < pad; ++i) {
    ext[i] = 2.0 * x[0] - x[pad - i];
    ext[pad + n + i] = 2.0 * x[n - 1] - x[n - 2 - i];
  }
  std::copy(x.begin(), x.end(), ext.begin() + static_cast<std::ptrdiff_t>(pad));
  const std::vector<SectionState> zi = steady_state(sos).value();
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<SectionState> state = zi;
    for (auto& s : state) s = {s[0] * ext.front(), s[1] * ext.front()};
    cascade_filter(sos, ext, state);
    std::reverse(ext.begin(), ext.end());
  }
  return std::vector<double>(ext.begin() + static_cast<std::ptrdiff_t>(pad),
                             ext.begin() + static_cast<std::ptrdiff_t>(pad + n));
}

// The same in extended precision (64-bit significands on x86-64), from the
// same coefficients: what both double forms round away from.
std::vector<double> extended_zero_phase(const Sections& sos, const std::vector<double>& x) {
  using Real = long double;
  const std::size_t pad = zero_phase_padding(sos);
  const std::size_t n = x.size();
  std::vector<Real> ext(n + 2 * pad);
  for (std::size_t i = 0; i < pad; ++i) {
    ext[i] = 2 * Real(x[0]) - x[pad - i];
    ext[pad + n + i] = 2 * Real(x[n - 1]) - x[n - 2 - i];
  }
  std::copy(x.begin(), x.end(), ext.begin() + static_cast<std::ptrdiff_t>(pad));
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::array<Real, 2>> state(sos.size());
    Real dc = ext.front();
    for (std::size_t j = 0; j < sos.size(); ++j) {
      const Section& c = sos[j];
      const Real y = (Real(c[0]) + c[1] + c[2]) / (Real(1) + c[4] + c[5]);
      state[j] = {(y - c[0]) * dc, (c[2] - c[5] * y) * dc};
      dc *= y;
    }
    for (Real& v : ext) {
      Real in = v;
      for (std::size_t j = 0; j < sos.size(); ++j) {
        const Section& c = sos[j];
        const Real out = c[0] * in + state[j][0];
        state[j] = {c[1] * in - c[4] * out + state[j][1], c[2] * in - c[5] * out};
        in = out;
      }
      v = in;
    }
    std::reverse(ext.begin(), ext.end());
  }
  return std::vector<double>(ext.begin() + static_cast<std::ptrdiff_t>(pad),
                             ext.begin() + static_cast<std::ptrdiff_t>(pad + n));
}

// Seeded noise around an offset, like a sensor column.
std::vector<double> noisy_column(std::size_t n, double offset) {
  std::vector<double> x(n);
  std::uint64_t s = 2024;
  for (std::size_t i = 0; i < n; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    x[i] = offset + 3.0 * (static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5);
  }
  return x;
}

// Largest |a − b| over the largest |b|.
double relative_gap(const std::vector<double>& a, const std::vector<double>& b) {
  double peak = 0.0, worst = 0.0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    peak = std::max(peak, std::fabs(b[i]));
    worst = std::max(worst, std::fabs(a[i] - b[i]));
  }
  return worst / peak;
}

TEST(ZeroPhaseFilter, LowPassDesignsAgreeWithTheSectionCascadeOnALongRandomSignal) {
  // The travel and harshness filters (order 5 at 2 kHz) on two million
  // samples, and the other fast layouts on fewer: within 1e-12 of the largest
  // output.
  struct Case {
    int order;
    double cutoff_hz;
    std::size_t n;
  };
  const Case cases[] = {{5, 15, 2'000'000}, {5, 30, 2'000'000}, {5, 100, 2'000'000}, {1, 40, 20'000},
                        {2, 40, 20'000},    {3, 40, 20'000},    {4, 40, 20'000},     {8, 100, 20'000},
                        {9, 100, 20'000}};
  for (const Case& c : cases) {
    const Sections sos = design(c.order, c.cutoff_hz / 1000.0);
    const std::vector<double> x = noisy_column(c.n, 1.0);
    const auto got = zero_phase_filter(sos, x);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_LE(relative_gap(got.value(), cascade_zero_phase(sos, x)), 1e-12)
        << "order " << c.order << " at " << c.cutoff_hz << " Hz";
  }
  // Five second-order sections and more run as the cascade does, to the bit.
  const Sections tenth = design(10, 0.05);
  const std::vector<double> x = noisy_column(5000, 1.0);
  EXPECT_EQ(zero_phase_filter(tenth, x).value(), cascade_zero_phase(tenth, x));
}

TEST(ZeroPhaseFilter, AtTheChassisCutoffTheFastFormIsNearerTheExactResult) {
  // At 3 Hz the poles sit so near z = 1 that rounding in either form grows to
  // about 1e-12 of the peak: the section cascade misses the extended-precision
  // result by that much itself, so the two forms can differ by more. The fast
  // form must stay nearer the extended result than the cascade does.
  if constexpr (std::numeric_limits<long double>::digits <= std::numeric_limits<double>::digits) {
    GTEST_SKIP() << "long double has no more precision than double here";
  }
  const Sections sos = design(5, 0.003);
  const std::vector<double> x = noisy_column(2'000'000, 1.0);
  const std::vector<double> exact = extended_zero_phase(sos, x);
  const double fast_gap = relative_gap(zero_phase_filter(sos, x).value(), exact);
  const double cascade_gap = relative_gap(cascade_zero_phase(sos, x), exact);
  EXPECT_LE(fast_gap, cascade_gap);
  EXPECT_LE(fast_gap, 1e-12);
}

TEST(ZeroPhaseCascade, RunsInPiecesContinueEachOtherExactly) {
  // Pieces shorter than the three sections' stagger, and longer ones; the
  // fast form (order 5) and the section cascade (order 10).
  const std::vector<double> x = noisy_column(400, 5.0);
  for (int order : {5, 10}) {
    auto made = ZeroPhaseCascade::make(design(order, 0.03));
    ASSERT_TRUE(made.ok());
    ZeroPhaseCascade whole = made.value();
    std::vector<double> want(x.size());
    whole.start(x[0]);
    whole.run(x.data(), want.data(), x.size(), 1);
    for (const std::vector<std::size_t>& pieces :
         {std::vector<std::size_t>{1, 1, 1, 397}, {2, 3, 395}, {200, 1, 199}, {137, 263}}) {
      ZeroPhaseCascade c = made.value();
      std::vector<double> got(x.size());
      c.start(x[0]);
      std::size_t at = 0;
      for (std::size_t len : pieces) {
        c.run(x.data() + at, got.data() + at, len, 1);
        at += len;
      }
      EXPECT_EQ(got, want) << "order " << order << ", first piece " << pieces.front();
    }
  }
}

TEST(ZeroPhaseCascade, SixteenBitInputAndFloatOutputAreTheDoublePassesConverted) {
  std::vector<int16_t> counts(300);
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<int16_t>((i * 7919) % 4001) - 2000;
  std::vector<double> x(counts.size());
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = counts[i] * 0.01;
  for (int order : {5, 10}) {
    auto made = ZeroPhaseCascade::make(design(order, 0.05));
    ASSERT_TRUE(made.ok());
    ZeroPhaseCascade from_doubles = made.value(), from_counts = made.value();
    std::vector<double> want(x.size()), got(x.size());
    from_doubles.start(x[0]);
    from_doubles.run(x.data(), want.data(), x.size(), 1);
    from_counts.start(x[0]);
    from_counts.run(counts.data(), 0.01, got.data(), counts.size());
    EXPECT_EQ(got, want) << order;
    // Backwards, scaled, into floats.
    ZeroPhaseCascade back = made.value(), back_floats = made.value();
    std::vector<double> doubles(x.size());
    std::vector<float> floats(x.size());
    back.start(x.back());
    back.run(x.data() + x.size() - 1, doubles.data() + x.size() - 1, x.size(), -1, 0.5);
    back_floats.start(x.back());
    back_floats.run(x.data() + x.size() - 1, floats.data() + x.size() - 1, x.size(), -1, 0.5);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(floats[i], static_cast<float>(doubles[i])) << order << " " << i;
  }
}

TEST(Gradient, CentralInsideOneSidedAtTheEnds) {
  struct Case {
    std::vector<double> x;
    double h;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {{}, 0.5, {}},
      {{4.0}, 0.5, {0.0}},
      {{1.0, 4.0}, 0.5, {6.0, 6.0}},
      // x = t² at t = 0, 0.5, 1, 1.5: central differences are exact (2t) inside.
      {{0.0, 0.25, 1.0, 2.25}, 0.5, {0.5, 1.0, 2.0, 2.5}},
      {{3.0, 1.0, 2.0, 8.0, 8.0}, 1.0, {-2.0, -0.5, 3.5, 3.0, 0.0}},
  };
  for (const auto& c : cases) {
    const auto g = gradient(c.x, c.h);
    ASSERT_EQ(g.size(), c.expected.size());
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_DOUBLE_EQ(g[i], c.expected[i]) << i;
  }
}

}  // namespace
}  // namespace sondrel
