#pragma once

// The Risk Guard: for the MetaTrader 5 account being traded it knows the rules in force, where
// equity stands against them (broker day, day-start and peak equity, daily and max-drawdown
// locks), what is open and recently closed, and it judges every trade command before it is sent.
//
// Not thread-safe: the bridge engine holds the one instance behind a mutex and every caller locks
// it for short synchronous calls (store SQL included).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mt5_bridge_core/clock/clock.hpp"
#include "mt5_bridge_core/discipline/discipline.hpp"
#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace mt5_bridge_core::risk_guard {

using discipline::CachedTick;
using discipline::DisciplineRules;
using state_store::PersistedRiskState;
using state_store::RiskRules;
using state_store::RiskStateStore;

inline constexpr std::int64_t kSecsPerDay = 86'400;
// Quotes and specifications of symbols that no position, pending order or subscription needs are
// kept up to this many (the Expert Advisor streams at most 64 subscriptions and its chart's own
// symbol); past it they are all forgotten, so a peer quoting endless names cannot grow memory.
inline constexpr std::size_t kMaxSpareQuotes = 256;
using discipline::kHistoryLoadingMessage;

// Broker day of a broker-time instant (floor division: days start at 00:00 broker time).
constexpr std::int64_t broker_day_key(std::int64_t broker_secs) {
  return broker_secs / kSecsPerDay - (broker_secs % kSecsPerDay < 0 ? 1 : 0);
}

struct CachedSymbolInfo {
  double tick_size = 0;
  double tick_value = 0;
  protocol::SymbolTradeMode trade_mode = protocol::SymbolTradeMode::full;
  bool session_open = true;
};

// A high-impact economic event; `time` in UTC seconds.
struct NewsWindow {
  std::string currency;
  std::string title;
  std::int64_t time = 0;

  friend bool operator==(const NewsWindow&, const NewsWindow&) = default;
};

struct PendingChange {
  std::int64_t requested_at = 0;  // UTC seconds
  std::optional<std::int64_t> requested_day;

  friend bool operator==(const PendingChange&, const PendingChange&) = default;
};

// One closed trade built from its deals.
struct ClosedPosition {
  double net = 0;
  double costs = 0;
  std::int64_t close_time = 0;  // broker seconds
};

struct LossStreak {
  std::int64_t count = 0;
  std::optional<std::int64_t> latest_loss_close;  // broker seconds

  friend bool operator==(const LossStreak&, const LossStreak&) = default;
};

// The limits the Expert Advisor enforces by itself (sent as RISK_LIMITS). Members in record order;
// the line puts its keys in byte-wise ascending order.
struct EaRiskLimits {
  std::int64_t account_login = 0;
  std::int64_t broker_day_key = 0;
  double day_start_equity = 0;
  double daily_loss_limit = 0;
  double peak_equity = 0;
  double max_loss_limit = 0;
  bool auto_flatten = false;
  bool locked = false;
  bool permanent_lock = false;

  static EaRiskLimits from(const PersistedRiskState& state, const RiskRules& rules);
  // True when worth sending again over `last_sent`; a higher peak alone is not.
  bool differs_from(const EaRiskLimits& last_sent) const;
  // Reads the nine keys of a "RISK_LIMITS" line (other keys, "type" among them, are skipped).
  static Result<EaRiskLimits> read(json::Value v);
  // The whole line, "type" included: compact, keys ascending ("type" last), whole doubles keep
  // ".0", a limit that is not finite is null (and reads back as not-a-number).
  void write(json::Writer& w) const;
  friend bool operator==(const EaRiskLimits&, const EaRiskLimits&) = default;
};

// The answer to one account update.
struct AccountEvaluation {
  protocol::RiskStatus status;
  // A new loss-limit breach with auto-flatten on: the engine closes everything.
  bool flatten_now = false;
};

class RiskGuard {
 public:
  // Rules from the store (defaults when unreadable), discipline state, everything else empty.
  RiskGuard(RiskStateStore store, std::shared_ptr<const clock::Clock> clock);

  RiskGuard(RiskGuard&&) noexcept;
  RiskGuard& operator=(RiskGuard&&) noexcept;
  ~RiskGuard();

