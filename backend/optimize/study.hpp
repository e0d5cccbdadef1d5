// Optimisation studies: the request the page submits, its checks, and the
// search that moves a bike's kinematic points within their boxes until its
// curves come closest to the target curves.
//
// run_study is plain computation (no files, no database): the back-end runs
// it in a process of its own (kinetrix-study, started by studies.hpp) so that
// a solver fault or an endless study ends only that study.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kinetrix::backend::optimize {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxBikeText = 512 * 1024;
inline constexpr std::size_t kMaxTargetPoints = 256;
inline constexpr double kGridStep = 0.5;        // mm of wheel travel between curve samples
inline constexpr double kFailedScore = 1.0e6;   // a candidate that does not solve or reach the travel
// A deviation this small (curves within about 0.1 % rms of the targets) ends the search.
inline constexpr double kGoodEnough = 1.0e-6;
inline constexpr int kMinEvaluations = 200;     // at accuracy 0
inline constexpr int kMaxEvaluations = 5000;    // at accuracy 100
inline constexpr double kMaxBound = 200.0;      // mm a point may move either way

// Evaluations a study may spend at an accuracy of 0 to 100.
int evaluation_budget(int accuracy);

struct Target {
  std::string key;  // leverage, antisquat, antirise or pedal_kickback
  std::vector<std::array<double, 2>> points;  // [wheel travel mm, value], travel rising
  double percent = 0;
};

struct Bound {
  int idx = 0;                      // the point number
  std::array<double, 4> limits{};   // x lower, x upper, y lower, y upper, mm about the base
};

struct StudyRequest {
  Json bike;                  // the submitted bike, as the solver reads it
  std::vector<Target> targets;
  std::vector<Bound> bounds;  // the active ones
  int accuracy = 0;
  bool fix_shock_length = false;
  std::string shock_pin = "none";  // none, start (point 2) or end (point 3)
  std::string basis = "ground";
};

// Reads the page's body; throws ApiError 422 with the field and the problem.
StudyRequest read_request(const Json& body);

struct StudyOutcome {
  bool ok = false;
  Json bike;             // the best bike found
  double deviation = 0;  // its score
  double start_deviation = 0;
  int evaluations = 0;
  // The points (by number, rising) that the best bike has moved to an edge of
  // their box: a wider box there might have let the curves come closer.
  std::vector<int> limited_by;
  std::string error;
};

struct StudyLimits {
  int max_evaluations = -1;   // -1: the accuracy's budget
  double max_seconds = 240;   // the search stops here with the best found so far
  const std::atomic<bool>* cancel = nullptr;
};

// Runs the study; never throws.
StudyOutcome run_study(const StudyRequest& request, const StudyLimits& limits = {});

// The form a study and its outcome take between the back-end and the process
// that runs the study. Unlike read_request, request_from_json checks only the
// shape: the back-end checked the study when it was submitted. Both readers
// throw std::exception on a wrong shape.
Json request_to_json(const StudyRequest& request);
StudyRequest request_from_json(const Json& j);
Json outcome_to_json(const StudyOutcome& outcome);
StudyOutcome outcome_from_json(const Json& j);

// The solver's curve name for a target in a basis ("ground" or "static").
std::string curve_key(const std::string& target, const std::string& basis);

// Natural cubic spline through the points, sampled every `step` from the
// first travel to the last.
std::vector<double> spline_grid(const std::vector<std::array<double, 2>>& points, double step);

// How a solved bike is measured against a curve it should follow, shared by
// the studies and the assistants' evaluation tools (relay/evaluation.cpp).

// The sample of `ys` over rising `xs` at x, linearly; NaN outside.
double sample_at(const std::vector<double>& xs, const std::vector<double>& ys, double x);

// A list of a solve answer as numbers, NaN for anything else.
std::vector<double> numbers(const Json& list);

// The shock stroke with which the bike's wheel passes `travel` with room to
// spare: its own stroke, lengthened (to at most 400 mm) as far as it takes.
double floated_stroke(Json bike, double travel);

// Mean squared difference of a solved curve (over rising wheel travel) from
// `want` at the travels of `grid`, each sample weighted by `weights` (equal
// when empty); NaN when the curve has no value at one of those travels.
double curve_error(const std::vector<double>& wheel, const std::vector<double>& curve, const std::vector<double>& grid,
                   const std::vector<double>& want, const std::vector<double>& weights = {});

}  // namespace kinetrix::backend::optimize
