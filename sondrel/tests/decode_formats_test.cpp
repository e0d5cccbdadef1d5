// Each recording format decodes its generated fixture back to the generated
// values.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "decode.hpp"
#include "decode_test_util.hpp"
#include "fixtures.hpp"

namespace sondrel {
namespace {

namespace fx = fixtures;

// Scans r.imu linearly for the column whose index matches and returns nullptr when the recording
// lacks it, so callers must check the pointer before reading samples.
const ImuColumn* imu_column(const Recording& r, int index) {
  for (const auto& c : r.imu) {
    if (c.index == index) return &c;
  }
  return nullptr;
}

// Checks columns, GPS fixes and flag marks against the generator.
void expect_generated_values(const Recording& r, const std::vector<uint64_t>& samples, const std::vector<int>& imus,
                             bool flags) {
  // Row count is asserted first so that the loops below can index both the recording and `samples`
  // with the same k without running past either.
  ASSERT_EQ(r.rows, samples.size());
  // Both displacement columns are dereferenced in the loop, so both must be present.
  ASSERT_TRUE(r.front_disp && r.rear_disp);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    ASSERT_EQ((*r.front_disp)[k], fx::travel(0, samples[k])) << k;
    ASSERT_EQ((*r.rear_disp)[k], fx::travel(1, samples[k])) << k;
  }
  for (int group : imus) {
    for (int axis = 0; axis < 6; ++axis) {
      // Each IMU group owns six consecutive column indices, group * 6 to group * 6 + 5; for
      // example, group 1 axis 2 is column 8.
      const ImuColumn* c = imu_column(r, group * 6 + axis);
      ASSERT_NE(c, nullptr);
      for (std::size_t k = 0; k < samples.size(); ++k) {
        ASSERT_EQ(c->samples[k], fx::imu(group * 6 + axis, samples[k])) << group << " " << axis << " " << k;
      }
    }
  }
  // A fix wherever position or speed changes.
  std::vector<GpsFix> fixes;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const uint64_t i = samples[k];
    // The expected fix turns the generator's 1e-7-degree integers into degrees and centiknots into
    // knots; its row is the decoded row k, not the generator index i.
    const GpsFix f{static_cast<double>(fx::longitude_e7(i)) / 1e7, static_cast<double>(fx::latitude_e7(i)) / 1e7,
                   static_cast<uint32_t>(k), static_cast<float>(fx::speed_centiknots(i) / 100.0)};
    // A fix is kept only when position or speed differs from the last kept fix, so equal
    // consecutive values collapse; identical values at k = 3 and k = 4 give one fix with row 3.
    if (fixes.empty() || f.longitude != fixes.back().longitude || f.latitude != fixes.back().latitude ||
        f.speed_knots != fixes.back().speed_knots) {
      fixes.push_back(f);
    }
  }
  EXPECT_EQ(r.gps, fixes);
  if (flags) {
    std::vector<uint32_t> marks;
    for (std::size_t k = 0; k < samples.size(); ++k) {
      // A mark is a rising edge of the flag: the row where it becomes 1 after a row that was not
      // 1, or row 0 if it starts at 1. A run of 1s on rows 5 to 9 yields the single mark 5.
      if (fx::flag(samples[k]) == 1 && (k == 0 || fx::flag(samples[k - 1]) != 1)) {
        marks.push_back(static_cast<uint32_t>(k));
      }
    }
    EXPECT_EQ(r.flag_marks, marks);
    // Without at least one mark the equality above would pass trivially, so the fixture must
    // contain a flag.
    EXPECT_FALSE(marks.empty());
  }
}

