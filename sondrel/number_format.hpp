// Numbers inside the engine's message texts.
#pragma once

#include <string>

namespace sondrel {

// The shortest text that reads back to the same 64-bit value; whole numbers
// print without a fraction, NaN as "NaN", infinities as "inf" / "-inf".
std::string format_number(double value);

}  // namespace sondrel
