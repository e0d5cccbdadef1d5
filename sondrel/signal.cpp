#include "signal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <type_traits>

#include <fmt/format.h>
#include <kinetrix/check.hpp>

#include "number_format.hpp"

namespace sondrel {

// --- Failure texts -----------------------------------------------------------

kinetrix::Error SignalError::order_too_low(int order) {
  return kinetrix::Error{fmt::format("filter order must be at least 1, got {}", order)};
}

kinetrix::Error SignalError::cutoff_out_of_range(double wn) {
  return kinetrix::Error{"normalized cutoff must satisfy 0 < wn < 1 (1 is Nyquist), got " +
               format_number(wn)};
}

kinetrix::Error SignalError::bad_sample_rate(double fs) {
  return kinetrix::Error{"sample rate must be finite and positive, got " + format_number(fs) + " Hz"};
}

kinetrix::Error SignalError::invalid_coefficients(const std::string& detail) {
  return kinetrix::Error{"invalid filter coefficients: " + detail};
}

kinetrix::Error SignalError::no_steady_state() {
  return kinetrix::Error{"filter has a pole at z = 1 (sum(a) == 0), so it has no steady state"};
}

kinetrix::Error SignalError::too_short(std::size_t n, std::size_t padlen) {
  return kinetrix::Error{fmt::format(
      "signal of length {} is too short to filter; it must be longer than padlen ({})", n,
      padlen)};
}

// --- Butterworth design ------------------------------------------------------

using Complex = std::complex<double>;

// pₖ = −e^{iθₖ}, θₖ = π(2k − N + 1)/(2N). The angles of k and N − 1 − k are exact
// negatives of each other, so conjugate poles come out exactly conjugate, and
// for odd N the middle pole is exactly −1.
Zpk butterworth_prototype(int order) {
  Zpk zpk;
  zpk.gain = 1.0;
  for (int k = 0; k < order; ++k) {
    const double theta = std::numbers::pi * static_cast<double>(2 * k - order + 1) /
                         static_cast<double>(2 * order);
    zpk.poles.emplace_back(-std::cos(theta), -std::sin(theta));
  }
  return zpk;
}

// H(s / w): zeros and poles scale by w, gain by w^(degree), degree = #poles − #zeros.
Zpk lowpass_to_lowpass(const Zpk& prototype, double w) {
  Zpk out;
  for (const Complex& z : prototype.zeros) out.zeros.push_back(z * w);
  for (const Complex& p : prototype.poles) out.poles.push_back(p * w);
  const int degree =
      static_cast<int>(prototype.poles.size()) - static_cast<int>(prototype.zeros.size());
  out.gain = prototype.gain * std::pow(w, degree);
  return out;
}

// s = fs2 (z − 1)/(z + 1)  ⇔  z = (fs2 + s)/(fs2 − s).
// Gain: k · Re(∏(fs2 − zero) / ∏(fs2 − pole)); zeros at infinity map to z = −1.
Zpk bilinear(const Zpk& analog, double fs2) {
  Zpk out;
  Complex num(1.0, 0.0);
  Complex den(1.0, 0.0);
  for (const Complex& z : analog.zeros) {
    out.zeros.push_back((fs2 + z) / (fs2 - z));
    num *= fs2 - z;
  }
  for (const Complex& p : analog.poles) {
    out.poles.push_back((fs2 + p) / (fs2 - p));
    den *= fs2 - p;
  }
  for (std::size_t i = analog.zeros.size(); i < analog.poles.size(); ++i) {
    out.zeros.emplace_back(-1.0, 0.0);
  }
  out.gain = analog.gain * (num / den).real();
  return out;
}

namespace {

// A zero or pole during pairing: a real value, or a conjugate pair represented
// by its member with positive imaginary part. Padding values sit at the origin.
struct Root {
  Complex value;
  bool pair = false;
  bool padding = false;
};

bool is_real(const Complex& v) {
  return std::abs(v.imag()) <= 100.0 * std::numeric_limits<double>::epsilon() * std::abs(v);
}

// Splits values into conjugate pairs and real values; nothing when a complex
// value has no conjugate partner.
std::optional<std::vector<Root>> split_conjugates(const std::vector<Complex>& values,
                                                  std::size_t padding) {
  const double tol = 100.0 * std::numeric_limits<double>::epsilon();
  std::vector<Root> roots;
  std::vector<Complex> upper;
  std::vector<Complex> lower;
  for (const Complex& v : values) {
    if (is_real(v)) {
      roots.push_back({Complex(v.real(), 0.0), false, false});
    } else if (v.imag() > 0) {
      upper.push_back(v);
    } else {
      lower.push_back(v);
    }
  }
  if (upper.size() != lower.size()) return std::nullopt;
  for (const Complex& u : upper) {
    auto match = std::find_if(lower.begin(), lower.end(), [&](const Complex& l) {
      return std::abs(u - std::conj(l)) <= tol * std::abs(u);
    });
    if (match == lower.end()) return std::nullopt;
    lower.erase(match);
    roots.push_back({u, true, false});
  }
  // Pairs first, then real values, then the padding at the origin.
  std::stable_partition(roots.begin(), roots.end(), [](const Root& r) { return r.pair; });
  for (std::size_t i = 0; i < padding; ++i) roots.push_back({Complex(0.0, 0.0), false, true});
  return roots;
}

// Index of the pole closest to the unit circle, smallest |1 − |p||; the first
// such pole on ties; `real_only` restricts the search to real poles.
std::optional<std::size_t> worst_pole(const std::vector<Root>& poles, bool real_only) {
  std::optional<std::size_t> best;
  double best_distance = 0.0;
  for (std::size_t i = 0; i < poles.size(); ++i) {
    if (real_only && poles[i].pair) continue;
    const double distance = std::abs(1.0 - std::abs(poles[i].value));
    if (!best || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

enum class ZeroKind { kAny, kReal, kPair };

// Index of the zero nearest to `target` among the wanted kind. Padding zeros
// (at the origin, only there to even out the counts) are taken only when no
// zero of the filter itself is left.
std::optional<std::size_t> nearest_zero(const std::vector<Root>& zeros, const Complex& target,
                                        ZeroKind kind) {
  std::optional<std::size_t> best;
  double best_distance = 0.0;
  bool best_padding = true;
  for (std::size_t i = 0; i < zeros.size(); ++i) {
    if (kind == ZeroKind::kReal && zeros[i].pair) continue;
    if (kind == ZeroKind::kPair && !zeros[i].pair) continue;
    const double distance = std::abs(target - zeros[i].value);
    const bool better = !best || (best_padding && !zeros[i].padding) ||
                        (best_padding == zeros[i].padding && distance < best_distance);
    if (better) {
      best = i;
      best_distance = distance;
      best_padding = zeros[i].padding;
    }
  }
  return best;
}

Root take(std::vector<Root>& roots, std::size_t index) {
  Root r = roots[index];
  roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(index));
  return r;
}

// Monic quadratic ∏(x − r) over two roots: [1, −(r1 + r2), r1·r2] (real parts;
// adding 0 turns a negative zero into 0).
std::array<double, 3> quadratic(const Complex& r1, const Complex& r2) {
  return {1.0, (-(r1 + r2)).real() + 0.0, (r1 * r2).real() + 0.0};
}

// The two roots a zero or pole set contributes to one section.
struct RootPair {
  Complex first;
  Complex second;
};

RootPair as_pair(const Root& r) { return {r.value, std::conj(r.value)}; }

// Zeros for a section whose first pole is the complex `pole`: the nearest zero;
// when it is real, together with the nearest remaining real zero.
std::optional<RootPair> zeros_for_complex_pole(std::vector<Root>& zeros, const Complex& pole) {
  auto first = nearest_zero(zeros, pole, ZeroKind::kAny);
  if (!first) return std::nullopt;
  const Root z1 = take(zeros, *first);
  if (z1.pair) return as_pair(z1);
  auto second = nearest_zero(zeros, pole, ZeroKind::kReal);
  if (!second) return std::nullopt;
  return RootPair{z1.value, take(zeros, *second).value};
}

// One section: its poles and zeros taken out of the remaining sets.
struct SectionRoots {
  RootPair zeros;
  RootPair poles;
};

// Section for the real pole `p1`: its nearest real zero, then the next real pole
// with its nearest real zero; a conjugate zero pair when no real zero is left.
std::optional<SectionRoots> section_for_real_pole(std::vector<Root>& zeros,
                                                  std::vector<Root>& poles, const Root& p1) {
  auto p2_index = worst_pole(poles, true);
  if (!p2_index) return std::nullopt;
  const Root p2 = take(poles, *p2_index);
  const RootPair pole_pair{p1.value, p2.value};
  if (auto z1_index = nearest_zero(zeros, p1.value, ZeroKind::kReal)) {
    const Root z1 = take(zeros, *z1_index);
    auto z2_index = nearest_zero(zeros, p2.value, ZeroKind::kReal);
    if (!z2_index) return std::nullopt;
    return SectionRoots{{z1.value, take(zeros, *z2_index).value}, pole_pair};
  }
  auto pair_index = nearest_zero(zeros, p1.value, ZeroKind::kPair);
  if (!pair_index) return std::nullopt;
  return SectionRoots{as_pair(take(zeros, *pair_index)), pole_pair};
}

std::optional<SectionRoots> next_section(std::vector<Root>& zeros, std::vector<Root>& poles) {
  auto p1_index = worst_pole(poles, false);
  if (!p1_index) return std::nullopt;
  const Root p1 = take(poles, *p1_index);
  if (!p1.pair) return section_for_real_pole(zeros, poles, p1);
  auto zero_pair = zeros_for_complex_pole(zeros, p1.value);
  if (!zero_pair) return std::nullopt;
  return SectionRoots{*zero_pair, as_pair(p1)};
}

}  // namespace

// Nearest pairing: pad zeros and poles at the origin to one even count 2S; split
// into conjugate pairs and real values; fill sections S − 1 … 0, each from the
// remaining pole closest to the unit circle and its nearest zeros (padding zeros
// only once the filter's own zeros are used up, so that an odd-order low-pass
// keeps its double zeros at −1 on the conjugate-pole sections and the padding
// on the real-pole section); numerator and denominator of a section are the
// monic quadratics of its zeros and poles; the gain multiplies the first
// section's numerator.
kinetrix::Result<Sections> zpk_to_sections(const Zpk& digital) {
  std::size_t count = std::max(digital.zeros.size(), digital.poles.size());
  count += count % 2;
  const std::size_t n_sections = count / 2;
  auto zeros = split_conjugates(digital.zeros, count - digital.zeros.size());
  auto poles = split_conjugates(digital.poles, count - digital.poles.size());
  const kinetrix::Error pairing_error = SignalError::invalid_coefficients(kPairingDetail);
  if (!zeros || !poles) return pairing_error;

  Sections sections(n_sections);
  for (std::size_t si = n_sections; si-- > 0;) {
    auto roots = next_section(*zeros, *poles);
    if (!roots) return pairing_error;
    const auto b = quadratic(roots->zeros.first, roots->zeros.second);
    const auto a = quadratic(roots->poles.first, roots->poles.second);
    sections[si] = {b[0], b[1], b[2], a[0], a[1], a[2]};
  }
  if (!zeros->empty() || !poles->empty()) return pairing_error;
  if (!sections.empty()) {
    for (int i = 0; i < 3; ++i) sections[0][static_cast<std::size_t>(i)] *= digital.gain;
  }
  return sections;
}

kinetrix::Result<Sections> butterworth_lowpass(int order, double wn) {
  if (order < 1) return SignalError::order_too_low(order);
  if (!(wn > 0.0 && wn < 1.0)) return SignalError::cutoff_out_of_range(wn);
  const double fs2 = 4.0;  // 2·fs with fs = 2, so that 1 is Nyquist
  const double warped = fs2 * std::tan(std::numbers::pi * wn / 2.0);
  const Zpk analog = lowpass_to_lowpass(butterworth_prototype(order), warped);
  return zpk_to_sections(bilinear(analog, fs2));
}

kinetrix::Result<Sections> butterworth_lowpass_hz(int order, double cutoff_hz, double rate_hz) {
  if (!(std::isfinite(rate_hz) && rate_hz > 0.0)) return SignalError::bad_sample_rate(rate_hz);
  return butterworth_lowpass(order, cutoff_hz / (rate_hz * 0.5));
}

// --- Filtering ---------------------------------------------------------------

namespace {

// Direct-form-II-transposed cascade over n samples starting at `data`, stepping
// by `step` (−1 runs backwards). NS fixes the number of sections at compile time
// so that coefficients and states stay in registers; NS = 0 takes any count.
template <std::size_t NS>
void run_cascade_fixed(const Sections& sections, double* data, std::ptrdiff_t n,
                       std::ptrdiff_t step, std::vector<SectionState>& state) {
  std::array<double, NS> b0{}, b1{}, b2{}, a1{}, a2{}, s1{}, s2{};
  for (std::size_t j = 0; j < NS; ++j) {
    b0[j] = sections[j][0];
    b1[j] = sections[j][1];
    b2[j] = sections[j][2];
    a1[j] = sections[j][4];
    a2[j] = sections[j][5];
    s1[j] = state[j][0];
    s2[j] = state[j][1];
  }
  double* p = data;
  for (std::ptrdiff_t i = 0; i < n; ++i, p += step) {
    double x = *p;
    for (std::size_t j = 0; j < NS; ++j) {
      const double y = b0[j] * x + s1[j];
      s1[j] = b1[j] * x - a1[j] * y + s2[j];
      s2[j] = b2[j] * x - a2[j] * y;
      x = y;
    }
    *p = x;
  }
  for (std::size_t j = 0; j < NS; ++j) state[j] = {s1[j], s2[j]};
}

// Any number of sections: one section at a time over the whole run (the same
// arithmetic per sample as above).
template <>
void run_cascade_fixed<0>(const Sections& sections, double* data, std::ptrdiff_t n,
                          std::ptrdiff_t step, std::vector<SectionState>& state) {
  for (std::size_t j = 0; j < sections.size(); ++j) {
    const Section& c = sections[j];
    double s1 = state[j][0];
    double s2 = state[j][1];
    double* p = data;
    for (std::ptrdiff_t i = 0; i < n; ++i, p += step) {
      const double x = *p;
      const double y = c[0] * x + s1;
      s1 = c[1] * x - c[4] * y + s2;
      s2 = c[2] * x - c[5] * y;
      *p = y;
    }
    state[j] = {s1, s2};
  }
}

void run_cascade(const Sections& sections, double* data, std::ptrdiff_t n, std::ptrdiff_t step,
                 std::vector<SectionState>& state) {
  if (state.size() != sections.size()) state.assign(sections.size(), SectionState{0.0, 0.0});
  switch (sections.size()) {
    case 1: return run_cascade_fixed<1>(sections, data, n, step, state);
    case 2: return run_cascade_fixed<2>(sections, data, n, step, state);
    case 3: return run_cascade_fixed<3>(sections, data, n, step, state);
    case 4: return run_cascade_fixed<4>(sections, data, n, step, state);
    default: return run_cascade_fixed<0>(sections, data, n, step, state);
  }
}

std::vector<SectionState> scaled(const std::vector<SectionState>& zi, double factor) {
  std::vector<SectionState> out(zi.size());
  for (std::size_t j = 0; j < zi.size(); ++j) out[j] = {zi[j][0] * factor, zi[j][1] * factor};
  return out;
}

}  // namespace

void cascade_filter(const Sections& sections, std::span<double> samples,
                    std::vector<SectionState>& state) {
  run_cascade(sections, samples.data(), static_cast<std::ptrdiff_t>(samples.size()), 1, state);
}

// For one section normalised by a0, a constant input 1 gives the output
// y = (b0 + b1 + b2) / (1 + a1 + a2) for ever; the states that reproduce it are
//   s1 = y − b0,  s2 = b2 − a2·y.
// In a cascade, section j sees the constant ∏_{i<j} (b0 + b1 + b2)/(a0 + a1 + a2).
kinetrix::Result<std::vector<SectionState>> steady_state(const Sections& sections) {
  std::vector<SectionState> zi;
  double dc_before = 1.0;
  for (const Section& s : sections) {
    const double a_sum = s[3] + s[4] + s[5];
    if (a_sum == 0.0) return SignalError::no_steady_state();
    const double a0 = s[3];
    const double b0 = s[0] / a0, b1 = s[1] / a0, b2 = s[2] / a0;
    const double a1 = s[4] / a0, a2 = s[5] / a0;
    const double y = (b0 + b1 + b2) / (1.0 + a1 + a2);
    zi.push_back({(y - b0) * dc_before, (b2 - a2 * y) * dc_before});
    dc_before *= (s[0] + s[1] + s[2]) / a_sum;
  }
  return zi;
}

std::size_t zero_phase_padding(const Sections& sections) {
  std::size_t no_b2 = 0;
  std::size_t no_a2 = 0;
  for (const Section& s : sections) {
    no_b2 += s[2] == 0.0 ? 1 : 0;
    no_a2 += s[5] == 0.0 ? 1 : 0;
  }
  return 3 * (2 * sections.size() + 1 - std::min(no_b2, no_a2));
}

namespace {

// The checks of the zero-phase filters (some sections, each with a0 = 1) and
// the steady states of the cascade as it stands.
kinetrix::Result<std::vector<SectionState>> zero_phase_states(const Sections& sections) {
  if (sections.empty()) return SignalError::invalid_coefficients(kNoSectionsDetail);
  for (const Section& s : sections) {
    if (s[3] != 1.0) return SignalError::invalid_coefficients(kA0Detail);
  }
  return steady_state(sections);
}

// GCC at -O3 packs the independent sections' arithmetic two to a vector
// register; the shuffles that feed the packed operations then sit in every
// recursion and make the pass half as fast again as the scalar code.
#if defined(__GNUC__) && !defined(__clang__)
#define KINETRIX_SCALAR_RECURSION __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define KINETRIX_SCALAR_RECURSION
#endif

// The fast form's sections with their coefficients and states in locals, so
// that a pass keeps them in registers. Stage J is the lead (first-order)
// section when there is one, then the second-order ones.
template <bool kLead, std::size_t kQuads>
struct MonicStages {
  static constexpr std::size_t kCount = (kLead ? 1 : 0) + kQuads;

  // One second-order section.
  struct Quad {
    double a1, a2, w1, w2, q1;
  };
  double lead_a1, lead_w1;
  std::array<Quad, kQuads> quad;

  explicit MonicStages(const ZeroPhaseCascade::Monic& m) : lead_a1(m.lead_a1), lead_w1(m.lead_w1) {
    for (std::size_t k = 0; k < kQuads; ++k) quad[k] = {m.a1[k], m.a2[k], m.w1[k], m.w2[k], m.q1[k]};
  }

  void store(ZeroPhaseCascade::Monic& m) const {
    m.lead_w1 = lead_w1;
    for (std::size_t k = 0; k < kQuads; ++k) {
      m.w1[k] = quad[k].w1;
      m.w2[k] = quad[k].w2;
      m.q1[k] = quad[k].q1;
    }
  }

  template <std::size_t J>
  double step(double x) {
    if constexpr (kLead && J == 0) {
      const double w = x - lead_a1 * lead_w1;
      const double y = w + lead_w1;
      lead_w1 = w;
      return y;
    } else {
      Quad& s = quad[J - (kLead ? 1 : 0)];
      const double w = (x - s.a2 * s.w2) - s.a1 * s.w1;
      const double q = w + s.w1;
      const double y = q + s.q1;
      s.w2 = s.w1;
      s.w1 = w;
      s.q1 = q;
      return y;
    }
  }

  // One step of every stage: stage J takes what stage J − 1 gave one step
  // earlier (carry[J − 1]), stage 0 takes x.
  template <std::size_t J>
  void advance(std::array<double, kCount>& carry, double x) {
    if constexpr (J == 0) {
      carry[0] = step<0>(x);
    } else {
      carry[J] = step<J>(carry[J - 1]);
      advance<J - 1>(carry, x);
    }
  }

  // The same for the stages in [lo, hi] only, at the ends of a run.
  template <std::size_t J>
  void advance_some(std::array<double, kCount>& carry, double x, std::size_t lo, std::size_t hi) {
    if (lo <= J && J <= hi) {
      if constexpr (J == 0) {
        carry[0] = step<0>(x);
      } else {
        carry[J] = step<J>(carry[J - 1]);
      }
    }
    if constexpr (J > 0) advance_some<J - 1>(carry, x, lo, hi);
  }
};

// One pass of the fast form over n samples, from in[k·step] (times in_scale
// when the samples are 16-bit) to out[k·step] (times scale when kScaled). At
// step t stage J works on sample t − J: the stages of one step depend only on
// the step before, and the processor overlaps them. The first and last
// kCount − 1 steps run the stages that have a sample.
template <bool kLead, std::size_t kQuads, bool kScaled, typename In, typename Out>
KINETRIX_SCALAR_RECURSION void monic_pass(ZeroPhaseCascade::Monic& m, const In* in, double in_scale, Out* out,
                                          std::size_t n, std::ptrdiff_t step, double scale) {
  using Stages = MonicStages<kLead, kQuads>;
  constexpr std::size_t kLast = Stages::kCount - 1;
  Stages s(m);
  std::array<double, Stages::kCount> carry{};
  const auto at = [step](std::size_t t) { return static_cast<std::ptrdiff_t>(t) * step; };
  const auto load = [in_scale](const In* p) {
    if constexpr (std::is_same_v<In, double>) {
      return *p;
    } else {
      return *p * in_scale;
    }
  };
  const auto store = [scale](Out* p, double y) { *p = static_cast<Out>(kScaled ? y * scale : y); };
  const auto ragged = [&](std::size_t t) {
    const std::size_t lo = t + 1 > n ? t + 1 - n : 0;
    const std::size_t hi = std::min(t, kLast);
    s.template advance_some<kLast>(carry, t < n ? load(in + at(t)) : 0.0, lo, hi);
    if (hi == kLast && lo <= kLast) store(out + at(t - kLast), carry[kLast]);
  };
  const std::size_t total = n + kLast;
  std::size_t t = 0;
  for (; t < std::min(kLast, total); ++t) ragged(t);
  if (t < n) {
    // The ragged steps take the stages by reference; copies that nothing else
    // refers to stay in registers (clang leaves the others in memory).
    Stages f = s;
    std::array<double, Stages::kCount> c = carry;
    const In* ip = in + at(t);
    Out* op = out + at(t - kLast);
    for (; t < n; ++t, ip += step, op += step) {
      f.template advance<kLast>(c, load(ip));
      store(op, c[kLast]);
    }
    s = f;
    carry = c;
  }
  for (; t < total; ++t) ragged(t);
  s.store(m);
}

template <typename In, typename Out>
using MonicPass = void (*)(ZeroPhaseCascade::Monic&, const In*, double, Out*, std::size_t, std::ptrdiff_t, double);

template <bool kLead, std::size_t kQuads, typename In, typename Out>
MonicPass<In, Out> pick_pass(bool scaled) {
  return scaled ? &monic_pass<kLead, kQuads, true, In, Out> : &monic_pass<kLead, kQuads, false, In, Out>;
}

// Passes over doubles for every layout; from 16-bit samples or into floats
// only for the order-5 one (the computed channels'), nothing for the others.
template <typename In, typename Out>
MonicPass<In, Out> monic_pass_for(const ZeroPhaseCascade::Monic& m, bool scaled) {
  if constexpr (!std::is_same_v<In, double> || !std::is_same_v<Out, double>) {
    return m.lead && m.quads == 2 ? pick_pass<true, 2, In, Out>(scaled) : nullptr;
  } else {
    if (m.lead) {
      switch (m.quads) {
        case 0: return pick_pass<true, 0, In, Out>(scaled);
        case 1: return pick_pass<true, 1, In, Out>(scaled);
        case 2: return pick_pass<true, 2, In, Out>(scaled);
        case 3: return pick_pass<true, 3, In, Out>(scaled);
        default: return pick_pass<true, 4, In, Out>(scaled);
      }
    }
    switch (m.quads) {
      case 1: return pick_pass<false, 1, In, Out>(scaled);
      case 2: return pick_pass<false, 2, In, Out>(scaled);
      case 3: return pick_pass<false, 3, In, Out>(scaled);
      default: return pick_pass<false, 4, In, Out>(scaled);
    }
  }
}

bool is_double_zero_at_minus_one(const Section& s, double gain) {
  return s[1] == 2.0 * gain && s[2] == gain;
}

}  // namespace

kinetrix::Result<ZeroPhaseCascade> ZeroPhaseCascade::make(const Sections& sections) {
  auto zi = zero_phase_states(sections);
  if (!zi) return kinetrix::Error{zi.error()};
  ZeroPhaseCascade c;
  c.padding_ = zero_phase_padding(sections);
  c.sections_ = sections;
  c.zi_ = std::move(zi).value();
  c.state_ = c.zi_;
  // The fast form: the first section's numerator g·(1 + z⁻¹) over a
  // first-order denominator, or g·(1 + z⁻¹)²; the others exactly (1 + z⁻¹)².
  const Section& first = sections.front();
  const double g = first[0];
  const bool lead = first[1] == g && first[2] == 0.0 && first[5] == 0.0;
  const std::size_t quads = sections.size() - (lead ? 1 : 0);
  bool monic = std::isfinite(g) && g != 0.0 && quads <= kMaxQuads && (lead || is_double_zero_at_minus_one(first, g));
  for (std::size_t j = 1; monic && j < sections.size(); ++j) monic = is_double_zero_at_minus_one(sections[j], 1.0);
  if (monic) {
    c.monic_ = true;
    c.gain_ = g;
    c.fast_.lead = lead;
    c.fast_.quads = quads;
    if (lead) {
      c.fast_.lead_a1 = first[4];
      c.fast_.lead_den = 1.0 + first[4];
    }
    for (std::size_t k = 0; k < quads; ++k) {
      const Section& s = sections[k + (lead ? 1 : 0)];
      c.fast_.a1[k] = s[4];
      c.fast_.a2[k] = s[5];
      c.fast_.den[k] = (1.0 + s[4]) + s[5];
    }
  }
  return c;
}

// A constant input v holds w at v / (1 + a1 + a2) in every section (v the
// section's input), so that its output is 2w after a first-order and 4w after
// a second-order section.
void ZeroPhaseCascade::start(double value) {
  if (!monic_) {
    state_ = scaled(zi_, value);
    return;
  }
  double v = value;
  if (fast_.lead) {
    fast_.lead_w1 = v / fast_.lead_den;
    v = fast_.lead_w1 + fast_.lead_w1;
  }
  for (std::size_t k = 0; k < fast_.quads; ++k) {
    const double w = v / fast_.den[k];
    fast_.w1[k] = w;
    fast_.w2[k] = w;
    fast_.q1[k] = w + w;
    v = fast_.q1[k] + fast_.q1[k];
  }
}

void ZeroPhaseCascade::run(const double* in, double* out, std::size_t n, std::ptrdiff_t step, double scale) {
  if (n == 0) return;
  if (monic_) {
    monic_pass_for<double, double>(fast_, scale != 1.0)(fast_, in, 1.0, out, n, step, scale);
    return;
  }
  if (in != out) {
    for (std::size_t k = 0; k < n; ++k) {
      out[static_cast<std::ptrdiff_t>(k) * step] = in[static_cast<std::ptrdiff_t>(k) * step];
    }
  }
  run_cascade(sections_, out, static_cast<std::ptrdiff_t>(n), step, state_);
  if (scale != 1.0) {
    for (std::size_t k = 0; k < n; ++k) out[static_cast<std::ptrdiff_t>(k) * step] *= scale;
  }
}

void ZeroPhaseCascade::run(const int16_t* in, double in_scale, double* out, std::size_t n) {
  if (n == 0) return;
  if (monic_) {
    if (auto pass = monic_pass_for<int16_t, double>(fast_, false)) return pass(fast_, in, in_scale, out, n, 1, 1.0);
  }
  for (std::size_t k = 0; k < n; ++k) out[k] = in[k] * in_scale;
  run(out, out, n, 1);
}

void ZeroPhaseCascade::run(const double* in, float* out, std::size_t n, std::ptrdiff_t step, double scale) {
  if (n == 0) return;
  if (monic_) {
    if (auto pass = monic_pass_for<double, float>(fast_, scale != 1.0)) return pass(fast_, in, 1.0, out, n, step, scale);
  }
  // Through doubles laid out as out is.
  std::vector<double> values(n);
  double* start = step > 0 ? values.data() : values.data() + (n - 1);
  run(in, start, n, step, scale);
  for (std::size_t k = 0; k < n; ++k) {
    const auto at = static_cast<std::ptrdiff_t>(k) * step;
    out[at] = static_cast<float>(start[at]);
  }
}

// Odd extension by p samples at each end, around the end samples:
//   before: 2·x₀ − x[p], …, 2·x₀ − x[1];  after: 2·x_last − x[n−2], …, 2·x_last − x[n−1−p].
// Forward pass from the steady state scaled by the first extended sample, then a
// backward pass from the steady state scaled by the last sample of the forward
// result; the middle n samples are the result. The backward pass stops there:
// what it would give for the leading extension is never used.
void zero_phase_filter_padded(ZeroPhaseCascade& cascade, double* buf, std::size_t n) {
  const std::size_t pad = cascade.padding();
  KINETRIX_CHECK(n > pad, "a filtered column is longer than its padding");
  const double first = buf[pad];
  const double last = buf[pad + n - 1];
  for (std::size_t i = 0; i < pad; ++i) {
    buf[i] = 2.0 * first - buf[2 * pad - i];
    buf[pad + n + i] = 2.0 * last - buf[pad + n - 2 - i];
  }
  const std::size_t len = n + 2 * pad;
  cascade.start(buf[0]);
  cascade.run(buf, buf, len, 1);
  cascade.start(buf[len - 1]);
  cascade.run(buf + len - 1, buf + len - 1, n + pad, -1, cascade.output_scale());
}

// The same passes without a padded copy of the column: the leading extension
// only sets the forward state, the trailing one is filtered in a small buffer
// from which the backward pass starts.
kinetrix::Result<std::vector<double>> zero_phase_filter(const Sections& sections,
                                              std::span<const double> samples) {
  auto made = ZeroPhaseCascade::make(sections);
  if (!made) return kinetrix::Error{made.error()};
  ZeroPhaseCascade& cascade = made.value();
  const std::size_t pad = cascade.padding();
  const std::size_t n = samples.size();
  if (n <= pad) return SignalError::too_short(n, pad);

  std::vector<double> head(pad), tail(pad);
  const double first = samples[0];
  const double last = samples[n - 1];
  for (std::size_t i = 0; i < pad; ++i) {
    head[i] = 2.0 * first - samples[pad - i];
    tail[i] = 2.0 * last - samples[n - 2 - i];
  }
  std::vector<double> out(n);
  cascade.start(head[0]);
  cascade.run(head.data(), head.data(), pad, 1);
  cascade.run(samples.data(), out.data(), n, 1);
  cascade.run(tail.data(), tail.data(), pad, 1);
  cascade.start(tail[pad - 1]);
  cascade.run(tail.data() + pad - 1, tail.data() + pad - 1, pad, -1);
  cascade.run(out.data() + n - 1, out.data() + n - 1, n, -1, cascade.output_scale());
  return out;
}

kinetrix::Status zero_phase_filter_padded(const Sections& sections, const std::vector<std::vector<double>*>& columns,
                                          std::size_t n) {
  auto made = ZeroPhaseCascade::make(sections);
  if (!made) return kinetrix::Error{made.error()};
  const std::size_t pad = made.value().padding();
  if (n <= pad) return SignalError::too_short(n, pad);
  for (std::vector<double>* c : columns) {
    KINETRIX_CHECK(c->size() == n + 2 * pad, "filter buffers hold the padding");
    ZeroPhaseCascade cascade = made.value();
    zero_phase_filter_padded(cascade, c->data(), n);
  }
  return kinetrix::Done{};
}

kinetrix::Status zero_phase_filter_in_place(const Sections& sections,
                                            const std::vector<std::vector<double>*>& columns) {
  const std::size_t pad = zero_phase_padding(sections);
  const std::size_t n = columns.empty() ? 0 : columns.front()->size();
  for (const auto* c : columns) KINETRIX_CHECK(c->size() == n, "columns filtered together have one length");
  for (std::vector<double>* c : columns) {
    c->resize(n + 2 * pad);
    std::copy_backward(c->begin(), c->begin() + static_cast<std::ptrdiff_t>(n),
                       c->begin() + static_cast<std::ptrdiff_t>(n + pad));
  }
  auto st = zero_phase_filter_padded(sections, columns, n);
  for (std::vector<double>* c : columns) {
    if (st) {
      c->erase(c->begin(), c->begin() + static_cast<std::ptrdiff_t>(pad));
    } else {
      std::copy(c->begin() + static_cast<std::ptrdiff_t>(pad), c->begin() + static_cast<std::ptrdiff_t>(pad + n),
                c->begin());
    }
    c->resize(n);
  }
  return st;
}

kinetrix::Status zero_phase_filter_in_place(const Sections& sections, std::vector<double>& buf) {
  return zero_phase_filter_in_place(sections, std::vector<std::vector<double>*>{&buf});
}

// d[i] = (x[i+1] − x[i−1]) / (2h) inside; (x[1] − x[0]) / h and
// (x[n−1] − x[n−2]) / h at the ends.
std::vector<double> gradient(std::span<const double> samples, double h) {
  const std::size_t n = samples.size();
  std::vector<double> out(n, 0.0);
  if (n < 2) return out;
  out[0] = (samples[1] - samples[0]) / h;
  const double two_h = 2.0 * h;
  for (std::size_t i = 1; i + 1 < n; ++i) out[i] = (samples[i + 1] - samples[i - 1]) / two_h;
  out[n - 1] = (samples[n - 1] - samples[n - 2]) / h;
  return out;
}

}  // namespace sondrel