TEST(DecodeFormats, V5DecodesTheGeneratedValues) {
  fx::CsvOptions o;
  o.rows = 3000;
  o.rate_hz = 2000;
  o.imus = {fx::kImuRear, fx::kImuBar};
  o.brakes = true;
  const auto g = fx::csv(o);
  const Recording r = testing::decode_ok(g.bytes);
  expect_generated_values(r, g.samples, o.imus, true);
  ASSERT_TRUE(r.brake_1 && r.brake_2);
  for (std::size_t k = 0; k < g.samples.size(); ++k) {
    ASSERT_EQ((*r.brake_1)[k], fx::travel(2, k));
    ASSERT_EQ((*r.brake_2)[k], fx::travel(3, k));
  }
  const DecodeReport& rep = r.report;
  EXPECT_EQ(rep.format, RecordingFormat::V5);
  EXPECT_EQ(rep.rows, 3000u);
  ASSERT_TRUE(rep.detected_rate_hz);
  EXPECT_NEAR(*rep.detected_rate_hz, 2000.0, 1e-6);
  EXPECT_EQ(r.rate_hz, *rep.detected_rate_hz);
  EXPECT_EQ(rep.adc_bits, (AdcBitsReport{12, 12, 12, 3548}));
  ASSERT_TRUE(rep.slack_micros);
  // Slack is expected as the minimum and the mean of the generator's micros over all 3000 indices;
  // min starts at INT64_MAX so the first value always replaces it.
  int64_t sum = 0, min = INT64_MAX;
  for (uint64_t i = 0; i < 3000; ++i) {
    sum += fx::micros(i);
    min = std::min(min, fx::micros(i));
  }
  EXPECT_EQ(rep.slack_micros->min, min);
  EXPECT_DOUBLE_EQ(rep.slack_micros->mean, static_cast<double>(sum) / 3000.0);
  // Default Trim values on both ends mean nothing was cut from the head or the tail.
  EXPECT_EQ(rep.trimmed_head, Trim{});
  EXPECT_EQ(rep.trimmed_tail, Trim{});
  EXPECT_EQ(rep.channels.front(), "count");
  // Twelve of these are the six columns of each of the two IMU groups requested above.
  EXPECT_EQ(rep.channels.size(), 11u + 12u);
  // A v5 CSV carries no device parameters, so the report has none.
  EXPECT_FALSE(rep.device);
}

TEST(DecodeFormats, V5WithCrlfBomQuotedKeysAndUnknownColumns) {
  // Quoted keys with white space, an unknown column and a repeated key.
  const std::string text =
      "\xEF\xBB\xBF count ,\"time\",battery, \"front_disp\"\t,front_disp\r\n"
      "0,0.00,7,10,99\r\n1,0.01,7,11,99\r\n2,0.02,7,12,99\r\n3,0.03,7,13,99\r\n"
      "4,0.04,7,14,99\r\n5,0.05,7,15,99\r\n6,0.06,7,16,99\r\n7,0.07,x,17,y\r\n";
  // The BOM, the spaces and tabs around keys, the quotes and the CRLF endings are all accepted.
  // The non-numeric "x" and "y" in the last row do not make the decode fail.
  const Recording r = testing::decode_ok(text);
  // The unknown `battery` column and the repeated `front_disp` key are left out of the channel
  // list.
  EXPECT_EQ(r.report.channels, (std::vector<std::string>{"count", "time", "front_disp"}));
  ASSERT_TRUE(r.front_disp);
  // Values come from the first `front_disp` column (10 to 17); the second, holding 99, is ignored.
  EXPECT_EQ(*r.front_disp, (std::vector<uint16_t>{10, 11, 12, 13, 14, 15, 16, 17}));
  // The header has no `rear_disp`, so the optional stays empty.
  EXPECT_FALSE(r.rear_disp);
}

TEST(DecodeFormats, LegacyDecodesTheGeneratedValues) {
  fx::CsvOptions o;
  o.legacy = true;
  o.rows = 2500;
  const auto g = fx::csv(o);
  // Legacy files carry no rate, so the 500 Hz passed here becomes the recording rate (checked
  // below), with 12 ADC bits.
  const Recording r = testing::decode_ok(g.bytes, 12, 500);
  // A legacy recording carries all four IMU groups.
  expect_generated_values(r, g.samples, {fx::kImuRear, fx::kImuFrame, fx::kImuFront, fx::kImuBar}, true);
  const DecodeReport& rep = r.report;
  EXPECT_EQ(rep.format, RecordingFormat::Legacy);
  EXPECT_FALSE(rep.detected_rate_hz);
  EXPECT_EQ(r.rate_hz, 500);
  EXPECT_FALSE(rep.slack_micros);
  // Twenty-four of these channels are the four IMU groups of six columns each.
  EXPECT_EQ(rep.channels.size(), 7u + 24u);
  EXPECT_EQ(rep.gap_count, 0u);
}

