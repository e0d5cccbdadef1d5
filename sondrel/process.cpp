/*
 * Turns a recording's raw travel counts into processed suspension channels in two stages.
 * plan_process parses and checks the settings and travel-map JSON against the recording and
 * derives the rear wheel travel at full shock stroke; run_process takes that plan, normalises and
 * low-pass filters the travel columns, finds each end's zero, and builds front, rear wheel and
 * shock channels with their strokes, plus a front/rear balance and the levelled frame IMU. Buffers
 * are handed from one step to the next to reuse memory. process_report_json summarises a Processed
 * as JSON text, and ignored_settings_members lists settings members the reader does not use.
 */
#include "process.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include <fmt/format.h>

#include <kinetrix/check.hpp>

#include "number_format.hpp"
#include "signal.hpp"

namespace sondrel {
namespace {

// Result of finite_min when there is no finite value; travel_zero turns it into 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Butterworth order for the low-pass design applied to both travel columns.
constexpr int kFilterOrder = 5;

// Unlike the readers' type messages, this prints the offending value itself, e.g. member "adcBits"
// must be an integer from 0 to 255, got 300.
kinetrix::Error json_error(std::string_view key, std::string_view expected, const Json& got) {
  return kinetrix::Error{fmt::format("member {} must be {}, got {}", json_quote(key), expected, write_json(got))};
}

// An absent member leaves `out` at its default; a null one sets it to NaN, which
// validate_process_settings rejects for every member read this way.
kinetrix::Status read_double(const Json& obj, std::string_view key, double& out) {
  auto r = read_number(obj, key);
  if (!r) return kinetrix::Error{r.error()};
  if (r.value()) out = *r.value();
  return kinetrix::Done{};
}

// Absent leaves `out` unchanged; a wrong type, a value outside int64 and one outside [lo, hi] all
// give the same ranged message. Once r succeeds its optional is filled, because the key was just
// found.
kinetrix::Status read_ranged_integer(const Json& obj, std::string_view key, int64_t lo, int64_t hi, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return kinetrix::Done{};
  auto r = read_integer(obj, key);
  if (!r || *r.value() < lo || *r.value() > hi) {
    return json_error(key, fmt::format("an integer from {} to {}", lo, hi), *it);
  }
  out = *r.value();
  return kinetrix::Done{};
}

// Smallest finite value, the first of equals (+0 and −0 are equal); NaN when
// there is none. Four running minima side by side, merged in index order.
double finite_min(std::span<const double> v) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double m[4] = {kInf, kInf, kInf, kInf};
  std::size_t at[4] = {0, 1, 2, 3};
  std::size_t i = 0;
  // Lane j sees indices i + j, so the four comparisons of a step do not depend on each other;
  // samples past the last full group of four go to lane 0 below.
  for (; i + 4 <= v.size(); i += 4) {
    for (std::size_t j = 0; j < 4; ++j) {
      const double x = v[i + j];
      // The second test also refuses −inf, so only finite values are taken.
      const bool lower = x < m[j] && x > -kInf;  // +inf and NaN are never lower
      m[j] = lower ? x : m[j];
      at[j] = lower ? i + j : at[j];
    }
  }
  for (; i < v.size(); ++i) {
    const double x = v[i];
    if (x < m[0] && x > -kInf) {
      m[0] = x;
      at[0] = i;
    }
  }
  // Merge: the lowest value wins, and among equal lane minima the smallest index, which keeps the
  // first of equals. For {0.0, -0.0} both fall to lane 0 and -0.0 < 0.0 is false, so +0 is
  // returned. A lane that saw no finite value stays at +inf and never wins.
  double best = kInf;
  std::size_t first = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    if (m[j] < best || (m[j] == best && at[j] < first)) {
      best = m[j];
      first = at[j];
    }
  }
  // Empty input and input without a finite value both end at +inf and give NaN.
  return best == kInf ? kNaN : best;
}


