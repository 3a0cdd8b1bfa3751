#pragma once

// Screenshots attached to journal trades, kept as plain image files in a folder tree below the
// journal folder (user_folders.hpp), so the user can browse them with a file manager:
//
//   <root>/Live/<account>/<position id>/<kind>-<createdMs>.<png|jpg|webp>
//   <root>/Backtest/<backtest id, lower case>/<position id>/<kind>-<createdMs>.<ext>
//
// There is no index: every listing is rebuilt from the tree and the file names, and a
// screenshot's id is its path below the root with the scope word in lower case
// ("live/501/77/entry-1000.png"). Files and folders that do not fit these names are foreign and
// invisible to the store.
//
// Every function here blocks on the disk: the dispatcher runs the four IPC commands on the
// blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "services/new_file.hpp"
#include "services/request.hpp"
#include "services/user_folders.hpp"

namespace varnello::desktop::journal_shots {

inline constexpr std::size_t kMaxShotBytes = 8'388'608;
inline constexpr std::size_t kMaxShotsPerTrade = 12;

// One screenshot as the interface sees it.
struct Shot {
  std::string id;
  std::int64_t account = 0;  // 0 for a backtest screenshot
  std::int64_t position_id = 0;
  std::string kind;  // "entry", "exit" or "manual"
  std::string mime;  // "image/png", "image/jpeg" or "image/webp"
  std::uint64_t size = 0;
  std::int64_t created_ms = 0;

  // {"id","account","positionId","kind","mime","size","createdMs"}, every key always present.
  void write(mt5_bridge_core::json::Writer& w) const;
  friend bool operator==(const Shot&, const Shot&) = default;
};

// Whose trades a screenshot belongs to: a live account or a backtest.
class Owner {
 public:
  // scope "backtest": a 36-character UUID text (any hex case, kept in lower case), else "Unknown
  // backtest"; scope "live": a positive account number (see parse_account), else "Unknown MT5
  // account"; any other scope (byte for byte, so "Live" too): "Unknown screenshot scope".
  static mt5_bridge_core::Result<Owner> parse(std::string_view scope, std::string_view owner);

  std::int64_t account() const { return live_ ? account_ : 0; }
  std::string_view scope_word() const { return live_ ? "live" : "backtest"; }
  // The account in decimal or the lower-case backtest id.
  const std::string& text() const { return text_; }
  // root/"Live"/<account> or root/"Backtest"/<backtest id>.
  std::filesystem::path dir(const std::filesystem::path& root) const;

  friend bool operator==(const Owner&, const Owner&) = default;

 private:
  bool live_ = true;
  std::int64_t account_ = 0;
  std::string text_;
};

// 1 to 19 ASCII digits without a leading zero, above 0 and within the 64-bit signed range.
std::optional<std::int64_t> parse_account(std::string_view text);

struct FileName {
  std::string kind;
  std::int64_t created_ms = 0;
  std::string mime;
  friend bool operator==(const FileName&, const FileName&) = default;
};
// kind-<1 to 16 digits>.<png|jpg|webp>, the kind one of "entry", "exit", "manual".
std::optional<FileName> parse_file(std::string_view name);

struct ShotId {
  Owner owner;
  std::int64_t position_id = 0;
  std::string file_name;
};
// scope/owner/positionId/file name, exactly four parts, each as its reader wants it.
std::optional<ShotId> parse_id(std::string_view id);

// The file an id names, or "Unknown screenshot".
mt5_bridge_core::Result<std::filesystem::path> path_of(const std::filesystem::path& root, std::string_view id);

// The Shot of one file (its last component a screenshot name, a regular file once symbolic
// links are followed), or nothing.
std::optional<Shot> shot_at(const Owner& owner, std::int64_t position_id, const std::filesystem::path& file);

// The screenshots of one trade folder, by createdMs then id; a missing folder gives none.
std::vector<Shot> shots_in(const Owner& owner, std::int64_t position_id, const std::filesystem::path& trade_dir);

// The screenshots of all the owner's trades, trade folders in the order the folder lists them.
std::vector<Shot> shots_of(const std::filesystem::path& root, const Owner& owner);

// With an owner: that owner's screenshots (Owner::parse's message on a bad one). Without: every
// live account's for scope "live"; "Choose a backtest" for any other scope.
mt5_bridge_core::Result<std::vector<Shot>> list(const std::filesystem::path& root, std::string_view scope,
                                                const std::optional<std::string>& owner);

// The file's bytes; "Unknown screenshot" for a bad id, "This screenshot is no longer on this
// computer" when it cannot be read.
mt5_bridge_core::Result<std::vector<std::uint8_t>> read(const std::filesystem::path& root, std::string_view id);

// Removes the file, then the trade folder and the owner folder when they are left empty. Errors:
// "Unknown screenshot" (a bad id, or no such file); "Could not delete the screenshot: {}".
mt5_bridge_core::Status remove(const std::filesystem::path& root, std::string_view id);

// Saves one picture. Errors, in the order checked: "Unknown trade" (position id 0 or less);
// "Unknown screenshot kind: {}"; "The screenshot is too large" (empty or above 8 MiB); "Not a
// PNG, JPEG or WebP image"; "Could not create {}: {}"; "12 screenshots is the most per trade"
// (an entry or exit picture that replaces the trade's earlier one does not count that one);
// "Could not save the screenshot: {}" (the write failed); "Could not save the screenshot" (the
// written name is not a screenshot name, e.g. a created time above 16 digits).
// The file is named kind-<created>.<ext> with created (negative: 0) raised by one while the name
// is taken, and is complete before it appears under that name. Only then does a new entry or exit
// picture remove the trade's earlier one of its kind, so a failed save leaves it in place.
mt5_bridge_core::Result<Shot> save(const std::filesystem::path& root, const Owner& owner, std::int64_t position_id,
                                   std::string_view kind, Bytes bytes, std::int64_t created_ms,
                                   const WriteFn& write = write_all);

// IPC `journal_shot_save` (raw body; headers "x-scope", "x-owner", "x-position", "x-kind",
// "x-created"; async): the new Shot. Errors, in order: "Expected image bytes" (JSON instead of a
// raw body); "The image is larger than 32 MiB"; the owner's message; "Unknown trade" (x-position
// not a signed decimal number); "Invalid time" (x-created present but not a signed decimal
// number; absent or empty means now); the folder lookup's text; then save's.
mt5_bridge_core::Result<Shot> journal_shot_save(const UserFolders& folders, const RawBody& body,
                                                const RequestHeaders& headers, const WriteFn& write = write_all);

// IPC `journal_shot_list` {scope, owner (optional)} (async): list below the journal folder.
mt5_bridge_core::Result<std::vector<Shot>> journal_shot_list(const UserFolders& folders, std::string_view scope,
                                                             const std::optional<std::string>& owner);

// IPC `journal_shot_read` {id} (async): the file's bytes, answered as a raw byte response.
mt5_bridge_core::Result<std::vector<std::uint8_t>> journal_shot_read(const UserFolders& folders, std::string_view id);

// IPC `journal_shot_delete` {id} (async): null on success.
mt5_bridge_core::Status journal_shot_delete(const UserFolders& folders, std::string_view id);

}  // namespace varnello::desktop::journal_shots
