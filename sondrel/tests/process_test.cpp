// Processing a decoded recording: travel, velocity and strokes of a known
// motion through a fixed ratio and a table map, the settings and travel-map
// refusals, and what a failed process leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "channels.hpp"
#include "json_util.hpp"
#include "process.hpp"
#include "session.hpp"
#include "signal.hpp"
#include "travel.hpp"

namespace sondrel {
namespace {

constexpr double kRate = 1000;
// This full scale matches the 16 bits that ready() gives each session.
constexpr double kFullScale = 65535;  // 16-bit counts

// Travel sensor motion in mm at time t.
using Motion = std::function<double(double)>;

// A v5 recording at 1000 Hz whose 16-bit counts follow the given sensor
// motions (inverted sensors: counts fall as the sensor compresses).
std::string motion_csv(std::size_t rows, const Motion& front, double front_len, const Motion& rear,
                       double rear_len) {
  // Counts start at full scale at rest and fall linearly to 0 at full sensor length; a front
  // travel of 25 mm on the 200 mm sensor gives lround(65535 × 0.875) = 57343.
  std::string out = "count,time,front_disp,rear_disp\n";
  char line[96];
  for (std::size_t i = 0; i < rows; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const long f = std::lround(kFullScale * (1 - front(t) / front_len));
    const long r = std::lround(kFullScale * (1 - rear(t) / rear_len));
    // Time is printed with three decimals, which is exact for 1000 Hz rows.
    std::snprintf(line, sizeof line, "%zu,%.3f,%ld,%ld\n", i, t, f, r);
    out += line;
  }
  return out;
}

// The whole CSV is pushed in one chunk and then finished. The session is returned even when it is
// not Ready; the finish report then appears in the failure message.
std::unique_ptr<DaqSession> ready(const std::string& csv) {
  auto s = std::make_unique<DaqSession>(16, kRate);
  s->push(csv);
  const std::string report = s->finish();
  EXPECT_EQ(s->state(), DaqSession::State::Ready) << report;
  return s;
}

// On a parse failure the test is marked failed and an empty Json is returned, so callers keep
// running.
Json parsed(const std::string& text) {
  auto j = parse_json(text);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? j.value() : Json();
}

// Returns the answer's "error" member. Any answer without one becomes a marker that embeds the
// whole answer, so an unexpected success shows its report in the mismatch.
std::string error_of(const std::string& answer) {
  Json j = parsed(answer);
  if (!j.is_object() || !j.contains("error")) return "<no error: " + answer + ">";
  return j["error"].get<std::string>();
}

// Maps the channel name to a key, resolves it against the session and copies every row as floats.
// It returns an empty vector when the channel does not resolve, for example before any process.
std::vector<float> read(const DaqSession& s, const char* key) {
  auto k = channel_key(key);
  EXPECT_TRUE(k.has_value()) << key;
  auto src = resolve_channel(s, *k);
  if (!src) return {};
  const Session& sess = *s.session();
  std::vector<float> out(sess.recording.rows);
  EXPECT_TRUE(read_channel(sess, *src, 0, out.size(), out.data()));
  return out;
}

// Front: 0..50 mm at 1 Hz; rear sensor: 0..30 mm at 1.5 Hz; both start at rest.
const Motion kFront = [](double t) { return 25 * (1 - std::cos(2 * std::numbers::pi * t)); };
// Over kRows = 4000 rows at 1000 Hz, that is 4 s: four front cycles and six rear cycles.
const Motion kRear = [](double t) { return 15 * (1 - std::cos(2 * std::numbers::pi * 1.5 * t)); };
constexpr std::size_t kRows = 4000;

// The strokes the analytic travel implies, with its analytic velocity.
std::vector<Stroke> implied_strokes(const std::function<double(double)>& travel) {
  // The expected strokes come from the exact travel sampled at every row, a velocity from gradient
  // with step 1/kRate, and detection with fixed parameters. The second value, 70, is the one the
  // table test replaces with its strokeThresh of 50.
  std::vector<double> x(kRows), v(kRows);
  for (std::size_t i = 0; i < kRows; ++i) x[i] = travel(static_cast<double>(i) / kRate);
  v = gradient(x, 1 / kRate);
  return detect_strokes(x, v, StrokeParams{kRate, 70, 2, 20});
}

// Strokes match when count and kind are equal, each amplitude is within 0.3 and each end is within
// 3 rows.
void expect_same_strokes(const std::vector<Stroke>& got, const std::vector<Stroke>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].kind, want[k].kind);
    EXPECT_NEAR(got[k].amplitude, want[k].amplitude, 0.3) << k;
    EXPECT_NEAR(static_cast<double>(got[k].end), static_cast<double>(want[k].end), 3) << k;
  }
}

