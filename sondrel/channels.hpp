// The engine's channel vocabulary: the 51 channel keys, which of them a
// session can serve now, and where each one's values come from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "process.hpp"
#include "recording.hpp"
#include "session_data.hpp"

namespace sondrel {

enum class ChannelKey : uint8_t {
  Time,
  FrontRaw, RearRaw, ShockRaw,
  FrontFiltered, RearFiltered, ShockFiltered,
  Balance,
  FrontSpeed, RearSpeed, ShockSpeed,
  AccFrontX, AccFrontY, AccFrontZ, AccRearX, AccRearY, AccRearZ,
  AccFrameX, AccFrameY, AccFrameZ, AccBarX, AccBarY, AccBarZ,
  GyroFrontX, GyroFrontY, GyroFrontZ, GyroRearX, GyroRearY, GyroRearZ,
  GyroFrameX, GyroFrameY, GyroFrameZ, GyroBarX, GyroBarY, GyroBarZ,
  HarshBar, HarshFrame,
  LatG, LongG,
  PitchRate, RollRate,
  GpsSpeed, GpsLat, GpsLong,
  Distance,
  BrakeFront, BrakeRear,
  FrontDisp, RearDisp, Brake1, Brake2,
};
inline constexpr std::size_t kChannelKeyCount = 51;

std::string_view channel_name(ChannelKey key);
std::optional<ChannelKey> channel_key(std::string_view name);

// Where a channel's values come from.
struct ChannelSource {
  enum class Kind : uint8_t {
    Time,       // i / rate
    Stored,     // `stored` as kept by processing (filtered travel, velocity, balance)
    RawFront,   // `counts` normalised and zeroed, mm
    RawRear,    // `counts` as rear wheel travel, mm
    RawShock,   // `counts` as shock stroke, mm
    Imu,        // `imu` × `scale`
    Harshness,  // computed from `imu` (vertical acceleration) over padded blocks by the queries
    ChassisG,   // computed from `imu` (acceleration) over padded blocks by the queries
    GpsSpeed,   // km/h of the fix in force
    GpsLat,
    GpsLong,
    Distance,   // `stored`: ridden distance per row, m
    Brake,      // 1 while `counts` is below `threshold`
    Counts,     // `counts` as they are
  };
  Kind kind = Kind::Time;
  const std::vector<float>* stored = nullptr;
  const std::vector<int16_t>* imu = nullptr;
  const std::vector<uint16_t>* counts = nullptr;
  double scale = 1;
  double threshold = 0;
};

// Stored rotation rate (hundredths of rad/s) to degrees per second.
inline constexpr double kRateDegScale = 0.5729577951308232;

// The source of a key, or nothing when the session cannot serve it now (not
// ready, the column is absent, or the channel needs a successful process).
std::optional<ChannelSource> resolve_channel(const Session& session, ChannelKey key);

// An IMU column by key ("acc_frame_x", ...): the levelled frame column after a
// successful levelling, else the recording's; null when absent.
const std::vector<int16_t>* imu_column(const Session& session, std::string_view key);

// Keys the session can serve now, in key order.
std::vector<std::string_view> available_channels(const Session& session);

// Number of samples the source holds (the row count for computed sources).
std::size_t channel_length(const Session& session, const ChannelSource& source);

// Value at sample i as a 32-bit float; NaN past the source's end. Harshness
// and chassis g are block computations of the queries and read NaN here.
float channel_value(const Session& session, const ChannelSource& source, std::size_t i);

// Values of [start, end) into out (end - start floats). Answers false, leaving
// out untouched, for the block-computed kinds (harshness, chassis g).
bool read_channel(const Session& session, const ChannelSource& source, std::size_t start, std::size_t end, float* out);

}  // namespace sondrel
