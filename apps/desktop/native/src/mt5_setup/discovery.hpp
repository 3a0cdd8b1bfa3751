#pragma once
// Finding MetaTrader 5 terminals: one per terminal data folder, in the Windows application-data
// folder and in every Wine prefix under the home folder, with what the set-up needs to know of
// each (program folder, last account, running, Expert Advisor installed and attached).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_setup/host.hpp"

namespace varnello::desktop::mt5_setup {

inline constexpr std::string_view kTerminalExe = "terminal64.exe";
// The Bottles Flatpak's published application identifier.
inline constexpr std::string_view kBottlesFlatpakId = "com.usebottles.bottles";

struct Mt5Installation {
  // Windows: the data folder's name; Wine: the whole data folder as text.
  std::string id;
  std::filesystem::path data_dir;
  std::filesystem::path install_dir;  // as a path of this machine (mapped into the prefix)
  std::string name;
  std::optional<std::int64_t> login;
  std::optional<std::string> server;
  bool running = false;
  bool ea_installed = false;
  bool ea_up_to_date = false;
  bool ea_attached = false;
  bool ea_web_ready = false;
  bool wine = false;
  // Whether Connect has the installation's MetaEditor compile the carried source: no compiled
  // file is carried and what is installed is not built from that source.
  bool ea_compiles = false;

  // All thirteen keys, always in this order; paths as lossy UTF-8.
  void write(mt5_bridge_core::json::Writer& w) const;
};

// What one chart profile says about BridgeEA.
struct ProfileInfo {
  std::vector<std::string> symbols;  // each once, in the order first met
  bool ea_attached = false;
  bool web_ready = false;
  // Why the profile folder or one of its chart files was not read (a link, a name leading out
  // of the data folder): set-up that would write there stops with this text.
  std::optional<std::string> refused;
};

// Where a data folder was found: the Windows application-data folder, with the executables of
// the running terminals; or a Wine prefix, with the command lines of its running terminals.
struct WindowsContext {
  std::vector<std::filesystem::path> running_exes;
};
struct WineContext {
  std::filesystem::path prefix;
  std::vector<std::string> command_lines;
};

// Every terminal: the Windows group first, then each prefix's group; never fails.
std::vector<Mt5Installation> list_installations(const Environment& env, const ProcessTable& processes);

// The installation whose id equals `id` byte for byte, from a fresh listing.
std::optional<Mt5Installation> find_installation(const Environment& env, const ProcessTable& processes,
                                                 std::string_view id);

// The candidate prefix folders in search order (not yet checked for "drive_c").
std::vector<std::filesystem::path> wine_prefixes(const Environment& env);

std::optional<Mt5Installation> read_installation(const std::filesystem::path& data_dir, const WindowsContext& context);
std::optional<Mt5Installation> read_installation(const std::filesystem::path& data_dir, const WineContext& context);

// The profile folder `profile_dir` below the data folder `data_dir`; neither the folder nor a
// chart file is reached through a link (data_folder.hpp).
ProfileInfo read_profile(const std::filesystem::path& data_dir, const std::filesystem::path& profile_dir);

// The profile's "*.chr" files (extension in any case), sorted; none when the folder cannot be
// listed. Error: the refusal of a profile folder reached through a link or leading out.
mt5_bridge_core::Result<std::vector<std::filesystem::path>> profile_charts(const std::filesystem::path& data_dir,
                                                                           const std::filesystem::path& profile_dir);

// The data folder's last chart profile folder ("ProfileLast" of "common.ini", else "Default").
std::filesystem::path last_profile_dir(const std::filesystem::path& data_dir);

struct RunningTerminal {
  std::uint32_t pid = 0;
  std::filesystem::path exe;
};
// The processes whose executable's file name is "terminal64.exe" in any ASCII case.
std::vector<RunningTerminal> running_terminals(const ProcessTable& processes);

// The command lines (arguments joined by spaces, ASCII small letters) that mention "terminal64.exe".
std::vector<std::string> running_wine_terminals(const ProcessTable& processes);

// A trimmed chart-file line that attaches BridgeEA: "path=" and a path ending, in any ASCII
// case, with "Varnello\BridgeEA.ex5".
bool names_bridge_ea(std::string_view line);

// data_dir/MQL5/Experts/Varnello/BridgeEA.ex5
std::filesystem::path ea_path(const std::filesystem::path& data_dir);

}  // namespace varnello::desktop::mt5_setup
