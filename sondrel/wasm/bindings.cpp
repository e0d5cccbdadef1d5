// WebAssembly exports of the data-logger engine. This file only converts types.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sondrel.hpp"

namespace {

// Bytes arrive as a Uint8Array; TypedArray.set copies them into a buffer of
// the module's memory that is reused from chunk to chunk.
bool push(int32_t handle, const emscripten::val& bytes) {
  // One buffer serves every handle and every call. It is resized before the view is made because
  // resize may move its storage.
  static std::vector<uint8_t> buffer;
  const auto size = bytes["length"].as<std::size_t>();
  buffer.resize(size);
  // The memory view is built and used in this one expression. It points at the module's memory,
  // and a view held longer could outlive a memory growth or a later resize of the buffer.
  emscripten::val(emscripten::typed_memory_view(size, buffer.data())).call<void>("set", bytes);
  return sondrel::daq_push(handle, buffer.data(), size);
}

// A Float64Array that owns a copy of the values.
emscripten::val flags(int32_t handle) {
  // `values` is a local. Constructing a Float64Array from the temporary view copies the elements,
  // so the returned array stays valid after `values` is destroyed.
  const std::vector<double> values = sondrel::daq_flags(handle);
  return emscripten::val::global("Float64Array")
      .new_(emscripten::typed_memory_view(values.size(), values.data()));
}

// Typed arrays that own a copy of the values.
emscripten::val float32_array(const std::vector<float>& values) {
  // Same copy-on-construct pattern as flags: the view over `values` is only read while the new
  // Float32Array is built.
  return emscripten::val::global("Float32Array").new_(emscripten::typed_memory_view(values.size(), values.data()));
}

emscripten::val float64_array(const std::vector<double>& values) {
  return emscripten::val::global("Float64Array").new_(emscripten::typed_memory_view(values.size(), values.data()));
}

emscripten::val series(int32_t handle, const std::string& key, double t0, double t1, int32_t max_points,
                       const std::string& axis) {
  // The engine's float results are handed to JavaScript unchanged, as one flat Float32Array.
  return float32_array(sondrel::daq_series(handle, key, t0, t1, max_points, axis));
}

emscripten::val scatter(int32_t handle, const std::string& x_key, const std::string& y_key, double t0, double t1,
                        int32_t max_points) {
  return float32_array(sondrel::daq_scatter(handle, x_key, y_key, t0, t1, max_points));
}

// Position and time lookups return doubles, so these use Float64Array rather than the float32
// path.
emscripten::val position_at(int32_t handle, double t) { return float64_array(sondrel::daq_position_at(handle, t)); }

emscripten::val time_near(int32_t handle, double latitude, double longitude, double t) {
  return float64_array(sondrel::daq_time_near(handle, latitude, longitude, t));
}

}  // namespace

EMSCRIPTEN_BINDINGS(sondrel) {
  emscripten::function("engine_version", &sondrel::engine_version);
  emscripten::function("daq_new", &sondrel::daq_new);
  // JavaScript names match the engine's. Only functions whose arguments or results are byte or
  // number arrays go through a local wrapper; the rest are bound directly.
  emscripten::function("daq_push", &push);
  emscripten::function("daq_finish", &sondrel::daq_finish);
  emscripten::function("daq_duration", &sondrel::daq_duration);
  emscripten::function("daq_flags", &flags);
  emscripten::function("daq_process", &sondrel::daq_process);
  emscripten::function("daq_series", &series);
  emscripten::function("daq_scatter", &scatter);
  emscripten::function("daq_analysis", &sondrel::daq_analysis);
  emscripten::function("daq_channel_histogram", &sondrel::daq_channel_histogram);
  emscripten::function("daq_channel_stats", &sondrel::daq_channel_stats);
  emscripten::function("daq_spectrum", &sondrel::daq_spectrum);
  emscripten::function("daq_transmissibility", &sondrel::daq_transmissibility);
  emscripten::function("daq_position_at", &position_at);
  emscripten::function("daq_time_near", &time_near);
  emscripten::function("daq_free", &sondrel::daq_free);
}
