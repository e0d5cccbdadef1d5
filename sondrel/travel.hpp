// Travel maps: how the rear sensor's travel becomes rear wheel travel, and how
// shock stroke becomes wheel travel. Reading, validation, evaluation and the
// inverse (wheel travel back to the map's input).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <kinetrix/result.hpp>

#include "json_util.hpp"

namespace sondrel {

enum class TravelMapKind { Scalar, LeverageCurve, Table };

// One map as read. For a scalar map only `leverage[0]` is used; a leverage
// curve holds `travel` and `leverage`; a table holds `sensor` and `wheel`.
struct TravelMap {
  TravelMapKind kind = TravelMapKind::Scalar;
  std::vector<double> travel;
  std::vector<double> leverage;
  std::vector<double> sensor;
  std::vector<double> wheel;
  bool operator==(const TravelMap&) const = default;
};

// The two maps of the rear end.
struct RearCurves {
  TravelMap sensor;  // rear sensor travel -> wheel travel
  TravelMap shock;   // shock stroke -> wheel travel
};

// Reads a map object; errors describe the JSON fault (missing members, wrong
// types, unknown kinds). Null array entries read as NaN.
kinetrix::Result<TravelMap> read_travel_map(const Json& value);
// Reads {"sensor": map, "shock": map}; both members are required.
kinetrix::Result<RearCurves> read_rear_curves(const Json& value);
// The members of a {"sensor", "shock"} record that read_rear_curves passes
// over, in name order: "<name>" at the top, "sensor.<name>" or "shock.<name>"
// for what a map of its kind does not use.
std::vector<std::string> ignored_travel_map_members(const Json& value);

// The map's value rules, in their checking order. The error text has no prefix.
kinetrix::Status validate_travel_map(const TravelMap& map);

// A validated map ready for evaluation: a piecewise-linear table, or a ratio.
class TravelCurve {
 public:
  TravelCurve() = default;
  explicit TravelCurve(const TravelMap& map);

  // Map input (sensor travel or shock stroke, mm) to wheel travel (mm).
  double forward(double x) const;
  // Wheel travel back to the map's input. Where the wheel values repeat over a
  // flat stretch, answers the first input value of that stretch.
  double inverse(double w) const;
  // The same with a segment hint for runs of nearby values (a recorded column):
  // the answer is identical, only the search starts at the last segment.
  double forward(double x, std::size_t& hint) const;
  double inverse(double w, std::size_t& hint) const;
  // Whole columns (in and out may be the same), with the same answers.
  void forward_column(const double* in, double* out, std::size_t n) const;
  void inverse_column(const double* in, double* out, std::size_t n) const;

 private:
  bool scalar_ = true;
  double leverage_ = 1;
  std::vector<double> x_;  // strictly increasing
  std::vector<double> y_;  // not decreasing
};

// Piecewise-linear interpolation in (xs, ys), xs strictly increasing: the first
// y at or below the first x, the last y at or above the last x, the exact y on
// a grid point, NaN for NaN.
double interpolate(const std::vector<double>& xs, const std::vector<double>& ys, double x);

}  // namespace sondrel
