// Always-on invariant check for the engines. A broken invariant is a fault of
// the engine itself, never of its input (input is refused with an Error value
// at the top of the exported operation), so it stops the program with the place
// it was found: natively an abort, in WebAssembly a trap the page recovers from.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kinetrix::detail {
[[noreturn]] inline void check_failed(const char* file, int line, const char* expr, const char* what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, expr, what);
  std::abort();
}
}  // namespace kinetrix::detail

#define KINETRIX_CHECK(cond, what)                                         \
  do {                                                                     \
    if (!(cond)) ::kinetrix::detail::check_failed(__FILE__, __LINE__, #cond, what); \
  } while (false)
