// Suspension analysis and run summary on generated channels: a known jump,
// event merging and truncation, braking, the per-end analysis JSON, and the
// spectrum, transmissibility and error answers of a session.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "json_util.hpp"
#include "run.hpp"
#include "session.hpp"
#include "spectral.hpp"
#include "statistics.hpp"
#include "suspension_analysis.hpp"

namespace sondrel {
namespace {

// Samples per second for every generated channel, so a time in seconds times kRate gives a sample
// index (2.0 s is sample 2000).
constexpr double kRate = 1000;

// Records a test failure with the offending text when parsing fails and then returns a default
// Json instead of reading the failed result, so later expectations fail on their own.
Json parsed(const std::string& text) {
  auto j = parse_json(text);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? j.value() : Json();
}

// Returns the "error" member of an object answer; any other answer becomes a marker holding up to
// 200 characters of it, so an EXPECT_EQ against an expected message fails and shows what actually
// came back.
std::string error_of(const std::string& answer) {
  Json j = parsed(answer);
  if (!j.is_object() || !j.contains("error")) return "<no error: " + answer.substr(0, 200) + ">";
  return j["error"].get<std::string>();
}

// Fork and wheel travel at rest at 40 % sag, with spans replaced by values.
struct Ride {
  // Travel per sample in millimetres, one value per row at kRate.
  std::vector<float> front, rear;
  // 64 of the 160 mm fork total and 60 of the 150 mm rear total set in inputs() are both 40 %.
  explicit Ride(std::size_t n) : front(n, 64), rear(n, 60) {}
  // Covers indices from the truncated from_s·kRate up to, but not including, the truncated
  // to_s·kRate, so set(v, 2.0, 2.6, x) writes samples 2000..2599.
  void set(std::vector<float>& v, double from_s, double to_s, float value) {
    for (auto i = static_cast<std::size_t>(from_s * kRate); i < static_cast<std::size_t>(to_s * kRate); ++i) v[i] = value;
  }
};

// Stores pointers to the Ride's vectors rather than copies, so the Ride must outlive the returned
// inputs; rows follows the fork vector's length.
RunInputs inputs(const Ride& ride) {
  RunInputs in;
  in.front = &ride.front;
  in.rear = &ride.rear;
  in.front_total = 160;
  in.rear_total = 150;
  in.rate_hz = kRate;
  in.rows = ride.front.size();
  return in;
}

// With totals of 160 and 150 mm, the airborne readings of 2 and 1 mm are below 5 % (8 and 7.5 mm),
// and the landing values of 155 and 145 mm are above 95 % (152 and 142.5 mm).
TEST(RunSummaryTest, AKnownJumpGivesItsAirTimeAndBottomOuts) {
  Ride ride(10000);
  // Airborne from 2.0 s to 2.6 s (both ends under 5 %), then a landing that
  // bottoms the fork for 30 ms and the rear for 20 ms.
  ride.set(ride.front, 2.0, 2.6, 2);
  ride.set(ride.rear, 2.0, 2.6, 1);
  ride.set(ride.front, 2.6, 2.63, 155);  // above 152 mm
  ride.set(ride.rear, 2.61, 2.63, 145);  // above 142.5 mm
  // The expectations multiply the fourth value by 1.852, so it is read as knots; the first entry
  // is in force up to 2500 and the second from then on.
  std::vector<GpsFix> fixes = {{8.0, 47.0, 0, 10}, {8.001, 47.0, 2500, 20}};
  RunInputs in = inputs(ride);
  in.fixes = &fixes;
  const RunSummary s = run_summary(in, SampleRange{0, 10000});
  EXPECT_EQ(s.air_count, 1u);
  EXPECT_DOUBLE_EQ(s.air_time_s, 0.6);
  // Events are listed by start: air at 2000, the fork bottom-out at 2600, then the rear at 2610.
  ASSERT_EQ(s.events.size(), 3u);
  EXPECT_EQ(s.events[0].kind, RunEventKind::Air);
  EXPECT_EQ(s.events[0].span, (Interval{2000, 2600}));
  // The jump starts at 2000, before the second GPS entry at 2500, so it takes 10 knots; the
  // landing at 2600 takes 20.
  EXPECT_DOUBLE_EQ(*s.events[0].speed_kmh, 10 * 1.852);
  EXPECT_EQ(s.events[1].kind, RunEventKind::BottomOutFront);
  EXPECT_EQ(s.events[1].span, (Interval{2600, 2630}));
  EXPECT_DOUBLE_EQ(*s.events[1].speed_kmh, 20 * 1.852);
  EXPECT_EQ(s.events[2].kind, RunEventKind::BottomOutRear);
  EXPECT_EQ(s.events[2].span, (Interval{2610, 2630}));
  EXPECT_FALSE(s.events_truncated);
  EXPECT_DOUBLE_EQ(s.moving_time_s, 10);  // 18.5 and 37 km/h are both moving
  // Time-weighted speed: 2.5 s at 10 knots and 7.5 s at 20 gives (25 + 150)·1.852/10 = 32.41 km/h.
  EXPECT_NEAR(*s.moving_speed_kmh, (2.5 * 10 + 7.5 * 20) * 1.852 / 10, 1e-9);

  // The range cuts the air time where it ends.
  const RunSummary cut = run_summary(in, SampleRange{0, 2300});
  // Ending the range at 2300 clips the jump to 2000..2300, which is 0.3 s, and leaves out both
  // bottom-outs that start at 2600.
  EXPECT_EQ(cut.air_count, 1u);
  EXPECT_DOUBLE_EQ(cut.air_time_s, 0.3);
  EXPECT_EQ(cut.events.size(), 1u);

  // Through the per-end analysis: the fork's bottom-out count and time.
  EndChannel fork{ride.front, std::vector<float>(ride.front.size(), 0), {}};
  // 95 matches the 152 mm bottom-out line (95 % of 160), and 250 is the speed the zone test below
  // treats as the high/low boundary.
  const Json j = parsed(suspension_analysis_json(&fork, 160, 95, 250, kRate, SampleRange{0, 10000}));
  EXPECT_EQ(j["bottomOuts"]["count"], 1);
  // 30 samples above 152 mm at 1000 Hz give 0.03 s.
  EXPECT_DOUBLE_EQ(j["bottomOuts"]["timeS"].get<double>(), 0.03);
}

// Each block builds its own Ride, so state never leaks from one case to the next.
TEST(RunSummaryTest, MergingMinimumDurationsAndTruncation) {
  {
    // Two airborne runs of 0.2 s, 0.04 s apart: one event of 0.44 s; a lone
    // run of 0.24 s is dropped.
    Ride ride(5000);
    // Samples 500..699 and 740..939 leave a 40-sample gap; they merge into 500..939, which is 0.44
    // s.
    ride.set(ride.front, 0.5, 0.7, 0);
    ride.set(ride.rear, 0.5, 0.7, 0);
    ride.set(ride.front, 0.74, 0.94, 0);
    ride.set(ride.rear, 0.74, 0.94, 0);
    ride.set(ride.front, 3.0, 3.24, 0);
    ride.set(ride.rear, 3.0, 3.24, 0);
    // No GPS entries are attached here, so every speed-based output has no source.
    const RunSummary s = run_summary(inputs(ride), SampleRange{0, 5000});
    ASSERT_EQ(s.air_count, 1u);
    EXPECT_DOUBLE_EQ(s.air_time_s, 0.44);
    // No GPS: nulls and zeros.
    EXPECT_FALSE(s.distance_m.has_value());
    EXPECT_FALSE(s.moving_speed_kmh.has_value());
    EXPECT_EQ(s.moving_time_s, 0);
    EXPECT_FALSE(s.events[0].speed_kmh.has_value());
  }
  {
    // Fork above 152 mm in two runs 2 samples apart: two bottom-outs in the
    // end's analysis, one event.
    Ride ride(1000);
    // Samples 103 and 104 stay at rest, so the summary merges both runs into one event ending at
    // 107 (exclusive), while the per-end analysis still counts two.
    for (std::size_t i : {100u, 101u, 102u, 105u, 106u}) ride.front[i] = 153;
    const RunSummary s = run_summary(inputs(ride), SampleRange{0, 1000});
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].span, (Interval{100, 107}));
    EndChannel fork{ride.front, std::vector<float>(1000, 0), {}};
    const Json j = parsed(suspension_analysis_json(&fork, 160, 95, 250, kRate, SampleRange{0, 1000}));
    EXPECT_EQ(j["bottomOuts"]["count"], 2);
  }
  // One rear spike above 142.5 mm every 100 samples; at this spacing none merge, so 500 spikes
  // fill the event list exactly and 501 must set events_truncated.
  for (std::size_t runs : {500u, 501u}) {
    // The extra 100 rows leave room for the last spike at (runs − 1)·100 + 10.
    Ride ride(runs * 100 + 100);
    for (std::size_t k = 0; k < runs; ++k) ride.rear[k * 100 + 10] = 149;
    const RunSummary s = run_summary(inputs(ride), SampleRange{0, ride.rear.size()});
    EXPECT_EQ(s.events.size(), 500u);
    EXPECT_EQ(s.events_truncated, runs == 501) << runs;
  }
}

