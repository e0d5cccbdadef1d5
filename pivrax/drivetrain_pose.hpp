// The drivetrain posed at one position of the suspension: chainring, idlers,
// cassette, derailleur and the chain's path for a chain of a given length,
// with the cage angle at which that chain closes the loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bike_json.hpp"
#include "drivetrain_belt.hpp"
#include "math_utils.hpp"
#include "models.hpp"

namespace pivrax::drivetrain {

struct PosedDerailleur {
  Vec2 mount;
  Vec2 cage_pivot;
  Circle upper_pulley;
  Circle lower_pulley;
  double cage_angle_deg = 0.0;
  const char* past_stop = nullptr;  // "wound", "liftOff" or none
};

struct DrivetrainPose {
  std::int32_t gear = 0;
  double cog_teeth = 0.0;
  std::string chain_state;  // "ok", "bottomedOut", "slack", "pulleyOnCog", "unbuildable"
  double chain_stretch_mm = 0.0;
  const char* clearance_issue = nullptr;  // "lowerGuideTooClose" or none
  Circle ring;
  Circle selected_cog;
  std::vector<Circle> cassette;  // largest first
  std::optional<Circle> idler;
  std::optional<Circle> lower_idler;
  std::vector<Vec2> chain_path;
  PosedDerailleur derailleur;
};

struct PoseRequest {
  const BikeInput* bike = nullptr;
  Points sag{};
  Points current{};
  std::int32_t gear = 0;
  std::int32_t chain_links = 0;
  double b_angle_deg = 0.0;
  // With the chain path and the cassette's circles, which only a drawing
  // needs; without them the pose is the same in every other value, and null
  // in the same cases (a chain laid around finite circles is finite, and so
  // are the circles of cogs that pass the drivetrain check).
  bool for_drawing = true;
};

// Offset of the hanger's b-knuckle from the axle in the mount frame, mm.
inline constexpr Vec2 kHangerKnuckle{-8.0, -28.91366458960192};

namespace pose {
// The posed drivetrain, or none when the scene cannot be built.
std::optional<DrivetrainPose> drivetrain_pose(const PoseRequest& request);

// Length (mm) of the chain loop in `gear` with the cage at its wound angle and
// no b-tension, for the scene built from `sag` and `current`; none when the
// scene cannot be built or the loop is not buildable there.
std::optional<double> wound_loop_length(const BikeInput& bike, const Points& sag, const Points& current,
                                        std::int32_t gear);

// How far (rad) the body carrying the wheel (member `code`) turns between two
// sets of points; none when its reference points are too close to its pivot.
std::optional<double> wheel_body_rotation(std::uint8_t code, const Points& from, const Points& to);
}  // namespace pose

namespace b_tension {
// The b-tension angle (degrees) that sets the derailleur's upper-pulley gap
// to the largest cog; 0 without geometry or without a gap to aim for.
double b_angle_deg(const BikeInput& bike, const Points& points, std::int32_t chain_links);

// The same angle with the pose in gear 1 that the search made at it (not for
// drawing), none when the search made no pose.
struct Found {
  double b_angle_deg = 0.0;
  std::optional<DrivetrainPose> pose;
};
Found search(const BikeInput& bike, const Points& points, std::int32_t chain_links);
}  // namespace b_tension

void write_pose(json::Writer& w, const DrivetrainPose& pose);

// {"pose": pose or null}
std::string pose_answer(const BikeInput& bike, const Points& sag, const Points& current, std::int32_t gear,
                        std::int32_t chain_links, double b_angle_deg);

}  // namespace pivrax::drivetrain
