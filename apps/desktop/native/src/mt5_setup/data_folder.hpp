#pragma once
// A terminal's files come from a Wine prefix and are hostile like any peer's value: set-up reads
// and writes them only below the terminal's data folder, and never through a link. Each
// component below the data folder is opened from the one above it with O_NOFOLLOW, so a link
// (to a folder elsewhere or not) is refused rather than followed, and a name such as ".." never
// climbs out. The data folder itself is opened as it is named.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"

namespace varnello::desktop::mt5_setup {

// An open descriptor, closed when dropped.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// "Refused: {path} is a link. ..." and "Refused: {path} leads outside ...": the texts of the
// errors of kind `refused` below.
std::string link_refusal(const std::filesystem::path& path);
std::string outside_refusal(const std::filesystem::path& path);

// The folder `dir` (`root` itself or a path below it, as callers build them from `root`), reached
// from `root` one component at a time. With `create`, missing folders are made on the way.
// Errors: of kind `refused` for a link or a component that is no plain name (or `dir` not below
// `root`); else the system's text.
mt5_bridge_core::Result<OwnedFd> open_folder_within(const std::filesystem::path& root, const std::filesystem::path& dir,
                                                    bool create = false);

// The file `name` of an open folder, for reading: a regular file and no link (`shown` is its
// path for the error texts). Errors as above; a folder or a device is the system's EISDIR or
// EINVAL text.
mt5_bridge_core::Result<OwnedFd> open_file_in(int folder, const std::filesystem::path& shown, std::string_view name);

// Up to `most` bytes read from `fd` from where it stands (EINTR retried); fewer at the end of
// the file. Error: the system's text.
mt5_bridge_core::Result<std::string> read_at_most(int fd, std::size_t most);

// The names in an open folder but "." and "..", in the order the system lists them; none when
// it cannot be listed.
std::vector<std::string> folder_names(int folder);

}  // namespace varnello::desktop::mt5_setup
