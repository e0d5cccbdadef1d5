// Levelling of the frame IMU: finds gravity in the stationary stretches of a
// recording and the heading from GPS acceleration, then rotates the six frame
// columns so that z points up and x points forward.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "recording.hpp"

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

// Levels the frame IMU when the device asks for it (BYB files with `level`).
LevelResult level_frame_imu(const Recording& recording);

}  // namespace sondrel
