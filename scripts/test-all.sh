#!/usr/bin/env bash
# Runs every test suite of `make test`, each as its own make target, whatever
# became of the ones before, and ends with one line per suite (passed or
# failed, minutes) and the count of both. Exits non-zero when any failed.
#
#   bash scripts/test-all.sh SUITE...     (make test passes its list)
#
# The native build (make native) comes first, as a step of its own. The suites
# named in NATIVE_SUITES test it and count as failed without running when it
# fails; the others build trees of their own and run all the same. MAKE names
# the make to call.
#
# PREBUILDS lists "suite:target" pairs: once the native build has passed, each
# target (a suite's own tree) is built in the background at the lowest CPU
# priority, so it takes the time the suites before it leave idle without
# slowing them much. The suite waits for it first; its own build step then
# finds the tree up to date, or builds what is left and shows any error.
# Their output goes to BUILD/<target>.log.
set -uo pipefail
cd "$(dirname "$0")/.."

make_cmd=${MAKE:-make}
native_suites=" ${NATIVE_SUITES:-} "
build_dir=${BUILD:-build}
declare -A prebuild_pid=()

names=()
results=()
minutes=()

# run_step NAME TARGET [VAR=VALUE...]: runs `make TARGET`, keeps its result
# and wall time.
run_step() {
  local name=$1 target=$2 start status
  shift 2
  echo "==== $name: make $target ($(date +%H:%M:%S))"
  start=$(date +%s)
  if [[ -n ${prebuild_pid[$name]:-} ]]; then
    wait "${prebuild_pid[$name]}" ||
      echo "==== $name: the early build of its tree failed ($build_dir/${prebuild_target[$name]}.log); building again"
  fi
  $make_cmd --no-print-directory "$target" "$@"
  status=$?
  record "$name" "$([[ $status == 0 ]] && echo passed || echo failed)" $(($(date +%s) - start))
  return $status
}

# minutes_of SECONDS: the figure with one decimal.
minutes_of() { awk -v s="$1" 'BEGIN { printf "%.1f", s / 60 }'; }

record() {
  names+=("$1")
  results+=("$2")
  minutes+=("$(minutes_of "$3")")
  echo "==== $1: $2"
}

run_start=$(date +%s)
build_ok=1
run_step build native || build_ok=0

declare -A prebuild_target=()
if ((build_ok)); then
  for pair in ${PREBUILDS:-}; do
    suite=${pair%%:*}
    target=${pair#*:}
    [[ " $* " == *" $suite "* ]] || continue
    nice -n 19 $make_cmd --no-print-directory "$target" >"$build_dir/$target.log" 2>&1 &
    prebuild_pid[$suite]=$!
    prebuild_target[$suite]=$target
  done
fi

passed=0
failed=0
for suite in "$@"; do
  if ((!build_ok)) && [[ $native_suites == *" $suite "* ]]; then
    echo "==== $suite: not run, the native build failed"
    record "$suite" "failed (build)" 0
  else
    # Built above: each suite runs without building again.
    run_step "$suite" "$suite" SKIP_BUILD=1
  fi
  if [[ ${results[-1]} == passed ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done

echo
echo "==== summary"
for i in "${!names[@]}"; do
  printf '%-14s %-16s %5s min\n' "${names[$i]}" "${results[$i]}" "${minutes[$i]}"
done
printf '%-31s %5s min\n' total "$(minutes_of $(($(date +%s) - run_start)))"
# The closing line CI reads; the build step is not a suite of its own.
echo "suites: $passed passed, $failed failed"
((build_ok && failed == 0))
