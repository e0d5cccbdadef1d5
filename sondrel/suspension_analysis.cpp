/*
 * Builds the JSON answers of the suspension analysis for one sample range. summarise_end gathers
 * the numbers of one end: travel statistics, the in-range strokes split by kind into StrokeSide
 * totals, bottom-out runs above total × bottom_out_pct / 100, and speed-zone shares. write_end
 * then serialises them, fitting the balance lines only at write time. analysis_query needs a
 * processed session. It turns [t0, t1] into a sample range and writes the clamped time range, the
 * three ends, GPS speed, IMU statistics and the run summary into one JsonText, in a fixed key
 * order.
 */
#include "suspension_analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "channels.hpp"
#include "json_text.hpp"
#include "json_util.hpp"
#include "run.hpp"
#include "statistics.hpp"

namespace sondrel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An absent summary becomes JSON null; otherwise an object whose keys are always min, max, mean
// and std in that order.
void write_stats(JsonText& w, const std::optional<BasicStats>& s) {
  if (!s) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("min").number(s->min);
  w.key("max").number(s->max);
  w.key("mean").number(s->mean);
  w.key("std").number(s->std);
  w.end_object();
}

}  // namespace

// Two passes: the means come first, then centred sums, so sxx and sxy are sums of products of
// small deviations. Example (0,0),(1,2),(2,4): mx 1, my 2, sxx 2, sxy 4, slope 2, intercept 0,
// x_max 2.
std::optional<LineFit> fit_line(const std::vector<std::pair<double, double>>& pts) {
  if (pts.size() < 2) return std::nullopt;
  double sx = 0, sy = 0, x_max = -std::numeric_limits<double>::infinity();
  for (const auto& [x, y] : pts) {
    sx += x;
    sy += y;
    x_max = std::max(x_max, x);
  }
  const double n = static_cast<double>(pts.size());
  const double mx = sx / n, my = sy / n;
  double sxx = 0, sxy = 0;
  for (const auto& [x, y] : pts) {
    sxx += (x - mx) * (x - mx);
    sxy += (x - mx) * (y - my);
  }
  // sxx is 0 when every x is equal, and the negated test also rejects a NaN sum.
  if (!(sxx > 0)) return std::nullopt;
  const double slope = sxy / sxx, intercept = my - slope * mx;
  // Infinite or NaN coordinates reach here as a non-finite slope, intercept or x_max, and give
  // nothing.
  if (!std::isfinite(slope) || !std::isfinite(intercept) || !std::isfinite(x_max)) return std::nullopt;
  return LineFit{slope, intercept, x_max};
}

// A run starts at each sample above the threshold that follows one that is not. Example: threshold
// 5, values 6, 7, 3, 8 gives samples 3 and runs 2. NaN compares false, so it counts as below and
// ends a run; a start at or past end counts nothing.
AboveCount count_above(std::span<const float> x, std::size_t start, std::size_t end, double threshold) {
  AboveCount c;
  end = std::min(end, x.size());
  bool in_run = false;
  for (std::size_t i = start; i < end; ++i) {
    const bool above = x[i] > threshold;
    if (above) {
      ++c.samples;
      // Only runs saturates; samples is a size_t and keeps counting.
      if (!in_run && c.runs < std::numeric_limits<uint32_t>::max()) ++c.runs;
    }
    in_run = above;
  }
  return c;
}

namespace {

void write_fit(JsonText& w, const std::optional<LineFit>& f) {
  if (!f) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("slope").number(f->slope);
  w.key("intercept").number(f->intercept);
  w.key("xMax").number(f->x_max);
  w.end_object();
}

void write_points(JsonText& w, const std::vector<std::pair<double, double>>& pts) {
  w.begin_array();
  for (const auto& [x, y] : pts) {
    w.begin_array();
    w.number(x);
    w.number(y);
    w.end_array();
  }
  w.end_array();
}

}  // namespace

namespace {

// The strokes of one direction: (amplitude, peak speed) points, the fastest
// peak, and the mean speed weighted by stroke duration.
struct StrokeSide {
  std::vector<std::pair<double, double>> points;
  // Stays NaN until the first stroke, so a side without strokes writes NaN for its maximum.
  double max = kNaN;
  double weighted = 0;
  double duration = 0;

