// Timing for the portable benchmark programs (native and WebAssembly alike).
#pragma once

#include <chrono>
#include <type_traits>

namespace pivrax::bench {

// Mean microseconds per call of f over `calls` calls, after one warm-up call.
// f may take the call's number.
template <typename F>
double micros_per_call(F&& f, int calls) {
  using Clock = std::chrono::steady_clock;
  const auto call = [&](int i) {
    if constexpr (std::is_invocable_v<F&, int>) {
      f(i);
    } else {
      (void)i;
      f();
    }
  };
  call(0);
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) call(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

// The smallest mean microseconds per call over `rounds` rounds of `calls`
// calls each, after one warm-up call: on a busy machine the least disturbed
// round is the one nearest the true cost.
template <typename F>
double best_micros_per_call(F&& f, int calls, int rounds) {
  using Clock = std::chrono::steady_clock;
  f();
  double best = 0.0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
    if (r == 0 || us < best) best = us;
  }
  return best;
}

}  // namespace pivrax::bench
