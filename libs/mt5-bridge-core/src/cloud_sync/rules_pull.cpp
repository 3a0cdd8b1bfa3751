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

// `count` ASCII digits at `at` as a number, or none.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    out = out * 10 + (text[i] - '0');
  }
  return out;
}

}  // namespace

Result<std::int64_t> parse_rfc3339(std::string_view text) {
  auto refuse = [&] { return fail(fmt::format("invalid RFC 3339 date and time \"{}\"", text)); };
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
    return refuse();
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return refuse();
  }
  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const auto oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
    if (!oh || !om || text[at + 3] != ':' || *oh > 23 || *om > 59) return refuse();
    offset = (text[at] == '-' ? -1 : 1) * (std::int64_t{*oh} * 3600 + *om * 60);
    at += 6;
  } else {
    return refuse();
  }
  if (at != text.size()) return refuse();
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // A leap second (:60) counts as the second after :59.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return refuse();
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  return days * 86'400 + *hour * 3600 + *minute * 60 + *second - offset;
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
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response).error());
  co_return CloudClient::parse<Stamped<T>>(*response);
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
  guard.update_rules_requested_at(fetched.rules, requested_at(fetched.updated_at, now));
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
