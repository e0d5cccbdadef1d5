#!/usr/bin/env bash
# The native test programs under AddressSanitizer and UndefinedBehaviorSanitizer
# (make test-asan). Only the test programs are built in the sanitizer tree, not
# the application or the window tests' shell; each program runs whole, several
# side by side.
#
#   BUILD=build JOBS=4 bash scripts/test-asan.sh [--build-only]
#
# With --build-only it builds the tree and stops (make test does this early,
# beside the suites that run before this one).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}/asan
jobs=${JOBS:-$(nproc)}
# Target and where ninja puts it.
programs=(
  pivrax/pivrax_tests
  sondrel/sondrel_tests
  config/config_tests
  backend/tests/backend_tests
  backend/rest/backend_rest_tests
  backend/relay/backend_relay_tests
  backend/optimize/backend_optimize_tests
  backend/maps/backend_maps_tests
  backend/guide/backend_guide_tests
  src/webshell_tests
  src/tests/shell_tests
  src/backend_host_tests
)

start=$(date +%s)
if [[ ! -f $build/build.ninja ]]; then
  # A build type of its own: no optimisation or debug flags but the tree's,
  # and assertions on.
  # clang builds this unoptimised, instrumented tree in about half the time
  # gcc takes (scripts/install-deps.sh installs it with its sanitizer runtimes).
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DKINETRIX_SANITIZE=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi
targets=()
for p in "${programs[@]}"; do targets+=("$(basename "$p")"); done
targets+=(kinetrix-study)  # the program optimisation studies run in
# Listing the tests after each link must not fail on what the toolkit leaks.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$build" -j "$jobs" --target "${targets[@]}"
built=$(date +%s)
[[ ${1:-} == --build-only ]] && exit 0

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizer-leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

logs=$build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
# One line per program: its exit status goes into a file beside its log.
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} sh -c \
  'name=$(basename "$2"); "$0/$2" --gtest_brief=1 >"$1/$name.log" 2>&1; echo $? >"$1/$name.status"' \
  "$build" "$logs" {}
failed=()
for p in "${programs[@]}"; do
  [[ "$(cat "$logs/$(basename "$p").status" 2>/dev/null)" == 0 ]] || failed+=("$p")
done
done_at=$(date +%s)

for p in "${programs[@]}"; do
  log=$logs/$(basename "$p").log
  summary=$(grep -E '^\[  (PASSED|FAILED)  \]' "$log" | head -1 || true)
  echo "test-asan: $(basename "$p"): ${summary:-no summary}"
done
echo "test-asan: build $((built - start)) s, tests $((done_at - built)) s"
if ((${#failed[@]})); then
  for p in "${failed[@]}"; do
    echo "---- $p" >&2
    cat "$logs/$(basename "$p").log" >&2
  done
  echo "test-asan: failed: ${failed[*]}" >&2
  exit 1
fi
