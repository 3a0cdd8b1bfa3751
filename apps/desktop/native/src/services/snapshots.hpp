#pragma once

// Chart snapshots: PNG pictures that the interface sends, kept directly in the snapshot folder
// (see user_folders.hpp), and the commands that open that folder and the journal folder.
//
// The dispatcher answers all three before it returns. `save_snapshot` writes one file of at most
// 25 MiB; it is a plain blocking function and may as well be posted to the blocking pool.

#include <string>

#include "mt5_bridge_core/error/error.hpp"
#include "services/new_file.hpp"
#include "services/opener.hpp"
#include "services/request.hpp"
#include "services/user_folders.hpp"

namespace varnello::desktop {

inline constexpr std::size_t kMinSnapshotBytes = 8;
inline constexpr std::size_t kMaxSnapshotBytes = 26'214'400;

// True for 5 to 124 bytes ending in ".png", not beginning with ".", every byte before ".png" an
// ASCII letter, digit, ".", "_" or "-".
bool is_snapshot_file_name(std::string_view name);

// IPC `save_snapshot` (raw body, header "x-file-name"): writes the PNG into the snapshot folder,
// creating the folder, and returns the written file's full path (invalid UTF-8 replaced by
// U+FFFD). An existing file is never replaced: when the name is taken, "-2", "-3", ... goes
// before ".png" and the path says which name was used.
// Errors, in the order checked: "Expected image bytes" (JSON instead of a raw body); "The image
// is larger than 32 MiB"; "Not a PNG image" (below 8 or above 26,214,400 bytes, or no PNG
// signature); "Invalid file name"; the folder lookup's text; the system's error text alone
// (creating the folder, writing the file).
mt5_bridge_core::Result<std::string> save_snapshot(const UserFolders& folders, const RawBody& body,
                                                   const RequestHeaders& headers, const WriteFn& write = write_all);

// IPC `open_snapshot_folder` (no arguments, sync): creates and opens the snapshot folder.
mt5_bridge_core::Status open_snapshot_folder(const UserFolders& folders, Spawner& spawner);

// IPC `open_journal_folder` (no arguments, sync): creates and opens the journal folder.
mt5_bridge_core::Status open_journal_folder(const UserFolders& folders, Spawner& spawner);

// A path as text for the interface, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace varnello::desktop
