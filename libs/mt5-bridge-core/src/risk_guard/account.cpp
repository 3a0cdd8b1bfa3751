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
  load_broker_offset(login);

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

namespace {

std::size_t side_index(protocol::OrderSide side) { return side == protocol::OrderSide::buy ? 0 : 1; }
bool is_losing(const protocol::PositionItem& p) { return p.profit + p.swap < 0; }

}  // namespace

void RiskGuard::Exposure::add(const protocol::PositionItem& p) {
  if (p.sl <= 0) without_stop.insert(p.ticket);
  if (p.sl <= 0 && !is_losing(p)) return;
  auto& e = by_symbol[p.symbol];
  if (p.sl > 0) {
    if (e.with_stop.empty()) e.volume_distance = 0;
    e.with_stop.insert(p.ticket);
    e.volume_distance += p.volume * stop_distance(p.side, p.open_price, p.sl);
  }
  if (is_losing(p)) e.losing[side_index(p.side)].insert(p.ticket);
}

void RiskGuard::Exposure::remove(const protocol::PositionItem& p) {
  const auto it = by_symbol.find(p.symbol);
  if (p.sl <= 0) without_stop.erase(p.ticket);
  if (it == by_symbol.end()) return;
  auto& e = it->second;
  if (p.sl > 0 && e.with_stop.erase(p.ticket) > 0)
    e.volume_distance = e.with_stop.empty() ? 0 : e.volume_distance - p.volume * stop_distance(p.side, p.open_price, p.sl);
  if (is_losing(p)) e.losing[side_index(p.side)].erase(p.ticket);
  if (e.empty()) by_symbol.erase(it);
}

void RiskGuard::Exposure::change(const protocol::PositionItem& before, const protocol::PositionItem& after) {
  const bool same_stop = before.symbol == after.symbol && before.side == after.side && before.sl == after.sl &&
                         before.volume == after.volume && before.open_price == after.open_price;
  if (!same_stop) {
    remove(before);
    add(after);
    return;
  }
  // Only the result moved (the usual change between snapshots): at most a losing mark changes.
  const bool was = is_losing(before), now = is_losing(after);
  if (was == now) return;
  auto& e = by_symbol[after.symbol];
  auto& losing = e.losing[side_index(after.side)];
  if (now) {
    losing.insert(after.ticket);
  } else {
    losing.erase(after.ticket);
    if (e.empty()) by_symbol.erase(after.symbol);
  }
}

void RiskGuard::Exposure::add(const protocol::PendingOrderItem& o) {
  if (o.sl <= 0) {
    without_stop.insert(o.ticket);
    return;
  }
  auto& e = by_symbol[o.symbol];
  e.with_stop.insert(o.ticket);
  e.volume_distance += o.volume * stop_distance(o.side, o.price, o.sl);
}

void RiskGuard::Exposure::clear() {
  by_symbol.clear();
  without_stop.clear();
}

