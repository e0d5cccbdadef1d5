/*
 * Turns GPS fixes into a smoothed track with a cumulative ridden distance, and answers map queries
 * against it. track_positions selects fixes for a row range, smooth_track averages them over a
 * short time window and sums the distance, and build_track bundles the result with the sample rate
 * and row count. distance_channel spreads that distance over every row. position_at and time_near
 * interpolate along the track's points, and position_at's binary search relies on those points
 * being ordered by time.
 */
#include "track.hpp"

#include <algorithm>
#include <cmath>

namespace sondrel {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kEarthDiameterM = 12742017.6;
constexpr double kMetresPerDegree = 111195.08023353292;
constexpr double kRiddenMinKmh = 2;
constexpr double kNearPassM = 25;
constexpr double kPassSlackM = 5;

}  // namespace

std::vector<Position> track_positions(const std::vector<GpsFix>& fixes, double rate_hz, std::size_t from,
                                      std::size_t to) {
  std::vector<Position> out;
  // The loop stops at the first fix at or past `to`, so fixes are walked in row order.
  std::size_t k = fix_index_at(fixes, from).value_or(0);
  for (; k < fixes.size() && fixes[k].row < to; ++k) {
    const GpsFix& f = fixes[k];
    if (!fix_has_position(f)) continue;
    // Only consecutive repeats are dropped; returning later to an earlier coordinate still adds a
    // position.
    if (!out.empty() && out.back().latitude == f.latitude && out.back().longitude == f.longitude) continue;
    out.push_back(Position{static_cast<double>(f.row) / rate_hz, f.latitude, f.longitude,
                           static_cast<double>(f.speed_knots) * kKnotsToKmh, f.row});
  }
  return out;
}

double haversine_m(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad;
  const double s_lat = std::sin((p2 - p1) / 2);
  const double s_lon = std::sin((lon2 * kDegToRad - lon1 * kDegToRad) / 2);
  const double a = s_lat * s_lat + std::cos(p1) * std::cos(p2) * s_lon * s_lon;
  double root = std::sqrt(a);
  // A NaN root is taken as 1, giving half a great circle rather than NaN, and min caps rounding
  // above 1 so asin stays defined.
  if (std::isnan(root)) root = 1;
  return kEarthDiameterM * std::asin(std::min(1.0, root));
}

std::vector<TrackPoint> smooth_track(const std::vector<Position>& pos) {
  std::vector<TrackPoint> out(pos.size());
  if (pos.empty()) return out;
  const double t_first = pos.front().t, t_last = pos.back().t;
  std::size_t lo = 0, hi = 0;  // window [lo, hi)
  for (std::size_t k = 0; k < pos.size(); ++k) {
    const double t = pos[k].t;
    double d1 = t - t_first, d2 = t_last - t;
    if (std::isnan(d1)) d1 = 0.5;
    if (std::isnan(d2)) d2 = 0.5;
    // The half-width shrinks near the ends so the window stays centred: a point 0.2 s after the
    // first gets ±0.2 s. A NaN distance falls back to 0.5.
    const double w = std::min({0.5, d1, d2});
    // The 1e-9 margin keeps points lying exactly on an edge inside despite rounding in t.
    const double from = t - w - 1e-9, to = t + w + 1e-9;
    while (lo < pos.size() && pos[lo].t < from) ++lo;
    while (lo > 0 && pos[lo - 1].t >= from) --lo;
    // Both bounds start from the previous point's window and move either way, because the
    // half-width can shrink as well as grow from one point to the next. hi is kept at or above lo.
    if (hi < lo) hi = lo;
    while (hi < pos.size() && pos[hi].t <= to) ++hi;
    while (hi > lo && pos[hi - 1].t > to) --hi;
    double lat = 0, lon = 0;
    for (std::size_t j = lo; j < hi; ++j) {
      lat += pos[j].latitude;
      lon += pos[j].longitude;
    }
    const double n = static_cast<double>(hi - lo);
    out[k] = TrackPoint{t, lat / n, lon / n, 0, pos[k].row};
  }
  for (std::size_t k = 1; k < out.size(); ++k) {
    double step = 0;
    // Steps into slow positions add zero, so GPS wander while stopped does not inflate the total.
    // The step is measured between smoothed points.
    if (pos[k].speed_kmh >= kRiddenMinKmh) {
      step = haversine_m(out[k - 1].latitude, out[k - 1].longitude, out[k].latitude, out[k].longitude);
    }
    out[k].distance = out[k - 1].distance + step;
  }
  return out;
}

std::optional<GpsTrack> build_track(const std::vector<GpsFix>& fixes, double rate_hz, std::size_t rows) {
  const auto positions = track_positions(fixes, rate_hz, 0, rows);
  if (positions.size() < 2) return std::nullopt;
  return GpsTrack{smooth_track(positions), rate_hz, rows};
}

