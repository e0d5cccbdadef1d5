// JSON text in and out of the solver.
//
// The reader builds a small document tree that remembers where every value
// starts and ends in the text, so that every fault it reports - bad syntax, a
// missing key, a value of the wrong type - ends with " at line N column M".
// Nothing here throws: the reader records the first fault and the caller
// checks it.
//
// The writer produces compact JSON (no white space) with keys in the order
// they are written, numbers in the shortest form that reads back to the same
// double, and every non-finite number as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinetrix/result.hpp"
#include "math_utils.hpp"

namespace pivrax::json {

// A position in the text: 1-based line and column (columns count bytes).
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

struct Value;
using Member = std::pair<std::string, Value>;

struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0.0;
  // The number was written with a fraction or an exponent.
  bool fractional = false;
  // The number was written with a leading minus sign.
  bool negative = false;
  std::string text;  // string contents, or the literal of a number
  std::vector<Value> items;
  std::vector<Member> members;
  Position begin;  // first character of the value
  Position end;    // last character of the value

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_string() const { return kind == Kind::String; }

  // The member named `key`, or null when there is none.
  const Value* find(std::string_view key) const;

  // Declared here and defaulted below the class: clang with libstdc++ in
  // C++20 would otherwise instantiate the member vectors' copy and destroy
  // functions while Member (which holds a Value) is still incomplete.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();
};

inline Value::Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

// Nesting deeper than this is refused (keeps the reader's stack bounded).
inline constexpr int kMaxDepth = 128;

// Parses a whole JSON text; a failure's message ends in " at line N column M".
kinetrix::Result<Value> parse(std::string_view text);

// " at line N column M"
std::string at(Position p);

// A short description of a value for messages: `string "abc"`, `integer 3`,
// `floating point 1.5`, `null`, `boolean true`, `sequence`, `map`.
std::string describe(const Value& v);

// Typed field readers over a parsed document. The first fault is kept in
// `error`; after a fault every further read answers a default value, so a
// caller reads a whole record and checks `ok()` once.
class Reader {
 public:
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void fail(std::string message, Position p);

  // The object `v`, or a fault naming `what` when it is not one.
  bool expect_object(const Value& v, std::string_view what);
  // The member `key` of the object `obj`; a fault "missing field `key`" at the
  // end of the object when it is absent or when `obj` has it twice.
  const Value* required(const Value& obj, std::string_view key);
  // The member `key`, or nullptr when it is absent (a duplicate is a fault).
  const Value* optional(const Value& obj, std::string_view key);

  double number(const Value& v);
  // An unsigned 8-bit integer: a number written without fraction or exponent
  // in 0..255.
  std::uint8_t byte(const Value& v);
  // An unsigned integer written without fraction or exponent, at most `max`.
  std::uint64_t unsigned_integer(const Value& v, std::uint64_t max, std::string_view expected);
  std::string text(const Value& v);
  std::vector<double> numbers(const Value& v);
  std::vector<std::string> texts(const Value& v);
  Vec2 pair(const Value& v);
  // Exactly 20 pairs.
  Points points(const Value& v);

 private:
  std::string error_;
};

// Compact JSON writer. Keys are written in call order.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& number(double d);
  Writer& integer(std::int64_t i);
  Writer& boolean(bool b);
  Writer& null();
  Writer& string(std::string_view s);
  Writer& pair(Vec2 p);
  Writer& numbers(const std::vector<double>& list);
  Writer& points(const Points& pts);
  // Writes a parsed value back (numbers from their value, keys in their order).
  Writer& value(const Value& v);

  // Makes room for a text of `bytes` characters in one allocation.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  void raw_string(std::string_view s);
  std::string out_;
  // One entry per open container: true once it holds an element.
  std::vector<bool> has_item_;
  bool after_key_ = false;
};

// Shortest text that reads back to the same double; "null" when not finite.
std::string format_number(double d);

}  // namespace pivrax::json
