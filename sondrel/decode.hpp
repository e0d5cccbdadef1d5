// Recording decoders: logger CSV ("v5" with a header line, "legacy" without),
// and BYB Telemetry V2/V3 binary files, fed as a byte stream in chunks of any
// size. The result is a uniform `Recording` plus its `DecodeReport`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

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

class CsvDecoder;
class BybDecoder;

// The streaming decoder: sniffs the format from the first 72 bytes, then feeds
// a CSV or BYB decoder.
class Decoder {
 public:
  Decoder(int adc_bits, double fallback_rate_hz);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Feeds the next bytes of the file. Answers whether the decoder wants more.
  // After the data has ended (stale sectors, NUL padding, a bad BYB record)
  // the rest of the file is still wanted: it is counted into the trimmed tail,
  // so the tail's numbers do not depend on how the file was chunked. Only a
  // stored decode error makes it answer false.
  bool push(const uint8_t* data, std::size_t size);
  bool push(std::string_view bytes) {
    return push(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  // Ends the stream. Call once.
  Result<Recording> finish();

 private:
  void start(bool byb);

  int adc_bits_;
  double fallback_rate_hz_;
  std::string sniff_;  // the first bytes, until 72 are held
  std::unique_ptr<CsvDecoder> csv_;
  std::unique_ptr<BybDecoder> byb_;
};

// Decodes a whole buffer in one push.
Result<Recording> decode_bytes(std::string_view bytes, int adc_bits, double fallback_rate_hz);

}  // namespace sondrel
