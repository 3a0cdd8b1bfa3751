#!/usr/bin/env bash
# Proves the README on a bare Debian 12: builds a minimal root with debootstrap from this machine's
# own Debian mirror, puts a clean clone of the committed work in it, and there, with LANG unset:
#   - installs git and make as the README says;
#   - as a normal user without sudo, `make test` must stop and name the packages to install;
#   - as root, `make test` must pass and leave nothing in the home or temporary folders;
#   - as root, `make run` under xvfb-run must reach the point where the program listens.
# Then it removes the root. Needs root on this machine (for debootstrap and chroot).
#
#   tools/fresh-check.sh [--skip-run]     --skip-run leaves out the `make run` check
#
# Environment: FRESH_KEEP=1 keeps the root for a look after a failure (unmounted);
# FRESH_DIR sets the folder the root is made in (default: a new one under /var/tmp).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
check_run=1
for arg in "$@"; do
  case "$arg" in
    --skip-run) check_run=0 ;;
    *) echo "usage: $0 [--skip-run]" >&2; exit 2 ;;
  esac
done

if [[ "$(id -u)" -ne 0 ]]; then
  echo "fresh-check: needs root (debootstrap, chroot and mounts)" >&2
  exit 1
fi

started=$SECONDS
timings=()
phase_start=0
phase() { phase_start=$SECONDS; echo; echo "== fresh-check: $1"; }
phase_done() { timings+=("$(printf '%-34s %5d s' "$1" $((SECONDS - phase_start)))"); }

# shellcheck source=tools/retry-once.sh
. "$repo/tools/retry-once.sh"