TEST(RunSummaryTest, BrakingEvents) {
  const std::size_t n = 5000;
  // 4000 is the released reading and 100 the applied one in this test; acc_x starts at zero.
  std::vector<uint16_t> front(n, 4000), rear(n, 4000);
  std::vector<int16_t> acc(n, 0);
  // Front brake 0.5..0.6 s and 0.69..0.8 s (a 0.09 s gap merges), rear in
  // the second part; a lone rear application of 0.07 s is dropped.
  for (std::size_t i = 500; i < 600; ++i) front[i] = 100;
  // The front brake is on at 500..599 and 690..799; the 90-sample gap merges them into 500..800,
  // and the rear joining in the second part makes the event Both.
  for (std::size_t i = 690; i < 800; ++i) front[i] = rear[i] = 100;
  // 70 samples of rear braking alone are too short to be kept.
  for (std::size_t i = 2000; i < 2070; ++i) rear[i] = 100;
  // A front-only event at 3 s with a deceleration of about 0.5 g.
  for (std::size_t i = 3000; i < 4000; ++i) front[i] = 100;
  for (std::size_t i = 0; i < n; ++i) {
    // A Gaussian dip centred at sample 3500 with width 300; its depth of −490.5 counts is what the
    // test expects to read back as 0.5 g (981 counts per g).
    acc[i] = static_cast<int16_t>(std::lround(-490.5 * std::exp(-std::pow((static_cast<double>(i) - 3500) / 300, 2))));
  }
  // Entries at 0, 650, 700 and 750 carry 20, 10, 5 and 3 knots; the last one sits at (0, 0), which
  // the expectation below treats as invalid, leaving 5 knots as the minimum inside 500..800.
  std::vector<GpsFix> fixes = {{8, 47, 0, 20}, {8.001, 47, 650, 10}, {8.002, 47, 700, 5}, {0, 0, 750, 3}};
  RunInputs in;
  in.fixes = &fixes;
  in.brake_front = &front;
  in.brake_rear = &rear;
  in.acc_x = &acc;
  in.rate_hz = kRate;
  in.rows = n;
  // No suspension channels are set, so this summary is built from the brakes, acceleration and GPS
  // alone.
  const RunSummary s = run_summary(in, SampleRange{0, n});
  ASSERT_EQ(s.braking.size(), 2u);
  EXPECT_EQ(s.braking[0].span, (Interval{500, 800}));
  EXPECT_EQ(s.braking[0].brakes, Brakes::Both);
  EXPECT_DOUBLE_EQ(*s.braking[0].entry_speed_kmh, 20 * 1.852);
  EXPECT_DOUBLE_EQ(*s.braking[0].min_speed_kmh, 5 * 1.852);  // the (0, 0) fix is not valid
  EXPECT_EQ(s.braking[1].span, (Interval{3000, 4000}));
  EXPECT_EQ(s.braking[1].brakes, Brakes::Front);
  EXPECT_FALSE(s.braking[1].entry_speed_kmh.has_value());
  // The Gaussian's deepest point, −490.5 at 3500, is inside 3000..4000, giving about 490.5/981 =
  // 0.5 g.
  EXPECT_NEAR(*s.braking[1].peak_decel_g, 0.5, 0.01);
  const Json j = parsed(run_summary_json(s, kRate));
  EXPECT_EQ(j["braking"][0]["brakes"], "both");
  // 300 samples at 1000 Hz give 0.3 s.
  EXPECT_DOUBLE_EQ(j["braking"][0]["durationS"].get<double>(), 0.3);
}

