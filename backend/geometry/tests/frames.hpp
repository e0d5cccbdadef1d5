// Known frames and the product pages that print them in the usual layouts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "geometry/geometry.hpp"

namespace kinetrix::backend::geometry::fixtures {

struct Frame {
  std::string size;
  double reach, hta, rc, bb_drop, offset, a2c, lower, htl, sta_e, sta_a, rr, rf;
  std::string front_rim = "29", rear_rim = "29";
};

// The printed value of a measurement (mm or degrees, unrounded).
double printed(const Frame& f, const std::string& measurement);
double stack(const Frame& f);

struct Variant {
  std::string label;
  std::vector<Frame> frames;
  // Which inputs the page's numbers settle (the others are assumed).
  bool prints_fork_split = true;  // head tube and axle-to-crown
};

struct Page {
  std::string name;
  std::string html;
  std::vector<Variant> variants;
  // A misprinted cell, when the page has one: variant, size, measurement.
  std::string typo_variant, typo_size, typo_measurement;
};

std::vector<Frame> trail_bike();
std::vector<Page> generated_pages();

// Compares a fitted variant with its frames: how many of the inputs the page
// settles lie within 0.5 mm / 0.1° of the truth, of how many.
struct Score {
  int within = 0;
  int total = 0;
  std::vector<std::string> misses;
};
Score score(const Json& fitted_variant, const Variant& truth);

}  // namespace kinetrix::backend::geometry::fixtures

namespace kinetrix::backend::geometry::fixtures {

// The page rendered by Chromium (headless, this machine's /usr/bin/chromium)
// at a device scale, as PNG or, re-encoded, as JPEG; empty when Chromium is
// missing or fails.
std::string screenshot(const std::string& html, double zoom, bool jpeg, int height = 1000);

}  // namespace kinetrix::backend::geometry::fixtures
