// Touchpad pinches for the page. The web view would magnify the whole page
// with a pinch and never show it to the page; the shell takes the pinch
// instead and hands each change of its scale to the page as the wheel step
// with the control key that browsers report a trackpad pinch as: deltaY =
// -100·ln(scale / previous scale) CSS pixels, at the pinch's centre, so that
// a page that zooms by exp(-deltaY / 100) on such a wheel zooms by the pinch.
#pragma once

#include <optional>
#include <string>

namespace kinetrix::shell {

enum class PinchPhase { begin, update, end, cancel };

// One wheel step for the page: where (CSS pixels of the view) and how much.
struct PinchWheel {
  double client_x = 0;
  double client_y = 0;
  double delta_y = 0;
};

// Follows one pinch at a time through its phases.
class PinchTracker {
 public:
  // A pinch event: its scale relative to the pinch's start, its centre in
  // pixels of the view, and the view's zoom level (CSS pixel size). Answers
  // the wheel step of an update that changed the scale.
  std::optional<PinchWheel> on_event(PinchPhase phase, double scale, double x, double y, double zoom_level);

 private:
  bool active_ = false;
  double last_scale_ = 1.0;
};

// The script (for the page's own world) that dispatches the wheel step at the
// element under its point.
std::string pinch_wheel_script(const PinchWheel& wheel);

}  // namespace kinetrix::shell
