// The back-end's half of the assistants' measuring tools (evaluate,
// evaluate_batch, evaluate_chip_batch, sensitivity, fit, and the evaluation
// of edit_bike): the page prepares the bike's solver input, and this solves it
// natively, tabulates the curves, compares them with references and scores
// them the way optimisation studies do.
//
// Plain computation (no database, no sockets): the relay runs it on a worker
// pool, never on its loop thread.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kinetrix::backend::relay::evaluation {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxPayloadChars = 524'288;
inline constexpr std::size_t kMaxReferences = 4;
inline constexpr std::size_t kMaxTableRows = 500;
inline constexpr std::size_t kMaxTargetPoints = 500;
inline constexpr std::size_t kMaxBatch = 64;
inline constexpr std::size_t kMaxMoves = 40;
inline constexpr std::size_t kMaxChipBatch = 16;
inline constexpr std::size_t kMaxStored = 24;
inline constexpr std::size_t kMaxTables = 16;
inline constexpr std::size_t kMaxCoordinates = 12;
inline constexpr double kStationMm = 2.5;          // shock travel between table rows
inline constexpr double kMaxReferenceTravel = 500;  // a reference bike beyond this is not scored
// fit: the solves a call may spend, shared out among its studies, and the
// time it may take in all.
inline constexpr int kFitSolves = 2400;
inline constexpr int kFitMilliseconds = 4500;

// A call the back-end will not finish: `code` is "refused" or "invalid-args".
struct Refusal : std::runtime_error {
  Refusal(std::string code, const std::string& message) : std::runtime_error(message), code(std::move(code)) {}
  std::string code;
};

// True for the tools whose page answer this finishes.
bool finishes(const std::string& tool);

// The tool's result from the assistant's arguments and the page's answer;
// throws Refusal for input it cannot use.
Json finish(const std::string& tool, const Json& args, const Json& app_result);

}  // namespace kinetrix::backend::relay::evaluation
