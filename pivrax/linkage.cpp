#include "linkage.hpp"

#include <cmath>

#include "four_bar.hpp"

namespace pivrax::linkage {

using math_utils::kNaN;
using math_utils::theta_x;
using math_utils::wrap;

std::uint8_t max_link(std::uint8_t linkage_type) {
  if (linkage_type == 0) return 1;
  if (linkage_type == 1) return 3;
  return 5;
}

std::uint8_t valid_member(std::uint8_t code, std::uint8_t linkage_type, bool slider_bike) {
  if (code > max_link(linkage_type) || (slider_bike && code == 3)) return kFrame;
  return code;
}

std::uint8_t valid_dyad_member(std::uint8_t code, bool slider_bike) {
  if (code > 3 || (slider_bike && code == 3)) return kFrame;
  return code;
}

LinkAngles get_link_angles(const Points& p) {
  return {theta_x(p[L3_FR], p[FR_L1]),    theta_x(p[FR_L1], p[L1_L2]),
          theta_x(p[L1_L2], p[L2_L3]),    theta_x(p[L2_L3], p[L3_FR]),
          theta_x(p[L4_START], p[L4_L5]), theta_x(p[L4_L5], p[L5_END])};
}

LinkLengths get_link_lengths(const Points& p) {
  return {distance(p[L3_FR], p[FR_L1]),
          distance(p[FR_L1], p[L1_L2]),
          distance(p[L1_L2], p[L2_L3]),
          distance(p[L2_L3], p[L3_FR]),
          distance(p[L4_START], p[L4_L5]),
          distance(p[L4_L5], p[L5_END]),
          distance(p[REAR_WHEEL], p[BRAKE_PIVOT]),
          distance(p[BRAKE_PIVOT], p[BRAKE_END])};
}

namespace {

bool all_numbers(const std::array<double, 3>& v) {
  return !std::isnan(v[0]) && !std::isnan(v[1]) && !std::isnan(v[2]);
}

// New a1, a2, a3 of the four-bar loop, or a refusal (code 2).
struct Driven {
  std::optional<LinkageError> error;
  std::array<double, 3> angles{kNaN, kNaN, kNaN};
};

// The larger increment drives; when its closure has no real solution (or
// gives a NaN angle) the other link drives instead, which carries the loop
// through a dead point of the first.
Driven drive_four_bar(const LinkLengths& lengths, const LinkAngles& angles,
                      const StepVector& step) {
  const four_bar::Lengths r = four_bar::lengths_of(lengths);
  const bool forward_first = std::fabs(wrap(step[0])) >= std::fabs(wrap(step[2]));
  Driven out;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool forward = (attempt == 0) == forward_first;
    const four_bar::Closure c = forward ? four_bar::link_angles_forward(r, angles, step[0])
                                        : four_bar::link_angles_reverse(r, angles, step[2]);
    if (c.status == four_bar::Status::ShortLink) {
      out.error = LinkageError::ShortLink;
      return out;
    }
    if (c.status == four_bar::Status::Solved && all_numbers(c.angles)) {
      out.angles = c.angles;
      return out;
    }
  }
  return out;
}

// The driving coordinates after one step, by linkage class.
struct Drive {
  std::optional<LinkageError> error;
  LinkAngles next{};
  StepVector delta{0.0, 0.0, 0.0};
};

Drive drive_step(const Points& points, const LinkLengths& lengths, const LinkAngles& angles,
                 const StepVector& step, const LinkageSetup& setup) {
  Drive out;
  out.next = angles;
  if (setup.linkage_type == 0) {
    out.next[1] = angles[1] + step[0];
    out.delta[0] = step[0];
    return out;
  }
  if (setup.slider) {
    if (lengths[1] < kMinLinkLength || lengths[2] < kMinLinkLength) {
      out.error = LinkageError::ShortLink;
      return out;
    }
    const std::array<double, 3> s = slider::solve_slider_step(
        *setup.slider, points[FR_L1], points[L1_L2], angles, step[0], step[2], lengths[1]);
    out.next[1] = s[0];
    out.next[2] = s[1];
    out.next[3] = s[2];
    // The coordinate is a length, not an angle: its change is not wrapped.
    out.delta = {wrap(s[0] - angles[1]), wrap(s[1] - angles[2]), s[2] - angles[3]};
    return out;
  }
  const Driven d = drive_four_bar(lengths, angles, step);
  if (d.error) {
    out.error = d.error;
    return out;
  }
  for (int k = 0; k < 3; ++k) {
    out.next[k + 1] = d.angles[k];
    out.delta[k] = wrap(d.angles[k] - angles[k + 1]);
  }
  return out;
}

// Makes the attachment codes valid for the class: codes the class lacks, and
// link 3 on a slider bike, run as the frame, except that the BB and the wheel
// may not fall back (code 3).
std::optional<LinkageError> clean_attachments(AttachmentList& codes, std::uint8_t linkage_type,
                                              bool slider_bike) {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::uint8_t valid = valid_member(codes[i], linkage_type, slider_bike);
    if (valid == codes[i]) continue;
    if (i < 2) return LinkageError::AttachmentOutsideClass;
    codes[i] = valid;
  }
  return std::nullopt;
}

// Where the rigid motion of one step takes the points of each member.
struct MemberMotion {
  const Points& old_points;
  Vec2 p5;                                     // new P5
  Vec2 p8;                                     // new P8 (six bar)
  Vec2 p10;                                    // new P10 (six bar)
  std::array<math_utils::Rotation, 6> turn{};  // turns of members 0..5 (0: frame)

