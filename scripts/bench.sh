#!/usr/bin/env bash
# Runs every benchmark, native and WebAssembly, and prints its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build trees: build/ unless KINETRIX_NATIVE_DIR and KINETRIX_WASM_DIR
# name others (make bench passes its BUILD's).
native=${KINETRIX_NATIVE_DIR:-build/native}
export KINETRIX_WASM_DIR=${KINETRIX_WASM_DIR:-$PWD/build/wasm}
for b in "$native/pivrax/pivrax_bench" "$native/sondrel/sondrel_bench"; do
  if [[ -x $b ]]; then echo "== $b"; "$b"; fi
done
shopt -s nullglob
# Portable benchmark programs: the same source, native then WebAssembly.
for src in pivrax/bench/portable/*.cpp sondrel/bench/portable/*.cpp; do
  engine=${src%%/*}; stem=$(basename "$src" .cpp)
  echo "== $engine $stem (native)"; "$native/$engine/${engine}_$stem"
  echo "== $engine $stem (WebAssembly)"; node "$KINETRIX_WASM_DIR/$engine/${engine}_$stem.cjs"
done
# The back-end through its HTTP and WebSocket interface.
if [[ -x $native/backend/bench/backend_bench ]]; then
  echo "== backend"; "$native/backend/bench/backend_bench" "$native/backend/kinetrix-backend"
fi
if [[ -x $native/backend/rest/backend_rest_bench ]]; then
  echo "== backend bulk export"; "$native/backend/rest/backend_rest_bench" "$native/backend/kinetrix-backend"
fi
if [[ -x $native/backend/geometry/geometry_import_bench ]]; then
  echo "== geometry import"; "$native/backend/geometry/geometry_import_bench"
fi
if [[ -x $native/backend/relay/backend_relay_bench ]]; then
  echo "== backend assistant relay"; "$native/backend/relay/backend_relay_bench"
fi
if [[ -x $native/backend/optimize/backend_optimize_bench ]]; then
  echo "== backend optimisation studies"; "$native/backend/optimize/backend_optimize_bench"
fi
for b in pivrax/bench/*.bench.mjs sondrel/bench/*.bench.mjs web/*/*.bench.mjs web/*/*/*.bench.mjs; do
  echo "== $b"; node "$b"
done
# The built page in Chromium (tests/bench/chromium.mjs): page start with a restored session,
# opening files, a long recording loaded on the data-logger page, and a 12-megapixel
# screenshot prepared for a geometry import.
for b in tests/bench/*.bench.mjs; do
  echo "== $b"; KINETRIX_NATIVE_DIR=$native node "$b"
done
# The whole application in the desktop shell (tests/smoke/desktop-journey.mjs):
# process start to the first usable page, and the memory of the shell with its
# back-end, its web process and its network process after the journey.
if [[ -x $native/src/kinetrix_testshell ]]; then
  echo "== desktop start-up and memory"
  smoke_out=$(node tests/smoke/desktop-journey.mjs "$native" "$native/../smoke-bench" 2>&1) || { echo "$smoke_out"; exit 1; }
  grep '^figure: ' <<<"$smoke_out" | sed 's/^figure: //'
fi