// Normalised travel of a count column, with `pad` free samples on each side
// for the filter's extension.
std::vector<double> normalised(const std::vector<uint16_t>& counts, std::size_t pad, double max_count, double length,
                               bool invert) {
  // Counts repeat, so each distinct count is normalised once.
  std::vector<double> table(65536);
  // The table covers every uint16_t value, so table[in[i]] below can take any count.
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = normalise_counts(static_cast<double>(c), max_count, length, invert);
  }
  // Value-initialised to zero; samples are written from offset pad, leaving pad slots at each end
  // for the filter.
  std::vector<double> buf(counts.size() + 2 * pad);
  double* out = buf.data() + pad;
  const uint16_t* in = counts.data();
  for (std::size_t i = 0; i < counts.size(); ++i) out[i] = table[in[i]];
  return buf;
}

// Stores travel (x − zero) and its gradient as 32-bit channels and finds the
// strokes, in one pass over x: the zeroed value of a sample is made as it is
// read and kept for its neighbours.
EndChannel make_channel(std::span<const double> x, double zero, double rate, const ProcessSettings& s) {
  const std::size_t n = x.size();
  // Gradient with spacing 1 / rate: central differences times rate / 2 inside,
  // one-sided differences times rate at the ends.
  const double half_rate = rate * 0.5;
  // travel subtracts zero on demand; detect_strokes_coded calls travel and velocity again by
  // index, and they return the same doubles the loop below computes before rounding to float.
  const auto travel = [&](std::size_t i) { return x[i] - zero; };
  auto velocity = [&](std::size_t i) -> double {
    if (n < 2) return 0.0;
    if (i == 0) return (travel(1) - travel(0)) * rate;
    if (i + 1 == n) return (travel(n - 1) - travel(n - 2)) * rate;
    return (travel(i + 1) - travel(i - 1)) * half_rate;
  };
  EndChannel ch;
  ch.travel.resize(n);
  ch.velocity.resize(n);
  // One stroke code per sample, made from the unrounded velocity, for detect_strokes_coded.
  std::vector<uint8_t> codes(n);
  const double thresh = s.stroke_thresh;
  if (n >= 2) {
    float* t_out = ch.travel.data();
    float* v_out = ch.velocity.data();
    uint8_t* c_out = codes.data();
    // before, here and after slide one sample per step, so each travel value is computed once. At
    // rate 100 with travel 0, 1, 3 the velocities are (1−0)·100 = 100, (3−0)·50 = 150 and
    // (3−1)·100 = 200.
    double before = travel(0), here = travel(1);
    t_out[0] = static_cast<float>(before);
    const double first = (here - before) * rate;
    v_out[0] = static_cast<float>(first);
    c_out[0] = stroke_code(first, thresh);
    for (std::size_t i = 1; i + 1 < n; ++i) {
      const double after = travel(i + 1);
      const double v = (after - before) * half_rate;
      t_out[i] = static_cast<float>(here);
      v_out[i] = static_cast<float>(v);
      c_out[i] = stroke_code(v, thresh);
      before = here;
      here = after;
    }
    t_out[n - 1] = static_cast<float>(here);
    const double last = (here - before) * rate;
    v_out[n - 1] = static_cast<float>(last);
    c_out[n - 1] = stroke_code(last, thresh);
  } else if (n == 1) {
    ch.travel[0] = static_cast<float>(travel(0));
    ch.velocity[0] = 0;
    codes[0] = stroke_code(0, thresh);
  }
  StrokeParams params{rate, s.stroke_thresh, s.min_stroke_mm, s.min_idle_ms};
  ch.strokes = detect_strokes_coded(n, codes.data(), travel, velocity, params);
  return ch;
}

