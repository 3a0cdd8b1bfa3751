#pragma once
// The set-up dialog's commands: list the terminals, install BridgeEA into one and (re)start it,
// read its journal for known problems. Each runs on the blocking pool (file and process work).
#include <optional>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_setup/connect.hpp"
#include "mt5_setup/diagnose.hpp"
#include "mt5_setup/discovery.hpp"
#include "mt5_setup/host.hpp"

namespace varnello::desktop {

// IPC `mt5_installations` (no arguments): every terminal found.
std::vector<mt5_setup::Mt5Installation> mt5_installations(const mt5_setup::Host& host);

// IPC `mt5_connect` {id, restart}: `connect` with the web-relay inputs when there are any. A
// failure to obtain them is logged as a warning (its text, never an input) and the terminal is
// connected for desktop use only; no cloud failure fails the command.
mt5_bridge_core::Result<mt5_setup::ConnectOutcome> mt5_connect(
    const mt5_setup::Host& host, std::string_view id, bool restart,
    const mt5_bridge_core::Result<std::optional<mt5_setup::CloudInputs>>& cloud_inputs);

// IPC `mt5_diagnose` {id}: the journal's hints and the carried Expert Advisor's version.
mt5_setup::Mt5Diagnosis mt5_diagnose(const mt5_setup::Host& host, std::string_view id);

}  // namespace varnello::desktop
