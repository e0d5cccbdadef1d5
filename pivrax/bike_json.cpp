/*
 * Turns JSON text into a tree of Value nodes and writes JSON text back out. A recursive-descent
 * Parser walks a string_view with one cursor and builds Values that keep the start and end
 * position of each value in the text. Only the first fault is kept, and it carries an " at line N
 * column M" suffix. Reader pulls typed fields out of a parsed tree and keeps a sticky first error,
 * so later reads return defaults. Writer appends compact text, using a stack of per-container
 * flags to place commas, and writes doubles through write_shortest, which packs Dragonbox digits
 * eight at a time into 64-bit words.
 */
#include "bike_json.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

namespace pivrax::json {

// Linear scan that returns the first member whose key matches, so a duplicate key after it is
// never seen here; Reader::optional is the lookup that detects duplicates.
const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Builds the suffix that every parse and Reader message ends with; both parts come from a
// Position, so columns are byte offsets and 1-based.
std::string at(Position p) { return fmt::format(" at line {} column {}", p.line, p.column); }

namespace {

class Parser {
 public:
  // Only the view is stored, so the text must outlive the Parser and the run() call.
  explicit Parser(std::string_view text) : s_(text) {}

  // White space is allowed around the single top-level value, but anything else after it fails.
  // For example, "1 2" parses 1 and then reports "trailing characters" at the column of 2.
  kinetrix::Result<Value> run() {
    Value v;
    skip_ws();
    if (!parse_value(v, 0)) return kinetrix::Error{error_};
    skip_ws();
    if (i_ != s_.size()) {
      fail("trailing characters", pos());
      return kinetrix::Error{error_};
    }
    return v;
  }

 private:
  // Input text; i_ is the index of the next unread byte and never goes past s_.size().
  std::string_view s_;
  std::size_t i_ = 0;
  // Line counter, bumped only by skip_ws on each '\n'; line_start_ is the index of that line's
  // first byte, and columns are measured from it.
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  // Holds the first fault message; fail() never overwrites it, so the innermost failure reported
  // first is the one returned.
  std::string error_;

  // Column is the byte distance from the current line start plus one, so idx == line_start_ gives
  // column 1.
  Position pos_of(std::size_t idx) const {
    return {line_, static_cast<std::uint32_t>(idx - line_start_ + 1)};
  }
  Position pos() const { return pos_of(i_); }
  // The position of the last character read (column 0 before any).
  Position last() const {
    // When nothing has been read on this line yet, column 0 avoids pointing at the previous line's
    // newline.
    if (i_ == line_start_) return {line_, 0};
    return pos_of(i_ - 1);
  }

  // Always returns false, so each parse step can write `return fail(...)` and unwind the recursion
  // with the first message kept.
  bool fail(std::string_view msg, Position p) {
    if (error_.empty()) error_ = std::string(msg) + at(p);
    return false;
  }
  // End of input is reported at the last byte read, not one past it, so "[1," ends with the column
  // of the comma.
  bool eof(std::string_view what) { return fail(fmt::format("EOF while parsing {}", what), last()); }

  // Only space, tab, CR and LF count as white space; a lone CR does not start a new line for
  // positions.
  void skip_ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  // Records begin before dispatching, so every kind of value gets a begin; each branch sets end on
  // success.
  bool parse_value(Value& v, int depth) {
    if (i_ >= s_.size()) return eof("a value");
    v.begin = pos();
    const char c = s_[i_];
    switch (c) {
      case '{':
        return parse_object(v, depth);
      case '[':
        return parse_array(v, depth);
      case '"':
        v.kind = Value::Kind::String;
        if (!parse_string(v.text)) return false;
        v.end = last();
        return true;
      case 't':
        return parse_literal(v, "true", Value::Kind::Bool, true);
      case 'f':
        return parse_literal(v, "false", Value::Kind::Bool, false);
      case 'n':
        return parse_literal(v, "null", Value::Kind::Null, false);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(v);
        // Any other first byte fails here, for example a leading '+' or '.' in a number.
        return fail("expected value", pos());
    }
  }

