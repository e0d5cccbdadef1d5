/*
 * Builds the solver's JSON answers with json::Writer. The record writers each append one value
 * into a writer that the caller has already opened. Each failure answer opens an object, writes
 * its own members, and then lets write_lists append the shared lists and the "status". Only then
 * does it close the object and take the text. The writer emits members in call order, so every key
 * must be followed by exactly one value. Every begin must be matched by its end before take.
 */
#include "answers.hpp"

namespace pivrax {

// Each fallback is written only as its name, giving a flat array of strings.
void write_frame_fallbacks(json::Writer& w, const std::vector<FrameFallback>& list) {
  w.begin_array();
  for (auto f : list) w.string(name_of(f));
  w.end_array();
}

void write_sprocket_clearance(json::Writer& w, const std::vector<SprocketClearance>& list) {
  w.begin_array();
  for (const auto& c : list) {
    w.begin_object().key("issue").string(c.issue).key("rows");
    // An absent rows value writes null, while a present but empty vector writes []. Each range
    // becomes a pair; for example rows {(3,7)} is written as [[3,7]].
    if (c.rows) {
      w.begin_array();
      for (const auto& [first, last] : *c.rows) w.begin_array().integer(first).integer(last).end_array();
      w.end_array();
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
}

void write_chip_issue(json::Writer& w, const ChipIssue& issue) {
  w.begin_object().key("kind").string(issue.kind);
  // Only these two kinds carry extra members; any other kind writes "kind" alone.
  if (issue.kind == "shockTargetUnreachable") {
    w.key("targetLength").number(issue.target_length).key("reachedLength").number(issue.reached_length);
  } else if (issue.kind == "invalidAttachment") {
    w.key("code").integer(issue.code).key("attachment").string(issue.attachment);
  }
  w.end_object();
}

void write_geometry(json::Writer& w, const Geometry& g) {
  w.begin_object().key("name").begin_array();
  for (const auto& n : g.name) w.string(n);
  w.end_array();
  // Each row pairs a key with a pointer to a vector member, and g.* picks that vector out of g.
  // The members after "name" therefore follow the order of number_rows.
  for (const auto& row : Geometry::number_rows()) w.key(row.key).numbers(g.*(row.values));
  w.end_object();
}

void write_chip_drivetrain(json::Writer& w, const ChipDrivetrainInfo& d) {
  w.begin_object().key("tireDiameter").number(d.tire_diameter);
  w.key("tireDiameter_front").number(d.tire_diameter_front);
  // The rest entries come after the two diameters, in the order the map iterates them.
  for (const auto& [k, v] : d.rest) w.key(k).value(v);
  w.end_object();
}

namespace {

// The lists every failed solve carries, then its status.
void write_lists(json::Writer& w, const std::vector<FrameFallback>& fallbacks,
                 const std::vector<SprocketClearance>& clearance, std::string_view status) {
  w.key("invalidAttachments");
  write_frame_fallbacks(w, fallbacks);
  w.key("sprocketClearance");
  write_sprocket_clearance(w, clearance);
  w.key("status").string(status);
}

}  // namespace

std::string unsolvable_answer(const std::vector<FrameFallback>& fallbacks,
                              const std::vector<SprocketClearance>& clearance) {
  json::Writer w;
  // "result" is written before the lists, so it comes first in the object and "status" comes last.
  w.begin_object().key("result").null();
  write_lists(w, fallbacks, clearance, solve_status::kUnsolvable);
  w.end_object();
  return w.take();
}

std::string refused_answer(const std::vector<std::string>& params, const std::vector<FrameFallback>& fallbacks,
                           const std::vector<SprocketClearance>& clearance) {
  json::Writer w;
  w.begin_object().key("error").string("invalid parameters").key("params").begin_array();
  for (const auto& p : params) w.string(p);
  w.end_array();
  write_lists(w, fallbacks, clearance, solve_status::kRefused);
  w.end_object();
  return w.take();
}

std::string chip_failed_answer(const std::optional<ChipIssue>& issue, const std::vector<FrameFallback>& fallbacks,
                               const std::vector<SprocketClearance>& clearance) {
  json::Writer w;
  w.begin_object().key("error").string("invalid flip chip config");
  // With no issue, the "issue" member is left out entirely rather than written as null.
  if (issue) {
    w.key("issue");
    write_chip_issue(w, *issue);
  }
  write_lists(w, fallbacks, clearance, solve_status::kChipFailed);
  w.end_object();
  return w.take();
}

std::string error_answer(std::string_view text) {
  json::Writer w;
  w.begin_object().key("error").string(text).end_object();
  return w.take();
}

std::string unreadable_answer(std::string_view reader_message) {
  // Unlike unreadable_solve_answer, this answer carries no "status".
  return error_answer(std::string("invalid bike JSON: ") + std::string(reader_message));
}

std::string unreadable_solve_answer(std::string_view reader_message) {
  json::Writer w;
  w.begin_object().key("error").string(std::string("invalid bike JSON: ") + std::string(reader_message));
  w.key("status").string(solve_status::kUnreadable).end_object();
  return w.take();
}

}  // namespace pivrax
