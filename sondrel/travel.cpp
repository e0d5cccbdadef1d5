/*
 * Reads travel maps from JSON, checks them, and evaluates them as curves from sensor travel to
 * wheel travel and back. read_travel_map and read_rear_curves check only structure and types;
 * validate_travel_map applies the range and ordering rules. TravelCurve's binary searches depend
 * on those ordering rules, because the constructor copies the arrays without checking them. A
 * curve either multiplies by one leverage ratio or interpolates piecewise-linear points, and the
 * hinted overloads reuse the segment found last, so a run of nearby samples skips repeated
 * searches.
 */
#include "travel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "number_format.hpp"

namespace sondrel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

kinetrix::Result<std::vector<double>> read_numbers(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return kinetrix::Error{fmt::format("missing member {}", json_quote(key))};
  if (!it->is_array()) {
    return kinetrix::Error{
        fmt::format("member {} must be an array of numbers, got {}", json_quote(key), json_type_name(*it))};
  }
  // Reads the whole array or fails at the first element that is neither a number nor null, naming
  // its index. NaN entries are left for validate_travel_map to reject.
  std::vector<double> out;
  out.reserve(it->size());
  for (std::size_t i = 0; i < it->size(); ++i) {
    const Json& v = (*it)[i];
    if (v.is_null()) {
      out.push_back(kNaN);  // non-finite numbers travel as null
    } else if (v.is_number()) {
      out.push_back(v.get<double>());
    } else {
      return kinetrix::Error{
          fmt::format("member {}[{}] must be a number, got {}", json_quote(key), i, json_type_name(v))};
    }
  }
  return out;
}

kinetrix::Status check_lengths(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) {
    return kinetrix::Error{fmt::format("travel map arrays differ in length ({} vs {})", a.size(), b.size())};
  }
  // Fewer than two points leave no segment to interpolate.
  if (a.size() < 2) return kinetrix::Error{fmt::format("travel map needs at least 2 points, got {}", a.size())};
  return kinetrix::Done{};
}

kinetrix::Status check_mm(const std::vector<double>& values, std::string_view name) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    if (!std::isfinite(v)) return kinetrix::Error{fmt::format("travel map {}[{}] is not a finite number", name, i)};
    // Runs after the isfinite test, so a NaN has already been reported here as not finite.
    if (v < 0 || v > 500) {
      return kinetrix::Error{fmt::format("travel map {}[{}] = {} is outside [0, 500] mm", name, i, format_number(v))};
    }
  }
  return kinetrix::Done{};
}

kinetrix::Status check_increasing(const std::vector<double>& values, std::string_view name) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    // Written as a negated greater-than so equal neighbours and NaN fail too: 0, 10, 10 fails at
    // index 2.
    if (!(values[i] > values[i - 1])) {
      return kinetrix::Error{fmt::format("travel map {} must be strictly increasing (at index {})", name, i)};
    }
  }
  return kinetrix::Done{};
}

// Checks only the first `count` values, so a scalar map checks just its one ratio. values must
// hold at least `count` entries.
kinetrix::Status check_leverage(const std::vector<double>& values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const double v = values[i];
    if (!std::isfinite(v)) return kinetrix::Error{fmt::format("travel map leverage[{}] is not a finite number", i)};
    // Zero is rejected along with negatives, so a scalar curve's inverse never divides by zero
    // when the map is valid.
    if (!(v > 0) || v > 10) {
      return kinetrix::Error{fmt::format("leverage[{}] = {} is outside (0, 10]", i, format_number(v))};
    }
  }
  return kinetrix::Done{};
}

}  // namespace

kinetrix::Result<TravelMap> read_travel_map(const Json& value) {
  if (!value.is_object()) return kinetrix::Error{fmt::format("expected an object, got {}", json_type_name(value))};
  // Only the members the chosen kind uses are read, and array lengths and values are left to
  // validate_travel_map. ignored_travel_map_members reports the others.
  auto kind = require_string(value, "kind");
  if (!kind) return kinetrix::Error{kind.error()};
  TravelMap map;
  if (kind.value() == "scalar") {
    map.kind = TravelMapKind::Scalar;
    auto lev = require_number(value, "leverage");
    if (!lev) return kinetrix::Error{lev.error()};
    map.leverage = {lev.value()};
  } else if (kind.value() == "leverageCurve") {
    map.kind = TravelMapKind::LeverageCurve;
    auto travel = read_numbers(value, "travel");
    if (!travel) return kinetrix::Error{travel.error()};
    auto lev = read_numbers(value, "leverage");
    if (!lev) return kinetrix::Error{lev.error()};
    map.travel = std::move(travel).value();
    map.leverage = std::move(lev).value();
  } else if (kind.value() == "table") {
    map.kind = TravelMapKind::Table;
    auto sensor = read_numbers(value, "sensor");
    if (!sensor) return kinetrix::Error{sensor.error()};
    auto wheel = read_numbers(value, "wheel");
    if (!wheel) return kinetrix::Error{wheel.error()};
    map.sensor = std::move(sensor).value();
    map.wheel = std::move(wheel).value();
  } else {
    return kinetrix::Error{fmt::format("unknown travel map kind {}", json_quote(kind.value()))};
  }
  return map;
}