  // Matches the word byte by byte. "tru" at the end of input reports EOF, and "trux" reports
  // "expected ident" at the x. A longer word such as "truex" is accepted here and rejected by the
  // caller when it reads the next byte.
  bool parse_literal(Value& v, std::string_view word, Value::Kind kind, bool b) {
    for (char w : word) {
      if (i_ >= s_.size()) return eof("a value");
      if (s_[i_] != w) return fail("expected ident", pos());
      ++i_;
    }
    v.kind = kind;
    v.boolean = b;
    v.end = last();
    return true;
  }

  // ASCII digits only; locale-dependent classification is not used.
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Validates the JSON number grammar by hand before converting: optional minus, then a lone 0 or
  // a run of digits, an optional fraction and an optional exponent. For example "-0.5e3" passes,
  // while "01", "1." and "1e" fail.
  bool parse_number(Value& v) {
    const std::size_t start = i_;
    if (s_[i_] == '-') {
      v.negative = true;
      ++i_;
      if (i_ >= s_.size()) return eof("a value");
    }
    if (!digit(s_[i_])) return fail("invalid number", pos());
    if (s_[i_] == '0') {
      ++i_;
      // A leading zero may not be followed by another digit, so "012" fails at the 1.
      if (i_ < s_.size() && digit(s_[i_])) return fail("invalid number", pos());
    } else {
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      v.fractional = true;
      ++i_;
      if (i_ >= s_.size()) return eof("a value");
      if (!digit(s_[i_])) return fail("invalid number", pos());
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      // An exponent marks the number as fractional even without a point, so
      // Reader::unsigned_integer refuses "1e2" although its value is whole.
      v.fractional = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return eof("a value");
      if (!digit(s_[i_])) return fail("invalid number", pos());
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    v.kind = Value::Kind::Number;
    // Keeps the literal as written; unsigned_integer parses it again digit by digit, and describe
    // shows it in messages.
    v.text.assign(s_.substr(start, i_ - start));
    // strtod sees only text that the checks above already validated, so it consumes all of it.
    v.number = std::strtod(v.text.c_str(), nullptr);
    v.end = last();
    // A literal that overflows, such as "1e400", converts to infinity and is refused at the
    // number's last byte.
    if (!std::isfinite(v.number)) return fail("number out of range", v.end);
    return true;
  }

  // Encodes one code point as 1 to 4 UTF-8 bytes. For example, cp 0xE9 gives 0xC0|3 = 0xC3
  // followed by 0x80|0x29 = 0xA9.
  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads exactly four hex digits of either case and advances past them. For example "00e9" gives
  // 0xE9; a non-hex byte fails at that byte.
  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return eof("a string");
      const char c = s_[i_];
      std::uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail("invalid escape", pos());
      }
      out = out * 16 + d;
      ++i_;
    }
    return true;
  }

