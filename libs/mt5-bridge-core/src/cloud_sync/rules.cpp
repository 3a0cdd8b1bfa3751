// Rule changes from the rules forms: cloud first when signed in, and only ever applied to the
// account the form showed. Coroutines over copies of the shared handles, as the rest of the
// service: the caller's service may be gone by the time they resume.

#include <utility>

#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"
#include "mt5_bridge_core/cloud_sync/parse.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace mt5_bridge_core::cloud_sync {

namespace {

constexpr std::string_view kRiskRulesPath = "/api/v1/risk-rules";
constexpr std::string_view kDisciplineRulesPath = "/api/v1/discipline-rules";

// True when the Risk Guard follows `account` (none and none match).
bool follows(const mt5_server::BridgeEngine& engine, std::optional<std::int64_t> account) {
  return engine.lock_risk_guard()->selected_account() == account;
}

// PUT of `rules` to the rules path; the answer decoded as R.
template <class R>
asio::awaitable<Result<R>> put_rules(CloudClient client, HttpRequest request, R rules) {
  request.json_body = json::to_json(rules);
  MT5_CO_TRY_ASSIGN(auto response, co_await client.send(std::move(request)));
  co_return CloudClient::parse<R>(response);
}

asio::awaitable<Result<RiskRulesView>> update_rules_on(CloudSync cloud, std::optional<std::int64_t> account,
                                                       state_store::RiskRules rules) {
  // Out of range: refused before anything is sent or changed.
  MT5_CO_TRY(rules.validate());
  if (!follows(cloud.engine(), account)) co_return fail(std::string(kAccountChangedWhileSaving));
  if (auto config = co_await cloud.config()) {
    const CloudClient& client = cloud.client();
    MT5_CO_TRY_ASSIGN(rules, co_await put_rules(
        client, client.authed(HttpMethod::put, *config, CloudClient::rules_path(kRiskRulesPath, account)), rules));
  }
  {
    auto guard = cloud.engine().lock_risk_guard();
    if (guard->selected_account() != account) co_return fail(std::string(kAccountChangedWhileSaving));
    // The web service's answer is checked here, by the Risk Guard's own validation.
    MT5_CO_TRY(guard->update_rules(rules));
  }
  // A lock of its own: whatever another task changed in between shows in the view.
  co_return cloud.rules_view();
}

asio::awaitable<Result<discipline::DisciplineRulesView>> update_discipline_on(CloudSync cloud,
                                                                              std::optional<std::int64_t> account,
                                                                              discipline::DisciplineRules rules) {
  MT5_CO_TRY(rules.validate());
  if (!follows(cloud.engine(), account)) co_return fail(std::string(kAccountChangedWhileSaving));
  if (auto config = co_await cloud.config()) {
    MT5_CO_TRY_ASSIGN(rules, co_await cloud.client().put_discipline(*config, account, rules));
  }
  auto guard = cloud.engine().lock_risk_guard();
  if (guard->selected_account() != account) co_return fail(std::string(kAccountChangedWhileSaving));
  // The web service's answer is checked here, by the Risk Guard's own validation.
  MT5_CO_TRY(guard->update_discipline_rules(rules));
  co_return guard->discipline().view();
}

}  // namespace

asio::awaitable<Result<discipline::DisciplineRules>> CloudClient::put_discipline(
    const CloudConfig& config, std::optional<std::int64_t> account, const discipline::DisciplineRules& rules) const {
  return put_rules(*this, authed(HttpMethod::put, config, rules_path(kDisciplineRulesPath, account)), rules);
}

asio::awaitable<Result<RiskRulesView>> CloudSync::update_rules(std::optional<std::int64_t> account,
                                                               state_store::RiskRules rules) const {
  return update_rules_on(*this, account, rules);
}

asio::awaitable<Result<discipline::DisciplineRulesView>> CloudSync::update_discipline(
    std::optional<std::int64_t> account, discipline::DisciplineRules rules) const {
  return update_discipline_on(*this, account, rules);
}

}  // namespace mt5_bridge_core::cloud_sync