kinetrix::Result<RearCurves> read_rear_curves(const Json& value) {
  if (!value.is_object()) return kinetrix::Error{fmt::format("expected an object, got {}", json_type_name(value))};
  RearCurves curves;
  // Both members are required and are read in this order, so a value missing both reports sensor.
  for (const char* key : {"sensor", "shock"}) {
    auto it = value.find(key);
    if (it == value.end()) return kinetrix::Error{fmt::format("missing member {}", json_quote(key))};
    auto map = read_travel_map(*it);
    // The member name is prefixed to the nested error, so the message tells which of the two maps
    // failed.
    if (!map) return kinetrix::Error{fmt::format("member {}: {}", json_quote(key), map.error())};
    (std::string_view(key) == "sensor" ? curves.sensor : curves.shock) = std::move(map).value();
  }
  return curves;
}

// Lists what read_rear_curves skips: top-level members other than sensor and shock, and, inside
// each map, the members its kind does not use, named as parent.member (shock.travel for a table
// map).
std::vector<std::string> ignored_travel_map_members(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& name = it.key();
    if (name != "sensor" && name != "shock") {
      out.push_back(name);
      continue;
    }
    const Json& map = it.value();
    if (!map.is_object()) continue;
    const auto kind = map.find("kind");
    // A missing or non-string kind makes every member except kind count as ignored. Maps that are
    // not objects are skipped above.
    const std::string k = kind != map.end() && kind->is_string() ? kind->get<std::string>() : std::string();
    for (auto m = map.begin(); m != map.end(); ++m) {
      const std::string& key = m.key();
      const bool used = key == "kind" || (k == "scalar" && key == "leverage") ||
                        (k == "leverageCurve" && (key == "travel" || key == "leverage")) ||
                        (k == "table" && (key == "sensor" || key == "wheel"));
      if (!used) out.push_back(name + "." + key);
    }
  }
  return out;
}

kinetrix::Status validate_travel_map(const TravelMap& map) {
  switch (map.kind) {
    case TravelMapKind::Scalar:
      // An empty list gets the same message check_leverage gives for a non-finite first entry.
      if (map.leverage.empty()) return kinetrix::Error{"travel map leverage[0] is not a finite number"};
      return check_leverage(map.leverage, 1);
    case TravelMapKind::LeverageCurve: {
      if (auto s = check_lengths(map.travel, map.leverage); !s) return s;
      if (auto s = check_mm(map.travel, "travel"); !s) return s;
      if (auto s = check_increasing(map.travel, "travel"); !s) return s;
      // Equal lengths were checked first, so this walks every leverage entry.
      return check_leverage(map.leverage, map.leverage.size());
    }
    case TravelMapKind::Table: {
      if (auto s = check_lengths(map.sensor, map.wheel); !s) return s;
      if (auto s = check_mm(map.sensor, "sensor"); !s) return s;
      if (auto s = check_mm(map.wheel, "wheel"); !s) return s;
      if (auto s = check_increasing(map.sensor, "sensor"); !s) return s;
      // Wheel values may repeat but not fall, so flat stretches are allowed, and inverse answers
      // the first sensor value of one.
      for (std::size_t i = 1; i < map.wheel.size(); ++i) {
        if (map.wheel[i] < map.wheel[i - 1]) {
          return kinetrix::Error{fmt::format("travel map wheel must not decrease (at index {})", i)};
        }
      }
      return kinetrix::Done{};
    }
  }
  // Reached only for a kind value outside the enumerators.
  return kinetrix::Done{};
}

// xs must be ascending for lower_bound. Outside the range the end values are held; xs 0, 10 with
// ys 0, 25 maps x = 5 to 12.5.
double interpolate(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
  if (std::isnan(x) || xs.empty()) return kNaN;
  if (x <= xs.front()) return ys.front();
  if (x >= xs.back()) return ys.back();
  const auto it = std::lower_bound(xs.begin(), xs.end(), x);
  const auto j = static_cast<std::size_t>(it - xs.begin());
  // x lies strictly inside the range here, so lower_bound gives j of at least 1 and j - 1 is
  // valid.
  if (xs[j] == x) return ys[j];
  const double x0 = xs[j - 1], x1 = xs[j];
  const double y0 = ys[j - 1], y1 = ys[j];
  return y0 + (y1 - y0) * ((x - x0) / (x1 - x0));
}