TEST(SuspensionAnalysisTest, StrokesSpeedsZonesAndMembers) {
  EndChannel ch;
  // Constant travel of 50 mm, so sag is 50/160 = 31.25 % over any range.
  ch.travel.assign(1000, 50);
  ch.velocity.assign(1000, 0);
  ch.velocity[10] = 250;    // high compression
  ch.velocity[11] = -250;   // high rebound
  ch.velocity[12] = 249;    // low compression (0 counts there too)
  ch.velocity[13] = -1;     // low rebound
  ch.velocity[14] = std::nanf("");
  // Only the first three strokes fit inside 100..200; the fourth runs to 200 and is left out,
  // which leaves strokeCount at 3.
  ch.strokes = {
      Stroke{10, 300, 200, 100, 120, StrokeKind::Compression},
      Stroke{20, 600, 400, 130, 140, StrokeKind::Compression},
      Stroke{8, 250, 100, 150, 170, StrokeKind::Rebound},
      Stroke{9, 900, 100, 180, 200, StrokeKind::Compression},  // extremum at the range's end
  };
  const std::string text = suspension_analysis_json(&ch, 160, 95, 250, kRate, SampleRange{100, 200});
  const Json j = parsed(text);
  const OrderedJson ordered = OrderedJson::parse(text);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  // The keys are checked in their serialized order, so the members must be written in exactly this
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"balance", "travel", "speed", "bottomOuts", "sagPct", "strokeCount",
                                            "speedZones"}));
  EXPECT_EQ(j["strokeCount"], 3);
  EXPECT_EQ(j["balance"]["compression"].size(), 2u);
  // The first two values of the compression strokes are the balance points (10, 300) and (20,
  // 600), which give a slope of 30 and an xMax of 20.
  EXPECT_DOUBLE_EQ(j["balance"]["compressionFit"]["slope"].get<double>(), 30);
  EXPECT_DOUBLE_EQ(j["balance"]["compressionFit"]["xMax"].get<double>(), 20);
  // Only one rebound stroke is in range, so no rebound fit is given.
  EXPECT_TRUE(j["balance"]["reboundFit"].is_null());
  EXPECT_DOUBLE_EQ(j["speed"]["compressionMax"].get<double>(), 600);
  // Mean speeds of 200 over 20 samples and 400 over 10 samples are weighted by length: 8000/30 ≈
  // 266.67.
  EXPECT_DOUBLE_EQ(j["speed"]["compressionMean"].get<double>(), (200 * 20 + 400 * 10) / 30.0);
  EXPECT_DOUBLE_EQ(j["sagPct"].get<double>(), 50 * 100 / 160.0);
  // Zones over samples 100..199 (all 0 there), then over 0..99 with the edges.
  EXPECT_DOUBLE_EQ(j["speedZones"]["lowCompression"].get<double>(), 1);
  // Samples 10..14: the NaN at 14 is left out, and each of the other four lands in a different
  // zone, so each zone gets 0.25.
  const Json z = parsed(suspension_analysis_json(&ch, 160, 95, 250, kRate, SampleRange{10, 15}));
  EXPECT_DOUBLE_EQ(z["speedZones"]["highCompression"].get<double>(), 0.25);
  EXPECT_DOUBLE_EQ(z["speedZones"]["highRebound"].get<double>(), 0.25);
  EXPECT_DOUBLE_EQ(z["speedZones"]["lowCompression"].get<double>(), 0.25);
  EXPECT_DOUBLE_EQ(z["speedZones"]["lowRebound"].get<double>(), 0.25);

  // A null channel must produce this exact text, so the comparison also pins number formatting
  // such as 0.0 and the order of keys.
  const std::string none = suspension_analysis_json(nullptr, 160, 95, 250, kRate, SampleRange{0, 10});
  EXPECT_EQ(none,
            R"({"balance":{"compression":[],"rebound":[],"compressionFit":null,"reboundFit":null},"travel":null,)"
            R"("speed":{"compressionMax":null,"compressionMean":null,"reboundMax":null,"reboundMean":null},)"
            R"("bottomOuts":{"count":0,"timeS":0.0},"sagPct":null,"strokeCount":0,"speedZones":null})");
}