// `scratch` is a spare column, reused for the unsmoothed bias.
std::vector<float> balance_channel(const EndChannel& front, const EndChannel& rear, double rear_total,
                                   double fork_travel, double rate, std::vector<double>& scratch) {
  const std::size_t n = std::min(front.travel.size(), rear.travel.size());
  scratch.resize(n);
  double* bias = scratch.data();
  const float* r = rear.travel.data();
  const float* f = front.travel.data();
  for (std::size_t i = 0; i < n; ++i) {
    // Rear and front travel as percentages of their totals; rear 40 of 160 (25 %) and front 30 of
    // 150 (20 %) give a bias of 5.
    bias[i] = (static_cast<double>(r[i]) / rear_total - static_cast<double>(f[i]) / fork_travel) * 100;
  }
  // Half window of a quarter second: at 100 Hz w = 25, so each output averages up to 51 samples.
  double wd = std::round(rate * 0.25);
  // A NaN or negative product becomes 0, so each output is then its own value, or NaN when that is
  // not finite.
  if (!(wd >= 0)) wd = 0;
  // w is held to n so the size_t conversion and the index sums below stay in range.
  const std::size_t w = wd > static_cast<double>(n) ? n : static_cast<std::size_t>(wd);
  std::vector<float> out(n);
  // Running sum of the finite values in [i - w, i + w], clipped to the data.
  double sum = 0;
  std::size_t count = 0;
  auto enter = [&](double b) {
    const bool ok = std::isfinite(b);
    sum += ok ? b : 0.0;
    count += ok ? 1 : 0;
  };
  // Preloads indices 0 to w − 1; the first iteration then adds index w, so the window at i = 0 is
  // [0, w].
  for (std::size_t k = 0; k < std::min(n, w); ++k) enter(bias[k]);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + w < n) enter(bias[i + w]);
    // From i = w + 1 on, the index leaving the window, i − w − 1, is taken out with the same
    // finiteness test used when it entered, so sum and count stay matched.
    if (i > w) {
      const double b = bias[i - w - 1];
      const bool ok = std::isfinite(b);
      sum -= ok ? b : 0.0;
      count -= ok ? 1 : 0;
    }
    // A window with no finite bias gives NaN.
    out[i] = count == 0 ? std::numeric_limits<float>::quiet_NaN()
                        : static_cast<float>(sum / static_cast<double>(count));
  }
  return out;
}

std::string_view level_kind_name(ImuLevel::Kind k) {
  switch (k) {
    case ImuLevel::Kind::Applied: return "applied";
    case ImuLevel::Kind::FixedMount: return "fixedMount";
    case ImuLevel::Kind::NoFrameImu: return "noFrameImu";
    case ImuLevel::Kind::NoStationarySamples: return "noStationarySamples";
  }
  // Reached only for a value outside the four enumerators.
  return "fixedMount";
}

// The recording's used ADC bit count, held to 1 to 16 so 1 << bits and 2^bits − 1 stay in range.
int used_bits(const Recording& rec) { return std::clamp(rec.report.adc_bits.used, 1, 16); }

}  // namespace

