#pragma once
// The set-up dialog's commands: list the terminals, install BridgeEA into one and (re)start it,
// read its journal for known problems. Each runs on the blocking pool (file and process work).
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/cloud_sync/cloud_client.hpp"
#include "mt5_bridge_core/cloud_sync/cloud_store.hpp"
#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"
#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/secret_store/secret_store.hpp"
#include "mt5_setup/connect.hpp"
#include "mt5_setup/diagnose.hpp"
#include "mt5_setup/discovery.hpp"
#include "mt5_setup/host.hpp"
#include "services/ai_keys.hpp"

namespace varnello::desktop {

// IPC `mt5_installations` (no arguments): every terminal found.
std::vector<mt5_setup::Mt5Installation> mt5_installations(const mt5_setup::Host& host);

// The label the web service shows for the Expert Advisor's token.
inline constexpr std::string_view kEaTokenLabel = "MetaTrader 5 (Varnello desktop)";
inline constexpr std::string_view kNoCloudHost = "The cloud address has no host name";

// The web-relay inputs for the signed-in account (`config`; none: signed out, and then nothing
// is read or sent): the token kept in `item` as "<e-mail> <token>" when it was obtained for this
// e-mail, else a new one from the web service, kept there before it is used. The keyring is
// reached on the client's blocking pool. Errors: kNoCloudHost, the keyring's and the cloud
// client's texts. The arguments must outlive the call (the caller awaits it at once).
asio::awaitable<mt5_bridge_core::Result<std::optional<mt5_setup::CloudInputs>>> ea_token(
    const std::optional<mt5_bridge_core::cloud_sync::CloudConfig>& config,
    const mt5_bridge_core::cloud_sync::CloudClient& client,
    const std::shared_ptr<mt5_bridge_core::secret_store::SecretStore>& item);

// `connect` with the web-relay inputs when there are any. A failure to obtain them is logged as
// a warning (its text, never an input) and the terminal is connected for desktop use only; no
// cloud failure fails the command.
mt5_bridge_core::Result<mt5_setup::ConnectOutcome> mt5_connect(
    const mt5_setup::Host& host, std::string_view id, bool restart,
    const mt5_bridge_core::Result<std::optional<mt5_setup::CloudInputs>>& cloud_inputs);

// IPC `mt5_connect` {id, restart}: on `io`, the inputs of the signed-in account (`ea_token`,
// keyring item "cloud-ea-token" from `secrets`), then the `mt5_connect` above on the cloud
// client's blocking pool; `done` gets the outcome. Every reference must outlive the call.
void mt5_connect(asio::io_context& io, const mt5_setup::Host& host, const mt5_bridge_core::cloud_sync::CloudSync& cloud,
                 const SecretStoreFactory& secrets, std::string id, bool restart,
                 std::function<void(mt5_bridge_core::Result<mt5_setup::ConnectOutcome>)> done);

// IPC `mt5_diagnose` {id}: the journal's hints and the carried Expert Advisor's version.
mt5_setup::Mt5Diagnosis mt5_diagnose(const mt5_setup::Host& host, std::string_view id);

}  // namespace varnello::desktop