  // Called with i_ on the opening quote and returns with i_ just past the closing quote; escapes
  // are decoded into `out` as UTF-8.
  bool parse_string(std::string& out) {
    ++i_;  // opening quote
    while (true) {
      if (i_ >= s_.size()) return eof("a string");
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      // Raw control bytes below 0x20 are refused inside strings; they must be written as escapes.
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", pos());
      }
      if (c != '\\') {
        // Copy the run of plain characters at once.
        std::size_t end = i_ + 1;
        // The run stops at a quote, a backslash or a control byte, so each of those is handled by
        // the checks above on the next loop.
        while (end < s_.size() && s_[end] != '"' && s_[end] != '\\' &&
               static_cast<unsigned char>(s_[end]) >= 0x20) {
          ++end;
        }
        out.append(s_.data() + i_, end - i_);
        i_ = end;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return eof("a string");
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          // A low surrogate may only follow a high one, so one that appears first is refused.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape", last());
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              return fail("lone leading surrogate in hex escape", last());
            }
            i_ += 2;
            std::uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape", last());
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape", last());
      }
    }
  }

  bool parse_array(Value& v, int depth) {
    // The top-level container is checked with depth 0, so 128 nested containers are accepted and
    // the 129th is refused before recursing.
    if (depth + 1 > kMaxDepth) return fail("recursion limit exceeded", pos());
    v.kind = Value::Kind::Array;
    ++i_;
    skip_ws();
    if (i_ >= s_.size()) return eof("a list");
    if (s_[i_] == ']') {
      ++i_;
      v.end = last();
      return true;
    }
    while (true) {
      // The element is constructed in place and parsed into. On failure the partial element
      // remains, but the whole parse returns only the error.
      if (!parse_value(v.items.emplace_back(), depth + 1)) return false;
      skip_ws();
      if (i_ >= s_.size()) return eof("a list");
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        // A comma must be followed by another element, so "[1,]" fails at the bracket.
        if (i_ < s_.size() && s_[i_] == ']') return fail("trailing comma", pos());
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        v.end = last();
        return true;
      }
      return fail("expected `,` or `]`", pos());
    }
  }

  bool parse_object(Value& v, int depth) {
    if (depth + 1 > kMaxDepth) return fail("recursion limit exceeded", pos());
    v.kind = Value::Kind::Object;
    ++i_;
    skip_ws();
    if (i_ >= s_.size()) return eof("an object");
    if (s_[i_] == '}') {
      ++i_;
      v.end = last();
      return true;
    }
    while (true) {
      if (i_ >= s_.size()) return eof("an object");
      // Keys must be JSON strings; "{a:1}" fails at the a.
      if (s_[i_] != '"') return fail("key must be a string", pos());
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (i_ >= s_.size()) return eof("an object");
      if (s_[i_] != ':') return fail("expected `:`", pos());
      ++i_;
      skip_ws();
      // Duplicate keys are all kept in text order. `member` is used only before the next
      // emplace_back, which may move the vector's elements.
      auto& member = v.members.emplace_back(std::move(key), Value{});
      if (!parse_value(member.second, depth + 1)) return false;
      skip_ws();
      if (i_ >= s_.size()) return eof("an object");
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') return fail("trailing comma", pos());
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        v.end = last();
        return true;
      }
      return fail("expected `,` or `}`", pos());
    }
  }
};

}  // namespace

// Each call uses a fresh Parser, so positions and the error start over for each text.
kinetrix::Result<Value> parse(std::string_view text) {
  Parser p(text);
  return p.run();
}

// Numbers are shown by their literal and labelled "floating point" when written with a fraction or
// exponent. Strings longer than 40 bytes are cut to their first 40 bytes plus "...".
std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Number:
      return fmt::format("{} `{}`", v.fractional ? "floating point" : "integer", v.text);
    case Value::Kind::String: {
      std::string shown = v.text.size() > 40 ? v.text.substr(0, 40) + "..." : v.text;
      return fmt::format("string \"{}\"", shown);
    }
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

// ----- Reader -----

void Reader::fail(std::string message, Position p) {
  // Only the first fault is kept; later calls are ignored, so a caller may read a whole record and
  // check ok() once.
  if (error_.empty()) error_ = std::move(message) + at(p);
}

// A prior fault short-circuits to false without adding a message; a wrong kind is reported at the
// value's end.
bool Reader::expect_object(const Value& v, std::string_view what) {
  if (!ok()) return false;
  if (v.is_object()) return true;
  fail(fmt::format("invalid type: {}, expected {}", describe(v), what), v.end);
  return false;
}

// Scans every member, not only up to the first match, so a second occurrence is reported as a
// duplicate at that occurrence's end. A non-object or a prior fault gives nullptr without a new
// fault.
const Value* Reader::optional(const Value& obj, std::string_view key) {
  if (!ok() || !obj.is_object()) return nullptr;
  const Value* found = nullptr;
  for (const auto& [k, v] : obj.members) {
    if (k != key) continue;
    if (found != nullptr) {
      fail(fmt::format("duplicate field `{}`", key), v.end);
      return nullptr;
    }
    found = &v;
  }
  return found;
}

const Value* Reader::required(const Value& obj, std::string_view key) {
  if (!ok()) return nullptr;
  const Value* v = optional(obj, key);
  // The ok() check keeps a duplicate fault from optional() from being followed by a "missing
  // field" message; a missing key is reported at the object's closing brace.
  if (v == nullptr && ok()) fail(fmt::format("missing field `{}`", key), obj.end);
  return v;
}

