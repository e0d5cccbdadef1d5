/*
 * Turns the rows a decoder accepted into a finished Recording. The builder's append collects
 * per-slot columns, GPS fix changes, flag rises, gaps and micros totals. build then fills the
 * report from these and the decoder's StreamSummary: it estimates the rate, derives the ADC
 * resolution and the rail and clipping percentages, and finally moves the columns into the
 * recording. report_saturation reads front_ and rear_, which move_columns leaves moved-from, so
 * build must call them in that order.
 */
#include "recording_builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "text_util.hpp"

namespace sondrel {
namespace {

// |value| at or above this counts as a clipped CSV acceleration sample.
constexpr int kCsvClipLevel = 31350;

// A zero whole gives 0 instead of dividing by zero, for example for an empty column.
double percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// BYB input is fixed at 12 bits, and without a travel reading the configured width is used.
// Otherwise, the smallest of 8, 10, 12 or 16 bits that holds the largest reading is the candidate.
AdcBitsReport detect_adc_bits(std::optional<uint32_t> max_reading, int configured, bool byb) {
  AdcBitsReport bits;
  bits.configured = configured;
  bits.max_reading = max_reading;
  if (byb) {
    bits.detected = 12;
    bits.used = 12;
    return bits;
  }
  if (!max_reading) {
    bits.used = configured;
    return bits;
  }
  const uint32_t m = *max_reading;
  const int candidate = m < 256 ? 8 : m < 1024 ? 10 : m < 4096 ? 12 : 16;
  // The candidate is trusted only if the reading exceeds 0.35 of its full scale. For example,
  // m=3000 with 12 configured bits gives candidate 12, and 3000 > 4095·0.35 ≈ 1433, so 12 bits are
  // both detected and used.
  bool trusted = static_cast<double>(m) > (std::ldexp(1.0, candidate) - 1.0) * 0.35;
  if (m < 256 && configured >= 9) trusted = false;
  // For example, m=700 with 12 configured bits gives candidate 10 and passes the 0.35 test (700 >
  // 358), but this rule rejects it. Since 4095 holds 700, the configured 12 bits stay in use.
  if (m >= 256 && m < 1024 && configured >= 11 && m >= 501) trusted = false;
  if (trusted) {
    bits.detected = candidate;
    bits.used = candidate;
  } else {
    // Untrusted: keep the configured width if its full scale holds the reading, otherwise take the
    // candidate. For example, m=5000 with 12 configured bits fails the 0.35 test for 16 bits (5000
    // < 22937), and 4095 < 5000, so 16 bits are used.
    const uint64_t max_configured = (uint64_t{1} << configured) - 1;
    bits.used = m <= max_configured ? configured : candidate;
  }
  return bits;
}

// The high rail is the top code of the used width, for example 4095 at 12 bits. Both counts are
// percentages of the column length, and an empty column gives 0.
RailPct rails(const std::vector<uint16_t>& column, int used_bits) {
  const uint32_t high = (uint32_t{1} << used_bits) - 1;
  uint64_t low_n = 0, high_n = 0;
  for (uint16_t v : column) {
    low_n += v == 0;
    high_n += v == high;
  }
  return RailPct{percent(low_n, column.size()), percent(high_n, column.size())};
}

// Releases spare capacity before the vector is moved out, which matters because memory_bytes
// counts capacity. The source is left moved-from.
template <typename T>
std::vector<T> fitted(std::vector<T>& v) {
  v.shrink_to_fit();
  return std::move(v);
}

}  // namespace

std::string unrecognized_start_error(std::string_view offending) {
  return "unrecognized file format: the start of the file is neither a TarvoDAQ header, a numeric data row nor a "
         "BYB record (" +
         quote_escaped(offending) + ")";
}

// The rate falls back to the configured rate when none was detected. The slack mean divides by
// rows_, which the check keeps above zero. Channels are listed in slot order.
Recording RecordingBuilder::build(const StreamSummary& s) {
  KINETRIX_CHECK(rows_ > 0, "a recording is built from at least one accepted row");
  Recording rec;
  DecodeReport& rep = rec.report;
  rep.format = s.format;
  rep.rows = rows_;
  rep.skipped_rows = s.skipped_rows;
  rep.trimmed_head = s.head;
  rep.trimmed_tail = s.tail;
  rep.configured_rate_hz = s.configured_rate_hz;
  report_rate(s, rep);
  rec.rate_hz = rep.detected_rate_hz.value_or(s.configured_rate_hz);
  rec.rows = rows_;
  report_saturation(s, rep);
  // Slack is reported only for V5 files with a micros column. Its sum saturates in append rather
  // than wrapping.
  if (s.format == RecordingFormat::V5 && present_[kSlotMicros]) {
    rep.slack_micros = SlackMicros{micros_min_, static_cast<double>(micros_sum_) / static_cast<double>(rows_)};
  }
  rep.gap_count = gaps_.size();
  for (int slot = 0; slot < kSlots; ++slot) {
    if (present_[slot]) rep.channels.emplace_back(slot_key(slot));
  }
  if (s.byb) rep.device = DeviceParams{false, true};
  move_columns(rec);
  return rec;
}

// The header's rate, or the rate the counter and time columns measure.
void RecordingBuilder::report_rate(const StreamSummary& s, DecodeReport& rep) const {
  if (s.rate_from_header) {
    rep.detected_rate_hz = s.header_rate_hz;
  } else if (present_[kSlotTime]) {
    // Rate as count span over time span: counts 0→999 over 0→1 s give 999 Hz. A single row gives
    // 0/0 and equal times give a division by zero, and the finiteness test rejects both.
    const double rate = static_cast<double>(last_count_ - first_count_) / (last_time_ - first_time_);
    if (std::isfinite(rate) && rate > 0) rep.detected_rate_hz = rate;
  }
}

// ADC resolution, the travel sensors' rails and the clipped accelerations.
void RecordingBuilder::report_saturation(const StreamSummary& s, DecodeReport& rep) const {
  // The largest reading across both travel columns, left empty when neither has samples.
  std::optional<uint32_t> max_reading;
  for (const auto* col : {&front_, &rear_}) {
    if (col->empty()) continue;
    const uint32_t m = *std::max_element(col->begin(), col->end());
    max_reading = std::max(max_reading.value_or(0), m);
  }
  if (!present_[kSlotFrontDisp] && !present_[kSlotRearDisp]) max_reading.reset();
  rep.adc_bits = detect_adc_bits(max_reading, s.configured_bits, s.byb);
  if (present_[kSlotFrontDisp]) rep.front_rail = rails(front_, rep.adc_bits.used);
  if (present_[kSlotRearDisp]) rep.rear_rail = rails(rear_, rep.adc_bits.used);

  // Only acceleration columns are scored. For BYB the counts come from the decoder and cover only
  // the frame axes, so other axes report 0. For CSV, samples at or above kCsvClipLevel in
  // magnitude count as clipped.
  for (int i : imu_present_) {
    const int slot = kSlotImuFirst + i;
    if (!is_acceleration_slot(slot)) continue;
    uint64_t clipped = 0;
    if (s.byb) {
      // The BYB file carries the frame accelerations x, y, z (IMU indices 6..8).
      if (i >= 6 && i <= 8) clipped = s.byb_clipped[static_cast<std::size_t>(i - 6)];
    } else {
      for (int16_t v : imu_[i]) clipped += std::abs(static_cast<int>(v)) >= kCsvClipLevel;
    }
    rep.imu_clipped_pct.emplace_back(std::string(slot_key(slot)), percent(clipped, rows_));
  }
  // Sorted by key, so the JSON lists axes by name rather than in IMU order.
  std::sort(rep.imu_clipped_pct.begin(), rep.imu_clipped_pct.end());
}

// Hands the collected columns and lists to the recording, trimmed to size.
void RecordingBuilder::move_columns(Recording& rec) {
  // Absent slots stay nullopt. The GPS, flag and gap lists are always moved, even when empty.
  if (present_[kSlotFrontDisp]) rec.front_disp = fitted(front_);
  if (present_[kSlotRearDisp]) rec.rear_disp = fitted(rear_);
  if (present_[kSlotBrake1]) rec.brake_1 = fitted(brake_1_);
  if (present_[kSlotBrake2]) rec.brake_2 = fitted(brake_2_);
  for (int i : imu_present_) rec.imu.push_back(ImuColumn{i, fitted(imu_[i])});
  rec.gps = fitted(gps_);
  rec.flag_marks = fitted(flags_);
  rec.gaps = fitted(gaps_);
}

}  // namespace sondrel
