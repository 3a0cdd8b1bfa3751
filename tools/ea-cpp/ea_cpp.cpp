// The simulated terminal behind the Expert Advisor's Plat* functions, and the thread that plays
// the terminal's timer. The MQL5 files are included here, into this one translation unit.

#include "ea_cpp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "mql5_compat.hpp"

// MQL5 has only C-style casts; its files are read here as they are written.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include "bridge/Model.mqh"

namespace {

// Plays the trading terminal for the Expert Advisor code included into this translation unit. The
// Plat* functions answer that code from one global Sim, and trades, quotes and closings change the
// same Sim. A thread started by the ExpertAdvisor constructor calls BridgeOnTimer at a fixed
// period, while the public methods let another thread move prices and read results. The Plat*
// functions take no lock themselves: BridgeInit, BridgeOnTimer, BridgeOnTick and BridgeDeinit are
// called with g_sim.m held, and so are the sim's helpers. The order is BridgeInit, then the
// thread, then its join, then BridgeDeinit.
struct SimSymbol {
  double bid = 0;
  double ask = 0;
  // Server time of the last quote; 0 means none has come yet, and PlatSymbolQuote then returns
  // false. Two quotes set within the same millisecond t are stamped t and t + 1.
  std::int64_t quote_ms = 0;
  int digits = 5;
  double point = 0.00001;
  bool history_ready = true;
  bool session_open = true;
};

// An open position. A partial close lowers its volume in place and keeps the ticket; sl and tp are
// only stored, as set_quote never compares prices with them.
struct SimPosition {
  std::int64_t ticket;
  std::string symbol;
  int side;
  double volume;
  double open_price;
  double sl;
  double tp;
  // In seconds of the server's clock, unlike quote_ms, which is in milliseconds.
  std::int64_t open_time;
};

// A pending order. No quote fills it: it stays listed until a REQ_REMOVE names its ticket or a new
// ExpertAdvisor clears the list.
struct SimOrder {
  std::int64_t ticket;
  std::string symbol;
  int action;
  int side;
  double volume;
  double price;
  double sl;
  double tp;
  std::int64_t setup_time;
};

struct SimDeal {
  BridgeDeal deal;
};

struct Sim {
  // Not recursive: a Plat* function that locked it would deadlock, since its caller already holds
  // it.
  std::mutex m;
  ea_cpp::Options options;
  // Kept beside the map because PlatSymbolName needs a stable index, in the order the options
  // gave, while the map sorts by name.
  std::vector<std::string> catalogue;
  std::map<std::string, SimSymbol> symbols;
  std::vector<SimPosition> positions;
  std::vector<SimOrder> orders;
  std::vector<BridgeDeal> deals;
  double balance = 0;
  double equity_shift = 0;
  // Positions and pending orders draw from this one counter, so a ticket never names one of each.
  // The constructor leaves both counters running on.
  std::int64_t next_ticket = 100'000;
  std::int64_t next_deal = 500'000;
  int trade_requests = 0;
};

Sim g_sim;

std::int64_t utc_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
std::int64_t server_ms() { return utc_ms() + g_sim.options.server_offset_secs * 1000; }

// The pointer leads into the map's own node, so writes through it change the sim. It holds until
// the constructor clears the map.
SimSymbol* find_symbol(const std::string& name) {
  auto it = g_sim.symbols.find(name);
  return it == g_sim.symbols.end() ? nullptr : &it->second;
}

// One point of one lot is worth one unit of the deposit currency.
double profit_of(const SimPosition& p) {
  const SimSymbol* s = find_symbol(p.symbol);
  if (!s) return 0;
  // A position is valued at the price that would close it: a buy at the bid, a sell at the ask.
  const double exit = p.side == SIDE_BUY ? s->bid : s->ask;
  const double move = p.side == SIDE_BUY ? exit - p.open_price : p.open_price - exit;
  // For example, a buy of 2 lots opened at 1.10000 with the bid at 1.10050 has moved 50 points, so
  // its profit is 100.
  return move / s->point * p.volume;
}

double equity() {
  double e = g_sim.balance + g_sim.equity_shift;
  for (const auto& p : g_sim.positions) e += profit_of(p);
  return e;
}

}  // namespace

// ---- the platform functions, as the terminal would answer them ------------------------------

