#pragma once

// The trader's discipline rules (how a stop-loss may move, take-profit locking, reasons for manual
// closes, trades per broker day), the state that holds them per account, and the check that every
// trade command passes before it is sent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace mt5_bridge_core::discipline {

// Later is stricter.
enum class StopLossMode : std::uint8_t { free, after_progress, fixed };

}  // namespace mt5_bridge_core::discipline

template <>
struct mt5_bridge_core::json::EnumTraits<mt5_bridge_core::discipline::StopLossMode> {
  static constexpr std::array<std::string_view, 3> names{"free", "afterProgress", "fixed"};
};

namespace mt5_bridge_core::discipline {

// The refusal (of kind ErrorKind::history_loading) of a check that needs the account's recent
// deals before they are in; the engine then asks the Expert Advisor for history at once.
inline constexpr std::string_view kHistoryLoadingMessage =
    "Risk Guard is loading your recent trades from MT5; try again in a moment";

struct DisciplineRules {
  StopLossMode stop_loss_mode = StopLossMode::free;
  double breakeven_at_r = 1.0;
  double trail_after_pct = 50.0;
  bool no_widening_stop_loss = false;
  bool lock_take_profit = false;
  bool confirm_manual_close = false;
  std::int64_t max_trades_per_day = 0;

  // The message of the first range check that fails.
  Status validate() const;
  // An object whose keys are all optional, or an array of the values in field order.
  static Result<DisciplineRules> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const DisciplineRules&, const DisciplineRules&) = default;
};

Result<DisciplineRules> parse_discipline_rules(std::string_view text);

// What the discipline commands answer to the interface.
struct DisciplineRulesView {
  std::optional<std::int64_t> account_login;
  DisciplineRules rules;
  std::optional<DisciplineRules> pending_rules;

  void write(json::Writer& w) const;
};

// The latest quote of a symbol.
struct CachedTick {
  double bid = 0;
  double ask = 0;
};

// Hash of symbol texts that also finds a key by std::string_view.
struct SymbolHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class T>
using SymbolMap = std::unordered_map<std::string, T, SymbolHash, std::equal_to<>>;

using PositionMap = std::unordered_map<std::int64_t, protocol::PositionItem>;
using PendingOrderMap = std::unordered_map<std::int64_t, protocol::PendingOrderItem>;

// The account as the check sees it; everything borrowed from the Risk Guard.
struct DisciplineContext {
  bool history_loaded = false;
  std::uint64_t opened_today = 0;
  const PositionMap& positions;
  const PendingOrderMap& pending_orders;
  const SymbolMap<CachedTick>& ticks;
};

// Two decimals, then trailing zeros and a trailing point removed: 1.0 -> "1", 33.333 -> "33.33".
std::string fmt_num(double v);

// The discipline rules in force for the selected account, a looser change waiting for the next
// broker day, and the first stop-loss and take-profit of each position.
class Discipline {
 public:
  // Machine-wide rules (or the defaults) and the stored position plans (pruned by age).
  Discipline(state_store::RiskStateStore& store, std::int64_t now_utc);

  // Loads the account's rules (its own, else machine-wide, else defaults) and clears `pending`.
  // Nothing happens when the account is selected already.
  void select_account(state_store::RiskStateStore& store, std::int64_t account_login);
  // When the account's own rules could not be read at selection, reads them again; once a read
  // succeeds (and no rules were set since), the account's own rules are in force.
  void retry_account_rules(state_store::RiskStateStore& store);
  // Puts the rules in force and stores them (per account when one is selected).
  void set_rules(state_store::RiskStateStore& store, const DisciplineRules& rules);
  // Validates, then applies the stricter merge at once; true when nothing is left pending.
  Result<bool> update_rules(state_store::RiskStateStore& store, const DisciplineRules& requested);
  // Records the first positive stop-loss and take-profit of each position.
  void note_positions(state_store::RiskStateStore& store, const std::vector<protocol::PositionItem>& positions,
                      std::int64_t now_utc);
  // Nothing when the command may go, else the message for the trader.
  Status check(const protocol::FrontendToBridgeCommand& command, const DisciplineContext& context) const;

  // Store read result of optional JSON text -> rules; unreadable text gives the defaults.
  static std::optional<DisciplineRules> parse_cached(const Result<std::optional<std::string>>& read);

  std::optional<std::int64_t> account() const { return account_; }
  const DisciplineRules& rules() const { return rules_; }
  const std::optional<DisciplineRules>& pending() const { return pending_; }
  void set_pending(std::optional<DisciplineRules> pending) { pending_ = std::move(pending); }
  // What the discipline commands answer: the account, the rules in force, the pending rules.
  DisciplineRulesView view() const { return {account_, rules_, pending_}; }
  const std::unordered_map<std::int64_t, state_store::PositionPlan>& plans() const { return plans_; }

 private:
  Status check_modify(const protocol::ModifyPosition& command, const DisciplineContext& context) const;

  std::optional<std::int64_t> account_;
  DisciplineRules rules_;
  std::optional<DisciplineRules> pending_;
  bool account_rules_unconfirmed_ = false;
  std::unordered_map<std::int64_t, state_store::PositionPlan> plans_;
};

}  // namespace mt5_bridge_core::discipline