TEST(Process, KnownMotionThroughAFixedRatio) {
  // The front sensor is 200 mm long and the rear sensor 75 mm.
  auto s = ready(motion_csv(kRows, kFront, 200, kRear, 75));
  const std::string maps = R"({"sensor":{"kind":"scalar","leverage":2.5},"shock":{"kind":"scalar","leverage":2.5}})";
  const Json report = parsed(s->process("{}", maps));
  ASSERT_FALSE(report.contains("error")) << report.dump();
  EXPECT_EQ(report["rateHz"], 1000.0);
  EXPECT_EQ(report["durationS"], 4.0);
  // Rear travel 137.5 is the shock's 55 mm times the shock leverage 2.5, and shock travel is that
  // 55 mm.
  EXPECT_EQ(report["totalTravel"], Json::parse(R"({"front":160.0,"rear":137.5,"shock":55.0})"));
  EXPECT_NEAR(report["zero"]["frontMm"].get<double>(), 0, 0.01);
  EXPECT_NEAR(report["zero"]["rearMm"].get<double>(), 0, 0.01);
  // The rear sensor's peak is 2 × 15 = 30 mm.
  EXPECT_NEAR(report["sensorMaxMm"].get<double>(), 30, 0.01);
  // A CSV carries no device parameters, so the frame IMU is treated as fixed mount.
  EXPECT_EQ(report["imuLevel"], Json::parse(R"({"kind":"fixedMount"})"));
  EXPECT_EQ(report["channels"],
            Json::parse(R"(["time","front_raw","rear_raw","shock_raw","front_filtered","rear_filtered",
              "shock_filtered","balance","front_speed","rear_speed","shock_speed","front_disp","rear_disp"])"));

  const auto front = read(*s, "front_filtered");
  const auto front_v = read(*s, "front_speed");
  const auto wheel = read(*s, "rear_filtered");
  const auto wheel_v = read(*s, "rear_speed");
  const auto shock = read(*s, "shock_filtered");
  const auto balance = read(*s, "balance");
  const auto front_raw = read(*s, "front_raw");
  const auto rear_raw = read(*s, "rear_raw");
  // Only rows at least 100 from either end are checked. The step of 37 spreads them over different
  // phases of both motions.
  for (std::size_t i = 100; i + 100 < kRows; i += 37) {
    const double t = static_cast<double>(i) / kRate;
    EXPECT_NEAR(front[i], kFront(t), 0.01) << i;
    // The derivative of 25(1 − cos 2πt) is 50π sin 2πt mm/s.
    EXPECT_NEAR(front_v[i], 50 * std::numbers::pi * std::sin(2 * std::numbers::pi * t), 0.5) << i;
    EXPECT_NEAR(wheel[i], 2.5 * kRear(t), 0.03) << i;
    // The rear sensor velocity is 15 × 3π sin 3πt = 45π sin 3πt, then scaled by the sensor
    // leverage 2.5 to give wheel velocity.
    EXPECT_NEAR(wheel_v[i], 2.5 * 45 * std::numbers::pi * std::sin(3 * std::numbers::pi * t), 1.5) << i;
    EXPECT_NEAR(front_raw[i], kFront(t), 0.01) << i;
    EXPECT_NEAR(rear_raw[i], 2.5 * kRear(t), 0.03) << i;
    EXPECT_TRUE(std::isfinite(balance[i]));
  }
  // The sensor sits on the shock: the shock stroke is the zeroed sensor travel.
  const Processed& p = *s->session()->processed;
  EXPECT_TRUE(p.sensor_on_shock);
  // With the sensor on the shock, wheel travel divided by the shock leverage 2.5 gives back the
  // shock stroke.
  for (std::size_t i = 0; i < kRows; i += 13) EXPECT_NEAR(shock[i], wheel[i] / 2.5, 1e-4) << i;

  // One compression and one rebound per cycle: 4 front cycles, 6 rear cycles.
  EXPECT_EQ(report["strokeCounts"], Json::parse(R"({"front":8,"rear":12,"shock":12})"));
  // The front analytic travel is used as is; the rear is scaled by the 2.5 leverage to compare
  // wheel strokes.
  expect_same_strokes(p.front->strokes, implied_strokes(kFront));
  expect_same_strokes(p.rear->strokes, implied_strokes([](double t) { return 2.5 * kRear(t); }));

  // With a 1:1 map on both sides the shock stroke is the sensor travel bit for bit.
  const std::string unit = R"({"sensor":{"kind":"scalar","leverage":1},"shock":{"kind":"scalar","leverage":1}})";
  ASSERT_FALSE(parsed(s->process("{}", unit)).contains("error"));
  // A leverage of 1 on both maps leaves no rounding between the two channels, so the values are
  // compared exactly.
  EXPECT_EQ(read(*s, "shock_filtered"), read(*s, "rear_filtered"));
}

