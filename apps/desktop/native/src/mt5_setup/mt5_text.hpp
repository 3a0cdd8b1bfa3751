#pragma once
// MetaTrader 5's text files (settings, chart profiles, presets, journals): most are UTF-16
// little-endian with a byte-order mark, some plain 8-bit text. Texts here are UTF-8 strings.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mt5_bridge_core/text/text.hpp"

namespace varnello::desktop::mt5_setup {

// The whole file decoded: UTF-16LE after a leading FF FE (an odd last byte is dropped, a lone
// surrogate becomes U+FFFD), else UTF-8 with every invalid sequence as U+FFFD. Line ends are
// kept. Nothing when the file cannot be read for any reason.
std::optional<std::string> read_mt5_text(const std::filesystem::path& path);

// All bytes of a regular file (links followed), or nothing when it cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// Who may read a written file: `keep` gives a replaced file its old permissions (a new one the
// usual 0666 before the umask); `owner_only` is 0600, for files that hold a token.
enum class FileAccess { keep, owner_only };

// Writes FF FE and the text as UTF-16LE code units. The bytes go to a temporary file in the same
// folder that is then renamed over `path`, so a reader (or a crash) never meets half a file.
// No folder is created and no line end converted. Error: the system's.
std::error_code write_mt5_text(const std::filesystem::path& path, std::string_view text,
                               FileAccess access = FileAccess::keep);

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
