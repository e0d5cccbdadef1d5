/*
 * GoogleTest checks for the pivrax::json parser, the typed Reader built on its parsed Value tree,
 * and the Writer that turns values back into compact text. Parse faults and Reader faults are
 * compared as whole message strings, each ending with a line and column. Writer tests pin key
 * order, escapes and null for non-finite numbers. They also require number text to round-trip and
 * to match fmt's general format. Each Reader is fresh per case, so an error left by one check
 * cannot leak into the next.
 */
#include "bike_json.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pivrax::json {
namespace {

// Returns the parser's message for text that must fail; if it parses, the expectation fails and an
// empty string comes back so the caller's comparison also fails.
std::string parse_error(const std::string& text) {
  const auto v = parse(text);
  EXPECT_FALSE(v.ok()) << text;
  return v.ok() ? std::string() : v.error();
}

// The parsed document of a text the test expects to be valid JSON.
Value parsed(const std::string& text) {
  auto v = parse(text);
  EXPECT_TRUE(v.ok()) << v.error();
  // On failure a default Value is returned so the calling test can go on and report its own
  // mismatches.
  return v.ok() ? std::move(v).value() : Value{};
}

TEST(JsonParse, FaultsNameTheirLineAndColumn) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\": 1,\n  \"b\": }", "expected value at line 2 column 8"},
      {"{\"a\": [1, 2\n", "EOF while parsing a list at line 2 column 0"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[\"a\\x\"]", "invalid escape at line 1 column 5"},
      {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"\\ud800\"]", "lone leading surrogate in hex escape at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"\n\n   {\"open\": \"never closed", "EOF while parsing a string at line 3 column 25"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

// The 100000-bracket text must be refused at a fixed early column rather than recursing through
// every bracket. Exactly kMaxDepth nested arrays must still parse, so the limit is inclusive.
TEST(JsonParse, DeepNestingIsRefusedNotOverflowed) {
  const std::string deep(100000, '[');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 129");
  std::string ok(kMaxDepth, '[');
  ok += std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(ok).ok());
}

TEST(JsonParse, KeepsPositionsStringsAndNumberForms) {
  const auto parsed_text = parse("{\n  \"s\": \"a\\\"\\u00e9\\ud83d\\ude00\",\n  \"n\": -2.5e1, \"i\": 7\n}");
  ASSERT_TRUE(parsed_text.ok()) << parsed_text.error();
  const Value* v = &parsed_text.value();
  const Value* s = v->find("s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->text, "a\"\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(s->begin.line, 2u);
  EXPECT_EQ(s->begin.column, 8u);
  const Value* n = v->find("n");
  EXPECT_EQ(n->number, -25.0);
  // The fractional flag follows the written form, not the value, so -2.5e1 is fractional although
  // it equals -25.
  EXPECT_TRUE(n->fractional);
  EXPECT_FALSE(v->find("i")->fractional);
  EXPECT_EQ(v->end.line, 4u);
  EXPECT_EQ(v->end.column, 1u);
}

// A u8 field takes only integer-form numbers from 0 to 255, and "-0" counts as 0. Any fraction or
// exponent is a floating point type fault even when the value is whole, as with 2.0 or 1e1.
TEST(JsonReader, TypedFieldsRefuseWrongValues) {
  struct Case {
    std::string value;
    std::string message;  // empty: accepted
    int expected = 0;
  };
  const Case bytes[] = {
      {"0", "", 0},
      {"255", "", 255},
      {"-0", "", 0},
      {"256", "invalid value: integer `256`, expected u8"},
      {"-1", "invalid value: integer `-1`, expected u8"},
      {"2.5", "invalid type: floating point `2.5`, expected u8"},
      {"2.0", "invalid type: floating point `2.0`, expected u8"},
      {"1e1", "invalid type: floating point `1e1`, expected u8"},
      {"\"3\"", "invalid type: string \"3\", expected u8"},
      {"null", "invalid type: null, expected u8"},
      {"99999999999999999999999", "invalid value: integer `99999999999999999999999`, expected u8"},
  };
  for (const auto& c : bytes) {
    const auto doc = parse("{\"code\": " + c.value + "}");
    ASSERT_TRUE(doc.ok()) << doc.error();
    Reader r;
    // The field is always present here, so required never returns null and only byte can record a
    // fault.
    const auto b = r.byte(*r.required(doc.value(), "code"));
    // A fault is reported at the last character of the value.
    const std::string where = " at line 1 column " + std::to_string(9 + c.value.size());
    EXPECT_EQ(r.error(), c.message.empty() ? "" : c.message + where) << c.value;
    if (c.message.empty()) EXPECT_EQ(b, c.expected);
  }
}

TEST(JsonReader, MissingAndDuplicateFields) {
  const Value doc = parsed("{\"a\": 1,\n \"a\": 2}");
  Reader missing;
  EXPECT_EQ(missing.required(doc, "b"), nullptr);
  EXPECT_EQ(missing.error(), "missing field `b` at line 2 column 8");
  Reader dup;
  dup.required(doc, "a");
  // A duplicate is reported at the second occurrence's value, the 2 at column 7, and required
  // records it even though the key exists.
  EXPECT_EQ(dup.error(), "duplicate field `a` at line 2 column 7");
}

TEST(JsonReader, PointsNeedTwentyPairs) {
  auto points_text = [](int count) {
    std::string t = "[";
    for (int i = 0; i < count; ++i) t += (i ? ",[" : "[") + std::to_string(i) + ",1.5]";
    return t + "]";
  };
  for (int count : {0, 19, 21}) {
    const Value doc = parsed(points_text(count));
    Reader r;
    r.points(doc);
    // rfind at position 0 is a starts-with test, so the count and text are pinned but the column
    // is not.
    EXPECT_EQ(r.error().rfind("invalid length " + std::to_string(count) + ", expected 20 points at line 1 column ", 0),
              0u)
        << r.error();
  }
  const Value doc = parsed(points_text(20));
  Reader r;
  const Points p = r.points(doc);
  EXPECT_TRUE(r.ok()) << r.error();
  // Each pair is [i, 1.5], so the last of twenty is {19, 1.5}.
  EXPECT_EQ(p[19], (Vec2{19, 1.5}));

  const Value bad_pair = parsed("[[1,2,3]]");
  Reader r2;
  r2.pair(bad_pair.items[0]);
  // A pair of the wrong length is reported at its closing bracket, column 8 of the inner array.
  EXPECT_EQ(r2.error(), "invalid length 3, expected a pair [x, y] at line 1 column 8");
}

TEST(JsonWriter, KeepsKeyOrderAndWritesCompactly) {
  Writer w;
  w.begin_object().key("z").integer(1).key("a").begin_array().number(1.5).string("q\"\n\x01").end_array();
  w.key("m").begin_object().end_object().key("e").begin_array().end_array().key("n").null().end_object();
  EXPECT_EQ(w.str(), R"({"z":1,"a":[1.5,"q\"\n\u0001"],"m":{},"e":[],"n":null})");
}

TEST(JsonWriter, NonFiniteNumbersAreNull) {
  Writer w;
  w.begin_array()
      .number(std::numeric_limits<double>::quiet_NaN())
      .number(std::numeric_limits<double>::infinity())
      .number(-std::numeric_limits<double>::infinity())
      .end_array();
  // NaN and both infinities each become the literal null, since JSON has no form for them.
  EXPECT_EQ(w.str(), "[null,null,null]");
}

TEST(JsonWriter, NumberListsReadAsTheirNumbersOneByOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Long enough to be written in several pieces.
  std::vector<double> long_list;
  // Every seventh entry is NaN; the rest are negative and spread over powers of ten from 1e-12 to
  // 1e12.
  for (int i = 0; i < 500; ++i) long_list.push_back(i % 7 == 3 ? nan : -1.0 / (i + 3) * std::pow(10.0, i % 25 - 12));
  for (const auto& list : {std::vector<double>{}, std::vector<double>{nan}, std::vector<double>{1.0, nan, -0.0}, long_list}) {
    Writer listed;
    listed.begin_object().key("a").numbers(list).key("b").numbers(list).end_object();
    Writer single;
    single.begin_object().key("a").begin_array();
    for (double d : list) single.number(d);
    single.end_array().key("b").begin_array();
    for (double d : list) single.number(d);
    single.end_array().end_object();
    EXPECT_EQ(listed.str(), single.str());
  }
  Writer nested;
  // Inside an array, numbers writes its own brackets and takes a comma like any other element.
  nested.begin_array().numbers({}).numbers({2.5}).end_array();
  EXPECT_EQ(nested.str(), "[[],[2.5]]");
}

TEST(JsonWriter, NumbersAreShortestRoundTrip) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values drop the point, as with 100; negative zero keeps its sign; exponents carry a sign
  // and at least two digits, as in 1e+21 and -2.5e-07.
  const Case cases[] = {{0.1, "0.1"},       {100.0, "100"},      {-0.0, "-0"},       {1.0 / 3.0, "0.3333333333333333"},
                        {1e21, "1e+21"},    {5e-324, "5e-324"},  {0.1 + 0.2, "0.30000000000000004"},
                        {123456.789, "123456.789"}, {-2.5e-7, "-2.5e-07"}};
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.value), c.text);
    EXPECT_EQ(std::strtod(format_number(c.value).c_str(), nullptr), c.value);
  }
  // Every written number reads back to the same double.
  double x = 0.7;
  for (int i = 0; i < 2000; ++i) {
    // A fixed recurrence gives the same values on every run; the scale factor runs from 1e-20 to
    // 1e19.
    x = std::fmod(x * 3.9 + 0.123456789, 1000.0) - 500.0;
    const std::string t = format_number(x * std::pow(10.0, (i % 40) - 20));
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), x * std::pow(10.0, (i % 40) - 20)) << t;
  }
}

