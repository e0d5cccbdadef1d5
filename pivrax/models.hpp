// The solver's input: the records it reads of a bike document, their readers,
// the attachment rules and the refusal of bad input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bike_json.hpp"
#include "kinetrix/result.hpp"
#include "math_utils.hpp"

namespace pivrax {

// The member codes of a bike's attachments and the brake-arm flag, read by
// both solver views. Each field is its document key in snake_case
// (`DAQ1AttachedTo` is daq1_attached_to).
struct AttachmentCodes {
  std::uint8_t bb_attached_to = 0;
  std::uint8_t wheel_attached_to = 0;
  std::uint8_t shock1_attached_to = 0;
  std::uint8_t shock2_attached_to = 0;
  std::uint8_t link4_attached_to = 0;
  std::uint8_t link5_attached_to = 0;
  std::uint8_t brake_attached_to = 0;
  std::uint8_t idler_attached_to = 0;
  std::uint8_t daq1_attached_to = 0;
  std::uint8_t daq2_attached_to = 0;
  std::uint8_t uses_brake_arm = 0;
};

// Solver settings of a bike (the `solverInfo` keys the engine reads).
struct SolverInfo : AttachmentCodes {
  double resolution = 0.0;
  std::uint8_t linkage_type = 0;
  double bump_height = 0.0;
  std::uint8_t uses_idler = 0;
  std::uint8_t uses_lower_idler = 0;
  std::uint8_t lower_idler_attached_to = 0;
  std::uint8_t uses_pull_shock = 0;
  std::uint8_t uses_daq = 0;
  double shock_stroke = 0.0;
  std::uint8_t slider_ref = 0;
};

struct CagePivot {
  double teeth = 0.0;
  Vec2 pivot;
};

struct DerailleurGeometry {
  double upper_pulley_teeth = 0.0;
  double lower_pulley_teeth = 0.0;
  std::vector<CagePivot> cage_pivot_path;  // never empty
  Vec2 upper_pulley_offset;
  Vec2 lower_pulley_offset;
  double wound_cage_angle_deg = 0.0;
  std::string geometry_source;  // "measured" or "estimated"
  std::optional<double> b_tension_gap_mm;
  std::optional<double> idler_angle_turn_extra;
};

// The resolved derailleur the page sends with a bike.
struct DerailleurSetup {
  std::string preset_id;
  std::string family;  // one of kDerailleurFamilies
  double rated_max_cog = 0.0;
  std::optional<double> tolerated_max_cog;
  std::optional<double> rated_capacity;
  // Absent when the geometry could not be read; every pose is then null.
  std::optional<DerailleurGeometry> geometry;
};

inline constexpr std::string_view kDerailleurFamilies[] = {"shimano-12", "sram-eagle", "sram-gx-dh",
                                                           "sram-ttype", "sram-ttype-dh"};

// Bounds of the drivetrain input, far beyond any real bicycle's: a bike
// outside them is unreadable, so a crafted file never costs the solver time or
// memory in proportion to its numbers (per-cog curves and a pose per gear).
inline constexpr std::size_t kMaxCogs = 40;
inline constexpr double kMaxSprocketTeeth = 1000.0;  // chainring, cogs, idlers
inline constexpr double kMaxChainLinks = 1000.0;

struct DrivetrainInfo {
  double chainring_size = 0.0;
  std::vector<double> cassette_size;  // gear 1 first
  double idler_size = 0.0;
  double tire_diameter = 0.0;
  double tire_diameter_front = 0.0;
  double chain_links = 0.0;
  double lower_idler_size = 0.0;
  std::optional<DerailleurSetup> derailleur;
};

// The bike view: read by solve_bike, solve and drivetrain_pose.
struct BikeInput {
  Points points{};
  SolverInfo solver_info;
  DrivetrainInfo drivetrain_info;
};

// ----- chip view -----

struct ChipConfig {
  std::string name;
  Points primary{};
  Points secondary{};
  double rear_wheel = 0.0;
  double front_wheel = 0.0;
  double stem_length = 0.0;
  double stem_spacers = 0.0;
  double bar_height = 0.0;
  double lower_headset = 0.0;
  double hta = 0.0;
  double reach = 0.0;
  double fork_length = 0.0;
  double offset = 0.0;
  double shock_length = 0.0;
  double shock_stroke = 0.0;
};

struct ChipSolverInfo : AttachmentCodes {
  double shock_stroke = 0.0;
  std::uint8_t linkage_type = 0;
  std::uint8_t uses_pull_shock = 0;
  std::uint8_t slider_ref = 0;
  std::uint32_t selected_chip = 0;
  std::vector<ChipConfig> chip_configs;
  std::uint8_t uses_lower_idler = 0;
  std::uint8_t lower_idler_attached_to = 0;
};

// The tyres, plus every other drivetrain key as it came, in its order.
struct ChipDrivetrainInfo {
  double tire_diameter = 0.0;
  double tire_diameter_front = 0.0;
  std::vector<json::Member> rest;
};

// The geometry table: one value per frame size in each row.
struct Geometry {
  std::vector<std::string> name;
  std::vector<double> reach, hta, htl, fork_length, offset, lower_headset, trail, htt, stack, fc, rc, cs,
      wheelbase, sta_eff, sta_act, stl, nsh, insertion, bb_drop, bb_height, bb_offset, upper_headset,
      stem_length, stem_spacers, stem_stack, bar_height, seated_fit, rider_height, rider_weight, cog_x, cog_y;

