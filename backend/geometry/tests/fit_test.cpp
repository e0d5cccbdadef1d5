// The frame fit: exact numbers confirm, a misprint stands out, what nothing
// pins down is assumed, and too little makes the variant fail.
#include <gtest/gtest.h>

#include <cmath>

#include "frames.hpp"

namespace kinetrix::backend::geometry {
namespace {

using fixtures::Frame;

// Builds one size of a published table from a fixture frame by rounding each listed measurement.
// headTubeAngle and any seatTubeAngle measurement get one decimal; every other measurement gets
// decimals_len decimals. For size M, a stack of about 627.72 stays 627.72 with decimals_len 2 and
// becomes 628 with the default 0. The raw text is std::to_string of the rounded value, so it has
// six decimals.
PublishedSize printed_size(const Frame& f, const std::vector<std::string>& measurements, int decimals_len = 0) {
  PublishedSize s;
  s.label = f.size;
  s.front_rim = f.front_rim;
  s.rear_rim = f.rear_rim;
  for (const auto& m : measurements) {
    const bool angle = m == "headTubeAngle" || m.starts_with("seatTubeAngle");
    const double f10 = std::pow(10.0, angle ? 1 : decimals_len);
    const double v = std::round(fixtures::printed(f, m) * f10) / f10;
    s.numbers.push_back(Printed{m, std::to_string(v), v, {}});
  }
  return s;
}

// Thirteen measurements, all of which printed() knows. seatTubeAngleActual, frontCenter and
// rearCenter are left out.
const std::vector<std::string> kRich = {"reach", "stack", "headTubeAngle", "seatTubeAngleEffective", "headTubeLength",
                                        "chainstay", "bbDrop", "bbHeight", "wheelbase", "forkOffset", "forkLength",
                                        "trail", "topTubeHorizontal"};

// At two decimals every length differs from the frame by at most 0.005 mm. The fit is therefore
// expected to confirm every size at certainty 100 with no reasons. The rear tyre diameter should
// come out near twice the fixture's rr of 376.
TEST(Fit, ExactNumbersAreConfirmedAndMatchTheFrame) {
  PublishedVariant v{"Geometry", {}, {}};
  for (const auto& f : fixtures::trail_bike()) v.sizes.push_back(printed_size(f, kRich, 2));
  const Json fit = fit_variant(v);
  EXPECT_EQ(fit["status"], "confirmed") << fit.dump(1);
  const auto s = fixtures::score(fit, {"Geometry", fixtures::trail_bike()});
  EXPECT_EQ(s.within, s.total) << s.misses.front();
  for (const auto& size : fit["sizes"]) {
    EXPECT_EQ(size["certainty"], 100);
    EXPECT_TRUE(size["certaintyReasons"].empty()) << size["certaintyReasons"].dump();
  }
  EXPECT_NEAR(fit["rearTyreDiameter"].get<double>(), 752, 1);
}

// Each of four measurements is misprinted in turn on size M (index 1), with values rounded to
// whole numbers. Head angle gets 1 degree added and the others get 10 mm. A value printed delta
// too high must come back as the only outlier, with a residual near -delta (within 10 %). Its
// reason must start with its raw text, and reach must still fit to M's true 465 even when reach
// itself is the misprint.
TEST(Fit, AMisprintIsTheOutlierWithItsResidual) {
  const auto frames = fixtures::trail_bike();
  for (const std::string m : {"reach", "stack", "headTubeAngle", "trail"}) {
    PublishedVariant v{"Geometry", {}, {}};
    for (const auto& f : frames) v.sizes.push_back(printed_size(f, kRich));
    // The dereference needs the measurement to be present. Every m in the loop is in kRich, so
    // find_if finds it.
    auto& typo = *std::find_if(v.sizes[1].numbers.begin(), v.sizes[1].numbers.end(),
                               [&](const Printed& p) { return p.measurement == m; });
    const double delta = m == "headTubeAngle" ? 1.0 : 10.0;
    typo.value += delta;
    typo.raw = "typo";
    const Json fit = fit_variant(v);
    EXPECT_EQ(fit["status"], "reconciled-with-assumptions") << m;
    const Json& size = fit["sizes"][1];
    int outliers = 0;
    for (const auto& o : size["observations"]) {
      if (!o["outlier"].get<bool>()) continue;
      ++outliers;
      EXPECT_EQ(o["measurement"], m);
      EXPECT_NEAR(o["residual"].get<double>(), -delta, delta * 0.1) << m;
    }
    EXPECT_EQ(outliers, 1) << m << size.dump(1);
    EXPECT_LT(size["certainty"].get<double>(), 100);
    ASSERT_FALSE(size["certaintyReasons"].empty());
    EXPECT_TRUE(size["certaintyReasons"][0].get<std::string>().starts_with(m + " 'typo' does not reconcile")) << m;
    EXPECT_NEAR(size["inputs"]["reach"].get<double>(), frames[1].reach, 0.5) << m;
  }
}

// This goes through build_response rather than fit_variant, so the reread hook on the printed
// number is exercised. The hook must be called exactly once. Its answer replaces the observation
// only when it reconciles, and only then is an extraction doubt recorded.
TEST(Fit, APictureNumberThatDoesNotReconcileIsReadAgain) {
  // A screenshot's reach read as 475 is 465 when its cell is read again; a
  // true misprint reads the same again and stays the outlier.
  for (const bool misread : {true, false}) {
    Published published;
    published.variants.push_back({"Geometry", {}, {}});
    auto& v = published.variants[0];
    for (const auto& f : fixtures::trail_bike()) v.sizes.push_back(printed_size(f, kRich));
    // kRich starts with reach, so the first number of size M is its reach.
    Printed& reach = v.sizes[1].numbers[0];
    ASSERT_EQ(reach.measurement, "reach");
    // M's true reach is 465, so 475 is 10 mm over.
    reach.value = 475;
    reach.raw = "475";
    int reads = 0;
    reach.reread = [&reads, misread]() -> std::optional<Printed> {
      ++reads;
      return Printed{"reach", misread ? "465" : "475", misread ? 465.0 : 475.0, {}};
    };
    const Json answer = build_response(published, {}, std::nullopt, {});
    const Json& size = answer["fit"]["variants"][0]["sizes"][1];
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(size["observations"][0]["raw"], misread ? "465" : "475");
    EXPECT_EQ(size["observations"][0]["outlier"], !misread);
    EXPECT_EQ(answer["published"]["extractionDoubts"].size(), misread ? 1u : 0u);
    if (misread) EXPECT_NEAR(size["inputs"]["reach"].get<double>(), 465, 0.5);
  }
}

// M's wheelbase is raised by 10 mm. No observation may be flagged, and the reasons must say that
// the two disagree without naming a culprit.
TEST(Fit, TwoNumbersThatOnlyCheckEachOtherAreBothNamed) {
  // Only the chainstay and the wheelbase fix the rear centre: a misprint in
  // either looks the same.
  PublishedVariant v{"Geometry", {}, {}};
  for (const auto& f : fixtures::trail_bike()) v.sizes.push_back(printed_size(f, kRich));
  for (auto& p : v.sizes[1].numbers) {
    if (p.measurement == "wheelbase") p.value += 10;
  }
  const Json size = fit_variant(v)["sizes"][1];
  for (const auto& o : size["observations"]) EXPECT_FALSE(o["outlier"].get<bool>());
  EXPECT_NE(size["certaintyReasons"].dump().find("disagree, and nothing printed says which one is wrong"),
            std::string::npos)
      << size["certaintyReasons"].dump();
}

// With only three numbers printed, reach must fit exactly to 465 and stack to M's rounded stack
// (628). forkLength and staEffective stay null, and the reasons must state the assumptions,
// keeping certainty below 70.
TEST(Fit, WhatNothingPinsDownIsAssumedAndSaid) {
  PublishedVariant v{"Geometry", {}, {}};
  // Reach, stack and head angle only: offset, rear centre and drop are the usual values.
  v.sizes.push_back(printed_size(fixtures::trail_bike()[1], {"reach", "stack", "headTubeAngle"}));
  const Json fit = fit_variant(v);
  EXPECT_EQ(fit["status"], "reconciled-with-assumptions");
  const Json& size = fit["sizes"][0];
  EXPECT_NEAR(size["inputs"]["reach"].get<double>(), 465, 0.01);
  EXPECT_NEAR(size["inputs"]["stack"].get<double>(), std::round(fixtures::stack(fixtures::trail_bike()[1])), 0.01);
  EXPECT_TRUE(size["inputs"]["forkLength"].is_null());
  EXPECT_TRUE(size["inputs"]["staEffective"].is_null());
  const std::string reasons = size["certaintyReasons"].dump();
  EXPECT_NE(reasons.find("fork offset is not printed"), std::string::npos) << reasons;
  EXPECT_NE(reasons.find("Nothing printed checks"), std::string::npos) << reasons;
  EXPECT_LT(size["certainty"].get<double>(), 70);
}

// Stack, wheelbase and chainstay alone are not enough. The variant fails, and the size's certainty
// is at most 20.
TEST(Fit, WithoutReachOrHeadAngleTheVariantFails) {
  PublishedVariant v{"Geometry", {}, {}};
  v.sizes.push_back(printed_size(fixtures::trail_bike()[1], {"stack", "wheelbase", "chainstay"}));
  const Json fit = fit_variant(v);
  EXPECT_EQ(fit["status"], "failed");
  EXPECT_LE(fit["sizes"][0]["certainty"].get<double>(), 20);
}

}  // namespace
}  // namespace kinetrix::backend::geometry
