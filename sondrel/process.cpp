#include "process.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "number_format.hpp"
#include "signal.hpp"

namespace sondrel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kFilterOrder = 5;

Error json_error(std::string_view key, std::string_view expected, const Json& got) {
  return Error{fmt::format("member {} must be {}, got {}", json_quote(key), expected, write_json(got))};
}

Status read_double(const Json& obj, std::string_view key, double& out) {
  auto r = read_number(obj, key);
  if (!r) return Error{r.error()};
  if (r.value()) out = *r.value();
  return Done{};
}

Status read_ranged_integer(const Json& obj, std::string_view key, int64_t lo, int64_t hi, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return Done{};
  auto r = read_integer(obj, key);
  if (!r || *r.value() < lo || *r.value() > hi) {
    return json_error(key, fmt::format("an integer from {} to {}", lo, hi), *it);
  }
  out = *r.value();
  return Done{};
}

// Smallest and largest finite values; NaN when there are none.
double finite_min(const std::vector<double>& v) {
  double m = kNaN;
  for (double x : v) {
    if (std::isfinite(x) && !(x >= m)) m = x;
  }
  return m;
}

double finite_max(const std::vector<double>& v) {
  double m = kNaN;
  for (double x : v) {
    if (std::isfinite(x) && !(x <= m)) m = x;
  }
  return m;
}

// Normalised travel of a count column, filtered.
Result<std::vector<double>> filtered_travel(const std::vector<uint16_t>& counts, double max_count, double length,
                                            bool invert, const Result<Sections>& design) {
  if (!design) return Error{design.error()};
  std::vector<double> buf(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) buf[i] = normalise_counts(counts[i], max_count, length, invert);
  if (auto s = zero_phase_filter_in_place(design.value(), buf); !s) return Error{s.error()};
  return buf;
}

// Stores travel and its gradient as 32-bit channels and finds the strokes.
EndChannel make_channel(const std::vector<double>& x, double rate, const ProcessSettings& s) {
  const std::size_t n = x.size();
  const double h = 1.0 / rate;
  const double two_h = 2.0 * h;
  auto velocity = [&](std::size_t i) -> double {
    if (n < 2) return 0.0;
    if (i == 0) return (x[1] - x[0]) / h;
    if (i + 1 == n) return (x[n - 1] - x[n - 2]) / h;
    return (x[i + 1] - x[i - 1]) / two_h;
  };
  EndChannel ch;
  ch.travel.resize(n);
  ch.velocity.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    ch.travel[i] = static_cast<float>(x[i]);
    ch.velocity[i] = static_cast<float>(velocity(i));
  }
  StrokeParams params{rate, s.stroke_thresh, s.min_stroke_mm, s.min_idle_ms};
  ch.strokes = detect_strokes_with(n, [&](std::size_t i) { return x[i]; }, velocity, params);
  return ch;
}

std::vector<float> balance_channel(const EndChannel& front, const EndChannel& rear, double rear_total,
                                   double fork_travel, double rate) {
  const std::size_t n = std::min(front.travel.size(), rear.travel.size());
  std::vector<double> bias(n);
  for (std::size_t i = 0; i < n; ++i) {
    bias[i] = (static_cast<double>(rear.travel[i]) / rear_total - static_cast<double>(front.travel[i]) / fork_travel) *
              100;
  }
  double wd = std::round(rate * 0.25);
  if (!(wd >= 0)) wd = 0;
  const std::size_t w = wd > static_cast<double>(n) ? n : static_cast<std::size_t>(wd);
  std::vector<float> out(n);
  // Running sum of the finite values in [i - w, i + w], clipped to the data.
  double sum = 0;
  std::size_t count = 0;
  std::size_t hi = 0;  // next sample to enter
  std::size_t lo = 0;  // next sample to leave
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t want_hi = std::min(n, i + w + 1);
    for (; hi < want_hi; ++hi) {
      if (std::isfinite(bias[hi])) {
        sum += bias[hi];
        ++count;
      }
    }
    const std::size_t want_lo = i > w ? i - w : 0;
    for (; lo < want_lo; ++lo) {
      if (std::isfinite(bias[lo])) {
        sum -= bias[lo];
        --count;
      }
    }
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
  return "fixedMount";
}

