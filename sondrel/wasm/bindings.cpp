// WebAssembly exports of the data-logger engine. This file only converts types.
#include <emscripten/bind.h>

#include "sondrel.hpp"

EMSCRIPTEN_BINDINGS(sondrel) { emscripten::function("engine_version", &sondrel::engine_version); }
