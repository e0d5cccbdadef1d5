// Slider linkages: link 3 is replaced by a prismatic joint.
//
// Rotating slider (kind 1): link 2 carries a slot along u that rides the
// frame pin P7; P6 is a point of the block that turns on that pin with the
// slot. Frame slider (kind 2): P6, the end of link 2, slides on a frame rail
// through P7 along u.
//
// The slider coordinate is a position along u divided by L2 = |P6 - P5|:
// for kind 2 of P6 measured from P7, for kind 1 of the pin P7 measured from
// P5 along the slot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "math_utils.hpp"

namespace pivrax::slider {

enum class Kind : std::uint8_t { Rotating = 1, Frame = 2 };

// The slider kind that a `sliderRef` code names; none for 0 (no slider) or
// any code that is not a slider.
std::optional<Kind> kind_from_ref(std::uint8_t slider_ref);

struct SliderGeometry {
  Kind kind = Kind::Frame;
  Vec2 u;                     // unit direction P7 -> P6 at rest: the rail, or the slot
  Vec2 n;                     // u turned by -90 degrees
  Vec2 anchor;                // P7
  double rest_angle = 0.0;    // link 2's direction P5 -> P6 at rest
  double pin_offset_n = 0.0;  // (P7 - P5) . n at rest: the slot's offset from P5
  double pin_offset_u = 0.0;  // (P7 - P5) . u at rest
  double end_offset_u = 0.0;  // (P6 - P7) . u at rest
  double end_offset_n = 0.0;  // (P6 - P7) . n at rest: P6's offset from the rail
  double l2 = 0.0;            // |P6 - P5|, the scale of the coordinate

  // Builds the geometry from the points at rest; none (failure code 2) when
  // |P6 - P5| or |P7 - P6| is below 1.0 mm.
  static std::optional<SliderGeometry> with_rail_from(Vec2 p5, Vec2 p6, Vec2 p7, Kind kind);

  // Coordinate of the points the geometry was built from.
  double start_coordinate() const;
  // Present angle of link 2 from its end points a (P5) and b (P6).
  double current_t2(Vec2 a, Vec2 b) const;
  // Present slider coordinate from P5 and P6.
  double current_coordinate(Vec2 p5, Vec2 p6) const;
};

// Link 2's angle and the slider coordinate after a closure.
struct Link2 {
  double a2 = math_utils::kNaN;
  double coordinate = math_utils::kNaN;
};

// Closes the slider with link 1's end at p5 (already moved), on the branch
// nearest old_a2; none when the slot or rail cannot be reached.
std::optional<Link2> closure_step(const SliderGeometry& g, Vec2 p5, double old_a2);

struct Reverse {
  Vec2 p5;
  double a1 = math_utils::kNaN;
  double a2 = math_utils::kNaN;
  double coordinate = math_utils::kNaN;
};

// Moves the slider coordinate by s3 and closes link 1 (length r1 about p4)
// on the side nearest the old p5; none when the circles do not meet.
std::optional<Reverse> reverse_step(const SliderGeometry& g, Vec2 p4, Vec2 p5,
                                    const LinkAngles& angles, double s3, double r1);

// New (a1, a2, coordinate) of one step: driven by link 1 when
// |wrap(s1)| >= |wrap(s3)|, else by the coordinate; the other drive is
// tried when the first fails; all NaN when neither closes.
std::array<double, 3> solve_slider_step(const SliderGeometry& g, Vec2 p4, Vec2 p5,
                                        const LinkAngles& angles, double s1, double s3, double r1);

}  // namespace pivrax::slider
