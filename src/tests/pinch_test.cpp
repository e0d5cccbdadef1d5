// Touchpad pinches as the page gets them: one control-key wheel step per
// change of scale, deltaY = -100·ln(scale / previous), at the pinch's centre.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pinch.hpp"

namespace {

using kinetrix::shell::PinchPhase;
using kinetrix::shell::PinchTracker;
using kinetrix::shell::PinchWheel;
using kinetrix::shell::pinch_wheel_script;

struct Step {
  PinchPhase phase;
  double scale;
  bool wheel;       // a wheel step is answered
  double delta_y;   // its deltaY
};

std::vector<bool> run(PinchTracker& tracker, const std::vector<Step>& steps) {
  std::vector<bool> answered;
  for (const auto& s : steps) {
    const auto wheel = tracker.on_event(s.phase, s.scale, 200, 150, 1.0);
    answered.push_back(wheel.has_value());
    EXPECT_EQ(wheel.has_value(), s.wheel) << "scale " << s.scale;
    if (wheel && s.wheel) EXPECT_NEAR(wheel->delta_y, s.delta_y, 1e-9) << "scale " << s.scale;
  }
  return answered;
}

TEST(Pinch, EachChangeOfScaleIsOneWheelStepThatZoomsByIt) {
  PinchTracker tracker;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  run(tracker, {
                   {PinchPhase::begin, 1.0, false, 0},
                   {PinchPhase::update, 1.1, true, -100 * std::log(1.1)},
                   {PinchPhase::update, 1.1, false, 0},  // no change, no step
                   {PinchPhase::update, 0.88, true, -100 * std::log(0.8)},
                   {PinchPhase::update, 0.0, false, 0},  // unusable scales are passed over
                   {PinchPhase::update, nan, false, 0},
                   {PinchPhase::update, 1.76, true, -100 * std::log(2.0)},
                   {PinchPhase::end, 1.76, false, 0},
                   // A pinch whose start went unseen starts at its first update.
                   {PinchPhase::update, 1.3, false, 0},
                   {PinchPhase::update, 1.3 * 1.25, true, -100 * std::log(1.25)},
                   {PinchPhase::cancel, 1.0, false, 0},
                   {PinchPhase::begin, 1.0, false, 0},
                   {PinchPhase::update, 0.5, true, 100 * std::log(2.0)},
               });
  // The page zooms a control-key wheel step by exp(-deltaY / 100): the pinch's own ratio.
  PinchTracker again;
  again.on_event(PinchPhase::begin, 1.0, 0, 0, 1.0);
  const auto wheel = again.on_event(PinchPhase::update, 1.2, 0, 0, 1.0);
  ASSERT_TRUE(wheel);
  EXPECT_NEAR(std::exp(-wheel->delta_y / 100), 1.2, 1e-12);
}

TEST(Pinch, TheCentreIsInCssPixelsOfTheView) {
  PinchTracker tracker;
  tracker.on_event(PinchPhase::begin, 1.0, 300, 240, 1.5);
  const auto zoomed = tracker.on_event(PinchPhase::update, 1.1, 300, 240, 1.5);
  ASSERT_TRUE(zoomed);
  EXPECT_DOUBLE_EQ(zoomed->client_x, 200);
  EXPECT_DOUBLE_EQ(zoomed->client_y, 160);
  // An unusable zoom level counts as 1.
  const auto plain = tracker.on_event(PinchPhase::update, 1.2, 300, 240, 0);
  ASSERT_TRUE(plain);
  EXPECT_DOUBLE_EQ(plain->client_x, 300);
}

TEST(Pinch, TheScriptDispatchesAControlWheelAtThePoint) {
  const std::string script = pinch_wheel_script(PinchWheel{12.5, 40, -9.5});
  for (const char* part : {"const x = 12.5, y = 40", "document.elementFromPoint(x, y)", "new WheelEvent('wheel'",
                           "deltaY: -9.5", "deltaMode: 0", "ctrlKey: true", "clientX: x, clientY: y", "bubbles: true",
                           "cancelable: true"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part << " in " << script;
  }
}

}  // namespace
