#pragma once
// MetaTrader 5's text files (settings, chart profiles, presets, journals): most are UTF-16
// little-endian with a byte-order mark, some plain 8-bit text. Texts here are UTF-8 strings.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/text/text.hpp"

namespace varnello::desktop::mt5_setup {

// How much of a file is read. MetaTrader 5's settings, chart, preset and program files are far
// smaller than kWholeFileCap: a larger one is no file of the terminal's and is skipped (logged
// once per file), not read whole on every listing. A journal is read from its end, at most
// kJournalTail bytes from the start of a line, since only its last lines are looked at.
enum class ReadPart { whole, tail };
inline constexpr std::size_t kWholeFileCap = std::size_t{4} << 20;
inline constexpr std::size_t kJournalTail = std::size_t{1} << 20;

// The bytes of the regular file `path` below the data folder `root` (see data_folder.hpp: no
// link below `root` is followed). Errors: of kind `refused` for a link or a path leading out of
// `root`; too big for kWholeFileCap; the system's text.
mt5_bridge_core::Result<std::string> read_file_bytes(const std::filesystem::path& root, const std::filesystem::path& path,
                                                     ReadPart part = ReadPart::whole);

// The file decoded: UTF-16LE after a leading FF FE (an odd last byte is dropped, a lone
// surrogate becomes U+FFFD), else UTF-8 with every invalid sequence as U+FFFD. Line ends are
// kept. Errors those of read_file_bytes: callers treat an unreadable file as absent, and stop
// at a refusal where they would otherwise write.
mt5_bridge_core::Result<std::string> read_mt5_text(const std::filesystem::path& root, const std::filesystem::path& path,
                                                   ReadPart part = ReadPart::whole);

// Who may read a written file: `keep` gives a replaced file its old permissions (a new one the
// usual 0666 before the umask); `owner_only` is 0600, for files that hold a token.
enum class FileAccess { keep, owner_only };

// Writes FF FE and the text as UTF-16LE code units to `path` below `root`, reached as
// read_file_bytes reaches it. The bytes go to a temporary file in the same folder that is then
// renamed over the name, so a reader (or a crash) never meets half a file and a link in the
// file's place is replaced, not written through. No folder is created and no line end
// converted. Errors: a refusal, or the system's text.
mt5_bridge_core::Status write_mt5_text(const std::filesystem::path& root, const std::filesystem::path& path,
                                       std::string_view text, FileAccess access = FileAccess::keep);

// The trimmed value of `key` in `[section]` (both matched ignoring ASCII case; the first entry
// wins), or nothing. Entries before the first header never match; a header with anything
// after its "]" matches no section.
std::optional<std::string> ini_value(std::string_view text, std::string_view section, std::string_view key);

// Whether two paths name the same file by Windows' letter case rule: equal texts once ASCII
// capitals are made small. Nothing else is normalised.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The lines of a text: split at "\n", one "\r" before it dropped; a last line without "\n"
// counts and the empty piece after a final "\n" does not.
std::vector<std::string_view> text_lines(std::string_view text);

// Unicode white space (the White_Space property) removed at both ends, as the core trims it.
using mt5_bridge_core::text::trim_unicode;

std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace varnello::desktop::mt5_setup
