/*
 * Converts a bike between its stored form, a listing plus a separate body, and one exported bike
 * file, and back. On export, bike_file_text lays the listing over the body, parses the chipConfigs
 * string into JSON, empties chipSolution, turns keyed points into a list and stored times into ISO
 * text, and bike_file_name builds the file name. On import, library_bike_from_file checks a file
 * object, builds a fresh listing with cut text and new timestamps, and rebuilds the body with
 * chipConfigs as a string and points keyed again. key_of_listing and BikeKey give a sortable
 * identity from brand, year, model name and version.
 */
#include "bike_files.hpp"

#include <cmath>
#include <ctime>
#include <tuple>

#include "documents.hpp"

namespace kinetrix::backend::rest {

namespace {

constexpr std::size_t kPointCount = 20;

// A keyed object {"0": …, …, "n-1": …} as a list; anything else unchanged.
Json keyed_to_list(const Json& value) {
  // A keyed object of size n must hold every key "0" to "n-1"; e.g. {"0": a, "2": b} lacks "1" and
  // is returned as the object.
  if (!value.is_object()) return value;
  Json list = Json::array();
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto it = value.find(std::to_string(i));
    if (it == value.end()) return value;
    list.push_back(*it);
  }
  return list;
}

// A stored time is an object whose seconds field is a number.
bool is_stored_time(const Json& v) { return v.is_object() && v.contains("seconds") && v["seconds"].is_number(); }

// Milliseconds are seconds * 1000 plus nanoseconds / 1e6, floored; e.g. seconds 10 and nanoseconds
// 2500000 give 10002 ms, "1970-01-01T00:00:10.002Z". Other values come back unchanged.
Json readable_time(const Json& v) {
  if (!is_stored_time(v)) return v;
  const double seconds = v["seconds"].get<double>();
  const double nanos = v.contains("nanoseconds") && v["nanoseconds"].is_number() ? v["nanoseconds"].get<double>() : 0;
  return iso_time(static_cast<std::int64_t>(std::floor(seconds * 1000 + nanos / 1e6)));
}

bool is_point(const Json& p) {
  return p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number() &&
         std::isfinite(p[0].get<double>()) && std::isfinite(p[1].get<double>());
}

// The 20 points as the body keeps them ({"0": [x, y], …}), or nothing.
std::optional<Json> stored_points(const Json& points) {
  // Accepts either a list or a keyed object of exactly 20 finite pairs; the result is always keyed
  // "0" to "19".
  const Json list = keyed_to_list(points);
  if (!list.is_array() || list.size() != kPointCount) return std::nullopt;
  Json out = Json::object();
  for (std::size_t i = 0; i < kPointCount; ++i) {
    if (!is_point(list[i])) return std::nullopt;
    out[std::to_string(i)] = list[i];
  }
  return out;
}

std::optional<std::string> year_text(const Json& v) {
  std::string text;
  // An integer, a whole float or a string is turned into text; 2024.0 gives "2024", while 2024.5,
  // "24" and negative numbers fail below.
  if (v.is_number_integer()) {
    text = std::to_string(v.get<std::int64_t>());
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d != std::floor(d) || !std::isfinite(d)) return std::nullopt;
    text = std::to_string(static_cast<std::int64_t>(d));
  } else if (v.is_string()) {
    text = v.get<std::string>();
  } else {
    return std::nullopt;
  }
  if (text.size() != 4 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int year = std::stoi(text);
  if (year < 1900 || year > 3000) return std::nullopt;
  return text;
}

std::string text_or(const Json& bike, const char* key, std::string fallback = "") {
  const auto it = bike.find(key);
  return it != bike.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

std::string iso_time(std::int64_t ms) {
  // Floors toward minus infinity so millis stays in 0..999: ms = -1 gives second -1 and millis
  // 999, i.e. 1969-12-31T23:59:59.999Z.
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int millis = static_cast<int>(ms - static_cast<std::int64_t>(seconds) * 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

std::size_t text_length(std::string_view text) {
  std::size_t count = 0;
  // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx); "é" is two bytes but
  // counts once.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string cut_text(const std::string& text, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // Cuts before the lead byte of code point max+1, so a multi-byte character is never split;
    // "aéb" with max 2 gives "aé".
    if (count == max) return text.substr(0, i);
    ++count;
  }
  return text;
}

bool BikeKey::operator<(const BikeKey& o) const {
  return std::tie(brand, model_year, model_name, version) < std::tie(o.brand, o.model_year, o.model_name, o.version);
}

BikeKey key_of_listing(const Json& listing) {
  BikeKey k;
  if (!listing.is_object()) return k;
  k.brand = cut_text(text_or(listing, "brand"), 50);
  const auto year = listing.find("modelYear");
  // A non-text year is kept as its JSON text, so 2024 and "2024" give equal keys; the year is not
  // cut.
  if (year != listing.end()) k.model_year = year->is_string() ? year->get<std::string>() : year->dump();
  k.model_name = cut_text(text_or(listing, "modelName"), 255);
  k.version = cut_text(text_or(listing, "version"), 20);
  return k;
}

std::string bike_file_text(const Json& listing, const Json& body) {
  Json bike = body.is_object() ? body : Json::object();
  if (listing.is_object()) {
    // Listing fields replace body fields of the same name.
    for (const auto& [key, value] : listing.items()) bike[key] = value;
  }
  if (bike.contains("solverInfo") && bike["solverInfo"].is_object()) {
    Json& info = bike["solverInfo"];
    // chipSolution is always emptied; chipConfigs is replaced only if its text parses, otherwise
    // it stays a string.
    info["chipSolution"] = Json::object();
    if (info.contains("chipConfigs") && info["chipConfigs"].is_string()) {
      if (auto chips = read_json(info["chipConfigs"].get<std::string>())) info["chipConfigs"] = std::move(*chips);
    }
  }
  if (bike.contains("points")) bike["points"] = keyed_to_list(bike["points"]);
  for (const char* key : {"dateCreated", "dateUpdated"}) {
    if (bike.contains(key)) bike[key] = readable_time(bike[key]);
  }
  // One tab per level, non-ASCII kept as is, and invalid UTF-8 replaced instead of throwing.
  return bike.dump(1, '\t', false, Json::error_handler_t::replace);
}

std::string bike_file_name(const Json& bike) {
  const auto part = [&](const char* key) {
    const auto it = bike.find(key);
    if (it == bike.end()) return std::string();
    return it->is_string() ? it->get<std::string>() : it->is_number() ? it->dump() : std::string();
  };
  // Missing or non-text, non-number parts are empty but keep their separators; "Acme Bikes", 2024,
  // "X.1", "v2" gives "Acme_Bikes_2024_X_1_v2" plus the extension.
  std::string stem = part("brand") + "_" + part("modelYear") + "_" + part("modelName") + "_" + part("version");
  for (char& c : stem) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ' ' || c == ',' || c == '.' || c == '/' || c == '\\' || u < 0x20 || u == 0x7f || c == '\t') c = '_';
  }
  return stem + kBikeFileExtension;
}

std::optional<LibraryBike> library_bike_from_file(const Json& bike, const std::string& id, std::int64_t now_ms,
                                                  const std::string& author, std::string& problem) {
  // Checks run in order; the first failure's reason goes into problem and no bike is returned.
  const auto refuse = [&](std::string why) -> std::optional<LibraryBike> {
    problem = std::move(why);
    return std::nullopt;
  };
  if (!bike.is_object()) return refuse("is not a bike (not a JSON object)");
  for (const char* key : {"brand", "modelName", "version"}) {
    if (!bike.contains(key) || !bike[key].is_string()) return refuse(std::string(key) + ": must be text");
  }
  const auto year = bike.contains("modelYear") ? year_text(bike["modelYear"]) : std::nullopt;
  if (!year) return refuse("modelYear: must be a whole year from 1900 to 3000");
  for (const char* key : {"solverInfo", "geometry", "drivetrainInfo"}) {
    if (!bike.contains(key) || !bike[key].is_object()) return refuse(std::string(key) + ": must be an object");
  }
  if (bike.contains("outline") && !bike["outline"].is_object()) return refuse("outline: must be an object");
  const auto points = bike.contains("points") ? stored_points(bike["points"]) : std::nullopt;
  if (!points) return refuse("points: must be 20 [x, y] pairs of numbers");

  LibraryBike out;
  const std::string file_author = text_or(bike, "author");
  Json read_only = bike.value("isReadOnly", Json(0));
  // Only true or the integer 1 mark the bike read-only; anything else gives 0.
  const int flag = read_only.is_boolean() ? (read_only.get<bool>() ? 1 : 0)
                   : (read_only.is_number_integer() && read_only.get<int>() == 1) ? 1
                                                                                  : 0;
  const Json created = bike.value("dateCreated", Json());
  out.listing = Json{{"id", id},
                     {"brand", cut_text(bike["brand"].get<std::string>(), 50)},
                     {"modelYear", *year},
                     {"modelName", cut_text(bike["modelName"].get<std::string>(), 255)},
                     {"version", cut_text(bike["version"].get<std::string>(), 20)},
                     {"author", file_author.empty() ? author : file_author},
                     {"company", text_or(bike, "company")},
                     {"database", 1},
                     {"checkedOutBy", ""},
                     {"isCheckedOut", 0},
                     {"isReadOnly", flag},
                     {"apiVersion", text_or(bike, "apiVersion", "1.0.0")},
                     {"selectedSize", bike.contains("selectedSize") && bike["selectedSize"].is_number()
                                          ? bike["selectedSize"]
                                          : Json(0)},
                     {"dateCreated", created.is_string() || is_stored_time(created) ? created : timestamp_value(now_ms)},
                     {"dateUpdated", timestamp_value(now_ms)}};
  Json info = bike["solverInfo"];
  const Json chips = info.value("chipConfigs", Json::array());
  // A missing chipConfigs becomes "[]"; text is kept and anything else is stored as its JSON text,
  // with chipSolution cleared to null.
  info["chipConfigs"] = chips.is_string() ? chips.get<std::string>() : chips.dump();
  info["chipSolution"] = nullptr;
  out.body = Json{{"solverInfo", std::move(info)},
                  {"geometry", bike["geometry"]},
                  {"drivetrainInfo", bike["drivetrainInfo"]},
                  {"points", *points},
                  {"outline", bike.value("outline", Json::object())}};
  // The key comes from the cut listing, so it matches key_of_listing on stored listings.
  out.key = key_of_listing(out.listing);
  return out;
}

}  // namespace kinetrix::backend::rest
