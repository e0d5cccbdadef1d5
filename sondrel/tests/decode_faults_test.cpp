// Damaged recordings: what is cut, skipped or refused, and the report numbers.
#include <gtest/gtest.h>

#include "decode.hpp"
#include "decode_test_util.hpp"
#include "fixtures.hpp"
#include "json_util.hpp"

namespace sondrel {
namespace {

using testing::decode_error;
using testing::decode_ok;
using testing::kV5Header;
using testing::v5_row;
using testing::v5_rows;

const std::string kUnrecognized =
    "unrecognized file format: the start of the file is neither a TarvoDAQ header, a numeric data row nor a BYB "
    "record (";

TEST(DecodeFaults, NothingDecodable) {
  EXPECT_EQ(decode_error(""), "the file is empty");
  EXPECT_EQ(decode_error(" \r\n\t\n\n"), "the file is empty");
  EXPECT_EQ(decode_error(std::string(20000, '\0')), "the file is empty");
  EXPECT_EQ(decode_error("\n\n" + std::string(20, '\0') + "\n1,2,3\n"), "the file is empty");
  EXPECT_EQ(decode_error("count,time\n"),
            "no valid data: none of the 0 rows formed a run of 8 consecutive valid samples");
  EXPECT_EQ(decode_error(kV5Header + v5_rows(0, 7) + "junk\n" + v5_rows(8, 7)),
            "no valid data: none of the 15 rows formed a run of 8 consecutive valid samples");
}

TEST(DecodeFaults, UnrecognizedStart) {
  EXPECT_EQ(decode_error("hello,\"world\"\n1,2\n"), kUnrecognized + "\"hello,\\\"world\\\"\")");
  const std::string long_header(100, 'k');
  EXPECT_EQ(decode_error(long_header + "\n"), kUnrecognized + "\"" + std::string(80, 'k') + "\")");
  EXPECT_EQ(decode_error(std::string(5000, 'a') + "\ncount\n"), kUnrecognized + "\"<overlong line>\")");
  EXPECT_EQ(decode_error("\xff\x01,z\n"), kUnrecognized + "\"\\xff\\u{1},z\")");
}

TEST(DecodeFaults, BadTimeStepInTheHeadCutsTheRowsBeforeIt) {
  // Row 5 comes 2 s after row 4.
  std::string rows;
  for (int c = 0; c < 4; ++c) rows += v5_row(c, c / 100.0);
  const std::size_t cut_bytes = rows.size();
  for (int c = 4; c < 20; ++c) rows += v5_row(c, 2.0 + c / 100.0);
  const Recording r = decode_ok(kV5Header + rows);
  EXPECT_EQ(r.report.trimmed_head, (Trim{4, cut_bytes, TrimReason::Invalid}));
  EXPECT_EQ(r.rows, 16u);
}

TEST(DecodeFaults, HeadReasonsAndCounterChecks) {
  const std::string wrap = "18446744073709551615,0.00,100\n";
  const Recording a = decode_ok(kV5Header + wrap + v5_rows(1, 10));
  EXPECT_EQ(a.report.trimmed_head, (Trim{1, wrap.size(), TrimReason::CountWrap}));

  // A counter that skips inside the first eight rows drops the rows before it.
  const Recording b = decode_ok(kV5Header + v5_rows(0, 3) + v5_rows(4, 10));
  EXPECT_EQ(b.report.trimmed_head.rows, 3u);
  EXPECT_EQ(b.report.trimmed_head.reason, TrimReason::Invalid);

  // A short row then a malformed one: the strongest reason is kept.
  const Recording c = decode_ok(kV5Header + "1,0.01\n" + "2,0.02,abc\n" + v5_rows(3, 10));
  EXPECT_EQ(c.report.trimmed_head, (Trim{2, 18, TrimReason::PartialRow}));

  // An uneven step among the first eight drops the rows up to it; the late
  // row then fails against the next eight and goes too.
  std::string uneven = v5_rows(0, 3) + v5_row(3, 0.035) + v5_rows(4, 10);
  const Recording d = decode_ok(kV5Header + uneven);
  EXPECT_EQ(d.report.trimmed_head.rows, 4u);
  EXPECT_EQ(d.report.trimmed_head.reason, TrimReason::Invalid);
  EXPECT_EQ(d.rows, 10u);
}

TEST(DecodeFaults, StaleSectorsEndTheData) {
  const std::string stale = v5_rows(1, 30);  // the counter restarts at 1, times earlier
  const Recording r = decode_ok(kV5Header + v5_rows(0, 50) + stale);
  EXPECT_EQ(r.rows, 50u);
  EXPECT_EQ(r.report.trimmed_tail, (Trim{30, stale.size(), TrimReason::StaleSectors}));
  // Without a final line feed the unterminated last line is one more row.
  const Recording u = decode_ok(kV5Header + v5_rows(0, 50) + stale + "7,0");
  EXPECT_EQ(u.report.trimmed_tail, (Trim{31, stale.size() + 3, TrimReason::StaleSectors}));
}

TEST(DecodeFaults, NulPaddingEndsTheData) {
  for (std::size_t nuls : {16, 100, 10000}) {
    SCOPED_TRACE(nuls);
    const std::string padding(nuls, '\0');
    const Recording r = decode_ok(kV5Header + v5_rows(0, 40) + padding);
    EXPECT_EQ(r.rows, 40u);
    EXPECT_EQ(r.report.trimmed_tail, (Trim{1, nuls, TrimReason::NulPadding}));
  }
  // Fifteen NULs are only a bad row.
  const Recording s = decode_ok(kV5Header + v5_rows(0, 40) + std::string(15, '\0') + "\n" + v5_rows(40, 10));
  EXPECT_EQ(s.report.skipped_rows, 1u);
  EXPECT_EQ(s.rows, 50u);
  // Padding in the middle cuts everything after it, whatever follows.
  const std::string rest = std::string(64, '\0') + "\n" + v5_rows(40, 10) + "x";
  const Recording m = decode_ok(kV5Header + v5_rows(0, 40) + rest);
  EXPECT_EQ(m.report.trimmed_tail, (Trim{12, rest.size(), TrimReason::NulPadding}));
}

TEST(DecodeFaults, GapsAndSuspectRows) {
  // A missing sample then eight good rows: all accepted, one gap.
  const Recording g = decode_ok(kV5Header + v5_rows(0, 20) + v5_rows(21, 8));
  EXPECT_EQ(g.rows, 28u);
  EXPECT_EQ(g.report.gap_count, 1u);
  EXPECT_EQ(g.report.skipped_rows, 0u);
  EXPECT_EQ(g.gaps, (std::vector<Gap>{{20, 1}}));

  // A bad row inside the data is skipped once eight good rows follow.
  const Recording b = decode_ok(kV5Header + v5_rows(0, 20) + "20,0.20,oops\n" + v5_rows(20, 8));
  EXPECT_EQ(b.rows, 28u);
  EXPECT_EQ(b.report.skipped_rows, 1u);
  EXPECT_EQ(b.report.trimmed_tail, Trim{});

  // A row off its time slot is suspect too.
  const Recording t = decode_ok(kV5Header + v5_rows(0, 20) + v5_row(20, 0.5) + v5_rows(21, 8));
  EXPECT_EQ(t.rows, 28u);
  EXPECT_EQ(t.report.skipped_rows, 1u);
  EXPECT_EQ(t.report.gap_count, 1u);

  // Near the end, a short row and the good rows after it are cut.
  const std::string tail = "20,0.20\n" + v5_rows(20, 3);
  const Recording e = decode_ok(kV5Header + v5_rows(0, 20) + tail);
  EXPECT_EQ(e.rows, 20u);
  EXPECT_EQ(e.report.trimmed_tail, (Trim{4, tail.size(), TrimReason::PartialRow}));

  // A file cut in the middle of its last row.
  const Recording c = decode_ok(kV5Header + v5_rows(0, 20) + "20,0.2");
  EXPECT_EQ(c.report.trimmed_tail, (Trim{1, 6, TrimReason::PartialRow}));

  // Every other sample missing: no run of eight forms, so the pending rows
  // are accepted 64 at a time and the last unfinished batch is cut.
  std::string sparse;
  for (int k = 0; k < 100; ++k) sparse += v5_row(21 + 2 * k, (21 + 2 * k) / 100.0);
  const Recording s = decode_ok(kV5Header + v5_rows(0, 20) + sparse);
  EXPECT_EQ(s.rows, 20u + 64u);
  EXPECT_EQ(s.report.gap_count, 64u);
  EXPECT_EQ(s.report.trimmed_tail.rows, 36u);
  EXPECT_EQ(s.report.trimmed_tail.reason, TrimReason::Invalid);

  // A repeated count with a later time is suspect, not stale.
  const Recording rep = decode_ok(kV5Header + v5_rows(0, 20) + v5_row(19, 0.2) + v5_rows(20, 8));
  EXPECT_EQ(rep.rows, 28u);
  EXPECT_EQ(rep.report.skipped_rows, 1u);
}

TEST(DecodeFaults, GeneratedFaultsGiveTheirReportNumbers) {
  fixtures::CsvOptions o;
  o.rows = 500;
  o.bad_rows = {100, 300};
  o.gaps = {200};
  o.stale_rows = 5;
  const auto g = fixtures::csv(o);
  const Recording r = decode_ok(g.bytes);
  EXPECT_EQ(r.rows, 497u);
  EXPECT_EQ(r.report.skipped_rows, 2u);
  // A garbled row leaves its sample missing, so each one is a gap as well.
  EXPECT_EQ(r.report.gap_count, 3u);
  EXPECT_EQ(r.report.trimmed_tail.rows, 5u);
  EXPECT_EQ(r.report.trimmed_tail.reason, TrimReason::StaleSectors);
}

struct FieldCase {
  const char* header;
  const char* value;
  bool valid;
  int stored;  // IMU hundredths or travel counts, when valid
};

TEST(DecodeFaults, NumberSyntaxPerColumn) {
  const FieldCase cases[] = {
      {"front_disp", "65535", true, 65535}, {"front_disp", "65536", false, 0}, {"front_disp", "-1", false, 0},
      {"front_disp", "12.0", false, 0},     {"front_disp", "+5", false, 0},    {"front_disp", " 5", false, 0},
      {"front_disp", "", false, 0},         {"front_disp", "007", true, 7},    {"acc_bar_z", "1.005", true, 101},
      {"acc_bar_z", "-1.005", true, -101},  {"acc_bar_z", "1.004", true, 100}, {"acc_bar_z", "400", true, 32767},
      {"acc_bar_z", "-400.5", true, -32767}, {"acc_bar_z", "5.", true, 500},   {"acc_bar_z", ".5", true, 50},
      {"acc_bar_z", "1e3", false, 0},       {"acc_bar_z", "1..2", false, 0},   {"acc_bar_z", "-", false, 0},
      {"acc_bar_z", "0.0000000000000000000001", true, 0},                     // 22 decimals
      {"acc_bar_z", "0.00000000000000000000001", false, 0},                   // 23 decimals
      {"acc_bar_z", "18446744073709551615", true, 32767},
      {"acc_bar_z", "18446744073709551616", false, 0},
      {"micros", "-5", true, 0},            {"micros", "5.0", false, 0},       {"flag", "-0.5", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " = '" + c.value + "'");
    std::string text = std::string("count,") + c.header + "\n0," + c.value + "\n";
    for (int k = 1; k < 10; ++k) text += std::to_string(k) + ",1\n";
    const Recording r = decode_ok(text);
    EXPECT_EQ(r.report.trimmed_head.rows, c.valid ? 0u : 1u);
    if (!c.valid) {
      EXPECT_EQ(r.report.trimmed_head.reason, TrimReason::Invalid);
      continue;
    }
    if (r.front_disp) EXPECT_EQ((*r.front_disp)[0], c.stored);
    if (!r.imu.empty()) EXPECT_EQ(r.imu[0].samples[0], c.stored);
  }
}

TEST(DecodeFaults, AdcBitsDetection) {
  struct Case {
    int max;
    int configured;
    std::optional<int> detected;
    int used;
  };
  const Case cases[] = {{900, 12, std::nullopt, 12}, {400, 12, 10, 10}, {200, 8, 8, 8},
                        {200, 12, std::nullopt, 12}, {3000, 12, 12, 12}, {1000, 10, 10, 10},
                        {1200, 10, std::nullopt, 12}, {60000, 12, 16, 16}, {80, 8, std::nullopt, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    std::string text = kV5Header;
    for (int k = 0; k < 10; ++k) text += v5_row(k, k / 100.0, k == 5 ? c.max : 0);
    const Recording r = decode_ok(text, c.configured);
    EXPECT_EQ(r.report.adc_bits.max_reading, static_cast<uint32_t>(c.max));
    EXPECT_EQ(r.report.adc_bits.detected, c.detected);
    EXPECT_EQ(r.report.adc_bits.used, c.used);
    // Nine of ten samples sit on the low rail.
    EXPECT_DOUBLE_EQ(r.report.front_rail->low_pct, 90.0);
  }
  const Recording none = decode_ok("count,time\n" + std::string("0,0\n1,1\n2,2\n3,3\n4,4\n5,5\n6,6\n7,7\n"), 10);
  EXPECT_EQ(none.report.adc_bits, (AdcBitsReport{10, std::nullopt, 10, std::nullopt}));
  EXPECT_FALSE(none.report.front_rail);
  EXPECT_EQ(none.report.detected_rate_hz, 1.0);
}

TEST(DecodeFaults, BybHeaderErrors) {
  auto byb_error = [](const char* version, const char* rate) {
    fixtures::BybOptions o;
    o.version = version;
    o.rate = rate;
    o.records = 3;
    return decode_error(fixtures::byb(o).bytes);
  };
  EXPECT_EQ(byb_error("4.0", "500"),
            "the BYB header names version \"4.0\", and only V2 and V3 are supported");
  EXPECT_EQ(byb_error("2", "500"), "the BYB header names version \"2\", and only V2 and V3 are supported");
  EXPECT_EQ(byb_error("", "500"), "the BYB header has no readable version");
  EXPECT_EQ(byb_error("3.0", "fast"), "the BYB header has no readable sample rate (it reads \"fast\")");
  EXPECT_EQ(byb_error("3.0", "0"), "the BYB header has no readable sample rate (it reads \"0\")");
  EXPECT_EQ(byb_error("3.0", ""), "the BYB header has no readable sample rate");

  fixtures::BybOptions empty;
  empty.records = 0;
  empty.partial = 20;
  EXPECT_EQ(decode_error(fixtures::byb(empty).bytes), kUnrecognized + "\"BYB header with no record after it\")");
}

TEST(DecodeFaults, BybTrailingBytes) {
  fixtures::BybOptions o;
  o.records = 50;
  o.garbage = 200;
  o.partial = 0;
  const Recording r = decode_ok(fixtures::byb(o).bytes);
  EXPECT_EQ(r.rows, 50u);
  EXPECT_EQ(r.report.trimmed_tail, (Trim{0, 200, TrimReason::None}));
  EXPECT_EQ(r.report.trimmed_head, Trim{});
  EXPECT_EQ(r.report.skipped_rows, 0u);
}

TEST(DecodeFaults, ReportJsonMembersInOrder) {
  const Recording r = decode_ok(kV5Header + v5_rows(0, 10) + std::string(20, '\0'));
  const std::string json = report_json(r.report);
  EXPECT_TRUE(json.starts_with(
      R"({"format":"v5","rows":10,"skippedRows":0,"trimmedHead":{"rows":0,"bytes":0,"reason":null},)"
      R"("trimmedTail":{"rows":1,"bytes":20,"reason":"nulPadding"},"detectedRateHz":100)"))
      << json;
  EXPECT_NE(json.find(R"("slackMicros":null,"gapCount":0,"device":null})"), std::string::npos) << json;
  auto parsed = parse_json(json);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value()["saturation"]["rearRail"], nullptr);
  EXPECT_EQ(parsed.value()["device"], nullptr);
}

}  // namespace
}  // namespace sondrel
