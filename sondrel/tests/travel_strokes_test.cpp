// Travel-map evaluation and inversion, and stroke detection on hand-made
// travel and velocity.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "strokes.hpp"
#include "travel.hpp"

namespace sondrel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TravelCurve, TableForwardAndInverse) {
  // Wheel values repeat over 10..20 mm of sensor travel.
  const TravelCurve c(TravelMap{TravelMapKind::Table, {}, {}, {0, 10, 20, 30}, {0, 25, 25, 50}});
  struct Case {
    double in, forward;
  };
  const Case cases[] = {{-5, 0}, {0, 0}, {5, 12.5}, {10, 25}, {15, 25}, {25, 37.5}, {30, 50}, {40, 50}};
  for (const auto& k : cases) EXPECT_DOUBLE_EQ(c.forward(k.in), k.forward) << k.in;
  EXPECT_DOUBLE_EQ(c.inverse(25), 10);  // the first sensor value of the flat stretch
  EXPECT_DOUBLE_EQ(c.inverse(12.5), 5);
  EXPECT_DOUBLE_EQ(c.inverse(37.5), 25);
  EXPECT_DOUBLE_EQ(c.inverse(60), 30);
  EXPECT_DOUBLE_EQ(c.inverse(-1), 0);
  EXPECT_TRUE(std::isnan(c.forward(kNaN)));
  EXPECT_TRUE(std::isnan(c.inverse(kNaN)));
  // A flat start and a flat end answer their first sensor values too.
  const TravelCurve flat(TravelMap{TravelMapKind::Table, {}, {}, {0, 5, 10, 15}, {0, 0, 10, 10}});
  EXPECT_DOUBLE_EQ(flat.inverse(0), 0);
  EXPECT_DOUBLE_EQ(flat.inverse(10), 10);
}

TEST(TravelCurve, LeverageCurveAndScalar) {
  // Wheel travel is the running trapezoid integral: 0, 25, 60.
  const TravelCurve curve(TravelMap{TravelMapKind::LeverageCurve, {0, 10, 20}, {2, 3, 4}, {}, {}});
  EXPECT_DOUBLE_EQ(curve.forward(10), 25);
  EXPECT_DOUBLE_EQ(curve.forward(15), 42.5);
  EXPECT_DOUBLE_EQ(curve.forward(30), 60);
  EXPECT_DOUBLE_EQ(curve.inverse(60), 20);
  EXPECT_DOUBLE_EQ(curve.inverse(42.5), 15);
  const TravelCurve scalar(TravelMap{TravelMapKind::Scalar, {}, {2.5}, {}, {}});
  EXPECT_DOUBLE_EQ(scalar.forward(-4), -10);  // no clamping for a ratio
  EXPECT_DOUBLE_EQ(scalar.inverse(25), 10);
}

TEST(Strokes, ReversalSmallStrokeAndEndOfData) {
  const std::vector<double> x = {0, 0, 0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
  std::vector<double> v(x.size(), 0);
  for (int i = 3; i <= 7; ++i) v[i] = 1000;
  for (int i = 8; i <= 11; ++i) v[i] = -1000;
  v[35] = 1000;
  const StrokeParams p{1000, 70, 2, 20};
  const auto strokes = detect_strokes(x, v, p);
  ASSERT_EQ(strokes.size(), 2u);
  // The compression opens at the last still sample and ends at its peak; the
  // reversal opens the rebound at once from that peak; the rebound ends after
  // 20 idle samples at the first lowest sample. The last 1 mm wiggle is too
  // small to keep.
  EXPECT_EQ(strokes[0], (Stroke{5, 1000, 1000, 2, 7, StrokeKind::Compression}));
  EXPECT_EQ(strokes[1], (Stroke{4, 1000, 1000, 7, 11, StrokeKind::Rebound}));

  // Lower thresholds: the wiggle is kept, closed by the end of the data.
  const auto all = detect_strokes(x, v, StrokeParams{1000, 70, 1, 20});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].start, 34u);
  EXPECT_EQ(all[2].end, 35u);
  // No strokes for a bad rate or threshold, or without samples.
  EXPECT_TRUE(detect_strokes(x, v, StrokeParams{0, 70, 2, 20}).empty());
  EXPECT_TRUE(detect_strokes(x, v, StrokeParams{1000, -1, 2, 20}).empty());
  EXPECT_TRUE(detect_strokes({}, {}, p).empty());
}

}  // namespace
}  // namespace sondrel
