/*
 * Summarizes a ride over a sample range: air time, bottom-out events, braking episodes with their
 * speeds and peak deceleration, ridden distance and moving time, and then writes the summary as
 * JSON. Each detector turns a per-sample test into runs with sample_runs, joins runs separated by
 * less than a gap with merge_intervals, and drops runs that are too short. Speeds come from the
 * GPS fix in force at a row. The optional columns in RunInputs are pointers that may be null, and
 * sample counts become seconds by dividing by the rate.
 */
#include "run.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "computed_channels.hpp"
#include "json_text.hpp"
#include "track.hpp"

namespace sondrel {
namespace {

constexpr double kAirPct = 0.05;
constexpr double kAirGapS = 0.05;
constexpr double kAirMinS = 0.25;
constexpr double kBottomGapS = 0.05;
constexpr double kBrakeGapS = 0.1;
constexpr double kBrakeMinS = 0.08;
constexpr double kMovingKmh = 7.2;
// Minimum number of samples of longitudinal g computed at once by DecelBlocks.
constexpr std::size_t kDecelBlock = 65536;

// Speed (km/h) of the fix in force at a row, when it has one.
std::optional<double> speed_at(const std::vector<GpsFix>* fixes, std::size_t row) {
  // Nothing is returned without fixes, before the first fix, or for a fix lacking a position or a
  // finite speed.
  if (fixes == nullptr) return std::nullopt;
  const auto k = fix_index_at(*fixes, row);
  if (!k) return std::nullopt;
  return fix_speed_kmh((*fixes)[*k]);
}

double seconds(std::size_t samples, double rate) { return static_cast<double>(samples) / rate; }

std::vector<Interval> bottom_outs(const std::vector<float>* x, double total, double pct, SampleRange r,
                                  double rate) {
  if (x == nullptr) return {};
  // Travel above pct percent of the total counts as bottomed out; for example, total 200 and pct
  // 95 give a threshold of 190. The end is clamped to the column length, and runs closer than
  // kBottomGapS are joined with no minimum length.
  const double thr = total * pct / 100;
  const auto& v = *x;
  return merge_intervals(sample_runs(r.start, std::min(r.end, v.size()), [&](std::size_t i) { return v[i] > thr; }),
                         kBottomGapS, rate);
}

}  // namespace

// Expects intervals in increasing order and joins one to the previous when the gap from that one's
// end is under gap_s seconds. At 1000 Hz with gap_s 0.05, [0,100) and [140,300) are 0.04 s apart
// and become [0,300), while a 50-sample gap (exactly 0.05 s) keeps them apart.
std::vector<Interval> merge_intervals(const std::vector<Interval>& in, double gap_s, double rate) {
  std::vector<Interval> out;
  for (const Interval& iv : in) {
    if (!out.empty() && (static_cast<double>(iv.a) - static_cast<double>(out.back().b)) / rate < gap_s) {
      out.back().b = iv.b;
    } else {
      out.push_back(iv);
    }
  }
  return out;
}

namespace {

// Air time: both ends nearly fully extended for at least kAirMinS.
std::vector<Interval> air_intervals(const RunInputs& in, SampleRange r) {
  std::vector<Interval> air;
  if (in.front == nullptr || in.rear == nullptr) return air;
  const auto& f = *in.front;
  const auto& w = *in.rear;
  // Both ends must sit below kAirPct times their total travel; a total of 160 gives a threshold of
  // 8.
  const double ft = in.front_total * kAirPct, rt = in.rear_total * kAirPct;
  // Clamped to the shorter column so neither is indexed past its end.
  const std::size_t e = std::min({r.end, f.size(), w.size()});
  for (const Interval& iv : merge_intervals(
           sample_runs(r.start, e, [&](std::size_t i) { return f[i] < ft && w[i] < rt; }), kAirGapS, in.rate_hz)) {
    if (seconds(iv.b - iv.a, in.rate_hz) >= kAirMinS) air.push_back(iv);
  }
  return air;
}

// Air and bottom-out events, stably sorted by start, at most kMaxRunEvents.
void add_events(RunSummary& out, const RunInputs& in, SampleRange r, const std::vector<Interval>& air) {
  const auto add = [&](const std::vector<Interval>& list, RunEventKind kind) {
    for (const Interval& iv : list) out.events.push_back(RunEvent{kind, iv, std::nullopt});
  };
  add(air, RunEventKind::Air);
  add(bottom_outs(in.front, in.front_total, in.bottom_out_pct, r, in.rate_hz), RunEventKind::BottomOutFront);
  add(bottom_outs(in.rear, in.rear_total, in.bottom_out_pct, r, in.rate_hz), RunEventKind::BottomOutRear);
  // A stable sort keeps air before front and front before rear bottom-outs at equal starts, the
  // order they were added. Truncation keeps the earliest events, and speeds are looked up only for
  // those kept.
  std::stable_sort(out.events.begin(), out.events.end(),
                   [](const RunEvent& a, const RunEvent& b) { return a.span.a < b.span.a; });
  if (out.events.size() > kMaxRunEvents) {
    out.events.resize(kMaxRunEvents);
    out.events_truncated = true;
  }
  for (RunEvent& ev : out.events) ev.speed_kmh = speed_at(in.fixes, ev.span.a);
}

// Whether brake input c is pulled at sample i (its count below the threshold).
bool pulled(const std::vector<uint16_t>* c, std::size_t i, double threshold) {
  // An index past a shorter brake column counts as not pulled, so the columns may differ in
  // length.
  return c != nullptr && i < c->size() && static_cast<double>((*c)[i]) < threshold;
}

// Longitudinal g over the braking intervals: computed in blocks of at least
// kDecelBlock samples, each reused by the intervals that lie inside it.
class DecelBlocks {
 public:
  explicit DecelBlocks(const RunInputs& in) : in_(in) {}

