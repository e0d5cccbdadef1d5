/*
 * Maps column slots to and from their text keys and names the format and trim-reason values. It
 * serializes a DecodeReport to JSON through OrderedJson, so members come out in the order they are
 * assigned. Small helpers write absent optionals and a None trim reason as JSON null instead of
 * leaving the member out. The file also sums a recording's column capacities and finds the GPS fix
 * in force at a row by binary search over fixes sorted by row.
 */
#include "recording.hpp"

#include <algorithm>

#include "json_util.hpp"

namespace sondrel {
namespace {

// Indexed by slot number, so the order must match the Slot enum and, from kSlotImuFirst on, the
// IMU order.
constexpr std::string_view kSlotKeys[kSlots] = {
    "count",        "time",         "front_disp",   "rear_disp",    "gps_long",     "gps_lat",      "gps_speed",
    "flag",         "micros",       "brake_1",      "brake_2",      "acc_rear_x",   "acc_rear_y",   "acc_rear_z",
    "gyro_rear_x",  "gyro_rear_y",  "gyro_rear_z",  "acc_frame_x",  "acc_frame_y",  "acc_frame_z",  "gyro_frame_x",
    "gyro_frame_y", "gyro_frame_z", "acc_front_x",  "acc_front_y",  "acc_front_z",  "gyro_front_x", "gyro_front_y",
    "gyro_front_z", "acc_bar_x",    "acc_bar_y",    "acc_bar_z",    "gyro_bar_x",   "gyro_bar_y",   "gyro_bar_z",
};

}  // namespace

// A slot outside 0..kSlots−1 gives an empty view instead of reading past the table.
std::string_view slot_key(int slot) { return slot >= 0 && slot < kSlots ? kSlotKeys[slot] : std::string_view{}; }

// Linear scan over all kSlots keys. The first match wins, and an unknown key falls through to -1.
int slot_for_key(std::string_view key) {
  for (int s = 0; s < kSlots; ++s) {
    if (kSlotKeys[s] == key) return s;
  }
  return -1;
}

bool is_acceleration_slot(int slot) {
  // IMU slots come in groups of six per sensor, three acceleration axes and then three rotation
  // rates, so an offset modulo 6 below 3 is an acceleration. For example, slot 17 (acc_frame_x)
  // gives (17−11)%6 = 0, which is true, and slot 20 (gyro_frame_x) gives 3, which is false.
  return slot >= kSlotImuFirst && slot < kSlots && ((slot - kSlotImuFirst) % 6) < 3;
}

std::string_view format_name(RecordingFormat format) {
  switch (format) {
    case RecordingFormat::V5: return "v5";
    case RecordingFormat::Legacy: return "legacy";
    case RecordingFormat::Byb: return "byb";
  }
  // Only reached for a value outside the enumerators.
  return "v5";
}

std::string_view trim_reason_name(TrimReason reason) {
  switch (reason) {
    case TrimReason::None: return "";
    case TrimReason::Invalid: return "invalid";
    case TrimReason::PartialRow: return "partialRow";
    case TrimReason::NulPadding: return "nulPadding";
    case TrimReason::CountWrap: return "countWrap";
    case TrimReason::StaleSectors: return "staleSectors";
  }
  return "";
}

namespace {

OrderedJson trim_json(const Trim& t) {
  OrderedJson j;
  j["rows"] = t.rows;
  j["bytes"] = t.bytes;
  j["reason"] = t.reason == TrimReason::None ? OrderedJson(nullptr) : OrderedJson(trim_reason_name(t.reason));
  return j;
}

OrderedJson rail_json(const std::optional<RailPct>& r) {
  if (!r) return nullptr;
  OrderedJson j;
  j["lowPct"] = r->low_pct;
  j["highPct"] = r->high_pct;
  return j;
}

template <typename T>
OrderedJson optional_json(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

}  // namespace

std::string report_json(const DecodeReport& r) {
  OrderedJson j;
  j["format"] = format_name(r.format);
  j["rows"] = r.rows;
  j["skippedRows"] = r.skipped_rows;
  j["trimmedHead"] = trim_json(r.trimmed_head);
  j["trimmedTail"] = trim_json(r.trimmed_tail);
  j["detectedRateHz"] = optional_json(r.detected_rate_hz);
  j["configuredRateHz"] = r.configured_rate_hz;
  OrderedJson bits;
  bits["configured"] = r.adc_bits.configured;
  bits["detected"] = optional_json(r.adc_bits.detected);
  bits["used"] = r.adc_bits.used;
  bits["maxReading"] = optional_json(r.adc_bits.max_reading);
  j["adcBits"] = std::move(bits);
  j["channels"] = r.channels;
  OrderedJson sat;
  sat["frontRail"] = rail_json(r.front_rail);
  sat["rearRail"] = rail_json(r.rear_rail);
  // Starting from an explicit object makes an empty clipped list serialize as {} rather than null.
  OrderedJson clipped = OrderedJson::object();
  for (const auto& [key, pct] : r.imu_clipped_pct) clipped[key] = pct;
  sat["imuClippedPct"] = std::move(clipped);
  j["saturation"] = std::move(sat);
  if (r.slack_micros) {
    OrderedJson slack;
    slack["min"] = r.slack_micros->min;
    slack["mean"] = r.slack_micros->mean;
    j["slackMicros"] = std::move(slack);
  } else {
    j["slackMicros"] = nullptr;
  }
  j["gapCount"] = r.gap_count;
  if (r.device) {
    OrderedJson dev;
    dev["invert"] = r.device->invert;
    dev["level"] = r.device->level;
    j["device"] = std::move(dev);
  } else {
    j["device"] = nullptr;
  }
  return write_json(j);
}

// Uses capacity rather than size, so reserved but unused space is counted. sizeof(Recording)
// covers the inline members, and each ImuColumn adds its own struct size plus its sample buffer.
std::size_t Recording::memory_bytes() const {
  std::size_t bytes = sizeof(Recording);
  for (const auto* col : {&front_disp, &rear_disp, &brake_1, &brake_2}) {
    if (*col) bytes += (*col)->capacity() * sizeof(uint16_t);
  }
  for (const auto& c : imu) bytes += sizeof(ImuColumn) + c.samples.capacity() * sizeof(int16_t);
  bytes += gps.capacity() * sizeof(GpsFix) + flag_marks.capacity() * sizeof(uint32_t) + gaps.capacity() * sizeof(Gap);
  return bytes;
}

// upper_bound with row < f.row finds the first fix after row i, and the one before it is the last
// fix at or before i. With fixes at rows 10, 100 and 250: i=100 returns 1, i=99 returns 0, and i=5
// hits begin and returns nothing.
std::optional<std::size_t> fix_index_at(const std::vector<GpsFix>& fixes, std::size_t i) {
  auto it = std::upper_bound(fixes.begin(), fixes.end(), i,
                             [](std::size_t row, const GpsFix& f) { return row < f.row; });
  if (it == fixes.begin()) return std::nullopt;
  return static_cast<std::size_t>(it - fixes.begin()) - 1;
}

}  // namespace sondrel
