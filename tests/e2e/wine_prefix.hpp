#pragma once
// A MetaTrader 5 terminal laid out in a Wine prefix under a scratch home folder, as the set-up
// finds one: the data folder with its UTF-16LE "origin.txt", "config/common.ini" and chart
// profile, the program folder with an empty "terminal64.exe", and the prefix's drive link.
// Used by the set-up's own tests and by whole-program tests (which lay it out in the HOME that
// with_display.sh made before they start the program).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace varnello::e2e {

// FF FE and `text` (UTF-8) as UTF-16LE code units, as MetaTrader 5 writes its files.
inline std::string utf16le_bytes(std::string_view text) {
  std::string out = "\xFF\xFE";
  auto put = [&](std::uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    std::uint32_t cp = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += static_cast<std::size_t>(extra) + 1;
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_utf16le(const std::filesystem::path& path, std::string_view text) {
  write_bytes(path, utf16le_bytes(text));
}

// A chart file of the profile: its symbol and, when `expert_path` is not empty, an expert block
// running that Expert Advisor with `inputs` ("name=value" lines).
inline std::string chart_text(std::string_view symbol, std::string_view expert_path = {},
                              const std::vector<std::string>& inputs = {}) {
  std::string text = "<chart>\r\nid=1\r\nsymbol=" + std::string(symbol) + "\r\nperiod_type=0\r\nperiod_size=15\r\n";
  if (!expert_path.empty()) {
    text += "<expert>\r\nname=BridgeEA\r\npath=" + std::string(expert_path) + "\r\nexpertmode=5\r\n<inputs>\r\n";
    for (const std::string& line : inputs) text += line + "\r\n";
    text += "</inputs>\r\n</expert>\r\n";
  }
  return text + "</chart>\r\n";
}

inline constexpr std::string_view kBridgeEaChartPath = "Experts\\Varnello\\BridgeEA.ex5";

struct WineTerminal {
  std::string user = "trader";
  std::string hash = "D0E8209F77C8CF37AD8BF550E51FF075";
  // The program folder as the terminal wrote it into origin.txt.
  std::string origin = "C:\\Program Files\\MetaTrader 5";
  std::string common_ini = "[Common]\r\nLogin=5012345\r\nServer=Varnello-Demo\r\n[Charts]\r\nProfileLast=Default\r\n";
  // Chart files of the "Default" profile: file name and UTF-16LE content.
  std::vector<std::pair<std::string, std::string>> charts = {{"chart01.chr", chart_text("EURUSD")}};
};

struct LaidOutTerminal {
  std::filesystem::path prefix;
  std::filesystem::path data_dir;     // also the installation's id, as text
  std::filesystem::path install_dir;  // where terminal64.exe is
};

// Lays out `terminal` in the prefix folder (created as needed), with "dosdevices/c:" linking to
// "../drive_c" as Wine makes it.
inline LaidOutTerminal lay_out_wine_terminal(const std::filesystem::path& prefix, const WineTerminal& terminal = {}) {
  namespace fs = std::filesystem;
  LaidOutTerminal out;
  out.prefix = prefix;
  fs::create_directories(prefix / "drive_c" / "users" / terminal.user);
  fs::create_directories(prefix / "dosdevices");
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(prefix / "dosdevices" / "c:", ec))) fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");

  out.data_dir = prefix / "drive_c" / "users" / terminal.user / "AppData" / "Roaming" / "MetaQuotes" / "Terminal" / terminal.hash;
  write_utf16le(out.data_dir / "origin.txt", terminal.origin);
  write_utf16le(out.data_dir / "config" / "common.ini", terminal.common_ini);
  for (const auto& [name, text] : terminal.charts)
    write_utf16le(out.data_dir / "MQL5" / "Profiles" / "Charts" / "Default" / name, text);

  out.install_dir = prefix / "drive_c";
  std::string_view rest = std::string_view(terminal.origin).substr(2);
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("\\/");
    if (cut != 0) out.install_dir /= std::string(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  write_bytes(out.install_dir / "terminal64.exe", "");
  return out;
}

// A stand-in for Wine and for the terminal's MetaEditor, both shell scripts run as real processes.
// `wine`, written into `bin` (for PATH), notes its arguments in the prefix's "wine-argv" and runs
// the program it is given. "metaeditor64.exe" in the program folder turns its "/compile:" path
// back into one below the prefix and, as the prefix's "metaeditor-mode" file says, writes a
// compiled file beginning "EX5" ("ok", the default) or a log with two errors beside the source;
// each run adds a line to the prefix's "metaeditor-runs".
inline void lay_out_stand_in_metaeditor(const std::filesystem::path& bin, const LaidOutTerminal& terminal) {
  namespace fs = std::filesystem;
  const auto script = [](const fs::path& path, std::string_view text) {
    write_bytes(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  };
  script(bin / "wine", R"sh(#!/bin/sh
printf '%s\n' "$@" > "$WINEPREFIX/wine-argv"
exec /bin/sh "$@"
)sh");
  script(terminal.install_dir / "metaeditor64.exe", R"sh(#!/bin/sh
echo run >> "$WINEPREFIX/metaeditor-runs"
source=$(printf '%s' "${1#/compile:}" | sed -e 's|^C:|'"$WINEPREFIX"'/drive_c|' -e 's|\\|/|g')
folder=$(dirname "$source")
if [ "$(cat "$WINEPREFIX/metaeditor-mode" 2>/dev/null || echo ok)" = ok ]; then
  printf 'EX5 compiled from %s bytes\n' "$(wc -c < "$source")" > "$folder/BridgeEA.ex5"
  printf 'BridgeEA.mq5 : information: compiling\nResult: 0 errors, 0 warnings\n' > "$folder/BridgeEA.log"
else
  printf 'BridgeEA.mq5 : information: compiling\nBridge.mqh(12,5) : error 256: '"'"'Plat'"'"' - undeclared identifier\nBridge.mqh(40,1) : error 149: unexpected token\nResult: 2 errors, 0 warnings\n' > "$folder/BridgeEA.log"
fi
)sh");
}

// The default prefix of a home folder: HOME/.wine.
inline LaidOutTerminal lay_out_home_wine_terminal(const std::filesystem::path& home, const WineTerminal& terminal = {}) {
  return lay_out_wine_terminal(home / ".wine", terminal);
}

}  // namespace varnello::e2e