  // ---- account and feeds -------------------------------------------------------------------
  // Loads the account's rules and pending changes; true when the account changed.
  bool select_account(std::int64_t login);
  // An Expert Advisor said HELLO for `login`: another account's deals are dropped. Returns
  // select_account's result.
  bool on_ea_hello(std::int64_t login);
  void update_tick(std::string_view symbol, double bid, double ask);
  void update_symbol_info(std::string_view symbol, const CachedSymbolInfo& info);
  // True when a position closed or shrank (the engine then asks for fresh history).
  bool update_positions(const std::vector<protocol::PositionItem>& positions);
  void update_pending_orders(const std::vector<protocol::PendingOrderItem>& orders);
  void record_deals(const std::vector<protocol::ClosedDealItem>& deals);
  void set_news_windows(std::vector<NewsWindow> windows);
  const std::vector<NewsWindow>& news_windows() const { return news_windows_; }

  // ---- evaluation ----------------------------------------------------------------------------
  // One account update: `broker_now` is the heartbeat's serverTime.
  AccountEvaluation evaluate_account(std::int64_t login, std::int64_t broker_now, double equity);
  LossStreak todays_loss_streak(std::int64_t broker_now) const;
  // The limits for the Expert Advisor; none before the first evaluation.
  std::optional<EaRiskLimits> ea_risk_limits() const;
  // Lifts a max-drawdown lock on a later broker day with nothing open.
  Status reset_max_drawdown_lock();

  // ---- commands ------------------------------------------------------------------------------
  // Nothing when the command may go, else the refusal for the trader. Reads only.
  Status validate_command(const protocol::FrontendToBridgeCommand& command, std::int64_t now_utc) const;
  // Journals a modify or close that was written to the Expert Advisor; a subscription's symbol
  // keeps its quotes from then on.
  void record_action(const protocol::FrontendToBridgeCommand& command, std::int64_t at_utc);

  Status ensure_unlocked() const;
  Status check_new_trade_risk(std::string_view symbol, double price, double sl, double volume) const;
  Status check_open_risk(std::optional<std::int64_t> skip_ticket, double new_risk) const;
  Result<double> risk_usd(std::string_view symbol, double distance, double volume) const;

  // ---- rule changes: stricter parts at once, looser parts from the next broker day -----------
  // Rules out of range (RiskRules::validate) are refused and change nothing.
  Status update_rules(const RiskRules& requested);
  Status update_rules_requested_at(const RiskRules& requested, std::int64_t requested_at);
  Result<bool> update_discipline_rules(const DisciplineRules& requested);
  Result<bool> update_discipline_rules_requested_at(const DisciplineRules& requested, std::int64_t requested_at);
  // Puts risk rules in force and stores them.
  void set_rules(const RiskRules& rules);
  // Moves with every rule change asked for now (update_rules, update_discipline_rules): a rules
  // pull that read it before such a change must not apply its older answer after it.
  std::uint64_t rules_generation() const { return rules_generation_; }
  // The Risk Guard's clock, UTC seconds.
  std::int64_t utc_now_secs() const;

  // ---- fields the engine and the rule views read or set ----------------------------------------
  // The account whose rules are in force; none before the first selection.
  std::optional<std::int64_t> selected_account() const { return selected_account_; }
  const RiskRules& rules() const { return rules_; }
  const std::optional<RiskRules>& pending_rules() const { return pending_rules_; }
  const std::optional<PendingChange>& pending_risk_change() const { return pending_risk_change_; }
  const std::optional<PendingChange>& pending_discipline_change() const { return pending_discipline_change_; }
  const discipline::Discipline& discipline() const { return discipline_; }
  const std::optional<PersistedRiskState>& state() const { return state_; }

  // Broker seconds minus UTC seconds, set by the engine from each account update.
  std::optional<std::int64_t> server_offset() const { return server_offset_; }
  void set_server_offset(std::int64_t offset) { server_offset_ = offset; }
  bool history_loaded() const { return history_loaded_; }

  const discipline::PositionMap& positions() const { return positions_; }
  const discipline::PendingOrderMap& pending_orders() const { return pending_orders_; }
  const discipline::SymbolMap<CachedTick>& ticks() const { return ticks_; }
  const discipline::SymbolMap<CachedSymbolInfo>& symbols() const { return symbols_; }
  const std::unordered_map<std::int64_t, protocol::ClosedDealItem>& deals() const { return deals_; }

