// Instant centres (relative to the frame) of the members of a linkage, and
// of the member that carries the rear wheel in particular.
//
// Every function answers the NaN pair where no finite centre exists.
#pragma once

#include <cstdint>
#include <optional>

#include "math_utils.hpp"
#include "slider.hpp"

namespace pivrax::instant_center {

struct Codes {
  std::uint8_t wheel_attached_to = 0;  // taken as it is
  std::uint8_t link4_attached_to = 0;  // made valid here
  std::uint8_t link5_attached_to = 0;  // made valid here
  std::optional<slider::Kind> slider;
};

// Centre of the member carrying the rear wheel relative to the frame.
Vec2 wheel_instant_center(const Points& points, const Codes& codes);

// Centre of a member relative to the frame: frame and links 4, 5 have none
// here; link 1 turns about P4, link 3 about P7; link 2's centre lies on link
// 1's line and on link 3's line (on a slider bike: on the normal to the rail
// or slot through the point that slides along it).
Vec2 ground_ic(const Points& points, std::uint8_t member, std::optional<slider::Kind> slider);

// Centre of link 4 (P8-P9) whose ends ride the members m4 (at P8) and m5
// (the member carrying P10), by Kennedy's theorem; dyad_ic_link5 is the
// mirror image for link 5 (P9-P10).
Vec2 dyad_ic_link4(const Points& points, std::uint8_t m4, std::uint8_t m5,
                   std::optional<slider::Kind> slider);
Vec2 dyad_ic_link5(const Points& points, std::uint8_t m4, std::uint8_t m5,
                   std::optional<slider::Kind> slider);

// Line a1-a2 with line b1-b2, but none (NaN) when the two slopes dy/dx differ
// by less than 1e-6 or are both +infinity.
Vec2 line_intersect_guarded(Vec2 a1, Vec2 a2, Vec2 b1, Vec2 b2);

}  // namespace pivrax::instant_center