TEST(Process, KnownMotionThroughATableMap) {
  auto s = ready(motion_csv(kRows, kFront, 200, kRear, 75));
  // This mirrors the sensor table sent in `maps` below, so expected wheel travel can be computed
  // with the same interpolation.
  const TravelMap table{TravelMapKind::Table, {}, {}, {0, 10, 20, 40}, {0, 30, 55, 100}};
  const std::string maps =
      R"({"sensor":{"kind":"table","sensor":[0,10,20,40],"wheel":[0,30,55,100]},"shock":{"kind":"scalar","leverage":2.9}})";
  // strokeThresh 50 is passed here and matched by the StrokeParams built below.
  const Json report = parsed(s->process(R"({"strokeThresh":50})", maps));
  ASSERT_FALSE(report.contains("error")) << report.dump();
  // Total rear travel depends only on the shock map: 55 mm of shock travel × 2.9.
  EXPECT_EQ(report["totalTravel"]["rear"], 55 * 2.9);
  // Interpolates sensor travel through the table; 15 mm of sensor travel lies halfway between 10
  // and 20, giving 30 + 0.5 × 25 = 42.5 mm of wheel travel.
  auto wheel_of = [&](double t) { return interpolate(table.sensor, table.wheel, kRear(t)); };

  const auto wheel = read(*s, "rear_filtered");
  const auto wheel_v = read(*s, "rear_speed");
  const auto shock = read(*s, "shock_filtered");
  const auto shock_v = read(*s, "shock_speed");
  const auto shock_raw = read(*s, "shock_raw");
  for (std::size_t i = 100; i + 100 < kRows; i += 41) {
    const double t = static_cast<double>(i) / kRate;
    const double w = wheel_of(t);
    // The expected wheel velocity is a central difference over one row on each side, in mm/s.
    const double dw = (wheel_of(t + 1 / kRate) - wheel_of(t - 1 / kRate)) * kRate / 2;
    EXPECT_NEAR(wheel[i], w, 0.03) << i;
    EXPECT_NEAR(wheel_v[i], dw, 2) << i;
    // Shock travel is wheel travel divided by the shock leverage 2.9, since here the sensor is not
    // on the shock.
    EXPECT_NEAR(shock[i], w / 2.9, 0.01) << i;
    EXPECT_NEAR(shock_v[i], dw / 2.9, 1) << i;
    EXPECT_NEAR(shock_raw[i], w / 2.9, 0.01) << i;
  }
  const Processed& p = *s->session()->processed;
  EXPECT_FALSE(p.sensor_on_shock);
  StrokeParams params{kRate, 50, 2, 20};
  std::vector<double> x(kRows);
  for (std::size_t i = 0; i < kRows; ++i) x[i] = wheel_of(static_cast<double>(i) / kRate);
  const auto want = detect_strokes(x, gradient(x, 1 / kRate), params);
  // One compression and one rebound for each of the six rear cycles give 12 strokes.
  EXPECT_EQ(want.size(), 12u);
  expect_same_strokes(p.rear->strokes, want);
}