TEST(DecodeFormats, LegacyLayoutFollowsTheFirstRowsFieldCount) {
  // Three columns: micros, front, rear.
  std::string text;
  // Each row is "i*1000,100+i,5", so the first row has three fields, which selects this layout.
  for (int i = 0; i < 10; ++i) text += std::to_string(i * 1000) + "," + std::to_string(100 + i) + ",5\n";
  const Recording r = testing::decode_ok(text);
  // The report lists front, rear, micros even though the fields are in the order micros, front,
  // rear; front_disp[9] is therefore the second field of row 9, which is 100 + 9.
  EXPECT_EQ(r.report.channels, (std::vector<std::string>{"front_disp", "rear_disp", "micros"}));
  EXPECT_EQ((*r.front_disp)[9], 109);
}

TEST(DecodeFormats, BybDecodesTheGeneratedValues) {
  for (const char* version : {"2.0", "3.1"}) {
    SCOPED_TRACE(version);
    fx::BybOptions o;
    o.version = version;
    // Spaces around the rate text are accepted; the value parses to 250.5.
    o.rate = " 250.5 ";
    o.records = 400;
    // At records 5 to 8 the x acceleration is expected to read the raw maximum 32767, as the
    // expectation below spells out.
    o.clipped = {5, 6, 7, 8};
    const auto g = fx::byb(o);
    const Recording r = testing::decode_ok(g.bytes);
    ASSERT_EQ(r.rows, 400u);
    // Gyro sensitivity in counts per degree per second depends on the major version: 32.8 for
    // "2.x", 131 for the others.
    const double per_dps = version[0] == '2' ? 32.8 : 131.0;
    for (uint64_t i = 0; i < 400; ++i) {
      ASSERT_EQ((*r.front_disp)[i], fx::travel(0, i));
      ASSERT_EQ((*r.rear_disp)[i], fx::travel(1, i));
      for (int a = 0; a < 3; ++a) {
        const int16_t raw = (a == 0 && i >= 5 && i <= 8) ? 32767 : fx::byb_acc_raw(a, i);
        // Acceleration goes from raw counts at 2048 per g to hundredths of m/s² and is rounded:
        // raw 2048 gives 981, and the clipped raw 32767 gives about 15695.5, which rounds to
        // 15696.
        const double acc = std::round(raw * 100 * 9.81 / 2048);
        // Columns 6 to 8 hold acceleration and 9 to 11 hold the gyro. Acceleration is capped above
        // at 32767.
        ASSERT_EQ(imu_column(r, 6 + a)->samples[i], std::min(acc, 32767.0)) << i;
        // Gyro goes from counts to hundredths of rad/s: raw / per_dps gives deg/s, then × π/180 ×
        // 100. For example, raw 131 in version 3.1 is 1 deg/s, about 1.745, which rounds to 2.
        const double gyro = std::round(fx::byb_gyro_raw(a, i) * 100 * std::numbers::pi / (per_dps * 180));
        ASSERT_EQ(imu_column(r, 9 + a)->samples[i], std::clamp(gyro, -32768.0, 32767.0)) << i;
      }
    }
    ASSERT_FALSE(r.gps.empty());
    EXPECT_EQ(r.gps[0].latitude, fx::latitude_e7(0) / 1e7);
    EXPECT_EQ(r.gps[0].longitude, fx::longitude_e7(0) / 1e7);
    // BYB speed is in km/h; dividing by 1.852 gives knots.
    EXPECT_EQ(r.gps.back().speed_knots, static_cast<float>(fx::byb_speed_kmh(399) / 1.852));

    const DecodeReport& rep = r.report;
    EXPECT_EQ(rep.format, RecordingFormat::Byb);
    EXPECT_EQ(rep.detected_rate_hz, 250.5);
    EXPECT_EQ(r.rate_hz, 250.5);
    EXPECT_EQ(rep.adc_bits.detected, 12);
    EXPECT_EQ(rep.adc_bits.used, 12);
    EXPECT_EQ(rep.device, (DeviceParams{false, true}));
    ASSERT_EQ(rep.imu_clipped_pct.size(), 3u);
    // Four clipped records out of 400 give exactly 1.0 percent for the x acceleration.
    EXPECT_EQ(rep.imu_clipped_pct[0], (std::pair<std::string, double>{"acc_frame_x", 1.0}));
    EXPECT_EQ(rep.imu_clipped_pct[1].second, 0.0);
    EXPECT_EQ(rep.trimmed_tail, Trim{});
  }
}

}  // namespace
}  // namespace sondrel
