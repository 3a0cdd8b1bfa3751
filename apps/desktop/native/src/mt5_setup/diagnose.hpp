#pragma once
// Why BridgeEA does not connect, read from the terminal's newest Experts journal, and which
// version of the Expert Advisor the program carries.
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_setup/host.hpp"

namespace varnello::desktop::mt5_setup {

struct Mt5Diagnosis {
  std::vector<std::string> hints;
  std::string bundled_ea_version;

  void write(mt5_bridge_core::json::Writer& w) const;
};

inline constexpr std::string_view kLocalBlockedHint =
    "MT5 is blocking BridgeEA's connection to Varnello. In MT5 open Tools \u2192 Options \u2192 Expert Advisors, tick "
    "\"Allow WebRequest for listed URL\" and add 127.0.0.1.";
// The same for the web relay's host.
std::string relay_blocked_hint(std::string_view host);
inline constexpr std::string_view kAlgoTradingOffHint =
    "Algo Trading is switched off in MT5. Click the \"Algo Trading\" button on MT5's toolbar so it turns green.";
inline constexpr std::string_view kNotLoadedHint = "MT5 could not load BridgeEA. Press Connect again to reinstall it.";

// The hints of the installation's newest journal (data folder, "MQL5", "Logs", greatest "*.log"
// name), then one for each error of a failed compilation of its installed BridgeEA source; none
// when the installation, the folder or the journal is gone. Never fails.
std::vector<std::string> diagnose(const Environment& env, const ProcessTable& processes, std::string_view id);

// The hints one journal's last 400 lines give, in the order of the hint list, each at most once.
std::vector<std::string> diagnose_log(std::string_view journal);

// The quoted value of the source's "#define VARNELLO_EA_VERSION" line, or "unknown".
std::string ea_source_version(std::string_view source);

// ea_source_version of the carried source.
std::string bundled_ea_version();

}  // namespace varnello::desktop::mt5_setup
