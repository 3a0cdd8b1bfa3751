#!/usr/bin/env bash
# Runs a command under a display of its own (Xvfb), a D-Bus session and scratch home folders,
# so display tests can run in parallel and leave nothing behind.
set -euo pipefail
scratch=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch"/{home,data,cache,config,runtime}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime"
# The tests read what X tools print (window titles in UTF-8): the same locale whatever the caller's.
export LC_ALL=C.UTF-8
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1 MESA_SHADER_CACHE_DISABLE=true

# -displayfd picks a free display number and reports it.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [[ -s "$scratch/display" ]] && break
  sleep 0.05
done
if [[ ! -s "$scratch/display" ]]; then
  echo "Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"

set +e
dbus-run-session -- "$@"
status=$?
set -e
exit $status
