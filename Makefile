# Entry points: `make test` (what CI runs), `make run`, `make demo`, `make bench`.
SHELL := /bin/bash
UI_DIR := apps/desktop/ui
JOBS ?= $(shell nproc)
# The pinned Node.js and npm that tools/bootstrap.sh installs where the system's are too old.
export PATH := $(CURDIR)/tools/node/node_modules/.bin:$(PATH)
# npm's cache and logs stay in the build tree, not the home folder.
export npm_config_cache ?= $(CURDIR)/build/npm-cache

.PHONY: bootstrap test test-native test-ui ui-build bench run demo bench-latency fuzz

bootstrap:
	@bash tools/bootstrap.sh

# The interface is built first: the desktop program embeds its files.
test: bootstrap
	@$(MAKE) --no-print-directory ui-build
	@$(MAKE) --no-print-directory test-native
	@$(MAKE) --no-print-directory test-ui

ui-build:
	@if [[ -f $(UI_DIR)/package.json ]]; then cd $(UI_DIR) && npm run build; fi

# Debug build with AddressSanitizer and UBSan, warnings as errors.
test-native:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

test-ui:
	@if [[ -f $(UI_DIR)/package.json ]]; then cd $(UI_DIR) && npm run ci; fi

# The bridge's wire fuzzer against the sanitizer build, for FUZZ_SECONDS (default 60).
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS) --target bridge-fuzz
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  build/asan/tools/bridge-fuzz/bridge-fuzz --seconds $(FUZZ_SECONDS)

bench: bootstrap
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	@bash bench/run.sh build/release
	@if [[ -f $(UI_DIR)/package.json ]]; then cd $(UI_DIR) && npm run bench; fi

# The program from a release build, with the interface built first.
run: bootstrap
	@$(MAKE) --no-print-directory ui-build
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target varnello-desktop
	build/release/apps/desktop/varnello-desktop

# The same with the simulated Expert Advisor connected, so a fresh machine shows a live account,
# and the web service's stand-in on loopback (sign in as demo@varnello.test / demo-password), which
# the program may reach over plain http because VARNELLO_CLOUD_API_URL names it (its sign-in panel
# signs in there too).
# The simulator keeps reconnecting until the program listens; both stop with the program.
CLOUD_SIM_PORT ?= 8787
demo: bootstrap
	@$(MAKE) --no-print-directory ui-build
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target varnello-desktop ea-sim cloud-sim
	@build/release/tools/ea-sim/ea-sim --symbols EURUSD,GBPUSD,XAUUSD >/dev/null & sim=$$!; \
	  build/release/tools/cloud-sim/cloud-sim --port $(CLOUD_SIM_PORT) & cloud=$$!; \
	  trap 'kill $$sim $$cloud 2>/dev/null' EXIT; \
	  VARNELLO_CLOUD_API_URL=http://127.0.0.1:$(CLOUD_SIM_PORT) build/release/apps/desktop/varnello-desktop

# Tick latency from the simulator's write to the page, under a display of its own.
bench-latency: bootstrap
	@$(MAKE) --no-print-directory ui-build
	@bash bench/tick_latency.sh