TEST(SuspensionAnalysisTest, GpsSpeedIsWeightedBySamplesInForce) {
  // The middle entry sits at (0, 0) and carries 50 knots; if it were counted, the maximum would
  // rise to 50.
  std::vector<GpsFix> fixes = {{8, 47, 0, 10}, {0, 0, 100, 50}, {8.1, 47, 300, 20}};
  // Over 50..400, samples 50..99 fall under the first entry, 100..299 under the invalid one, and
  // 300..399 under the third.
  const auto s = gps_speed_stats(fixes, SampleRange{50, 400}, 400);
  ASSERT_TRUE(s.has_value());
  // 50 samples at 10 knots, 100 at 20 knots; the (0, 0) fix is left out.
  EXPECT_DOUBLE_EQ(s->mean, (50 * 10 + 100 * 20) / 150.0 * 1.852);
  EXPECT_DOUBLE_EQ(s->min, 10 * 1.852);
  EXPECT_DOUBLE_EQ(s->max, 20 * 1.852);
  // With no GPS entries there is no statistic at all, not zeros.
  EXPECT_FALSE(gps_speed_stats({}, SampleRange{0, 10}, 10).has_value());
}

// --- Through a session -------------------------------------------------------

std::string counts_csv(std::size_t rows, double rate, const std::vector<int>& front, const std::vector<int>& rear) {
  // Raw displacement counts per row, with time written as i/rate to six decimals.
  std::string out = "count,time,front_disp,rear_disp\n";
  char line[96];
  for (std::size_t i = 0; i < rows; ++i) {
    std::snprintf(line, sizeof line, "%zu,%.6f,%d,%d\n", i, static_cast<double>(i) / rate, front[i], rear[i]);
    out += line;
  }
  return out;
}

std::unique_ptr<DaqSession> session_of(const std::string& csv, double rate) {
  // One session fed the whole CSV in a single push and then finished; a failed load shows the
  // finish report but still returns the session.
  auto s = std::make_unique<DaqSession>(16, rate);
  s->push(csv);
  const std::string report = s->finish();
  EXPECT_EQ(s->state(), DaqSession::State::Ready) << report;
  return s;
}

