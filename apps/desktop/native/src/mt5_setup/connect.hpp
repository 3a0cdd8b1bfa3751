#pragma once
// Making one terminal ready for the bridge: the carried BridgeEA.ex5 copied into its Experts
// folder, the web-relay inputs given to the Expert Advisor, and, for a terminal reached directly
// (not through Wine), the terminal closed and started again with a start-up file that switches
// automated trading on and attaches BridgeEA. Under Wine the user starts the terminal.
#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_setup/discovery.hpp"
#include "mt5_setup/host.hpp"

namespace varnello::desktop {
class UserFolders;
}

namespace varnello::desktop::mt5_setup {

// The Expert Advisor's web-relay inputs. Never logged.
struct CloudInputs {
  std::string token;
  std::string host;

  // ("InpCloudToken", token), ("InpCloudHost", host), ("InpCloudPort", "9443").
  std::array<std::pair<std::string_view, std::string>, 3> lines() const;
};

enum class ConnectOutcome { started, restarted, already_running, installed };

inline constexpr std::string_view kStartupFile = "varnello-startup.ini";
inline constexpr std::string_view kPresetFile = "varnello-bridgeea.set";
inline constexpr std::string_view kNotFoundAnyMore = "That MetaTrader 5 installation was not found any more.";
inline constexpr std::string_view kDidNotClose =
    "MetaTrader 5 did not close (it may be showing a dialog). Close it yourself, then press Connect again.";
inline constexpr std::chrono::seconds kCloseDeadline{20};
inline constexpr std::chrono::milliseconds kClosePoll{300};

// The Expert Advisor to attach when the terminal starts: the chart's symbol, and whether the
// preset with the web-relay inputs is named.
struct StartupRequest {
  std::string symbol;
  bool preset_named = false;
};

// "[Experts]" with live trading allowed, and with a request the "[StartUp]" section; CR LF ends.
std::string startup_ini(const std::optional<StartupRequest>& request);

// The three input lines, CR LF ended.
std::string startup_preset(const CloudInputs& inputs);

// Appends "name=value" for each of `inputs.lines()`.
void with_cloud_inputs(std::vector<std::string>& lines, const CloudInputs& inputs);

// Sets the inputs in every BridgeEA block of the profile's chart files (old input lines out,
// the new ones at the end of the inputs block, an inputs block added where there is none); a
// file without BridgeEA is left as it is. Running it twice leaves the files byte for byte as
// after the first. `profile_dir` lies below the data folder `data_dir`, reached as read_profile
// reaches it. Gives the number of files rewritten; error: the profile folder's or a chart file's
// refusal (a link) before anything more is written, or the first failed write's text.
mt5_bridge_core::Result<std::size_t> set_profile_cloud_inputs(const std::filesystem::path& data_dir,
                                                              const std::filesystem::path& profile_dir,
                                                              const CloudInputs& inputs);

// Starts `program` with the one argument "/config:" and the start-up file's path, not waited for.
// Error: "Could not start MetaTrader 5: {}".
mt5_bridge_core::Status launch(ProcessControl& control, const std::filesystem::path& program,
                               const std::filesystem::path& startup_file);

// Asks the installation's running terminal64.exe processes to close ("taskkill /PID <id>") and
// waits up to 20 s, looking every 300 ms, until none runs. Errors: kDidNotClose at the deadline;
// at once when "taskkill" cannot be started.
mt5_bridge_core::Status close_terminal(const Host& host, const Mt5Installation& installation);

// Installs BridgeEA into the installation named by `id` (from a fresh listing) and, reached
// directly, (re)starts the terminal. The error is the text for the user.
mt5_bridge_core::Result<ConnectOutcome> connect(const Host& host, std::string_view id, bool restart,
                                                const std::optional<CloudInputs>& inputs);

// IPC `save_bridge_ea`: the carried BridgeEA.ex5 written into the Downloads folder (else the
// home folder), replacing a file of that name. Gives the file's path as text.
mt5_bridge_core::Result<std::string> save_bridge_ea(const UserFolders& folders, const Environment& env);

}  // namespace varnello::desktop::mt5_setup

template <>
struct mt5_bridge_core::json::EnumTraits<varnello::desktop::mt5_setup::ConnectOutcome> {
  static constexpr std::array<std::string_view, 4> names{"started", "restarted", "alreadyRunning", "installed"};
};
