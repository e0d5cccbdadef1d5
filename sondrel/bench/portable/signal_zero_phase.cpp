// Zero-phase low-pass filtering of one hour of samples at 2 kHz (7.2 million),
// as the processing pipeline runs it on a travel column.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "signal.hpp"

int main() {
  const double rate = 2000.0;
  const std::size_t n = 7'200'000;
  std::vector<double> x(n);
  std::uint64_t s = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    const double noise = static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
    x[i] = 60.0 + 40.0 * std::sin(2.0 * std::numbers::pi * 1.3 * static_cast<double>(i) / rate) +
           5.0 * noise;
  }
  const auto sections = sondrel::butterworth_lowpass_hz(5, 30.0, rate);
  if (!sections) {
    std::printf("design failed: %s\n", sections.error().c_str());
    return 1;
  }
  const int runs = 5;
  double best_ms = 1e300;
  double checksum = 0.0;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto y = sondrel::zero_phase_filter(sections.value(), x);
    const auto t1 = std::chrono::steady_clock::now();
    if (!y) {
      std::printf("filter failed: %s\n", y.error().c_str());
      return 1;
    }
    checksum += y.value()[n / 2];
    best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::printf("zero-phase filter, order 5, %zu samples: best of %d %.1f ms, %.2f ms per million samples (check %.6f)\n",
              n, runs, best_ms, best_ms / (static_cast<double>(n) / 1e6), checksum / runs);
  return 0;
}
