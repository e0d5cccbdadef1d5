// The recordings' number syntax: an optional leading "-", then digits with at
// most one ".", at least one digit, fewer than 23 digits after the point, all
// digits fitting an unsigned 64-bit mantissa. No spaces, exponent or "+".
#pragma once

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
  uint64_t m = 0;
  uint32_t digits = 0, decimals = 0;
  bool overflow = false;
  for (; s != end; ++s) {
    const unsigned d = static_cast<unsigned char>(*s) - unsigned{'0'};
    if (d < 10) {
      if (digits < 19) {
        m = m * 10 + d;
      } else {
        overflow |= __builtin_mul_overflow(m, uint64_t{10}, &m);
        overflow |= __builtin_add_overflow(m, uint64_t{d}, &m);
      }
      ++digits;
      decimals += n.point;
    } else if (*s == '.' && !n.point) {
      n.point = true;
    } else {
      break;
    }
  }
  p = s;
  if (s != end && *s != ',') return false;
  if (digits == 0 || overflow || decimals >= 23) return false;
  n.mantissa = m;
  n.decimals = decimals;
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
