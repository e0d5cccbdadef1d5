#include "drivetrain_ttype_chart.hpp"

#include <array>
#include <cmath>

namespace pivrax::drivetrain::ttype_chart {

namespace {

// Last chainstay length (mm) of each row; the first row starts at 415.
constexpr int kFirstChainstay = 415;
constexpr std::array<int, 15> kRowEnds{421, 427, 433, 440, 446, 453, 459, 465, 472, 478, 484, 491, 497, 503, 505};
// Columns: chainrings of 30 to 48 teeth in steps of 2.
constexpr int kFirstRing = 30;
constexpr int kLastRing = 48;

}  // namespace

std::optional<std::int64_t> chart_links(double chainstay_mm, double chainring_teeth) {
  if (!std::isfinite(chainstay_mm) || !std::isfinite(chainring_teeth)) return std::nullopt;
  const double stay = std::round(chainstay_mm);
  if (stay < kFirstChainstay || stay > kRowEnds.back()) return std::nullopt;
  if (chainring_teeth != std::floor(chainring_teeth) || chainring_teeth < kFirstRing ||
      chainring_teeth > kLastRing) {
    return std::nullopt;
  }
  const int ring = static_cast<int>(chainring_teeth);
  if ((ring - kFirstRing) % 2 != 0) return std::nullopt;
  const int column = (ring - kFirstRing) / 2;
  int row = 0;
  while (stay > kRowEnds[static_cast<std::size_t>(row)]) ++row;
  // Every entry grows by one pitch pair for each two steps of row plus column.
  return 112 + 2 * ((row + column + 1) / 2);
}

}  // namespace pivrax::drivetrain::ttype_chart
