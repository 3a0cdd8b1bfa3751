/*
 * Drives one simulated terminal over a TCP connection to the bridge, with coroutines on a single
 * asio thread. `run` connects, greets and starts one heartbeat, quote and intake loop per
 * connection, then reads lines until the connection ends and starts over. Received lines pass
 * straight or through `inbox` to `handle_line`, which takes the mutex `m` and picks the handler;
 * answers go through `write`, which gathers them for a single writer. The account, alerts, quotes
 * and markets are shared with the public calls under `m`, while the socket, session number and
 * output buffer belong to the io thread alone.
 */
#include "ea_sim/ea_sim.hpp"

#include "mt5_bridge_core/log/log.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/protocol/request_ids.hpp"
#include "mt5_bridge_core/risk_guard/risk_guard.hpp"

namespace ea_sim {
namespace {

namespace protocol = mt5_bridge_core::protocol;
namespace json = mt5_bridge_core::json;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Subscribing to one symbol more than this drops the one subscribed longest ago, so the list never
// outgrows the limit.
constexpr std::size_t kMaxSubscriptions = 64;
// Markets kept built; one dropped is rebuilt alike from the seed when asked for again.
constexpr std::size_t kMaxMarkets = 72;
constexpr std::size_t kSymbolsChunk = 400;
// Firings kept for the bridge while it is away; the oldest goes when full.
constexpr std::size_t kMaxFiredWaiting = 100;
// Codes carried by the acknowledgements: kDone for a command carried out, kInvalid for a bad
// request or an unknown ticket, kLocked for an order refused by the risk lock.
constexpr std::int32_t kDone = 10009;
constexpr std::int32_t kInvalid = 10013;
constexpr std::int32_t kLocked = 10027;

std::int64_t system_utc_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The last quote taken from a symbol's market.
struct Quote {
  double bid = 0;
  double ask = 0;
  std::int32_t spread = 0;
  std::int64_t broker_ms = 0;
  double point = 0.00001;
};

// Whether a name could be selected in the terminal: printable, no spaces.
bool selectable(const std::string& symbol) {
  // The cast matters where char is signed: bytes from 0x80 up are negative there and fail the
  // first test, and where char is unsigned they fail the last one. Quotes and backslashes are
  // refused as well, so "EURUSD" passes while "EUR USD" and an empty name do not.
  return !symbol.empty() && std::all_of(symbol.begin(), symbol.end(), [](char c) {
    return c > ' ' && c != '"' && c != '\\' && static_cast<unsigned char>(c) < 0x7F;
  });
}

}  // namespace

// Holds all state and the coroutines that work on it. Methods that touch the account expect the
// caller to hold `m`, which is not recursive, so none of them may lock it again; `handle_line`,
// `greet` and the loops take it themselves.
struct EaSim::Impl {
  explicit Impl(EaSimConfig c) : cfg(std::move(c)), clock{cfg.server_offset_secs, cfg.dst} {
    // Every later time reading goes through this function, so an empty one has to be replaced
    // before anything asks for the clock.
    if (!cfg.utc_now_ms) cfg.utc_now_ms = system_utc_ms;
    balance = cfg.balance;
    for (const auto& s : cfg.symbols) subscribe(s);
  }

  // Must stay declared before `clock`: members are initialized in declaration order, and the clock
  // is built from this copy after the constructor's argument has been moved from.
  EaSimConfig cfg;
  mt5_bridge_core::broker_clock::BrokerClock clock;
  asio::io_context io;
  // Keeps `io.run()` from returning while no operation is pending; emplaced by `start`, released
  // by `run` when it gives up or by `stop`.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;

  mutable std::mutex m;
  // Signalled after a line is added to `received` and after `is_connected` changes, the two things
  // public calls wait for.
  mutable std::condition_variable cv;
  std::vector<std::string> received;
  std::function<void(const std::string&)> callback;
  bool is_connected = false;
  bool stopping = false;

  // io thread only
  std::shared_ptr<tcp::socket> socket;
  // Goes up when a connection starts, when it ends and on stop. Each loop keeps the number it was
  // started with and quits once they differ: a first connection runs as 1, its loss makes it 2 and
  // the next connection is 3, so a loop of session 1 that wakes late ends instead of serving the
  // new connection.
  std::uint64_t session = 0;
  // Lines waiting for the writer; it grows while a write is under way.
  std::string out_pending;
  bool writing = false;
  std::deque<std::string> inbox;
  json::Parser parser;

