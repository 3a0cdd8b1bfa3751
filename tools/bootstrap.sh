#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian packages and the npm lock files.
# Safe to run again: it only installs what is missing and never prompts.
# Needs root or sudo for the Debian packages (none when all are present), and network access to
# Debian's and npm's package registries for whatever is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ui="$root/apps/desktop/ui"
# The pinned Node.js and npm, used where the system's Node.js is older than the interface needs;
# the Makefile puts this folder first on PATH.
toolchain="$root/tools/node"
toolchain_bin="$toolchain/node_modules/.bin"
export PATH="$toolchain_bin:$PATH"
# npm's cache and logs stay in the build tree rather than the home folder.
export npm_config_cache="${npm_config_cache:-$root/build/npm-cache}"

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
  # web interface (Node.js and npm are added below when the system has none that fits)
  chromium ca-certificates
)

# shellcheck source=tools/retry-once.sh
. "$root/tools/retry-once.sh"

# The interface's own requirement ("engines" in its package.json), e.g. ">=20.19".
node_fits() {
  command -v node >/dev/null && command -v npm >/dev/null || return 1
  node -e '
    const want = require(process.argv[1]).engines.node.replace(/^>=\s*/, "").split(".").map(Number);
    const have = process.versions.node.split(".").map(Number);
    for (let i = 0; i < 3; i++) {
      if ((have[i] ?? 0) !== (want[i] ?? 0)) process.exit((have[i] ?? 0) > (want[i] ?? 0) ? 0 : 1);
    }' "$ui/package.json" 2>/dev/null
}

missing=()
for pkg in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
# Any Node.js and npm that fit will do (a developer's may come from elsewhere). Otherwise Debian's
# are installed only to fetch the pinned toolchain: Debian 12's Node.js is too old for the interface.
need_toolchain=0
if ! node_fits; then
  need_toolchain=1
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ "$(id -u)" -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
      echo "bootstrap: these Debian packages are missing, and installing them needs root or sudo:" >&2
      echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
      echo "bootstrap: run that as root (or install sudo), then run this command again." >&2
      exit 1
    fi
    # A terminal can answer sudo's password prompt; elsewhere sudo must not wait for one.
    if [[ -t 0 ]]; then sudo_cmd=(sudo); else sudo_cmd=(sudo -n); fi
  fi
  echo "bootstrap: installing Debian packages: ${missing[*]}"
  retry_once "${sudo_cmd[@]}" apt-get update
  retry_once "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "bootstrap: Debian packages present"
fi

if ((need_toolchain)); then
  stamp="$toolchain/node_modules/.bootstrap-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$stamp" "$toolchain/package-lock.json"; then
    echo "bootstrap: the system's Node.js ($(node --version 2>/dev/null || echo none)) is older than the interface needs; npm ci in tools/node"
    # No install scripts: the packages are the pinned binaries themselves, checked against the lock.
    (cd "$toolchain" && retry_once npm ci --ignore-scripts --no-audit --no-fund)
    # Debian 12's npm does not link a command named "node": link the three commands here.
    mkdir -p "$toolchain_bin"
    for node_bin in "$toolchain"/node_modules/node-linux-*/bin/node; do
      ln -sf "../${node_bin#"$toolchain/node_modules/"}" "$toolchain_bin/node"
    done
    ln -sf ../npm/bin/npm-cli.js "$toolchain_bin/npm"
    ln -sf ../npm/bin/npx-cli.js "$toolchain_bin/npx"
    cp "$toolchain/package-lock.json" "$stamp"
  fi
  hash -r
  if ! node_fits; then
    echo "bootstrap: no fitting Node.js after installing tools/node (found $(node --version 2>/dev/null || echo none))" >&2
    exit 1
  fi
fi
echo "bootstrap: Node.js $(node --version), npm $(npm --version) from $(dirname "$(command -v node)")"

if [[ -f "$ui/package-lock.json" ]]; then
  stamp="$ui/node_modules/.bootstrap-lock"
  if [[ -f "$stamp" ]] && cmp -s "$stamp" "$ui/package-lock.json"; then
    echo "bootstrap: npm packages present"
  else
    echo "bootstrap: npm ci in apps/desktop/ui"
    (cd "$ui" && retry_once npm ci --no-audit --no-fund)
    cp "$ui/package-lock.json" "$stamp"
  fi
fi

echo "bootstrap: done"
