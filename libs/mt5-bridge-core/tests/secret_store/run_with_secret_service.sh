#!/bin/sh
# Runs the secret store test program against a private Secret Service: a D-Bus session of its own
# with an unlocked keyring whose files live in a scratch home, removed afterwards. Without the
# tools the program still runs and skips the keyring tests, printing why.
set -u
program="$1"
shift

if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  VARNELLO_SECRET_SERVICE_SKIP_REASON="dbus-run-session or gnome-keyring-daemon is not installed" exec "$program" "$@"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"

# Each run gets its own session: the first-use test must be its process's first keyring call.
session() {
  dbus-run-session -- sh -c '
    if printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
      export VARNELLO_SECRET_SERVICE=running
    else
      export VARNELLO_SECRET_SERVICE_SKIP_REASON="gnome-keyring-daemon did not start"
    fi
    exec "$@"' sh "$@"
}

session "$program" "$@" || exit 1
VARNELLO_SECRET_SERVICE_FIRST_USE=1 session "$program" --gtest_filter='OsKeychain.StaysUnavailable*' || exit 1
