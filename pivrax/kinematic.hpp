// The stroke solve: steps the linkage from full extension through the shock
// stroke at a fixed shock-travel resolution and evaluates the suspension
// curves at every state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "forces.hpp"
#include "math_utils.hpp"
#include "models.hpp"

namespace pivrax::kinematic {

// Why a stroke solve ended without a result.
enum class Failure : std::uint8_t {
  NoMotion = 0,        // a new state's shock travel is within 1e-8 mm of zero
  TooFewStates = 1,    // fewer than 2 usable states, no end found, or a leverage sign change at state 1
  ShortLink = 2,       // a link shorter than 1.0 mm
  OutsideClass = 3,    // bb or wheel outside the class, or a load with no rows
  NoChainOrGround = 4  // a chain run or the ground line cannot be laid
};

// Per-cog curves: one inner list per cog (gear 1 first), NaN where the cog's
// chain could not be laid.
struct PerCogCurves {
  std::vector<std::vector<double>> antisquat, antisquat_s, pedal_kickback, pedal_kickback_s, chaingrowth,
      chaingrowth_total;
};

struct StrokeSweep {
  std::vector<double> d_shock, d_shock_raw, d_wheel_vert, d_wheel_path, d_daq, leverage, leverage_h, leverage_bump,
      leverage_daq, leverage_daq_shock, antisquat, antisquat_s, antirise, antirise_s, progression, progression_s,
      pedal_kickback, pedal_kickback_s, chaingrowth, chaingrowth_total, axle_path;
  std::vector<std::vector<double>> forces;
  PerCogCurves per_cog;        // empty lists unless extras and two or more cogs
  std::vector<Points> states;  // with extras: the points of every kept state
  std::size_t size() const { return d_shock.size(); }
};

struct StrokeResult {
  std::optional<Failure> failure;
  StrokeSweep sweep;
  bool ok() const { return !failure; }
};

// The two tangent points of the chain run from sprocket A (radius a) to
// sprocket B (radius b), on the left of the direction A → B; none (code 4)
// when the centres coincide or |a - b| exceeds their distance.
std::optional<std::array<Vec2, 2>> tangent(Vec2 A, Vec2 B, double a, double b);

// One chain line: its lengths and span angles, and the loads it puts on the
// members for a unit thrust in the frame basis and in the ground basis.
struct ChainState {
  double free_length = 0.0;
  double wound_length = 0.0;
  // Direction angles of the tangent points on the cog and on the ring, which
  // the wound length is built from.
  double cog_angle = 0.0;
  double ring_angle = 0.0;
  double idler_arc = 0.0;
  double span1 = 0.0;  // chi
  double span2 = 0.0;  // psi (with an idler)
  forces::LoadCase frame_drive;
  forces::LoadCase ground_drive;
};

// The members carrying the sprockets: attachment codes made valid for the class.
struct ChainMembers {
  std::uint8_t wheel_attached_to = 0;
  std::uint8_t idler_attached_to = 0;
  std::uint8_t bb_attached_to = 0;
};

std::optional<ChainState> chain_state(const Points& p, bool uses_idler, const ChainMembers& members, double r_cog,
                                      double r_ring, double r_idler, Vec2 ground_dir, double wheel_over_cog);

// The member list of the force system: shock ends and six-bar dyad ends that
// sit on links, with codes made valid for the class.
forces::MemberList member_attachments(std::uint8_t linkage_type, bool slider_bike, std::uint8_t shock1_attached_to,
                                      std::uint8_t shock2_attached_to, std::uint8_t link4_attached_to,
                                      std::uint8_t link5_attached_to);

// The leverage of one state for a unit vertical force on the wheel member:
// -S, with no pull-shock sign and no clamping; none when the batch fails.
std::optional<double> vertical_leverage(const Points& p, std::uint8_t linkage_type, const forces::MemberList& members,
                                        const std::optional<slider::SliderGeometry>& slider,
                                        std::uint8_t wheel_attached_to);

StrokeResult solve_inner(const BikeInput& bike, bool extras);

// The sag point as a fraction of the shock stroke: the state at which the
// drivetrain is judged and posed.
inline constexpr double kSagFraction = 0.3;
// The travel (mm) of the sag state: kSagFraction of the stroke limited to
// 0..150, rounded to a whole mm, halves away from zero.
double sag_target_mm(double shock_stroke);
// The state whose shock travel is nearest the target; the later one of two
// equally near; nullopt when there are no states.
std::optional<std::size_t> sag_state(const std::vector<double>& d_shock, double target_mm);

}  // namespace pivrax::kinematic