int used_bits(const Recording& rec) { return std::clamp(rec.report.adc_bits.used, 1, 16); }

}  // namespace

Result<ProcessSettings> read_process_settings(const Json& v) {
  if (!v.is_object()) return Error{fmt::format("expected an object, got {}", json_type_name(v))};
  ProcessSettings s;
  int64_t bits = s.adc_bits;
  if (auto st = read_ranged_integer(v, "adcBits", 0, 255, bits); !st) return Error{st.error()};
  s.adc_bits = static_cast<int>(bits);
  auto invert = read_bool(v, "invert");
  if (!invert) return Error{invert.error()};
  if (invert.value()) s.invert = *invert.value();
  const std::pair<const char*, double*> numbers[] = {
      {"frontSensorTravel", &s.front_sensor_travel}, {"rearSensorTravel", &s.rear_sensor_travel},
      {"forkTravel", &s.fork_travel},                {"shockTravel", &s.shock_travel},
      {"filterCutoffHz", &s.filter_cutoff_hz},       {"strokeThresh", &s.stroke_thresh},
      {"minStrokeMm", &s.min_stroke_mm},             {"minIdleMs", &s.min_idle_ms},
      {"bottomOutPct", &s.bottom_out_pct},           {"speedZoneSplit", &s.speed_zone_split},
      {"brakeThreshold", &s.brake_threshold},
  };
  for (const auto& [key, out] : numbers) {
    if (auto st = read_double(v, key, *out); !st) return Error{st.error()};
  }
  if (auto it = v.find("zeroMode"); it != v.end()) {
    if (!it->is_object()) return json_error("zeroMode", "an object", *it);
    auto kind = require_string(*it, "kind");
    if (!kind) return Error{"zeroMode: " + kind.error()};
    if (kind.value() == "minFiltered") {
      s.zero_mode.fixed = false;
    } else if (kind.value() == "fixed") {
      s.zero_mode.fixed = true;
      for (const char* key : {"frontAdc", "rearAdc"}) {
        if (it->find(key) == it->end()) return Error{fmt::format("zeroMode: missing member {}", json_quote(key))};
        int64_t& out = std::string_view(key) == "frontAdc" ? s.zero_mode.front_adc : s.zero_mode.rear_adc;
        if (auto st = read_ranged_integer(*it, key, 0, 65535, out); !st) return Error{"zeroMode: " + st.error()};
      }
    } else {
      return Error{fmt::format("zeroMode: unknown kind {}", json_quote(kind.value()))};
    }
  }
  auto brake1 = read_string(v, "brake1");
  if (!brake1) return Error{brake1.error()};
  if (brake1.value()) {
    if (*brake1.value() == "front") s.brake1_rear = false;
    else if (*brake1.value() == "rear") s.brake1_rear = true;
    else return Error{fmt::format("member \"brake1\" must be \"front\" or \"rear\", got {}", json_quote(*brake1.value()))};
  }
  return s;
}

Status validate_process_settings(const ProcessSettings& s, double rate_hz, int bits) {
  if (s.adc_bits < 8 || s.adc_bits > 16) return Error{fmt::format("adcBits must be between 8 and 16, got {}", s.adc_bits)};
  const std::pair<const char*, double> positive[] = {
      {"frontSensorTravel", s.front_sensor_travel}, {"rearSensorTravel", s.rear_sensor_travel},
      {"forkTravel", s.fork_travel},                {"shockTravel", s.shock_travel},
      {"filterCutoffHz", s.filter_cutoff_hz},       {"speedZoneSplit", s.speed_zone_split},
  };
  for (const auto& [key, value] : positive) {
    if (!std::isfinite(value) || !(value > 0)) {
      return Error{fmt::format("{} must be a positive number, got {}", key, format_number(value))};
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
      return Error{fmt::format("{} must be zero or more, got {}", key, format_number(value))};
    }
  }
  if (!(s.bottom_out_pct > 0 && s.bottom_out_pct <= 100)) {
    return Error{fmt::format("bottomOutPct must be in (0, 100], got {}", format_number(s.bottom_out_pct))};
  }
  const double nyquist = rate_hz / 2;
  if (!(s.filter_cutoff_hz < nyquist)) {
    return Error{fmt::format("filterCutoffHz ({} Hz) must be below the recording's Nyquist frequency ({} Hz)",
                             format_number(s.filter_cutoff_hz), format_number(nyquist))};
  }
  if (s.zero_mode.fixed) {
    const int64_t max = (int64_t{1} << bits) - 1;
    const std::pair<const char*, int64_t> counts[] = {{"frontAdc", s.zero_mode.front_adc},
                                                       {"rearAdc", s.zero_mode.rear_adc}};
    for (const auto& [key, count] : counts) {
      if (count > max) {
        return Error{fmt::format("zeroMode.{} ({}) exceeds this recording's {}-bit ADC range (0..={})", key, count,
                                 bits, max)};
      }
    }
  }
  return Done{};
}

