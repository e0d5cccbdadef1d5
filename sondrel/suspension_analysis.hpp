// The suspension analysis of a time range of a processed recording: per end,
// the balance of compression and rebound strokes with their line fits, travel
// statistics, stroke speeds, bottom-outs, sag and speed zones; and the whole
// analysis answer with GPS speed, IMU statistics and the run summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "process.hpp"
#include "sample_range.hpp"
#include "session_data.hpp"
#include "strokes.hpp"

namespace sondrel {

class JsonText;

struct LineFit {
  double slope = 0, intercept = 0, x_max = 0;
};
// Least-squares line through the points; nothing with fewer than 2 points, no
// spread in x, or a non-finite result.
std::optional<LineFit> fit_line(const std::vector<std::pair<double, double>>& points);

// Runs of consecutive samples strictly above the threshold in [start, end)
// (saturating at the 32-bit maximum) and the number of such samples.
struct AboveCount {
  uint32_t runs = 0;
  std::size_t samples = 0;
};
AboveCount count_above(std::span<const float> x, std::size_t start, std::size_t end, double threshold);

// Whether the stroke lies in [start, end): start ≥ start and extremum < end.
inline bool stroke_in_range(const Stroke& s, SampleRange r) { return s.start >= r.start && s.end < r.end; }

// The SuspensionAnalysis JSON of one end (null channel: the empty analysis).
void write_suspension_analysis(JsonText& out, const EndChannel* channel, double total, double bottom_out_pct,
                               double speed_zone_split, double rate_hz, SampleRange range);
std::string suspension_analysis_json(const EndChannel* channel, double total, double bottom_out_pct,
                                     double speed_zone_split, double rate_hz, SampleRange range);

// {range, front, rear, shock, gpsSpeed, imu, run} of [t0, t1], or {"error": text}.
std::string analysis_query(const Session& session, double t0, double t1);

}  // namespace sondrel
