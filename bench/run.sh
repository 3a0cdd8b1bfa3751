#!/usr/bin/env bash
# Runs every benchmark program of a release build; each prints one line per figure.
set -euo pipefail
build="${1:-build/release}"
shopt -s nullglob
status=0
for program in "$build"/bench/bench_*; do
  [[ -x "$program" ]] || continue
  echo "== $(basename "$program")"
  "$program" || status=1
done
exit $status