double Reader::number(const Value& v) {
  if (!ok()) return 0.0;
  if (!v.is_number()) {
    fail(fmt::format("invalid type: {}, expected a number", describe(v)), v.end);
    return 0.0;
  }
  return v.number;
}

// Works on the literal text rather than the double, so values beyond 2^53 are read exactly.
std::uint64_t Reader::unsigned_integer(const Value& v, std::uint64_t max, std::string_view expected) {
  if (!ok()) return 0;
  if (!v.is_number() || v.fractional) {
    fail(fmt::format("invalid type: {}, expected {}", describe(v), expected), v.end);
    return 0;
  }
  // Written without fraction or exponent: the literal is a whole number.
  bool too_big = v.negative;
  std::uint64_t n = 0;
  if (!too_big) {
    for (char c : v.text) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // Overflow test done before the multiply. For "18446744073709551616" (2^64), the last step
      // has n = 1844674407370955161 and d = 6, and (2^64 - 1 - 6) / 10 is smaller than n, so
      // too_big is set.
      if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        too_big = true;
        break;
      }
      n = n * 10 + d;
    }
  }
  if (too_big || n > max) {
    // "-0" is the only negative literal without fraction or exponent whose value is zero, and it
    // is accepted as 0.
    const bool is_zero = v.text == "-0";
    if (!is_zero) {
      fail(fmt::format("invalid value: integer `{}`, expected {}", v.text, expected), v.end);
      return 0;
    }
    n = 0;
  }
  return n;
}

std::uint8_t Reader::byte(const Value& v) {
  // Range 0..255; "u8" is the expected text in messages. For example 256 gives "invalid value:
  // integer `256`, expected u8".
  return static_cast<std::uint8_t>(unsigned_integer(v, 255, "u8"));
}

std::string Reader::text(const Value& v) {
  if (!ok()) return {};
  if (!v.is_string()) {
    fail(fmt::format("invalid type: {}, expected a string", describe(v)), v.end);
    return {};
  }
  return v.text;
}

std::vector<double> Reader::numbers(const Value& v) {
  std::vector<double> out;
  if (!ok()) return out;
  if (!v.is_array()) {
    fail(fmt::format("invalid type: {}, expected a sequence of numbers", describe(v)), v.end);
    return out;
  }
  // Items are read one by one; the first bad item makes the whole result empty, not a partial
  // list.
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    out.push_back(number(item));
    if (!ok()) return {};
  }
  return out;
}

std::vector<std::string> Reader::texts(const Value& v) {
  std::vector<std::string> out;
  if (!ok()) return out;
  if (!v.is_array()) {
    fail(fmt::format("invalid type: {}, expected a sequence of strings", describe(v)), v.end);
    return out;
  }
  for (const auto& item : v.items) {
    out.push_back(text(item));
    if (!ok()) return {};
  }
  return out;
}

Vec2 Reader::pair(const Value& v) {
  if (!ok()) return {};
  if (!v.is_array()) {
    fail(fmt::format("invalid type: {}, expected a pair [x, y]", describe(v)), v.end);
    return {};
  }
  // Both coordinates are always read. A fault in x turns the y read into 0, and the caller learns
  // of it through ok().
  if (v.items.size() != 2) {
    fail(fmt::format("invalid length {}, expected a pair [x, y]", v.items.size()), v.end);
    return {};
  }
  const double x = number(v.items[0]);
  const double y = number(v.items[1]);
  return {x, y};
}

Points Reader::points(const Value& v) {
  Points out{};
  if (!ok()) return out;
  if (!v.is_array()) {
    fail(fmt::format("invalid type: {}, expected {} points", describe(v), kPointCount), v.end);
    return out;
  }
  // Requires exactly kPointCount items; each item must itself be a two-number pair.
  if (v.items.size() != kPointCount) {
    fail(fmt::format("invalid length {}, expected {} points", v.items.size(), kPointCount), v.end);
    return out;
  }
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = pair(v.items[k]);
  return out;
}

// ----- Writer -----

