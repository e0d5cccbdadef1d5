// Levelling of the frame IMU: finds gravity in the stationary stretches of a
// recording and the heading from GPS acceleration, then rotates the six frame
// columns so that z points up and x points forward.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <optional>
#include <vector>

#include "decode.hpp"

namespace sondrel {

struct ImuLevel {
  enum class Kind : uint8_t { Applied, FixedMount, NoFrameImu, NoStationarySamples };
  Kind kind = Kind::FixedMount;
  double pitch_deg = 0;
  double roll_deg = 0;
  double yaw_deg = 0;
};

// The frame columns in the order acc x, y, z, gyro x, y, z.
using FrameImu = std::array<std::vector<int16_t>, 6>;

struct LevelResult {
  ImuLevel level;
  std::optional<FrameImu> frame;  // the levelled columns when applied
};

// IMU order positions of the frame columns, in FrameImu order.
inline constexpr std::array<int, 6> kFrameImuIndex = {6, 7, 8, 9, 10, 11};

// Nearest integer, halves away from zero, saturated to 16 bits; NaN gives 0.
// Adding 1.5 · 2^52 rounds to an integer (halves to even) that then sits in
// the low bits of the sum, so no float-to-integer conversion is needed; a half
// that went to even toward zero is moved away from it.
inline int16_t round_to_sample(double v) {
  constexpr double kShift = 6755399441055744.0;
  v = v == v ? v : 0.0;
  v = v < -32768.0 ? -32768.0 : v;
  v = v > 32767.0 ? 32767.0 : v;
  const double shifted = v + kShift;
  const double diff = v - (shifted - kShift);
  uint64_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  auto i = static_cast<int32_t>(static_cast<uint32_t>(bits));
  i += static_cast<int32_t>(diff == 0.5 && v > 0) - static_cast<int32_t>(diff == -0.5 && v < 0);
  return static_cast<int16_t>(i);
}

// Levels the frame IMU when the device asks for it (BYB files with `level`).
LevelResult level_frame_imu(const Recording& recording);

}  // namespace sondrel
