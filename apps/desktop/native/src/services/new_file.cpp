#include "services/new_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <random>

namespace varnello::desktop {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Moves `from` to `to` in the folder `dir` unless `to` exists. Filesystems without
// RENAME_NOREPLACE get the same guarantee from link(), which also refuses an existing target.
std::error_code move_if_free(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return last_error();
  ::unlinkat(dir, from.c_str(), 0);
  return {};
}

struct TempFile {
  std::string name;
  int fd = -1;
};

std::expected<TempFile, std::error_code> create_temp(int dir, mode_t mode) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t salt = std::random_device{}();
  for (int tries = 0; tries < 100; ++tries) {
    TempFile t;
    t.name = fmt::format(".tmp-{}-{}-{:x}", ::getpid(), counter.fetch_add(1), salt);
    t.fd = ::openat(dir, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (t.fd >= 0) return t;
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// The folder opened for the *at calls, closed when dropped.
struct OpenFolder {
  int fd = -1;
  explicit OpenFolder(const std::filesystem::path& folder)
      : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::error_code write_all(int fd, Bytes bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// The name of a temporary file in `dir` with all of `bytes` in it, flushed and closed; removed
// again on failure.
std::expected<std::string, std::error_code> write_temp(int dir, Bytes bytes, const WriteFn& write, mode_t mode = 0666) {
  auto temp = create_temp(dir, mode);
  if (!temp) return std::unexpected(temp.error());
  std::error_code ec = write(temp->fd, bytes);
  if (!ec && ::fsync(temp->fd) != 0) ec = last_error();
  if (::close(temp->fd) != 0 && !ec) ec = last_error();
  if (ec) {
    ::unlinkat(dir, temp->name.c_str(), 0);
    return std::unexpected(ec);
  }
  return temp->name;
}

}  // namespace

std::error_code write_file_replacing_at(int folder, std::string_view name, Bytes bytes, const WriteFn& write,
                                        mode_t mode) {
  auto temp = write_temp(folder, bytes, write, mode);
  if (!temp) return temp.error();
  if (::renameat(folder, temp->c_str(), folder, std::string(name).c_str()) != 0) {
    const std::error_code ec = last_error();
    ::unlinkat(folder, temp->c_str(), 0);
    return ec;
  }
  return {};
}

std::error_code write_file_replacing(const std::filesystem::path& folder, std::string_view name, Bytes bytes,
                                     const WriteFn& write, mode_t mode) {
  const OpenFolder dir(folder);
  if (dir.fd < 0) return last_error();
  return write_file_replacing_at(dir.fd, name, bytes, write, mode);
}

std::expected<std::string, std::error_code> write_new_file(const std::filesystem::path& folder, Bytes bytes,
                                                           const NameFn& names, const WriteFn& write) {
  const OpenFolder dir(folder);
  if (dir.fd < 0) return std::unexpected(last_error());
  auto temp = write_temp(dir.fd, bytes, write);
  if (!temp) return std::unexpected(temp.error());
  std::error_code ec;
  for (std::uint32_t attempt = 0;; ++attempt) {
    const std::optional<std::string> name = names(attempt);
    if (!name) {
      ec = std::make_error_code(std::errc::file_exists);
      break;
    }
    ec = move_if_free(dir.fd, *temp, *name);
    if (!ec) return *name;
    if (ec != std::errc::file_exists) break;
  }
  ::unlinkat(dir.fd, temp->c_str(), 0);
  return std::unexpected(ec);
}

bool is_plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

mt5_bridge_core::Result<std::filesystem::path> join_component(const std::filesystem::path& folder,
                                                             std::string_view name, std::string_view refusal) {
  if (!is_plain_component(name)) return mt5_bridge_core::fail(std::string(refusal));
  return folder / name;
}

}  // namespace varnello::desktop
