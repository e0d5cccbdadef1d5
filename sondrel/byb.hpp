// Decoder of BYB Telemetry V2/V3 files: a 68-byte text header, then 48-byte
// little-endian records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "decode.hpp"
#include "recording_builder.hpp"

namespace sondrel {

inline constexpr std::size_t kBybHeaderBytes = 68;
inline constexpr std::size_t kBybRecordBytes = 48;
inline constexpr uint32_t kBybMarker = 0x0000FFFF;

// True when the first bytes carry the BYB header's fixed texts.
bool looks_like_byb(const uint8_t* data, std::size_t size);

class BybDecoder {
 public:
  BybDecoder(int adc_bits, double fallback_rate_hz);

  // Answers false once a header error is stored.
  bool push(const uint8_t* data, std::size_t size);
  Result<Recording> finish();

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
