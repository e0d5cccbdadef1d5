// Small shared pieces of the back-end: the JSON type, the error every route
// answers with, random text, base64url, a clock that tests can move forward,
// and JSON parsing with a nesting limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kinetrix::backend {

using Json = nlohmann::json;

// An error answered to a client: HTTP status, a stable code ("invalid-argument",
// "auth/invalid-email", ...) and one sentence.
struct ApiError : std::runtime_error {
  int status;
  std::string code;
  ApiError(int status_, std::string code_, const std::string& message)
      : std::runtime_error(message), status(status_), code(std::move(code_)) {}
};

inline ApiError invalid_argument(std::string_view field, std::string_view problem) {
  return ApiError(400, "invalid-argument", std::string(field) + ": " + std::string(problem));
}

// The JSON body of an error answer.
Json error_body(const ApiError& e);

// Random bytes as base64url text without padding.
std::string random_token(std::size_t bytes);
// Random letters and digits.
std::string random_id(std::size_t length);

std::string base64url_encode(std::span<const unsigned char> bytes);
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
std::optional<std::string> base64_decode(std::string_view text);  // standard alphabet, padding optional

// SHA-256 of the text as lower-case hex: how secrets are kept at rest.
std::string sha256_hex(std::string_view text);

// Wall-clock milliseconds since 1970, moved forward by tests through advance()
// and held still by hold() until reset(), so a test can stand on a boundary.
class Clock {
 public:
  std::int64_t now_ms() const;
  void advance(std::int64_t ms);
  void hold();
  void reset();

 private:
  static constexpr std::int64_t kNotHeld = INT64_MIN;
  std::atomic<std::int64_t> offset_ms_{0};
  std::atomic<std::int64_t> held_at_ms_{kNotHeld};
};

inline constexpr int kMaxJsonDepth = 64;

// The one reader of JSON text in the back-end: every body, frame, file and
// stored value goes through it. The nesting is measured on the text before
// anything is built, so a deep value costs one pass over its bytes and never
// reaches the library's recursive code (copying, dumping, destroying).
// True when arrays and objects nest at most `limit` deep (strings skipped).
bool json_depth_within(std::string_view text, int limit = kMaxJsonDepth);
// The value, or nothing when the text is not JSON or nests deeper than kMaxJsonDepth.
std::optional<Json> read_json(std::string_view text);
// The same for outside input that is answered: a syntax error or nesting too
// deep is an invalid-argument error naming `what`.
Json parse_json(std::string_view text, std::string_view what = "body");

// A field of an object of the given JSON type, or an invalid-argument error.
const Json& require(const Json& object, std::string_view key, Json::value_t type, std::string_view type_name);
std::string require_string(const Json& object, std::string_view key);
std::optional<std::string> optional_string(const Json& object, std::string_view key);
bool optional_bool(const Json& object, std::string_view key, bool fallback);

}  // namespace kinetrix::backend
