# Sourced by the set-up scripts: a download that fails on a passing network fault gets one more
# try (apt, npm and debootstrap all fail as a whole, so running the command again is safe).
retry_once() {
  "$@" && return 0
  echo "'$*' failed; trying once more" >&2
  "$@"
}