// Members are read in this order and the first failure returns; each member is optional and keeps
// its ProcessSettings default when absent. The ranges here are only those of the fields;
// validate_process_settings applies the stricter limits.
kinetrix::Result<ProcessSettings> read_process_settings(const Json& v) {
  if (!v.is_object()) return kinetrix::Error{fmt::format("expected an object, got {}", json_type_name(v))};
  ProcessSettings s;
  int64_t bits = s.adc_bits;
  // 0 to 255 here; validate_process_settings narrows adcBits to 8 to 16.
  if (auto st = read_ranged_integer(v, "adcBits", 0, 255, bits); !st) return kinetrix::Error{st.error()};
  s.adc_bits = static_cast<int>(bits);
  auto invert = read_bool(v, "invert");
  if (!invert) return kinetrix::Error{invert.error()};
  if (invert.value()) s.invert = *invert.value();
  // Each key paired with the field it fills, all read through read_double.
  const std::pair<const char*, double*> numbers[] = {
      {"frontSensorTravel", &s.front_sensor_travel}, {"rearSensorTravel", &s.rear_sensor_travel},
      {"forkTravel", &s.fork_travel},                {"shockTravel", &s.shock_travel},
      {"filterCutoffHz", &s.filter_cutoff_hz},       {"strokeThresh", &s.stroke_thresh},
      {"minStrokeMm", &s.min_stroke_mm},             {"minIdleMs", &s.min_idle_ms},
      {"bottomOutPct", &s.bottom_out_pct},           {"speedZoneSplit", &s.speed_zone_split},
      {"brakeThreshold", &s.brake_threshold},
  };
  for (const auto& [key, out] : numbers) {
    if (auto st = read_double(v, key, *out); !st) return kinetrix::Error{st.error()};
  }
  // zeroMode, when given, must be an object with a string kind; "fixed" also needs frontAdc and
  // rearAdc, each 0 to 65535, and its errors carry a "zeroMode: " prefix.
  if (auto it = v.find("zeroMode"); it != v.end()) {
    if (!it->is_object()) return json_error("zeroMode", "an object", *it);
    auto kind = require_string(*it, "kind");
    if (!kind) return kinetrix::Error{"zeroMode: " + kind.error()};
    if (kind.value() == "minFiltered") {
      s.zero_mode.fixed = false;
    } else if (kind.value() == "fixed") {
      s.zero_mode.fixed = true;
      for (const char* key : {"frontAdc", "rearAdc"}) {
        if (it->find(key) == it->end()) {
          return kinetrix::Error{fmt::format("zeroMode: missing member {}", json_quote(key))};
        }
        // Binds out to whichever zero count this pass of the loop reads.
        int64_t& out = std::string_view(key) == "frontAdc" ? s.zero_mode.front_adc : s.zero_mode.rear_adc;
        if (auto st = read_ranged_integer(*it, key, 0, 65535, out); !st) {
          return kinetrix::Error{"zeroMode: " + st.error()};
        }
      }
    } else {
      return kinetrix::Error{fmt::format("zeroMode: unknown kind {}", json_quote(kind.value()))};
    }
  }
  // brake1 sets brake1_rear: "rear" gives true, "front" false, any other string is an error, and
  // absence keeps the default.
  auto brake1 = read_string(v, "brake1");
  if (!brake1) return kinetrix::Error{brake1.error()};
  if (brake1.value()) {
    if (*brake1.value() == "front") {
      s.brake1_rear = false;
    } else if (*brake1.value() == "rear") {
      s.brake1_rear = true;
    } else {
      return kinetrix::Error{
          fmt::format("member \"brake1\" must be \"front\" or \"rear\", got {}", json_quote(*brake1.value()))};
    }
  }
  return s;
}

// Lists members the reader would not use: unknown top-level names, then zeroMode's members other
// than kind and, when kind is "fixed", frontAdc and rearAdc. Json objects iterate in key order, so
// {"zeroMode": {"kind": "minFiltered", "frontAdc": 5}, "foo": 1} gives ["foo",
// "zeroMode.frontAdc"]. A non-object gives an empty list.
std::vector<std::string> ignored_settings_members(const Json& v) {
  static constexpr std::string_view kMembers[] = {
      "adcBits",     "invert",         "frontSensorTravel", "rearSensorTravel", "forkTravel",
      "shockTravel", "filterCutoffHz", "strokeThresh",      "minStrokeMm",      "minIdleMs",
      "bottomOutPct", "zeroMode",      "speedZoneSplit",    "brakeThreshold",   "brake1",
  };
  std::vector<std::string> out;
  if (!v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (std::find(std::begin(kMembers), std::end(kMembers), it.key()) == std::end(kMembers)) out.push_back(it.key());
  }
  if (auto zero = v.find("zeroMode"); zero != v.end() && zero->is_object()) {
    const auto kind = zero->find("kind");
    const bool fixed = kind != zero->end() && kind->is_string() && kind->get<std::string>() == "fixed";
    for (auto it = zero->begin(); it != zero->end(); ++it) {
      const bool used = it.key() == "kind" || (fixed && (it.key() == "frontAdc" || it.key() == "rearAdc"));
      if (!used) out.push_back("zeroMode." + it.key());
    }
  }
  return out;
}

