// The JSON forms of the store's records: RiskRules (what the interface, the web service and the
// rule caches of risk_guard.sqlite3 carry) and PersistedRiskState (the file of unsaved states).

#include <cmath>

#include "mt5_bridge_core/json/fields.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace mt5_bridge_core::state_store {
namespace {

using namespace json::fields;

// The keys added after the first six take the member's default when absent.
constexpr auto risk_rules = record(
    "struct RiskRules",
    field<&RiskRules::daily_loss_limit_usd>("dailyLossLimitUsd"),
    field<&RiskRules::max_loss_limit_usd>("maxLossLimitUsd"),
    field<&RiskRules::max_risk_per_trade_pct>("maxRiskPerTradePct"),
    field<&RiskRules::auto_flatten_on_breach>("autoFlattenOnBreach"),
    field<&RiskRules::news_filter_enabled>("newsFilterEnabled"),
    field<&RiskRules::news_buffer_minutes>("newsBufferMinutes"),
    field<&RiskRules::require_stop_loss>("requireStopLoss", defaulted),
    field<&RiskRules::max_open_risk_pct>("maxOpenRiskPct", defaulted),
    field<&RiskRules::loss_streak_limit>("lossStreakLimit", defaulted),
    field<&RiskRules::loss_streak_pause_minutes>("lossStreakPauseMinutes", defaulted),
    field<&RiskRules::block_averaging_down>("blockAveragingDown", defaulted));

// The same table serves reading and writing, so renaming a key makes states already saved under
// the old name unreadable. JSON has no NaN, so a null equity is read back as NaN. The lock's
// reason and day are optional because an unlocked account has neither.
constexpr auto persisted_risk_state = record(
    "struct PersistedRiskState",
    field<&PersistedRiskState::account_login>("accountLogin"),
    field<&PersistedRiskState::broker_day_key>("brokerDayKey"),
    field<&PersistedRiskState::day_start_equity>("dayStartEquity", nan_if_null),
    field<&PersistedRiskState::peak_equity>("peakEquity", nan_if_null),
    field<&PersistedRiskState::is_locked>("isLocked"),
    field<&PersistedRiskState::permanent_lock>("permanentLock"),
    field<&PersistedRiskState::lock_reason>("lockReason", optional),
    field<&PersistedRiskState::lock_day_key>("lockDayKey", optional));

}  // namespace

// Reports the first value out of range. The ranges reach below zero because the risk guard treats
// a zero or negative cap or streak limit as switched off, so such values are legitimate settings.
Status RiskRules::validate() const {
  constexpr double kMoney = 1e12;
  // The bound itself is allowed: 1e12 passes and anything larger fails. Infinity and NaN are
  // refused by isfinite, so they never reach a limit comparison.
  auto money = [](double v) { return std::isfinite(v) && std::abs(v) <= kMoney; };
  auto percent = [](double v) { return std::isfinite(v) && v >= -100 && v <= 100; };
  // Compares with both bounds instead of taking the absolute value, which would overflow for the
  // smallest 64-bit integer.
  auto within = [](std::int64_t v, std::int64_t bound) { return v >= -bound && v <= bound; };
  if (!money(daily_loss_limit_usd)) return fail("Daily loss limit must be a finite amount of at most 1000000000000");
  if (!money(max_loss_limit_usd)) return fail("Max loss limit must be a finite amount of at most 1000000000000");
  if (!percent(max_risk_per_trade_pct)) return fail("Max risk per trade must be between -100 and 100%");
  // The bound is one day in minutes, either way; the pause below may last up to seven days, 7 *
  // 1440 = 10080.
  if (!within(news_buffer_minutes, 1440)) return fail("News buffer must be between -1440 and 1440 minutes");
  if (!percent(max_open_risk_pct)) return fail("Max open risk must be between -100 and 100%");
  if (!within(loss_streak_limit, 1000)) return fail("Loss streak limit must be between -1000 and 1000 trades");
  if (!within(loss_streak_pause_minutes, 10080)) return fail("Loss streak pause must be between -10080 and 10080 minutes");
  return {};
}

Result<RiskRules> RiskRules::read(json::Value v) { return read_record_or_sequence<risk_rules>(v); }

void RiskRules::write(json::Writer& w) const { write_record<risk_rules>(w, *this); }

// Malformed text returns the parser's error before any field is read. The parser stays in scope
// until the value has become a RiskRules, which holds only numbers and flags, so the result does
// not depend on it.
Result<RiskRules> parse_risk_rules(std::string_view text) {
  json::Parser parser;
  MT5_TRY_ASSIGN(auto value, parser.parse(text));
  return RiskRules::read(value);
}

Result<PersistedRiskState> PersistedRiskState::read(json::Value v) { return read_record<persisted_risk_state>(v); }

void PersistedRiskState::write(json::Writer& w) const { write_record<persisted_risk_state>(w, *this); }

}  // namespace mt5_bridge_core::state_store