TEST(QueryErrorTest, ExtremeArgumentsAnswerWithoutFailing) {
  const std::size_t n = 3000;
  std::vector<int> ramp(n);
  // With 3000 rows the modulo never wraps, so each channel is a straight ramp.
  for (std::size_t i = 0; i < n; ++i) ramp[i] = static_cast<int>(i % 4096);
  auto s = session_of(counts_csv(n, kRate, ramp, ramp), kRate);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const int32_t big = std::numeric_limits<int32_t>::max(), neg = std::numeric_limits<int32_t>::min();
  // Answers are [x..., y...], so a point limit above the row count returns all 3000 points as 6000
  // floats.
  EXPECT_EQ(s->series("front_disp", -inf, inf, big, "time").size(), 2 * n);
  EXPECT_TRUE(s->series("front_disp", -inf, inf, neg, "time").empty());
  // A NaN start gives an empty answer instead of an error.
  EXPECT_TRUE(s->series("front_disp", nan, inf, 10, "time").empty());
  EXPECT_EQ(s->scatter("front_disp", "time", -1e300, 1e300, big).size(), 2 * n);
  EXPECT_TRUE(s->scatter("front_disp", "time", 0, 1, neg).empty());
  const Json wide = parsed(s->channel_histogram(R"(["front_disp"])", -inf, inf, big, -1e308, 1e308));
  // From −1e308 to 1e308 the span overflows to infinity, so no edges can be made.
  EXPECT_TRUE(wide["edges"].empty());  // a span too wide to split
  EXPECT_EQ(error_of(s->channel_histogram(R"(["front_disp"])", 0, 1, neg, nan, nan)),
            "invalid query: bins must be at least 1");
  const Json capped = parsed(s->channel_histogram(R"(["front_disp"])", 0, 10, big, 0, 1));
  // The huge bin count is limited to 10000 bins, which gives 10001 edges.
  EXPECT_EQ(capped["edges"].size(), 10001u);
  EXPECT_TRUE(parsed(s->spectrum(R"(["front_disp"])", -inf, inf, inf)).contains("freqs"));
  // An infinite start and end select no samples, so the stats are null.
  EXPECT_TRUE(parsed(s->channel_stats(R"(["front_disp"])", inf, inf))[0]["stats"].is_null());
  EXPECT_TRUE(s->position_at(inf).empty());
  EXPECT_TRUE(s->time_near(90, 180, 0).empty());
}

TEST(SpectrumQueryTest, ASinePeaksAtItsFrequency) {
  const std::size_t n = 8192;
  std::vector<int> front(n), rear(n, 1000);
  for (std::size_t i = 0; i < n; ++i) {
    // A 37 Hz sine of amplitude 20000 counts around 30000, so it stays within 10000..50000.
    front[i] = static_cast<int>(std::lround(30000 + 20000 * std::sin(2 * std::numbers::pi * 37 * static_cast<double>(i) / kRate)));
  }
  auto s = session_of(counts_csv(n, kRate, front, rear), kRate);
  const Json j = parsed(s->spectrum(R"(["front_disp"])", 0, 100, 200));
  ASSERT_TRUE(j.contains("freqs")) << j.dump();
  EXPECT_NEAR(j["fs"].get<double>(), 1000, 1e-6);
  EXPECT_EQ(j["nperseg"], 2048);
  // Seven 2048-sample segments in 8192 samples matches a hop of 1024: (8192 − 2048)/1024 + 1 = 7.
  EXPECT_EQ(j["segments"], 7);
  const auto& freqs = j["freqs"];
  const auto& psd = j["channels"][0]["psd"];
  EXPECT_EQ(j["channels"][0]["key"], "front_disp");
  ASSERT_EQ(freqs.size(), psd.size());
  // Bins are 1000/2048 ≈ 0.488 Hz apart; bin 409 is at about 199.7 Hz and bin 410 at 200.2 Hz, and
  // bin 0 is not returned.
  EXPECT_EQ(freqs.size(), 409u);  // bins 1..409 lie at or below 200 Hz
  std::size_t peak = 0;
  for (std::size_t i = 0; i < psd.size(); ++i) {
    if (psd[i].get<double>() > psd[peak].get<double>()) peak = i;
  }
  // The tolerance of 0.5 Hz is about one bin spacing.
  EXPECT_NEAR(freqs[peak].get<double>(), 37, 0.5);
  // An fmax below the first frequency keeps nothing.
  const Json low = parsed(s->spectrum(R"(["front_disp"])", 0, 100, 0.1));
  EXPECT_TRUE(low["freqs"].empty());
  EXPECT_TRUE(low["channels"][0]["psd"].empty());
}