// Checks run in order and stop at the first failure; `bits` is the recording's used ADC width,
// separate from s.adc_bits.
kinetrix::Status validate_process_settings(const ProcessSettings& s, double rate_hz, int bits) {
  if (s.adc_bits < 8 || s.adc_bits > 16) {
    return kinetrix::Error{fmt::format("adcBits must be between 8 and 16, got {}", s.adc_bits)};
  }
  const std::pair<const char*, double> positive[] = {
      {"frontSensorTravel", s.front_sensor_travel}, {"rearSensorTravel", s.rear_sensor_travel},
      {"forkTravel", s.fork_travel},                {"shockTravel", s.shock_travel},
      {"filterCutoffHz", s.filter_cutoff_hz},       {"speedZoneSplit", s.speed_zone_split},
  };
  for (const auto& [key, value] : positive) {
    // NaN and infinities fail too, since !(value > 0) holds for NaN.
    if (!std::isfinite(value) || !(value > 0)) {
      return kinetrix::Error{fmt::format("{} must be a positive number, got {}", key, format_number(value))};
    }
  }
  const std::pair<const char*, double> non_negative[] = {
      {"strokeThresh", s.stroke_thresh},
      {"minStrokeMm", s.min_stroke_mm},
      {"minIdleMs", s.min_idle_ms},
      {"brakeThreshold", s.brake_threshold},
  };
  for (const auto& [key, value] : non_negative) {
    if (!std::isfinite(value) || value < 0) {
      return kinetrix::Error{fmt::format("{} must be zero or more, got {}", key, format_number(value))};
    }
  }
  // Written as a negated test so a NaN also fails.
  if (!(s.bottom_out_pct > 0 && s.bottom_out_pct <= 100)) {
    return kinetrix::Error{fmt::format("bottomOutPct must be in (0, 100], got {}", format_number(s.bottom_out_pct))};
  }
  const double nyquist = rate_hz / 2;
  // At 200 Hz the Nyquist frequency is 100 Hz, so a 100 Hz cutoff fails and 99.9 Hz passes; a NaN
  // rate fails as well.
  if (!(s.filter_cutoff_hz < nyquist)) {
    return kinetrix::Error{fmt::format("filterCutoffHz ({} Hz) must be below the recording's Nyquist frequency ({} Hz)",
                             format_number(s.filter_cutoff_hz), format_number(nyquist))};
  }
  if (s.zero_mode.fixed) {
    // Largest count the ADC can give: 12 bits gives 4095, so frontAdc 5000 is refused.
    const int64_t max = (int64_t{1} << bits) - 1;
    const std::pair<const char*, int64_t> counts[] = {{"frontAdc", s.zero_mode.front_adc},
                                                       {"rearAdc", s.zero_mode.rear_adc}};
    for (const auto& [key, count] : counts) {
      if (count > max) {
        return kinetrix::Error{
            fmt::format("zeroMode.{} ({}) exceeds this recording's {}-bit ADC range (0..={})", key, count, bits, max)};
      }
    }
  }
  return kinetrix::Done{};
}

// One raw count through the same normalisation and front zero as the front channel, without
// filtering.
double Processed::front_raw(uint16_t count) const {
  return normalise_counts(count, max_count, settings.front_sensor_travel, settings.invert) - zero_front_mm;
}

// Rear wheel travel of one raw count: sensor travel less the rear zero, through the sensor curve.
double Processed::rear_raw(uint16_t count) const {
  return sensor_curve.forward(normalise_counts(count, max_count, settings.rear_sensor_travel, settings.invert) -
                              zero_rear_mm);
}

double Processed::shock_raw(uint16_t count) const {
  const double s = normalise_counts(count, max_count, settings.rear_sensor_travel, settings.invert) - zero_rear_mm;
  // When the sensor sits on the shock its travel is the stroke; otherwise the wheel travel is
  // mapped back through the shock curve.
  return sensor_on_shock ? s : shock_curve.inverse(sensor_curve.forward(s));
}

