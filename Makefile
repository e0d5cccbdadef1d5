# Kinetrix: one entry for building, running and testing everything.
#
#   make run    install what is missing, build, start the application
#   make test   install what is missing, build, run every test suite
#
# Finer targets: deps, wasm, web, native, test-native, test-web, test-e2e,
# test-asan, test-fuzz, fuzz, bench, soak, clean.

BUILD  ?= build
NATIVE := $(BUILD)/native
WASM   := $(BUILD)/wasm
# The web build of the page that the back-end serves at its origin.
WEB_SITE := $(BUILD)/web-site
JOBS   ?= $(shell nproc)
# make test builds once and then runs each suite with SKIP_BUILD=1, which drops
# the suites' build prerequisites (the web build is not incremental, and a new
# one relinks the native programs that embed it).
BUILT_NATIVE := $(if $(SKIP_BUILD),,native)
BUILT_DEPS   := $(if $(SKIP_BUILD),,deps)

# Debian's emscripten needs Node to find its JS optimiser's modules.
export NODE_PATH := /usr/share/nodejs

.PHONY: all deps wasm web native run test test-native test-web test-e2e test-asan test-fuzz asan-tree fuzz-tree fuzz bench soak clean

all: native

deps:
	@bash scripts/install-deps.sh

wasm: deps
	@test -f $(WASM)/build.ninja || emcmake cmake -S . -B $(WASM) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WASM) -j $(JOBS)

web: wasm
	npx vite build --logLevel warn
	npx vite build --mode web --outDir $(abspath $(WEB_SITE)) --logLevel warn

native: web
	@test -f $(NATIVE)/build.ninja || cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(NATIVE) -j $(JOBS)

run: native
	$(NATIVE)/src/kinetrix

test-native: $(BUILT_NATIVE)
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The cloud contract suite starts the native build's kinetrix-backend itself.
# The type check (one thread) runs beside Vitest, which on two cores keeps one
# worker; the storeys' import check runs first. The suite fails when any fails.
test-web: $(BUILT_NATIVE)
	@npx vue-tsc --noEmit -p tsconfig.json & tsc=$$!; \
	  node scripts/check-imports.mjs; imports=$$?; \
	  KINETRIX_NATIVE_DIR=$(abspath $(NATIVE)) npx vitest run; vitest=$$?; \
	  wait $$tsc; tsc=$$?; \
	  if [ $$tsc -ne 0 ]; then echo "test-web: vue-tsc found type errors" >&2; fi; \
	  [ $$tsc -eq 0 ] && [ $$imports -eq 0 ] && [ $$vitest -eq 0 ]

# Playwright's global set-up starts the kinetrix-backend of the native build,
# serving the web build of the page. Then the whole application in the real
# desktop shell (tests/smoke/), screenshots in $(BUILD)/smoke, whatever became
# of the browser tests; the suite fails when either fails.
test-e2e: $(BUILT_NATIVE)
	@KINETRIX_BACKEND_BIN=$(abspath $(NATIVE))/backend/kinetrix-backend KINETRIX_WEB_ROOT=$(abspath $(WEB_SITE)) \
	  npx playwright test; browser=$$?; \
	  node tests/smoke/desktop-journey.mjs $(NATIVE) $(BUILD)/smoke; journey=$$?; \
	  if [ $$browser -ne 0 ]; then echo "test-e2e: the Playwright tests failed" >&2; fi; \
	  if [ $$journey -ne 0 ]; then echo "test-e2e: the desktop journey failed" >&2; fi; \
	  [ $$browser -eq 0 ] && [ $$journey -eq 0 ]

# The native test programs again under AddressSanitizer and UBSan, in a tree of
# their own ($(BUILD)/asan); the catalogue they embed needs the page built.
test-asan: $(BUILT_DEPS)
	@test -f dist/index.html || $(MAKE) --no-print-directory web
	BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/test-asan.sh

# The engines' fuzz targets (fuzz/), built with clang in $(BUILD)/fuzz, each run
# for FUZZ_SECONDS, as many side by side as JOBS allows; an input that fails is
# kept under fuzz/regressions/ and replayed by the native tests from then on.
FUZZ_SECONDS ?= 300
fuzz: deps
	BUILD=$(BUILD) JOBS=$(JOBS) FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh

# A short run of every fuzz target, part of `make test` where clang is installed.
test-fuzz: $(BUILT_DEPS)
	BUILD=$(BUILD) JOBS=$(JOBS) FUZZ_SECONDS=60 bash fuzz/run.sh --if-clang

# The native build first, then every suite, whatever became of the ones before;
# the run ends with one line per suite (passed or failed, minutes) and
# "suites: N passed, N failed", and fails when any suite failed
# (scripts/test-all.sh). The suites that test the native build count as failed
# without running when it fails; the others build trees of their own.
# The sanitizer and fuzz trees are built early, at the lowest CPU priority,
# beside the suites that run before theirs (PREBUILDS: suite:target pairs).
TEST_SUITES   := test-native test-web test-e2e test-asan test-fuzz
NATIVE_SUITES := test-native test-web test-e2e
PREBUILDS     := test-asan:asan-tree test-fuzz:fuzz-tree
test:
	@MAKE='$(MAKE)' BUILD='$(BUILD)' NATIVE_SUITES='$(NATIVE_SUITES)' PREBUILDS='$(PREBUILDS)' \
	  bash scripts/test-all.sh $(TEST_SUITES)

# The trees of test-asan and test-fuzz, built without running anything.
asan-tree:
	@BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/test-asan.sh --build-only
fuzz-tree:
	@BUILD=$(BUILD) JOBS=$(JOBS) bash fuzz/run.sh --if-clang --build-only

# The benchmark programs are left out of the everyday build.
bench: native
	cmake --build $(WASM) -j $(JOBS) --target benchmarks
	cmake --build $(NATIVE) -j $(JOBS) --target benchmarks
	KINETRIX_NATIVE_DIR=$(NATIVE) KINETRIX_WASM_DIR=$(abspath $(WASM)) bash scripts/bench.sh

# The back-end on 127.0.0.1 only, a few minutes in all: killed with SIGKILL 200
# times, on a full disk and under 200 clients (backend_soak); then under attack
# (tests/soak/backend-soak.mjs): full connection tables, half-sent requests,
# deeply nested JSON, huge bodies. Each prints its figures and fails when
# anything acknowledged was lost, or the back-end stalls or keeps the memory.
soak: native
	cmake --build $(NATIVE) -j $(JOBS) --target backend_soak
	$(NATIVE)/backend/bench/backend_soak $(NATIVE)/backend/kinetrix-backend kill 200 diskfull load 200 60
	bash -c 'ulimit -n 4096 2>/dev/null; exec node tests/soak/backend-soak.mjs $(NATIVE)'

clean:
	rm -rf $(BUILD) dist