const char* kScalarMaps = R"({"sensor":{"kind":"scalar","leverage":2.9},"shock":{"kind":"scalar","leverage":2.9}})";

TEST(Process, SettingsRefusals) {
  auto s = ready(motion_csv(500, kFront, 200, kRear, 75));
  struct Case {
    const char* settings;
    const char* error;
  };
  // Where a case breaks two rules, the message shows which check runs first. adcBits comes before
  // forkTravel, speedZoneSplit before strokeThresh, minIdleMs before brakeThreshold, and
  // brakeThreshold before bottomOutPct. A cutoff of 500 Hz equals the 1000 Hz recording's Nyquist
  // frequency and is refused because it must be strictly below it.
  const Case cases[] = {
      {"[1]", "invalid settings JSON: expected an object, got array"},
      {R"({"invert":1})", R"(invalid settings JSON: member "invert" must be a boolean, got number)"},
      {R"({"forkTravel":1,"forkTravel":2})", R"(invalid settings JSON: member "forkTravel" is given twice)"},
      {R"({"adcBits":256})", R"(invalid settings JSON: member "adcBits" must be an integer from 0 to 255, got 256)"},
      {R"({"brake1":"left"})", R"(invalid settings JSON: member "brake1" must be "front" or "rear", got "left")"},
      {R"({"zeroMode":{"kind":"auto"}})", R"(invalid settings JSON: zeroMode: unknown kind "auto")"},
      {R"({"zeroMode":{"kind":"fixed","frontAdc":3}})", R"(invalid settings JSON: zeroMode: missing member "rearAdc")"},
      {R"({"adcBits":7,"forkTravel":0})", "invalid DAQ settings: adcBits must be between 8 and 16, got 7"},
      {R"({"forkTravel":0,"frontSensorTravel":-1})",
       "invalid DAQ settings: frontSensorTravel must be a positive number, got -1"},
      {R"({"shockTravel":null})", "invalid DAQ settings: shockTravel must be a positive number, got NaN"},
      {R"({"speedZoneSplit":0,"strokeThresh":-1})",
       "invalid DAQ settings: speedZoneSplit must be a positive number, got 0"},
      {R"({"brakeThreshold":-0.5,"minIdleMs":-2})", "invalid DAQ settings: minIdleMs must be zero or more, got -2"},
      {R"({"brakeThreshold":-0.5,"bottomOutPct":0})", "invalid DAQ settings: brakeThreshold must be zero or more, got -0.5"},
      {R"({"bottomOutPct":100.5})", "invalid DAQ settings: bottomOutPct must be in (0, 100], got 100.5"},
      {R"({"filterCutoffHz":500})",
       "invalid DAQ settings: filterCutoffHz (500 Hz) must be below the recording's Nyquist frequency (500 Hz)"},
      {R"({"zeroMode":{"kind":"fixed","frontAdc":70000,"rearAdc":0}})",
       R"(invalid settings JSON: zeroMode: member "frontAdc" must be an integer from 0 to 65535, got 70000)"},
  };
  // Every case reuses the same loaded session, so each refusal starts from the same recording.
  for (const auto& c : cases) EXPECT_EQ(error_of(s->process(c.settings, kScalarMaps)), c.error) << c.settings;

  // Fixed zero counts are checked against the recording's bits (here 12).
  std::string csv12 = "count,time,front_disp,rear_disp\n";
  // A 12-bit recording with constant counts: front 3000, rear 2000.
  for (int i = 0; i < 200; ++i) csv12 += std::to_string(i) + "," + std::to_string(i / 1000.0) + ",3000,2000\n";
  auto s12 = std::make_unique<DaqSession>(12, kRate);
  s12->push(csv12);
  s12->finish();
  // When both zero counts are out of range, the front one is reported.
  EXPECT_EQ(error_of(s12->process(R"({"zeroMode":{"kind":"fixed","frontAdc":4096,"rearAdc":5000}})", kScalarMaps)),
            "invalid DAQ settings: zeroMode.frontAdc (4096) exceeds this recording's 12-bit ADC range (0..=4095)");
  // With front at the 4095 limit accepted, the rear count is checked next.
  EXPECT_EQ(error_of(s12->process(R"({"zeroMode":{"kind":"fixed","frontAdc":4095,"rearAdc":5000}})", kScalarMaps)),
            "invalid DAQ settings: zeroMode.rearAdc (5000) exceeds this recording's 12-bit ADC range (0..=4095)");
  // A fixed zero is the normalised count: 1000 of 4095 on a 200 mm sensor.
  const Json ok = parsed(s12->process(R"({"zeroMode":{"kind":"fixed","frontAdc":1000,"rearAdc":0}})", kScalarMaps));
  // A fixed zero count is normalised against 4095 and mapped onto the 200 mm front sensor as
  // inverted travel: 200 × (1 − 1000/4095) ≈ 151.16 mm. A rear count of 0 is the full 75 mm.
  EXPECT_DOUBLE_EQ(ok["zero"]["frontMm"].get<double>(), 200 * (1 - 1000.0 / 4095));
  EXPECT_DOUBLE_EQ(ok["zero"]["rearMm"].get<double>(), 75.0);
}

