#!/bin/sh
# Runs a whole test program in one process with every log level on, keeps everything it writes,
# and looks there for the tokens, passwords and codes the tests plant (they all contain
# PLANTED-SECRET). The program must pass, must have logged the lines the suite is known to cause
# (so the sweep looked at real output), and no planted secret may appear.
# Usage: logs_hold_no_tokens.sh PROGRAM [EXPECTED LINE...]; without lines, those of the cloud tests.
set -u
program="$1"
shift
if [ "$#" -eq 0 ]; then
  set -- "moved cloud bridge token from SQLite into the OS keychain" "failed to load cloud config"
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT INT TERM

SPDLOG_LEVEL=trace "$program" >"$log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  cat "$log"
  echo "the cloud test program failed ($status)"
  exit 1
fi
for expected in "$@"; do
  if ! grep -qF "$expected" "$log"; then
    echo "the suite's output lacks \"$expected\": the sweep did not see its logs"
    exit 1
  fi
done
if grep -nF "PLANTED-SECRET" "$log"; then
  echo "a planted token reached the output above"
  exit 1
fi
echo "$(wc -l <"$log") lines of output, no planted token"
