/*
 * Parses JSON text into a Json value through a SAX handler that rejects repeated members and
 * nesting past kMaxJsonDepth, writes Json and OrderedJson as compact text, and reads typed members
 * of an object. parse_json drives CheckedSax, which forwards every event to nlohmann's DOM builder
 * and records its own message when it stops the parse; that message, or a generic one, becomes the
 * Error. Every reader goes through member(), which separates a non-object, an absent member and a
 * present one, so the require_ functions only add the missing-member case on top of read_number
 * and read_string.
 */
#include "json_util.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace sondrel {
namespace {

// Builds the document through nlohmann's DOM builder while refusing members
// given twice and keeping the parser's description of a syntax error.
class CheckedSax {
 public:
  // dom_ fills `result` in place, so parse_json reads the finished document from the object it
  // passed in.
  explicit CheckedSax(Json& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  // Each object gets its own key set, pushed here and popped in end_object, so a name may repeat
  // across objects but not within one; arrays push none, so keys_.back() is the innermost open
  // object whenever key() runs.
  bool start_object(std::size_t n) {
    if (!enter()) return false;
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(Json::string_t& k) {
    // insert reports false for a name already seen in this object: {"a":1,"a":2} stops at the
    // second "a" with the message member "a" is given twice.
    if (!keys_.back().insert(k).second) {
      error_ = fmt::format("member {} is given twice", json_quote(k));
      return false;
    }
    return dom_.key(k);
  }
  bool end_object() {
    keys_.pop_back();
    // Undoes the increment made by enter() in start_object or start_array.
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // Called by the parser on a syntax error; its text becomes the Error message, and returning
  // false ends the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (!what.empty() && what.front() == '[') {
      auto close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    error_ = std::string(what);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // One level deeper; refused past kMaxJsonDepth, before a deeply nested text
  // can build a document many times its own size.
  bool enter() {
    // depth_ counts open arrays and objects together; with kMaxJsonDepth 128 the 129th nested
    // opening fails.
    if (++depth_ <= kMaxJsonDepth) return true;
    error_ = fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
    return false;
  }

  int depth_ = 0;
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string error_;
};

// Three outcomes: an Error for a non-object, a null pointer for an absent key, or a pointer into
// `object` that lives only as long as `object` does.
kinetrix::Result<const Json*> member(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    return kinetrix::Error{fmt::format("expected an object, got {}", json_type_name(object))};
  }
  auto it = object.find(key);
  if (it == object.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

// Names the member and the type found, e.g. member "n" must be a number, got string.
kinetrix::Error wrong_type(std::string_view key, std::string_view expected, const Json& got) {
  return kinetrix::Error{fmt::format("member {} must be {}, got {}", json_quote(key), expected, json_type_name(got))};
}

}  // namespace

kinetrix::Result<Json> parse_json(std::string_view text) {
  Json result;
  CheckedSax sax(result);
  // The final true makes the parse strict, so anything after the value, as in "{} x", is an error
  // too.
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok || result.is_discarded()) {
    // When the handler recorded no message, the generic text stands in.
    return kinetrix::Error{sax.error().empty() ? std::string("malformed JSON") : sax.error()};
  }
  return result;
}

std::string write_json(const OrderedJson& value) {
  // Indent -1 gives one line without spaces, ensure_ascii false keeps non-ASCII characters as
  // UTF-8, and replace turns invalid UTF-8 into U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string write_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string error_json(std::string_view message) {
  OrderedJson j;
  j["error"] = std::string(message);
  return write_json(j);
}

// Dumping a Json holding one string yields its quoted, escaped literal.
std::string json_quote(std::string_view text) { return write_json(Json(std::string(text))); }

std::string_view json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    // Discarded and binary values land here.
    default: return "invalid value";
  }
}

kinetrix::Result<std::optional<double>> read_number(const Json& object, std::string_view key) {
  auto m = member(object, key);
  if (!m) return kinetrix::Error{m.error()};
  const Json* v = m.value();
  // An absent member gives an empty optional, unlike null, which gives NaN below.
  if (v == nullptr) return std::optional<double>{};
  // The engine writes non-finite numbers as null, so null reads back as NaN.
  if (v->is_null()) return std::optional<double>{std::numeric_limits<double>::quiet_NaN()};
  if (!v->is_number()) return wrong_type(key, "a number", *v);
  return std::optional<double>{v->get<double>()};
}

kinetrix::Result<std::optional<int64_t>> read_integer(const Json& object, std::string_view key) {
  auto m = member(object, key);
  if (!m) return kinetrix::Error{m.error()};
  const Json* v = m.value();
  if (v == nullptr) return std::optional<int64_t>{};
  if (v->is_number_integer()) {
    // is_number_integer is true for unsigned values too; those above INT64_MAX, such as
    // 9223372036854775808, cannot become int64_t and are refused.
    if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return kinetrix::Error{fmt::format("member {} is out of range", json_quote(key))};
    }
    return std::optional<int64_t>{v->get<int64_t>()};
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // A float counts only when finite and whole: 3.0 reads as 3, while 2.5 and 1e19 are refused as
    // not an integer. The 9.2e18 bound lies below 2^63, so the cast cannot overflow.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) {
      return std::optional<int64_t>{static_cast<int64_t>(d)};
    }
  }
  return wrong_type(key, "an integer", *v);
}

kinetrix::Result<std::optional<bool>> read_bool(const Json& object, std::string_view key) {
  auto m = member(object, key);
  if (!m) return kinetrix::Error{m.error()};
  const Json* v = m.value();
  if (v == nullptr) return std::optional<bool>{};
  if (!v->is_boolean()) return wrong_type(key, "a boolean", *v);
  return std::optional<bool>{v->get<bool>()};
}

kinetrix::Result<std::optional<std::string>> read_string(const Json& object, std::string_view key) {
  auto m = member(object, key);
  if (!m) return kinetrix::Error{m.error()};
  const Json* v = m.value();
  if (v == nullptr) return std::optional<std::string>{};
  if (!v->is_string()) return wrong_type(key, "a string", *v);
  return std::optional<std::string>{v->get<std::string>()};
}

kinetrix::Result<double> require_number(const Json& object, std::string_view key) {
  auto r = read_number(object, key);
  if (!r) return kinetrix::Error{r.error()};
  // A null member reads as NaN and passes here; only an absent member is missing.
  if (!r.value()) return kinetrix::Error{fmt::format("missing member {}", json_quote(key))};
  return *r.value();
}

kinetrix::Result<std::string> require_string(const Json& object, std::string_view key) {
  auto r = read_string(object, key);
  if (!r) return kinetrix::Error{r.error()};
  if (!r.value()) return kinetrix::Error{fmt::format("missing member {}", json_quote(key))};
  // Moves the string out of the Result instead of copying it.
  return *std::move(r).value();
}

}  // namespace sondrel