  // the simulated account, under m
  double balance = 0;
  double equity_shift = 0;
  std::vector<protocol::PositionItem> positions;
  std::vector<protocol::PendingOrderItem> orders;
  std::vector<protocol::ClosedDealItem> deals;
  std::vector<protocol::PriceAlert> alerts;
  // The side of its level each alert's price was last seen on: +1 above, -1 below, 0 not yet.
  std::map<std::string, int> alert_sides;
  std::deque<std::string> subs;
  std::map<std::string, Quote> quotes;
  struct Held {
    std::unique_ptr<Market> market;
    std::uint64_t used = 0;
  };
  // Built on demand by `market` and trimmed by least recent use; `market_uses` is a counter that
  // stamps each access, so the smallest `used` marks the one to drop.
  std::map<std::string, Held> markets;
  std::uint64_t market_uses = 0;
  // ALERT_FIRED lines of firings while no connection was up, oldest first.
  std::deque<std::string> fired_waiting;
  std::optional<mt5_bridge_core::risk_guard::EaRiskLimits> limits;
  // Set by a breach seen here and kept even if equity recovers; cleared by the first limits
  // received or by limits for another `broker_day_key`.
  bool breach_latched = false;
  std::int64_t next_ticket = 100'000;
  std::int64_t next_deal = 500'000;

  std::int64_t server_ms() const {
    const std::int64_t utc = cfg.utc_now_ms();
    // The offset is looked up for the UTC second and scaled to milliseconds: with 7,200 seconds
    // the server reads 7,200,000 ms ahead of UTC.
    return utc + clock.offset_at(utc / 1000) * 1000;
  }
  std::int64_t server_secs() const { return server_ms() / 1000; }

  // The returned reference holds only until a new symbol is asked for, since building its market
  // may evict this one. With 72 markets against 64 subscriptions, a full subscription list still
  // leaves room for eight others, such as alert or history symbols, before anything is rebuilt.
  Market& market(const std::string& symbol) {
    auto it = markets.find(symbol);
    if (it == markets.end()) {
      if (markets.size() >= kMaxMarkets) {
        markets.erase(std::min_element(markets.begin(), markets.end(), [](const auto& a, const auto& b) {
          return a.second.used < b.second.used;
        }));
      }
      it = markets.emplace(symbol, Held{std::make_unique<Market>(symbol, cfg.market), 0}).first;
    }
    it->second.used = ++market_uses;
    return *it->second.market;
  }

  // Takes the market's quote at this moment; false while the symbol's market is closed.
  bool take_quote(const std::string& symbol) {
    Market& mk = market(symbol);
    // Read once and used for both the request and the comparison below; a second reading could be
    // a millisecond later and make an open market look closed.
    const std::int64_t now = server_ms();
    const Market::Quote q = mk.quote_at(now);
    quotes[symbol] = {q.bid, q.ask, q.spread, q.broker_ms, mk.profile().point()};
    return q.broker_ms == now;
  }

  void subscribe(const std::string& symbol) {
    if (std::find(subs.begin(), subs.end(), symbol) == subs.end()) {
      if (subs.size() >= kMaxSubscriptions) subs.pop_front();
      subs.push_back(symbol);
    }
  }

  // Returns the stored quote and asks the market only when the symbol has none, so it does not
  // refresh a price. Entries are never erased and map references survive insertions, so the
  // reference stays valid, though `take_quote` changes what it shows.
  Quote& quote(const std::string& symbol) {
    if (!quotes.contains(symbol)) take_quote(symbol);
    return quotes[symbol];
  }

  double profit_of(const protocol::PositionItem& p) {
    const Quote& q = quote(p.symbol);
    // A position is valued at the price it would close at: a buy at the bid, a sell at the ask. A
    // fresh one-lot buy with a spread of 8 points therefore starts at -8.
    const double exit = p.side == protocol::OrderSide::buy ? q.bid : q.ask;
    const double move = p.side == protocol::OrderSide::buy ? exit - p.open_price : p.open_price - exit;
    // One point of one lot is worth one unit of the deposit currency.
    return move / q.point * p.volume;
  }

  double equity_locked() {
    double e = balance + equity_shift;
    for (auto& p : positions) e += profit_of(p);
    return e;
  }