TEST(SpectrumQueryTest, TransmissibilityOfAScaledCopyIsTheScale) {
  const std::size_t n = 16384;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(-7000, 7000);
  std::vector<int> front(n), rear(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Doubling the noise makes v even, so v/2 is exact and rear is exactly half of front's
    // deviation; the ratio is then 0.5 and the coherence 1 at every frequency.
    const int v = 2 * noise(rng);
    front[i] = 30000 + v;
    rear[i] = 30000 + v / 2;
  }
  auto s = session_of(counts_csv(n, kRate, front, rear), kRate);
  const Json j = parsed(s->transmissibility(R"([{"output":"rear_disp","input":"front_disp"}])", 0, 100, 100));
  ASSERT_TRUE(j.contains("pairs")) << j.dump().substr(0, 300);
  const Json& p = j["pairs"][0];
  EXPECT_EQ(p["output"], "rear_disp");
  EXPECT_EQ(p["input"], "front_disp");
  ASSERT_EQ(p["ratio"].size(), j["freqs"].size());
  // Every frequency is checked, not only the peak, so any leak or offset would show.
  for (const auto& r : p["ratio"]) ASSERT_NEAR(r.get<double>(), 0.5, 1e-9);
  for (const auto& c : p["coherence"]) ASSERT_NEAR(c.get<double>(), 1, 1e-9);
  ASSERT_EQ(p["bands"].size(), 3u);
  EXPECT_EQ(p["bands"][0]["id"], "body");
  EXPECT_EQ(p["bands"][2]["id"], "chatter");
  EXPECT_EQ(p["bands"][2]["hi"], 60);
  for (const auto& b : p["bands"]) {
    EXPECT_NEAR(b["ratio"].get<double>(), 0.5, 1e-9);
    EXPECT_NEAR(b["coherence"].get<double>(), 1, 1e-9);
  }
}

TEST(QueryErrorTest, JsonQueriesAnswerTheirErrors) {
  // 1023 rows at 1000 Hz are 1.023 s, just short of the 1.1 s a spectrum needs at this rate.
  const std::size_t n = 1023;
  std::vector<int> flat(n, 1000);
  auto s = session_of(counts_csv(n, kRate, flat, flat), kRate);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    std::string answer;
    std::string error;
  };
  const Case cases[] = {
      {s->channel_stats(R"(["nope"])", 0, 1), R"(channel "nope" is not available in this recording)"},
      {s->channel_stats(R"(["front_filtered"])", 0, 1),
       R"(channel "front_filtered" is not available in this recording)"},
      {s->channel_stats("[1]", 0, 1), "invalid channel keys JSON: expected a string at index 0, got number"},
      {s->channel_histogram("[]", 0, 1, 10, nan, nan), "invalid query: at least one channel key is required"},
      {s->channel_histogram(R"(["front_disp"])", 0, 1, 0, nan, nan), "invalid query: bins must be at least 1"},
      {s->channel_histogram(R"(["front_disp"])", 0, 1, 10, 5, 5),
       "invalid query: range must be finite with min < max, got 5..5"},
      {s->channel_histogram(R"(["front_disp"])", 0, 1, 10, 0, inf),
       "invalid query: range must be finite with min < max, got 0..inf"},
      {s->channel_histogram(R"(["gps_speed"])", 0, 1, 10, nan, nan),
       R"(channel "gps_speed" is not available in this recording)"},
      {s->spectrum("[]", 0, 1, 100), "invalid query: at least one channel key is required"},
      {s->spectrum(R"(["harsh_bar"])", 0, 1, 100), R"(invalid query: channel "harsh_bar" cannot be used for a spectrum)"},
      {s->spectrum(R"(["front_disp","time"])", 0, 1, 100),
       R"(invalid query: channel "time" cannot be used for a spectrum)"},
      {s->spectrum(R"(["front_disp"])", 0, 1, 0), "invalid query: fmax must be a positive number, got 0"},
      {s->spectrum(R"(["front_disp"])", 0, 1, nan), "invalid query: fmax must be a positive number, got NaN"},
      {s->spectrum(R"(["front_disp"])", 0, 10, 100), "Select at least 1.1 s for a spectrum"},
      {s->transmissibility("[]", 0, 1, 100), "invalid query: at least one channel pair is required"},
      {s->transmissibility(R"([{"output":"front_disp","input":"lat_g"}])", 0, 1, 100),
       R"(invalid query: channel "lat_g" cannot be used for a spectrum)"},
      {s->transmissibility(R"([{"output":"front_disp","input":"rear_disp"}])", 0, 10, 100),
       "Select at least 1.1 s for a spectrum"},
      {s->transmissibility(R"([{"input":"rear_disp"}])", 0, 1, 100),
       R"(invalid channel pairs JSON: at index 0: missing member "output")"},
      {s->analysis(0, 1), "the recording has not been processed yet"},
  };
  for (const Case& c : cases) {
    // Object answers are reduced to their error member; any other answer is compared as it stands,
    // so a successful array answer fails with its full text.
    const std::string got = c.answer.starts_with("{") ? error_of(c.answer) : c.answer;
    EXPECT_EQ(got, c.error);
  }
  // At 2000 Hz the shortest spectrum is 0.6 s.
  auto fast = session_of(counts_csv(n, 2000, flat, flat), 2000);
  // At 2000 Hz the same 1023 rows last 0.51 s, still under the 0.6 s minimum.
  EXPECT_EQ(error_of(fast->spectrum(R"(["front_disp"])", 0, 10, 100)), "Select at least 0.6 s for a spectrum");

  // Never finished: JSON queries answer the loading error, while array queries answer empty.
  DaqSession loading(12, kRate);
  EXPECT_EQ(error_of(loading.channel_stats(R"(["time"])", 0, 1)), "the recording is still loading; call finish() first");
  EXPECT_TRUE(loading.series("time", 0, 1, 10, "time").empty());
}

