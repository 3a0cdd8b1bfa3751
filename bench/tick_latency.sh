#!/usr/bin/env bash
# Quotes to the screen at 1,000 quotes/s: Expert Advisor write -> the page's painted frame, p50 and
# p99, against a bare WebKitGTK page in the same run; then with every chart window open.
# Needs automation, which only test builds have: an optimised test build in a folder of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/bench-latency}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNELLO_TEST_BUILD=ON -DVARNELLO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-8}" --target desktop_tick_latency varnello-desktop
echo "== desktop_tick_latency"
apps/desktop/native/tests/with_display.sh "$build/apps/desktop/desktop_tick_latency"
