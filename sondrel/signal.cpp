#include "signal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>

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

// The checks both zero-phase filters make of the sections (some, each with
// a0 = 1), and the steady-state initial states the passes start from.
kinetrix::Result<std::vector<SectionState>> zero_phase_states(const Sections& sections) {
  if (sections.empty()) return SignalError::invalid_coefficients(kNoSectionsDetail);
  for (const Section& s : sections) {
    if (s[3] != 1.0) return SignalError::invalid_coefficients(kA0Detail);
  }
  return steady_state(sections);
}

}  // namespace

// Odd extension by p samples at each end, around the end samples:
//   before: 2·x₀ − x[p], …, 2·x₀ − x[1];  after: 2·x_last − x[n−2], …, 2·x_last − x[n−1−p].
// Forward pass from the steady state scaled by the first extended sample, then a
// backward pass from the steady state scaled by the last sample of the forward
// result; the middle n samples are the result.
kinetrix::Result<std::vector<double>> zero_phase_filter(const Sections& sections,
                                              std::span<const double> samples) {
  auto zi = zero_phase_states(sections);
  if (!zi) return kinetrix::Error{zi.error()};
  const std::size_t pad = zero_phase_padding(sections);
  const std::size_t n = samples.size();
  if (n <= pad) return SignalError::too_short(n, pad);

  std::vector<double> ext(n + 2 * pad);
  const double first = samples[0];
  const double last = samples[n - 1];
  for (std::size_t i = 0; i < pad; ++i) {
    ext[i] = 2.0 * first - samples[pad - i];
    ext[pad + n + i] = 2.0 * last - samples[n - 2 - i];
  }
  std::copy(samples.begin(), samples.end(), ext.begin() + static_cast<std::ptrdiff_t>(pad));

  const auto len = static_cast<std::ptrdiff_t>(ext.size());
  std::vector<SectionState> state = scaled(zi.value(), ext.front());
  run_cascade(sections, ext.data(), len, 1, state);
  state = scaled(zi.value(), ext.back());
  run_cascade(sections, ext.data() + len - 1, len, -1, state);

  // Drop the padding in place: a fresh column would cost more than the move.
  ext.erase(ext.begin(), ext.begin() + static_cast<std::ptrdiff_t>(pad));
  ext.resize(n);
  return ext;
}

namespace {

// One pass of the section cascade over K columns at once, from `first` in
// steps of `step` (1 or -1). The columns' recursions are independent, so
// running them side by side keeps the processor busy while each one waits on
// its own feedback. Per column the arithmetic is exactly that of
// cascade_filter.
template <std::size_t NS, std::size_t K>
void cascade_pass(const Sections& sections, std::array<double*, K> first, std::size_t n, std::ptrdiff_t step,
                  std::array<std::vector<SectionState>, K>& state) {
  std::array<double, NS> b0{}, b1{}, b2{}, a1{}, a2{};
  std::array<std::array<double, NS>, K> s1{}, s2{};
  for (std::size_t j = 0; j < NS; ++j) {
    b0[j] = sections[j][0];
    b1[j] = sections[j][1];
    b2[j] = sections[j][2];
    a1[j] = sections[j][4];
    a2[j] = sections[j][5];
    for (std::size_t k = 0; k < K; ++k) {
      s1[k][j] = state[k][j][0];
      s2[k][j] = state[k][j][1];
    }
  }
  std::array<double*, K> p = first;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < K; ++k) {
      double x = *p[k];
      for (std::size_t j = 0; j < NS; ++j) {
        const double y = b0[j] * x + s1[k][j];
        s1[k][j] = b1[j] * x - a1[j] * y + s2[k][j];
        s2[k][j] = b2[j] * x - a2[j] * y;
        x = y;
      }
      *p[k] = x;
      p[k] += step;
    }
  }
}

// Both passes over the columns, two at a time.
template <std::size_t NS>
void filter_columns(const Sections& sections, const std::vector<SectionState>& zi,
                    const std::vector<std::vector<double>*>& columns) {
  const std::size_t len = columns.front()->size();
  auto both = [&](std::size_t a, std::size_t b, auto pass) {
    std::array<double*, 2> first{};
    std::array<std::vector<SectionState>, 2> state;
    for (std::size_t k = 0; k < 2; ++k) {
      std::vector<double>& c = *columns[k == 0 ? a : b];
      first[k] = pass == 1 ? c.data() : c.data() + len - 1;
      state[k] = scaled(zi, pass == 1 ? c.front() : c.back());
    }
    cascade_pass<NS, 2>(sections, first, len, pass, state);
  };
  auto one = [&](std::size_t a, std::ptrdiff_t pass) {
    std::vector<double>& c = *columns[a];
    std::array<std::vector<SectionState>, 1> state{scaled(zi, pass == 1 ? c.front() : c.back())};
    cascade_pass<NS, 1>(sections, {pass == 1 ? c.data() : c.data() + len - 1}, len, pass, state);
  };
  std::size_t k = 0;
  for (; k + 1 < columns.size(); k += 2) {
    both(k, k + 1, std::ptrdiff_t{1});
    both(k, k + 1, std::ptrdiff_t{-1});
  }
  if (k < columns.size()) {
    one(k, 1);
    one(k, -1);
  }
}

}  // namespace

kinetrix::Status zero_phase_filter_padded(const Sections& sections, const std::vector<std::vector<double>*>& columns,
                                          std::size_t n) {
  auto zi = zero_phase_states(sections);
  if (!zi) return kinetrix::Error{zi.error()};
  const std::size_t pad = zero_phase_padding(sections);
  if (n <= pad) return SignalError::too_short(n, pad);
  for (std::vector<double>* c : columns) {
    std::vector<double>& buf = *c;
    KINETRIX_CHECK(buf.size() == n + 2 * pad, "filter buffers hold the padding");
    // Odd extension at both ends.
    const double first = buf[pad];
    const double last = buf[pad + n - 1];
    for (std::size_t i = 0; i < pad; ++i) {
      buf[i] = 2.0 * first - buf[2 * pad - i];
      buf[pad + n + i] = 2.0 * last - buf[pad + n - 2 - i];
    }
  }
  if (columns.empty()) return kinetrix::Done{};
  switch (sections.size()) {
    case 1: filter_columns<1>(sections, zi.value(), columns); break;
    case 2: filter_columns<2>(sections, zi.value(), columns); break;
    case 3: filter_columns<3>(sections, zi.value(), columns); break;
    case 4: filter_columns<4>(sections, zi.value(), columns); break;
    default: {
      // Higher orders than the pipeline uses: one column at a time.
      for (std::vector<double>* c : columns) {
        std::vector<double>& buf = *c;
        std::vector<SectionState> state = scaled(zi.value(), buf.front());
        cascade_filter(sections, buf, state);
        std::reverse(buf.begin(), buf.end());
        state = scaled(zi.value(), buf.front());
        cascade_filter(sections, buf, state);
        std::reverse(buf.begin(), buf.end());
      }
    }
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
