// Helpers shared by the decoder tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "decode.hpp"

namespace sondrel::testing {

// Decodes `bytes` pushed in chunks of `chunk` bytes (0: all at once). Every
// chunk is pushed whatever push answers, as a file reader would until the end.
inline kinetrix::Result<Recording> decode_chunked(std::string_view bytes, std::size_t chunk, int adc_bits = 12,
                                        double rate = 1000) {
  Decoder d(adc_bits, rate);
  if (chunk == 0) chunk = std::max<std::size_t>(bytes.size(), 1);
  for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) d.push(bytes.substr(pos, chunk));
  return d.finish();
}

// Equality of two recordings where NaN equals NaN (a damaged BYB record can
// carry a NaN speed).
inline bool same_recording(const Recording& a, const Recording& b) {
  if (a.gps.size() != b.gps.size()) return false;
  for (std::size_t k = 0; k < a.gps.size(); ++k) {
    if (std::memcmp(&a.gps[k].longitude, &b.gps[k].longitude, sizeof(double)) != 0 ||
        std::memcmp(&a.gps[k].latitude, &b.gps[k].latitude, sizeof(double)) != 0 ||
        std::memcmp(&a.gps[k].speed_knots, &b.gps[k].speed_knots, sizeof(float)) != 0 || a.gps[k].row != b.gps[k].row) {
      return false;
    }
  }
  Recording x = a, y = b;
  x.gps.clear();
  y.gps.clear();
  return x == y;
}

inline Recording decode_ok(std::string_view bytes, int adc_bits = 12, double rate = 1000) {
  auto r = decode_chunked(bytes, 0, adc_bits, rate);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : Recording{};
}

inline std::string decode_error(std::string_view bytes, int adc_bits = 12, double rate = 1000) {
  auto r = decode_chunked(bytes, 0, adc_bits, rate);
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : r.error();
}

// "count,time,front_disp" rows at 100 Hz: count c, time c / 100, front v.
inline std::string v5_row(uint64_t count, double time, int front = 100) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%llu,%.2f,%d\n", static_cast<unsigned long long>(count), time, front);
  return buf;
}

inline std::string v5_rows(uint64_t first, std::size_t n, int front = 100) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out += v5_row(first + k, static_cast<double>(first + k) / 100.0, front);
  return out;
}

inline const std::string kV5Header = "count,time,front_disp\n";

}  // namespace sondrel::testing
