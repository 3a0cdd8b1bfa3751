/*
 * Takes a PNG picture from the interface into the snapshot folder, and opens that folder or the
 * journal folder. A save passes from the body checks to the header's file name and on to the
 * folder lookup, and creates nothing until all of them have passed. The two open commands only
 * look up their folder and leave creating it to open_folder.
 */
#include "services/snapshots.hpp"

#include <glib.h>


#include <algorithm>

#include "services/image_format.hpp"

namespace varnello::desktop {

using mt5_bridge_core::fail;
using mt5_bridge_core::Result;
using mt5_bridge_core::Status;

bool is_snapshot_file_name(std::string_view name) {
  // The shortest name is one character and the ending, as in "a.png".
  if (name.size() < 5 || name.size() > 124 || !name.ends_with(".png") || name.starts_with(".")) return false;
  const std::string_view stem = name.substr(0, name.size() - 4);
  return std::ranges::all_of(stem, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  // GLib returns a new string that the caller owns, hence the copy and the g_free.
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

Result<std::string> save_snapshot(const UserFolders& folders, const RawBody& body, const RequestHeaders& headers,
                                  const WriteFn& write) {
  // Only a missing body stops here; a raw body of zero bytes goes on and fails as "Not a PNG
  // image".
  if (!body) return fail("Expected image bytes");
  if (body->size() > kMaxImageBodyBytes) return fail(std::string(kImageBodyTooLarge));
  if (body->size() < kMinSnapshotBytes || body->size() > kMaxSnapshotBytes || !is_png(*body)) {
    return fail("Not a PNG image");
  }
  const std::string name = header_str(headers, "x-file-name");
  if (!is_snapshot_file_name(name)) return fail("Invalid file name");
  MT5_TRY_ASSIGN(const auto dir, snapshot_dir(folders));
  // The name form already keeps to one component; the join checks it again where it matters.
  MT5_TRY(join_component(dir, name, "Invalid file name"));

  std::error_code ec;
  // A folder that is already there is no error.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());

  // The interface names the file and a second save under that name replaces the first; the
  // rename makes the replacement all-or-nothing.
  if (const auto written = write_file_replacing(dir, name, *body, write)) return fail(written.message());
  return path_text(dir / name);
}

Status open_snapshot_folder(const UserFolders& folders, Spawner& spawner) {
  MT5_TRY_ASSIGN(const auto dir, snapshot_dir(folders));
  return open_folder(spawner, dir);
}

Status open_journal_folder(const UserFolders& folders, Spawner& spawner) {
  MT5_TRY_ASSIGN(const auto dir, journal_shots_dir(folders));
  return open_folder(spawner, dir);
}

}  // namespace varnello::desktop