TEST(Process, TravelMapRefusals) {
  auto s = ready(motion_csv(500, kFront, 200, kRear, 75));
  const std::string good = R"({"kind":"scalar","leverage":2.9})";
  struct Case {
    std::string sensor;
    std::string error;  // after "invalid rear sensor curve: "
  };
  // Several cases show the order of checks. A non-finite sensor value is reported before an
  // out-of-range wheel value, and a range fault at index 1 is reported before ordering faults at
  // index 2. A leverage curve passes its first leverage values and fails only at index 2.
  const Case cases[] = {
      {R"({"kind":"scalar","leverage":0})", "leverage[0] = 0 is outside (0, 10]"},
      {R"({"kind":"scalar","leverage":10.5})", "leverage[0] = 10.5 is outside (0, 10]"},
      {R"({"kind":"scalar","leverage":null})", "travel map leverage[0] is not a finite number"},
      {R"({"kind":"table","sensor":[0,10,20],"wheel":[0,5,4]})", "travel map wheel must not decrease (at index 2)"},
      {R"({"kind":"table","sensor":[0,10],"wheel":[0,5,6]})", "travel map arrays differ in length (2 vs 3)"},
      {R"({"kind":"table","sensor":[0],"wheel":[0]})", "travel map needs at least 2 points, got 1"},
      {R"({"kind":"table","sensor":[0,null],"wheel":[-1,2]})", "travel map sensor[1] is not a finite number"},
      {R"({"kind":"table","sensor":[0,10],"wheel":[0,501]})", "travel map wheel[1] = 501 is outside [0, 500] mm"},
      {R"({"kind":"table","sensor":[0,10,10],"wheel":[0,600,1]})", "travel map wheel[1] = 600 is outside [0, 500] mm"},
      {R"({"kind":"table","sensor":[0,10,10],"wheel":[0,6,7]})", "travel map sensor must be strictly increasing (at index 2)"},
      {R"({"kind":"leverageCurve","travel":[0,-5],"leverage":[0,0]})", "travel map travel[1] = -5 is outside [0, 500] mm"},
      {R"({"kind":"leverageCurve","travel":[0,5,4],"leverage":[0,0,0]})",
       "travel map travel must be strictly increasing (at index 2)"},
      {R"({"kind":"leverageCurve","travel":[0,5,6],"leverage":[3,2,0]})", "leverage[2] = 0 is outside (0, 10]"},
  };
  for (const auto& c : cases) {
    // Each faulty map goes in as the sensor curve beside a valid shock curve, so every error names
    // the rear sensor curve.
    const std::string maps = R"({"sensor":)" + c.sensor + R"(,"shock":)" + good + "}";
    EXPECT_EQ(error_of(s->process("{}", maps)), "invalid rear sensor curve: " + c.error) << c.sensor;
  }
  EXPECT_EQ(error_of(s->process("{}", R"({"sensor":)" + good + R"(,"shock":{"kind":"scalar","leverage":-1}})")),
            "invalid rear shock curve: leverage[0] = -1 is outside (0, 10]");
  // Reading faults.
  EXPECT_EQ(error_of(s->process("{}", R"({"sensor":)" + good + "}")),
            R"(invalid travel map JSON: missing member "shock")");
  EXPECT_EQ(error_of(s->process("{}", R"({"sensor":{"kind":"spline"},"shock":{}})")),
            R"(invalid travel map JSON: member "sensor": unknown travel map kind "spline")");
  EXPECT_EQ(error_of(s->process("{}", R"({"sensor":{"kind":"table","sensor":[0,"a"],"wheel":[0,1]},"shock":{}})")),
            R"(invalid travel map JSON: member "sensor": member "sensor"[1] must be a number, got string)");
  // Only the prefix is checked for text that is not JSON at all.
  EXPECT_EQ(error_of(s->process("{}", "{")).rfind("invalid travel map JSON: ", 0), 0u);
  // A shock table that ends below shockTravel holds its last wheel value; one
  // that never moves the wheel gives no rear travel.
  const Json held = parsed(s->process(
      "{}", R"({"sensor":)" + good + R"(,"shock":{"kind":"table","sensor":[0,40],"wheel":[0,120]}})"));
  // The shock table stops at 40 mm, below shockTravel 55 mm, so 55 mm maps to the last wheel
  // value, 120.
  EXPECT_EQ(held["totalTravel"]["rear"], 120.0);
  // A table whose wheel value stays 0 gives no rear travel at shockTravel and is refused.
  EXPECT_EQ(error_of(s->process("{}", R"({"sensor":)" + good + R"(,"shock":{"kind":"table","sensor":[0,40],"wheel":[0,0]}})")),
            "invalid DAQ settings: the shock curve gives no rear wheel travel at shockTravel 55 mm; check that it "
            "covers the shock stroke");
}