// Adds the capacities of the channel, balance and frame buffers to the object's own size.
std::size_t Processed::memory_bytes() const {
  std::size_t bytes = sizeof(Processed);
  for (const auto* end : {&front, &rear, &shock}) {
    if (*end) {
      bytes += (*end)->travel.capacity() * sizeof(float) + (*end)->velocity.capacity() * sizeof(float) +
               (*end)->strokes.capacity() * sizeof(Stroke);
    }
  }
  if (balance) bytes += balance->capacity() * sizeof(float);
  if (frame) {
    for (const auto& c : *frame) bytes += c.capacity() * sizeof(int16_t);
  }
  return bytes;
}

// Runs every check that needs no sample data, in order: settings JSON, its values against the
// recording's rate and used bits, the map JSON, both curves, then the rear wheel travel at full
// shock stroke. Each error prefix tells which input failed.
kinetrix::Result<ProcessPlan> plan_process(const Recording& rec, std::string_view settings_json,
                                           std::string_view maps_json) {
  ProcessPlan plan;
  plan.bits = used_bits(rec);
  auto sj = parse_json(settings_json);
  if (!sj) return kinetrix::Error{"invalid settings JSON: " + sj.error()};
  auto settings = read_process_settings(sj.value());
  if (!settings) return kinetrix::Error{"invalid settings JSON: " + settings.error()};
  plan.settings = settings.value();
  if (auto st = validate_process_settings(plan.settings, rec.rate_hz, plan.bits); !st) {
    return kinetrix::Error{"invalid DAQ settings: " + st.error()};
  }
  auto mj = parse_json(maps_json);
  if (!mj) return kinetrix::Error{"invalid travel map JSON: " + mj.error()};
  auto maps = read_rear_curves(mj.value());
  if (!maps) return kinetrix::Error{"invalid travel map JSON: " + maps.error()};
  plan.maps = std::move(maps).value();
  if (auto st = validate_travel_map(plan.maps.sensor); !st) {
    return kinetrix::Error{"invalid rear sensor curve: " + st.error()};
  }
  if (auto st = validate_travel_map(plan.maps.shock); !st) {
    return kinetrix::Error{"invalid rear shock curve: " + st.error()};
  }
  // Wheel travel at shockTravel through the shock curve; it must be finite and positive because
  // run_process stores it as total_rear and balance_channel divides by it.
  plan.rear_total = TravelCurve(plan.maps.shock).forward(plan.settings.shock_travel);
  if (!std::isfinite(plan.rear_total) || !(plan.rear_total > 0)) {
    return kinetrix::Error{fmt::format(
        "invalid DAQ settings: the shock curve gives no rear wheel travel at shockTravel {} mm; check that it covers "
        "the shock stroke",
        format_number(plan.settings.shock_travel))};
  }
  return plan;
}

