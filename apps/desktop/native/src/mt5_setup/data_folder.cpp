/*
 * Opens folders and files below a root folder and reads bytes or names from the descriptors that
 * result. A path is first compared with the root as text, which yields its remaining components;
 * these are then opened one after the other, each relative to the descriptor of the folder above
 * it. Callers pass the folder descriptor gained this way on to open a file in it or to list its
 * names. Failures carry either a refusal text or the system's message.
 */
#include "mt5_setup/data_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "services/new_file.hpp"
#include "services/snapshots.hpp"

namespace varnello::desktop::mt5_setup {
namespace fs = std::filesystem;
using mt5_bridge_core::ErrorKind;
using mt5_bridge_core::fail;
using mt5_bridge_core::Result;

namespace {

std::string system_text(int err) { return std::generic_category().message(err); }

// Looks at the entry itself, not at what it points to. It only picks the error text after an open
// has failed; O_NOFOLLOW has already kept the link from being followed. An entry that cannot be
// examined counts as no link.
bool is_link(int folder, const std::string& name) {
  struct stat st{};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The components of `dir` after those of `root`, each a plain name; empty for `root` itself.
Result<std::vector<std::string>> components_below(const fs::path& root, const fs::path& dir) {
  // Compared as text, with nothing resolved on disk: root "/a/b" and dir "/a/b/c/d" leave "c" and
  // "d", while dir "/a/x" is refused at "x".
  auto r = root.begin(), d = dir.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    if (d == dir.end() || *d != *r) return fail(outside_refusal(dir), ErrorKind::refused);
    ++d;
  }
  std::vector<std::string> parts;
  for (; d != dir.end(); ++d) {
    if (d->empty()) continue;
    if (!is_plain_component(d->native())) return fail(outside_refusal(dir), ErrorKind::refused);
    parts.push_back(d->native());
  }
  return parts;
}

Result<OwnedFd> open_child_folder(int at, const fs::path& shown, const std::string& name, bool create) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(at, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST is no failure: another process may have made the folder since the first open. The
    // second open then decides, again without following a link.
    if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(system_text(errno));
    fd = ::openat(at, name.c_str(), kFlags);
  }
  if (fd < 0) {
    // Kept before is_link, whose own system call may overwrite errno.
    const int err = errno;
    if (is_link(at, name)) return fail(link_refusal(shown), ErrorKind::refused);
    return fail(system_text(err));
  }
  return OwnedFd(fd);
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  // Without this check a self-move would close the very descriptor it should keep. The source is
  // left at -1, so its destructor closes nothing.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string link_refusal(const fs::path& path) {
  return fmt::format(
      "Refused: {} is a link. Varnello reads and writes only inside the MetaTrader 5 data folder and follows no "
      "link there; put the real folder or file in its place.",
      path_text(path));
}

std::string outside_refusal(const fs::path& path) {
  return fmt::format("Refused: {} leads outside the MetaTrader 5 data folder.", path_text(path));
}

Result<OwnedFd> open_folder_within(const fs::path& root, const fs::path& dir, bool create) {
  MT5_TRY_ASSIGN(const std::vector<std::string> parts, components_below(root, dir));
  // No O_NOFOLLOW here: the root may itself be a link, and only the components below it may not.
  OwnedFd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return fail(system_text(errno));
  fs::path shown = root;
  for (const std::string& part : parts) {
    shown /= part;
    // The child is opened relative to `at` before the assignment closes that parent.
    MT5_TRY_ASSIGN(at, open_child_folder(at.get(), shown, part, create));
  }
  return at;
}

Result<OwnedFd> open_file_in(int folder, const fs::path& shown, std::string_view name) {
  const std::string plain(name);
  if (!is_plain_component(plain)) return fail(outside_refusal(shown), ErrorKind::refused);
  // Not blocking: a pipe planted under a file's name must not hang the open.
  OwnedFd fd(::openat(folder, plain.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    if (is_link(folder, plain)) return fail(link_refusal(shown), ErrorKind::refused);
    return fail(system_text(err));
  }
  struct stat st{};
  // The type is taken from the open descriptor, not from the name, so it describes the file that
  // will be read even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(system_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(system_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(system_text(EINVAL));
  return fd;
}

Result<std::string> read_at_most(int fd, std::size_t most) {
  std::string bytes;
  constexpr std::size_t kChunk = 64 * 1024;
  while (bytes.size() < most) {
    const std::size_t old = bytes.size();
    // Grows by one chunk but never past `most`: with a limit of 100000 the first read asks for
    // 65536 bytes and, if that is filled, the second for 34464.
    bytes.resize(old + std::min(kChunk, most - old));
    const ssize_t n = ::read(fd, bytes.data() + old, bytes.size() - old);
    if (n < 0) {
      // Drops the unfilled part first, so that a retry after EINTR appends at the same place.
      bytes.resize(old);
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    bytes.resize(old + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return bytes;
}

std::vector<std::string> folder_names(int folder) {
  std::vector<std::string> names;
  // closedir also closes the descriptor it was given, so the listing works on a duplicate and the
  // caller's stays open.
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return names;
  }
  // The copy shares the original's offset: start at the beginning whatever was listed before.
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

}  // namespace varnello::desktop::mt5_setup