TEST(Process, FailedProcessKeepsOrDropsThePreviousResult) {
  auto s = ready(motion_csv(2000, kFront, 200, kRear, 75));
  // Before the first process no filtered channel resolves.
  EXPECT_FALSE(resolve_channel(*s, ChannelKey::FrontFiltered).has_value());
  ASSERT_FALSE(parsed(s->process("{}", kScalarMaps)).contains("error"));
  const std::vector<float> before = read(*s, "rear_filtered");
  ASSERT_FALSE(before.empty());

  // Refused at validation: the previous result stays.
  EXPECT_EQ(error_of(s->process(R"({"forkTravel":-1})", kScalarMaps)),
            "invalid DAQ settings: forkTravel must be a positive number, got -1");
  EXPECT_EQ(error_of(s->process("{}", R"({"sensor":{"kind":"scalar","leverage":0},"shock":{"kind":"scalar","leverage":1}})")),
            "invalid rear sensor curve: leverage[0] = 0 is outside (0, 10]");
  EXPECT_EQ(error_of(s->process("nope", kScalarMaps)).rfind("invalid settings JSON: ", 0), 0u);
  // None of the three refusals above touched the earlier result.
  EXPECT_EQ(read(*s, "rear_filtered"), before);

  // A cutoff this low passes the rules but no filter can be built from it: the
  // failure comes after validation and leaves the recording unprocessed.
  const std::string failed = error_of(s->process(R"({"filterCutoffHz":1e-300})", kScalarMaps));
  EXPECT_EQ(failed.rfind("cannot filter front travel: ", 0), 0u) << failed;
  // This late failure clears the processed result, so processed channels stop resolving.
  EXPECT_FALSE(s->session()->processed.has_value());
  EXPECT_FALSE(resolve_channel(*s, ChannelKey::RearFiltered).has_value());
  // Channels decoded from the file are unaffected and still resolve.
  EXPECT_TRUE(resolve_channel(*s, ChannelKey::RearDisp).has_value());

  // A later good process brings the channels back.
  ASSERT_FALSE(parsed(s->process("{}", kScalarMaps)).contains("error"));
  // Reprocessing with the same settings reproduces the earlier values exactly.
  EXPECT_EQ(read(*s, "rear_filtered"), before);
}

