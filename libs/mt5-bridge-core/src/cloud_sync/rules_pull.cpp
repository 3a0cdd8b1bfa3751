// The account's rules from the web service into the Risk Guard: after a sign-in, on every change of
// the followed account and on the poll. The rules come stamped with their last change there, and
// the Risk Guard treats that change as asked for then (never later than the pull), so a loosening
// saved on an earlier broker day is due at once. An answer is applied only while the Risk Guard
// still follows the account it was fetched for and no local change was asked for meanwhile.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"
#include "mt5_bridge_core/cloud_sync/parse.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::cloud_sync {

namespace {

constexpr std::string_view kRiskRulesPath = "/api/v1/risk-rules";
constexpr std::string_view kDisciplineRulesPath = "/api/v1/discipline-rules";

}  // namespace

Result<std::int64_t> parse_rfc3339(std::string_view text) {
  MT5_TRY_ASSIGN(const auto time, news_calendar::parse_utc_time(text));
  return time.secs;
}

template <class T>
Result<Stamped<T>> Stamped<T>::read(json::Value v) {
  // find_field refuses a body that is no object, and `updatedAt` twice.
  MT5_TRY_ASSIGN(auto stamp, json::find_field(v, "updatedAt", "struct Stamped"));
  Stamped out;
  if (stamp && !stamp->is_null()) {
    std::string text;
    MT5_TRY(json::read_value(*stamp, text));
    MT5_TRY_ASSIGN(out.updated_at, parse_rfc3339(text));
  }
  // The record's own reader skips `updatedAt` with every other key it does not know.
  MT5_TRY_ASSIGN(out.rules, T::read(v));
  return out;
}

template struct Stamped<state_store::RiskRules>;
template struct Stamped<discipline::DisciplineRules>;

namespace {

template <class T>
asio::awaitable<Result<Stamped<T>>> get_stamped_on(CloudClient client, HttpRequest request) {
  MT5_CO_TRY_ASSIGN(auto response, co_await client.send(std::move(request)));
  co_return CloudClient::parse<Stamped<T>>(response);
}

}  // namespace

template <class T>
asio::awaitable<Result<Stamped<T>>> CloudClient::get_rules_stamped(const CloudConfig& config, std::string_view path,
                                                                   std::optional<std::int64_t> account) const {
  return get_stamped_on<T>(*this, authed(HttpMethod::get, config, rules_path(path, account)));
}

template asio::awaitable<Result<Stamped<state_store::RiskRules>>> CloudClient::get_rules_stamped(
    const CloudConfig&, std::string_view, std::optional<std::int64_t>) const;
template asio::awaitable<Result<Stamped<discipline::DisciplineRules>>> CloudClient::get_rules_stamped(
    const CloudConfig&, std::string_view, std::optional<std::int64_t>) const;

namespace {

// What the pull noted before its first request; an answer applies only while both still hold.
struct PullStart {
  std::optional<std::int64_t> account;
  std::uint64_t generation = 0;
  std::int64_t now = 0;

  bool still_holds(const risk_guard::RiskGuard& guard) const {
    return guard.selected_account() == account && guard.rules_generation() == generation;
  }
};

std::int64_t requested_at(const std::optional<std::int64_t>& updated_at, std::int64_t now) {
  return updated_at ? std::min(*updated_at, now) : now;
}

// Risk rules: those in force or those pending change nothing, except that rules equal to those in
// force also drop a looser change still waiting (the web service says it no longer stands).
void apply(risk_guard::RiskGuard& guard, const Stamped<state_store::RiskRules>& fetched, std::int64_t now) {
  const auto& pending = guard.pending_rules();
  if (pending && fetched.rules == *pending) return;
  if (fetched.rules == guard.rules() && !pending) return;
  auto applied = guard.update_rules_requested_at(fetched.rules, requested_at(fetched.updated_at, now));
  if (!applied) log::core()->warn("cloud risk rules rejected: {}", applied.error().message);
}

void apply(risk_guard::RiskGuard& guard, const Stamped<discipline::DisciplineRules>& fetched, std::int64_t now) {
  const auto& pending = guard.discipline().pending();
  if (pending && fetched.rules == *pending) return;
  if (fetched.rules == guard.discipline().rules() && !pending) return;
  auto applied = guard.update_discipline_rules_requested_at(fetched.rules, requested_at(fetched.updated_at, now));
  if (!applied) log::core()->warn("cloud discipline rules rejected: {}", applied.error().message);
}

// One kind of rules: fetched, then applied while the pull's start still holds. False ends the pull.
template <class T>
asio::awaitable<bool> pull_kind(CloudSync cloud, CloudConfig config, PullStart start, std::string_view path,
                                std::string_view kind) {
  auto fetched = co_await cloud.client().get_rules_stamped<T>(config, path, start.account);
  if (!fetched) {
    log::core()->warn("{} rule pull failed: {}", kind, fetched.error().message);
    cloud.set_error(fetched.error().message);
    co_return false;
  }
  auto guard = cloud.engine().lock_risk_guard();
  if (!start.still_holds(*guard)) co_return false;
  apply(*guard, *fetched, start.now);
  co_return true;
}

asio::awaitable<void> pull_rules_on(CloudSync cloud) {
  const std::optional<CloudConfig> config = co_await cloud.config();
  if (!config) co_return;
  PullStart start;
  {
    auto guard = cloud.engine().lock_risk_guard();
    start = PullStart{guard->selected_account(), guard->rules_generation(), guard->utc_now_secs()};
  }
  cloud.set_rules_account(start.account);
  if (!co_await pull_kind<state_store::RiskRules>(cloud, *config, start, kRiskRulesPath, "risk")) co_return;
  co_await pull_kind<discipline::DisciplineRules>(cloud, *config, start, kDisciplineRulesPath, "discipline");
}

}  // namespace

asio::awaitable<void> CloudSync::pull_rules() const { return pull_rules_on(*this); }

void CloudSync::spawn_rules_pull(asio::any_io_executor executor) const {
  asio::co_spawn(std::move(executor), pull_rules_on(*this), asio::detached);
}

}  // namespace mt5_bridge_core::cloud_sync
