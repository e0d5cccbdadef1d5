// The engine's JSON reader and writer.
//
// Reading never aborts: a text that does not parse, a member given twice, a
// missing member or a member of the wrong type comes back as an Error whose
// message describes the fault. Writing prints non-finite numbers as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kinetrix/result.hpp>
#include <nlohmann/json.hpp>

namespace sondrel {

using Json = nlohmann::json;
// Objects written by the engine keep their members in insertion order.
using OrderedJson = nlohmann::ordered_json;

// Arrays and objects nest at most this deep in a text parse_json accepts.
inline constexpr int kMaxJsonDepth = 128;

// Parses a JSON text. A member given twice in one object, and nesting deeper
// than kMaxJsonDepth, are errors.
kinetrix::Result<Json> parse_json(std::string_view text);

// Writes compact JSON text; non-finite numbers become null and invalid UTF-8
// in strings is replaced.
std::string write_json(const OrderedJson& value);
std::string write_json(const Json& value);

// {"error": message} as JSON text.
std::string error_json(std::string_view message);

// A JSON string literal of `text` (quotes and control characters escaped).
std::string json_quote(std::string_view text);

// Typed member readers. `what` names the object in messages (e.g. "settings").
// A missing member gives std::nullopt; a member of the wrong type an Error.
kinetrix::Result<std::optional<double>> read_number(const Json& object, std::string_view key);
kinetrix::Result<std::optional<int64_t>> read_integer(const Json& object, std::string_view key);
kinetrix::Result<std::optional<bool>> read_bool(const Json& object, std::string_view key);
kinetrix::Result<std::optional<std::string>> read_string(const Json& object, std::string_view key);

// Like the readers above, but a missing member is an Error too.
kinetrix::Result<double> require_number(const Json& object, std::string_view key);
kinetrix::Result<std::string> require_string(const Json& object, std::string_view key);

// The JSON type name used in messages ("object", "array", "string", ...).
std::string_view json_type_name(const Json& value);

}  // namespace sondrel
