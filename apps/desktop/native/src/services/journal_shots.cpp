/*
 * Keeps a trade journal's pictures as plain files, in a folder per owner and below it one per
 * trade. The file name carries the kind, the time and the format, so a listing is rebuilt from the
 * folders and there is no index to keep in step. Ids have the form scope/owner/position/file and
 * pass through strict parsers before they become a path. Saving and deleting hold a lock on the
 * trade folder, while listing and reading take none. The journal_shot functions at the end find
 * the root folder and hand over to list, read, save and remove.
 */
#include "services/journal_shots.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <limits>
#include <system_error>

#include "mt5_bridge_core/json/fields.hpp"
#include "services/image_format.hpp"

namespace varnello::desktop::journal_shots {

namespace fs = std::filesystem;
using mt5_bridge_core::fail;
using mt5_bridge_core::Result;
using mt5_bridge_core::Status;

namespace {

constexpr std::string_view kUnknownScreenshot = "Unknown screenshot";
// A trade folder holds at most 12 pictures, so this many taken names means foreign files fill the
// numbers; give up rather than walk on.
constexpr std::uint32_t kMaxNameAttempts = 4096;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The whole text has to be a number that fits 64 bits. from_chars also accepts a leading "-", so
// callers that want digits only check for that beforehand.
std::optional<std::int64_t> parse_digits(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A 64-bit signed decimal number with an optional leading "+" or "-".
std::optional<std::int64_t> parse_signed(std::string_view text) {
  // from_chars does not take a "+", so it is removed here. The digit test after it keeps "+-5"
  // from being read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || !is_digit(text.front())) return std::nullopt;
  }
  return parse_digits(text);
}

bool kind_word(std::string_view kind) { return kind == "entry" || kind == "exit" || kind == "manual"; }

std::string file_name_for(std::string_view kind, std::int64_t number, std::string_view extension) {
  return fmt::format("{}-{}.{}", kind, number, extension);
}

// A clock set before 1970 gives 0, since file names hold no sign.
std::int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

bool sorts_before(const Shot& a, const Shot& b) {
  if (a.created_ms != b.created_ms) return a.created_ms < b.created_ms;
  // Pictures of the same millisecond are ordered by id, because the order in which a folder lists
  // its files is not fixed.
  return a.id < b.id;
}

// Saves and deletes in one trade folder take turns through an advisory lock on the folder, so
// the count of 12, the replacement of an entry or exit picture and the removal of an emptied
// folder each see the folder as it is. Other processes are kept safe by the exclusive naming.
class TradeLock {
 public:
  TradeLock() = default;
  explicit TradeLock(const fs::path& trade_dir) { acquire(trade_dir); }
  ~TradeLock() { release(); }
  TradeLock(const TradeLock&) = delete;
  TradeLock& operator=(const TradeLock&) = delete;

