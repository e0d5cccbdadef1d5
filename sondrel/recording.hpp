// The recording's vocabulary: the column slots, the decoded `Recording` with
// its `DecodeReport` (and the report's JSON), the units of the stored values,
// and the GPS fixes. Everything above the decoders speaks these types.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sondrel {

// Column slots the engine understands.
enum Slot : int {
  kSlotCount = 0,
  kSlotTime = 1,
  kSlotFrontDisp = 2,
  kSlotRearDisp = 3,
  kSlotGpsLong = 4,
  kSlotGpsLat = 5,
  kSlotGpsSpeed = 6,
  kSlotFlag = 7,
  kSlotMicros = 8,
  kSlotBrake1 = 9,
  kSlotBrake2 = 10,
  kSlotImuFirst = 11,
};
inline constexpr int kImuColumns = 24;
inline constexpr int kSlots = kSlotImuFirst + kImuColumns;

// Key of a slot; the IMU keys come in the engine's IMU order.
std::string_view slot_key(int slot);
// Slot of a column key, or -1.
int slot_for_key(std::string_view key);
// True for an IMU slot holding an acceleration (not a rotation rate).
bool is_acceleration_slot(int slot);

enum class RecordingFormat { V5, Legacy, Byb };
std::string_view format_name(RecordingFormat format);

// Why rows were cut from the head or the tail of a recording.
enum class TrimReason : uint8_t { None, Invalid, PartialRow, NulPadding, CountWrap, StaleSectors };
std::string_view trim_reason_name(TrimReason reason);

struct Trim {
  uint64_t rows = 0;
  uint64_t bytes = 0;
  TrimReason reason = TrimReason::None;
  bool operator==(const Trim&) const = default;
};

struct AdcBitsReport {
  int configured = 12;
  std::optional<int> detected;
  int used = 12;
  std::optional<uint32_t> max_reading;
  bool operator==(const AdcBitsReport&) const = default;
};

struct RailPct {
  double low_pct = 0;
  double high_pct = 0;
  bool operator==(const RailPct&) const = default;
};

struct SlackMicros {
  int64_t min = 0;
  double mean = 0;
  bool operator==(const SlackMicros&) const = default;
};

struct DeviceParams {
  bool invert = false;
  bool level = true;
  bool operator==(const DeviceParams&) const = default;
};

struct DecodeReport {
  RecordingFormat format = RecordingFormat::V5;
  uint64_t rows = 0;
  uint64_t skipped_rows = 0;
  Trim trimmed_head;
  Trim trimmed_tail;
  std::optional<double> detected_rate_hz;
  double configured_rate_hz = 0;
  AdcBitsReport adc_bits;
  std::vector<std::string> channels;
  std::optional<RailPct> front_rail;
  std::optional<RailPct> rear_rail;
  std::vector<std::pair<std::string, double>> imu_clipped_pct;  // sorted by key
  std::optional<SlackMicros> slack_micros;
  uint64_t gap_count = 0;
  std::optional<DeviceParams> device;
  bool operator==(const DecodeReport&) const = default;
};

// The report as JSON text, members in their documented order.
std::string report_json(const DecodeReport& report);

struct GpsFix {
  double longitude = 0;
  double latitude = 0;
  uint32_t row = 0;
  float speed_knots = 0;
  bool operator==(const GpsFix&) const = default;
};

// A place where the sample counter jumped: `missing` samples before `row`.
struct Gap {
  uint32_t row = 0;
  uint64_t missing = 0;
  bool operator==(const Gap&) const = default;
};

struct ImuColumn {
  int index = 0;  // position in the IMU order, 0..23
  std::vector<int16_t> samples;  // hundredths of m/s² or rad/s
  bool operator==(const ImuColumn&) const = default;
};

// A decoded recording. Columns hold one value per accepted row.
struct Recording {
  DecodeReport report;
  double rate_hz = 0;
  std::size_t rows = 0;
  std::optional<std::vector<uint16_t>> front_disp;
  std::optional<std::vector<uint16_t>> rear_disp;
  std::optional<std::vector<uint16_t>> brake_1;
  std::optional<std::vector<uint16_t>> brake_2;
  std::vector<ImuColumn> imu;  // present columns in IMU order
  std::vector<GpsFix> gps;
  std::vector<uint32_t> flag_marks;  // row indices
  std::vector<Gap> gaps;

  // Bytes held by the columns and lists.
  std::size_t memory_bytes() const;
  bool operator==(const Recording&) const = default;
};

// --- Units of the stored values ---------------------------------------------

// GPS speeds are stored in knots and reported in km/h.
inline constexpr double kKnotsToKmh = 1.852;
// Accelerations are stored in hundredths of m/s², 981 to the g.
inline constexpr double kAccUnitsPerG = 981;
inline constexpr double kAccScale = 1.0 / kAccUnitsPerG;
// Rotation rates are stored in hundredths of rad/s.
inline constexpr double kGyroScale = 0.01;

// A value in stored units as a 16-bit sample: nearest integer, halves away
// from zero, saturated to the 16-bit range; NaN gives 0.
inline int16_t round_to_sample(double v) {
  v = v == v ? v : 0.0;
  v = std::min(std::max(v, -32768.0), 32767.0);
  auto i = static_cast<int32_t>(v);  // toward zero, exact in this range
  const double frac = v - static_cast<double>(i);
  i += static_cast<int32_t>(frac >= 0.5) - static_cast<int32_t>(frac <= -0.5);
  return static_cast<int16_t>(i);
}

// round_to_sample for a finite v below 2^31 in magnitude, which the caller
// makes sure of: rounded in 32 bits first and saturated after, which gives
// the same sample. Free of branches, so that loops over it stay straight (in
// WebAssembly the conversion also needs no NaN or range handling).
inline int16_t round_bounded_to_sample(double v) {
  auto i = static_cast<int32_t>(v);  // toward zero, exact
  const double frac = v - static_cast<double>(i);
  i += static_cast<int32_t>(frac >= 0.5) - static_cast<int32_t>(frac <= -0.5);
  i = i < -32768 ? -32768 : i;
  i = i > 32767 ? 32767 : i;
  return static_cast<int16_t>(i);
}

// --- GPS fixes ------------------------------------------------------------------

// A fix usable as a position: latitude and longitude finite and not both 0.
inline bool fix_has_position(const GpsFix& f) {
  return !(f.latitude == 0 && f.longitude == 0) && std::isfinite(f.latitude) && std::isfinite(f.longitude);
}

// Speed in km/h of a fix with a position and a finite speed; nothing otherwise.
inline std::optional<double> fix_speed_kmh(const GpsFix& f) {
  if (!fix_has_position(f)) return std::nullopt;
  const double v = static_cast<double>(f.speed_knots) * kKnotsToKmh;
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Index of the fix in force at row i (the last whose row is at most i), or
// nothing before the first fix.
std::optional<std::size_t> fix_index_at(const std::vector<GpsFix>& fixes, std::size_t i);

}  // namespace sondrel