TEST(QueryErrorTest, ArrayQueriesAnswerEmptyArrays) {
  const std::size_t n = 1000;
  std::vector<int> ramp(n);
  for (std::size_t i = 0; i < n; ++i) ramp[i] = static_cast<int>(i);
  auto s = session_of(counts_csv(n, kRate, ramp, ramp), kRate);
  // With no GPS channel, a speed or distance x axis has nothing to plot.
  EXPECT_TRUE(s->series("front_disp", 0, 1, 100, "speed").empty());
  EXPECT_TRUE(s->series("front_disp", 0, 1, 100, "distance").empty());  // no track
  EXPECT_TRUE(s->series("nope", 0, 1, 100, "time").empty());
  EXPECT_TRUE(s->series("front_filtered", 0, 1, 100, "time").empty());  // not processed
  // A start after the end selects nothing.
  EXPECT_TRUE(s->series("front_disp", 0.5, 0.1, 100, "time").empty());
  EXPECT_TRUE(s->scatter("front_disp", "nope", 0, 1, 100).empty());
  EXPECT_TRUE(s->position_at(0.5).empty());
  EXPECT_TRUE(s->time_near(47, 8, 0.5).empty());

  // The working forms: [x..., y...].
  const auto all = s->series("front_disp", 0, 10, 5000, "time");
  // 1000 points fit under the limit of 5000, so x holds indices 0..999 and y holds indices
  // 1000..1999.
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_FLOAT_EQ(all[999], 0.999f);
  EXPECT_EQ(all[1999], 999);
  const auto two = s->series("front_disp", 0, 10, 2, "time");
  // A limit of 2 keeps the first and last samples.
  EXPECT_EQ(two, (std::vector<float>{0, 0.999f, 0, 999}));
  const auto sc = s->scatter("time", "rear_disp", 0.02, 0.029, 3);
  // Samples 20..29 reduced to three points give samples 20, 24 and 28.
  EXPECT_EQ(sc, (std::vector<float>{0.02f, 0.024f, 0.028f, 20, 24, 28}));
  EXPECT_TRUE(error_of(s->channel_stats("[\"front_disp\"", 0, 1)).starts_with("invalid channel keys JSON: "));
  // Up to 0.0995 s covers samples 0..99, since 0.100 falls outside, which gives count 100 and mean
  // 49.5.
  const std::string text = s->channel_stats(R"(["front_disp","time"])", 0, 0.0995);
  EXPECT_TRUE(text.starts_with(R"([{"key":"front_disp","stats":{"min":0.0,"max":99.0,"mean":49.5,"median":49.5,"std":)"))
      << text;
  const Json stats = parsed(text);
  // Population variance of 0..99 is (100² − 1)/12 = 833.25.
  EXPECT_NEAR(stats[0]["stats"]["std"].get<double>(), std::sqrt(833.25), 1e-12);
  // Linear-interpolated percentiles: 0.05·99 = 4.95 and 0.95·99 = 94.05.
  EXPECT_DOUBLE_EQ(stats[0]["stats"]["p5"].get<double>(), 4.95);
  EXPECT_DOUBLE_EQ(stats[0]["stats"]["p95"].get<double>(), 94.05);
  EXPECT_EQ(stats[0]["stats"]["count"], 100);
  EXPECT_EQ(stats[1]["key"], "time");
  const Json hist = parsed(s->channel_histogram(R"(["front_disp"])", 0, 10, 10, std::nan(""), std::nan("")));
  EXPECT_EQ(hist["edges"].size(), 11u);
  EXPECT_EQ(hist["edges"][10], 1000);
  // With edges 100 apart, the first bin holds 100 of 1000 samples, a share of 0.1.
  EXPECT_DOUBLE_EQ(hist["series"][0]["values"][0].get<double>(), 0.1);
}

}  // namespace
}  // namespace sondrel

