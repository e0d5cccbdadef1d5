// The chain length chart for T-type drivetrains without idlers: links by
// chainstay length and chainring teeth.
#pragma once

#include <cstdint>
#include <optional>

namespace pivrax::drivetrain::ttype_chart {

// The chart's entry (links) for a chainstay length (mm, taken to the nearest
// whole mm) and a chainring; none outside the chart.
std::optional<std::int64_t> chart_links(double chainstay_mm, double chainring_teeth);

}  // namespace pivrax::drivetrain::ttype_chart
