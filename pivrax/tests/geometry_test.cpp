/*
 * Tests the geometry derivation three ways: geometry::compute_geometry on a hand-built bike
 * against closed-form trigonometry, the JSON-string compute_geometry entry point on row lengths,
 * size selection and bad input, and how write_derived prints a non-finite row. bike_of builds the
 * typed input, setting only the geometry, a centre of gravity and the two tyre diameters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "chip_bikes.hpp"
#include "geometry.hpp"
#include "pivrax.hpp"
#include "test_support.hpp"

namespace {

using namespace pivrax;
using Json = nlohmann::json;

constexpr double kDeg = math_utils::kPi / 180.0;

GeometryBike bike_of(Geometry g, double rear, double front) {
  GeometryBike b;
  b.geometry = std::move(g);
  // The x of -100 comes back unchanged as cog_x.
  b.points[COG] = {-100, 700};
  b.drivetrain_info.tire_diameter = rear;
  b.drivetrain_info.tire_diameter_front = front;
  return b;
}

TEST(Geometry, DerivedRowsAgreeWithAHandComputation) {
  Geometry g = chip_bikes::level_geometry(0);
  g.rc = {430};
  g.bb_drop = {30};
  // Equal tyres: the stack is the fork and head tube's rise plus the drop.
  const auto derived = geometry::compute_geometry(bike_of(g, 750, 750));
  ASSERT_TRUE(derived.ok()) << derived.error();
  const geometry::Derived& d = derived.value();
  // h, L and S restate values of level_geometry(0), so the expected rows are computed apart from
  // compute_geometry.
  const double h = 64 * kDeg, L = 580 + 110 + 12, S = 5 + 10 + 40;
  const double stack = L * std::sin(h) - 44 * std::cos(h) + 30;
  const double fc = 450 + 44 * std::sin(h) + L * std::cos(h);
  // cs is the hypotenuse of rc and drop: sqrt(430² + 30²) ≈ 431.045.
  EXPECT_NEAR(d.cs[0], 431.045, 1e-3);
  // Rear radius 375 minus the 30 drop gives 345.
  EXPECT_DOUBLE_EQ(d.bb_height[0], 345);
  EXPECT_NEAR(d.stack[0], stack, 1e-9);
  EXPECT_NEAR(d.fc[0], fc, 1e-9);
  EXPECT_NEAR(d.wheelbase[0], fc + 430, 1e-9);
  EXPECT_NEAR(d.trail[0], (375 - 44 * std::cos(h)) / std::tan(h) - 44 * std::sin(h), 1e-9);
  EXPECT_NEAR(d.htt[0], 450 + stack / std::tan(77 * kDeg), 1e-9);
  const Vec2 saddle{-700 * std::cos(77 * kDeg), 700 * std::sin(77 * kDeg)};
  const Vec2 bar{450 - S * std::cos(h) + 40 * std::sin(h), stack + S * std::sin(h) + 40 * std::cos(h) + 25};
  EXPECT_NEAR(d.seated_fit[0], distance(saddle, bar), 1e-9);
  EXPECT_EQ(d.cog_x[0], -100);
  // The rear axle sits rc behind and drop above the bottom bracket at the origin.
  EXPECT_EQ(*d.rear_wheel_point, (Vec2{-430, 30}));
  EXPECT_NEAR(d.front_wheel_point->x, fc, 1e-9);

  // A bigger front tyre lifts the front axle and the stack by the radius difference.
  const auto tall_result = geometry::compute_geometry(bike_of(g, 750, 770));
  ASSERT_TRUE(tall_result.ok()) << tall_result.error();
  const geometry::Derived& tall = tall_result.value();
  // (770 - 750) / 2 = 10 extra radius; the front axle's y becomes 30 + 10 = 40.
  EXPECT_NEAR(tall.stack[0] - stack, 10, 1e-9);
  EXPECT_NEAR(tall.front_wheel_point->y, 40, 1e-9);
}

TEST(Geometry, ComputeGeometryAnswers) {
  auto doc = pivrax::testing::four_bar();
  auto& g = doc["geometry"];
  // Longer rows than reach are accepted; the answer has one value per size.
  g["hta"].push_back(66);
  Json a = Json::parse(compute_geometry(doc.dump()));
  EXPECT_EQ(a["cs"].size(), 2u);
  EXPECT_TRUE(a.contains("bbPoint"));

  // Index 2 is past the two sizes, so the per-size points are left out.
  doc["selectedSize"] = 2;
  a = Json::parse(compute_geometry(doc.dump()));
  EXPECT_FALSE(a.contains("bbPoint"));
  EXPECT_FALSE(a.contains("frontWheelPoint"));

  // reach now has a third size that hta lacks, so the whole answer is one error object.
  g["reach"].push_back(500);
  g["hta"] = {64, 64};
  EXPECT_EQ(compute_geometry(doc.dump()), R"({"error":"Missing value for hta at size 2"})");

  for (auto& [key, row] : g.items()) row = Json::array();
  a = Json::parse(compute_geometry(doc.dump()));
  EXPECT_EQ(a["cs"], Json::array());
  EXPECT_FALSE(a.contains("bbPoint"));

  // A string where a row of numbers belongs fails the parse with a prefixed message.
  doc["geometry"]["hta"] = "steep";
  const std::string error = Json::parse(compute_geometry(doc.dump()))["error"];
  EXPECT_EQ(error.rfind("invalid bike JSON: ", 0), 0u);
}

TEST(Geometry, DegenerateAnglesGiveNull) {
  Geometry g = chip_bikes::level_geometry(0);
  // A zero head angle makes the trail divide by tan(0).
  g.hta = {0};
  const auto derived = geometry::compute_geometry(bike_of(g, 750, 750));
  ASSERT_TRUE(derived.ok()) << derived.error();
  const geometry::Derived& d = derived.value();
  EXPECT_FALSE(std::isfinite(d.trail[0]));
  json::Writer w;
  geometry::write_derived(w, d);
  // write_derived prints the non-finite value as null.
  EXPECT_NE(w.str().find("\"trail\":[null]"), std::string::npos);
}

}  // namespace
