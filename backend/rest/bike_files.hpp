// Bike files and the two cloud documents of a library bike. A bike file is
// the whole bike as JSON indented with tabs, dates as ISO-8601 text; in a
// library the bike is a listing (bike-info) beside a body (bike-data) with
// its chips as JSON text and no chip solution. The export turns listings and
// bodies into files, the import turns files back into listings and bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util.hpp"

namespace kinetrix::backend::rest {

inline constexpr const char* kBikeFileExtension = ".tarvo";

// The text of a bike file from a library bike: the body overlaid with the
// listing, the chip solution emptied, chips and points as lists, stored
// times as ISO-8601 text.
std::string bike_file_text(const Json& listing, const Json& body);

// "brand_year_name_version.tarvo", with spaces, commas, dots, slashes and
// control characters made "_".
std::string bike_file_name(const Json& bike);

// The identity of a bike in a library: brand, model year, model name and
// version as the listing keeps them (cut to their lengths).
struct BikeKey {
  std::string brand, model_year, model_name, version;
  bool operator<(const BikeKey& o) const;
};
BikeKey key_of_listing(const Json& listing);

struct LibraryBike {
  Json listing;
  Json body;
  BikeKey key;
};

// The listing and body of a bike file's bike for a private library, under
// `id`, stamped at `now_ms`. Nothing, with `problem` set, when the file does
// not hold a bike (its fields' types, the model year, the 20 points).
std::optional<LibraryBike> library_bike_from_file(const Json& bike, const std::string& id, std::int64_t now_ms,
                                                  const std::string& author, std::string& problem);

// Milliseconds as "2024-05-01T12:00:00.000Z".
std::string iso_time(std::int64_t ms);

// The number of characters (code points) of UTF-8 text.
std::size_t text_length(std::string_view text);

// The first `max` characters (code points) of UTF-8 text.
std::string cut_text(const std::string& text, std::size_t max);

}  // namespace kinetrix::backend::rest
