// The decode must not depend on how the file is cut into chunks.
#include <gtest/gtest.h>

#include "decode.hpp"
#include "decode_test_util.hpp"
#include "fixtures.hpp"

namespace sondrel {
namespace {

namespace fx = fixtures;

// Pairs a label, shown through SCOPED_TRACE on failure, with the complete file bytes that every
// chunk size decodes.
struct ChunkCase {
  const char* name;
  std::string bytes;
};

// Each variant copies the clean v5 options, so it differs from the clean case only by the faults
// it sets; the legacy CSV and BYB cases add the other formats.
std::vector<ChunkCase> chunk_cases() {
  std::vector<ChunkCase> cases;
  fx::CsvOptions v5;
  v5.rows = 300;
  v5.imus = {fx::kImuFrame, fx::kImuBar};
  cases.push_back({"v5 clean", fx::csv(v5).bytes});

  fx::CsvOptions faulty = v5;
  faulty.bad_rows = {3, 120, 290};
  faulty.gaps = {50, 51, 200};
  faulty.stale_rows = 12;
  faulty.crlf = true;
  faulty.bom = true;
  cases.push_back({"v5 bad rows, gaps, stale tail", fx::csv(faulty).bytes});

  fx::CsvOptions padded = v5;
  padded.nul_padding = 9000;  // longer than a kept line
  padded.trailing = "garbage\nmore";
  cases.push_back({"v5 NUL padding then garbage", fx::csv(padded).bytes});

  fx::CsvOptions short_pad = v5;
  short_pad.nul_padding = 40;
  short_pad.trailing = "\n";
  cases.push_back({"v5 short NUL block", fx::csv(short_pad).bytes});

  fx::CsvOptions overlong = v5;
  overlong.rows = 100;
  std::string with_long_line = fx::csv(overlong).bytes;
  // cut is the first byte after the first line feed past the middle, so the 5000-digit line goes
  // in as a whole line between two rows.
  const std::size_t cut = with_long_line.find('\n', with_long_line.size() / 2) + 1;
  with_long_line.insert(cut, std::string(5000, '7') + "\n");
  cases.push_back({"v5 over-long line inside", with_long_line});

  // Lines around the longest kept length, one with a CR before its LF.
  std::string limits = fx::csv(overlong).bytes;
  for (std::size_t len : {4095, 4096, 4097}) {
    // The insert point is searched again after each insertion, because the string has grown by the
    // previous line.
    const std::size_t at = limits.find('\n', limits.size() / 3) + 1;
    limits.insert(at, std::string(len, '5') + (len == 4096 ? "\r\n" : "\n"));
  }
  cases.push_back({"v5 lines at the length limit", limits});

  fx::CsvOptions legacy;
  legacy.legacy = true;
  legacy.rows = 200;
  legacy.bad_rows = {5, 77};
  cases.push_back({"legacy", fx::csv(legacy).bytes});

  fx::BybOptions byb;
  byb.records = 150;
  byb.garbage = 100;
  cases.push_back({"byb trailing garbage", fx::byb(byb).bytes});

  fx::BybOptions byb_partial;
  byb_partial.records = 90;
  byb_partial.partial = 30;
  cases.push_back({"byb partial record", fx::byb(byb_partial).bytes});
  return cases;
}

// The decode with chunk size 0 is the reference; each other chunk size must give the same report
// JSON and an equal recording.
TEST(DecodeChunking, EveryChunkSizeGivesTheSameRecording) {
  for (const auto& c : chunk_cases()) {
    SCOPED_TRACE(c.name);
    auto whole = testing::decode_chunked(c.bytes, 0);
    ASSERT_TRUE(whole.ok()) << whole.error();
    const std::string report = report_json(whole.value().report);
    // One-byte and seven-byte chunks put boundaries inside lines, numbers and records; 64 KiB is
    // also checked.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64 * 1024}}) {
      SCOPED_TRACE(chunk);
      auto part = testing::decode_chunked(c.bytes, chunk);
      ASSERT_TRUE(part.ok()) << part.error();
      EXPECT_EQ(report_json(part.value().report), report);
      EXPECT_TRUE(part.value() == whole.value());
    }
  }
}

// Each input must fail: empty, an unknown header, one overlong line, only NULs, and a header with
// five rows, fewer than the eight consecutive valid samples needed. The error text must not change
// with chunk size.
TEST(DecodeChunking, ErrorsDoNotDependOnChunks) {
  const std::string files[] = {"", "hello,world\n1,2\n", std::string(5000, 'x'), std::string(300, '\0'),
                               testing::kV5Header + testing::v5_rows(0, 5)};
  for (const auto& f : files) {
    const std::string whole = testing::decode_error(f);
    for (std::size_t chunk : {1, 7}) {
      auto part = testing::decode_chunked(f, chunk);
      ASSERT_FALSE(part.ok());
      EXPECT_EQ(part.error(), whole);
    }
  }
}

}  // namespace
}  // namespace sondrel

namespace sondrel {
namespace {

// Damaged copies of real-looking files: flipped bytes, NUL runs, cut and
// repeated spans. Whatever the damage, decoding never crashes and does not
// depend on the chunking.
TEST(DecodeChunking, DamagedFilesDecodeTheSameInAnyChunks) {
  fixtures::CsvOptions v5;
  v5.rows = 120;
  fixtures::CsvOptions legacy = v5;
  legacy.legacy = true;
  fixtures::BybOptions byb;
  byb.records = 120;
  const std::string sources[] = {fixtures::csv(v5).bytes, fixtures::csv(legacy).bytes, fixtures::byb(byb).bytes};

  // A fixed-seed xorshift generator makes the 90 trials the same damage on every run; next(0)
  // returns 0 instead of taking a remainder by zero.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state](uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return bound == 0 ? 0 : state % bound;
  };
  for (int trial = 0; trial < 90; ++trial) {
    // trial % 3 cycles through the v5, legacy and BYB sources, giving 30 trials each.
    std::string bytes = sources[trial % 3];
    const int edits = 1 + static_cast<int>(next(4));
    // Erasures can empty the string; the loop then stops, since next(0) would give position 0 in
    // an empty string.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = next(bytes.size());
      switch (next(4)) {
        case 0: bytes[at] = static_cast<char>(next(256)); break;
        case 1: bytes.insert(at, std::string(1 + next(40), '\0')); break;
        case 2: bytes.erase(at, 1 + next(300)); break;
        // Copies a span starting halfway to the insert point and inserts it there; substr shortens
        // the span at the end of the string.
        default: bytes.insert(at, bytes.substr(at / 2, 1 + next(200))); break;
      }
    }
    SCOPED_TRACE(trial);
    auto whole = testing::decode_chunked(bytes, 0);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}}) {
      auto part = testing::decode_chunked(bytes, chunk);
      // Success or failure must agree first; only then are the recordings or the error texts
      // compared.
      ASSERT_EQ(part.ok(), whole.ok());
      if (whole.ok()) {
        EXPECT_TRUE(testing::same_recording(part.value(), whole.value()));
      } else {
        EXPECT_EQ(part.error(), whole.error());
      }
    }
  }
}

}  // namespace
}  // namespace sondrel