  struct Row {
    std::string_view key;
    std::vector<double> Geometry::*values;
  };
  // The number rows in table order (`name` comes first and is separate).
  static const std::vector<Row>& number_rows();
  std::size_t size_count() const { return reach.size(); }
};

struct ChipBike {
  Points points{};
  ChipSolverInfo solver_info;
  ChipDrivetrainInfo drivetrain_info;
  Geometry geometry;
  std::uint64_t selected_size = 0;
  std::optional<std::string> model_name;
};

// The geometry view: read by compute_geometry.
struct GeometryBike {
  Geometry geometry;
  Points points{};
  ChipDrivetrainInfo drivetrain_info;
  std::uint64_t selected_size = 0;
};

// ----- readers -----
// Each answers the record, or the reader's message (ending in the position of
// the fault).

kinetrix::Result<BikeInput> read_bike(std::string_view text);
kinetrix::Result<ChipBike> read_chip_bike(std::string_view text);
// The same views over a text parsed once (parse_bike_text checks that it is
// an object), for operations that read more than one view.
kinetrix::Result<json::Value> parse_bike_text(std::string_view text);
kinetrix::Result<BikeInput> read_bike(const json::Value& doc);
kinetrix::Result<ChipBike> read_chip_bike(const json::Value& doc);
kinetrix::Result<GeometryBike> read_geometry_bike(std::string_view text);
// A JSON text holding exactly 20 [x, y] pairs.
kinetrix::Result<Points> read_points(std::string_view text);

// Record readers over a parsed value, for callers that hold a document.
SolverInfo read_solver_info(json::Reader& r, const json::Value& v);
DrivetrainInfo read_drivetrain_info(json::Reader& r, const json::Value& v);
// Lenient: anything that is not a valid record is no derailleur.
std::optional<DerailleurSetup> read_derailleur(const json::Value& v);

// ----- attachments -----

// A code the linkage cannot carry: above the class's highest link, or link 3
// on a slider bike.
bool is_refused_code(std::uint8_t code, std::uint8_t linkage_type, std::uint8_t slider_ref);
// The member an attachment runs on: the code itself, or the frame when the
// code is refused.
std::uint8_t cleaned_attachment(std::uint8_t code, const SolverInfo& si);
// Link 4 and link 5 may hang only on the frame or links 1 to 3.
std::uint8_t cleaned_follower_attachment(std::uint8_t code, const SolverInfo& si);

enum class FrameFallback : std::uint8_t { Shock1, Shock2, Idler, Brake, Daq1, Daq2, LowerIdler, Link4, Link5 };
inline constexpr std::string_view kFrameFallbackNames[] = {"shock1", "shock2",     "idler", "brake", "daq1",
                                                           "daq2",   "lowerIdler", "link4", "link5"};
std::string_view name_of(FrameFallback f);
// The attachments that the solve runs as the frame, in report order.
std::vector<FrameFallback> frame_fallbacks(const SolverInfo& si);

// ----- refusal -----

// The names of the refused fields, in rule order; empty when the bike can be
// solved.
std::vector<std::string> validate(const BikeInput& bike);

}  // namespace pivrax
