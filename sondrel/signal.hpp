// Filter design and filtering of whole sample columns: Butterworth low-pass
// design in second-order sections, the section cascade with steady-state
// initial states, forward-backward (zero-phase) filtering with odd extension,
// and the numerical gradient. All arithmetic is in 64-bit floats.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <kinetrix/result.hpp>

namespace sondrel {

// Failure texts of the filter routines. Callers prefix them with their context.
struct SignalError {
  static kinetrix::Error order_too_low(int order);
  static kinetrix::Error cutoff_out_of_range(double wn);
  static kinetrix::Error bad_sample_rate(double fs);
  static kinetrix::Error invalid_coefficients(const std::string& detail);
  static kinetrix::Error no_steady_state();
  static kinetrix::Error too_short(std::size_t n, std::size_t padlen);
};

// Detail texts of SignalError::invalid_coefficients.
inline constexpr const char* kPairingDetail =
    "poles and zeros could not be paired into second-order sections";
inline constexpr const char* kNoSectionsDetail = "sos must have at least one section";
inline constexpr const char* kA0Detail = "every sos row must have a0 == 1";

// One second-order section [b0, b1, b2, a0, a1, a2]:
//   H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2).
using Section = std::array<double, 6>;
// A cascade of sections, first section first.
using Sections = std::vector<Section>;

// Zero-pole-gain form: H(s) or H(z) = gain · ∏(x − zero) / ∏(x − pole).
struct Zpk {
  std::vector<std::complex<double>> zeros;
  std::vector<std::complex<double>> poles;
  double gain = 1.0;
};

// --- Butterworth design, one step per function -----------------------------

// Analog Butterworth low-pass prototype with cutoff 1 rad/s:
//   pₖ = −e^{iπ(2k − N + 1)/(2N)}, k = 0 … N − 1; no zeros; gain 1.
Zpk butterworth_prototype(int order);

// Analog low-pass to low-pass at cutoff w: s → s / w, so every zero and pole is
// multiplied by w and the gain by w^(poles − zeros).
Zpk lowpass_to_lowpass(const Zpk& prototype, double w);

// Bilinear transform s = fs2 · (z − 1) / (z + 1), with fs2 = 2·fs:
//   digital value (fs2 + v) / (fs2 − v) for each zero and pole; the zeros that
//   were at infinity (poles − zeros of them) land at z = −1;
//   gain · Re(∏(fs2 − zero) / ∏(fs2 − pole)).
Zpk bilinear(const Zpk& analog, double fs2);

// Second-order sections from digital zeros, poles and gain by nearest pairing;
// the whole gain goes into the first section. Fails with the pairing text when a
// complex value has no conjugate partner.
kinetrix::Result<Sections> zpk_to_sections(const Zpk& digital);

// Digital Butterworth low-pass of the given order at normalised cutoff wn
// (1 = Nyquist): pre-warp w = 4·tan(π·wn/2), prototype, scale to w, bilinear
// transform with 2·fs = 4, sections.
kinetrix::Result<Sections> butterworth_lowpass(int order, double wn);

// The same design with the cutoff given in Hz for a sample rate in Hz; a rate
// that is not a positive finite number fails before the design.
kinetrix::Result<Sections> butterworth_lowpass_hz(int order, double cutoff_hz, double rate_hz);

// --- Filtering -------------------------------------------------------------

// Per-section direct-form-II-transposed states [s1, s2].
using SectionState = std::array<double, 2>;

// One pass of the cascade over the samples, in place. `state` holds one state
// per section (updated to the final states), or is empty for zero states.
//   y = b0·x + s1;  s1 = b1·x − a1·y + s2;  s2 = b2·x − a2·y
// (coefficients as stored; zero-phase filtering requires a0 = 1).
void cascade_filter(const Sections& sections, std::span<double> samples,
                    std::vector<SectionState>& state);

// States each section holds when a constant input of 1 has run through the
// whole cascade forever; section j's state is scaled by the DC gain of the
// sections before it. Fails when a section has a0 + a1 + a2 = 0.
kinetrix::Result<std::vector<SectionState>> steady_state(const Sections& sections);

// Samples of odd extension added at each end of the signal:
//   3 · (2·sections + 1 − min(#sections with b2 = 0, #sections with a2 = 0)).
std::size_t zero_phase_padding(const Sections& sections);

// A cascade prepared for zero-phase filtering, a pass at a time: the checks
// of the zero-phase filters made once, and the fastest form the sections
// allow. Low-pass designs (numerators (1 + z⁻¹) for a first-order section and
// (1 + z⁻¹)² for the others, up to the first section's gain g; every
// Butterworth low-pass has them) run in direct form II without the gain:
//   second order:  w = (x − a2·w₂) − a1·w₁;  q = w + w₁;  y = q + q₁
//   first order:   w = x − a1·w₁;  y = w + w₁
// and g² multiplies the result of the second pass. An order-5 design costs
// five multiplications and ten additions a sample and pass. Other cascades
// run as cascade_filter does.
//
// A value type: a copy carries the state of the pass it is in.
class ZeroPhaseCascade {
 public:
  // Fails as zero_phase_filter does on the sections: none, a0 ≠ 1, a pole at 1.
  static kinetrix::Result<ZeroPhaseCascade> make(const Sections& sections);