// The writer lays out the shortest digits itself; its text must stay that of
// fmt's general format ("{}"), which the kept answers were written with:
// plain from 1e-4 up to below 1e16, scientific outside, at every exponent.
TEST(JsonWriter, NumberTextIsFmtsGeneralFormat) {
  const double edges[] = {0.0,     -0.0,    1e-4,    9.999999999999999e-5, 1e-5,   1e15,   1e16,
                          9999999999999998.0,   123456789012345680.0,  0.001234, 5e-324, 2.2250738585072014e-308,
                          1.7976931348623157e308, 1e100,  1e-100,  1e-300, 4.35,   -1.412638153267905e-15};
  for (const double d : edges) EXPECT_EQ(format_number(d), fmt::format("{}", d)) << d;
  // The fixed seed makes any failing bit pattern repeatable, and ASSERT stops at the first
  // mismatch instead of reporting thousands.
  std::mt19937_64 rng(58);
  for (int i = 0; i < 200000; ++i) {
    // Every bit pattern that is a finite double, so every binary exponent.
    double d;
    std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    // Only finite doubles are compared, so NaN and infinity patterns are skipped.
    if (!std::isfinite(d)) continue;
    ASSERT_EQ(format_number(d), fmt::format("{}", d)) << bits;
    // Numbers like the solver's: a few digits, or a measurement times a power of ten.
    const double decimal = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) /
                           std::pow(10.0, static_cast<double>(rng() % 12));
    ASSERT_EQ(format_number(decimal), fmt::format("{}", decimal)) << decimal;
    // rng() >> 11 keeps 53 random bits, and ldexp by -53 maps them into [0, 1) with a full
    // mantissa before scaling by 1e-22 to 1e21.
    const double scaled = std::ldexp(static_cast<double>(rng() >> 11), -53) * std::pow(10.0, (i % 44) - 22);
    ASSERT_EQ(format_number(scaled), fmt::format("{}", scaled)) << scaled;
  }
}

TEST(JsonWriter, WritesParsedValuesBack) {
  const std::string text = R"({"b":[1,2.5,-0.125,true,false,null],"a":{"s":"\u00e9\t"}})";
  const Value v = parsed(text);
  Writer w;
  w.value(v);
  EXPECT_EQ(w.str(), "{\"b\":[1,2.5,-0.125,true,false,null],\"a\":{\"s\":\"\xC3\xA9\\t\"}}");
}

}  // namespace
}  // namespace pivrax::json