std::vector<float> distance_channel(const GpsTrack& track) {
  const auto& pts = track.points;
  // The negated test also rejects a NaN final distance.
  if (pts.empty() || !(pts.back().distance > 0)) return {};
  std::vector<float> out(track.rows, 0.0f);
  for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
    const TrackPoint& a = pts[k];
    const TrackPoint& b = pts[k + 1];
    const std::size_t end = std::min<std::size_t>(b.row, track.rows);
    const double span = static_cast<double>(b.row) - static_cast<double>(a.row);
    for (std::size_t i = a.row; i < end; ++i) {
      // Rows between two points get a linear share: between points at rows 100 and 150 with
      // distances 10 and 20, row 125 gets 15. Rows before the first point stay 0.
      double d = a.distance + (b.distance - a.distance) * (static_cast<double>(i) - a.row) / span;
      // Guards against a NaN result and rounding past the later point's distance.
      if (std::isnan(d) || d > b.distance) d = b.distance;
      out[i] = static_cast<float>(d);
    }
  }
  const float last = static_cast<float>(pts.back().distance);
  // From the last point's row on, its distance is held.
  for (std::size_t i = pts.back().row; i < track.rows; ++i) out[i] = last;
  return out;
}

std::vector<double> position_at(const GpsTrack* track, double t) {
  // Times after the recording's end give empty here; times before the first point give empty
  // through c == 0.
  if (track == nullptr || !std::isfinite(t) || t > static_cast<double>(track->rows) / track->rate_hz) return {};
  const auto& pts = track->points;
  // upper_bound finds the first point later than t, so pts[c - 1] is the last point at or before
  // t.
  const auto c = static_cast<std::size_t>(
      std::upper_bound(pts.begin(), pts.end(), t, [](double v, const TrackPoint& p) { return v < p.t; }) -
      pts.begin());
  if (c == 0) return {};
  if (c == pts.size()) return {pts.back().latitude, pts.back().longitude};
  const TrackPoint& a = pts[c - 1];
  const TrackPoint& b = pts[c];
  // Linear in time: a t halfway between a.t and b.t gives the midpoint of the two positions.
  const double f = (t - a.t) / (b.t - a.t);
  return {a.latitude + f * (b.latitude - a.latitude), a.longitude + f * (b.longitude - a.longitude)};
}

std::vector<double> time_near(const GpsTrack* track, double latitude, double longitude, double t) {
  if (track == nullptr || !std::isfinite(latitude) || !std::isfinite(longitude) || !std::isfinite(t)) return {};
  // A local flat projection: degrees become metres north and east, with the east scale narrowed by
  // the cosine of the query latitude.
  const double east_scale = kMetresPerDegree * std::cos(latitude * kDegToRad);
  struct Pass {
    double time;
    double miss;
  };
  std::vector<Pass> passes;
  bool near_before = false;
  const auto& pts = track->points;
  for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
    const TrackPoint& a = pts[k];
    const TrackPoint& b = pts[k + 1];
    const double an = (a.latitude - latitude) * kMetresPerDegree, ae = (a.longitude - longitude) * east_scale;
    const double bn = (b.latitude - latitude) * kMetresPerDegree, be = (b.longitude - longitude) * east_scale;
    const double dn = bn - an, de = be - ae;
    const double len2 = dn * dn + de * de;
    double u = 0;
    // u is the clamped fraction along a→b of the point nearest the query; a zero-length segment
    // uses a.
    if (len2 > 0) u = std::clamp(-(an * dn + ae * de) / len2, 0.0, 1.0);
    const double pn = an + u * dn, pe = ae + u * de;
    const double miss = std::sqrt(pn * pn + pe * pe);
    const double time = a.t + u * (b.t - a.t);
    const bool near = miss <= kNearPassM;
    // Consecutive near segments form one pass that keeps its closest approach; a far segment ends
    // the pass, so a later return opens a new one.
    if (near) {
      if (near_before) {
        if (miss < passes.back().miss) passes.back() = Pass{time, miss};
      } else {
        passes.push_back(Pass{time, miss});
      }
    }
    near_before = near;
  }
  if (passes.empty()) return {};
  double best = passes.front().miss;
  for (const Pass& p : passes) best = std::min(best, p.miss);
  const Pass* pick = nullptr;
  for (const Pass& p : passes) {
    // Passes within kPassSlackM of the closest miss are candidates, and the one nearest in time to
    // t wins. With misses of 3, 7 and 10 m, the first two qualify.
    if (p.miss > best + kPassSlackM) continue;
    if (pick == nullptr || std::fabs(p.time - t) < std::fabs(pick->time - t)) pick = &p;
  }
  return {pick->time, pick->miss};
}

}  // namespace sondrel
