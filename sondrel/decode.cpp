/*
 * Buffers the first 72 bytes of a stream to choose between BYB and CSV decoding, then creates one
 * decoder, replays the buffered bytes into it and forwards every later chunk. Only one of the two
 * decoder pointers is ever set. finish starts a decoder from whatever was buffered when the stream
 * was shorter than 72 bytes.
 */
#include "decode.hpp"

#include <algorithm>

#include "byb_decoder.hpp"
#include "csv_decoder.hpp"

namespace sondrel {

namespace {
// Enough bytes to recognise a BYB header, and a little more.
constexpr std::size_t kSniffBytes = 72;
}  // namespace

Decoder::Decoder(int adc_bits, double fallback_rate_hz) : adc_bits_(adc_bits), fallback_rate_hz_(fallback_rate_hz) {
  sniff_.reserve(kSniffBytes);
}

Decoder::~Decoder() = default;

void Decoder::start(bool byb) {
  const auto* held = reinterpret_cast<const uint8_t*>(sniff_.data());
  if (byb) {
    byb_ = std::make_unique<BybDecoder>(adc_bits_, fallback_rate_hz_);
    byb_->push(held, sniff_.size());
  } else {
    csv_ = std::make_unique<CsvDecoder>(adc_bits_, fallback_rate_hz_);
    csv_->push(held, sniff_.size());
  }
  sniff_.clear();
  sniff_.shrink_to_fit();
}

bool Decoder::push(const uint8_t* data, std::size_t size) {
  if (!csv_ && !byb_) {
    const std::size_t take = std::min(size, kSniffBytes - sniff_.size());
    sniff_.append(reinterpret_cast<const char*>(data), take);
    data += take;
    size -= take;
    // While still sniffing, more bytes are wanted.
    if (sniff_.size() < kSniffBytes) return true;
    start(looks_like_byb(reinterpret_cast<const uint8_t*>(sniff_.data()), sniff_.size()));
  }
  // The rest of this chunk, possibly empty, goes to the chosen decoder.
  return csv_ ? csv_->push(data, size) : byb_->push(data, size);
}

kinetrix::Result<Recording> Decoder::finish() {
  if (!csv_ && !byb_) start(looks_like_byb(reinterpret_cast<const uint8_t*>(sniff_.data()), sniff_.size()));
  return csv_ ? csv_->finish() : byb_->finish();
}

}  // namespace sondrel
