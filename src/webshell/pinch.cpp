/*
 * Turns a touchpad pinch into wheel steps and a script that replays each step as a control-key
 * wheel event on the page. PinchTracker remembers between events whether a pinch is under way and
 * the last scale seen. A begin phase, or the first update of an unseen start, records the scale
 * and gives nothing. Each later update gives a step from the scale ratio. End and cancel reset the
 * tracker.
 */
#include "pinch.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace kinetrix::shell {

namespace {

// Rejects NaN, infinity, zero and negative values, since the logarithm below needs a positive
// ratio.
bool usable_scale(double s) { return std::isfinite(s) && s > 0; }

}  // namespace

std::optional<PinchWheel> PinchTracker::on_event(PinchPhase phase, double scale, double x, double y,
                                                 double zoom_level) {
  if (phase == PinchPhase::end || phase == PinchPhase::cancel) {
    active_ = false;
    last_scale_ = 1.0;
    return std::nullopt;
  }
  if (!usable_scale(scale)) return std::nullopt;
  // A pinch whose start went unseen starts at its first update.
  if (phase == PinchPhase::begin || !active_) {
    active_ = true;
    last_scale_ = scale;
    return std::nullopt;
  }
  // The step is minus 100 times the log of the scale ratio. For example, 1.0 to 1.1 gives about
  // −9.53, and 1.0 to 0.9 gives about +10.54.
  const double step = -100.0 * std::log(scale / last_scale_);
  last_scale_ = scale;
  if (!std::isfinite(step) || step == 0 || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  // Dividing by the zoom turns view pixels into page coordinates. For example, x = 300 at zoom 1.5
  // gives 200; an unusable zoom counts as 1.
  const double zoom = std::isfinite(zoom_level) && zoom_level > 0 ? zoom_level : 1.0;
  return PinchWheel{x / zoom, y / zoom, step};
}

std::string pinch_wheel_script(const PinchWheel& wheel) {
  // The numbers go in as JSON numbers: finite by construction.
  const std::string x = nlohmann::json(wheel.client_x).dump();
  const std::string y = nlohmann::json(wheel.client_y).dump();
  const std::string dy = nlohmann::json(wheel.delta_y).dump();
  return "(() => { const x = " + x + ", y = " + y +
         "; const target = document.elementFromPoint(x, y) || document.documentElement;"
         " target.dispatchEvent(new WheelEvent('wheel', { deltaY: " +
         dy +
         ", deltaMode: 0, ctrlKey: true, clientX: x, clientY: y,"
         " bubbles: true, cancelable: true, composed: true, view: window })); })();";
}

}  // namespace kinetrix::shell
