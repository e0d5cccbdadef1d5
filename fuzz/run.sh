#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in
# BUILD/fuzz with JOBS compilers and runs them all side by side for
# FUZZ_SECONDS. The corpus each run grows is kept in BUILD/fuzz/corpus/<target>;
# an input that fails is copied to fuzz/regressions/<target>/, which the tests
# fuzz.<target> replay from then on.
#
#   BUILD=build JOBS=4 FUZZ_SECONDS=60 bash fuzz/run.sh [--if-clang] [--build-only]
#
# With --if-clang a machine without clang++ skips the run instead of failing;
# with --build-only it builds the targets and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

if_clang=0 build_only=0
for arg in "$@"; do
  case $arg in
    --if-clang) if_clang=1 ;;
    --build-only) build_only=1 ;;
    *) echo "fuzz: unknown option $arg" >&2; exit 2 ;;
  esac
done

build=${BUILD:-build}/fuzz
jobs=${JOBS:-$(nproc)}
seconds=${FUZZ_SECONDS:-60}
targets=(pivrax_bike_json pivrax_solve_bike sondrel_decode sondrel_settings)

if ! command -v clang++ >/dev/null 2>&1; then
  if ((if_clang)); then
    echo "fuzz: clang++ is not installed; the fuzz run is skipped"
    exit 0
  fi
  echo "fuzz: clang++ is needed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# Seed folders of a target (as in fuzz/CMakeLists.txt).
seeds() {
  case $1 in
    pivrax_*) echo pivrax/tests/fixtures/bikes ;;
    *) echo "fuzz/seeds/$1" ;;
  esac
}
# Longest input the fuzzer makes: seeds are a few KiB.
max_len() {
  case $1 in
    pivrax_*) echo 16384 ;;
    sondrel_decode) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

start=$(date +%s)
if [[ ! -f $build/build.ninja ]]; then
  CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None >/dev/null
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
built=$(date +%s)
((build_only)) && exit 0

logs=$build/logs
mkdir -p "$logs"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_one() {
  local target=$1 corpus=$build/corpus/$1 found=$build/found/$1
  mkdir -p "$corpus" "$found"
  local extra=()
  [[ -d fuzz/regressions/$target ]] && extra+=("fuzz/regressions/$target")
  "$build/$target" "$corpus" "$(seeds "$target")" "${extra[@]}" \
    -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$found/" >"$logs/$target.log" 2>&1
}
export -f run_one seeds max_len
export build seconds logs
# All targets run side by side whatever the number of cores: the run takes
# FUZZ_SECONDS; on fewer cores each target just tries fewer inputs.
printf '%s\n' "${targets[@]}" | xargs -P "${#targets[@]}" -I{} bash -c 'run_one "$1"; echo $? >"$0/logs/$1.status"' "$build" {}
done_at=$(date +%s)

failed=()
for t in "${targets[@]}"; do
  status=$(cat "$logs/$t.status")
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$logs/$t.log" | grep -Eo '[0-9]+$' || echo '?')
  echo "fuzz: $t: $runs inputs in $seconds s, status $status"
  if [[ $status != 0 ]]; then
    failed+=("$t")
    mkdir -p "fuzz/regressions/$t"
    for f in "$build/found/$t"/*; do
      [[ -f $f ]] && cp "$f" "fuzz/regressions/$t/" && echo "fuzz: $t: kept $f as fuzz/regressions/$t/$(basename "$f")"
    done
  fi
done
echo "fuzz: build $((built - start)) s, runs $((done_at - built)) s"
if ((${#failed[@]})); then
  for t in "${failed[@]}"; do
    echo "---- $t" >&2
    tail -n 60 "$logs/$t.log" >&2
  done
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