  // Samples of odd extension at each end (zero_phase_padding).
  std::size_t padding() const { return padding_; }
  // The factor of the outputs of the second pass: the squared gain that the
  // fast form keeps out of the recursion, else 1.
  double output_scale() const { return monic_ ? gain_ * gain_ : 1.0; }

  // Starts a pass from the state a constant input `value` settles in.
  void start(double value);
  // Runs the started pass over n samples: in[k·step] → out[k·step] times
  // `scale` (in and out may be the same). Runs continue one another exactly.
  void run(const double* in, double* out, std::size_t n, std::ptrdiff_t step, double scale = 1.0);
  // The same forward from 16-bit samples times in_scale.
  void run(const int16_t* in, double in_scale, double* out, std::size_t n);
  // The same into 32-bit floats.
  void run(const double* in, float* out, std::size_t n, std::ptrdiff_t step, double scale = 1.0);

  // Fast form: an optional first-order section, then up to this many
  // second-order ones.
  static constexpr std::size_t kMaxQuads = 4;

  // The states of the fast form (used by the passes in signal.cpp).
  struct Monic {
    bool lead = false;      // a first-order section comes first
    std::size_t quads = 0;  // second-order sections after it
    double lead_a1 = 0, lead_den = 1, lead_w1 = 0;
    std::array<double, kMaxQuads> a1{}, a2{}, den{}, w1{}, w2{}, q1{};
  };

 private:
  std::size_t padding_ = 0;
  bool monic_ = false;
  double gain_ = 1.0;
  Monic fast_;
  // Any other cascade: the sections, their steady states and the current ones.
  Sections sections_;
  std::vector<SectionState> zi_;
  std::vector<SectionState> state_;
};

// Forward-backward filtering of the samples: result of the same length, with
// no phase shift and the squared magnitude response.
kinetrix::Result<std::vector<double>> zero_phase_filter(const Sections& sections,
                                              std::span<const double> samples);

// Zero-phase filtering of columns of n samples held at [pad, pad + n) of
// buffers of n + 2·pad values, pad being zero_phase_padding(sections): the
// padding is overwritten with the odd extension and the result lies at
// [pad, pad + n), exactly as zero_phase_filter would answer it.
kinetrix::Status zero_phase_filter_padded(const Sections& sections, const std::vector<std::vector<double>*>& columns,
                                          std::size_t n);
// The same for one buffer of n + 2·cascade.padding() values, n > padding.
void zero_phase_filter_padded(ZeroPhaseCascade& cascade, double* buffer, std::size_t n);

// Zero-phase filtering in place: `buf` holds the samples and is filtered
// exactly as zero_phase_filter would, without a second copy of the column.
kinetrix::Status zero_phase_filter_in_place(const Sections& sections, std::vector<double>& buf);
// The same for several columns of one length.
kinetrix::Status zero_phase_filter_in_place(const Sections& sections, const std::vector<std::vector<double>*>& columns);

// Numerical derivative with sample spacing h: central differences inside,
// one-sided differences at both ends, zeros for fewer than two samples.
std::vector<double> gradient(std::span<const double> samples, double h);

}  // namespace sondrel