namespace {

// Room for a number's text and the fixed-size copies that write it.
constexpr std::size_t kNumberRoom = 64;

// "00" "01" ... "99": two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Built at compile time: 10^0 through 10^19, the largest power of ten that fits in 64 bits.
constexpr std::array<std::uint64_t, 20> kPowersOf10 = [] {
  std::array<std::uint64_t, 20> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// The number of decimal digits of v (1 for 0), from its bit length: bits x
// log10 2 (1233 / 4096) is the digit count or one more than it.
int decimal_digits(std::uint64_t v) {
  // Bit length of v, with 0 treated as 1. For example, v = 1000 has 10 bits, t = 12330 >> 12 = 3,
  // and 1000 is not below 10^3, so the answer is 4; v = 999 gives 3.
  const int bits = 64 - std::countl_zero(v | 1);
  const int t = (bits * 1233) >> 12;
  return t + 1 - ((v | 1) < kPowersOf10[static_cast<std::size_t>(t)] ? 1 : 0);
}

// `two` must be 0..99; it copies the two ASCII digits of that index, for example 5 gives "05".
void put_pair(char* at, std::uint32_t two) { std::memcpy(at, &kDigitPairs[two * 2], 2); }

// Stores the word's bytes in memory order; the digit packing places the first digit in the lowest
// byte, which lands at `at` on a little-endian host.
void put_word(char* at, std::uint64_t word) { std::memcpy(at, &word, sizeof word); }

// The eight decimal digits of v (below 10^8) as eight ASCII bytes, the first
// digit in the lowest byte, worked out side by side in the lanes of one
// 64-bit integer: v splits into two 4-digit halves (32-bit lanes), each into
// two 2-digit quarters (16-bit lanes), each into two digits (bytes). The
// divisions by 100 and by 10 are products with 10486 / 2^20 and 103 / 2^10,
// exact for the lane values (below 10^4 and 10^2).
std::uint64_t eight_digits(std::uint32_t v) {
  // v / 10^4 as (v 109951163) >> 40: exact for v below 4.9e8. (WebAssembly
  // has no multiply-high, so a division by a constant would stay a division.)
  const std::uint64_t high = (static_cast<std::uint64_t>(v) * 109951163) >> 40;
  // The upper four digits go in the low lane and the lower four in the high lane, so the first
  // digit ends up in the lowest byte. For example 12345678 gives lanes 1234 and 5678.
  const std::uint64_t halves = high | ((v - high * 10000) << 32);
  // Masked to 7 bits because each lane's quotient is below 100; the mask also clears product bits
  // that spill into the next lane.
  const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;
  const std::uint64_t quarters = hundreds | ((halves - hundreds * 100) << 16);
  const std::uint64_t tens = ((quarters * 103) >> 10) & 0x000F000F000F000FULL;
  // Each 16-bit lane now holds a tens digit in its low byte and a units digit in its high byte,
  // and every byte is 0..9.
  const std::uint64_t digits = tens | ((quarters - tens * 10) << 8);
  // Adding '0' to each byte turns it into an ASCII digit; no byte carries, since each is at most
  // 9.
  return digits + 0x3030303030303030ULL;
}

// The shortest text that reads back to the finite double d, at `out`;
// answers the end. `out` must have room for kNumberRoom characters: the
// digits are stored in whole 64-bit words and the end is then set by the
// count.
//
// The digits come from the Dragonbox shortest-digit search: a significand
// of n digits (at most 17) and a decimal exponent e, so that
// d = significand x 10^e. With the point after the first digit the
// exponent is x = e + n - 1; for -4 <= x < 16 the text is plain
// (1234e-2 -> "12.34", 12e3 -> "12000", 12e-6 -> "0.000012"), otherwise
// scientific with at least two exponent digits ("1.2e-05", "1e+16"). Whole
// numbers have no fraction and -0 keeps its sign.
char* write_shortest(char* out, double d) {
  // The sign is tested with signbit rather than d < 0, so negative zero also gets a minus sign.
  if (std::signbit(d)) {
    *out++ = '-';
    d = -d;
  }
  const auto dec = fmt::detail::dragonbox::to_decimal(d);
  const int n = decimal_digits(dec.significand);
  const int e = dec.exponent;
  const int x = e + n - 1;
  // The digits padded with zeros to 17, D[0 .. 17), as three words:
  // w0 = D[0 .. 8), w1 = D[8 .. 16), w2 = D[16].
  const std::uint64_t padded = dec.significand * kPowersOf10[static_cast<std::size_t>(17 - n)];
  // padded = top 10^8 + low with top below 10^9 (padded is below 2^57): the
  // quotient from the double estimate is off by at most one. Then
  // top = first 10^8 + middle, first = (top 720575941) >> 56, exact below 1.1e9.
  auto top = static_cast<std::uint64_t>(static_cast<double>(static_cast<std::int64_t>(padded)) * 1e-8);
  auto low = static_cast<std::int64_t>(padded - top * 100000000);
  // Corrects the double estimate, which can be one off in either direction, so low ends up in
  // 0..99999999.
  if (low < 0) {
    top -= 1;
    low += 100000000;
  } else if (low >= 100000000) {
    top += 1;
    low -= 100000000;
  }
  const std::uint64_t first = (top * 720575941) >> 56;
  const std::uint64_t e1 = eight_digits(static_cast<std::uint32_t>(top - first * 100000000));
  const std::uint64_t e2 = eight_digits(static_cast<std::uint32_t>(low));
  // w0 holds the first digit and then the first seven of e1; w1 holds e1's last digit and the
  // first seven of e2; w2 holds e2's last digit.
  const std::uint64_t w0 = ('0' + first) | (e1 << 8);
  const std::uint64_t w1 = (e1 >> 56) | (e2 << 8);
  const std::uint64_t w2 = e2 >> 56;
  if (x < -4 || x >= 16) {
    // d.ddde+XX
    out[0] = static_cast<char>(w0);
    // n - 1 digits follow the point; both words are stored whole, and out then moves past only the
    // digit, the point and those n - 1 digits.
    if (n > 1) {
      out[1] = '.';
      put_word(out + 2, e1);
      put_word(out + 10, e2);
      out += n + 1;
    } else {
      out += 1;
    }
    *out++ = 'e';
    int a = x;
    if (a < 0) {
      *out++ = '-';
      a = -a;
    } else {
      *out++ = '+';
    }
    // Exponents of 100 or more get a third digit, for example 308 writes '3' and then the pair
    // "08"; smaller ones are always two digits, so 5 gives "05".
    if (a >= 100) {
      *out++ = static_cast<char>('0' + a / 100);
      a %= 100;
    }
    put_pair(out, static_cast<std::uint32_t>(a));
    return out + 2;
  }
  const auto put_all = [&](char* at) {
    put_word(at, w0);
    put_word(at + 8, w1);
    put_word(at + 16, w2);
  };
  if (e >= 0) {
    // 1234e2 -> 123400 (e <= 15 here)
    put_all(out);
    out += n;
    // Writes 16 zeros but advances only e of them. e is at most 15 here, so 1234e2 ends as
    // "123400".
    std::memset(out, '0', 16);
    return out + e;
  }
  const int whole = n + e;  // digits before the point, 1 to 16
  if (whole > 0) {
    // 1234e-2 -> 12.34: D with the bytes from `whole` on moved up by one and
    // a point in the gap, put together word by word.
    const std::uint64_t words[3] = {w0, w1, w2};
    const std::uint64_t moved[3] = {w0 << 8, (w1 << 8) | (w0 >> 56), (w2 << 8) | (w1 >> 56)};
    for (int j = 0; j < 3; ++j) {
      const int k = whole - 8 * j;  // bytes of this word that stay
      // For 1234e-2 (whole = 2), word 0 keeps "12", places '.' at byte 2, and takes "34..." from
      // the shifted copy, so "12.34" is written and out + n + 1 ends after the 4.
      const std::uint64_t keep = k >= 8 ? ~0ULL : k <= 0 ? 0ULL : (1ULL << (8 * k)) - 1;
      const bool point_here = k >= 0 && k < 8;
      const std::uint64_t point_byte = point_here ? 0xFFULL << (8 * k) : 0ULL;
      const std::uint64_t point = point_here ? static_cast<std::uint64_t>('.') << (8 * k) : 0ULL;
      put_word(out + 8 * j, (words[j] & keep) | (moved[j] & ~keep & ~point_byte) | point);
    }
    return out + n + 1;
  }
  // 1234e-6 -> 0.001234 (at most three zeros after the point)
  std::memcpy(out, "0.000", 5);
  // whole ranges from -3 to 0 here. out skips "0." plus -whole zeros, so 1234e-6 (whole = -2)
  // gives "0.00" followed by "1234".
  out += 2 - whole;
  put_all(out);
  return out + n;
}

}  // namespace

// The buffer has kNumberRoom bytes because write_shortest stores whole words past the final end it
// returns.
std::string format_number(double d) {
  if (!std::isfinite(d)) return "null";
  char text[kNumberRoom];
  return std::string(text, write_shortest(text, d));
}

// Puts a comma before every element of an open container except the first. A value that follows
// key() gets none, because the comma already went before the key. At top level, with an empty
// stack, nothing is written.
void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_item_.empty()) {
    if (has_item_.back()) out_ += ',';
    has_item_.back() = true;
  }
}