TravelCurve::TravelCurve(const TravelMap& map) {
  switch (map.kind) {
    case TravelMapKind::Scalar:
      scalar_ = true;
      // A missing ratio becomes NaN, so forward and inverse then return NaN.
      leverage_ = map.leverage.empty() ? kNaN : map.leverage[0];
      break;
    case TravelMapKind::LeverageCurve: {
      scalar_ = false;
      x_ = map.travel;
      y_.assign(x_.size(), 0.0);
      for (std::size_t i = 1; i < x_.size(); ++i) {
        // Running trapezoid integral of leverage over travel. Travel 0, 10, 20 with leverage 2, 3,
        // 4 adds (3 + 4) / 2 · 10 = 35 on the second segment, reaching 60. Positive leverages keep
        // y_ increasing, as inverse needs.
        y_[i] = y_[i - 1] + (map.leverage[i] + map.leverage[i - 1]) / 2 * (x_[i] - x_[i - 1]);
      }
      break;
    }
    case TravelMapKind::Table:
      scalar_ = false;
      x_ = map.sensor;
      y_ = map.wheel;
      break;
  }
}

double TravelCurve::forward(double x) const {
  // Scalar curves are unbounded: any input, negative or large, is just multiplied.
  if (scalar_) return x * leverage_;
  return interpolate(x_, y_, x);
}

double TravelCurve::inverse(double w) const {
  if (scalar_) return w / leverage_;
  if (std::isnan(w) || y_.empty()) return kNaN;
  // The first wheel value at or above w; on a flat stretch that is its first point.
  const auto it = std::lower_bound(y_.begin(), y_.end(), w);
  // Above the last wheel value the last sensor value is held. Below the first, j is 0 and the
  // first sensor value is returned.
  if (it == y_.end()) return x_.back();
  const auto j = static_cast<std::size_t>(it - y_.begin());
  if (y_[j] == w || j == 0) return x_[j];
  const double y0 = y_[j - 1], y1 = y_[j];
  const double x0 = x_[j - 1], x1 = x_[j];
  // Here y_[j - 1] < w < y_[j], because lower_bound passed every smaller value and y_[j] != w, so
  // the denominator is never zero.
  return x0 + (x1 - x0) * ((w - y0) / (y1 - y0));
}

double TravelCurve::forward(double x, std::size_t& hint) const {
  if (scalar_) return x * leverage_;
  // Inside the segment (x[j-1], x[j]] the binary search would find j as well.
  const std::size_t j = hint;
  // The hint is used only when x lies strictly inside its segment and below the last point. Any
  // other x takes the full search, which also refreshes the hint.
  if (j > 0 && j < x_.size() && x_[j - 1] < x && x <= x_[j] && x < x_.back()) {
    if (x_[j] == x) return y_[j];
    const double x0 = x_[j - 1], x1 = x_[j];
    const double y0 = y_[j - 1], y1 = y_[j];
    return y0 + (y1 - y0) * ((x - x0) / (x1 - x0));
  }
  // Only x strictly inside the range updates the hint; clamped or NaN inputs leave it as it was.
  if (!std::isnan(x) && x > x_.front() && x < x_.back()) {
    hint = static_cast<std::size_t>(std::lower_bound(x_.begin(), x_.end(), x) - x_.begin());
  }
  return interpolate(x_, y_, x);
}

double TravelCurve::inverse(double w, std::size_t& hint) const {
  if (scalar_) return w / leverage_;
  // Inside (y[j-1], y[j]] the first wheel value at or above w is y[j].
  const std::size_t j = hint;
  if (j > 0 && j < y_.size() && y_[j - 1] < w && w <= y_[j]) {
    if (y_[j] == w) return x_[j];
    const double y0 = y_[j - 1], y1 = y_[j];
    const double x0 = x_[j - 1], x1 = x_[j];
    return x0 + (x1 - x0) * ((w - y0) / (y1 - y0));
  }
  // The new search result may be 0 or y_.size(), which the check above rejects on the next call.
  if (!std::isnan(w)) hint = static_cast<std::size_t>(std::lower_bound(y_.begin(), y_.end(), w) - y_.begin());
  // The full inverse still produces the value; the hint only speeds up later calls.
  return inverse(w);
}

void TravelCurve::forward_column(const double* in, double* out, std::size_t n) const {
  if (scalar_) {
    const double lev = leverage_;
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i] * lev;
    return;
  }
  // The hint starts at 0, which always fails the check, so the first sample searches. Later
  // samples reuse the segment it found while they stay inside it.
  std::size_t hint = 0;
  for (std::size_t i = 0; i < n; ++i) out[i] = forward(in[i], hint);
}

void TravelCurve::inverse_column(const double* in, double* out, std::size_t n) const {
  if (scalar_) {
    const double lev = leverage_;
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i] / lev;
    return;
  }
  std::size_t hint = 0;
  for (std::size_t i = 0; i < n; ++i) out[i] = inverse(in[i], hint);
}

}  // namespace sondrel
