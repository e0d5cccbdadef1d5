// What the CSV and BYB decoders share: the parsed row, what the decoder knows
// of the stream when it finishes, the builder that collects accepted rows into
// 16-bit columns and assembles the `Recording` with its report, and the error
// of a file whose start is not a recording.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kinetrix/check.hpp>

#include "recording.hpp"

namespace sondrel {

// One parsed data row.
struct Row {
  uint64_t count = 0;
  uint64_t step = 0;  // count step to the previous good row (while pending)
  double time = 0;
  double longitude = 0;
  double latitude = 0;
  int64_t micros = 0;
  std::array<int16_t, kImuColumns> imu{};
  float speed = 0;
  uint16_t front = 0, rear = 0, brake_1 = 0, brake_2 = 0;
  uint8_t flag = 0;
  uint32_t bytes = 0;  // bytes its line took, line end included
};

// What the decoder knows about the whole stream when it finishes.
struct StreamSummary {
  RecordingFormat format = RecordingFormat::V5;
  uint64_t skipped_rows = 0;
  Trim head;
  Trim tail;
  bool rate_from_header = false;
  double header_rate_hz = 0;
  int configured_bits = 12;
  double configured_rate_hz = 0;
  bool byb = false;
  std::array<uint64_t, 3> byb_clipped{};  // clipped raw samples per frame axis
};

// "unrecognized file format: ..." quoting the offending text.
std::string unrecognized_start_error(std::string_view offending);

class RecordingBuilder {
 public:
  void set_present(int slot) {
    present_[slot] = true;
    if (slot == kSlotGpsLong || slot == kSlotGpsLat || slot == kSlotGpsSpeed) has_gps_ = true;
  }
  bool present(int slot) const { return present_[slot]; }

  // Call once all slots are set, before the first row.
  void prepare() {
    imu_present_.clear();
    for (int i = 0; i < kImuColumns; ++i) {
      if (present_[kSlotImuFirst + i]) imu_present_.push_back(i);
    }
  }

  uint64_t rows() const { return rows_; }
  uint64_t last_count() const { return last_count_; }
  double first_time() const { return first_time_; }
  uint64_t first_count() const { return first_count_; }

  // Appends an accepted row; `step` > 1 records a gap of step - 1 samples.
  void append(const Row& r, uint64_t step) {
    const auto index = static_cast<uint32_t>(rows_);
    if (rows_ == 0) {
      first_count_ = r.count;
      first_time_ = r.time;
    } else if (step > 1) {
      gaps_.push_back(Gap{index, step - 1});
    }
    last_count_ = r.count;
    last_time_ = r.time;
    if (present_[kSlotFrontDisp]) front_.push_back(r.front);
    if (present_[kSlotRearDisp]) rear_.push_back(r.rear);
    if (present_[kSlotBrake1]) brake_1_.push_back(r.brake_1);
    if (present_[kSlotBrake2]) brake_2_.push_back(r.brake_2);
    for (int i : imu_present_) imu_[i].push_back(r.imu[i]);
    if (has_gps_) {
      if (gps_.empty() || r.longitude != last_fix_.longitude || r.latitude != last_fix_.latitude ||
          r.speed != last_fix_.speed_knots) {
        last_fix_ = GpsFix{r.longitude, r.latitude, index, r.speed};
        gps_.push_back(last_fix_);
      }
    }
    if (present_[kSlotFlag]) {
      if (r.flag == 1 && last_flag_ != 1) flags_.push_back(index);
      last_flag_ = r.flag;
    }
    if (present_[kSlotMicros]) {
      if (rows_ == 0 || r.micros < micros_min_) micros_min_ = r.micros;
      int64_t sum;
      if (__builtin_add_overflow(micros_sum_, r.micros, &sum)) {
        sum = r.micros > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
      }
      micros_sum_ = sum;
    }
    ++rows_;
  }

  // Builds the recording; `rows()` must be above 0.
  Recording build(const StreamSummary& summary);

 private:
  void report_rate(const StreamSummary& s, DecodeReport& report) const;
  void report_saturation(const StreamSummary& s, DecodeReport& report) const;
  void move_columns(Recording& rec);

  std::array<bool, kSlots> present_{};
  bool has_gps_ = false;
  std::vector<int> imu_present_;
  uint64_t rows_ = 0;
  uint64_t first_count_ = 0, last_count_ = 0;
  double first_time_ = 0, last_time_ = 0;
  std::vector<uint16_t> front_, rear_, brake_1_, brake_2_;
  std::array<std::vector<int16_t>, kImuColumns> imu_;
  std::vector<GpsFix> gps_;
  GpsFix last_fix_;
  std::vector<uint32_t> flags_;
  uint8_t last_flag_ = 0;
  std::vector<Gap> gaps_;
  int64_t micros_min_ = 0;
  int64_t micros_sum_ = 0;
};

}  // namespace sondrel
