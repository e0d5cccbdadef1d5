/*
 * Decodes a BYB stream that arrives in chunks of any size. push first gathers the 68-byte header
 * and checks its version and sample rate. It then cuts the following bytes into 48-byte records,
 * keeping a record split across calls in partial_. Each record whose marker matches becomes one
 * Row for the builder: travel counts, frame accelerations and rates scaled to hundredths, and GPS.
 * The first record without the marker stops decoding, and every later byte is counted as trailing.
 * finish reports a stored error or an empty stream, and otherwise builds the Recording with the
 * trailing bytes as its tail trim.
 */
#include "byb_decoder.hpp"

#include <cmath>
#include <cstring>
#include <numbers>

#include "number_parse.hpp"
#include "text_util.hpp"

namespace sondrel {
namespace {

// Little-endian readers that assemble bytes explicitly, so they work at any alignment and on any
// host byte order; the signed forms reinterpret the same bits.
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t i16_at(const uint8_t* p) { return static_cast<int16_t>(u16_at(p)); }
uint32_t u32_at(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
int32_t i32_at(const uint8_t* p) { return static_cast<int32_t>(u32_at(p)); }
// memcpy moves the 32 bits into the float without breaking aliasing rules.
float f32_at(const uint8_t* p) {
  const uint32_t bits = u32_at(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A header text field: cut at the first NUL, decoded, trimmed.
std::string header_text(std::string_view bytes) {
  // Only the bytes before the first NUL count, so a zero-padded field yields just its text.
  const auto nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  return std::string(trim_space(utf8_lossy(bytes)));
}

constexpr int kImuFrameAccX = 6;  // acc_frame_x in the IMU order; gyro_frame_x follows at 9

// The header's fields: byte offsets and lengths.
constexpr std::size_t kVersionAt = 12, kVersionBytes = 10;
constexpr std::size_t kProductAt = 22;  // "MTB"
constexpr std::size_t kRateAt = 32, kRateBytes = 10;
constexpr std::size_t kCatalogAt = 42;  // "ATALOG"

// Device constants: 2048 counts per g on every version; 32.8 (version 2) or
// 131 (version 3) counts per degree per second.
constexpr double kCountsPerG = 2048;
constexpr double kStandardGravity = 9.81;  // m/s² per g, as the device counts it
constexpr double kV2CountsPerDps = 32.8;
constexpr double kV3CountsPerDps = 131.0;
constexpr double kHundredths = 100;  // stored units per m/s² or rad/s
constexpr double kLatLongScale = 1e7;  // the file holds degrees × 10^7

// A raw acceleration at either end of its range counts as clipped.
bool clipped_raw(int16_t raw) { return raw == 32767 || raw == -32768; }

}  // namespace

// Only the two fixed texts are checked, not the version or the rate. A buffer shorter than the
// header is rejected before memcmp could read past its end.
bool looks_like_byb(const uint8_t* data, std::size_t size) {
  return size >= kBybHeaderBytes && std::memcmp(data + kProductAt, "MTB", 3) == 0 &&
         std::memcmp(data + kCatalogAt, "ATALOG", 6) == 0;
}

// Marks each slot this format fills before prepare: both travels, the three GPS slots, and six
// consecutive IMU slots starting at acc_frame_x.
BybDecoder::BybDecoder(int adc_bits, double fallback_rate_hz) {
  summary_.format = RecordingFormat::Byb;
  summary_.byb = true;
  summary_.configured_bits = adc_bits;
  summary_.configured_rate_hz = fallback_rate_hz;
  for (int slot : {kSlotFrontDisp, kSlotRearDisp, kSlotGpsLong, kSlotGpsLat, kSlotGpsSpeed}) builder_.set_present(slot);
  for (int i = 0; i < 6; ++i) builder_.set_present(kSlotImuFirst + kImuFrameAccX + i);
  builder_.prepare();
}

void BybDecoder::read_header() {
  const std::string_view h(header_);
  // header_ holds exactly 68 bytes here, so both substr ranges (12 to 22 and 32 to 42) lie inside
  // it.
  const std::string version = header_text(h.substr(kVersionAt, kVersionBytes));
  const std::string rate = header_text(h.substr(kRateAt, kRateBytes));
  if (version.empty()) {
    error_ = "the BYB header has no readable version";
    return;
  }
  // The version must begin with '2' or '3' followed by a '.' at index 1: "3.1" passes, while "3"
  // and "31.0" fail.
  if ((version[0] != '2' && version[0] != '3') || version.find('.') != 1) {
    error_ = "the BYB header names version " + quote_escaped(version) + ", and only V2 and V3 are supported";
    return;
  }
  // The version chooses the gyro scale used by every later record.
  counts_per_dps_ = version[0] == '2' ? kV2CountsPerDps : kV3CountsPerDps;
  ParsedNumber n;
  // A rate that does not parse becomes 0. The check below rejects it along with negative, infinite
  // and NaN rates, because NaN fails hz > 0.
  const double hz = parse_number_text(rate, n) ? number_value(n) : 0.0;
  if (!(hz > 0) || !std::isfinite(hz)) {
    error_ = rate.empty() ? std::string("the BYB header has no readable sample rate")
                          : "the BYB header has no readable sample rate (it reads " + quote_escaped(rate) + ")";
    return;
  }
  summary_.rate_from_header = true;
  summary_.header_rate_hz = hz;
}

void BybDecoder::record(const uint8_t* r) {
  using L = BybRecordLayout;
  Row row;
  row.count = records_;
  row.front = u16_at(r + L::kFront);
  row.rear = u16_at(r + L::kRear);
  for (int axis = 0; axis < 3; ++axis) {
    // Clipping is counted per axis on the raw value, before any scaling.
    const int16_t raw = i16_at(r + L::kAcc + 2 * axis);
    if (clipped_raw(raw)) ++summary_.byb_clipped[static_cast<std::size_t>(axis)];
    // |raw| <= 32768 keeps both values below 20000 in magnitude.
    row.imu[kImuFrameAccX + axis] = round_to_sample(raw * kHundredths * kStandardGravity / kCountsPerG);
    // Worked example: raw acceleration 2048 is 2048 × 100 × 9.81 / 2048 = 981 hundredths of m/s²,
    // one g. On V3 a raw gyro value of 131 gives 100 × π / 180 ≈ 1.75 before rounding.
    const int16_t gyro = i16_at(r + L::kGyro + 2 * axis);
    row.imu[kImuFrameAccX + 3 + axis] =
        round_to_sample(gyro * kHundredths * std::numbers::pi / (counts_per_dps_ * 180.0));
  }
  // A raw latitude of 473000000 becomes 47.3 degrees.
  row.latitude = i32_at(r + L::kLatitude) / kLatLongScale;
  row.longitude = i32_at(r + L::kLongitude) / kLatLongScale;
  // The record's km/h value is divided by kKnotsToKmh, so Row.speed holds knots.
  row.speed = static_cast<float>(static_cast<double>(f32_at(r + L::kSpeed)) / kKnotsToKmh);
  builder_.append(row, 1);
  ++records_;
}

bool BybDecoder::push(const uint8_t* data, std::size_t size) {
  // A header error is sticky: every later push is refused.
  if (error_) return false;
  // Once a record without the marker is met, later bytes are only counted.
  if (ended_) {
    trailing_bytes_ += size;
    return true;
  }
  if (!header_done_) {
    // The header may arrive across several pushes. Only the bytes still missing from the 68 are
    // taken from this chunk.
    const std::size_t take = std::min(size, kBybHeaderBytes - header_.size());
    header_.append(reinterpret_cast<const char*>(data), take);
    data += take;
    size -= take;
    if (header_.size() < kBybHeaderBytes) return true;
    header_done_ = true;
    read_header();
    // If the header is bad, the rest of this chunk is neither decoded nor counted.
    if (error_) return false;
  }
  // A record split over pushes is completed first, so the records that follow stay aligned to
  // 48-byte boundaries.
  if (partial_size_ > 0) {
    const std::size_t take = std::min(size, kBybRecordBytes - partial_size_);
    std::memcpy(partial_ + partial_size_, data, take);
    partial_size_ += take;
    data += take;
    size -= take;
    if (partial_size_ < kBybRecordBytes) return true;
    partial_size_ = 0;
    // If the completed record has no marker, its 48 bytes and the rest of this chunk all become
    // trailing bytes.
    if (u32_at(partial_ + BybRecordLayout::kMarker) != kBybMarker) {
      ended_ = true;
      trailing_bytes_ += kBybRecordBytes + size;
      return true;
    }
    record(partial_);
  }
  // Whole records are decoded straight from the input, without copying.
  while (size >= kBybRecordBytes) {
    if (u32_at(data + BybRecordLayout::kMarker) != kBybMarker) {
      ended_ = true;
      trailing_bytes_ += size;
      return true;
    }
    record(data);
    data += kBybRecordBytes;
    size -= kBybRecordBytes;
  }
  // Keeps the remainder, always under 48 bytes and possibly none, for the next push.
  std::memcpy(partial_, data, size);
  partial_size_ = size;
  return true;
}

kinetrix::Result<Recording> BybDecoder::finish() {
  if (error_) return kinetrix::Error{*error_};
  // A header followed by no valid record is reported as an unrecognized start.
  if (!header_done_ || records_ == 0) {
    return kinetrix::Error{unrecognized_start_error("BYB header with no record after it")};
  }
  // A record left unfinished at the end of the stream counts toward the tail.
  summary_.tail = Trim{0, trailing_bytes_ + partial_size_, TrimReason::None};
  return builder_.build(summary_);
}

}  // namespace sondrel
