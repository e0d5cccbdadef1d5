// The GPS track of a recording: valid fix positions, their smoothing, the
// ridden distance and its per-row channel, and the map lookups position_at
// and time_near.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "recording.hpp"

namespace sondrel {

// A GPS fix kept as a position of the track.
struct Position {
  double t = 0;  // row / rate, s
  double latitude = 0;
  double longitude = 0;
  double speed_kmh = 0;
  uint32_t row = 0;
};

struct TrackPoint {
  double t = 0;
  double latitude = 0;   // smoothed
  double longitude = 0;  // smoothed
  double distance = 0;   // cumulative ridden distance, m
  uint32_t row = 0;
};

struct GpsTrack {
  std::vector<TrackPoint> points;  // at least 2
  double rate_hz = 0;
  std::size_t rows = 0;
};

// Positions from the fix in force at row `from` (the first fix when none is)
// through the last fix whose row is below `to`; invalid fixes and repeats of
// the previous position's coordinates are skipped.
std::vector<Position> track_positions(const std::vector<GpsFix>& fixes, double rate_hz, std::size_t from,
                                      std::size_t to);

// Smoothed positions (means over a centred window of up to ±0.5 s that shrinks
// at the ends) with the cumulative ridden distance: a step counts only when
// the later position's speed is at least 2 km/h.
std::vector<TrackPoint> smooth_track(const std::vector<Position>& positions);

// Great-circle distance in metres between two points given in degrees.
double haversine_m(double lat1, double lon1, double lat2, double lon2);

// The recording's track; nothing with fewer than 2 positions.
std::optional<GpsTrack> build_track(const std::vector<GpsFix>& fixes, double rate_hz, std::size_t rows);

// Ridden distance per row; empty when the final distance is not above 0.
std::vector<float> distance_channel(const GpsTrack& track);

// [latitude, longitude] at time t, or empty.
std::vector<double> position_at(const GpsTrack* track, double t);

// [time s, miss m] of the pass of the ride nearest to the point, preferring
// among near passes the one closest in time to t; or empty.
std::vector<double> time_near(const GpsTrack* track, double latitude, double longitude, double t);

}  // namespace sondrel
