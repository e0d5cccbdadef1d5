// The channel registry: which keys a session serves before and after
// processing, levelled frame columns taking the place of the recorded ones,
// and the per-sample values of the computed sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "channels.hpp"
#include "process.hpp"

namespace sondrel {
namespace {

// 2 s at 1000 Hz of a tilted, still logger (frame IMU), a bar IMU x column,
// a rear sensor and GPS fixes: none at first, then (0, 0), then a real one
// at walking pace (slow enough for the logger to count as still).
Recording tilted_recording() {
  Recording rec;
  rec.rate_hz = 1000;
  rec.rows = 2000;
  rec.report.device = DeviceParams{false, true};
  const double tilt = 20 * std::acos(-1.0) / 180;
  const int16_t frame[6] = {static_cast<int16_t>(std::lround(-std::sin(tilt) * 981)), 0,
                            static_cast<int16_t>(std::lround(std::cos(tilt) * 981)), 0, 0, 0};
  for (int k = 0; k < 6; ++k) rec.imu.push_back(ImuColumn{6 + k, std::vector<int16_t>(rec.rows, frame[k])});
  rec.imu.push_back(ImuColumn{18, std::vector<int16_t>(rec.rows, 981)});  // acc_bar_x
  rec.rear_disp.emplace(rec.rows, 3000);
  rec.gps = {GpsFix{0, 0, 100, 5}, GpsFix{8.5, 47.25, 200, 1}};
  return rec;
}

std::vector<float> window(const Session& s, ChannelKey key) {
  auto src = resolve_channel(s, key);
  if (!src) return {};
  std::vector<float> out(s.recording.rows);
  EXPECT_TRUE(read_channel(s, *src, 0, out.size(), out.data()));
  return out;
}

TEST(Channels, AvailabilityBeforeAndAfterProcessing) {
  Session s{tilted_recording(), std::nullopt, {}};
  const std::vector<std::string_view> before = {
      "time",         "acc_frame_x",  "acc_frame_y",  "acc_frame_z", "acc_bar_x", "gyro_frame_x", "gyro_frame_y",
      "gyro_frame_z", "harsh_frame",  "lat_g",        "long_g",      "pitch_rate", "roll_rate",   "gps_speed",
      "gps_lat",      "gps_long",     "rear_disp"};
  EXPECT_EQ(available_channels(s), before);

  auto plan = plan_process(s.recording, "{}", R"({"sensor":{"kind":"scalar","leverage":3},"shock":{"kind":"scalar","leverage":3}})");
  ASSERT_TRUE(plan.ok()) << plan.error();
  auto processed = run_process(s.recording, std::move(plan).value());
  ASSERT_TRUE(processed.ok()) << processed.error();
  s.processed = std::move(processed).value();
  ASSERT_EQ(s.processed->imu_level.kind, ImuLevel::Kind::Applied);
  EXPECT_NEAR(s.processed->imu_level.pitch_deg, 20, 0.1);
  const auto after = available_channels(s);
  for (std::string_view key : {"rear_raw", "shock_raw", "rear_filtered", "shock_filtered", "rear_speed", "shock_speed"}) {
    EXPECT_NE(std::find(after.begin(), after.end(), key), after.end()) << key;
  }
  for (std::string_view key : {"front_raw", "balance", "brake_front", "distance"}) {
    EXPECT_EQ(std::find(after.begin(), after.end(), key), after.end()) << key;
  }

  // Frame keys now read the levelled columns: gravity on z.
  EXPECT_NEAR(window(s, ChannelKey::AccFrameZ)[1000], 1.0, 0.002);
  EXPECT_NEAR(window(s, ChannelKey::AccFrameX)[1000], 0.0, 0.002);
  // Chassis g is a block computation of the queries, not a per-sample read.
  float unused = 0;
  EXPECT_FALSE(read_channel(s, *resolve_channel(s, ChannelKey::LongG), 0, 1, &unused));
  EXPECT_FLOAT_EQ(window(s, ChannelKey::AccBarX)[5], 1.0f);

  // GPS values: NaN before the first fix and while the fix is (0, 0).
  const auto speed = window(s, ChannelKey::GpsSpeed);
  EXPECT_TRUE(std::isnan(speed[99]));
  EXPECT_TRUE(std::isnan(speed[150]));
  EXPECT_FLOAT_EQ(speed[200], static_cast<float>(1.852));
  EXPECT_FLOAT_EQ(window(s, ChannelKey::GpsLat)[1999], 47.25f);
  EXPECT_TRUE(std::isnan(channel_value(s, *resolve_channel(s, ChannelKey::GpsLong), 150)));
  EXPECT_FLOAT_EQ(channel_value(s, *resolve_channel(s, ChannelKey::GpsLong), 250), 8.5f);
  EXPECT_FLOAT_EQ(window(s, ChannelKey::Time)[1500], 1.5f);
}

}  // namespace
}  // namespace sondrel
