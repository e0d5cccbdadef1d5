// Range queries over a session's channels: series decimation, scatter
// sampling, statistics, histograms, spectra and transmissibility of a time
// range, with the window readers they share (stored channels read in place,
// the block-computed ones computed in chunks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels.hpp"
#include "sample_range.hpp"
#include "session_data.hpp"

namespace sondrel {

// Positions (0..n−1, increasing) chosen by largest-triangle-three-buckets
// decimation of y down to at most max_points points.
std::vector<std::size_t> decimate_positions(std::span<const float> y, std::size_t max_points);

// Samples of an evenly strided subset of the range: start, start + step, …
// with step = ceil(n / max_points).
std::vector<std::size_t> scatter_samples(SampleRange range, std::size_t max_points);

// Values of a source over [start, end) (NaN past its length); block-computed
// kinds are computed in chunks of at most 65536 samples.
std::vector<float> read_window(const Session& session, const ChannelSource& source, std::size_t start,
                               std::size_t end);
// The same as a view: stored channels are read in place, others into scratch.
std::span<const float> view_window(const Session& session, const ChannelSource& source, std::size_t start,
                                   std::size_t end, std::vector<float>& scratch);
// Values of a source at increasing sample indices.
std::vector<float> read_gather(const Session& session, const ChannelSource& source,
                               const std::vector<std::size_t>& indices);

// [x1..xn, y1..yn]; empty on any failure.
std::vector<float> series_query(const Session& session, std::string_view key, double t0, double t1,
                                int32_t max_points, std::string_view axis);
std::vector<float> scatter_query(const Session& session, std::string_view x_key, std::string_view y_key,
                                 double t0, double t1, int32_t max_points);

// JSON answers: the result, or {"error": text}.
std::string channel_stats_query(const Session& session, std::string_view keys_json, double t0, double t1);
std::string channel_histogram_query(const Session& session, std::string_view keys_json, double t0, double t1,
                                    int32_t bins, double lo, double hi);
std::string spectrum_query(const Session& session, std::string_view keys_json, double t0, double t1,
                           double fmax);
std::string transmissibility_query(const Session& session, std::string_view pairs_json, double t0, double t1,
                                   double fmax);

// "channel \"key\" is not available in this recording"
std::string unknown_channel_message(std::string_view key);

}  // namespace sondrel
