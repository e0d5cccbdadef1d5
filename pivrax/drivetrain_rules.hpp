// The drivetrain report: the chain length the derailleur maker's rules
// recommend, the rule checks, the chain's fit at top-out, sag and bottom-out
// in every gear, and the link difference between frame sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bike_json.hpp"
#include "math_utils.hpp"
#include "models.hpp"

namespace pivrax::drivetrain::rules {

struct ReportInput {
  // Drivetrain sizes, derailleur and solver settings (the points are not read).
  const BikeInput* bike = nullptr;
  // The points of every state of the stroke, full extension first.
  const std::vector<Points>* states = nullptr;
  std::optional<std::size_t> sag_state;
  // The saved chain length in links; 0 lets the report size the chain.
  std::int64_t saved_links = 0;
};

struct DrivetrainCheck {
  std::string id;  // "minChainstay", "chainGrowth", "maxCog", "capacity", "chart", "derailleurFit"
  std::optional<double> value;
  std::optional<double> limit;
  const char* comparison = nullptr;  // "atLeast", "atMost", "exactly" or none
  std::optional<bool> pass;
  const char* severity = "error";  // "warning" or "error"
  std::string source;
};

struct FitIssue {
  std::string state;
  std::int32_t gear = 0;
  const char* at = "";  // "topOut", "sag", "bottomOut" or "travel"
  double travel_mm = 0.0;
};

struct DrivetrainReport {
  std::string family;
  std::optional<std::int64_t> chain_links_used;
  std::optional<std::int64_t> sized_links;
  std::vector<std::optional<std::int64_t>> link_offset_by_size;
  bool requires_two_chains = false;
  double b_angle_deg = 0.0;
  std::optional<FitIssue> fit_issue;
  std::optional<double> chain_too_short;  // teeth of the largest cog that bottoms out
  bool chain_path_valid = true;
  std::vector<DrivetrainCheck> checks;
};

// One size's BB and rear-axle points minus the selected size's.
struct SizeOffset {
  Vec2 bb;
  Vec2 rear_wheel;
};

// The chain loop around the chainring and one cog only, past the derailleur
// (over the upper idler and the lower idler when the bike uses them); none
// when a run is missing or the path crosses itself.
std::optional<double> sizing_loop_length(const Points& p, const SolverInfo& si, const DrivetrainInfo& d,
                                         double cog_teeth);

// The sizing rules on their loop lengths (mm); none when the result is not a
// valid chain.
std::optional<std::int64_t> links_rule_s(std::optional<double> top, std::optional<double> max);
std::optional<std::int64_t> links_rule_e(std::optional<double> max);
std::optional<std::int64_t> links_rule_t(std::optional<double> top, std::optional<double> max);
std::optional<std::int64_t> links_rule_d(std::optional<double> wound_loop);

// None when the bike has no derailleur.
std::optional<DrivetrainReport> build_report(const ReportInput& input);

// The report with `linkOffsetBySize` filled: one entry per size. `wheel_code`
// is the member carrying the wheel, none when the BB rides a link.
std::optional<DrivetrainReport> drivetrain_report_for_size(const ReportInput& input,
                                                           const std::vector<SizeOffset>& offsets,
                                                           std::optional<std::uint8_t> wheel_code);

void write_report(json::Writer& w, const DrivetrainReport& report);

}  // namespace pivrax::drivetrain::rules
