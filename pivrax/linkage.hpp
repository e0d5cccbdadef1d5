// Position solve: places every point of a bike's linkage one small step of
// its driving angles further along its travel.
//
// The frame is fixed. Links 1 (P4-P5), 2 (P5-P6) and 3 (P6-P7) close the
// four-bar loop (or link 3 is a slider); links 4 (P8-P9) and 5 (P9-P10) form
// the second dyad of a six bar; on a brake arm the brake pivot P12 floats
// between the axle P1 and P13. Every other moving point rides the member its
// attachment code names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "math_utils.hpp"
#include "slider.hpp"

namespace pivrax::linkage {

// Attachment list, nine codes in this order, with the point each carries:
// bb_attached_to, wheel_attached_to, shock1_attached_to, shock2_attached_to,
// idler_attached_to, brake_attached_to, daq1_attached_to, daq2_attached_to,
// lower_idler_attached_to (0 while the lower idler is not used).
using AttachmentList = std::array<std::uint8_t, 9>;
inline constexpr std::array<int, 9> kAttachmentPoints{
    BB, REAR_WHEEL, SHOCK_START, SHOCK_END, IDLER, BRAKE_END, DAQ1, DAQ2, LOWER_IDLER};

// The settings of a bike's linkage that stay fixed through its travel.
struct LinkageSetup {
  std::uint8_t linkage_type = 0;  // 0 single pivot, 1 four bar, 2 (or more) six bar
  bool uses_brake_arm = false;
  AttachmentList attachments{};
  std::uint8_t link4_attached_to = 0;
  std::uint8_t link5_attached_to = 0;
  std::optional<slider::SliderGeometry> slider;  // slider bikes only
};

struct Placed {
  Points points{};
  // a0 unchanged, new a1..a5; on a slider bike a3 is the slider coordinate.
  LinkAngles angles{};
  // The achieved increments of the three driving coordinates.
  StepVector step{};
};

// Either a refusal, or the placed linkage (whose points may be NaN where the
// loop could not close: the caller ends the travel there).
struct PositionResult {
  std::optional<LinkageError> error;
  Placed placed;

  bool ok() const { return !error.has_value(); }
};

// Highest link code a linkage class has: 1 single pivot, 3 four bar, 5 six bar.
std::uint8_t max_link(std::uint8_t linkage_type);
// A follower code as the solve runs it: codes the class lacks, and link 3 on
// a slider bike, become the frame.
std::uint8_t valid_member(std::uint8_t code, std::uint8_t linkage_type, bool slider_bike);
// A link 4 or link 5 attachment as the solve runs it: above 3, or 3 on a
// slider bike, becomes the frame.
std::uint8_t valid_dyad_member(std::uint8_t code, bool slider_bike);

// The six link angles of a pose (plain directions; a slider bike's caller
// puts the slider coordinate in place of a3).
LinkAngles get_link_angles(const Points& points);
// The eight link lengths of a pose.
LinkLengths get_link_lengths(const Points& points);

PositionResult solve_point_positions(const Points& points, const LinkLengths& lengths,
                                     const LinkAngles& angles, const StepVector& step,
                                     const LinkageSetup& setup);

}  // namespace pivrax::linkage
