/*
 * Connects a terminal to the desktop program and, for a signed-in account, to the web relay.
 * connect_task runs on the io context: it reads the account, gets a token through ea_token and
 * hands the outcome, good or bad, to the synchronous mt5_connect on the blocking pool. Keyring,
 * file and process work goes through the small pool helpers, so the io thread is not held up.
 */
#include "commands/mt5_setup.hpp"

#include <asio/co_spawn.hpp>

#include <exception>

#include "config/app_config.hpp"
#include "mt5_bridge_core/cloud_sync/blocking.hpp"
#include "mt5_bridge_core/cloud_sync/parse.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace varnello::desktop {

namespace cloud_sync = mt5_bridge_core::cloud_sync;
using mt5_bridge_core::Result;
using mt5_setup::CloudInputs;

namespace {

using KeyringItem = std::shared_ptr<mt5_bridge_core::secret_store::SecretStore>;

// Plain functions build the pool work: g++ 12 destroys a closure made inside a co_await twice.
asio::awaitable<Result<std::optional<std::string>>> read_item(const asio::any_io_executor& pool, const KeyringItem& item) {
  // The closure holds its own share of the keyring item, so the item lives until the pool is done
  // with it.
  return cloud_sync::on_blocking_pool(pool, [item] { return item->get(); });
}

asio::awaitable<mt5_bridge_core::Status> write_item(const asio::any_io_executor& pool, const KeyringItem& item,
                                                    const std::string& entry) {
  return cloud_sync::on_blocking_pool(pool, [item, entry] { return item->set(entry); });
}

asio::awaitable<Result<mt5_setup::ConnectOutcome>> connect_on_pool(
    const asio::any_io_executor& pool, const mt5_setup::Host& host, const std::string& id, bool restart,
    const Result<std::optional<CloudInputs>>& inputs) {
  // `host` alone is captured by reference and must live until the work ends; the rest is copied.
  // The argument list picks the synchronous mt5_connect, not the one that spawns a task.
  return cloud_sync::on_blocking_pool(pool, [&host, id, restart, inputs] { return mt5_connect(host, id, restart, inputs); });
}

asio::awaitable<Result<mt5_setup::ConnectOutcome>> connect_task(const mt5_setup::Host& host,
                                                                 const cloud_sync::CloudSync& cloud,
                                                                 const SecretStoreFactory& secrets, std::string id,
                                                                 bool restart);

}  // namespace

asio::awaitable<Result<std::optional<CloudInputs>>> ea_token(const std::optional<cloud_sync::CloudConfig>& config,
                                                             const cloud_sync::CloudClient& client, const KeyringItem& item) {
  if (!config) co_return std::optional<CloudInputs>();
  // Checked before the keyring and the web service are touched, so an unusable address never costs
  // a new token.
  const std::optional<std::string> host = cloud_sync::ea_host(config->api_url);
  if (!host) co_return mt5_bridge_core::fail(std::string(kNoCloudHost));

  MT5_CO_TRY_ASSIGN(const auto stored, co_await read_item(client.pool(), item));
  if (stored) {
    // "<e-mail> <token>": a token counts only for the e-mail it was obtained for, byte for byte.
    const std::string_view value = *stored;
    const std::size_t space = value.find(' ');
    // With "a@b t1" stored, the space is at 3: for the e-mail "a@b" the token is "t1". An entry
    // for another e-mail, or "a@b " with nothing after the space, falls through to a new token.
    if (space != std::string_view::npos && value.substr(0, space) == config->email && space + 1 < value.size())
      co_return CloudInputs{std::string(value.substr(space + 1)), *host};
  }

  cloud_sync::HttpRequest request = client.authed(cloud_sync::HttpMethod::post, *config, "/api/v1/ea-tokens");
  std::string body;
  mt5_bridge_core::json::Writer w(body);
  w.begin_object();
  mt5_bridge_core::json::write_field(w, "label", kEaTokenLabel);
  w.end_object();
  request.json_body = std::move(body);
  MT5_CO_TRY_ASSIGN(const auto response, co_await client.send(std::move(request)));
  MT5_CO_TRY_ASSIGN(auto created, cloud_sync::CloudClient::parse<cloud_sync::Created>(response));

  std::string token = created.token.reveal();
  const std::string entry = config->email + " " + token;
  // A failed write ends the call with its error and the new token is not handed out, so a terminal
  // never gets one the keyring does not hold.
  MT5_CO_TRY(co_await write_item(client.pool(), item, entry));
  co_return CloudInputs{std::move(token), *host};
}

// host.processes is dereferenced here and in mt5_diagnose, so it must be set.
std::vector<mt5_setup::Mt5Installation> mt5_installations(const mt5_setup::Host& host) {
  return mt5_setup::list_installations(host.env, *host.processes);
}

mt5_bridge_core::Result<mt5_setup::ConnectOutcome> mt5_connect(
    const mt5_setup::Host& host, std::string_view id, bool restart,
    const mt5_bridge_core::Result<std::optional<mt5_setup::CloudInputs>>& cloud_inputs) {
  // Stays empty both when signed out and when getting the inputs failed; only the failure is
  // logged.
  std::optional<mt5_setup::CloudInputs> inputs;
  if (cloud_inputs) {
    inputs = *cloud_inputs;
  } else {
    mt5_bridge_core::log::logger(kAppLogTarget)->warn("no Varnello Web token for BridgeEA: {}", cloud_inputs.error().message);
  }
  return mt5_setup::connect(host, id, restart, inputs);
}

void mt5_connect(asio::io_context& io, const mt5_setup::Host& host, const cloud_sync::CloudSync& cloud,
                 const SecretStoreFactory& secrets, std::string id, bool restart,
                 std::function<void(Result<mt5_setup::ConnectOutcome>)> done) {
  asio::co_spawn(io, connect_task(host, cloud, secrets, std::move(id), restart),
                 [done = std::move(done)](std::exception_ptr failure, Result<mt5_setup::ConnectOutcome> outcome) {
                   // After an exception `outcome` holds no real result, so it is replaced by the
                   // exception's text. `done` is therefore called in either case and the caller is
                   // not left waiting.
                   if (failure) outcome = mt5_bridge_core::fail(mt5_bridge_core::exception_text(failure));
                   done(std::move(outcome));
                 });
}

namespace {

asio::awaitable<Result<mt5_setup::ConnectOutcome>> connect_task(const mt5_setup::Host& host,
                                                                 const cloud_sync::CloudSync& cloud,
                                                                 const SecretStoreFactory& secrets, std::string id,
                                                                 bool restart) {
  // The account is read once, and the token and host both come from this copy. It and `item` live
  // in this coroutine's frame, which keeps them valid for ea_token's reference parameters.
  const std::optional<cloud_sync::CloudConfig> config = co_await cloud.config();
  const KeyringItem item = secrets(std::string(mt5_bridge_core::secret_store::kCloudEaTokenUser));
  // Kept as a Result and not unwrapped: an error here must still reach mt5_connect, which goes on
  // without the relay.
  const Result<std::optional<CloudInputs>> inputs = co_await ea_token(config, cloud.client(), item);
  co_return co_await connect_on_pool(cloud.client().pool(), host, id, restart, inputs);
}

}  // namespace

mt5_setup::Mt5Diagnosis mt5_diagnose(const mt5_setup::Host& host, std::string_view id) {
  return {mt5_setup::diagnose(host.env, *host.processes, id), mt5_setup::bundled_ea_version()};
}

}  // namespace varnello::desktop
