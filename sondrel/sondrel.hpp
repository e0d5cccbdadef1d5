// The exported interface of the data-logger analysis engine.
//
// Sessions cross the boundary as integer handles: `daq_new` creates one and
// `daq_free` releases it; any other call with a released or unknown handle
// answers as a session that is not loading ({"error": ...}, false, 0 or an
// empty array). JSON operations never fail by other means than their answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "session.hpp"

namespace sondrel {

// Version of the engine's message and buffer formats.
inline constexpr int kEngineVersion = 1;

int engine_version();

int32_t daq_new(int32_t adc_bits, double fallback_rate_hz);
bool daq_push(int32_t handle, const uint8_t* data, std::size_t size);
std::string daq_finish(int32_t handle);
double daq_duration(int32_t handle);
std::vector<double> daq_flags(int32_t handle);
std::string daq_process(int32_t handle, const std::string& settings_json, const std::string& travel_map_json);
std::vector<float> daq_series(int32_t handle, const std::string& key, double t0, double t1, int32_t max_points,
                              const std::string& axis);
std::vector<float> daq_scatter(int32_t handle, const std::string& x_key, const std::string& y_key, double t0,
                               double t1, int32_t max_points);
std::string daq_analysis(int32_t handle, double t0, double t1);
std::string daq_channel_histogram(int32_t handle, const std::string& keys_json, double t0, double t1, int32_t bins,
                                  double lo, double hi);
std::string daq_channel_stats(int32_t handle, const std::string& keys_json, double t0, double t1);
std::string daq_spectrum(int32_t handle, const std::string& keys_json, double t0, double t1, double fmax);
std::string daq_transmissibility(int32_t handle, const std::string& pairs_json, double t0, double t1, double fmax);
std::vector<double> daq_position_at(int32_t handle, double t);
std::vector<double> daq_time_near(int32_t handle, double latitude, double longitude, double t);
void daq_free(int32_t handle);

// The members of processing settings and travel-map JSON that `daq_process`
// passes over: {"settings": [names], "travelMap": [paths]}, each list in name
// order. A text that does not parse lists none (process reports its fault).
std::string ignored_members(const std::string& settings_json, const std::string& travel_map_json);

}  // namespace sondrel
