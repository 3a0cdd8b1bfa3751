#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian packages and the npm lock file.
# Safe to run again: it only installs what is missing and never prompts.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

debian_packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # core library
  libasio-dev libsimdjson-dev libfmt-dev libspdlog-dev libsqlitecpp-dev libsqlite3-dev
  uuid-dev libcurl4-openssl-dev libcpp-httplib-dev
  # desktop program
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev libayatana-appindicator3-dev
  libbrotli-dev xdg-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils dbus dbus-x11 gnome-keyring webkit2gtk-driver
  # web interface
  nodejs npm chromium
)

sudo_cmd=()
if [[ "$(id -u)" -ne 0 ]]; then sudo_cmd=(sudo); fi

missing=()
for pkg in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

# nodejs/npm may come from outside Debian on a developer machine; a working node and npm is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for pkg in "${missing[@]}"; do
    [[ "$pkg" == nodejs || "$pkg" == npm ]] || filtered+=("$pkg")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  echo "bootstrap: installing Debian packages: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "bootstrap: Debian packages present"
fi

ui="$root/apps/desktop/ui"
if [[ -f "$ui/package-lock.json" ]]; then
  stamp="$ui/node_modules/.bootstrap-lock"
  if [[ -f "$stamp" ]] && cmp -s "$stamp" "$ui/package-lock.json"; then
    echo "bootstrap: npm packages present"
  else
    echo "bootstrap: npm ci in apps/desktop/ui"
    (cd "$ui" && npm ci --no-audit --no-fund)
    cp "$ui/package-lock.json" "$stamp"
  fi
fi

echo "bootstrap: done"
