/*
 * Turns the terminal's files into UTF-8 strings and back, and picks values out of ini text. A read
 * opens the folder below the root, then the file in it, limits the size, and decodes by the
 * byte-order mark. A write encodes to UTF-16LE and replaces the file by name inside the opened
 * folder. lossy_utf8 serves both directions: it decodes 8-bit files and gives the encoder input
 * that it can split without checks.
 */
#include "mt5_setup/mt5_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>

#include "config/app_config.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "mt5_setup/data_folder.hpp"
#include "services/new_file.hpp"
#include "services/snapshots.hpp"

namespace varnello::desktop::mt5_setup {
namespace fs = std::filesystem;
using mt5_bridge_core::fail;
using mt5_bridge_core::Result;
using mt5_bridge_core::Status;
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks the length by the size of the code point and spreads its bits six to a trailing byte:
// U+20AC becomes E2 82 AC. Surrogates are not checked for, so the caller has to replace them
// first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of valid UTF-8 at `i`, advancing `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte alone tells the length, which holds only for valid input: a stray 0x80 would
  // pass for a two-byte lead. For E2 82 AC, `extra` is 2, the lead leaves 0x02, and the two
  // trailing bytes shift it up to 0x20AC.
  const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

std::string decode_utf16le(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) {
    // Without the unsigned casts a byte such as 0xE9 could be sign-extended where char is signed
    // and fill the other half of the unit with ones.
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    // A high surrogate counts only together with the low one after it. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600, and the extra ++k steps over the low half.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const char16_t low = unit(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    // Reached by ordinary units and by unpaired surrogates. After a lone high surrogate the next
    // unit is still read on its own, so no text after it is lost.
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  return out;
}

std::string encode_utf16le(std::string_view text) {
  // next_code_point does not check its input, so invalid sequences are replaced before the loop.
  const std::string valid = lossy_utf8(text);
  std::string out = "\xFF\xFE";
  auto put = [&](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (std::size_t i = 0; i < valid.size();) {
    const char32_t cp = next_code_point(valid, i);
    if (cp >= 0x10000) {
      // The reverse of the pairing in decode_utf16le: U+1F600 leaves 0xF600, whose top bits give
      // D83D and whose low ten bits give DE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// A skipped file is logged once (a listing runs often); the set of those logged is bounded.
Result<std::string> too_big(const fs::path& path, std::size_t size) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  const std::string shown = path_text(path);
  {
    const std::lock_guard lock(mutex);
    // Emptying the full set keeps memory bounded, at the price that a file already reported may be
    // logged once more.
    if (logged.size() >= 1024) logged.clear();
    if (logged.insert(shown).second)
      mt5_bridge_core::log::logger(kAppLogTarget)
          ->warn("skipped {}: {} bytes, more than the {} read of a MetaTrader 5 file", mt5_bridge_core::log::quote(shown),
                 size, kWholeFileCap);
  }
  return fail(fmt::format("Skipped {}: it is {} bytes, more than the {} bytes a MetaTrader 5 file is read to.", shown,
                          size, kWholeFileCap));
}

// The last kJournalTail bytes or fewer, from the start of a line, after the byte-order mark of
// a UTF-16LE file (kept, so the text decodes as the whole file would).
Result<std::string> read_tail(int fd, std::size_t size) {
  // A file this small is read from its start, so no line is cut and a mark is already in the
  // bytes.
  if (size <= kJournalTail) return read_at_most(fd, kJournalTail);
  std::string mark(2, '\0');
  if (::pread(fd, mark.data(), 2, 0) != 2) return fail(std::generic_category().message(errno));
  const bool utf16 = mark == "\xFF\xFE";
  std::size_t start = size - kJournalTail;
  // A size of 1048579 gives start 3, which is moved to 4. An odd start would pair the high byte of
  // one unit with the low byte of the next and garble the whole window.
  if (utf16 && start % 2 != 0) ++start;  // code units begin at even offsets
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail(std::generic_category().message(errno));
  MT5_TRY_ASSIGN(std::string window, read_at_most(fd, kJournalTail));
  // The window's first line is cut: it begins after the first line end.
  std::size_t cut = std::string::npos;
  if (utf16) {
    // Steps by whole units. The bytes 05 0A 00 01 are the two characters U+0A05 and U+0100, and a
    // plain byte search would find a false line end in their middle.
    for (std::size_t i = 0; i + 1 < window.size(); i += 2)
      if (window[i] == '\n' && window[i + 1] == '\0') {
        cut = i + 2;
        break;
      }
  } else if (const std::size_t nl = window.find('\n'); nl != std::string::npos) {
    cut = nl + 1;
  }
  // When the window holds no line end it is all one cut line, so everything is dropped and the
  // result has no text.
  window.erase(0, cut == std::string::npos ? window.size() : cut);
  // The mark from the start of the file is put back in front, because read_mt5_text chooses the
  // decoder by it.
  return utf16 ? mark + window : window;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // The sequence's length and the range its second byte must lie in (no overlong forms, no
    // surrogates, nothing above U+10FFFF); a broken sequence is one U+FFFD up to where it broke.
    int extra = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Bytes that match no branch (80 to C1, F5 to FF) keep `extra` at 0 and are replaced singly.
    // E0 80 80 fails at its second byte, which is below A0, and ends as three U+FFFD, one for each
    // byte.
    if (b >= 0xC2 && b <= 0xDF) extra = 1;
    else if (b == 0xE0) extra = 2, lo = 0xA0;
    else if (b == 0xED) extra = 2, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) extra = 2;
    else if (b == 0xF0) extra = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) extra = 3;
    else if (b == 0xF4) extra = 3, hi = 0x8F;
    std::size_t j = i + 1;
    bool whole = extra > 0;
    for (int k = 0; k < extra; ++k, ++j) {
      const bool fits = j < bytes.size() && at(j) >= (k == 0 ? lo : 0x80) && at(j) <= (k == 0 ? hi : 0xBF);
      if (!fits) {
        whole = false;
        break;
      }
    }
    if (whole) out.append(bytes.substr(i, j - i));
    else append_utf8(out, kReplacement);
    // `j` stands on the byte that did not fit, which is then examined as a possible start: E2 82
    // 41 gives one U+FFFD and then "A". It is at least i + 1, so the loop always advances.
    i = j;
  }
  return out;
}

Result<std::string> read_file_bytes(const fs::path& root, const fs::path& path, ReadPart part) {
  MT5_TRY_ASSIGN(const OwnedFd folder, open_folder_within(root, path.parent_path()));
  MT5_TRY_ASSIGN(const OwnedFd file, open_file_in(folder.get(), path, path.filename().native()));
  struct stat st{};
  // The size comes from the open descriptor, so it belongs to the file that is read even if the
  // name is replaced meanwhile.
  if (::fstat(file.get(), &st) != 0) return fail(std::generic_category().message(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (part == ReadPart::tail) return read_tail(file.get(), size);
  if (size > kWholeFileCap) return too_big(path, size);
  // One byte more than the cap shows a file that grew since it was looked at.
  MT5_TRY_ASSIGN(std::string bytes, read_at_most(file.get(), kWholeFileCap + 1));
  // The size reported here is what was read, one byte above the cap, and not the file's full
  // length.
  if (bytes.size() > kWholeFileCap) return too_big(path, bytes.size());
  return bytes;
}

Result<std::string> read_mt5_text(const fs::path& root, const fs::path& path, ReadPart part) {
  MT5_TRY_ASSIGN(const std::string bytes, read_file_bytes(root, path, part));
  // A tail read keeps the mark at the front, so this one test serves both parts.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return decode_utf16le(std::string_view(bytes).substr(2));
  return lossy_utf8(bytes);
}

Status write_mt5_text(const fs::path& root, const fs::path& path, std::string_view text, FileAccess access) {
  MT5_TRY_ASSIGN(const OwnedFd folder, open_folder_within(root, path.parent_path()));
  const std::string name = path.filename().native();
  // The name is used relative to the folder's descriptor, so it has to be a single component; this
  // is checked before anything is written.
  if (!is_plain_component(name)) return fail(outside_refusal(path), mt5_bridge_core::ErrorKind::refused);
  mode_t mode = 0600;
  if (access == FileAccess::keep) {
    struct stat old{};
    // A link in the file's place does not count as an old file, so its target's permissions are
    // not taken over. A regular file with 0644 passes on exactly 0644.
    const bool exists = ::fstatat(folder.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    mode = exists ? (old.st_mode & 07777) : 0666;
  }
  const std::string bytes = encode_utf16le(text);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (const std::error_code ec = write_file_replacing_at(folder.get(), name, Bytes(data, bytes.size()), write_all, mode))
    return fail(ec.message());
  return {};
}

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", and an empty
// line in the middle is kept as an empty view.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Bytes outside A to Z stay as they are, so UTF-8 sequences survive and the result does not depend
// on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Walks the lines once and remembers whether the last header was the wanted one. If a section
// appears twice, both blocks are searched in order.
std::optional<std::string> ini_value(std::string_view text, std::string_view section, std::string_view key) {
  bool inside = false;
  for (std::string_view raw : text_lines(text)) {
    const std::string_view line = trim_unicode(raw);
    if (line.starts_with('[')) {
      // The exact length leaves room only for the name and its two brackets: "[Common]" has 8
      // characters, 6 + 2.
      inside = line.size() == section.size() + 2 && line.back() == ']' &&
               equals_ignoring_ascii_case(line.substr(1, section.size()), section);
      continue;
    }
    if (!inside) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first "=", so "a=b=c" has the key "a" and the value "b=c".
    if (equals_ignoring_ascii_case(trim_unicode(line.substr(0, eq)), key)) return std::string(trim_unicode(line.substr(eq + 1)));
  }
  return std::nullopt;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return equals_ignoring_ascii_case(path_text(a), path_text(b));
}

}  // namespace varnello::desktop::mt5_setup
