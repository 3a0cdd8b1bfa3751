#!/bin/sh
# The secret store tests' launcher (ctest runs each of them through it): the program runs against
# a private Secret Service, a D-Bus session of its own with an unlocked keyring whose files live in
# a scratch home, removed afterwards. Each run gets its own session, so a test that must be its
# process's first keyring use is. Listing the tests needs no service.
set -u
program="$1"
shift

for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$program" "$@"
done

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed (tools/bootstrap.sh installs it): the keyring cannot be tested" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"

dbus-run-session -- sh -c '
  if ! printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    echo "gnome-keyring-daemon did not start: the keyring cannot be tested" >&2
    exit 1
  fi
  VARNELLO_SECRET_SERVICE=running exec "$@"' sh "$program" "$@"
