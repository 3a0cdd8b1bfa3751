// The account being traded and what the Expert Advisor streams about it: positions, pending
// orders, quotes, symbol specifications, closed deals; and the journal of actions sent.

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "mt5_bridge_core/log/log.hpp"
#include "internal.hpp"

namespace mt5_bridge_core::risk_guard {

namespace {

// The stored pending change of `kind` ("risk" or "discipline") for `login`, read with `parse`;
// none when there is none or it cannot be read (logged).
template <class Rules>
std::optional<std::pair<Rules, PendingChange>> load_pending(RiskStateStore& store, std::int64_t login,
                                                            std::string_view kind,
                                                            Result<Rules> (*parse)(std::string_view)) {
  auto row = store.load_pending_rules(login, kind);
  if (!row) {
    log::core()->warn("failed to load pending {} rules: {}", kind, row.error().message);
    return std::nullopt;
  }
  if (!*row) return std::nullopt;
  auto rules = parse((*row)->rules_json);
  if (!rules) {
    log::core()->warn("stored pending {} rules unreadable: {}", kind, rules.error().message);
    return std::nullopt;
  }
  return std::pair{*std::move(rules), PendingChange{(*row)->requested_at, (*row)->requested_day}};
}

}  // namespace

RiskGuard::RiskGuard(RiskStateStore store, std::shared_ptr<const clock::Clock> clock)
    : clock_(std::move(clock)), store_(std::move(store)), discipline_(store_, clock_->utc_now_secs()) {
  rules_ = store_.load_rules().value_or(RiskRules{});
}

RiskGuard::RiskGuard(RiskGuard&&) noexcept = default;
RiskGuard& RiskGuard::operator=(RiskGuard&&) noexcept = default;
RiskGuard::~RiskGuard() = default;

bool RiskGuard::select_account(std::int64_t login) {
  if (selected_account_ == login) {
    if (account_rules_unconfirmed_) {
      // A transient read error must not leave the account on looser fallback rules for the session.
      if (auto own = store_.load_account_rules(login)) {
        account_rules_unconfirmed_ = false;
        if (*own) rules_ = **own;
      }
    }
    discipline_.retry_account_rules(store_);
    return false;
  }
  std::optional<RiskRules> own;
  account_rules_unconfirmed_ = false;
  if (auto read = store_.load_account_rules(login); !read) {
    log::core()->warn("failed to load risk rules of account {}: {}", login, read.error().message);
    account_rules_unconfirmed_ = true;
  } else {
    own = *read;
  }
  rules_ = own ? *own : store_.load_rules().value_or(RiskRules{});
  selected_account_ = login;

  discipline_.select_account(store_, login);

  pending_rules_.reset();
  pending_risk_change_.reset();
  if (auto pending = load_pending(store_, login, "risk", state_store::parse_risk_rules)) {
    pending_rules_ = pending->first;
    pending_risk_change_ = pending->second;
  }

  discipline_.set_pending(std::nullopt);
  pending_discipline_change_.reset();
  if (auto pending = load_pending(store_, login, "discipline", discipline::parse_discipline_rules)) {
    discipline_.set_pending(pending->first);
    pending_discipline_change_ = pending->second;
  }
  return true;
}

bool RiskGuard::on_ea_hello(std::int64_t login) {
  const bool changed = select_account(login);
  if (hello_account_ != login) {
    // Another account may be on another trade server, with its own clock.
    clock_anchor_.reset();
    deals_.clear();
    rebuild_deal_summaries();
    history_loaded_ = false;
  }
  hello_account_ = login;
  return changed;
}

template <class T>
void RiskGuard::remember_symbol(discipline::SymbolMap<T>& map, std::size_t& prune_at, std::string_view symbol,
                                const T& value) {
  if (auto it = map.find(symbol); it != map.end()) {
    it->second = value;
    return;
  }
  if (map.size() >= prune_at) {
    std::unordered_set<std::string_view> needed(subscribed_.begin(), subscribed_.end());
    for (const auto& [ticket, p] : positions_) needed.insert(p.symbol);
    for (const auto& [ticket, o] : pending_orders_) needed.insert(o.symbol);
    std::erase_if(map, [&](const auto& entry) { return !needed.contains(entry.first); });
    // Pruning again only after as many new names keeps a flood at constant cost per quote.
    prune_at = map.size() + kMaxSpareQuotes;
  }
  map.emplace(std::string(symbol), value);
}

void RiskGuard::update_tick(std::string_view symbol, double bid, double ask) {
  remember_symbol(ticks_, ticks_prune_at_, symbol, CachedTick{bid, ask});
}

void RiskGuard::update_symbol_info(std::string_view symbol, const CachedSymbolInfo& info) {
  remember_symbol(symbols_, symbols_prune_at_, symbol, info);
}

bool RiskGuard::update_positions(const std::vector<protocol::PositionItem>& positions) {
  discipline::PositionMap next;
  next.reserve(positions.size());
  for (const auto& p : positions) next.insert_or_assign(p.ticket, p);
  bool closed_or_shrank = false;
  for (const auto& [ticket, old] : positions_) {
    const auto it = next.find(ticket);
    if (it == next.end() || it->second.volume < old.volume - 1e-9) {
      closed_or_shrank = true;
      break;
    }
  }
  discipline_.note_positions(store_, positions, clock_->utc_now_secs());
  positions_ = std::move(next);
  return closed_or_shrank;
}

void RiskGuard::update_pending_orders(const std::vector<protocol::PendingOrderItem>& orders) {
  pending_orders_.clear();
  pending_orders_.reserve(orders.size());
  for (const auto& o : orders) pending_orders_.insert_or_assign(o.ticket, o);
}

void RiskGuard::record_deals(const std::vector<protocol::ClosedDealItem>& deals) {
  for (const auto& d : deals) deals_.insert_or_assign(d.deal_ticket, d);
  if (!deals_.empty()) {
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    for (const auto& [ticket, d] : deals_) newest = std::max(newest, d.close_time);
    const std::int64_t oldest_kept = sat_add(newest, -4 * kSecsPerDay);
    std::erase_if(deals_, [&](const auto& entry) { return entry.second.close_time < oldest_kept; });
  }
  rebuild_deal_summaries();
  history_loaded_ = true;
}

void RiskGuard::rebuild_deal_summaries() {
  std::unordered_map<std::int64_t, ClosedPosition> groups;
  std::unordered_map<std::int64_t, std::int64_t> open_times;
  groups.reserve(deals_.size());
  for (const auto& [ticket, d] : deals_) {
    const std::int64_t key = d.position_id != 0 ? d.position_id : -d.deal_ticket;
    auto [g, fresh] = groups.try_emplace(key, ClosedPosition{0, 0, d.close_time});
    g->second.net += d.net_profit;
    g->second.costs += d.commission + d.swap;
    g->second.close_time = std::max(g->second.close_time, d.close_time);
    auto [o, first] = open_times.try_emplace(key, d.open_time);
    if (!first) o->second = std::max(o->second, d.open_time);
  }
  closed_newest_first_.clear();
  closed_newest_first_.reserve(groups.size());
  for (const auto& [key, g] : groups) closed_newest_first_.push_back(g);
  std::stable_sort(closed_newest_first_.begin(), closed_newest_first_.end(),
                   [](const ClosedPosition& a, const ClosedPosition& b) { return a.close_time > b.close_time; });
  deal_position_open_.assign(open_times.begin(), open_times.end());
  std::sort(deal_position_open_.begin(), deal_position_open_.end());
}

void RiskGuard::set_news_windows(std::vector<NewsWindow> windows) {
  news_windows_ = std::move(windows);
  news_currencies_upper_.clear();
  news_currencies_upper_.reserve(news_windows_.size());
  for (const auto& w : news_windows_) news_currencies_upper_.push_back(upper_ascii(w.currency));
}

void RiskGuard::record_action(const protocol::FrontendToBridgeCommand& command, std::int64_t at_utc) {
  state_store::JournalEntry e;
  e.at = at_utc;
  e.account_login = state_ ? state_->account_login : 0;
  if (const auto* m = std::get_if<protocol::ModifyPosition>(&command)) {
    e.ticket = m->ticket;
    e.kind = "modify";
    e.sl = m->sl;
    e.tp = m->tp;
  } else if (const auto* c = std::get_if<protocol::ClosePosition>(&command)) {
    e.ticket = c->ticket;
    e.kind = "close";
    e.volume = c->volume;
    if (c->reason) e.reason = *c->reason;
  } else if (const auto* a = std::get_if<protocol::CloseAll>(&command)) {
    e.kind = "close_all";
    if (a->reason) e.reason = *a->reason;
  } else {
    if (const auto* s = std::get_if<protocol::SubscribeSymbol>(&command)) subscribed_.insert(s->symbol);
    return;
  }
  if (auto saved = store_.insert_journal(e); !saved)
    log::core()->warn("failed to record trade action: {}", saved.error().message);
}

}  // namespace mt5_bridge_core::risk_guard
