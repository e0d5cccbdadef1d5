// Zero-phase low-pass filtering (order 5, 30 Hz) of one hour of samples at
// 2 kHz (7.2 million): over a column held in a padded buffer, as processing
// and the computed channels run it, and into a new column
// (zero_phase_filter).
//
// Where the time goes (perf, this machine): nearly all of it in the two
// passes, each bound by the recursion of its slowest section, a
// multiplication and a subtraction (7 cycles) a sample; the three sections
// run one sample apart so that nothing else waits on them. Running one
// section at a time over the column instead doubles that: every pass is
// then a recursion of its own. Into a new column, the first touch of the
// fresh memory (page faults and the kernel clearing pages, then the
// vector's zeroing) adds about 3 ms per million natively; WebAssembly
// reuses its heap and pays nothing for it.
//
// The filter was slower natively than in WebAssembly before: GCC at -O3
// packed the sections' arithmetic two to a vector register, and the
// shuffles feeding the packed operations lengthened every recursion; the
// result also went through a padded copy and a move back.
//
// On a machine whose other hyperthreads are busy the passes share the
// core's arithmetic units with them, and the padded figure rises from about
// 7.5 to 14 ms per million samples, natively and in WebAssembly alike: take
// the best of several runs. A build of the passes for AVX (three-operand
// instructions, none of the baseline build's register copies, as V8 emits
// for WebAssembly) ran slower here, 8.6 against 7.4 ms per million, so the
// baseline build stays.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "signal.hpp"

namespace {

// Best time of `run` over `runs` calls, each after an untimed `prepare`.
template <typename P, typename F>
double best_ms(int runs, P&& prepare, F&& run) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    prepare();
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
  const std::size_t pad = sondrel::zero_phase_padding(sections.value());
  const int runs = 7;
  const double mega = static_cast<double>(n) / 1e6;

  std::vector<double> buffer(n + 2 * pad);
  std::vector<std::vector<double>*> columns{&buffer};
  double check_padded = 0.0;
  const auto refill = [&] { std::copy(x.begin(), x.end(), buffer.begin() + static_cast<std::ptrdiff_t>(pad)); };
  const double padded_ms = best_ms(runs, refill, [&] {
    if (!sondrel::zero_phase_filter_padded(sections.value(), columns, n)) std::printf("filter failed\n");
    check_padded = buffer[pad + n / 2];
  });

  double check_new = 0.0;
  const double new_ms = best_ms(runs, [] {}, [&] {
    const auto y = sondrel::zero_phase_filter(sections.value(), x);
    if (!y) {
      std::printf("filter failed: %s\n", y.error().c_str());
      return;
    }
    check_new = y.value()[n / 2];
  });

  std::printf("zero-phase filter, order 5, %zu samples, best of %d:\n", n, runs);
  std::printf("  in a padded column  %7.1f ms  %6.2f ms per million samples (check %.6f)\n", padded_ms,
              padded_ms / mega, check_padded);
  std::printf("  into a new column   %7.1f ms  %6.2f ms per million samples (check %.6f)\n", new_ms, new_ms / mega,
              check_new);
  return 0;
}
