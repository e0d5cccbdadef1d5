// Document and collection paths ("team-data/t1/bike-info/b7") and field paths
// inside a document ("plots.p1.summary", with `back-quoted` segments for names
// holding dots).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util.hpp"

namespace kinetrix::backend {

struct DocPath {
  std::vector<std::string> segments;  // an even number, at least two
  std::string text;                   // joined with "/"

  std::string parent() const;  // the collection's path
  const std::string& id() const { return segments.back(); }
};

struct CollectionPath {
  std::vector<std::string> segments;  // an odd number
  std::string text;
};

// Throw invalid-argument naming `field` when the text is not a document
// (collection) path: empty segments, "." or "..", control characters, more
// than 1,024 bytes or 100 segments.
DocPath parse_doc_path(std::string_view text, std::string_view field = "path");
CollectionPath parse_collection_path(std::string_view text, std::string_view field = "collection");

using FieldPath = std::vector<std::string>;

// "a.b" or "a.`b.c`"; every segment non-empty.
FieldPath parse_field_path(std::string_view text, std::string_view field);

// The same path in SQLite's JSON path syntax ($."a"."b"); invalid-argument
// when a segment holds a double quote, which that syntax cannot carry.
std::string sqlite_json_path(const FieldPath& path, std::string_view field);

// The value at `path` in `doc`, or nullptr.
const Json* find_field(const Json& doc, const FieldPath& path);
// Sets the value at `path`, making (or replacing with) objects on the way.
void set_field(Json& doc, const FieldPath& path, Json value);
// Removes the field at `path` when it is there.
void erase_field(Json& doc, const FieldPath& path);

// True when one path equals the other or lies inside it.
bool overlaps(const FieldPath& a, const FieldPath& b);

}  // namespace kinetrix::backend