bool RiskGuard::update_positions(const std::vector<protocol::PositionItem>& positions) {
  // A snapshot is walked against the last one's order: the usual one holds the same tickets in
  // the same order, or differs by a few coming and going, and only what moved is applied. Any
  // other (a reorder, a ticket twice) is matched by ticket.
  const std::size_t n = positions.size();
  const std::size_t m = position_order_.size();
  bool closed_or_shrank = false;
  std::vector<protocol::PositionItem> planned;  // new items and items whose stop-loss or target moved
  constexpr std::size_t kAhead = 8;             // the held items are scattered nodes: fetch ahead of use
  // Inlined in both walks below: it runs for every item of every snapshot.
  const auto same = [&](std::size_t i, std::size_t j) __attribute__((always_inline)) {
    if (j + kAhead < m) __builtin_prefetch(position_order_[j + kAhead].second);
    const auto& p = positions[i];
    auto& held = *position_order_[j].second;
    const bool same_levels = p.side == held.side && p.volume == held.volume && p.open_price == held.open_price &&
                             p.sl == held.sl && p.tp == held.tp && p.open_time == held.open_time &&
                             p.symbol == held.symbol;
    if (same_levels) {
      // Only the result moved, if anything: the usual change between two snapshots.
      if (p.profit == held.profit && p.swap == held.swap) return;
      if (is_losing(p) != is_losing(held)) position_exposure_.change(held, p);
      held.profit = p.profit;
      held.swap = p.swap;
      return;
    }
    if (p.volume < held.volume - 1e-9) closed_or_shrank = true;
    if (p.sl != held.sl || p.tp != held.tp) planned.push_back(p);
    if (p.open_time != held.open_time) ++open_set_version_;
    position_exposure_.change(held, p);
    held = p;
  };
  const auto note_planned = [&] {
    // An item whose levels did not move was noted as it is before: only new and moved ones can
    // change a plan.
    if (!planned.empty()) discipline_.note_positions(store_, planned, clock_->utc_now_secs());
  };
  // The last snapshot held no ticket twice, or matching by position says nothing.
  if (m != positions_.size()) return replace_positions(positions);

  // The same tickets in the same order, applied as they are compared.
  std::size_t start = 0;
  if (n == m) {
    while (start < n && positions[start].ticket == position_order_[start].first) {
      same(start, start);
      ++start;
    }
    if (start == n) {
      note_planned();
      return closed_or_shrank;
    }
  }
  // From the first ticket out of place: `same(i, j)` for item i in place of the last snapshot's
  // item j, `added(i)` for a ticket that came, `gone(j)` for one that went; false where the
  // snapshots differ otherwise.
  const auto align = [&](auto&& on_same, auto&& added, auto&& gone) {
    std::size_t i = start, j = start;
    while (i < n && j < m) {
      const std::int64_t ticket = positions[i].ticket;
      if (ticket == position_order_[j].first) {
        on_same(i++, j++);
      } else if (j + 1 < m && ticket == position_order_[j + 1].first) {
        gone(j++);
      } else if (i + 1 < n && positions[i + 1].ticket == position_order_[j].first) {
        added(i++);
      } else {
        return false;
      }
    }
    while (j < m) gone(j++);
    while (i < n) added(i++);
    return true;
  };
  // A dry walk first: every ticket that came must be new and come once.
  std::vector<std::int64_t> came;
  bool aligned = align([](std::size_t, std::size_t) {}, [&](std::size_t i) { came.push_back(positions[i].ticket); },
                       [&](std::size_t) { closed_or_shrank = true; });
  if (aligned && !came.empty()) {
    std::sort(came.begin(), came.end());
    aligned = std::adjacent_find(came.begin(), came.end()) == came.end() &&
              std::none_of(came.begin(), came.end(), [&](std::int64_t t) { return positions_.contains(t); });
  }
  if (!aligned) {
    // What was applied above matches the snapshot already, so matching by ticket leaves it be.
    note_planned();
    return replace_positions(positions) || closed_or_shrank;
  }
  std::vector<std::pair<std::int64_t, protocol::PositionItem*>> order(position_order_.begin(),
                                                                      position_order_.begin() + static_cast<std::ptrdiff_t>(start));
  order.reserve(n);
  align(
      [&](std::size_t i, std::size_t j) {
        order.push_back(position_order_[j]);
        same(i, j);
      },
      [&](std::size_t i) {
        const auto& p = positions[i];
        // Nodes keep their place when the map grows, so the pointers held stay good.
        auto& held = positions_.emplace(p.ticket, p).first->second;
        order.emplace_back(p.ticket, &held);
        position_exposure_.add(held);
        planned.push_back(p);
      },
      [&](std::size_t j) {
        position_exposure_.remove(*position_order_[j].second);
        positions_.erase(position_order_[j].first);
      });
  position_order_ = std::move(order);
  ++open_set_version_;
  note_planned();
  return closed_or_shrank;
}

bool RiskGuard::replace_positions(const std::vector<protocol::PositionItem>& positions) {
  // Closed or shrank: a ticket gone or a volume smaller. The sums follow the items that moved.
  bool closed_or_shrank = false;
  discipline::PositionMap next;
  next.reserve(positions.size());
  for (const auto& p : positions) next.insert_or_assign(p.ticket, p);
  for (const auto& [ticket, old] : positions_) {
    const auto it = next.find(ticket);
    if (it == next.end()) {
      closed_or_shrank = true;
      position_exposure_.remove(old);
      continue;
    }
    if (it->second.volume < old.volume - 1e-9) closed_or_shrank = true;
  }
  for (const auto& [ticket, p] : next) {
    if (const auto it = positions_.find(ticket); it != positions_.end()) {
      if (!(it->second == p)) position_exposure_.change(it->second, p);
    } else {
      position_exposure_.add(p);
    }
  }
  // Only new items and moved levels can change a plan; the others were noted as they are.
  std::vector<protocol::PositionItem> planned;
  for (const auto& p : positions) {
    const auto it = positions_.find(p.ticket);
    if (it == positions_.end() || it->second.sl != p.sl || it->second.tp != p.tp) planned.push_back(p);
  }
  if (!planned.empty()) discipline_.note_positions(store_, planned, clock_->utc_now_secs());
  position_order_.clear();
  position_order_.reserve(positions.size());
  for (const auto& p : positions) position_order_.emplace_back(p.ticket, &next.at(p.ticket));
  // Moving the map keeps its nodes, so the pointers stay good.
  positions_ = std::move(next);
  ++open_set_version_;
  return closed_or_shrank;
}

void RiskGuard::update_pending_orders(const std::vector<protocol::PendingOrderItem>& orders) {
  pending_orders_.clear();
  pending_orders_.reserve(orders.size());
  for (const auto& o : orders) pending_orders_.insert_or_assign(o.ticket, o);
  order_exposure_.clear();
  for (const auto& [ticket, o] : pending_orders_) order_exposure_.add(o);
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
  ++open_set_version_;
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