TEST(Process, StateErrors) {
  DaqSession loading(12, 1000);
  // process is refused until finish() has been called.
  EXPECT_EQ(error_of(loading.process("{}", kScalarMaps)), "the recording is still loading; call finish() first");
  DaqSession failed(7, 1000);
  // A session built with 7 ADC bits fails from the start, and process answers with that
  // construction error.
  EXPECT_EQ(error_of(failed.process("{}", kScalarMaps)), "adcBits must be between 8 and 16, got 7");
}

// A recording with only a front sensor and two brake inputs at chosen counts.
TEST(Process, MissingRearSensorAndBrakes) {
  std::string csv = "count,time,front_disp,brake_1,brake_2\n";
  for (int i = 0; i < 300; ++i) {
    // Brake input 1 reads 3499 for the first 150 rows and 3500 after; input 2 is always 0.
    const int b1 = i < 150 ? 3499 : 3500;
    csv += std::to_string(i) + "," + std::to_string(i / 1000.0) + ",2000," + std::to_string(b1) + ",0\n";
  }
  DaqSession s(12, 1000);
  s.push(csv);
  // push alone does not complete the decode; the session stays Loading until finish().
  ASSERT_EQ(s.state(), DaqSession::State::Loading);
  s.finish();
  const Json report = parsed(s.process("{}", kScalarMaps));
  ASSERT_FALSE(report.contains("error")) << report.dump();
  // With no rear sensor, the sensor maximum is null, the rear zero is 0 and no rear or shock
  // strokes are found.
  EXPECT_TRUE(report["sensorMaxMm"].is_null());
  EXPECT_EQ(report["zero"]["rearMm"], 0.0);
  EXPECT_EQ(report["strokeCounts"]["rear"], 0);
  EXPECT_EQ(report["strokeCounts"]["shock"], 0);
  EXPECT_EQ(report["channels"], Json::parse(R"(["time","front_raw","front_filtered","front_speed",
    "brake_front","brake_rear","front_disp","brake_1","brake_2"])"));
  const auto front_brake = read(s, "brake_front");
  // A brake counts as on when its count is below the threshold, so 3499 is on and 3500 is off.
  EXPECT_EQ(front_brake[149], 1.0f);  // 3499 is below the default 3500
  EXPECT_EQ(front_brake[150], 0.0f);
  // Input 2 always reads 0, below 3500, so the rear brake is on.
  EXPECT_EQ(read(s, "brake_rear")[0], 1.0f);
  // With input 1 on the rear brake the two swap.
  ASSERT_FALSE(parsed(s.process(R"({"brake1":"rear","brakeThreshold":0})", kScalarMaps)).contains("error"));
  // With the threshold at 0 no count is below it, so the brake is off on every row.
  EXPECT_EQ(read(s, "brake_rear")[0], 0.0f);  // no count is below 0
}

TEST(Process, InPlaceFilterMatchesTheKit) {
  auto design = butterworth_lowpass_hz(5, 40, 1000);
  ASSERT_TRUE(design.ok());
  std::vector<double> x(300);
  // A sine plus a repeating step pattern gives the filter a non-trivial input to match.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.05 * static_cast<double>(i)) + 0.3 * ((i * 7) % 5);
  auto want = zero_phase_filter(design.value(), x);
  ASSERT_TRUE(want.ok());
  std::vector<double> got = x;
  ASSERT_TRUE(zero_phase_filter_in_place(design.value(), got).ok());
  // The in-place filter must match the copying version bit for bit.
  EXPECT_EQ(got, want.value());
  std::vector<double> short_column(18, 1.0);
  // An 18-sample column is refused, and the in-place form must give the same message as the
  // copying form.
  auto status = zero_phase_filter_in_place(design.value(), short_column);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), zero_phase_filter(design.value(), short_column).error());
}

}  // namespace
}  // namespace sondrel
