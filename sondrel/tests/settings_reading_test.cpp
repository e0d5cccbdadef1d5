// What the settings and travel-map readers pass over (so that a caller can
// name it), and how deep any JSON argument may nest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "json_util.hpp"
#include "session.hpp"
#include "sondrel.hpp"

namespace sondrel {
namespace {

constexpr const char* kMaps = R"({"sensor":{"kind":"scalar","leverage":2.5},"shock":{"kind":"scalar","leverage":2.5}})";

TEST(IgnoredMembers, NameWhatProcessingDoesNotUse) {
  struct Case {
    const char* settings;
    const char* maps;
    const char* expected;
  };
  const Case cases[] = {
      // Every member the reader uses, and maps of all three kinds.
      {R"({"adcBits":12,"invert":true,"frontSensorTravel":200,"rearSensorTravel":75,"forkTravel":160,
           "shockTravel":55,"filterCutoffHz":100,"strokeThresh":70,"minStrokeMm":2,"minIdleMs":20,
           "bottomOutPct":95,"zeroMode":{"kind":"fixed","frontAdc":1,"rearAdc":2},"speedZoneSplit":250,
           "brakeThreshold":3500,"brake1":"rear"})",
       R"({"sensor":{"kind":"leverageCurve","travel":[0,50],"leverage":[2,3]},
           "shock":{"kind":"table","sensor":[0,50],"wheel":[0,120]}})",
       R"({"settings":[],"travelMap":[]})"},
      {R"({"forkTravle":100,"sampleRate":1000})", kMaps, R"({"settings":["forkTravle","sampleRate"],"travelMap":[]})"},
      // Fixed counts are read only with the fixed kind.
      {R"({"zeroMode":{"kind":"minFiltered","frontAdc":3}})", kMaps,
       R"({"settings":["zeroMode.frontAdc"],"travelMap":[]})"},
      {"{}", R"({"sensor":{"kind":"scalar","leverage":2,"travel":[0,1]},"shock":{"kind":"table","sensor":[0,1],
                 "wheel":[0,2],"leverage":1},"extra":0})",
       R"({"settings":[],"travelMap":["extra","sensor.travel","shock.leverage"]})"},
      // Text that does not parse lists nothing; process reports it.
      {"{", "[", R"({"settings":[],"travelMap":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ignored_members(c.settings, c.maps), c.expected) << c.settings;
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDepth, NestingPast128LevelsIsRefusedByEveryReader) {
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)).ok());
  const auto deep = parse_json(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "nesting deeper than 128 levels");
  // Objects count as levels as well.
  std::string objects;
  for (int i = 0; i <= kMaxJsonDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxJsonDepth + 1, '}');
  EXPECT_FALSE(parse_json(objects).ok());

  fixtures::CsvOptions options;
  options.rows = 2000;
  DaqSession session(12, 1000);
  session.push(fixtures::csv(options).bytes);
  ASSERT_EQ(session.finish().rfind("{\"format\"", 0), 0u);
  const std::string deep_member = "{\"forkTravel\":" + nested(200) + "}";
  EXPECT_EQ(session.process(deep_member, kMaps),
            R"({"error":"invalid settings JSON: nesting deeper than 128 levels"})");
  EXPECT_EQ(session.process("{}", "{\"sensor\":" + nested(200) + "}"),
            R"({"error":"invalid travel map JSON: nesting deeper than 128 levels"})");
  EXPECT_EQ(session.channel_stats(nested(300), 0, 1),
            R"({"error":"invalid channel keys JSON: nesting deeper than 128 levels"})");
}

}  // namespace
}  // namespace sondrel