  // Gives up a lock already held, so save can call it again after it has created the folder anew.
  // It blocks until the present holder is done.
  void acquire(const fs::path& trade_dir) {
    release();
    // O_CLOEXEC matters for the lock as well: a started program that inherited the descriptor
    // would keep the folder locked after this object is gone.
    fd_ = ::open(trade_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  bool opened() const { return fd_ >= 0; }
  // The folder was removed (by a delete of its last picture) while this waited for its turn.
  bool removed() const {
    struct stat st {};
    // A removed folder lives on behind its open descriptor, but with no links left. A lock on it
    // protects nothing, since the path no longer leads there.
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
  }

 private:
  // Closing the descriptor also drops the flock, so no separate unlock is needed.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

using namespace mt5_bridge_core::json::fields;

// The quoted names are the ones in the JSON, so renaming a member leaves the output as it is.
constexpr auto shot = record("struct Shot", field<&Shot::id>("id"), field<&Shot::account>("account"),
                             field<&Shot::position_id>("positionId"), field<&Shot::kind>("kind"),
                             field<&Shot::mime>("mime"), field<&Shot::size>("size"),
                             field<&Shot::created_ms>("createdMs"));

}  // namespace

void Shot::write(mt5_bridge_core::json::Writer& w) const { write_record<shot>(w, *this); }

std::optional<std::int64_t> parse_account(std::string_view text) {
  // A leading zero would give one number two spellings, so two ids and two folders for one trade.
  if (text.empty() || text.size() > 19 || text.front() == '0' || !std::ranges::all_of(text, is_digit)) return std::nullopt;
  auto value = parse_digits(text);
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

Result<Owner> Owner::parse(std::string_view scope, std::string_view owner) {
  Owner o;
  if (scope == "backtest") {
    // A UUID is 8-4-4-4-12 hex digits, which puts the dashes at 8, 13, 18 and 23 and makes 36
    // characters.
    bool ok = owner.size() == 36;
    for (std::size_t i = 0; ok && i < owner.size(); ++i) {
      ok = (i == 8 || i == 13 || i == 18 || i == 23) ? owner[i] == '-' : is_hex(owner[i]);
    }
    if (!ok) return fail("Unknown backtest");
    o.live_ = false;
    o.text_.reserve(owner.size());
    // Capitals are made small so that both spellings of a UUID lead to one folder and one id.
    for (char c : owner) o.text_.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
    return o;
  }
  if (scope == "live") {
    auto account = parse_account(owner);
    if (!account) return fail("Unknown MT5 account");
    o.live_ = true;
    o.account_ = *account;
    o.text_ = std::to_string(*account);
    return o;
  }
  return fail("Unknown screenshot scope");
}

// `text_` holds only digits, or hex digits and dashes, so it adds exactly one folder level.
fs::path Owner::dir(const fs::path& root) const { return root / (live_ ? "Live" : "Backtest") / text_; }

// Takes names of the form "entry-1700000000000.png". Everything else found in a trade folder is
// thereby no screenshot and stays out of listings and counts.
std::optional<FileName> parse_file(std::string_view name) {
  // The first dot splits the name, so "entry-5.old.png" has the extension "old.png" and is
  // refused.
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = name.substr(dot + 1);
  const auto dash = stem.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view kind = stem.substr(0, dash);
  const std::string_view number = stem.substr(dash + 1);
  if (!kind_word(kind)) return std::nullopt;
  // Sixteen digits always fit 64 bits, so the result of parse_digits can be dereferenced below
  // without a test. Raising the limit beyond 18 would break that.
  if (number.empty() || number.size() > 16 || !std::ranges::all_of(number, is_digit)) return std::nullopt;
  const auto format = format_of_extension(extension);
  if (!format) return std::nullopt;
  return FileName{std::string(kind), *parse_digits(number), std::string(format->mime)};
}

std::optional<ShotId> parse_id(std::string_view id) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = id.find('/', start);
    parts.push_back(id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    // Stops at a fifth part, so a text with many slashes is not split to its end. An empty part,
    // as in "live//7/entry-1.png", is refused by the parsers below.
    if (slash == std::string_view::npos || parts.size() > 4) break;
    start = slash + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  auto owner = Owner::parse(parts[0], parts[1]);
  if (!owner) return std::nullopt;
  auto position = parse_account(parts[2]);
  if (!position || !parse_file(parts[3])) return std::nullopt;
  return ShotId{*std::move(owner), *position, std::string(parts[3])};
}

// The way from an id to a file for reading, deleting and replacing, so a rule added here holds for
// all three.
Result<fs::path> path_of(const fs::path& root, std::string_view id) {
  auto parsed = parse_id(id);
  if (!parsed) return fail(std::string(kUnknownScreenshot));
  // The readers above admit only digits, a UUID and a screenshot name; each join checks again
  // that nothing can climb out of the journal folder.
  MT5_TRY_ASSIGN(const fs::path trade_dir,
                 join_component(parsed->owner.dir(root), std::to_string(parsed->position_id), kUnknownScreenshot));
  return join_component(trade_dir, parsed->file_name, kUnknownScreenshot);
}

std::optional<Shot> shot_at(const Owner& owner, std::int64_t position_id, const fs::path& file) {
  const std::string name = file.filename().string();
  auto parsed = parse_file(name);  // ASCII only, so valid UTF-8 as well
  if (!parsed) return std::nullopt;
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  // A folder with a fitting name, or a file that vanished since it was listed, is left out and
  // does not fail the whole listing.
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  Shot shot;
  // Written in the form that parse_id takes apart, so an id from a listing leads back to this
  // file.
  shot.id = fmt::format("{}/{}/{}/{}", owner.scope_word(), owner.text(), position_id, name);
  shot.account = owner.account();
  shot.position_id = position_id;
  shot.kind = std::move(parsed->kind);
  shot.mime = std::move(parsed->mime);
  shot.size = size;
  shot.created_ms = parsed->created_ms;
  return shot;
}

// A missing folder gives an empty list, which save relies on when it counts and a listing treats
// as no pictures.
std::vector<Shot> shots_in(const Owner& owner, std::int64_t position_id, const fs::path& trade_dir) {
  std::vector<Shot> shots;
  std::error_code ec;
  for (fs::directory_iterator it(trade_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto shot = shot_at(owner, position_id, it->path())) shots.push_back(*std::move(shot));
  }
  std::ranges::stable_sort(shots, sorts_before);
  return shots;
}

// Pictures are in order of time within each trade, while the trades follow one another as the file
// system lists them.
std::vector<Shot> shots_of(const fs::path& root, const Owner& owner) {
  std::vector<Shot> shots;
  std::error_code ec;
  for (fs::directory_iterator it(owner.dir(root), ec), end; !ec && it != end; it.increment(ec)) {
    const auto position = parse_account(it->path().filename().string());
    // A folder whose name is no position number is passed over, as its pictures could not be given
    // a valid id.
    if (!position) continue;
    auto trade = shots_in(owner, *position, it->path());
    shots.insert(shots.end(), std::make_move_iterator(trade.begin()), std::make_move_iterator(trade.end()));
  }
  return shots;
}

Result<std::vector<Shot>> list(const fs::path& root, std::string_view scope, const std::optional<std::string>& owner) {
  if (owner) {
    MT5_TRY_ASSIGN(const Owner o, Owner::parse(scope, *owner));
    return shots_of(root, o);
  }
  // Without an owner only live accounts can be listed together; for backtests one has to be named.
  if (scope != "live") return fail("Choose a backtest");
  std::vector<Shot> shots;
  std::error_code ec;
  for (fs::directory_iterator it(root / "Live", ec), end; !ec && it != end; it.increment(ec)) {
    auto o = Owner::parse("live", it->path().filename().string());
    if (!o) continue;
    auto more = shots_of(root, *o);
    shots.insert(shots.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return shots;
}

Result<std::vector<std::uint8_t>> read(const fs::path& root, std::string_view id) {
  MT5_TRY_ASSIGN(const fs::path file, path_of(root, id));
  // A failed open and a failed read get the same answer, whatever the system's reason.
  const auto gone = [] { return fail("This screenshot is no longer on this computer"); };
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return gone();
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read has taken no bytes, so repeating it neither loses nor doubles data.
      if (errno == EINTR) continue;
      ::close(fd);
      return gone();
    }
    // A read may return less than asked, so only `n` bytes are added and the loop goes on until it
    // gets 0.
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

Status remove(const fs::path& root, std::string_view id) {
  MT5_TRY_ASSIGN(const fs::path file, path_of(root, id));
  const fs::path trade_dir = file.parent_path();
  // Held until the return, so no save can place a picture between the removal of the file and that
  // of its folder. A save that waits meanwhile notices the removal through removed() and creates
  // the folder again.
  TradeLock lock(trade_dir);
  // Nothing to delete is said, not answered as done: the caller's list is out of date.
  if (!lock.opened()) return fail(std::string(kUnknownScreenshot));
  std::error_code ec;
  // For a missing file fs::remove returns false without setting an error, so both forms are
  // answered as unknown.
  if (!fs::remove(file, ec)) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return fail(std::string(kUnknownScreenshot));
    return fail(fmt::format("Could not delete the screenshot: {}", ec.message()));
  }
  // Each folder goes only when empty; the owner folder only after its last trade folder went.
  if (fs::remove(trade_dir, ec) && !ec) fs::remove(trade_dir.parent_path(), ec);
  return {};
}

// Checks everything that needs no disk first, then creates and locks the trade folder, counts,
// writes the new picture and removes the one it replaces. In that order, a failure at any step
// leaves the earlier picture in place.
Result<Shot> save(const fs::path& root, const Owner& owner, std::int64_t position_id, std::string_view kind,
                  Bytes bytes, std::int64_t created_ms, const WriteFn& write) {
  // A folder named "0" or "-5" would be skipped by parse_account, so its pictures would never be
  // listed.
  if (position_id <= 0) return fail("Unknown trade");
  if (!kind_word(kind)) return fail(fmt::format("Unknown screenshot kind: {}", kind));
  if (bytes.empty() || bytes.size() > kMaxShotBytes) return fail("The screenshot is too large");
  // The format comes from the bytes and also decides the extension, so name and content agree.
  const auto format = sniff_image(bytes);
  if (!format) return fail("Not a PNG, JPEG or WebP image");

  MT5_TRY_ASSIGN(const fs::path trade_dir,
                 join_component(owner.dir(root), std::to_string(position_id), "Unknown trade"));
  TradeLock lock;
  // A delete can remove the folder after it was created here and before the lock is granted. The
  // lock is then on a folder that the path no longer reaches, so both steps are repeated, at most
  // three times.
  for (int tries = 0; tries < 3; ++tries) {
    std::error_code ec;
    fs::create_directories(trade_dir, ec);
    if (ec) return fail(fmt::format("Could not create {}: {}", trade_dir.string(), ec.message()));
    lock.acquire(trade_dir);
    if (!lock.removed()) break;
  }

  const bool replaces = kind == "entry" || kind == "exit";
  // Read under the lock, so another save cannot add a picture between this count and the write.
  const std::vector<Shot> existing = shots_in(owner, position_id, trade_dir);
  std::vector<Shot> earlier;
  if (replaces) std::ranges::copy_if(existing, std::back_inserter(earlier), [&](const Shot& s) { return s.kind == kind; });
  // Pictures about to be replaced do not count. With 12 present, one of them an entry, a new entry
  // passes as 12 - 1 = 11, while a manual one is refused. `earlier` is a part of `existing`, so
  // the subtraction cannot go below zero.
  if (existing.size() - earlier.size() >= kMaxShotsPerTrade) {
    return fail(fmt::format("{} screenshots is the most per trade", kMaxShotsPerTrade));
  }

  // A negative time becomes 0, because parse_file accepts only digits after the dash.
  const std::int64_t first = std::max<std::int64_t>(created_ms, 0);
  auto placed = write_new_file(
      trade_dir, bytes,
      [&](std::uint32_t attempt) -> std::optional<std::string> {
        // Compares by subtraction, so first + attempt cannot overflow below. With a time of 1000,
        // attempt 0 asks for manual-1000.png and attempt 1 for manual-1001.png, so the time in a
        // name can be a little later than the one given.
        if (attempt >= kMaxNameAttempts || first > std::numeric_limits<std::int64_t>::max() - attempt) {
          return std::nullopt;
        }
        return file_name_for(kind, first + attempt, format->extension);
      },
      write);
  if (!placed) return fail(fmt::format("Could not save the screenshot: {}", placed.error().message()));

  // Read back from the disk, so the id, size and time returned are the ones a later listing gives.
  auto shot = shot_at(owner, position_id, trade_dir / *placed);
  if (!shot) return fail("Could not save the screenshot");

  // The earlier picture of this kind goes only now that the new one is complete on disk.
  for (const Shot& old : earlier) {
    std::error_code ec;
    // A failed removal is ignored, since the new picture is already stored. The old one then stays
    // listed until the next save of this kind, which gathers it in `earlier` again.
    if (auto file = path_of(root, old.id)) fs::remove(*file, ec);
  }
  return *std::move(shot);
}

Result<Shot> journal_shot_save(const UserFolders& folders, const RawBody& body, const RequestHeaders& headers,
                               const WriteFn& write) {
  if (!body) return fail("Expected image bytes");
  if (body->size() > kMaxImageBodyBytes) return fail(std::string(kImageBodyTooLarge));
  MT5_TRY_ASSIGN(const Owner owner, Owner::parse(header_str(headers, "x-scope"), header_str(headers, "x-owner")));
  // Zero and negative numbers pass here and are refused in save with the same message.
  const auto position = parse_signed(header_str(headers, "x-position"));
  if (!position) return fail("Unknown trade");
  const std::string kind = header_str(headers, "x-kind");
  const std::string created_text = header_str(headers, "x-created");
  std::int64_t created = 0;
  // An empty header stands for the present time, while a text that is no number is an error.
  if (created_text.empty()) {
    created = now_ms();
  } else {
    const auto parsed = parse_signed(created_text);
    if (!parsed) return fail("Invalid time");
    created = *parsed;
  }
  // Looked up last, so a malformed request fails before the user's folders are asked for.
  MT5_TRY_ASSIGN(const fs::path root, journal_shots_dir(folders));
  return save(root, owner, *position, kind, *body, created, write);
}

Result<std::vector<Shot>> journal_shot_list(const UserFolders& folders, std::string_view scope,
                                            const std::optional<std::string>& owner) {
  // An unavailable root folder is an error, whereas a root without pictures gives an empty list.
  MT5_TRY_ASSIGN(const fs::path root, journal_shots_dir(folders));
  return list(root, scope, owner);
}

Result<std::vector<std::uint8_t>> journal_shot_read(const UserFolders& folders, std::string_view id) {
  MT5_TRY_ASSIGN(const fs::path root, journal_shots_dir(folders));
  return read(root, id);
}

Status journal_shot_delete(const UserFolders& folders, std::string_view id) {
  // The id is resolved below the same root that the listing uses, so ids from journal_shot_list
  // fit here unchanged.
  MT5_TRY_ASSIGN(const fs::path root, journal_shots_dir(folders));
  return remove(root, id);
}

}  // namespace varnello::desktop::journal_shots