  // Duration is in samples, from start to extremum. Example: means 100 over 10 samples and 200
  // over 30 give a weighted mean of (1000 + 6000) / 40 = 175.
  void add(const Stroke& st) {
    const double dur = static_cast<double>(st.end) - static_cast<double>(st.start);
    points.emplace_back(st.amplitude, st.peak_speed);
    max = std::isnan(max) ? st.peak_speed : std::max(max, st.peak_speed);
    weighted += st.mean_speed * dur;
    duration += dur;
  }
  // NaN when there are no strokes or every stroke has zero duration.
  double mean() const { return duration > 0 ? weighted / duration : kNaN; }
};

// What the analysis of one end reports, before it is written.
struct EndSummary {
  StrokeSide compression, rebound;
  std::optional<BasicStats> travel;
  AboveCount bottoms;
  std::size_t strokes = 0;
  std::optional<std::array<double, 4>> zones;  // low/high compression/rebound shares
};

// Shares of the finite velocity samples in the four speed zones: low
// compression [0, split), low rebound (−split, 0), high compression ≥ split,
// high rebound ≤ −split. Counted as threshold crossings in registers:
// v ≥ split, v ≥ 0 and v > −split (split is positive).
std::optional<std::array<double, 4>> speed_zones(const std::vector<float>& velocity, SampleRange r, double split) {
  // The end is clamped to the data, and the start to that end, so a range past the data loops zero
  // times.
  const std::size_t e = std::min(r.end, velocity.size());
  std::size_t finite = 0, high = 0, nonneg = 0, above_neg = 0;
  for (std::size_t i = std::min(r.start, e); i < e; ++i) {
    const double v = velocity[i];
    // fin is 0 or 1, and the bitwise and masks every comparison with it, so infinite values add to
    // no count.
    const std::size_t fin = std::isfinite(v);
    finite += fin;
    high += fin & static_cast<std::size_t>(v >= split);
    nonneg += fin & static_cast<std::size_t>(v >= 0);
    above_neg += fin & static_cast<std::size_t>(v > -split);
  }
  if (finite == 0) return std::nullopt;
  // The counters nest (high ≤ nonneg ≤ above_neg ≤ finite for a positive split), so the
  // differences are the zones. Example: split 100 and values −150, −50, 50, 150 give finite 4,
  // high 1, nonneg 2, above_neg 3, so each zone gets one value and a share of 0.25.
  const std::size_t counts[4] = {nonneg - high, above_neg - nonneg, high, finite - above_neg};
  const double n = static_cast<double>(finite);
  return std::array<double, 4>{static_cast<double>(counts[0]) / n, static_cast<double>(counts[1]) / n,
                               static_cast<double>(counts[2]) / n, static_cast<double>(counts[3]) / n};
}

// Strokes count only when both their start and their extremum lie in the range; those that
// straddle an edge are dropped.
EndSummary summarise_end(const EndChannel& ch, double total, double bottom_out_pct, double speed_zone_split,
                         SampleRange r) {
  EndSummary e;
  e.travel = finite_stats(ch.travel, r);
  for (const Stroke& st : ch.strokes) {
    if (!stroke_in_range(st, r)) continue;
    ++e.strokes;
    (st.kind == StrokeKind::Compression ? e.compression : e.rebound).add(st);
  }
  // The bottom-out threshold is a percentage of total travel, for example total 160 and 90 % give
  // 144.
  e.bottoms = count_above(ch.travel, r.start, r.end, total * bottom_out_pct / 100);
  e.zones = speed_zones(ch.velocity, r, speed_zone_split);
  return e;
}

void write_end(JsonText& w, const EndSummary& e, double total, double rate) {
  w.begin_object();
  w.key("balance").begin_object();
  w.key("compression");
  write_points(w, e.compression.points);
  w.key("rebound");
  write_points(w, e.rebound.points);
  w.key("compressionFit");
  // Each fit needs at least two points with spread in x, so a side with zero or one stroke writes
  // null.
  write_fit(w, fit_line(e.compression.points));
  w.key("reboundFit");
  write_fit(w, fit_line(e.rebound.points));
  w.end_object();
  w.key("travel");
  write_stats(w, e.travel);
  w.key("speed").begin_object();
  w.key("compressionMax").number(e.compression.max);
  w.key("compressionMean").number(e.compression.mean());
  w.key("reboundMax").number(e.rebound.max);
  w.key("reboundMean").number(e.rebound.mean());
  w.end_object();
  w.key("bottomOuts").begin_object();
  w.key("count").integer(e.bottoms.runs);
  // Bottom-out time is samples in seconds, e.g. 50 samples at 500 Hz give 0.1; 0 when the rate is
  // unusable.
  w.key("timeS").number(rate > 0 && std::isfinite(rate) ? static_cast<double>(e.bottoms.samples) / rate : 0.0);
  w.end_object();
  // Sag is mean travel as a percentage of total, e.g. mean 40 of 160 gives 25; NaN without travel
  // stats or a positive finite total.
  const bool sag = e.travel && total > 0 && std::isfinite(total) && std::isfinite(e.travel->mean);
  w.key("sagPct").number(sag ? e.travel->mean * 100 / total : kNaN);
  w.key("strokeCount").integer(e.strokes);
  w.key("speedZones");
  if (e.zones) {
    w.begin_object();
    w.key("lowCompression").number((*e.zones)[0]);
    w.key("lowRebound").number((*e.zones)[1]);
    w.key("highCompression").number((*e.zones)[2]);
    w.key("highRebound").number((*e.zones)[3]);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace

void write_suspension_analysis(JsonText& w, const EndChannel* ch, double total, double bottom_out_pct,
                               double speed_zone_split, double rate, SampleRange r) {
  // A null channel writes a default summary: empty point lists, null fits, travel and zones, NaN
  // speeds and zero counts.
  const EndSummary e = ch != nullptr ? summarise_end(*ch, total, bottom_out_pct, speed_zone_split, r) : EndSummary{};
  write_end(w, e, total, rate);
}

std::string suspension_analysis_json(const EndChannel* ch, double total, double bottom_out_pct,
                                     double speed_zone_split, double rate, SampleRange r) {
  JsonText w;
  write_suspension_analysis(w, ch, total, bottom_out_pct, speed_zone_split, rate, r);
  return w.take();
}

namespace {

// Statistics of every IMU column over the range, in key order; a levelled
// frame column replaces the recorded one.
void write_imu_stats(JsonText& w, const Session& s, SampleRange r) {
  // Collected first and then sorted by key, so the output order does not follow the recording's
  // column order.
  std::vector<std::pair<std::string, std::optional<BasicStats>>> imu;
  for (const ImuColumn& c : s.recording.imu) {
    const std::string key(slot_key(kSlotImuFirst + c.index));
    const auto* col = imu_column(s, key);
    // Columns that imu_column cannot give are skipped.
    if (col == nullptr) continue;
    // The scale is chosen by key prefix: acc_ columns use kAccScale, all others kGyroScale.
    const auto st = scaled_stats(*col, key.starts_with("acc_") ? kAccScale : kGyroScale, r);
    // Columns with no statistics are left out rather than written as null.
    if (st) imu.emplace_back(key, st);
  }
  std::sort(imu.begin(), imu.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  w.begin_object();
  for (const auto& [k, v] : imu) {
    w.key(k);
    write_stats(w, v);
  }
  w.end_object();
}

// What the run summary reads of a processed session.
RunInputs run_inputs(const Session& s) {
  // Dereferences s.processed unchecked; analysis_query calls this only after its processed check.
  const Processed& p = *s.processed;
  const Recording& rec = s.recording;
  const ProcessSettings& set = p.settings;
  RunInputs in;
  in.fixes = &rec.gps;
  in.front = p.front ? &p.front->travel : nullptr;
  in.rear = p.rear ? &p.rear->travel : nullptr;
  in.front_total = p.total_front;
  in.rear_total = p.total_rear;
  in.bottom_out_pct = set.bottom_out_pct;
  const auto* b1 = rec.brake_1 ? &*rec.brake_1 : nullptr;
  const auto* b2 = rec.brake_2 ? &*rec.brake_2 : nullptr;
  // brake1_rear swaps the roles: brake_1 becomes the rear input and brake_2 the front.
  in.brake_front = set.brake1_rear ? b2 : b1;
  in.brake_rear = set.brake1_rear ? b1 : b2;
  in.brake_threshold = set.brake_threshold;
  in.acc_x = imu_column(s, "acc_frame_x");
  in.acc_scale = kAccScale;
  in.rate_hz = rec.rate_hz;
  in.rows = rec.rows;
  return in;
}

}  // namespace

std::string analysis_query(const Session& s, double t0, double t1) {
  // An unprocessed session answers only the error object, before any range is computed.
  if (!s.processed) return error_json("the recording has not been processed yet");
  const Processed& p = *s.processed;
  const Recording& rec = s.recording;
  const double rate = rec.rate_hz;
  const SampleRange r = sample_range(t0, t1, rate, rec.rows);
  // Duration in seconds bounds the reported range; it is not used for the sample range itself.
  const double duration = static_cast<double>(rec.rows) / rate;
  const auto clamp_t = [duration](double t) { return std::clamp(t, 0.0, duration); };
  JsonText w;
  w.begin_object();
  double range_lo = 0, range_hi = 0;
  // A NaN t0 reports [0, 0]. A reversed pair collapses to [t0, t0], e.g. t0 5 and t1 3 give [5, 5]
  // when the recording lasts at least 5 s.
  if (!std::isnan(t0)) {
    range_lo = clamp_t(t0);
    range_hi = t0 <= t1 ? clamp_t(t1) : range_lo;
  }
  w.key("range").begin_array();
  w.number(range_lo);
  w.number(range_hi);
  w.end_array();
  const ProcessSettings& set = p.settings;
  const auto end_json = [&](const char* name, const std::optional<EndChannel>& ch, double total) {
    w.key(name);
    write_suspension_analysis(w, ch ? &*ch : nullptr, total, set.bottom_out_pct, set.speed_zone_split, rate, r);
  };
  end_json("front", p.front, p.total_front);
  end_json("rear", p.rear, p.total_rear);
  end_json("shock", p.shock, p.total_shock);
  w.key("gpsSpeed");
  write_stats(w, gps_speed_stats(rec.gps, r, rec.rows));
  w.key("imu");
  write_imu_stats(w, s, r);
  w.key("run");
  write_run_summary(w, run_summary(run_inputs(s), r), rate);
  w.end_object();
  return w.take();
}

}  // namespace sondrel
