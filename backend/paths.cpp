/*
 * Parses the paths that name stored documents, collections and fields inside a document, and
 * reads, writes and erases fields by those field paths. Document and collection paths are
 * slash-separated segments, where an even count names a document and an odd count a collection.
 * Field paths are dotted names, and a name in backticks may hold dots. Failures throw
 * invalid_argument with the field being parsed; sqlite_json_path turns a parsed field path into an
 * SQLite JSON path.
 */
#include "paths.hpp"

#include <algorithm>

namespace kinetrix::backend {

namespace {

constexpr std::size_t kMaxPathBytes = 1024;
constexpr std::size_t kMaxSegments = 100;

// A path must be non-empty, at most 1024 bytes and at most 100 segments, with no empty segment (so
// no leading, trailing or doubled slash), no "." or "..", and no byte below 0x20 or 0x7f.
// "users/a/posts" gives three segments.
std::vector<std::string> split_segments(std::string_view text, std::string_view field) {
  if (text.empty()) throw invalid_argument(field, "is empty");
  if (text.size() > kMaxPathBytes) throw invalid_argument(field, "is longer than 1024 bytes");
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const auto slash = text.find('/', start);
    const std::string_view seg = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (seg.empty()) throw invalid_argument(field, "has an empty segment");
    if (seg == "." || seg == "..") throw invalid_argument(field, "has a segment \".\" or \"..\"");
    if (std::any_of(seg.begin(), seg.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
      throw invalid_argument(field, "holds a control character");
    }
    segments.emplace_back(seg);
    // Checked after adding, so the 101st segment is the one refused.
    if (segments.size() > kMaxSegments) throw invalid_argument(field, "has more than 100 segments");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

std::string join(const std::vector<std::string>& segments, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

}  // namespace

// Drops the last segment: "users/a" gives "users". A parsed document path has at least two
// segments, so the count is never negative.
std::string DocPath::parent() const { return join(segments, segments.size() - 1); }

DocPath parse_doc_path(std::string_view text, std::string_view field) {
  DocPath path{split_segments(text, field), std::string(text)};
  // "users/a" names a document; "users" and "users/a/posts" name collections.
  if (path.segments.size() % 2 != 0) throw invalid_argument(field, "names a collection, not a document");
  return path;
}

CollectionPath parse_collection_path(std::string_view text, std::string_view field) {
  CollectionPath path{split_segments(text, field), std::string(text)};
  if (path.segments.size() % 2 != 1) throw invalid_argument(field, "names a document, not a collection");
  return path;
}

// A backtick opens a quoted name only at the start of a segment; inside it a backslash takes the
// next character literally, and after the closing backtick only a dot or the end may follow.
// "`a.b`.c" gives ["a.b", "c"]; a backtick later in a plain name is kept as text, and an empty
// name, even a quoted one, is refused.
FieldPath parse_field_path(std::string_view text, std::string_view field) {
  FieldPath out;
  std::string current;
  bool quoted = false;
  bool was_quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (c == '`') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == '`' && current.empty() && !was_quoted) {
      quoted = true;
      was_quoted = true;
    } else if (c == '.') {
      if (current.empty()) throw invalid_argument(field, "has an empty field name");
      out.push_back(std::move(current));
      current.clear();
      was_quoted = false;
    } else {
      if (was_quoted) throw invalid_argument(field, "has text after a quoted field name");
      current += c;
    }
  }
  if (quoted) throw invalid_argument(field, "has an unclosed quote");
  if (current.empty()) throw invalid_argument(field, "has an empty field name");
  out.push_back(std::move(current));
  if (out.size() > kMaxJsonDepth) throw invalid_argument(field, "is nested too deep");
  return out;
}

// Builds $."a"."b" from ["a", "b"]; a name holding '"' would end its quoted key, so it is refused.
std::string sqlite_json_path(const FieldPath& path, std::string_view field) {
  std::string out = "$";
  for (const auto& seg : path) {
    if (seg.find('"') != std::string::npos) throw invalid_argument(field, "a queried field name may not hold '\"'");
    out += ".\"";
    out += seg;
    out += '"';
  }
  return out;
}

// Points into `doc` at the field, or gives nullptr when a step is missing or meets a value that is
// not an object; arrays are never indexed.
const Json* find_field(const Json& doc, const FieldPath& path) {
  const Json* at = &doc;
  for (const auto& seg : path) {
    if (!at->is_object()) return nullptr;
    const auto it = at->find(seg);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// Creates missing objects along the way and replaces any non-object value in the way with an empty
// object, dropping that value. The path must hold at least one name, as every parsed field path
// does.
void set_field(Json& doc, const FieldPath& path, Json value) {
  Json* at = &doc;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (!at->is_object()) *at = Json::object();
    at = &(*at)[path[i]];
  }
  if (!at->is_object()) *at = Json::object();
  (*at)[path.back()] = std::move(value);
}

// Does nothing when any step is missing or is not an object.
void erase_field(Json& doc, const FieldPath& path) {
  Json* at = &doc;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (!at->is_object()) return;
    const auto it = at->find(path[i]);
    if (it == at->end()) return;
    at = &*it;
  }
  if (at->is_object()) at->erase(path.back());
}

// True when one path is a prefix of the other: a.b overlaps a.b and a.b.c but not a.c.
bool overlaps(const FieldPath& a, const FieldPath& b) {
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

}  // namespace kinetrix::backend
