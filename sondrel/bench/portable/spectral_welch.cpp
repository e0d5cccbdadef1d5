// Welch density of ten minutes of one channel at 2 kHz (1.2 million samples,
// segments of 4096), and the two-signal estimate of a transmissibility pair.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "spectral.hpp"

namespace {

// Builds a 4 Hz sine of amplitude 20 plus noise in [-0.5, 0.5) from a 64-bit linear congruential
// generator. Different seeds give two channels with the same tone but independent noise.
std::vector<double> channel(std::size_t n, double rate, std::uint64_t seed) {
  std::vector<double> x(n);
  std::uint64_t s = seed;
  for (std::size_t i = 0; i < n; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits divided by 2^53 give a value in [0, 1).
    const double noise = static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
    x[i] = 20.0 * std::sin(2.0 * std::numbers::pi * 4.0 * static_cast<double>(i) / rate) + noise;
  }
  return x;
}

// Keeps the fastest of the timed runs, so a run slowed by other load does not set the figure.
template <typename F>
double best_ms(int runs, F&& run) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const double rate = 2000.0;
  const std::size_t n = 1'200'000;
  const std::size_t nperseg = 4096;
  const auto x = channel(n, rate, 1);
  const auto y = channel(n, rate, 2);
  std::size_t segments = 0;
  double checksum = 0.0;
  // Bin 8 is added to checksum so the estimate's result is used. With bins spaced rate/nperseg,
  // bin 8 lies at 8 × 2000 / 4096 ≈ 3.9 Hz, next to the tone.
  const double single = best_ms(7, [&] {
    const auto est = sondrel::welch(x, rate, nperseg);
    segments = est.value().segments;
    checksum += est.value().pxx[8];
  });
  // Times the cross-spectral estimate of both channels together with coherence taken from it.
  const double pair = best_ms(7, [&] {
    const auto est = sondrel::welch(x, y, rate, nperseg);
    checksum += sondrel::coherence(est.value())[8];
  });
  std::printf("Welch density, 10 min at 2 kHz, nperseg %zu, %zu segments: %.2f ms per spectrum\n",
              nperseg, segments, single);
  std::printf("Welch cross density + coherence, same input: %.2f ms per pair (check %.3g)\n", pair,
              checksum);
  return 0;
}
