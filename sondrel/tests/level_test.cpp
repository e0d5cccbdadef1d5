// Frame IMU levelling: gravity from stationary stretches, heading from GPS
// acceleration, and the outcomes without a levelling.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "level.hpp"

namespace sondrel {
namespace {

constexpr double kDegToRad = std::numbers::pi / 180;

// A BYB-like recording at 1000 Hz with the six frame columns filled by f(i).
template <typename F>
Recording frame_recording(std::size_t rows, F f) {
  Recording rec;
  rec.rate_hz = 1000;
  rec.rows = rows;
  rec.report.device = DeviceParams{false, true};
  for (int k = 0; k < 6; ++k) {
    ImuColumn c;
    c.index = kFrameImuIndex[k];
    c.samples.resize(rows);
    rec.imu.push_back(std::move(c));
  }
  for (std::size_t i = 0; i < rows; ++i) {
    const std::array<double, 6> v = f(i);
    for (int k = 0; k < 6; ++k) rec.imu[k].samples[i] = static_cast<int16_t>(std::lround(v[k]));
  }
  return rec;
}

TEST(Level, TiltedStationaryLoggerLevelsToGravity) {
  const double pitch = 12 * kDegToRad, roll = -7 * kDegToRad;
  // Gravity as the tilted logger senses it, in hundredths of m/s².
  const double gx = -std::sin(pitch) * 981, gy = std::sin(roll) * std::cos(pitch) * 981,
               gz = std::cos(roll) * std::cos(pitch) * 981;
  // The first half second is handled roughly (turning, pointing elsewhere) and
  // must not count as stationary.
  Recording rec = frame_recording(3000, [&](std::size_t i) -> std::array<double, 6> {
    if (i < 500) return {700, 300, 600, 40, -30, 25};
    return {gx, gy, gz, 0, 0, 0};
  });
  const LevelResult r = level_frame_imu(rec);
  ASSERT_EQ(r.level.kind, ImuLevel::Kind::Applied);
  EXPECT_NEAR(r.level.pitch_deg, 12, 0.05);
  EXPECT_NEAR(r.level.roll_deg, -7, 0.05);
  EXPECT_EQ(r.level.yaw_deg, 0);
  ASSERT_TRUE(r.frame.has_value());
  for (std::size_t i : {500u, 1700u, 2999u}) {
    EXPECT_NEAR((*r.frame)[0][i], 0, 1) << i;
    EXPECT_NEAR((*r.frame)[1][i], 0, 1) << i;
    EXPECT_NEAR((*r.frame)[2][i], 981, 1) << i;
    EXPECT_EQ((*r.frame)[3][i], 0);
  }
}

TEST(Level, HeadingFromGpsAcceleration) {
  // Level logger, at rest for 1 s, then speeding up from 10 to 30 km/h while
  // the logger's +y axis senses the forward acceleration.
  Recording rec = frame_recording(3000, [](std::size_t i) -> std::array<double, 6> {
    if (i < 1000) return {0, 0, 981, 0, 0, 0};
    return {0, 196, 981, 0, 0, 0};
  });
  rec.gps.push_back(GpsFix{8.5, 47.3, 0, 0});
  for (uint32_t row = 1000; row < 3000; row += 100) {
    const double kmh = 10 + 20.0 * (row - 1000) / 2000;
    rec.gps.push_back(GpsFix{8.5, 47.3 + row * 1e-6, row, static_cast<float>(kmh / 1.852)});
  }
  const LevelResult r = level_frame_imu(rec);
  ASSERT_EQ(r.level.kind, ImuLevel::Kind::Applied);
  EXPECT_NEAR(r.level.yaw_deg, 90, 1e-9);
  EXPECT_NEAR(r.level.pitch_deg, 0, 1e-9);
  // Forward acceleration now reads on x.
  EXPECT_EQ((*r.frame)[0][2000], 196);
  EXPECT_EQ((*r.frame)[1][2000], 0);
  EXPECT_EQ((*r.frame)[2][2000], 981);
}

TEST(Level, OutcomesWithoutLevelling) {
  auto still = [](std::size_t) -> std::array<double, 6> { return {0, 0, 981, 0, 0, 0}; };
  Recording csv_like = frame_recording(2000, still);
  csv_like.report.device.reset();
  EXPECT_EQ(level_frame_imu(csv_like).level.kind, ImuLevel::Kind::FixedMount);
  Recording fixed = frame_recording(2000, still);
  fixed.report.device->level = false;
  EXPECT_EQ(level_frame_imu(fixed).level.kind, ImuLevel::Kind::FixedMount);

  Recording partial = frame_recording(2000, still);
  partial.imu.pop_back();  // no gyro_frame_z
  EXPECT_EQ(level_frame_imu(partial).level.kind, ImuLevel::Kind::NoFrameImu);

  // Always turning: no stationary block. Stationary but for 0.4 s: too few.
  Recording turning = frame_recording(2000, [](std::size_t) -> std::array<double, 6> { return {0, 0, 981, 0, 0, 20}; });
  EXPECT_EQ(level_frame_imu(turning).level.kind, ImuLevel::Kind::NoStationarySamples);
  Recording brief = frame_recording(2000, [](std::size_t i) -> std::array<double, 6> {
    return {0, 0, 981, 0, 0, i < 400 ? 0.0 : 20.0};
  });
  EXPECT_EQ(level_frame_imu(brief).level.kind, ImuLevel::Kind::NoStationarySamples);
  // Moving at 2 km/h or more: blocks are skipped even when they look still.
  Recording riding = frame_recording(2000, still);
  riding.gps.push_back(GpsFix{8.5, 47.3, 0, static_cast<float>(2 / 1.852 + 1e-3)});
  EXPECT_EQ(level_frame_imu(riding).level.kind, ImuLevel::Kind::NoStationarySamples);
}

TEST(Level, RoundingToSamples) {
  struct Case {
    double in;
    int16_t out;
  };
  const Case cases[] = {{0.5, 1},    {1.5, 2},         {2.5, 3},      {-0.5, -1},       {-2.5, -3},
                        {2.49, 2},   {-2.51, -3},      {0.4999999999999999, 0}, {32766.5, 32767},
                        {4e4, 32767}, {-32768.6, -32768}, {-1e300, -32768}, {std::nan(""), 0}, {-0.2, 0}};
  for (const auto& c : cases) EXPECT_EQ(round_to_sample(c.in), c.out) << c.in;
  // The branch-free form for finite values below 2^31, which the levelling's
  // rotation uses, gives the same samples: the cases, the ends of its range,
  // and random values of every size.
  for (const auto& c : cases) {
    if (std::fabs(c.in) < 2147483648.0) EXPECT_EQ(round_bounded_to_sample(c.in), c.out) << c.in;
  }
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<double> values = {2147483647.0, -2147483648.0, 2147483646.5, -2147483647.5, 32767.5, -32768.5,
                                32767.49999999999, -32768.49999999999, -0.0, 0.49999999999999994};
  for (int k = 0; k < 200000; ++k) {
    const double v = unit(rng) * std::ldexp(1.0, static_cast<int>(rng() % 31));
    values.push_back(v);
    values.push_back(std::round(v) + 0.5 * (k % 2 ? 1 : -1));  // halves
  }
  for (double v : values) ASSERT_EQ(round_bounded_to_sample(v), round_to_sample(v)) << v;
}

}  // namespace
}  // namespace sondrel