namespace {

// The travel columns normalised to sensor millimetres and filtered side by
// side, each in a buffer that holds the filter's padding around the samples;
// a column the recording lacks stays empty.
struct FilteredTravel {
  std::vector<double> front;
  std::vector<double> sensor;
  // Samples of each column start at this offset in its buffer.
  std::size_t pad = 0;
};

kinetrix::Result<FilteredTravel> filtered_travel(const Recording& rec, const ProcessSettings& s, double max_count) {
  FilteredTravel out;
  // Without a travel column both buffers stay empty and no filter is designed.
  if (!rec.front_disp && !rec.rear_disp) return out;
  const std::size_t n = rec.rows;
  // One prefix serves both columns: front whenever a front column exists, rear otherwise.
  const std::string which = rec.front_disp ? "cannot filter front travel: " : "cannot filter rear travel: ";
  const auto design = butterworth_lowpass_hz(kFilterOrder, s.filter_cutoff_hz, rec.rate_hz);
  if (!design) return kinetrix::Error{which + design.error()};
  // The padding depends only on the design, so both columns share it.
  out.pad = zero_phase_padding(design.value());
  std::vector<std::vector<double>*> columns;
  if (rec.front_disp) {
    KINETRIX_CHECK(rec.front_disp->size() == n, "the front travel column holds one value per row");
    out.front = normalised(*rec.front_disp, out.pad, max_count, s.front_sensor_travel, s.invert);
    columns.push_back(&out.front);
  }
  if (rec.rear_disp) {
    KINETRIX_CHECK(rec.rear_disp->size() == n, "the rear travel column holds one value per row");
    out.sensor = normalised(*rec.rear_disp, out.pad, max_count, s.rear_sensor_travel, s.invert);
    columns.push_back(&out.sensor);
  }
  // Both columns are filtered together over n samples, in place inside their padded buffers.
  if (auto st = zero_phase_filter_padded(design.value(), columns, n); !st) return kinetrix::Error{which + st.error()};
  return out;
}

// The zero of one end: the fixed ADC count's travel, or the smallest filtered
// travel; 0 when there is none.
double travel_zero(std::span<const double> x, bool fixed, int64_t adc, double max_count, double sensor_travel,
                   bool invert) {
  // With a fixed zero the ADC count is normalised exactly as the samples are; otherwise the
  // smallest finite filtered travel is the zero.
  const double zero =
      fixed ? normalise_counts(static_cast<double>(adc), max_count, sensor_travel, invert) : finite_min(x);
  return std::isnan(zero) ? 0 : zero;
}

// The rear end from the filtered sensor travel x: wheel travel through the
// sensor map, and the shock stroke, which reuses x (the sensor itself when it
// sits on the shock, else the wheel travel mapped back through the shock map),
// in one pass. `wheel` is a spare buffer.
void rear_channels(Processed& p, std::span<double> x, std::vector<double> wheel, double rate) {
  const std::size_t n = x.size();
  const double zero = p.zero_rear_mm;
  wheel.resize(n);
  // Starts as NaN: !(v <= max) holds for any finite v while max is NaN, so the first finite value
  // seeds the maximum; with none it stays NaN.
  double max = std::numeric_limits<double>::quiet_NaN();
  // Lookup hints carried from sample to sample into the curve calls.
  std::size_t sensor_hint = 0, shock_hint = 0;
  const bool on_shock = p.sensor_on_shock;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = x[i] - zero;
    if (std::isfinite(v) && !(v <= max)) max = v;
    // Negative and NaN zeroed travel reaches the sensor curve as 0.
    const double w = p.sensor_curve.forward(std::isnan(v) || v < 0 ? 0.0 : v, sensor_hint);
    wheel[i] = w;
    // x is overwritten in place with the shock stroke, so its filtered travel is gone once this
    // loop ends.
    x[i] = on_shock ? v : p.shock_curve.inverse(w, shock_hint);
  }
  p.sensor_max_mm = max;
  // Both inputs are already zeroed, hence a zero of 0.
  p.rear = make_channel(wheel, 0.0, rate, p.settings);
  // Frees the wheel buffer before the shock channel allocates its own.
  wheel = {};
  p.shock = make_channel(x, 0.0, rate, p.settings);
}

}  // namespace