# This machine's Debian mirror: the URI of the apt source that carries the release itself.
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] || continue
  mirror=$(awk '
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") found = 1 }
    /^$/ { if (found && uri != "") { print uri; exit } uri = ""; found = 0 }
    END { if (found && uri != "") print uri }' "$f" | head -n1)
  [[ -n "$mirror" ]] && break
done
if [[ -z "$mirror" ]]; then
  mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
fi
if [[ -z "$mirror" ]]; then
  echo "fresh-check: no apt source for bookworm found on this machine" >&2
  exit 1
fi

host_missing=()
command -v debootstrap >/dev/null || host_missing+=(debootstrap)
command -v ip >/dev/null || host_missing+=(iproute2)
if ((${#host_missing[@]})); then
  phase "installing ${host_missing[*]} on this machine"
  retry_once apt-get update -q
  retry_once env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${host_missing[@]}"
  phase_done "host packages"
fi

parent="${FRESH_DIR:-}"
if [[ -z "$parent" ]]; then parent=$(mktemp -d /var/tmp/varnello-fresh.XXXXXX); fi
rootfs="$parent/root"
mounts=()

processes_in_root() {
  local p link
  for p in /proc/[0-9]*; do
    link=$(readlink "$p/root" 2>/dev/null) || continue
    [[ "$link" == "$rootfs" ]] && echo "${p#/proc/}"
  done
  return 0
}

cleanup() {
  local status=$?
  set +e
  # Whatever the checks started inside the root ends with it.
  local pids
  pids=$(processes_in_root)
  if [[ -n "$pids" ]]; then
    kill $pids 2>/dev/null
    for _ in $(seq 1 50); do [[ -z "$(processes_in_root)" ]] && break; sleep 0.1; done
    pids=$(processes_in_root)
    [[ -n "$pids" ]] && kill -9 $pids 2>/dev/null
  fi
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}"
  done
  if grep -q " $rootfs[/ ]" /proc/mounts 2>/dev/null; then
    echo "fresh-check: something is still mounted under $rootfs; leaving it in place" >&2
  elif [[ "${FRESH_KEEP:-0}" == 1 && $status -ne 0 ]]; then
    echo "fresh-check: root kept in $rootfs"
  else
    rm -rf --one-file-system "$parent"
  fi
  echo
  echo "== fresh-check timings"
  printf '  %s\n' "${timings[@]}"
  printf '  %-34s %5d s\n' "total" $((SECONDS - started))
  if ((status == 0)); then echo "fresh-check: passed"; else echo "fresh-check: FAILED (exit $status)"; fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

phase "debootstrap --variant=minbase bookworm from $mirror"
mkdir -p "$rootfs"
if ! debootstrap --variant=minbase bookworm "$rootfs" "$mirror" >"$parent/debootstrap.log" 2>&1; then
  echo "fresh-check: debootstrap failed; trying once more" >&2
  tail -n 20 "$parent/debootstrap.log" >&2
  rm -rf --one-file-system "$rootfs"
  mkdir -p "$rootfs"
  debootstrap --variant=minbase bookworm "$rootfs" "$mirror" >"$parent/debootstrap.log" 2>&1 ||
    { tail -n 40 "$parent/debootstrap.log" >&2; exit 1; }
fi
phase_done "debootstrap"

# The same Debian sources as this machine (the release, its updates and security), nothing else.
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] && grep -q 'debian-archive-keyring' "$f" && cp "$f" "$rootfs/etc/apt/sources.list.d/"
done
if compgen -G "$rootfs/etc/apt/sources.list.d/*.sources" >/dev/null; then rm -f "$rootfs/etc/apt/sources.list"; fi
cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
# This machine's own certificate authorities, which its network may need; Debian's ca-certificates
# takes them into the system store when the README's first step installs it.
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  mkdir -p "$rootfs/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$rootfs/usr/local/share/ca-certificates/"
fi

bind() { mount "$@"; mounts+=("${!#}"); }
bind -t proc proc "$rootfs/proc"
bind -t sysfs sysfs "$rootfs/sys"
bind --bind /dev "$rootfs/dev"
bind --bind /dev/pts "$rootfs/dev/pts"
bind -t tmpfs -o mode=1777 tmpfs "$rootfs/dev/shm"
bind -t tmpfs -o mode=1777 tmpfs "$rootfs/tmp"
# The X and ICE socket folders, which a booted system makes in /tmp at start-up.
install -d -m 1777 "$rootfs/tmp/.X11-unix" "$rootfs/tmp/.ICE-unix"

# Only committed work goes in.
git clone --quiet --no-hardlinks "$repo" "$rootfs/root/varnello"
echo "fresh-check: clone of $(git -C "$rootfs/root/varnello" log -1 --format='%h %s')"

# A command in the root with a bare environment: no LANG, no LC_*, nothing from this machine.
# Node.js from the npm registry trusts only its own list of authorities: where this machine points
# it at the system store, so does the root.
in_root() {
  chroot "$rootfs" /usr/bin/env -i HOME=/root TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${NODE_EXTRA_CA_CERTS:+NODE_EXTRA_CA_CERTS="$NODE_EXTRA_CA_CERTS"} "$@"
}
# Output with the seconds since the check started, so the log shows where the time goes.
stamped() { while IFS= read -r line; do printf '[%4d] %s\n' $((SECONDS - started)) "$line"; done; }

phase "README: apt-get install git make"
in_root bash -c '. /root/varnello/tools/retry-once.sh
  retry_once apt-get update -q && retry_once env DEBIAN_FRONTEND=noninteractive apt-get install -y -q git make' 2>&1 | stamped
phase_done "apt: git make"

phase "bootstrap as a normal user without sudo"
in_root useradd --create-home trader
git clone --quiet --no-hardlinks "$repo" "$rootfs/home/trader/varnello"
in_root chown -R trader:trader /home/trader/varnello
set +e
user_out=$(in_root runuser -u trader -- env HOME=/home/trader bash -c 'cd ~/varnello && make test' 2>&1)
user_status=$?
set -e
echo "$user_out"
if ((user_status == 0)) || ! grep -q "needs root or sudo" <<<"$user_out" || ! grep -q "apt-get install .*chromium" <<<"$user_out"; then
  echo "fresh-check: without root and sudo, make test did not stop naming the packages to install" >&2
  exit 1
fi
rm -rf "$rootfs/home/trader/varnello"
phase_done "normal user without sudo"

# What is in the home and temporary folders before the tests, to find what they leave behind.
outside() { in_root find /root /tmp /var/tmp -mindepth 1 -maxdepth 2 -path /root/varnello -prune -o -print | sort; }
before=$(outside)

phase "README: make test (as root, LANG unset)"
set +e
in_root bash -c 'cd /root/varnello && make test' 2>&1 | stamped | tee "$parent/make-test.log"
test_status=${PIPESTATUS[0]}
set -e
mark() { grep -m1 -E "$1" "$parent/make-test.log" | sed -E 's/^\[ *([0-9]+)\].*/\1/'; }
# Where the time went, from the log's own markers.
t_apt=$(mark 'bootstrap: installing Debian packages') t_node=$(mark 'bootstrap: Node.js ')
t_ui=$(mark 'bootstrap: npm ci in apps/desktop/ui') t_done=$(mark 'bootstrap: done')
t_ctest=$(mark '^\[ *[0-9]+\] Test project ') t_uici=$(mark '== type-check')
t_end=$(tail -n1 "$parent/make-test.log" | sed -E 's/^\[ *([0-9]+)\].*/\1/')
span() { [[ -n "$2" && -n "$3" ]] && timings+=("$(printf '  %-32s %5d s' "$1" $(($3 - $2)))"); return 0; }
phase_done "make test"
span "bootstrap: apt + node toolchain" "$t_apt" "$t_node"
span "bootstrap: npm ci (interface)" "$t_ui" "$t_done"
span "interface build + native build" "$t_done" "$t_ctest"
span "ctest" "$t_ctest" "$t_uici"
span "interface checks (npm run ci)" "$t_uici" "$t_end"
if ((test_status != 0)); then
  echo "fresh-check: make test failed in the fresh root (exit $test_status)" >&2
  exit 1
fi
after=$(outside)
left=$(comm -13 <(echo "$before") <(echo "$after") || true)
if [[ -n "$left" ]]; then
  echo "fresh-check: make test left files outside the project (in /root, /tmp or /var/tmp):" >&2
  echo "$left" >&2
  exit 1
fi

if ((check_run)); then
  phase "README: make run under xvfb-run, until the program listens"
  run_log="$rootfs/tmp/make-run.log"
  # A network of its own (loopback only; everything is installed by now): the program's fixed
  # bridge port may be taken on this machine.
  unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh \
    chroot "$rootfs" /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    setsid bash -c 'cd /root/varnello && exec xvfb-run -a make run' >"$run_log" 2>&1 </dev/null &
  run_pid=$!
  listening=0
  # Bounded wait: the release build comes first.
  deadline=$((SECONDS + 1200))
  while ((SECONDS < deadline)); do
    if grep -q "bridge core listening" "$run_log"; then listening=1; break; fi
    grep -q "Failed to start MT5 TCP server" "$run_log" && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 1
  done
  tail -n 40 "$run_log"
  # setsid made the run its own process group: stop it and everything it started.
  kill -- -"$run_pid" 2>/dev/null || kill "$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
  phase_done "make run (until listening)"
  if ((!listening)); then
    echo "fresh-check: make run did not reach the point where the program listens" >&2
    exit 1
  fi
fi