Status zero_phase_filter_in_place(const Sections& sections, std::vector<double>& buf) {
  if (sections.empty()) return SignalError::invalid_coefficients(kNoSectionsDetail);
  for (const Section& s : sections) {
    if (s[3] != 1.0) return SignalError::invalid_coefficients(kA0Detail);
  }
  auto zi = steady_state(sections);
  if (!zi) return Error{zi.error()};
  const std::size_t pad = zero_phase_padding(sections);
  const std::size_t n = buf.size();
  if (n <= pad) return SignalError::too_short(n, pad);

  // Odd extension at both ends: [pad | samples | pad].
  buf.resize(n + 2 * pad);
  std::copy_backward(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n),
                     buf.begin() + static_cast<std::ptrdiff_t>(n + pad));
  const double first = buf[pad];
  const double last = buf[pad + n - 1];
  for (std::size_t i = 0; i < pad; ++i) {
    buf[i] = 2.0 * first - buf[2 * pad - i];
    buf[pad + n + i] = 2.0 * last - buf[pad + n - 2 - i];
  }
  auto scaled = [&](double factor) {
    std::vector<SectionState> st(zi.value().size());
    for (std::size_t j = 0; j < st.size(); ++j) st[j] = {zi.value()[j][0] * factor, zi.value()[j][1] * factor};
    return st;
  };
  std::vector<SectionState> state = scaled(buf.front());
  cascade_filter(sections, buf, state);
  std::reverse(buf.begin(), buf.end());
  state = scaled(buf.front());
  cascade_filter(sections, buf, state);
  std::reverse(buf.begin(), buf.end());
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(pad));
  buf.resize(n);
  return Done{};
}

double Processed::front_raw(uint16_t count) const {
  const double max = std::ldexp(1.0, bits) - 1;
  return normalise_counts(count, max, settings.front_sensor_travel, settings.invert) - zero_front_mm;
}

double Processed::rear_raw(uint16_t count) const {
  const double max = std::ldexp(1.0, bits) - 1;
  return sensor_curve.forward(normalise_counts(count, max, settings.rear_sensor_travel, settings.invert) - zero_rear_mm);
}

double Processed::shock_raw(uint16_t count) const {
  const double max = std::ldexp(1.0, bits) - 1;
  const double s = normalise_counts(count, max, settings.rear_sensor_travel, settings.invert) - zero_rear_mm;
  return sensor_on_shock ? s : shock_curve.inverse(sensor_curve.forward(s));
}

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

Result<ProcessPlan> plan_process(const Recording& rec, std::string_view settings_json, std::string_view maps_json) {
  ProcessPlan plan;
  plan.bits = used_bits(rec);
  auto sj = parse_json(settings_json);
  if (!sj) return Error{"invalid settings JSON: " + sj.error()};
  auto settings = read_process_settings(sj.value());
  if (!settings) return Error{"invalid settings JSON: " + settings.error()};
  plan.settings = settings.value();
  if (auto st = validate_process_settings(plan.settings, rec.rate_hz, plan.bits); !st) {
    return Error{"invalid DAQ settings: " + st.error()};
  }
  auto mj = parse_json(maps_json);
  if (!mj) return Error{"invalid travel map JSON: " + mj.error()};
  auto maps = read_rear_curves(mj.value());
  if (!maps) return Error{"invalid travel map JSON: " + maps.error()};
  plan.maps = std::move(maps).value();
  if (auto st = validate_travel_map(plan.maps.sensor); !st) return Error{"invalid rear sensor curve: " + st.error()};
  if (auto st = validate_travel_map(plan.maps.shock); !st) return Error{"invalid rear shock curve: " + st.error()};
  plan.rear_total = TravelCurve(plan.maps.shock).forward(plan.settings.shock_travel);
  if (!std::isfinite(plan.rear_total) || !(plan.rear_total > 0)) {
    return Error{fmt::format(
        "invalid DAQ settings: the shock curve gives no rear wheel travel at shockTravel {} mm; check that it covers "
        "the shock stroke",
        format_number(plan.settings.shock_travel))};
  }
  return plan;
}

