#!/usr/bin/env bash
# Runs every benchmark, native and WebAssembly, and prints its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in build/native/pivrax/pivrax_bench build/native/sondrel/sondrel_bench; do
  if [[ -x $b ]]; then echo "== $b"; "$b"; fi
done
shopt -s nullglob
# Portable benchmark programs: the same source, native then WebAssembly.
for src in pivrax/bench/portable/*.cpp sondrel/bench/portable/*.cpp; do
  engine=${src%%/*}; stem=$(basename "$src" .cpp)
  echo "== $engine $stem (native)"; "build/native/$engine/${engine}_$stem"
  echo "== $engine $stem (WebAssembly)"; node "build/wasm/$engine/${engine}_$stem.cjs"
done
# The back-end through its HTTP and WebSocket interface.
native=${KINETRIX_NATIVE_DIR:-build/native}
if [[ -x $native/backend/bench/backend_bench ]]; then
  echo "== backend"; "$native/backend/bench/backend_bench" "$native/backend/kinetrix-backend"
fi
if [[ -x $native/backend/rest/backend_rest_bench ]]; then
  echo "== backend bulk export"; "$native/backend/rest/backend_rest_bench" "$native/backend/kinetrix-backend"
fi
export KINETRIX_WASM_DIR=${KINETRIX_WASM_DIR:-$PWD/build/wasm}
for b in pivrax/bench/*.bench.mjs sondrel/bench/*.bench.mjs web/*/*.bench.mjs web/*/*/*.bench.mjs; do
  echo "== $b"; node "$b"
done
# The built page in Chromium (tests/bench/chromium.mjs): page start with a restored session.
for b in tests/bench/*.bench.mjs; do
  echo "== $b"; KINETRIX_NATIVE_DIR=$native node "$b"
done
