/*
 * Finds terminal data folders on disk and builds one record for each from its origin text,
 * settings, chart profile and the running processes. The listing goes through the Windows
 * application-data folder first and then through the Wine prefixes; each route hands its data
 * folders to its own read_installation, which locates the program folder and leaves the common
 * fields to read_common. Each route reads the process list once and passes it down as a context,
 * so its installations are judged by the same snapshot. A data folder without a readable origin
 * text or without the terminal's executable is left out silently. Lookup by id repeats the whole
 * listing.
 */
#include "mt5_setup/discovery.hpp"

#include <algorithm>
#include <charconv>

#include "mt5_bridge_core/json/fields.hpp"
#include "mt5_setup/carried_ea.hpp"
#include "mt5_setup/compile.hpp"
#include "mt5_setup/data_folder.hpp"
#include "mt5_setup/mt5_text.hpp"
#include "services/snapshots.hpp"

namespace varnello::desktop::mt5_setup {
namespace fs = std::filesystem;
namespace {

// In small letters, because names_bridge_ea lowers the path before comparing.
constexpr std::string_view kEaPathSuffix = "varnello\\bridgeea.ex5";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The folder's entries in the order the listing gives them; an unreadable folder has none and
// an unreadable entry is skipped.
std::vector<fs::directory_entry> entries_of(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // The error_code forms keep the walk from throwing; plain ++ could. An error ends the loop, and
  // the entries gathered until then are kept.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  return out;
}

// Follows links, and counts an entry whose type cannot be read as no folder.
bool is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

// An optional sign, then one or more digits and nothing else, within 64 bits.
std::optional<std::int64_t> parse_login(std::string_view text) {
  // from_chars takes a minus but no plus, so only the minus is carried over: "+123" gives 123 and
  // "-5" gives -5. A lone sign, a second sign or a number beyond 64 bits gives none.
  std::string digits;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '-') digits = "-";
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  digits += text;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The origin text of a data folder: trimmed, without leading byte-order marks.
std::optional<std::string> origin_text(const fs::path& data_dir) {
  const auto read = read_mt5_text(data_dir, data_dir / "origin.txt");
  if (!read) return std::nullopt;
  std::string_view text = trim_unicode(*read);
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return std::string(text);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A Windows path of the origin text as a folder inside the prefix, and the same path written
// the one way the terminal's command line shows it ("c:\program files\...\terminal64.exe").
struct WinePath {
  fs::path folder;
  std::string exe_needle;
};

// With origin "C:\Program Files\MT5" the folder becomes "Program Files/MT5" below the prefix's
// drive C, and the needle "c:\program files\mt5\terminal64.exe". An origin that does not begin
// with a drive letter and a colon gives none.
std::optional<WinePath> map_into_prefix(std::string_view origin, const fs::path& prefix) {
  if (origin.size() < 2 || !is_ascii_letter(origin[0]) || origin[1] != ':') return std::nullopt;
  const std::string letter = ascii_lower(origin.substr(0, 1));
  std::error_code ec;
  // Wine keeps its drives under "dosdevices", named by small letter and colon. Only drive C has a
  // fallback, "drive_c"; any other drive without an entry leaves the path unmapped.
  fs::path folder = prefix / "dosdevices" / (letter + ":");
  if (!fs::exists(folder, ec)) {
    if (letter != "c") return std::nullopt;
    folder = prefix / "drive_c";
  }
  std::string needle = letter + ":";
  std::string_view rest = origin.substr(2);
  // Splits at either kind of slash and drops empty pieces. The separator after the colon or a
  // doubled one therefore adds nothing, and the needle has exactly one backslash between names.
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("\\/");
    const std::string_view piece = rest.substr(0, cut);
    if (!piece.empty()) {
      folder /= std::string(piece);
      needle += '\\';
      needle += piece;
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  needle += '\\';
  needle += kTerminalExe;
  // Lowered as a whole to match the command lines, which running_wine_terminals has lowered too.
  return WinePath{std::move(folder), ascii_lower(needle)};
}

// A command line may spell the Windows path with forward slashes, while the needle has only
// backslashes.
std::string replaced_slashes(std::string text) {
  std::ranges::replace(text, '/', '\\');
  return text;
}

// Everything but the program folder and `running`.
std::optional<Mt5Installation> read_common(const fs::path& data_dir, fs::path install_dir) {
  std::error_code ec;
  // A data folder can outlive its program; without the executable it is no installation.
  if (!fs::is_regular_file(install_dir / kTerminalExe, ec)) return std::nullopt;
  Mt5Installation inst;
  inst.data_dir = data_dir;
  // The last component is empty for a path that ends in a separator, hence the fixed name. This
  // must stay ahead of the next line, which moves `install_dir` away.
  inst.name = install_dir.filename().empty() ? "MetaTrader 5" : path_text(install_dir.filename());
  inst.install_dir = std::move(install_dir);

  // An unreadable settings file counts as an empty one: login and server stay unset and the
  // installation is still listed.
  const std::string ini = read_mt5_text(data_dir, data_dir / "config" / "common.ini").value_or("");
  if (const auto login = ini_value(ini, "Common", "Login")) inst.login = parse_login(*login);
  if (auto server = ini_value(ini, "Common", "Server"); server && !server->empty()) inst.server = std::move(*server);

  const ProfileInfo profile = read_profile(data_dir, last_profile_dir(data_dir));
  inst.ea_attached = profile.ea_attached;
  inst.ea_web_ready = profile.web_ready;

  // Reading the file is the test for its presence. If that fails, both flags keep their default of
  // false.
  if (read_file_bytes(data_dir, ea_path(data_dir))) {
    inst.ea_installed = true;
    inst.ea_up_to_date = ea_up_to_date(data_dir);
  }
  // Depends on `ea_up_to_date`, so it must come after the block above. It is also true when
  // nothing is installed yet and no compiled file is carried.
  inst.ea_compiles = carried_ea().empty() && !inst.ea_up_to_date;
  return inst;
}

// Running terminals first, then by name; the order found stays among equals.
void sort_group(std::vector<Mt5Installation>& group) {
  // Called on one group at a time, so a running terminal moves to the front of its own group and
  // not of the whole list. Names compare byte by byte, so capitals come before small letters.
  std::ranges::stable_sort(group, [](const Mt5Installation& a, const Mt5Installation& b) {
    if (a.running != b.running) return a.running;
    return a.name < b.name;
  });
}

// The path without trailing separators, so "a/b/" and "a/b" are one prefix.
fs::path without_trailing_separators(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

using namespace mt5_bridge_core::json::fields;

// Paths go out as lossy UTF-8 text.
constexpr auto mt5_installation = record(
    "struct Mt5Installation",
    field<&Mt5Installation::id>("id"),
    field<&Mt5Installation::data_dir, &path_text>("dataDir"),
    field<&Mt5Installation::install_dir, &path_text>("installDir"),
    field<&Mt5Installation::name>("name"),
    field<&Mt5Installation::login>("login", optional),
    field<&Mt5Installation::server>("server", optional),
    field<&Mt5Installation::running>("running"),
    field<&Mt5Installation::ea_installed>("eaInstalled"),
    field<&Mt5Installation::ea_up_to_date>("eaUpToDate"),
    field<&Mt5Installation::ea_attached>("eaAttached"),
    field<&Mt5Installation::ea_web_ready>("eaWebReady"),
    field<&Mt5Installation::wine>("wine"),
    field<&Mt5Installation::ea_compiles>("eaCompiles"));

}  // namespace

void Mt5Installation::write(mt5_bridge_core::json::Writer& w) const { write_record<mt5_installation>(w, *this); }

bool names_bridge_ea(std::string_view line) {
  // The key "path=" must match exactly and is cut off by its five characters; only the path after
  // it is compared without regard to case.
  return line.starts_with("path=") && ascii_lower(line.substr(5)).ends_with(kEaPathSuffix);
}

fs::path ea_path(const fs::path& data_dir) { return data_dir / "MQL5" / "Experts" / "Varnello" / std::string(kEaFileName); }

fs::path last_profile_dir(const fs::path& data_dir) {
  const std::string ini = read_mt5_text(data_dir, data_dir / "config" / "common.ini").value_or("");
  // The name is taken as the file gives it. An absolute path there would replace everything to its
  // left, and ".." would climb; open_folder_within refuses such a folder when profile_charts opens
  // it.
  return data_dir / "MQL5" / "Profiles" / "Charts" / ini_value(ini, "Charts", "ProfileLast").value_or("Default");
}

mt5_bridge_core::Result<std::vector<fs::path>> profile_charts(const fs::path& data_dir, const fs::path& profile_dir) {
  std::vector<fs::path> charts;
  auto folder = open_folder_within(data_dir, profile_dir);
  if (!folder) {
    // Only a refusal is passed on. A folder that is missing or cannot be opened counts as a
    // profile without charts.
    if (folder.error().kind == mt5_bridge_core::ErrorKind::refused) return std::unexpected(std::move(folder).error());
    return charts;
  }
  for (const std::string& name : folder_names(folder->get())) {
    if (equals_ignoring_ascii_case(fs::path(name).extension().native(), ".chr")) charts.push_back(profile_dir / name);
  }
  // The system lists names in no fixed order; sorting makes the order of the symbols in
  // read_profile repeatable.
  std::ranges::sort(charts);
  return charts;
}

ProfileInfo read_profile(const fs::path& data_dir, const fs::path& profile_dir) {
  ProfileInfo info;
  // Starts true and is lowered by a BridgeEA block that closes without a token. With two such
  // blocks, one with a token and one without, the result is false.
  bool web_ready = true;
  const auto charts = profile_charts(data_dir, profile_dir);
  if (!charts) info.refused = charts.error().message;
  for (const fs::path& chart : charts.value_or(std::vector<fs::path>{})) {
    const auto text = read_mt5_text(data_dir, chart);
    if (!text) {
      // The first refusal is the one reported. Other unreadable charts are passed over, and the
      // remaining ones still count.
      if (text.error().kind == mt5_bridge_core::ErrorKind::refused && !info.refused) info.refused = text.error().message;
      continue;
    }
    // Declared anew for each chart, so a block left open at the end of one file does not reach
    // into the next.
    bool inside = false;
    bool token_seen = false;
    for (std::string_view raw : text_lines(*text)) {
      const std::string_view line = trim_unicode(raw);
      if (line.starts_with("symbol=")) {
        const std::string_view symbol = line.substr(7);
        if (!symbol.empty() && std::ranges::find(info.symbols, symbol) == info.symbols.end())
          info.symbols.emplace_back(symbol);
      } else if (equals_ignoring_ascii_case(line, "<expert>")) {
        // A new expert block forgets the previous one, so a token counts only for the block it
        // stands in, and only after that block's path line.
        inside = false;
        token_seen = false;
      } else if (names_bridge_ea(line)) {
        inside = true;
        info.ea_attached = true;
      } else if (inside && line.starts_with("InpCloudToken=") && line.size() > 14) {
        // "InpCloudToken=" has 14 characters, so a longer line means that a value follows.
        token_seen = true;
      } else if (inside && equals_ignoring_ascii_case(line, "</expert>")) {
        web_ready = web_ready && token_seen;
        inside = false;
      }
    }
  }
  // Without an attached BridgeEA the flag would still have its starting value of true, hence the
  // second condition.
  info.web_ready = info.ea_attached && web_ready;
  return info;
}

std::optional<Mt5Installation> read_installation(const fs::path& data_dir, const WindowsContext& context) {
  const std::optional<std::string> origin = origin_text(data_dir);
  // The id is the folder's last name, so a path ending in a separator, whose last name is empty,
  // cannot be identified.
  if (!origin || data_dir.filename().empty()) return std::nullopt;
  std::optional<Mt5Installation> inst = read_common(data_dir, fs::path(*origin));
  if (!inst) return std::nullopt;
  const fs::path exe = inst->install_dir / kTerminalExe;
  inst->running = std::ranges::any_of(context.running_exes, [&](const fs::path& p) { return same_path(p, exe); });
  inst->id = path_text(data_dir.filename());
  return inst;
}

std::optional<Mt5Installation> read_installation(const fs::path& data_dir, const WineContext& context) {
  const std::optional<std::string> origin = origin_text(data_dir);
  if (!origin) return std::nullopt;
  std::optional<WinePath> mapped = map_into_prefix(*origin, context.prefix);
  if (!mapped) return std::nullopt;
  std::optional<Mt5Installation> inst = read_common(data_dir, mapped->folder);
  if (!inst) return std::nullopt;
  // A process may show the program by its path on this machine instead of its Windows path. Both
  // spellings are tried, each in small letters like the command lines.
  const std::string linux_needle = ascii_lower(path_text(inst->install_dir / kTerminalExe));
  inst->running = std::ranges::any_of(context.command_lines, [&](const std::string& line) {
    return replaced_slashes(line).find(mapped->exe_needle) != std::string::npos ||
           line.find(linux_needle) != std::string::npos;
  });
  // The whole path, not just the folder's name, because two prefixes can hold data folders of the
  // same name.
  inst->id = path_text(data_dir);
  inst->wine = true;
  return inst;
}

std::vector<RunningTerminal> running_terminals(const ProcessTable& processes) {
  std::vector<RunningTerminal> out;
  for (const RunningProcess& p : processes.list()) {
    // A process whose executable is not known is skipped.
    if (p.exe && equals_ignoring_ascii_case(p.exe->filename().native(), kTerminalExe)) out.push_back({p.pid, *p.exe});
  }
  return out;
}

std::vector<std::string> running_wine_terminals(const ProcessTable& processes) {
  std::vector<std::string> out;
  for (const RunningProcess& p : processes.list()) {
    // Under Wine the terminal is recognised by its arguments. The arguments
    // "C:\MT5\terminal64.exe" and "/portable" become "c:\mt5\terminal64.exe /portable", in which
    // the needle can be found.
    std::string line;
    for (std::size_t i = 0; i < p.args.size(); ++i) {
      if (i > 0) line += ' ';
      line += lossy_utf8(p.args[i]);
    }
    line = ascii_lower(line);
    if (line.find(kTerminalExe) != std::string::npos) out.push_back(std::move(line));
  }
  return out;
}

std::vector<fs::path> wine_prefixes(const Environment& env) {
  std::vector<fs::path> out;
  // The prefix named by the environment comes first. It may turn up again below;
  // list_installations keeps the first mention.
  if (env.wineprefix) out.push_back(*env.wineprefix);
  if (!env.home) return out;
  const fs::path& home = *env.home;
  out.push_back(home / ".wine");
  out.push_back(home / ".mt5");
  const fs::path folders[] = {
      home / ".local" / "share" / "wineprefixes",
      home / ".local" / "share" / "bottles" / "bottles",
      home / ".var" / "app" / std::string(kBottlesFlatpakId) / "data" / "bottles" / "bottles",
      home / ".PlayOnLinux" / "wineprefix",
      home / "Games",
  };
  // Takes every entry, plain files included; list_installations later drops those without a
  // "drive_c" folder.
  for (const fs::path& folder : folders)
    for (const fs::directory_entry& entry : entries_of(folder)) out.push_back(entry.path());
  return out;
}

std::vector<Mt5Installation> list_installations(const Environment& env, const ProcessTable& processes) {
  std::vector<Mt5Installation> result;
  if (env.appdata) {
    WindowsContext context;
    for (RunningTerminal& t : running_terminals(processes)) context.running_exes.push_back(std::move(t.exe));
    for (const fs::directory_entry& entry : entries_of(*env.appdata / "MetaQuotes" / "Terminal")) {
      if (!is_folder(entry)) continue;
      if (auto inst = read_installation(entry.path(), context)) result.push_back(std::move(*inst));
    }
    // Sorted before any Wine group is appended, so the Windows terminals stay together at the
    // front.
    sort_group(result);
  }
  // Without a home folder the Wine search is left out, even when `wineprefix` is set.
  if (!env.home) return result;

  std::vector<fs::path> prefixes;
  for (const fs::path& candidate : wine_prefixes(env)) {
    std::error_code ec;
    if (!fs::is_directory(candidate / "drive_c", ec)) continue;
    // Only the text is compared, with no links resolved, so two differently spelled paths to one
    // folder count as two prefixes.
    const fs::path key = without_trailing_separators(candidate);
    if (std::ranges::none_of(prefixes, [&](const fs::path& p) { return without_trailing_separators(p) == key; }))
      prefixes.push_back(candidate);
  }
  // With no prefix there is nothing to match, so the process list is not read a second time.
  if (prefixes.empty()) return result;
  WineContext context;
  context.command_lines = running_wine_terminals(processes);
  for (const fs::path& prefix : prefixes) {
    // Only the prefix changes from round to round; the command lines are shared by all of them.
    context.prefix = prefix;
    std::vector<Mt5Installation> group;
    for (const fs::directory_entry& user : entries_of(prefix / "drive_c" / "users")) {
      for (const fs::directory_entry& entry :
           entries_of(user.path() / "AppData" / "Roaming" / "MetaQuotes" / "Terminal")) {
        if (!is_folder(entry)) continue;
        if (auto inst = read_installation(entry.path(), context)) group.push_back(std::move(*inst));
      }
    }
    sort_group(group);
    std::ranges::move(group, std::back_inserter(result));
  }
  return result;
}

std::optional<Mt5Installation> find_installation(const Environment& env, const ProcessTable& processes,
                                                 std::string_view id) {
  // The listing is a temporary that lives until the loop ends, so the match can be moved out
  // instead of copied. If ids were equal, the first in list order would win.
  for (Mt5Installation& inst : list_installations(env, processes))
    if (inst.id == id) return std::move(inst);
  return std::nullopt;
}

}  // namespace varnello::desktop::mt5_setup
