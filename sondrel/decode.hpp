// The streaming decoder of a recording file: recognises the format from the
// first bytes, then feeds the CSV decoder (logger CSV "v5" and "legacy") or
// the BYB Telemetry decoder, in chunks of any size. The result is a uniform
// `Recording` with its `DecodeReport` (recording.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <kinetrix/result.hpp>

#include "recording.hpp"

namespace sondrel {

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
  kinetrix::Result<Recording> finish();

 private:
  void start(bool byb);

  int adc_bits_;
  double fallback_rate_hz_;
  std::string sniff_;  // the first bytes, until 72 are held
  std::unique_ptr<CsvDecoder> csv_;
  std::unique_ptr<BybDecoder> byb_;
};

}  // namespace sondrel