int PlatSocketOpen(string host, int port, bool /*tls: plain TCP here*/, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // Only a numeric IPv4 address parses; a host name gives -1, as nothing is looked up.
  if (::inet_pton(AF_INET, host.to_utf8().c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  // The socket is non-blocking during the connect so that poll below can bound the wait by
  // timeoutMs; a blocking connect would ignore it.
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A failed connect makes the socket writable too, so poll alone proves nothing; SO_ERROR must
    // also read 0.
    if (::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, 0);
  // The socket is blocking again from here, so sends wait for room, while PlatSocketRead opts out
  // with MSG_DONTWAIT. TCP_NODELAY sends small messages at once instead of holding them to be
  // merged.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void PlatSocketClose(int h) { ::close(h); }

bool PlatSocketSend(int h, bool, string text) {
  const std::string bytes = text.to_utf8();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; without it SIGPIPE would end the process.
    const ssize_t k = ::send(h, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (k <= 0) return false;
    sent += static_cast<std::size_t>(k);
  }
  return true;
}

// Returns the number of bytes read, 0 when nothing is waiting, and -1 when the peer has closed or
// the socket failed. It never blocks, so the timer's lock is not held waiting for data.
int PlatSocketRead(int h, bool, MqlArray<uchar>& buf) {
  ArrayResize(buf, 65536);
  const ssize_t k = ::recv(h, buf.items_.data(), buf.items_.size(), MSG_DONTWAIT);
  if (k == 0) return -1;
  if (k < 0) {
    ArrayResize(buf, 0);
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
  ArrayResize(buf, static_cast<int>(k));
  return static_cast<int>(k);
}

// Taken from the steady clock, so intervals measured with it survive changes to the system time.
// It can't be compared with quote times.
long PlatTickMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
long PlatServerTime() { return server_ms() / 1000; }
long PlatAccountLogin() { return g_sim.options.login; }
double PlatAccountBalance() { return g_sim.balance; }
double PlatAccountEquity() { return equity(); }
double PlatAccountMargin() { return 0; }
double PlatAccountFreeMargin() { return equity(); }
void PlatLog(string text) { std::fprintf(stderr, "%s\n", text.to_utf8().c_str()); }

bool PlatSymbolSelect(string symbol) { return find_symbol(symbol.to_utf8()) != nullptr; }

bool PlatSymbolQuote(string symbol, double& bid, double& ask, int& spread, long& timeMs) {
  const SimSymbol* s = find_symbol(symbol.to_utf8());
  if (!s || s->quote_ms == 0) return false;
  bid = s->bid;
  ask = s->ask;
  // Rounded, not cut: a difference of 12 points can come out as 11.999... in binary, which a plain
  // cast would make 11.
  spread = static_cast<int>(std::lround((s->ask - s->bid) / s->point));
  timeMs = s->quote_ms;
  return true;
}

bool PlatSymbolSpec(string symbol, BridgeSymbolSpec& spec) {
  const SimSymbol* s = find_symbol(symbol.to_utf8());
  if (!s) return false;
  spec.symbol = symbol;
  spec.digits = s->digits;
  spec.point = s->point;
  spec.tickSize = s->point;
  // Agrees with profit_of: one tick is one point here, and a point of one lot is worth 1.
  spec.tickValue = 1.0;
  spec.contractSize = 100'000;
  spec.volumeMin = 0.01;
  spec.volumeMax = 100;
  spec.volumeStep = 0.01;
  spec.tradeMode = TRADEMODE_FULL;
  spec.sessionOpen = s->session_open;
  return true;
}

int PlatSymbolsTotal() { return static_cast<int>(g_sim.catalogue.size()); }
string PlatSymbolName(int i) {
  if (i < 0 || i >= PlatSymbolsTotal()) return "";
  return MqlString::utf8(g_sim.catalogue[static_cast<std::size_t>(i)]);
}

bool PlatSymbolItem(string name, BridgeSymbolItem& item) {
  const SimSymbol* s = find_symbol(name.to_utf8());
  if (!s) return false;
  item.name = name;
  item.description = name + " (simulated)";
  item.path = "Forex\\" + name;
  item.visible = false;
  item.tradeMode = TRADEMODE_FULL;
  item.sessionOpen = s->session_open;
  return true;
}

// Makes up flat bars, oldest first. An unknown symbol gives 0, while history that hasn't loaded
// gives -1, so the caller can tell the two apart.
int PlatRates(string symbol, int timeframe, long before, int count, MqlArray<BridgeBar>& bars) {
  ArrayResize(bars, 0);
  const SimSymbol* s = find_symbol(symbol.to_utf8());
  if (!s) return 0;
  if (!s->history_ready) return -1;
  // Bar lengths in seconds, indexed by timeframe.
  static const long lengths[] = {60, 300, 900, 1800, 3600, 14400, 86400, 604800, 2592000};
  const long length = lengths[timeframe];
  // Integer division drops to the bar's opening time: at 10000 s with hourly bars, 10000 / 3600 *
  // 3600 = 7200.
  long newest = (server_ms() / 1000) / length * length;
  // The bound is exclusive, hence the -1: before = 7200 with hourly bars gives 7199 / 3600 * 3600
  // = 3600, not the bar at 7200.
  if (before > 0) newest = std::min(newest, (before - 1) / length * length);
  if (count > 5000) count = 5000;
  ArrayResize(bars, count);
  for (int i = 0; i < count; ++i) {
    BridgeBar& b = bars[i];
    // With count 3, newest 7200 and length 3600 the times are 0, 3600 and 7200.
    b.time = newest - static_cast<long>(count - 1 - i) * length;
    // A symbol without a quote still gets bars, around 1.0.
    const double base = s->bid > 0 ? s->bid : 1.0;
    b.open = base;
    b.high = base + 10 * s->point;
    b.low = base - 10 * s->point;
    b.close = base;
    b.volume = 100 + i;
  }
  return count;
}

namespace {
void fill(const SimPosition& p, BridgePosition& out) {
  out.ticket = p.ticket;
  out.symbol = MqlString::utf8(p.symbol);
  out.side = p.side;
  out.volume = p.volume;
  out.openPrice = p.open_price;
  out.sl = p.sl;
  out.tp = p.tp;
  out.profit = profit_of(p);
  out.swap = 0;
  out.openTime = p.open_time;
}
void fill(const SimOrder& o, BridgeOrder& out) {
  out.ticket = o.ticket;
  out.symbol = MqlString::utf8(o.symbol);
  out.action = o.action;
  out.side = o.side;
  out.volume = o.volume;
  out.price = o.price;
  out.sl = o.sl;
  out.tp = o.tp;
  out.setupTime = o.setup_time;
}

// The terminal's records of one kind, as the Expert Advisor lists them.
template <class Held, class Record>
int fill_all(const std::vector<Held>& held, MqlArray<Record>& out) {
  ArrayResize(out, static_cast<int>(held.size()));
  for (std::size_t i = 0; i < held.size(); ++i) fill(held[i], out[static_cast<long>(i)]);
  return ArraySize(out);
}

// Leaves out untouched and returns false when no record has the ticket.
template <class Held, class Record>
bool fill_by_ticket(const std::vector<Held>& held, long ticket, Record& out) {
  for (const auto& s : held)
    if (s.ticket == ticket) {
      fill(s, out);
      return true;
    }
  return false;
}
}  // namespace

int PlatPositions(MqlArray<BridgePosition>& out) { return fill_all(g_sim.positions, out); }
bool PlatPositionByTicket(long ticket, BridgePosition& p) { return fill_by_ticket(g_sim.positions, ticket, p); }
int PlatPendingOrders(MqlArray<BridgeOrder>& out) { return fill_all(g_sim.orders, out); }
bool PlatOrderByTicket(long ticket, BridgeOrder& o) { return fill_by_ticket(g_sim.orders, ticket, o); }

int PlatDeals(long from, long to, MqlArray<BridgeDeal>& out) {
  ArrayResize(out, 0);
  for (const auto& d : g_sim.deals) {
    // Both ends are included, and to = 0 means no upper limit.
    if (d.closeTime < from || (to != 0 && d.closeTime > to)) continue;
    const int n = ArraySize(out);
    ArrayResize(out, n + 1);
    out[n] = d;
  }
  return ArraySize(out);
}

namespace {
// Books the closing of volume lots of p and returns the deal's number. It doesn't remove an
// emptied position; PlatTrade does that.
std::int64_t close_deal(SimPosition& p, double volume) {
  const SimSymbol* s = find_symbol(p.symbol);
  // Must be worked out before p.volume is lowered below. Closing 0.25 of a 1.0 lot position with a
  // profit of 100 moves 25 to the balance and leaves 0.75 lots open.
  const double share = profit_of(p) * (volume / p.volume);
  g_sim.balance += share;
  BridgeDeal d;
  d.dealTicket = g_sim.next_deal++;
  d.positionId = p.ticket;
  d.symbol = MqlString::utf8(p.symbol);
  d.side = p.side;
  d.volume = volume;
  d.openPrice = p.open_price;
  d.closePrice = p.side == SIDE_BUY ? s->bid : s->ask;
  d.sl = p.sl;
  d.initialSl = p.sl;
  d.tp = p.tp;
  d.commission = 0;
  d.swap = 0;
  d.netProfit = share;
  d.balanceAfter = g_sim.balance;
  d.openTime = p.open_time;
  d.closeTime = server_ms() / 1000;
  g_sim.deals.push_back(d);
  p.volume -= volume;
  return d.dealTicket;
}

void done(BridgeTradeResult& res, std::int64_t order, std::int64_t deal) {
  res.success = true;
  res.retcode = 10009;
  res.order = order;
  res.deal = deal;
  res.message = "";
}
}  // namespace

void PlatTrade(const BridgeTradeRequest& r, BridgeTradeResult& res) {
  ++g_sim.trade_requests;
  // The result starts as a refusal, so an unknown symbol, ticket or kind simply falls through to
  // it; only done() turns it into a success.
  res.success = false;
  res.retcode = 10013;
  res.order = 0;
  res.deal = 0;
  res.message = "invalid request";
  const std::string symbol = r.symbol.to_utf8();
  SimSymbol* s = find_symbol(symbol);
  const std::int64_t now = server_ms() / 1000;
  if (r.kind == REQ_OPEN && s) {
    const std::int64_t ticket = g_sim.next_ticket++;
    g_sim.positions.push_back({ticket, symbol, r.side, r.volume, r.side == SIDE_BUY ? s->ask : s->bid, r.sl, r.tp, now});
    // The opening uses up a deal number but adds nothing to g_sim.deals, which holds closings
    // only.
    done(res, ticket, g_sim.next_deal++);
  } else if (r.kind == REQ_PLACE && s) {
    const std::int64_t ticket = g_sim.next_ticket++;
    g_sim.orders.push_back({ticket, symbol, r.action, r.side, r.volume, r.price, r.sl, r.tp, now});
    done(res, ticket, 0);
  } else if (r.kind == REQ_SLTP || r.kind == REQ_CLOSE) {
    for (auto it = g_sim.positions.begin(); it != g_sim.positions.end(); ++it) {
      if (it->ticket != r.position) continue;
      if (r.kind == REQ_SLTP) {
        it->sl = r.sl;
        it->tp = r.tp;
        done(res, it->ticket, 0);
      } else {
        // Asking for more than is open closes just what is there.
        const std::int64_t deal = close_deal(*it, std::min(r.volume, it->volume));
        done(res, it->ticket, deal);
        // The tolerance absorbs rounding: 0.8 lots closed as 0.1 and then 0.7 leaves about 1e-16,
        // not 0. The ticket was read before this, as erase invalidates the iterator; the break
        // below keeps the loop from advancing it.
        if (it->volume <= 1e-9) g_sim.positions.erase(it);
      }
      break;
    }
  } else if (r.kind == REQ_MODIFY || r.kind == REQ_REMOVE) {
    for (auto it = g_sim.orders.begin(); it != g_sim.orders.end(); ++it) {
      if (it->ticket != r.order) continue;
      done(res, it->ticket, 0);
      if (r.kind == REQ_REMOVE) {
        g_sim.orders.erase(it);
      } else {
        it->price = r.price;
        it->sl = r.sl;
        it->tp = r.tp;
      }
      break;
    }
  }
}

#include "bridge/Bridge.mqh"

namespace ea_cpp {
namespace {

std::thread g_thread;
// Atomic because the timer thread reads it without holding the lock.
std::atomic<bool> g_stop{false};

}  // namespace

ExpertAdvisor::ExpertAdvisor(Options options) {
  {
    std::lock_guard lock(g_sim.m);
    g_sim.options = options;
    g_sim.catalogue = options.symbols;
    for (int i = 0; i < options.extra_symbols; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "SYM%04d", i);
      g_sim.catalogue.emplace_back(name);
    }
    g_sim.symbols.clear();
    // Every symbol starts afresh, without a quote. A name listed twice shares one entry here but
    // keeps both places in the catalogue.
    for (const auto& name : g_sim.catalogue) g_sim.symbols[name] = SimSymbol{};
    g_sim.positions.clear();
    g_sim.orders.clear();
    g_sim.deals.clear();
    g_sim.balance = options.balance;
    g_sim.equity_shift = 0;
    g_sim.trade_requests = 0;
    BridgeConfig cfg;
    cfg.version = "0.8.0";
    cfg.host = MqlString::utf8(options.host);
    cfg.port = options.port;
    cfg.cloudHost = MqlString::utf8(options.cloud_host);
    cfg.cloudPort = options.cloud_port;
    cfg.cloudToken = MqlString::utf8(options.cloud_token);
    cfg.tickPollMs = options.tick_poll_ms;
    cfg.heartbeatMs = options.heartbeat_ms;
    cfg.magic = 770011;
    cfg.deviation = 20;
    cfg.chartSymbol = MqlString::utf8(options.chart_symbol);
    // Comes after the sim is filled, so that any Plat* function called during start-up sees this
    // run's account and symbols.
    BridgeInit(cfg);
  }
  // A previous ExpertAdvisor's destructor left this true; the new thread would otherwise stop at
  // once.
  g_stop = false;
  // The terminal's millisecond timer.
  g_thread = std::thread([] {
    const auto period = std::chrono::milliseconds(BridgeTimerMs());
    auto next = std::chrono::steady_clock::now();
    while (!g_stop) {
      {
        std::lock_guard lock(g_sim.m);
        BridgeOnTimer();
      }
      // Counted from the last due time, not from now, so the period doesn't drift; after a slow
      // run the late ones follow without a pause. The sleep is outside the lock, which lets the
      // other methods in.
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
}

ExpertAdvisor::~ExpertAdvisor() {
  g_stop = true;
  // Joined before the lock is taken: the thread may need that lock to finish its last run, so
  // joining while holding it could deadlock.
  g_thread.join();
  std::lock_guard lock(g_sim.m);
  BridgeDeinit();
}

void ExpertAdvisor::set_quote(const std::string& symbol, double bid, double ask) {
  std::lock_guard lock(g_sim.m);
  SimSymbol* s = find_symbol(symbol);
  if (!s) return;
  s->bid = bid;
  s->ask = ask;
  // Quote times only rise, as the terminal's do.
  s->quote_ms = std::max(server_ms(), s->quote_ms + 1);
  // Only the chart's symbol raises a tick, run on the caller's thread. Quotes of other symbols
  // wait in the sim until PlatSymbolQuote asks for them.
  if (symbol == g_sim.options.chart_symbol) BridgeOnTick();
}

void ExpertAdvisor::set_equity_shift(double shift) {
  std::lock_guard lock(g_sim.m);
  g_sim.equity_shift = shift;
}

// Adds the position directly, without PlatTrade, so trade_requests doesn't count it. It has no
// stop loss or take profit.
std::int64_t ExpertAdvisor::open_position(const std::string& symbol, bool buy, double volume) {
  std::lock_guard lock(g_sim.m);
  SimSymbol* s = find_symbol(symbol);
  const std::int64_t ticket = g_sim.next_ticket++;
  g_sim.positions.push_back({ticket, symbol, buy ? SIDE_BUY : SIDE_SELL, volume, s ? (buy ? s->ask : s->bid) : 0, 0, 0,
                             server_ms() / 1000});
  return ticket;
}

std::vector<Position> ExpertAdvisor::positions() const {
  std::lock_guard lock(g_sim.m);
  std::vector<Position> out;
  for (const auto& p : g_sim.positions) out.push_back({p.ticket, p.symbol, p.side == SIDE_BUY, p.volume, p.open_price});
  return out;
}

std::size_t ExpertAdvisor::pending_orders() const {
  std::lock_guard lock(g_sim.m);
  return g_sim.orders.size();
}

void ExpertAdvisor::set_history_ready(const std::string& symbol, bool ready) {
  std::lock_guard lock(g_sim.m);
  if (SimSymbol* s = find_symbol(symbol)) s->history_ready = ready;
}

void ExpertAdvisor::set_session_open(const std::string& symbol, bool open) {
  std::lock_guard lock(g_sim.m);
  if (SimSymbol* s = find_symbol(symbol)) s->session_open = open;
}

int ExpertAdvisor::trade_requests() const {
  std::lock_guard lock(g_sim.m);
  return g_sim.trade_requests;
}

bool ExpertAdvisor::connected() const {
  std::lock_guard lock(g_sim.m);
  return g_conn[BRIDGE_LOCAL].up;
}

std::size_t ExpertAdvisor::firings_waiting() const {
  std::lock_guard lock(g_sim.m);
  return static_cast<std::size_t>(g_conn[BRIDGE_LOCAL].firedCount);
}

// done runs without the lock because it may call methods such as connected(), which take it. It is
// tested before the deadline, so even a zero timeout gives it one chance.
bool ExpertAdvisor::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace ea_cpp
