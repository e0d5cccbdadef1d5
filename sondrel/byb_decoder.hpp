// Decoder of BYB Telemetry V2/V3 files: a 68-byte text header, then 48-byte
// little-endian records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <kinetrix/result.hpp>

#include "recording.hpp"
#include "recording_builder.hpp"

namespace sondrel {

inline constexpr std::size_t kBybHeaderBytes = 68;
inline constexpr std::size_t kBybRecordBytes = 48;
inline constexpr uint32_t kBybMarker = 0x0000FFFF;

// Where the fields of a record lie (byte offsets, all little-endian). The
// bytes between them are not read.
struct BybRecordLayout {
  static constexpr std::size_t kMarker = 0;     // uint32, kBybMarker
  static constexpr std::size_t kFront = 8;      // uint16 travel counts
  static constexpr std::size_t kRear = 10;      // uint16 travel counts
  static constexpr std::size_t kAcc = 12;       // int16 x, y, z, raw
  static constexpr std::size_t kGyro = 18;      // int16 x, y, z, raw
  static constexpr std::size_t kLatitude = 32;  // int32, degrees × 10^7
  static constexpr std::size_t kLongitude = 36; // int32, degrees × 10^7
  static constexpr std::size_t kSpeed = 44;     // float32, km/h
};
static_assert(BybRecordLayout::kMarker + 4 <= BybRecordLayout::kFront);
static_assert(BybRecordLayout::kRear == BybRecordLayout::kFront + 2 &&
              BybRecordLayout::kAcc == BybRecordLayout::kRear + 2);
static_assert(BybRecordLayout::kGyro == BybRecordLayout::kAcc + 3 * 2);
static_assert(BybRecordLayout::kGyro + 3 * 2 <= BybRecordLayout::kLatitude);
static_assert(BybRecordLayout::kLongitude == BybRecordLayout::kLatitude + 4);
static_assert(BybRecordLayout::kLongitude + 4 <= BybRecordLayout::kSpeed);
static_assert(BybRecordLayout::kSpeed + 4 == kBybRecordBytes, "the speed closes the record");
static_assert(sizeof(float) == 4, "the speed is a 32-bit float");

// True when the first bytes carry the BYB header's fixed texts.
bool looks_like_byb(const uint8_t* data, std::size_t size);

class BybDecoder {
 public:
  BybDecoder(int adc_bits, double fallback_rate_hz);

  // Answers false once a header error is stored.
  bool push(const uint8_t* data, std::size_t size);
  kinetrix::Result<Recording> finish();

 private:
  void read_header();
  void record(const uint8_t* r);

  StreamSummary summary_;
  RecordingBuilder builder_;
  std::string header_;
  uint8_t partial_[kBybRecordBytes] = {};
  std::size_t partial_size_ = 0;
  bool header_done_ = false;
  bool ended_ = false;  // a record without its marker was met
  std::optional<std::string> error_;
  double counts_per_dps_ = 131.0;
  uint64_t records_ = 0;
  uint64_t trailing_bytes_ = 0;
};

}  // namespace sondrel
