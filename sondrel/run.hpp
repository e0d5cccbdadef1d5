// The run summary of a stretch of a processed recording: ridden distance,
// moving time, air time, air and bottom-out events, and braking events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "recording.hpp"
#include "sample_range.hpp"

namespace sondrel {

// Half-open sample interval [a, b).
struct Interval {
  std::size_t a = 0;
  std::size_t b = 0;
  bool operator==(const Interval&) const = default;
};

// Runs of consecutive flagged samples over [start, end); an open run closes at end.
template <typename Pred>
std::vector<Interval> sample_runs(std::size_t start, std::size_t end, Pred flagged) {
  std::vector<Interval> out;
  bool open = false;
  std::size_t from = 0;
  for (std::size_t i = start; i < end; ++i) {
    const bool f = flagged(i);
    if (f && !open) from = i;
    if (!f && open) out.push_back(Interval{from, i});
    open = f;
  }
  if (open) out.push_back(Interval{from, end});
  return out;
}

// Joins an interval to the previous merged one when it starts less than
// gap_s seconds after that one's end.
std::vector<Interval> merge_intervals(const std::vector<Interval>& in, double gap_s, double rate_hz);

enum class RunEventKind : uint8_t { Air, BottomOutFront, BottomOutRear };

struct RunEvent {
  RunEventKind kind = RunEventKind::Air;
  Interval span;
  std::optional<double> speed_kmh;
};

enum class Brakes : uint8_t { Front, Rear, Both };

struct BrakeEvent {
  Interval span;
  Brakes brakes = Brakes::Front;
  std::optional<double> entry_speed_kmh;
  std::optional<double> min_speed_kmh;
  std::optional<double> peak_decel_g;
};

struct RunSummary {
  std::optional<double> distance_m;
  std::optional<double> moving_speed_kmh;
  double moving_time_s = 0;
  uint32_t air_count = 0;
  double air_time_s = 0;
  std::vector<RunEvent> events;
  bool events_truncated = false;
  std::vector<BrakeEvent> braking;
  bool braking_truncated = false;
};

// What the run summary reads.
struct RunInputs {
  const std::vector<GpsFix>* fixes = nullptr;
  const std::vector<float>* front = nullptr;  // fork travel, mm
  const std::vector<float>* rear = nullptr;   // rear wheel travel, mm
  double front_total = 0;
  double rear_total = 0;
  double bottom_out_pct = 95;
  const std::vector<uint16_t>* brake_front = nullptr;
  const std::vector<uint16_t>* brake_rear = nullptr;
  double brake_threshold = 3500;
  const std::vector<int16_t>* acc_x = nullptr;  // longitudinal frame acceleration
  double acc_scale = kAccScale;
  double rate_hz = 0;
  std::size_t rows = 0;
};

inline constexpr std::size_t kMaxRunEvents = 500;

RunSummary run_summary(const RunInputs& in, SampleRange range);

class JsonText;
void write_run_summary(JsonText& out, const RunSummary& summary, double rate_hz);
std::string run_summary_json(const RunSummary& summary, double rate_hz);

}  // namespace sondrel