Result<Processed> run_process(const Recording& rec, ProcessPlan plan) {
  Processed p;
  p.settings = plan.settings;
  p.bits = plan.bits;
  p.maps = std::move(plan.maps);
  p.sensor_curve = TravelCurve(p.maps.sensor);
  p.shock_curve = TravelCurve(p.maps.shock);
  p.sensor_on_shock = p.maps.sensor == p.maps.shock;
  p.total_front = p.settings.fork_travel;
  p.total_rear = plan.rear_total;
  p.total_shock = p.settings.shock_travel;

  const ProcessSettings& s = p.settings;
  const double rate = rec.rate_hz;
  const double max_count = std::ldexp(1.0, p.bits) - 1;
  std::optional<Result<Sections>> design;
  auto sections = [&]() -> const Result<Sections>& {
    if (!design) design.emplace(butterworth_lowpass_hz(kFilterOrder, s.filter_cutoff_hz, rate));
    return *design;
  };

  if (rec.front_disp) {
    auto x = filtered_travel(*rec.front_disp, max_count, s.front_sensor_travel, s.invert, sections());
    if (!x) return Error{"cannot filter front travel: " + x.error()};
    std::vector<double>& buf = x.value();
    double zero = s.zero_mode.fixed
                      ? normalise_counts(static_cast<double>(s.zero_mode.front_adc), max_count, s.front_sensor_travel,
                                         s.invert)
                      : finite_min(buf);
    if (std::isnan(zero)) zero = 0;
    for (double& v : buf) v -= zero;
    p.zero_front_mm = zero;
    p.front = make_channel(buf, rate, s);
  }

  if (rec.rear_disp) {
    auto x = filtered_travel(*rec.rear_disp, max_count, s.rear_sensor_travel, s.invert, sections());
    if (!x) return Error{"cannot filter rear travel: " + x.error()};
    std::vector<double>& sensor = x.value();
    double zero = s.zero_mode.fixed
                      ? normalise_counts(static_cast<double>(s.zero_mode.rear_adc), max_count, s.rear_sensor_travel,
                                         s.invert)
                      : finite_min(sensor);
    if (std::isnan(zero)) zero = 0;
    for (double& v : sensor) v -= zero;
    p.zero_rear_mm = zero;
    p.sensor_max_mm = finite_max(sensor);

    std::vector<double> wheel(sensor.size());
    for (std::size_t i = 0; i < sensor.size(); ++i) {
      const double v = sensor[i];
      wheel[i] = p.sensor_curve.forward(std::isnan(v) || v < 0 ? 0.0 : v);
    }
    // The shock stroke reuses the sensor column: the sensor itself when it sits
    // on the shock, else the wheel travel mapped back through the shock map.
    if (!p.sensor_on_shock) {
      for (std::size_t i = 0; i < sensor.size(); ++i) sensor[i] = p.shock_curve.inverse(wheel[i]);
    }
    p.rear = make_channel(wheel, rate, s);
    wheel = {};
    p.shock = make_channel(sensor, rate, s);
  }

  if (p.front && p.rear) {
    p.balance = balance_channel(*p.front, *p.rear, p.total_rear, s.fork_travel, rate);
  }

  LevelResult level = level_frame_imu(rec);
  p.imu_level = level.level;
  p.frame = std::move(level.frame);
  return p;
}

std::string process_report_json(const Recording& rec, const Processed& p,
                                 const std::vector<std::string_view>& channels) {
  OrderedJson j;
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
  if (p.imu_level.kind == ImuLevel::Kind::Applied) {
    level["pitchDeg"] = p.imu_level.pitch_deg;
    level["rollDeg"] = p.imu_level.roll_deg;
    level["yawDeg"] = p.imu_level.yaw_deg;
  }
  j["imuLevel"] = std::move(level);
  return write_json(j);
}

}  // namespace sondrel
