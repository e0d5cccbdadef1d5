// The answer forms of the solver: the records every answer may carry (the
// attachments run as the frame, the sprocket clearance, a chip's issue) and
// the writers of the failure answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bike_json.hpp"
#include "models.hpp"

namespace pivrax {

struct SprocketClearance {
  std::string issue;  // "idlersOverlap" or "idlerOverlapsChainring"
  // Inclusive state index ranges; absent when judged at a single pose.
  std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> rows;
};

struct ChipIssue {
  // "closureFailed", "followerSeparated", "brakeArmSeparated",
  // "shockTargetUnreachable", "unknown" or "invalidAttachment".
  std::string kind;
  double target_length = 0.0;   // shockTargetUnreachable
  double reached_length = 0.0;  // shockTargetUnreachable
  std::uint8_t code = 0;        // invalidAttachment
  std::string attachment;       // invalidAttachment: "bbAttachedTo" or "wheelAttachedTo"
};

void write_frame_fallbacks(json::Writer& w, const std::vector<FrameFallback>& list);
void write_sprocket_clearance(json::Writer& w, const std::vector<SprocketClearance>& list);
void write_chip_issue(json::Writer& w, const ChipIssue& issue);
void write_geometry(json::Writer& w, const Geometry& g);
void write_chip_drivetrain(json::Writer& w, const ChipDrivetrainInfo& d);

// Every answer of `solve_bike` and `solve` ends with a "status" member that
// names its form, so that a reader tells them apart without matching texts.
namespace solve_status {
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kUnsolvable = "unsolvable";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kChipFailed = "chipFailed";
inline constexpr std::string_view kUnreadable = "unreadable";
}  // namespace solve_status

// {"result":null,"invalidAttachments":[...],"sprocketClearance":[...],"status":"unsolvable"}
std::string unsolvable_answer(const std::vector<FrameFallback>& fallbacks,
                              const std::vector<SprocketClearance>& clearance);
// {"error":"invalid parameters","params":[...],...,"status":"refused"}
std::string refused_answer(const std::vector<std::string>& params, const std::vector<FrameFallback>& fallbacks,
                           const std::vector<SprocketClearance>& clearance);
// {"error":"invalid flip chip config","issue"?:...,...,"status":"chipFailed"}
std::string chip_failed_answer(const std::optional<ChipIssue>& issue, const std::vector<FrameFallback>& fallbacks,
                               const std::vector<SprocketClearance>& clearance);
// {"error": text}
std::string error_answer(std::string_view text);
// {"error":"invalid bike JSON: <reader message>"}
std::string unreadable_answer(std::string_view reader_message);
// The same with "status":"unreadable", for `solve_bike` and `solve`.
std::string unreadable_solve_answer(std::string_view reader_message);

}  // namespace pivrax