Writer& Writer::begin_object() {
  separate();
  out_ += '{';
  has_item_.push_back(false);
  return *this;
}

// Must match an earlier begin_object: the container's flag is popped without checking which kind
// of container is open.
Writer& Writer::end_object() {
  out_ += '}';
  has_item_.pop_back();
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_ += '[';
  has_item_.push_back(false);
  return *this;
}

Writer& Writer::end_array() {
  out_ += ']';
  has_item_.pop_back();
  return *this;
}

void Writer::raw_string(std::string_view s) {
  out_ += '"';
  for (char c : s) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

// The order of calls must be key then value. For example begin_object, key("a"), number(1),
// key("b") yields {"a":1,"b": with the comma placed before "b".
Writer& Writer::key(std::string_view k) {
  separate();
  raw_string(k);
  out_ += ':';
  after_key_ = true;
  return *this;
}

// Non-finite values become null, so the output stays valid JSON.
Writer& Writer::number(double d) {
  separate();
  if (std::isfinite(d)) {
    char text[kNumberRoom];
    out_.append(text, write_shortest(text, d));
  } else {
    out_ += "null";
  }
  return *this;
}

Writer& Writer::integer(std::int64_t i) {
  separate();
  out_ += fmt::format("{}", i);
  return *this;
}

Writer& Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Writer& Writer::string(std::string_view s) {
  separate();
  raw_string(s);
  return *this;
}

// Written as a two-element array; each coordinate follows number()'s rules, so NaN becomes null.
Writer& Writer::pair(Vec2 p) {
  begin_array();
  number(p.x);
  number(p.y);
  return end_array();
}

// Numbers go straight into the chunk without number(), so commas are written here and separate()
// is called only for the array itself.
Writer& Writer::numbers(const std::vector<double>& list) {
  begin_array();
  // The list is written through a buffer on the stack in chunks, which
  // saves growing the text once per number.
  char chunk[2048];
  char* at = chunk;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Flushes while at least kNumberRoom + 1 bytes remain free, which is room for a comma plus one
    // number and its whole-word stores.
    if (at > chunk + sizeof chunk - kNumberRoom - 1) {
      out_.append(chunk, at);
      at = chunk;
    }
    if (i != 0) *at++ = ',';
    const double d = list[i];
    if (std::isfinite(d)) {
      at = write_shortest(at, d);
    } else {
      std::memcpy(at, "null", 4);
      at += 4;
    }
  }
  out_.append(chunk, at);
  if (!list.empty()) has_item_.back() = true;
  return end_array();
}

// One [x, y] array is written per point, in order.
Writer& Writer::points(const Points& pts) {
  begin_array();
  for (const auto& p : pts) pair(p);
  return end_array();
}

// Numbers are written from their double, not from their literal, so "1.0" comes back as 1. Members
// keep their order, and duplicate keys are written again.
Writer& Writer::value(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return null();
    case Value::Kind::Bool:
      return boolean(v.boolean);
    case Value::Kind::Number:
      return number(v.number);
    case Value::Kind::String:
      return string(v.text);
    case Value::Kind::Array:
      begin_array();
      for (const auto& item : v.items) value(item);
      return end_array();
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, item] : v.members) {
        key(k);
        value(item);
      }
      return end_object();
  }
  return *this;
}

}  // namespace pivrax::json