 private:
  // One heartbeat's broker time as the day decisions use it.
  struct BrokerReading {
    std::int64_t sent = 0;      // the heartbeat's serverTime
    std::int64_t utc = 0;       // this machine's clock when it came
    std::int64_t observed = 0;  // serverTime's lead over `utc`, rounded to the offset step
    std::int64_t time = 0;      // the broker time believed
    bool leapt = false;         // `sent` was not believed
  };
  // The runtime state an account update starts from, and the one kept in memory while the stored
  // row was unreadable, whose lock still counts once the row is back; `fresh` when the account has
  // no state anywhere yet.
  struct RuntimeState {
    PersistedRiskState state;
    std::optional<PersistedRiskState> carried;
    bool fresh = false;
  };

  // ---- the trusted broker clock (clock_trust.cpp) ----
  // Broker seconds minus UTC seconds as far as day decisions trust it; none while unknown.
  std::optional<std::int64_t> trusted_offset() const;
  // The offset stored for `login`; loaded on its selection and again when a read failed.
  void load_broker_offset(std::int64_t login);
  // The broker time of one heartbeat of `login` by the offset learned for that account (loaded
  // from the store on its first heartbeat); settled by settle_broker_clock.
  BrokerReading read_broker_time(std::int64_t login, std::int64_t broker_now, std::int64_t utc_now);
  // Learns the offset or lets it change, as far as allowed, against the runtime state's broker
  // day; logs a heartbeat not believed now and then.
  void settle_broker_clock(BrokerReading& reading, std::int64_t login, const RuntimeState& runtime);
  // A steady change of at most an hour, at most once a week: true when the offset took it.
  bool take_offset_change(const BrokerReading& reading, std::int64_t login);
  void save_broker_offset(std::int64_t login);

  // ---- unsaved state (unsaved_state.cpp) ----
  RuntimeState load_runtime_state(std::int64_t login, const PersistedRiskState& fresh);
  // Saves the runtime state and remembers whether that worked.
  Status save_state(const PersistedRiskState& state);

  // ---- steps of evaluate_account (evaluation.cpp) ----
  // Locks `st` on a new loss-limit breach; true when it did.
  bool lock_on_breach(PersistedRiskState& st, std::int64_t day, double daily_loss, double drawdown) const;
  // When a loss streak at the limit stops pausing new trades; none when it pauses nothing.
  std::optional<std::int64_t> streak_pause_end(const LossStreak& streak) const;
  protocol::RiskStatus risk_status(const PersistedRiskState& st, const BrokerReading& reading, double daily_loss,
                                   double drawdown) const;

  // ---- steps of validate_command (validation.cpp) ----
  Status validate_order_send(const protocol::OrderSend& command, std::int64_t now_utc) const;
  Status check_loss_streak_pause(std::int64_t now_utc) const;
  Status check_averaging_down(const protocol::OrderSend& command) const;
  Status check_news_windows(std::string_view symbol, std::int64_t now_utc) const;
  // The price a new order opens at: the live quote for a market order; 0 while there is none.
  double entry_price(const protocol::OrderSend& command) const;
  Status check_order_open_risk(const protocol::OrderSend& command, double entry) const;
  Status validate_modify_position(const protocol::ModifyPosition& command) const;
  Status validate_modify_order(const protocol::ModifyOrder& command) const;
  std::uint64_t opened_today() const;
  double percent_of_equity(double risk) const;

  // ---- rule changes (rule_changes.cpp) ----
  std::optional<std::int64_t> requested_day(std::int64_t requested_at) const;
  void persist_pending(std::string_view kind);
  void apply_due_pending(std::int64_t current_day);

  // ---- running sums over what is open (account.cpp) ----
  // What the checks that sum over the open positions or pending orders read, per symbol: the
  // items with a stop-loss, volume × stop distance summed over them, and (positions only) the
  // losing ones by side; and the items without a stop-loss. Kept as snapshots change, so a check
  // reads a few numbers per symbol however many items are open.
  struct SymbolExposure {
    double volume_distance = 0;
    std::set<std::int64_t> with_stop;
    std::array<std::set<std::int64_t>, 2> losing;  // by side: buy, sell
    bool empty() const { return with_stop.empty() && losing[0].empty() && losing[1].empty(); }
  };
  struct Exposure {
    std::map<std::string, SymbolExposure, std::less<>> by_symbol;
    std::set<std::int64_t> without_stop;

