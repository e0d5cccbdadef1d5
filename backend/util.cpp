/*
 * Helpers for the back-end built on libsodium and nlohmann::json: random text, base64 coding,
 * SHA-256 hex, a clock tests can move, and guarded JSON reading. Every JSON read first runs
 * json_depth_within over the raw text and then parses with exceptions turned off, so read_json
 * turns bad input into nothing and parse_json turns it into an ApiError. The require and optional
 * helpers then take typed fields out of a parsed object and throw invalid-argument errors that
 * name the field. Clock keeps two atomics: an offset added to system time, and a held instant that
 * replaces the system time while it is set.
 */
#include "util.hpp"

#include <chrono>

#include <sodium.h>

namespace kinetrix::backend {

// The body has the shape {"code": e.code, "message": e.what()}, so the stable code and the
// sentence travel apart.
Json error_body(const ApiError& e) { return Json{{"code", e.code}, {"message", e.what()}}; }

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // The raw bytes are wiped once encoded, so only the text form of the token stays in memory.
  randombytes_buf(raw.data(), raw.size());
  std::string out = base64url_encode(raw);
  sodium_memzero(raw.data(), raw.size());
  return out;
}

std::string random_id(std::size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(length, '\0');
  // sizeof counts the terminating zero, so the bound is 62 and a draw can never land on it;
  // randombytes_uniform gives each letter or digit the same chance.
  for (auto& c : out) c = kAlphabet[randombytes_uniform(sizeof(kAlphabet) - 1)];
  return out;
}

std::string base64url_encode(std::span<const unsigned char> bytes) {
  // libsodium's encoded length counts a terminating zero, which the resize below takes off again.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

namespace {

std::optional<std::string> decode_variant(std::string_view text, int variant) {
  // The decoded bytes are never more than the text's length, so this buffer is always large
  // enough; the resize afterwards trims it to the real length.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, and `end` must reach the end of the text, so a trailing
  // stray character fails the whole decode instead of being dropped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace

std::optional<std::string> base64url_decode(std::string_view text) {
  return decode_variant(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::string> base64_decode(std::string_view text) {
  // A trailing '=' selects the padded variant. Unpadded text such as "YQ" and padded text such as
  // "YQ==" both decode to "a".
  const bool padded = !text.empty() && text.back() == '=';
  return decode_variant(text, padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Two hex digits per digest byte plus the zero that sodium_bin2hex writes; the string takes only
  // the 64 digits.
  char hex[sizeof(digest) * 2 + 1];
  sodium_bin2hex(hex, sizeof(hex), digest, sizeof(digest));
  return std::string(hex, sizeof(digest) * 2);
}

namespace {
std::int64_t system_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

std::int64_t Clock::now_ms() const {
  const std::int64_t held = held_at_ms_.load();
  // While held, the frozen instant is returned and the offset is not added to it, since advance()
  // has already moved it.
  return held != kNotHeld ? held : system_ms() + offset_ms_.load();
}

void Clock::advance(std::int64_t ms) {
  // The offset moves first so that time after a later reset() or an unheld read also includes the
  // step. The loop retries when another thread changed the held value in between, and it stops if
  // the clock is released meanwhile. Example: held at T, advance(1000) makes now_ms() return T +
  // 1000.
  offset_ms_ += ms;
  std::int64_t held = held_at_ms_.load();
  while (held != kNotHeld && !held_at_ms_.compare_exchange_weak(held, held + ms)) {
  }
}

void Clock::hold() {
  std::int64_t expected = kNotHeld;
  // Only a clock that is not already held is frozen, so a second hold() keeps the first instant.
  held_at_ms_.compare_exchange_strong(expected, system_ms() + offset_ms_.load());
}

void Clock::reset() {
  held_at_ms_ = kNotHeld;
  offset_ms_ = 0;
}

bool json_depth_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skipping the escaped character stops \" from closing the string, so brackets inside
        // strings are never counted.
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The check runs on every opening bracket. With the limit 64, the 65th unclosed '[' or '{'
      // returns false at once, without scanning the rest.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<Json> read_json(std::string_view text) {
  if (!json_depth_within(text)) return std::nullopt;
  // With exceptions off, a syntax error comes back as a discarded value instead of a throw.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Json parse_json(std::string_view text, std::string_view what) {
  if (!json_depth_within(text)) {
    throw invalid_argument(what, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) throw invalid_argument(what, "not valid JSON");
  return value;
}

const Json& require(const Json& object, std::string_view key, Json::value_t type, std::string_view type_name) {
  if (!object.is_object()) throw invalid_argument("body", "must be a JSON object");
  const auto it = object.find(key);
  if (it == object.end()) throw invalid_argument(key, "is missing");
  // Asking for number_float accepts any number, including integers. Asking for number_integer
  // rejects 1.5. Every other type must match exactly.
  const bool ok = type == Json::value_t::number_float     ? it->is_number()
                  : type == Json::value_t::number_integer ? it->is_number_integer()
                                                          : it->type() == type;
  if (!ok) throw invalid_argument(key, "must be " + std::string(type_name));
  return *it;
}

std::string require_string(const Json& object, std::string_view key) {
  return require(object, key, Json::value_t::string, "a string").get<std::string>();
}

std::optional<std::string> optional_string(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  // An explicit null counts the same as a missing key, and a non-object yields nothing here,
  // whereas require throws for one.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw invalid_argument(key, "must be a string");
  return it->get<std::string>();
}

bool optional_bool(const Json& object, std::string_view key, bool fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  // The fallback covers a missing key, null and a non-object. Any other non-boolean value, such as
  // "true" given as a string, is an error.
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw invalid_argument(key, "must be true or false");
  return it->get<bool>();
}

}  // namespace kinetrix::backend
