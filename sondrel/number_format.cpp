#include "number_format.hpp"

#include <cmath>

#include <fmt/format.h>

namespace sondrel {

std::string format_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // An integral double below 1e21 prints exactly in fixed notation.
  if (value == std::trunc(value) && std::fabs(value) < 1e21) return fmt::format("{:.0f}", value);
  return fmt::format("{}", value);
}

}  // namespace sondrel