namespace sondrel {
namespace {

// 0 → 1 smoothly over [a, b].
double ramp(double t, double a, double b) {
  // b must differ from a; the cubic 3x² − 2x³ has zero slope at both ends.
  const double x = std::clamp((t - a) / (b - a), 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

TEST(ProcessedSessionTest, AnalysisOfAKnownJump) {
  // Fork sensor at 64 mm and rear sensor at 22 mm (wheel 55 mm through a
  // ratio of 2.5), both extend fully for 0.5 s, land beyond 95 % and settle.
  const auto level = [](double t, double rest, double peak) {
    // Rest until 2.0 s, fully extended from 2.05 s, rising to the peak over 2.55..2.6 s and
    // returning to rest over 2.65..2.75 s.
    const double down = 1 - ramp(t, 2.0, 2.05);
    const double up = ramp(t, 2.55, 2.6) * (1 - ramp(t, 2.65, 2.75));
    return rest * down + (t < 2.7 ? peak * up : rest * ramp(t, 2.65, 2.75) + peak * up);
  };
  std::string csv = "count,time,front_disp,rear_disp,gps_long,gps_lat,gps_speed,acc_frame_x,acc_bar_x,gyro_bar_x\n";
  char line[200];
  for (std::size_t i = 0; i < 4000; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double front = level(t, 64, 158), rear = level(t, 22, 54.5);
    // Counts fall as millimetres rise: 0 mm writes 65535, and 200 mm (fork) or 75 mm (rear) writes
    // 0.
    std::snprintf(line, sizeof line, "%zu,%.3f,%ld,%ld,8.0,%.7f,10.0,1.00,-2.50,0.30\n", i, t,
                  std::lround(65535 * (1 - front / 200)), std::lround(65535 * (1 - rear / 75)), 47 + 1e-6 * static_cast<double>(i / 100));
    csv += line;
  }
  auto s = session_of(csv, kRate);
  // Querying before process() must answer the not-processed error.
  EXPECT_EQ(error_of(s->analysis(0, 4)), "the recording has not been processed yet");
  const std::string report =
      s->process("{}", R"({"sensor":{"kind":"scalar","leverage":2.5},"shock":{"kind":"scalar","leverage":2.5}})");
  ASSERT_TRUE(s->session()->processed.has_value()) << report;

  const std::string text = s->analysis(0, 4);
  const OrderedJson ordered = OrderedJson::parse(text);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"range", "front", "rear", "shock", "gpsSpeed", "imu", "run"}));
  const Json j = parsed(text);
  // The range comes back as the requested seconds, written as doubles.
  EXPECT_EQ(j["range"], Json::parse("[0.0, 4.0]"));
  EXPECT_EQ(j["front"]["bottomOuts"]["count"], 1);
  EXPECT_EQ(j["rear"]["bottomOuts"]["count"], 1);
  EXPECT_EQ(j["run"]["air"]["count"], 1);
  // About 0.5 s at full extension plus the edges of the ramps, hence the loose tolerance.
  EXPECT_NEAR(j["run"]["air"]["timeS"].get<double>(), 0.52, 0.03);
  const auto& events = j["run"]["events"];
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["kind"], "air");
  EXPECT_NEAR(events[0]["startS"].get<double>(), 2.04, 0.02);
  EXPECT_DOUBLE_EQ(events[0]["speedKmh"].get<double>(), 18.52);
  // The rear passes its threshold first on the way up, so it comes first.
  EXPECT_EQ(events[1]["kind"], "bottomOutRear");
  EXPECT_EQ(events[2]["kind"], "bottomOutFront");
  EXPECT_LE(events[1]["startS"].get<double>(), events[2]["startS"].get<double>());
  EXPECT_DOUBLE_EQ(j["gpsSpeed"]["mean"].get<double>(), 18.52);
  // 39 latitude steps of 1e-6 degrees at 111195.08 m per degree give about 4.34 m.
  EXPECT_NEAR(j["run"]["distanceM"].get<double>(), 39 * 1e-6 * 111195.08, 0.5);
  // 10 knots throughout counts as moving for all 4 s.
  EXPECT_DOUBLE_EQ(j["run"]["movingTimeS"].get<double>(), 4);
  // IMU keys in byte order, with their units.
  std::vector<std::string> imu_keys;
  for (auto it = ordered["imu"].begin(); it != ordered["imu"].end(); ++it) imu_keys.push_back(it.key());
  // acc_bar_x comes before acc_frame_x because 'b' sorts before 'f'.
  EXPECT_EQ(imu_keys, (std::vector<std::string>{"acc_bar_x", "acc_frame_x", "gyro_bar_x"}));
  // The file's −2.50 reads back as −250/981 g.
  EXPECT_DOUBLE_EQ(j["imu"]["acc_bar_x"]["mean"].get<double>(), -250.0 / 981);
  EXPECT_DOUBLE_EQ(j["imu"]["gyro_bar_x"]["max"].get<double>(), 0.3);
  // A constant column has zero spread.
  EXPECT_DOUBLE_EQ(j["imu"]["acc_frame_x"]["std"].get<double>(), 0);

  // A reversed range: the start twice and the statistics of no samples.
  const Json empty = parsed(s->analysis(3, 1));
  // An end before the start is raised to the start, so no samples are selected.
  EXPECT_EQ(empty["range"], Json::parse("[3.0, 3.0]"));
  EXPECT_TRUE(empty["front"]["travel"].is_null());
  EXPECT_EQ(empty["front"]["strokeCount"], 0);
  EXPECT_TRUE(empty["gpsSpeed"].is_null());
  EXPECT_TRUE(empty["imu"].empty());
  EXPECT_TRUE(empty["run"]["distanceM"].is_null());
  EXPECT_EQ(empty["run"]["air"]["count"], 0);
}

}  // namespace
}  // namespace sondrel
