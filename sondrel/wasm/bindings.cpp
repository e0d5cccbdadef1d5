// WebAssembly exports of the data-logger engine. This file only converts types.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <vector>

#include "sondrel.hpp"

namespace {

// Bytes arrive as a Uint8Array; TypedArray.set copies them into a buffer of
// the module's memory that is reused from chunk to chunk.
bool push(int32_t handle, const emscripten::val& bytes) {
  static std::vector<uint8_t> buffer;
  const auto size = bytes["length"].as<std::size_t>();
  buffer.resize(size);
  emscripten::val(emscripten::typed_memory_view(size, buffer.data())).call<void>("set", bytes);
  return sondrel::daq_push(handle, buffer.data(), size);
}

// A Float64Array that owns a copy of the values.
emscripten::val flags(int32_t handle) {
  const std::vector<double> values = sondrel::daq_flags(handle);
  return emscripten::val::global("Float64Array")
      .new_(emscripten::typed_memory_view(values.size(), values.data()));
}

}  // namespace

EMSCRIPTEN_BINDINGS(sondrel) {
  emscripten::function("engine_version", &sondrel::engine_version);
  emscripten::function("daq_new", &sondrel::daq_new);
  emscripten::function("daq_push", &push);
  emscripten::function("daq_finish", &sondrel::daq_finish);
  emscripten::function("daq_duration", &sondrel::daq_duration);
  emscripten::function("daq_flags", &flags);
  emscripten::function("daq_process", &sondrel::daq_process);
  emscripten::function("daq_free", &sondrel::daq_free);
}
