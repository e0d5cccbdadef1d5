// The engine's JSON reader and writer and the message number format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "json_util.hpp"
#include "number_format.hpp"

namespace sondrel {
namespace {

// format_number gives the shortest decimal text that reads back as the same double. Up to 1e20 it
// writes all digits; from 1e21, and for small values like 1e-7, it switches to exponent form with
// at least two exponent digits. Non-finite values print as inf, -inf and NaN.
TEST(NumberFormat, ShortestFormThatReadsBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},         {3.0, "3"},     {-12.0, "-12"},       {2000.0, "2000"},
      {0.1, "0.1"},       {2.5, "2.5"},   {1.0 / 3.0, "0.3333333333333333"},
      {1e20, "100000000000000000000"},    {1e21, "1e+21"},      {1e-7, "1e-07"},
      {inf, "inf"},       {-inf, "-inf"}, {std::nan(""), "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_number(value), text);
  // Values with no short exact form are checked by round trip instead: 0.1 + 0.2, the smallest
  // subnormal 5e-324 and the largest finite double.
  for (double v : {0.1 + 0.2, 123456.789, -9.81e-5, 5e-324, 1.7976931348623157e308}) {
    EXPECT_EQ(std::strtod(format_number(v).c_str(), nullptr), v);
  }
}

TEST(Json, ErrorJsonEscapes) {
  EXPECT_EQ(error_json("bad \"x\"\n\t\x01"), R"({"error":"bad \"x\"\n\t\u0001"})");
  EXPECT_EQ(error_json("a\xff"), "{\"error\":\"a\xEF\xBF\xBD\"}");
}

TEST(Json, WriterPrintsNonFiniteAsNull) {
  OrderedJson j;
  j["a"] = std::nan("");
  j["b"] = std::numeric_limits<double>::infinity();
  j["c"] = 1.5;
  // JSON has no literal for NaN or infinity, so the writer emits null for both; members keep their
  // insertion order.
  EXPECT_EQ(write_json(j), R"({"a":null,"b":null,"c":1.5})");
}

TEST(Json, ReaderDescribesFaults) {
  EXPECT_TRUE(parse_json(R"({"a": [1, 2], "b": {"c": null}})").ok());
  // The "a" nested inside "b" is a separate scope; the fault is the second top-level "a".
  auto dup = parse_json(R"({"a": 1, "b": {"a": 2}, "a": 3})");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "member \"a\" is given twice");
  auto syntax = parse_json("{\"a\": tru}");
  ASSERT_FALSE(syntax.ok());
  EXPECT_NE(syntax.error().find("line 1, column"), std::string::npos) << syntax.error();
  EXPECT_FALSE(parse_json("").ok());
  // An empty input and trailing text after a complete value are both faults.
  EXPECT_FALSE(parse_json("[1] x").ok());
}

TEST(Json, TypedMembers) {
  const Json j = parse_json(R"({"n": 2.5, "i": 7, "f": 3.0, "s": "x", "b": true, "z": null})").value();
  EXPECT_EQ(read_number(j, "n").value(), 2.5);
  // A missing member is ok with an empty optional, while null reads as NaN.
  EXPECT_FALSE(read_number(j, "missing").value());
  EXPECT_TRUE(std::isnan(*read_number(j, "z").value()));
  EXPECT_EQ(read_integer(j, "i").value(), 7);
  // An integral number such as 3.0 reads as an integer; a fractional one such as 2.5 is refused
  // with the message below.
  EXPECT_EQ(read_integer(j, "f").value(), 3);
  EXPECT_EQ(read_integer(j, "n").error(), "member \"n\" must be an integer, got number");
  EXPECT_EQ(read_bool(j, "b").value(), true);
  EXPECT_EQ(read_string(j, "s").value(), "x");
  EXPECT_EQ(read_number(j, "s").error(), "member \"s\" must be a number, got string");
  EXPECT_EQ(require_number(j, "q").error(), "missing member \"q\"");
  EXPECT_EQ(read_bool(Json::array(), "b").error(), "expected an object, got array");
}

}  // namespace
}  // namespace sondrel
