// The exported interface of the data-logger analysis engine.
#pragma once

namespace sondrel {

// Version of the engine's message and buffer formats.
inline constexpr int kEngineVersion = 1;

int engine_version();

}  // namespace sondrel
