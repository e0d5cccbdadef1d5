// The recordings' number syntax: an optional leading "-", then digits with at
// most one ".", at least one digit, fewer than 23 digits after the point, all
// digits fitting an unsigned 64-bit mantissa. No spaces, exponent or "+".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sondrel {

struct ParsedNumber {
  uint64_t mantissa = 0;  // every digit, the point removed
  uint32_t decimals = 0;  // digits after the point
  bool negative = false;
  bool point = false;  // a "." was written
};

inline constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Scans a number from p up to the first ',' or `end`. On success p is left at
// that ',' or `end`; on failure p is somewhere inside the field.
inline bool scan_number(const char*& p, const char* end, ParsedNumber& n) {
  const char* s = p;
  n.negative = false;
  n.point = false;
  if (s != end && *s == '-') {
    n.negative = true;
    ++s;
  }
  // Up to 19 digits always fit; longer mantissas are checked again below.
  uint64_t m = 0;
  const char* first_digit = s;
  while (s != end && static_cast<unsigned char>(*s - '0') < 10) m = m * 10 + static_cast<unsigned char>(*s++ - '0');
  std::size_t digits = static_cast<std::size_t>(s - first_digit);
  std::size_t decimals = 0;
  if (s != end && *s == '.') {
    n.point = true;
    const char* first_decimal = ++s;
    while (s != end && static_cast<unsigned char>(*s - '0') < 10) m = m * 10 + static_cast<unsigned char>(*s++ - '0');
    decimals = static_cast<std::size_t>(s - first_decimal);
    digits += decimals;
  }
  p = s;
  if (s != end && *s != ',') return false;
  if (digits == 0 || decimals >= 23) return false;
  if (digits > 19) {
    m = 0;
    for (const char* c = first_digit; c != s; ++c) {
      if (*c == '.') continue;
      if (__builtin_mul_overflow(m, uint64_t{10}, &m) ||
          __builtin_add_overflow(m, static_cast<uint64_t>(*c - '0'), &m)) {
        return false;
      }
    }
  }
  n.mantissa = m;
  n.decimals = static_cast<uint32_t>(decimals);
  return true;
}

// The value: the exact integer mantissa and one division by a power of ten.
inline double number_value(const ParsedNumber& n) {
  double v = static_cast<double>(n.mantissa);
  if (n.decimals > 0) v /= kPow10[n.decimals];
  return n.negative ? -v : v;
}

// Parses a whole text as one number.
inline bool parse_number_text(std::string_view text, ParsedNumber& n) {
  const char* p = text.data();
  const char* end = p + text.size();
  return scan_number(p, end, n) && p == end;
}

}  // namespace sondrel