  // ---- writing (io thread) -------------------------------------------------------------------
  void write(std::string line) {
    // Without a connection the line is dropped, not kept. Whatever must survive a gap has to be
    // queued by the caller, as `deliver_fired` does.
    if (!socket) return;
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    out_pending += line;
    // One writer at a time: two overlapping async writes on a socket could interleave their bytes.
    // Lines added while a writer runs are picked up by its next round.
    if (!writing) {
      writing = true;
      asio::co_spawn(io, writer(socket, session), asio::detached);
    }
  }

  void write_message(const protocol::Mt5InboundMessage& message) { write(protocol::write_inbound(message)); }

  // Takes its own share of the socket, so the object outlives a reset of the `socket` member while
  // a write is pending.
  asio::awaitable<void> writer(std::shared_ptr<tcp::socket> s, std::uint64_t my_session) {
    std::string batch;
    while (session == my_session && !out_pending.empty()) {
      batch.clear();
      // The swap gives the pending bytes a buffer that nobody appends to during the write;
      // `out_pending` itself may reallocate when another line arrives, which would pull the memory
      // from under the operation.
      batch.swap(out_pending);
      std::error_code ec;
      co_await asio::async_write(*s, asio::buffer(batch), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    // A writer left over from an ended session must not clear the flag, or a second writer could
    // start beside the new session's own. Nothing suspends between the loop's last test and this
    // line, so no line can slip in unnoticed.
    if (session == my_session) writing = false;
  }

  // ---- messages ------------------------------------------------------------------------------
  protocol::SymbolInfo symbol_info(const std::string& symbol) {
    const SymbolProfile& p = market(symbol).profile();
    return protocol::SymbolInfo{symbol, p.digits, p.point(), p.point(), 1.0, 100'000, 0.01, 100, 0.01,
                                protocol::SymbolTradeMode::full, true};
  }

  protocol::Tick tick(const std::string& symbol) {
    const Quote& q = quote(symbol);
    return protocol::Tick{symbol, q.bid, q.ask, q.spread, q.broker_ms};
  }

  protocol::Alerts alerts_message(std::optional<std::string> error = std::nullopt) {
    return protocol::Alerts{cfg.login, alerts, std::move(error)};
  }

  protocol::ExecutionAck ack(const std::string& id, bool ok, std::int32_t retcode, std::optional<std::int64_t> order,
                             std::optional<std::int64_t> deal, std::optional<std::string> error) {
    return protocol::ExecutionAck{id, ok, retcode, order, deal, std::move(error)};
  }

  bool locked() const {
    // Limits meant for another login lock nothing, and neither does having none. The lock comes
    // either from the bridge's own flags or from the breach latched here.
    return limits && limits->account_login == cfg.login && (limits->locked || limits->permanent_lock || breach_latched);
  }

  // Books a full or partial close at the stored quote and reduces the position, but leaves it in
  // the list; the caller removes it. `p.volume` must not be zero.
  void close_deal(protocol::PositionItem& p, double volume) {
    const Quote& q = quote(p.symbol);
    // The closed part's share of the floating result, worked out before the volume shrinks:
    // closing 0.25 of 1.0 lots that stand at 100 books 25 and leaves 75 floating, so equity does
    // not change.
    const double share = profit_of(p) * (volume / p.volume);
    balance += share;
    protocol::ClosedDealItem d;
    d.deal_ticket = next_deal++;
    d.position_id = p.ticket;
    d.symbol = p.symbol;
    d.side = p.side;
    d.volume = volume;
    d.open_price = p.open_price;
    d.close_price = p.side == protocol::OrderSide::buy ? q.bid : q.ask;
    d.sl = p.sl;
    d.initial_sl = p.sl;
    d.tp = p.tp;
    d.net_profit = share;
    d.balance_after = balance;
    d.open_time = p.open_time;
    d.close_time = server_secs();
    deals.push_back(d);
    p.volume -= volume;
  }

  void close_everything() {
    // Closing changes only the item and never the vector, so the loop may run over it; the emptied
    // positions go afterwards in one step.
    for (auto& p : positions) close_deal(p, p.volume);
    positions.clear();
    orders.clear();
  }

  // The Expert Advisor's own net: with auto-flatten on, a breach closes everything by itself.
  void check_safety_net() {
    if (!limits || limits->account_login != cfg.login) return;
    const double e = equity_locked();
    // A limit of 0 switches its check off. Reaching the limit exactly counts: with a day start of
    // 10,000 and a limit of 500, equity of 9,500 is a breach and 9,501 is not.
    const bool daily = limits->daily_loss_limit > 0 && limits->day_start_equity - e >= limits->daily_loss_limit;
    const bool total = limits->max_loss_limit > 0 && limits->peak_equity - e >= limits->max_loss_limit;
    if (!daily && !total) return;
    breach_latched = true;
    // Closing turns the floating loss into balance, so equity stays in breach on the next
    // heartbeat. Requiring something to close keeps the acknowledgement from being repeated on
    // every beat.
    if (limits->auto_flatten && (!positions.empty() || !orders.empty())) {
      close_everything();
      write_message(ack(std::string(mt5_bridge_core::request_ids::safety_net), true, kDone, std::nullopt, std::nullopt,
                        std::nullopt));
    }
  }

  void handle_risk_limits(json::Value v) {
    auto read = mt5_bridge_core::risk_guard::EaRiskLimits::read(v);
    if (!read) {
      mt5_bridge_core::log::logger("ea_sim")->warn("ignoring a RISK_LIMITS line: {}", read.error().message);
      return;
    }
    const mt5_bridge_core::risk_guard::EaRiskLimits& l = *read;
    // Compared before `limits` is overwritten. Limits resent within the same broker day keep the
    // latch, so an update cannot unlock trading after a breach.
    if (!limits || limits->broker_day_key != l.broker_day_key) breach_latched = false;
    limits = l;
  }

  void handle_command(const protocol::FrontendToBridgeCommand& command) {
    std::visit([&](const auto& c) { handle(c); }, command);
  }

  void handle(const protocol::SubscribeSymbol& c) {
    if (!selectable(c.symbol)) return;
    subscribe(c.symbol);
    write_message(symbol_info(c.symbol));
    write_message(tick(c.symbol));
  }

  void handle(const protocol::GetRates& c) {
    // A name the terminal could not select has no history.
    std::vector<protocol::OhlcvBar> bars;
    // A refused name leaves the list empty, and the answer still goes out under its request id, so
    // the requester is not left waiting.
    if (selectable(c.symbol)) bars = market(c.symbol).bars(c.timeframe, c.count, c.before, server_secs());
    write_message(protocol::Rates{c.request_id, c.symbol, c.timeframe, std::move(bars), c.before});
  }

  void handle(const protocol::OrderSend& c) {
    // Checked before the request itself is looked at, so an invalid order is also answered with
    // the lock while one is on.
    if (locked()) {
      write_message(ack(c.request_id, false, kLocked, std::nullopt, std::nullopt,
                        "Risk Guard: trading is locked after a loss limit was reached"));
      return;
    }
    // Written as a negation so that NaN, for which every comparison is false, is refused along
    // with zero and negative volumes.
    if (!(c.volume > 0) || !selectable(c.symbol)) {
      write_message(ack(c.request_id, false, kInvalid, std::nullopt, std::nullopt, "invalid request"));
      return;
    }
    const Quote& q = quote(c.symbol);
    // Positions and pending orders draw tickets from the same counter, so no two handed out here
    // are equal.
    const std::int64_t ticket = next_ticket++;
    if (c.action == protocol::OrderAction::market) {
      const double price = c.side == protocol::OrderSide::buy ? q.ask : q.bid;
      positions.push_back({ticket, c.symbol, c.side, c.volume, price, c.sl, c.tp, 0, 0, server_secs()});
      write_message(ack(c.request_id, true, kDone, ticket, next_deal++, std::nullopt));
    } else {
      orders.push_back({ticket, c.symbol, c.action, c.side, c.volume, c.price, c.sl, c.tp, server_secs()});
      write_message(ack(c.request_id, true, kDone, ticket, std::nullopt, std::nullopt));
    }
  }

  template <class Items>
  static auto find_ticket(Items& items, std::int64_t ticket) {
    return std::find_if(items.begin(), items.end(), [ticket](const auto& i) { return i.ticket == ticket; });
  }

  void not_found(const std::string& id, const char* what) {
    write_message(ack(id, false, kInvalid, std::nullopt, std::nullopt, what));
  }

  void handle(const protocol::ModifyPosition& c) {
    auto it = find_ticket(positions, c.ticket);
    if (it == positions.end()) return not_found(c.request_id, "position not found");
    it->sl = c.sl;
    it->tp = c.tp;
    write_message(ack(c.request_id, true, kDone, c.ticket, std::nullopt, std::nullopt));
  }

  void handle(const protocol::ClosePosition& c) {
    auto it = find_ticket(positions, c.ticket);
    if (it == positions.end()) return not_found(c.request_id, "position not found");
    // Zero, a negative volume or more than is held all mean the whole position, so the share in
    // `close_deal` never exceeds one.
    const double volume = (c.volume <= 0 || c.volume >= it->volume) ? it->volume : c.volume;
    // `close_deal` takes this number and moves the counter on, so it has to be read before the
    // call to name the right deal in the answer.
    const std::int64_t deal = next_deal;
    close_deal(*it, volume);
    // Repeated partial closes leave rounding dust: 0.3 lots closed in three steps of 0.1 ends near
    // -3e-17 instead of 0, and a test for exact zero would keep the position alive.
    if (it->volume <= 1e-9) positions.erase(it);
    write_message(ack(c.request_id, true, kDone, c.ticket, deal, std::nullopt));
  }

  void handle(const protocol::CloseAll& c) {
    close_everything();
    write_message(ack(c.request_id, true, kDone, std::nullopt, std::nullopt, std::nullopt));
  }

  void handle(const protocol::ModifyOrder& c) {
    auto it = find_ticket(orders, c.ticket);
    if (it == orders.end()) return not_found(c.request_id, "order not found");
    it->price = c.price;
    it->sl = c.sl;
    it->tp = c.tp;
    write_message(ack(c.request_id, true, kDone, c.ticket, std::nullopt, std::nullopt));
  }

  void handle(const protocol::CancelOrder& c) {
    auto it = find_ticket(orders, c.ticket);
    if (it == orders.end()) return not_found(c.request_id, "order not found");
    orders.erase(it);
    write_message(ack(c.request_id, true, kDone, c.ticket, std::nullopt, std::nullopt));
  }

  void handle(const protocol::GetHistory& c) {
    std::vector<protocol::ClosedDealItem> items;
    for (const auto& d : deals) {
      // Both ends are inclusive, and an end of 0 leaves the range open.
      if (d.close_time >= c.from_timestamp && (c.to_timestamp == 0 || d.close_time <= c.to_timestamp)) items.push_back(d);
    }
    write_message(protocol::History{c.request_id, std::move(items)});
  }

  void handle(const protocol::GetSymbols& c) {
    std::vector<std::string> names{"AUDUSD", "EURGBP", "EURJPY", "EURUSD", "GBPUSD", "USDCAD", "USDCHF", "USDJPY", "XAUUSD"};
    for (const auto& s : cfg.symbols)
      if (std::find(names.begin(), names.end(), s) == names.end()) names.push_back(s);
    std::vector<protocol::SymbolListItem> chunk;
    for (const auto& name : names) {
      const bool watched = std::find(subs.begin(), subs.end(), name) != subs.end();
      chunk.push_back({name, name + " (simulated)", "Forex\\" + name, watched, protocol::SymbolTradeMode::full, true});
      // The exchange sends the full chunk and leaves an empty one to fill. Only the message after
      // the loop carries the final flag, so exactly 400 names give a full chunk followed by an
      // empty last one.
      if (chunk.size() == kSymbolsChunk) write_message(protocol::Symbols{c.request_id, std::exchange(chunk, {}), false});
    }
    write_message(protocol::Symbols{c.request_id, std::move(chunk), true});
  }

  void handle(const protocol::SetAlert& c) {
    if (c.alert.id.empty() || !selectable(c.alert.symbol)) {
      write_message(alerts_message("alert needs an id and a symbol"));
      return;
    }
    // An id already in the list is replaced in place, so ids stay unique and the alert keeps its
    // position.
    auto it = std::find_if(alerts.begin(), alerts.end(), [&](const auto& a) { return a.id == c.alert.id; });
    if (it == alerts.end()) {
      alerts.push_back(c.alert);
    } else {
      *it = c.alert;
    }
    // A changed level or a re-armed alert waits for the price to settle on a side first.
    alert_sides.erase(c.alert.id);
    write_message(alerts_message());
  }

  void handle(const protocol::DeleteAlert& c) {
    std::erase_if(alerts, [&](const auto& a) { return a.id == c.id; });
    alert_sides.erase(c.id);
    write_message(alerts_message());
  }

  void handle(const protocol::GetAlerts&) { write_message(alerts_message()); }

  // A firing goes out at once while the bridge is there, else waits for its next HELLO.
  void deliver_fired(std::string line) {
    // With no socket `write` would drop the line, so the firing is queued here for `greet` to
    // send.
    if (socket) return write(std::move(line));
    if (fired_waiting.size() >= kMaxFiredWaiting) fired_waiting.pop_front();
    fired_waiting.push_back(std::move(line));
  }

  // Alerts are evaluated against each new quote: an alert fires when the bid crosses its level,
  // that is lands on the other side of it than last seen; a price right at the level crosses
  // nothing. An alert that fires every time rests for a minute after each firing, and a crossing
  // back and forth within that minute is not one.
  void evaluate_alerts() {
    bool changed = false;
    const std::int64_t now = server_secs();
    for (auto& a : alerts) {
      if (!a.active || a.kind != protocol::AlertKind::price) continue;
      // The side is not updated during the rest. If the price fires the alert upwards, falls back
      // and is still below a minute later, that crossing is noticed then; if it has returned
      // above, nothing is.
      if (a.repeat == protocol::AlertRepeat::every && a.fire_count > 0 && now - a.fired_at < 60) continue;
      const double bid = quote(a.symbol).bid;
      // For a level of 1.1000, a first bid of 1.0990 only records side -1. A bid of 1.1000 is
      // skipped and leaves that side in place, and 1.1005 then counts as an upward crossing.
      const int side = bid > a.level ? 1 : bid < a.level ? -1 : 0;
      if (side == 0) continue;
      int& last = alert_sides[a.id];
      // Stored before the condition is tested, so a crossing in the unwanted direction still
      // counts as movement: a `cross_up` alert can fire again only after the price has been seen
      // below.
      const int was = std::exchange(last, side);
      if (was == 0 || was == side) continue;
      const bool up = side > 0;
      const bool fire = a.condition == protocol::AlertCondition::cross ||
                        (a.condition == protocol::AlertCondition::cross_up && up) ||
                        (a.condition == protocol::AlertCondition::cross_down && !up);
      if (!fire) continue;
      a.fire_count++;
      a.fired_at = now;
      if (a.repeat == protocol::AlertRepeat::once) a.active = false;
      // The event id joins the alert's id, its firing count and the second, so successive firings
      // of one alert get different ids.
      protocol::AlertFiredEvent e{fmt::format("{}-{}-{}", a.id, a.fire_count, now), cfg.login, a.id, a.symbol, a.kind,
                                  a.condition, up ? "UP" : "DOWN", a.level, bid, bid, a.timeframe, a.length,
                                  a.message, a.notify_telegram, a.repeat, a.fired_at};
      deliver_fired(protocol::write_inbound(protocol::AlertFired{std::move(e)}));
      changed = true;
    }
    // The list changed (a count, a time, an alert that turned itself off): the bridge hears it.
    if (changed) write_message(alerts_message());
  }

  void handle_line(const std::string& line) {
    // All lines share one parser, so each is handled to the end before the next is parsed. Lines
    // that do not parse or have no string `type` are ignored without an answer.
    auto parsed = parser.parse(line);
    if (!parsed) return;
    std::string_view type;
    if (parsed->raw()["type"].get_string().get(type)) return;
    // Held through the whole handler, so public calls never see a command half applied.
    std::lock_guard lock(m);
    if (type == "RISK_LIMITS") {
      handle_risk_limits(*parsed);
      return;
    }
    // A type it does not know is skipped without an answer.
    if (auto command = protocol::read_command(*parsed)) handle_command(*command);
  }

  // Handles at most `max_lines` and leaves the rest queued in order. With the defaults, 32 lines
  // every 50 ms, that is at most about 640 lines a second.
  void intake(std::size_t max_lines) {
    for (std::size_t i = 0; i < max_lines && !inbox.empty(); ++i) {
      std::string line = std::move(inbox.front());
      inbox.pop_front();
      handle_line(line);
    }
  }

  // ---- session ---------------------------------------------------------------------------------
  void greet() {
    std::lock_guard lock(m);
    // HELLO has to be the first line of a connection. The kept firings come last, after the list
    // of alerts they belong to.
    write_message(protocol::Hello{cfg.ea_version, cfg.login, std::nullopt});
    for (const auto& s : subs) write_message(symbol_info(s));
    write_message(alerts_message());
    for (auto& line : fired_waiting) write(std::move(line));
    fired_waiting.clear();
  }

  // While no connection is up the alerts are still evaluated, on the alert symbols' quotes.
  asio::awaitable<void> alert_watch() {
    asio::steady_timer timer(io);
    for (;;) {
      {
        std::lock_guard lock(m);
        if (stopping) break;
        // While connected, `quote_loop` does the evaluating. This coroutine belongs to no session
        // and runs until stop, so it takes over whenever the socket is gone.
        if (!socket && !cfg.scripted) {
          for (const auto& a : alerts) take_quote(a.symbol);
          evaluate_alerts();
        }
      }
      timer.expires_after(50ms);
      std::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
  }

  asio::awaitable<void> heartbeat_loop(std::uint64_t my_session) {
    asio::steady_timer timer(io);
    while (session == my_session) {
      {
        std::lock_guard lock(m);
        // Refreshes the stored results before the list is sent, because `equity_locked` calculates
        // them without storing them.
        for (auto& p : positions) p.profit = profit_of(p);
        const double e = equity_locked();
        write_message(protocol::AccountHeartbeat{cfg.login, server_secs(), balance, e, 0, e});
        write_message(protocol::Positions{positions});
        write_message(protocol::PendingOrders{orders});
        // Comes after the reports, so a flatten's acknowledgement follows this beat's lists and
        // the emptied ones go out with the next beat.
        check_safety_net();
      }
      timer.expires_after(cfg.heartbeat_interval);
      std::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  asio::awaitable<void> quote_loop(std::uint64_t my_session) {
    asio::steady_timer timer(io);
    // A rate of 20 gives a period of 50 ms. The rate must be above zero, which `run` checks before
    // starting this loop.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / cfg.quote_rate));
    auto next = std::chrono::steady_clock::now();
    while (session == my_session) {
      {
        std::lock_guard lock(m);
        // A closed market sends no quotes; positions and alerts keep its last price.
        for (const auto& s : subs)
          if (take_quote(s)) write_message(tick(s));
        // Must follow the quotes above, since alerts are judged on stored prices.
        evaluate_alerts();
      }
      // Advances from the planned time and not from now, so time spent sending does not lower the
      // rate; after a delay the overdue rounds follow at once.
      next += period;
      timer.expires_at(next);
      std::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  asio::awaitable<void> intake_loop(std::uint64_t my_session) {
    asio::steady_timer timer(io);
    while (session == my_session) {
      intake(cfg.lines_per_intake);
      timer.expires_after(cfg.intake_interval);
      std::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  asio::awaitable<void> read_loop(std::shared_ptr<tcp::socket> s) {
    std::string buffer;
    for (;;) {
      std::error_code ec;
      // The buffer is capped at 16 MiB; a longer line without a line feed ends the read with an
      // error and thereby the connection, as does the peer closing it.
      const std::size_t n = co_await asio::async_read_until(*s, asio::dynamic_buffer(buffer, 16u << 20), '\n',
                                                            asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      // `n` counts up to and including the line feed, while the buffer may already hold part of
      // the following lines, so only the first `n` bytes are erased.
      std::string line = buffer.substr(0, n - 1);
      buffer.erase(0, n);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::function<void(const std::string&)> cb;
      {
        std::lock_guard lock(m);
        received.push_back(line);
        cb = callback;
      }
      cv.notify_all();
      // Called on a copy and without the lock, so the callback may use public calls that lock `m`,
      // such as `received`.
      if (cb) cb(line);
      // Scripted runs start no intake loop, so their lines must be handled here or they would stay
      // in the inbox.
      if (cfg.scripted || cfg.intake_interval.count() == 0) {
        handle_line(line);
      } else {
        inbox.push_back(std::move(line));
      }
    }
  }

  asio::awaitable<void> run() {
    asio::steady_timer pause(io);
    for (;;) {
      {
        std::lock_guard lock(m);
        if (stopping) break;
      }
      auto s = std::make_shared<tcp::socket>(io);
      std::error_code ec;
      tcp::resolver resolver(io);
      auto endpoints = resolver.resolve(cfg.host, std::to_string(cfg.port), ec);
      if (!ec) co_await asio::async_connect(*s, endpoints, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) {
        const std::uint64_t my_session = ++session;
        socket = s;
        // Output and commands left from the previous connection are discarded, so nothing stale
        // goes out ahead of the greeting.
        out_pending.clear();
        writing = false;
        inbox.clear();
        if (!cfg.scripted) {
          // Greets before `is_connected` is set, so a caller released by `wait_connected` finds
          // the HELLO already queued ahead of its own lines.
          greet();
          if (cfg.heartbeat_interval.count() > 0) asio::co_spawn(io, heartbeat_loop(my_session), asio::detached);
          if (cfg.quote_rate > 0) asio::co_spawn(io, quote_loop(my_session), asio::detached);
          if (cfg.intake_interval.count() > 0) asio::co_spawn(io, intake_loop(my_session), asio::detached);
        }
        {
          std::lock_guard lock(m);
          is_connected = true;
        }
        cv.notify_all();
        co_await read_loop(s);
        // Ends this connection's loops and writer at their next check; resetting the socket then
        // makes `write` drop lines and firings wait.
        ++session;
        socket.reset();
        s->close(ec);
        {
          std::lock_guard lock(m);
          is_connected = false;
        }
        cv.notify_all();
      }
      {
        std::lock_guard lock(m);
        if (stopping || !cfg.reconnect) break;
      }
      pause.expires_after(cfg.reconnect_delay);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Reached on stop or when reconnecting is off. In the second case `alert_watch` still has its
    // timer running, so the thread lives on until `stop`.
    work.reset();
  }
};

EaSim::EaSim(EaSimConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

EaSim::~EaSim() { stop(); }

// Does nothing while the thread exists. An object is good for one run: after `stop`, `stopping`
// stays set and the io context stays stopped.
void EaSim::start() {
  if (impl_->thread.joinable()) return;
  impl_->work.emplace(impl_->io.get_executor());
  asio::co_spawn(impl_->io, impl_->run(), asio::detached);
  asio::co_spawn(impl_->io, impl_->alert_watch(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// Waits for the thread, so it must not be called from the `on_line` callback: a thread cannot join
// itself. A second call, or one without a start, returns at once.
void EaSim::stop() {
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard lock(impl_->m);
    impl_->stopping = true;
  }
  // The socket and session belong to the io thread, so closing is posted there. Stopping the
  // context also abandons a pending reconnect pause or timer wait.
  asio::post(impl_->io, [this] {
    ++impl_->session;
    if (impl_->socket) {
      std::error_code ec;
      impl_->socket->close(ec);
    }
    impl_->work.reset();
    impl_->io.stop();
  });
  impl_->thread.join();
}

bool EaSim::connected() const {
  std::lock_guard lock(impl_->m);
  return impl_->is_connected;
}

bool EaSim::wait_connected(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->m);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->is_connected; });
}

// The post makes this callable from other threads and keeps one caller's lines in order. A line
// that comes up while no connection exists is dropped by `write`.
void EaSim::send_line(std::string line) {
  asio::post(impl_->io, [this, line = std::move(line)]() mutable { impl_->write(std::move(line)); });
}

void EaSim::send(const protocol::Mt5InboundMessage& message) { send_line(protocol::write_inbound(message)); }

std::vector<std::string> EaSim::received() const {
  std::lock_guard lock(impl_->m);
  return impl_->received;
}

// `done` runs with `m` held and must not call back into this object, or it would deadlock. It sees
// every line since the start, across reconnects, so an older match satisfies it at once.
bool EaSim::wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                     std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->m);
  return impl_->cv.wait_for(lock, timeout, [&] { return done(impl_->received); });
}

void EaSim::on_line(std::function<void(const std::string&)> callback) {
  std::lock_guard lock(impl_->m);
  impl_->callback = std::move(callback);
}

void EaSim::set_equity_shift(double shift) {
  std::lock_guard lock(impl_->m);
  impl_->equity_shift = shift;
}

// Adds the position as given, ticket included, with no lock check and no acknowledgement; the
// bridge learns of it from the next heartbeat.
void EaSim::open_position(protocol::PositionItem position) {
  std::lock_guard lock(impl_->m);
  impl_->quote(position.symbol);
  impl_->positions.push_back(std::move(position));
}

std::vector<protocol::PositionItem> EaSim::positions() const {
  std::lock_guard lock(impl_->m);
  return impl_->positions;
}

std::vector<protocol::PendingOrderItem> EaSim::pending_orders() const {
  std::lock_guard lock(impl_->m);
  return impl_->orders;
}

std::vector<std::string> EaSim::subscriptions() const {
  std::lock_guard lock(impl_->m);
  return {impl_->subs.begin(), impl_->subs.end()};
}

std::size_t EaSim::fired_waiting() const {
  std::lock_guard lock(impl_->m);
  return impl_->fired_waiting.size();
}

double EaSim::equity() const {
  std::lock_guard lock(impl_->m);
  // The const applies to the pointer and not to what it points at, so this may store a first quote
  // for a position's symbol while it sums up.
  return impl_->equity_locked();
}

protocol::Tick EaSim::quote(const std::string& symbol) const {
  std::lock_guard lock(impl_->m);
  return impl_->tick(symbol);
}

}  // namespace ea_sim
