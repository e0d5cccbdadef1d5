// DaqSession states, their error answers, and the handle interface.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "decode_test_util.hpp"
#include "fixtures.hpp"
#include "json_util.hpp"
#include "session.hpp"
#include "sondrel.hpp"

namespace sondrel {
namespace {

// Returns the answer's "error" string, or a "<no error: ...>" marker holding the whole answer when
// it does not parse, is not an object or has no "error" member, so a failed comparison shows what
// came back; the last check of the handle test relies on that prefix.
std::string error_of(const std::string& answer) {
  auto j = parse_json(answer);
  if (!j || !j.value().is_object() || !j.value().contains("error")) return "<no error: " + answer + ">";
  return j.value()["error"].get<std::string>();
}

// Each bad pair fails the session in its constructor: push then refuses bytes, and finish, a
// second finish and not_ready_error all repeat the constructor's message, with zero duration and
// no flags.
TEST(Session, InvalidArgumentsLeaveItFailed) {
  struct Case {
    int bits;
    double rate;
    const char* message;
  };
  const Case cases[] = {
      {7, 2000, "adcBits must be between 8 and 16, got 7"},
      {17, 2000, "adcBits must be between 8 and 16, got 17"},
      {12, 0, "sample rate must be a positive number, got 0"},
      {12, -2.5, "sample rate must be a positive number, got -2.5"},
      {12, std::numeric_limits<double>::quiet_NaN(), "sample rate must be a positive number, got NaN"},
      {12, std::numeric_limits<double>::infinity(), "sample rate must be a positive number, got inf"},
  };
  for (const auto& c : cases) {
    DaqSession s(c.bits, c.rate);
    EXPECT_EQ(s.state(), DaqSession::State::Failed);
    EXPECT_FALSE(s.push("count\n1\n"));
    EXPECT_EQ(error_of(s.finish()), c.message);
    EXPECT_EQ(error_of(s.finish()), c.message);  // and stays failed
    EXPECT_EQ(error_of(s.not_ready_error()), c.message);
    EXPECT_EQ(s.duration(), 0);
    EXPECT_TRUE(s.flags().empty());
  }
}

TEST(Session, LoadingThenReady) {
  fixtures::CsvOptions o;
  o.rows = 2400;
  o.rate_hz = 400;
  const auto g = fixtures::csv(o);
  // The session is built with 1000 Hz, yet 2400 rows give 6.0 s, the fixture's 400 Hz, so the
  // duration follows the decoded file rather than the constructor's rate.
  DaqSession s(12, 1000);
  EXPECT_EQ(s.state(), DaqSession::State::Loading);
  EXPECT_EQ(error_of(s.not_ready_error()), "the recording is still loading; call finish() first");
  EXPECT_EQ(s.duration(), 0);
  EXPECT_TRUE(s.push(g.bytes));
  const std::string report = s.finish();
  EXPECT_EQ(s.state(), DaqSession::State::Ready);
  auto j = parse_json(report);
  ASSERT_TRUE(j.ok()) << report;
  EXPECT_EQ(j.value()["rows"], 2400);
  EXPECT_DOUBLE_EQ(s.duration(), 6.0);

  // Flags are rising edges: a row where the fixture flag is 1 and the row before is not (or row
  // 0), as seconds at 400 Hz; row 800 would give 2.0.
  std::vector<double> expected;
  for (uint64_t i = 0; i < 2400; ++i) {
    if (fixtures::flag(i) == 1 && (i == 0 || fixtures::flag(i - 1) != 1)) expected.push_back(i / 400.0);
  }
  EXPECT_EQ(s.flags(), expected);

  // A second finish answers with an error but does not move the session out of Ready.
  EXPECT_EQ(error_of(s.finish()), "finish() was already called");
  EXPECT_EQ(s.state(), DaqSession::State::Ready);
  EXPECT_FALSE(s.push("more"));
  ASSERT_NE(s.session(), nullptr);
  EXPECT_EQ(s.session()->recording.rows, 2400u);
}

TEST(Session, FailedDecodeKeepsItsMessage) {
  DaqSession s(12, 1000);
  // An empty push is still accepted; the empty file is reported only at finish and then sticks.
  EXPECT_TRUE(s.push(""));
  EXPECT_EQ(error_of(s.finish()), "the file is empty");
  EXPECT_EQ(s.state(), DaqSession::State::Failed);
  EXPECT_EQ(error_of(s.finish()), "the file is empty");
  EXPECT_EQ(error_of(s.not_ready_error()), "the file is empty");
}

TEST(Session, PushStopsWantingBytesOnlyOnADecodeError) {
  DaqSession bad(12, 1000);
  // The keyless header is accepted; the decode error surfaces on the next push, which returns
  // false.
  EXPECT_TRUE(bad.push("no,keys,here"));
  EXPECT_FALSE(bad.push(std::string(100, '\n')));
  // After stale sectors the rest of the file is still wanted, for the tail.
  DaqSession stale(12, 1000);
  EXPECT_TRUE(stale.push(testing::kV5Header + testing::v5_rows(0, 20) + testing::v5_rows(1, 3)));
  EXPECT_TRUE(stale.push(testing::v5_rows(4, 3)));
  // The trimmed tail is the six rows of the last two v5_rows calls.
  auto j = parse_json(stale.finish());
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(j.value()["trimmedTail"]["rows"], 6);
  EXPECT_EQ(j.value()["trimmedTail"]["reason"], "staleSectors");
}

TEST(Session, Handles) {
  const int32_t a = daq_new(12, 1000);
  const int32_t b = daq_new(7, 1000);
  EXPECT_NE(a, b);
  const std::string bytes = testing::kV5Header + testing::v5_rows(0, 200);
  EXPECT_TRUE(daq_push(a, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(parse_json(daq_finish(a)).value()["rows"], 200);
  EXPECT_DOUBLE_EQ(daq_duration(a), 2.0);
  EXPECT_TRUE(daq_flags(a).empty());
  EXPECT_EQ(error_of(daq_finish(b)), "adcBits must be between 8 and 16, got 7");
  // Once freed, a handle refuses pushes, reports zero duration, and finish still returns an answer
  // with an "error" member.
  daq_free(a);
  daq_free(b);
  EXPECT_FALSE(daq_push(a, nullptr, 0));
  EXPECT_EQ(daq_duration(a), 0);
  EXPECT_FALSE(error_of(daq_finish(a)).starts_with("<no error"));
}

}  // namespace
}  // namespace sondrel