    void add(const protocol::PositionItem& p);
    void remove(const protocol::PositionItem& p);
    // From `before` to `after` (one ticket), touching only what differs.
    void change(const protocol::PositionItem& before, const protocol::PositionItem& after);
    void add(const protocol::PendingOrderItem& o);
    void clear();
  };
  // The sum of risk over one exposure (USD), or the refusal for its first item in ticket order
  // that has no stop-loss or whose symbol has no usable specification; `skip` is left out.
  Status sum_open_risk(const Exposure& exposure, std::optional<std::int64_t> skip, bool positions,
                       double& sum) const;
  // Applies a snapshot matched by ticket, as when the order changed or a ticket came twice;
  // update_positions' answer.
  bool replace_positions(const std::vector<protocol::PositionItem>& positions);

  // ---- account and feeds (account.cpp) ----
  void rebuild_deal_summaries();
  template <class T>
  void remember_symbol(discipline::SymbolMap<T>& map, std::size_t& prune_at, std::string_view symbol, const T& value);

  std::shared_ptr<const clock::Clock> clock_;
  RiskStateStore store_;
  discipline::Discipline discipline_;
  std::optional<std::int64_t> selected_account_;
  RiskRules rules_;
  std::optional<RiskRules> pending_rules_;
  std::optional<PendingChange> pending_risk_change_;
  std::optional<PendingChange> pending_discipline_change_;
  std::optional<PersistedRiskState> state_;
  // The state's stored row could not be read: it is evaluated in memory but never written over
  // the stored row (which may hold a lock) until a read succeeds.
  bool state_unconfirmed_ = false;
  // Why the latest runtime state did not reach the database; new orders wait until it does.
  std::optional<std::string> save_failure_;
  std::optional<std::int64_t> server_offset_;
  // The broker clock's lead over this machine's clock as learned for `offset_login_` (none while
  // not learned), and a different lead the heartbeats have shown since `since` (UTC seconds).
  std::optional<std::int64_t> offset_login_;
  std::optional<state_store::BrokerOffsetRow> offset_;
  bool offset_unreadable_ = false;
  struct OffsetCandidate {
    std::int64_t offset_secs = 0;
    std::int64_t since = 0;
  };
  std::optional<OffsetCandidate> offset_candidate_;
  std::optional<std::int64_t> clock_jump_logged_at_;  // UTC seconds
  std::vector<NewsWindow> news_windows_;
  std::uint64_t rules_generation_ = 0;
  std::vector<std::string> news_currencies_upper_;  // news_windows_' currencies, upper-cased once
  // The account's own rules could not be read at selection: the fallback rules are in force and
  // the read is tried again on the next selection of the same account.
  bool account_rules_unconfirmed_ = false;
  discipline::SymbolMap<CachedSymbolInfo> symbols_;
  discipline::SymbolMap<CachedTick> ticks_;
  // Sizes at which symbols_ and ticks_ next drop what nothing needs.
  std::size_t symbols_prune_at_ = kMaxSpareQuotes;
  std::size_t ticks_prune_at_ = kMaxSpareQuotes;
  std::unordered_set<std::string, discipline::SymbolHash, std::equal_to<>> subscribed_;
  discipline::PositionMap positions_;
  discipline::PendingOrderMap pending_orders_;
  Exposure position_exposure_;
  Exposure order_exposure_;
  // positions_' items in the order of the last snapshot (duplicates included), so that a snapshot
  // in the same order, the usual case (some items perhaps come or gone), is applied item by item.
  std::vector<std::pair<std::int64_t, protocol::PositionItem*>> position_order_;
  // opened_today() for (broker day start, open_set_version_); the version moves whenever the
  // tickets or open times of the positions or the deals change.
  std::uint64_t open_set_version_ = 0;
  mutable std::optional<std::array<std::uint64_t, 3>> opened_today_cache_;  // day start, version, count
  std::unordered_map<std::int64_t, protocol::ClosedDealItem> deals_;
  // Derived from deals_ whenever they change: closed trades newest first, and per deal position
  // (sorted by key) the latest open time, so validation walks no hash maps of deals.
  std::vector<ClosedPosition> closed_newest_first_;
  std::vector<std::pair<std::int64_t, std::int64_t>> deal_position_open_;
  double last_equity_ = 0;
  bool history_loaded_ = false;
  std::optional<std::int64_t> hello_account_;
};

}  // namespace mt5_bridge_core::risk_guard