  // The highest deceleration (g) over [a, b), if any sample has one.
  std::optional<double> peak(std::size_t a, std::size_t b) {
    std::optional<double> best;
    if (in_.acc_x == nullptr) return best;
    const std::size_t stop = std::min(b, in_.acc_x->size());
    if (a >= stop) return best;
    // The block is recomputed only when [a, stop) does not lie inside it. A new block starts at a
    // and spans kDecelBlock samples or the interval, whichever is longer, clamped to the column.
    // Because braking intervals arrive in order, [1000,1200) computes [1000,66536) and a later
    // [5000,5300) reuses it.
    if (!have_ || a < from_ || stop > to_) {
      from_ = a;
      to_ = std::min(a + std::max(kDecelBlock, stop - a), in_.acc_x->size());
      auto g = chassis_g_values(*in_.acc_x, in_.acc_scale, in_.rate_hz, from_, to_);
      ok_ = g.ok();
      values_ = ok_ ? std::move(g).value() : std::vector<double>{};
      have_ = true;
    }
    // A failed computation is remembered, so intervals inside that block give nothing without
    // recomputing.
    if (!ok_) return best;
    for (std::size_t i = a; i < stop; ++i) {
      // Deceleration is negative longitudinal g, so the negated value's maximum is the hardest
      // braking. NaN values are skipped.
      const double d = -values_[i - from_];
      if (std::isfinite(d) && (!best || d > *best)) best = d;
    }
    return best;
  }

