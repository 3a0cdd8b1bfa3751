# Entry points: `make test` (what CI runs), `make run`, `make demo`, `make bench`.
SHELL := /bin/bash
UI_DIR := apps/desktop/ui
JOBS ?= $(shell nproc)

.PHONY: bootstrap test test-native test-ui ui-build bench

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

bench: bootstrap
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	@bash bench/run.sh build/release
	@if [[ -f $(UI_DIR)/package.json ]]; then cd $(UI_DIR) && npm run bench; fi