  void set_turn(int member, double angle) { turn[member] = math_utils::Rotation::of(angle); }

  Vec2 carry(std::uint8_t member, Vec2 p) const {
    const Points& o = old_points;
    switch (member) {
      case 1:
        return o[FR_L1] + turn[1](p - o[FR_L1]);
      case 2:
        return p5 + turn[2](p - o[L1_L2]);
      case 3:
        return o[L3_FR] + turn[3](p - o[L3_FR]);
      case 4:
        return p8 + turn[4](p - o[L4_START]);
      case 5:
        return p10 + turn[5](p - o[L5_END]);
      default:
        return p;
    }
  }
};

// The circle intersection nearer the point's previous place.
Vec2 close_triangle(Vec2 a, double ra, Vec2 b, double rb, Vec2 previous) {
  return math_utils::nearer_candidate(math_utils::circle_intersections(a, ra, b, rb), previous);
}

// Links 1 to 3 after the step: link 1 turns about its frame pivot P4 by the
// driving increment, P5' = P4 + R(d1)(P5 - P4); link 2 is carried rigidly
// from P5 to P5' and turned by d2. On a rotating slider the block point P6
// turns with link 2's slot about the frame pin P7 instead,
// P6' = P7 + R(d2)(P6 - P7). A single pivot has no links 2 and 3.
void place_four_bar_loop(const Points& points, const LinkageSetup& setup, MemberMotion& motion, Points& out) {
  if (setup.linkage_type == 0) return;
  out[L1_L2] = motion.carry(1, points[L1_L2]);
  motion.p5 = out[L1_L2];
  if (setup.slider && setup.slider->kind == slider::Kind::Rotating) {
    out[L2_L3] = points[L3_FR] + motion.turn[2](points[L2_L3] - points[L3_FR]);
  } else {
    out[L2_L3] = motion.carry(2, points[L2_L3]);
  }
}

// The second dyad of a six bar: P8 and P10 ride the members link 4 and
// link 5 hang on, and P9 keeps its distances r4 to P8 and r5 to P10: of the
// two intersections of those circles, the one nearer P9's previous place.
// Links 4 and 5 then turn by the change of their directions; whole turns
// across +-pi do not matter to a rigid turn, so the change is not wrapped.
void place_second_dyad(const Points& points, const LinkLengths& lengths, const LinkAngles& angles,
                       const LinkageSetup& setup, MemberMotion& motion, LinkAngles& next, Points& out) {
  if (setup.linkage_type < 2) return;
  const bool slider_bike = setup.slider.has_value();
  out[L4_START] = motion.carry(valid_dyad_member(setup.link4_attached_to, slider_bike), points[L4_START]);
  out[L5_END] = motion.carry(valid_dyad_member(setup.link5_attached_to, slider_bike), points[L5_END]);
  out[L4_L5] = close_triangle(out[L4_START], lengths[4], out[L5_END], lengths[5], points[L4_L5]);
  next[4] = theta_x(out[L4_START], out[L4_L5]);
  next[5] = theta_x(out[L4_L5], out[L5_END]);
  motion.p8 = out[L4_START];
  motion.p10 = out[L5_END];
  motion.set_turn(4, next[4] - angles[4]);
  motion.set_turn(5, next[5] - angles[5]);
}

// Every attached point rides the member its (cleaned) code names; the
// floating brake pivot P12 keeps its distances to the axle P1 and to P13, on
// the side nearer its previous place. Everything else (P4, P7, P17 to P19,
// and P12 without a brake arm) is frame and stays.
void carry_attached_points(const Points& points, const LinkLengths& lengths, const AttachmentList& codes,
                           bool uses_brake_arm, const MemberMotion& motion, Points& out) {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int index = kAttachmentPoints[i];
    out[index] = motion.carry(codes[i], points[index]);
  }
  if (uses_brake_arm) {
    out[BRAKE_PIVOT] =
        close_triangle(out[REAR_WHEEL], lengths[6], out[BRAKE_END], lengths[7], points[BRAKE_PIVOT]);
  }
}

}  // namespace

PositionResult solve_point_positions(const Points& points, const LinkLengths& lengths,
                                     const LinkAngles& angles, const StepVector& step,
                                     const LinkageSetup& setup) {
  PositionResult result;
  AttachmentList codes = setup.attachments;
  if (const auto error = clean_attachments(codes, setup.linkage_type, setup.slider.has_value())) {
    result.error = error;
    return result;
  }
  const Drive drive = drive_step(points, lengths, angles, step, setup);
  if (drive.error) {
    result.error = drive.error;
    return result;
  }
  // The placed linkage is built in the result itself: every point starts
  // where it was (the frame's points stay there).
  Placed& placed = result.placed;
  placed.points = points;
  placed.angles = drive.next;
  placed.step = drive.delta;
  MemberMotion motion{points, points[L1_L2], points[L4_START], points[L5_END], {}};
  for (int k = 0; k < 3; ++k) motion.set_turn(k + 1, drive.delta[k]);
  place_four_bar_loop(points, setup, motion, placed.points);
  place_second_dyad(points, lengths, angles, setup, motion, placed.angles, placed.points);
  carry_attached_points(points, lengths, codes, setup.uses_brake_arm, motion, placed.points);
  return result;
}

}  // namespace pivrax::linkage