 private:
  const RunInputs& in_;
  std::size_t from_ = 0, to_ = 0;
  bool ok_ = false, have_ = false;
  std::vector<double> values_;
};

BrakeEvent brake_event(const RunInputs& in, Interval iv, DecelBlocks& decel) {
  BrakeEvent ev;
  ev.span = iv;
  bool front = false, rear = false;
  // The scan stops once both brakes have been seen. Since the interval came from the pulled test,
  // a result without front means the rear alone.
  for (std::size_t i = iv.a; i < iv.b && !(front && rear); ++i) {
    front = front || pulled(in.brake_front, i, in.brake_threshold);
    rear = rear || pulled(in.brake_rear, i, in.brake_threshold);
  }
  ev.brakes = front && rear ? Brakes::Both : front ? Brakes::Front : Brakes::Rear;
  ev.entry_speed_kmh = speed_at(in.fixes, iv.a);
  if (in.fixes != nullptr && !in.fixes->empty()) {
    const std::vector<GpsFix>& fixes = *in.fixes;
    // Scans from the fix in force at the start, or from the first fix when the start precedes all
    // fixes, through every fix that begins before the end.
    std::size_t k = fix_index_at(fixes, iv.a).value_or(0);
    for (; k < fixes.size() && fixes[k].row < iv.b; ++k) {
      const auto v = fix_speed_kmh(fixes[k]);
      if (v && (!ev.min_speed_kmh || *v < *ev.min_speed_kmh)) ev.min_speed_kmh = v;
    }
  }
  ev.peak_decel_g = decel.peak(iv.a, iv.b);
  return ev;
}

// Braking: runs where either brake is pulled, merged across short releases,
// kept from kBrakeMinS on, at most kMaxRunEvents.
void add_braking(RunSummary& out, const RunInputs& in, SampleRange r) {
  const auto* bf = in.brake_front;
  const auto* br = in.brake_rear;
  if (bf == nullptr && br == nullptr) return;
  const double thr = in.brake_threshold;
  const std::size_t longer = std::max(bf ? bf->size() : 0, br ? br->size() : 0);
  // Limited to the recording rows and the longer brake column.
  const std::size_t e = std::min({r.end, in.rows, longer});
  std::vector<Interval> kept;
  for (const Interval& iv : merge_intervals(
           sample_runs(r.start, e, [&](std::size_t i) { return pulled(bf, i, thr) || pulled(br, i, thr); }),
           kBrakeGapS, in.rate_hz)) {
    if (seconds(iv.b - iv.a, in.rate_hz) >= kBrakeMinS) kept.push_back(iv);
  }
  // Truncation happens before the per-event work of speeds and deceleration.
  if (kept.size() > kMaxRunEvents) {
    kept.resize(kMaxRunEvents);
    out.braking_truncated = true;
  }
  DecelBlocks decel(in);
  for (const Interval& iv : kept) out.braking.push_back(brake_event(in, iv, decel));
}

// Ridden distance along the smoothed track, and moving time with its mean
// speed (fixes at kMovingKmh or more, weighted by the samples they hold).
void add_distance_and_moving(RunSummary& out, const RunInputs& in, SampleRange r) {
  if (in.fixes == nullptr || in.fixes->empty()) return;
  const std::vector<GpsFix>& fixes = *in.fixes;
  const std::size_t e = std::min(r.end, in.rows);
  const std::size_t s0 = std::min(r.start, e);
  const auto positions = track_positions(fixes, in.rate_hz, s0, e);
  // Distance is the last cumulative distance of the smoothed track, which needs at least two
  // positions.
  if (positions.size() >= 2) out.distance_m = smooth_track(positions).back().distance;
  std::size_t moving = 0;
  double weighted = 0;
  std::size_t k = fix_index_at(fixes, s0).value_or(0);
  for (; k < fixes.size() && fixes[k].row < e; ++k) {
    const auto v = fix_speed_kmh(fixes[k]);
    if (!v || *v < kMovingKmh) continue;
    // Each fast fix holds samples from its row, or the range start, up to the next fix's row, or
    // the rows for the last fix, clipped to the range end. For example, a 36 km/h fix at row 0
    // with the next at 500 and range [200,1000) adds 300 samples weighted by 36.
    const std::size_t from = std::max<std::size_t>(fixes[k].row, s0);
    const std::size_t to = std::min<std::size_t>(k + 1 < fixes.size() ? fixes[k + 1].row : in.rows, e);
    if (to <= from) continue;
    moving += to - from;
    weighted += *v * static_cast<double>(to - from);
  }
  out.moving_time_s = seconds(moving, in.rate_hz);
  if (moving > 0) out.moving_speed_kmh = weighted / static_cast<double>(moving);
}

}  // namespace

// Detectors run in this order: air, then events (which reuse the air intervals), then braking,
// then distance and moving time.
RunSummary run_summary(const RunInputs& in, SampleRange r) {
  RunSummary out;
  const std::vector<Interval> air = air_intervals(in, r);
  // Saturates the count at the largest uint32 value.
  out.air_count = static_cast<uint32_t>(std::min<std::size_t>(air.size(), std::numeric_limits<uint32_t>::max()));
  for (const Interval& iv : air) out.air_time_s += seconds(iv.b - iv.a, in.rate_hz);
  add_events(out, in, r, air);
  add_braking(out, in, r);
  add_distance_and_moving(out, in, r);
  return out;
}

namespace {

const char* kind_name(RunEventKind k) {
  switch (k) {
    case RunEventKind::Air: return "air";
    case RunEventKind::BottomOutFront: return "bottomOutFront";
    case RunEventKind::BottomOutRear: return "bottomOutRear";
  }
  // Only reached for a value outside the enumerators.
  return "air";
}

const char* brakes_name(Brakes b) {
  switch (b) {
    case Brakes::Front: return "front";
    case Brakes::Rear: return "rear";
    case Brakes::Both: return "both";
  }
  return "front";
}

}  // namespace

// Members are written in a fixed order, and sample positions and lengths become seconds through
// the given rate.
void write_run_summary(JsonText& w, const RunSummary& s, double rate) {
  w.begin_object();
  w.key("distanceM").number(s.distance_m);
  w.key("movingSpeedKmh").number(s.moving_speed_kmh);
  w.key("movingTimeS").number(s.moving_time_s);
  w.key("air").begin_object();
  w.key("count").integer(s.air_count);
  w.key("timeS").number(s.air_time_s);
  w.end_object();
  w.key("events").begin_array();
  for (const RunEvent& ev : s.events) {
    w.begin_object();
    w.key("kind").string(kind_name(ev.kind));
    w.key("startS").number(seconds(ev.span.a, rate));
    w.key("durationS").number(seconds(ev.span.b - ev.span.a, rate));
    w.key("speedKmh").number(ev.speed_kmh);
    w.end_object();
  }
  w.end_array();
  w.key("eventsTruncated").boolean(s.events_truncated);
  w.key("braking").begin_array();
  for (const BrakeEvent& ev : s.braking) {
    w.begin_object();
    w.key("startS").number(seconds(ev.span.a, rate));
    w.key("durationS").number(seconds(ev.span.b - ev.span.a, rate));
    w.key("brakes").string(brakes_name(ev.brakes));
    w.key("entrySpeedKmh").number(ev.entry_speed_kmh);
    w.key("minSpeedKmh").number(ev.min_speed_kmh);
    w.key("peakDecelG").number(ev.peak_decel_g);
    w.end_object();
  }
  w.end_array();
  w.key("brakingTruncated").boolean(s.braking_truncated);
  w.end_object();
}

// Builds the summary into a fresh writer and returns its text.
std::string run_summary_json(const RunSummary& s, double rate) {
  JsonText w;
  write_run_summary(w, s, rate);
  return w.take();
}

}  // namespace sondrel
