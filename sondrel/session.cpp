#include "sondrel.hpp"

namespace sondrel {

int engine_version() { return kEngineVersion; }

}  // namespace sondrel
