// What a ready session holds: the decoded recording, its GPS track with the
// ridden distance per row, and the result of the last successful process.
// The channel registry and the queries read it; `DaqSession` (session.hpp)
// owns it.
#pragma once

#include <optional>
#include <vector>

#include "process.hpp"
#include "recording.hpp"
#include "track.hpp"

namespace sondrel {

struct Session {
  Recording recording;
  // The result of the last successful process; empty before one and after a
  // process that failed past validation.
  std::optional<Processed> processed;
  // Ridden distance per row (m) along the GPS track; empty while there is no
  // track with a positive distance.
  std::vector<float> distance;
  // The GPS track; none with fewer than 2 positions.
  std::optional<GpsTrack> track;
};

}  // namespace sondrel
