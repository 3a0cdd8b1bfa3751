#pragma once

// Writing a picture into a folder without ever half-writing a file: the bytes go to a hidden
// temporary file first and are moved to their name only when complete. `write_new_file` moves
// only to a name that is still free, so two saves in the same instant both keep their files.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "mt5_bridge_core/error/error.hpp"
#include "services/request.hpp"

namespace varnello::desktop {

// Writes all of `bytes` to the open file `fd`. Tests swap in one that fails like a full disk.
using WriteFn = std::function<std::error_code(int fd, Bytes bytes)>;
std::error_code write_all(int fd, Bytes bytes);

// The candidate file name for the given attempt (0, 1, 2, ...), or nothing when out of names.
using NameFn = std::function<std::optional<std::string>(std::uint32_t attempt)>;

// Writes `bytes` to a temporary file in `folder` (a name beginning with "."), flushes it, then
// moves it to the first candidate name that does not exist; the temporary file never stays
// behind. Result: the name taken, or the system's error (EEXIST when every candidate was taken).
std::expected<std::string, std::error_code> write_new_file(const std::filesystem::path& folder, Bytes bytes,
                                                           const NameFn& names, const WriteFn& write = write_all);

// Writes `bytes` to a temporary file in `folder`, flushes it, then renames it over `name`, so a
// reader sees either the old file or the complete new one and a failed write leaves the old one.
// The new file has `mode` (before the umask).
std::error_code write_file_replacing(const std::filesystem::path& folder, std::string_view name, Bytes bytes,
                                     const WriteFn& write = write_all, mode_t mode = 0666);

// The same in the open folder `folder`, so a caller that reached the folder without following
// links writes exactly there.
std::error_code write_file_replacing_at(int folder, std::string_view name, Bytes bytes,
                                        const WriteFn& write = write_all, mode_t mode = 0666);

// True when `name` is one plain path component: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_component(std::string_view name);

// `folder` / `name` when `name` is one plain component; otherwise `refusal`, so nothing that
// arrives from the interface can reach outside the folder it is meant for.
mt5_bridge_core::Result<std::filesystem::path> join_component(const std::filesystem::path& folder,
                                                             std::string_view name, std::string_view refusal);

}  // namespace varnello::desktop
