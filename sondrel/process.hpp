// Processing of a decoded recording into suspension channels: settings, ADC
// normalisation, zero-phase filtering and zeroing, travel mapping, velocities,
// strokes, the balance channel and frame IMU levelling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kinetrix/result.hpp>

#include "json_util.hpp"
#include "level.hpp"
#include "recording.hpp"
#include "signal.hpp"
#include "strokes.hpp"
#include "travel.hpp"

namespace sondrel {

struct ZeroMode {
  bool fixed = false;  // false: the smallest filtered travel of the recording
  int64_t front_adc = 0;
  int64_t rear_adc = 0;
};

// What the user chose for processing. Defaults are those of an empty object.
struct ProcessSettings {
  int adc_bits = 12;
  bool invert = true;
  double front_sensor_travel = 200;  // mm
  double rear_sensor_travel = 75;    // mm
  double fork_travel = 160;          // mm
  double shock_travel = 55;          // mm
  double filter_cutoff_hz = 100;
  double stroke_thresh = 70;  // mm/s
  double min_stroke_mm = 2;
  double min_idle_ms = 20;
  double bottom_out_pct = 95;
  ZeroMode zero_mode;
  double speed_zone_split = 250;  // mm/s
  double brake_threshold = 3500;  // counts
  bool brake1_rear = false;       // brake input 1 is wired to the rear brake
};

// Reads the settings object: every member optional, unknown members ignored.
// Errors describe the JSON fault (wrong types, unknown enum values).
kinetrix::Result<ProcessSettings> read_process_settings(const Json& value);

// The members of a settings object that read_process_settings passes over, in
// name order: unknown names, and "zeroMode.<name>" for what its kind does not
// use. The reading stays lenient (stored settings carry members of the page's
// own); this lets a caller say what was ignored.
std::vector<std::string> ignored_settings_members(const Json& value);

// The value rules, first failing one reported, for a recording of the given
// rate and used ADC bits. The text has no prefix.
kinetrix::Status validate_process_settings(const ProcessSettings& s, double rate_hz, int bits);

// ADC counts to millimetres of sensor travel.
inline double normalise_counts(double count, double max_count, double sensor_travel, bool invert) {
  return invert ? sensor_travel * (1 - count / max_count) : sensor_travel * count / max_count;
}

// Filtered travel, velocity and strokes of one suspension end.
struct EndChannel {
  std::vector<float> travel;    // mm, zeroed
  std::vector<float> velocity;  // mm/s
  std::vector<Stroke> strokes;
};

// Everything `process` keeps.
struct Processed {
  ProcessSettings settings;
  int bits = 12;  // the recording's used ADC bits, clamped to 1..16
  double max_count = 4095;  // 2^bits - 1
  RearCurves maps;
  TravelCurve sensor_curve;
  TravelCurve shock_curve;
  bool sensor_on_shock = false;

  std::optional<EndChannel> front;
  std::optional<EndChannel> rear;   // rear wheel
  std::optional<EndChannel> shock;  // shock stroke
  std::optional<std::vector<float>> balance;
  std::optional<FrameImu> frame;  // levelled frame IMU when levelling applied

  double total_front = 0;
  double total_rear = 0;
  double total_shock = 0;
  double zero_front_mm = 0;
  double zero_rear_mm = 0;
  std::optional<double> sensor_max_mm;  // NaN when every sample was NaN
  ImuLevel imu_level;

  // Normalised, zeroed travel of a raw count (front or rear sensor), mm.
  double front_raw(uint16_t count) const;
  // Rear raw channel: the rear sensor's raw travel mapped to wheel travel.
  double rear_raw(uint16_t count) const;
  // Shock raw channel: the rear sensor's raw travel as shock stroke.
  double shock_raw(uint16_t count) const;

  std::size_t memory_bytes() const;
};

// Settings and maps that passed validation, with the rear total travel.
struct ProcessPlan {
  ProcessSettings settings;
  int bits = 12;
  RearCurves maps;
  double rear_total = 0;
};

// Reads and validates the settings and travel maps for this recording. The
// error text is the full message ("invalid DAQ settings: ...", ...).
kinetrix::Result<ProcessPlan> plan_process(const Recording& rec, std::string_view settings_json,
                                           std::string_view maps_json);

// Runs the pipeline. Fails only when a travel column cannot be filtered.
kinetrix::Result<Processed> run_process(const Recording& rec, ProcessPlan plan);

// The ProcessReport JSON, with the keys of the channels available now.
std::string process_report_json(const Recording& rec, const Processed& p,
                                const std::vector<std::string_view>& channels);

}  // namespace sondrel