kinetrix::Result<Processed> run_process(const Recording& rec, ProcessPlan plan) {
  Processed p;
  p.settings = plan.settings;
  p.bits = plan.bits;
  p.maps = std::move(plan.maps);
  p.sensor_curve = TravelCurve(p.maps.sensor);
  p.shock_curve = TravelCurve(p.maps.shock);
  // Equal maps mean the sensor measures the shock, so its zeroed travel serves as the stroke
  // directly.
  p.sensor_on_shock = p.maps.sensor == p.maps.shock;
  p.total_front = p.settings.fork_travel;
  p.total_rear = plan.rear_total;
  p.total_shock = p.settings.shock_travel;

  const ProcessSettings& s = p.settings;
  const double rate = rec.rate_hz;
  // Largest count for the used bits: 2^12 − 1 = 4095 at 12 bits.
  p.max_count = std::ldexp(1.0, p.bits) - 1;
  auto filtered = filtered_travel(rec, s, p.max_count);
  if (!filtered) return kinetrix::Error{filtered.error()};
  FilteredTravel& t = filtered.value();
  const std::size_t n = rec.rows;

  std::vector<double> spare;  // a freed buffer, reused for the wheel travel
  if (rec.front_disp) {
    // A view of the n filtered samples, past the padding.
    const std::span<double> x(t.front.data() + t.pad, n);
    const double zero = travel_zero(x, s.zero_mode.fixed, s.zero_mode.front_adc, p.max_count, s.front_sensor_travel,
                                    s.invert);
    p.zero_front_mm = zero;
    p.front = make_channel(x, zero, rate, s);
    // The front buffer is finished once its channel is made and becomes the wheel buffer for
    // rear_channels.
    spare = std::move(t.front);
  }
  if (rec.rear_disp) {
    const std::span<double> x(t.sensor.data() + t.pad, n);
    p.zero_rear_mm = travel_zero(x, s.zero_mode.fixed, s.zero_mode.rear_adc, p.max_count, s.rear_sensor_travel,
                                 s.invert);
    // spare is empty here when the recording has no front column; rear_channels then grows it
    // itself.
    rear_channels(p, x, std::move(spare), rate);
    // The sensor buffer, now holding the shock stroke already turned into p.shock, becomes
    // balance_channel's scratch.
    spare = std::move(t.sensor);
  }
  if (p.front && p.rear) {
    // Balance needs both ends, as percentages of fork travel and total rear wheel travel.
    p.balance = balance_channel(*p.front, *p.rear, p.total_rear, s.fork_travel, rate, spare);
  }
  // Released before levelling allocates the frame columns.
  spare = {};
  // Levelling reads only the recording, so whatever kind it reports leaves the travel channels as
  // they are.
  LevelResult level = level_frame_imu(rec);
  p.imu_level = level.level;
  p.frame = std::move(level.frame);
  return p;
}

// Members print in insertion order because OrderedJson keeps it; non-finite numbers become null
// through write_json.
std::string process_report_json(const Recording& rec, const Processed& p,
                                 const std::vector<std::string_view>& channels) {
  OrderedJson j;
  // 12000 rows at 200 Hz give 60 s.
  j["durationS"] = static_cast<double>(rec.rows) / rec.rate_hz;
  j["rateHz"] = rec.rate_hz;
  OrderedJson total;
  total["front"] = p.total_front;
  total["rear"] = p.total_rear;
  total["shock"] = p.total_shock;
  j["totalTravel"] = std::move(total);
  OrderedJson zero;
  zero["frontMm"] = p.zero_front_mm;
  zero["rearMm"] = p.zero_rear_mm;
  j["zero"] = std::move(zero);
  OrderedJson counts;
  counts["front"] = p.front ? p.front->strokes.size() : 0;
  counts["rear"] = p.rear ? p.rear->strokes.size() : 0;
  counts["shock"] = p.shock ? p.shock->strokes.size() : 0;
  j["strokeCounts"] = std::move(counts);
  // Set only when a rear column was processed; a present but NaN maximum still prints as null.
  if (p.sensor_max_mm) {
    j["sensorMaxMm"] = *p.sensor_max_mm;
  } else {
    j["sensorMaxMm"] = nullptr;
  }
  OrderedJson keys = OrderedJson::array();
  for (std::string_view k : channels) keys.push_back(std::string(k));
  j["channels"] = std::move(keys);
  OrderedJson level;
  level["kind"] = level_kind_name(p.imu_level.kind);
  // Angles appear only when levelling was applied.
  if (p.imu_level.kind == ImuLevel::Kind::Applied) {
    level["pitchDeg"] = p.imu_level.pitch_deg;
    level["rollDeg"] = p.imu_level.roll_deg;
    level["yawDeg"] = p.imu_level.yaw_deg;
  }
  j["imuLevel"] = std::move(level);
  return write_json(j);
}

}  // namespace sondrel
