// The Expert Advisor's side of the bridge: its connections, what it streams, its answers to every
// command, its alerts and its loss-limit safety net. The terminal is reached only through the
// Plat* functions, which the including file provides.
#ifndef VARNELLO_BRIDGE
#define VARNELLO_BRIDGE

#include "Messages.mqh"

#define BRIDGE_CONNECTIONS 2
#define BRIDGE_LOCAL 0
#define BRIDGE_RELAY 1
#define BRIDGE_MAX_SUBS 64
#define BRIDGE_MAX_FIRED 100
#define BRIDGE_MAX_WAITING 16
#define BRIDGE_RATES_RETRY_MS 250
#define BRIDGE_RATES_ATTEMPTS 120
#define BRIDGE_SYMBOLS_CHUNK 400
#define BRIDGE_LINES_PER_TICK 32
#define BRIDGE_RECONNECT_MS 2000
#define BRIDGE_STATUS_MS 1000
#define BRIDGE_CONNECT_TIMEOUT_MS 1000
// A command line longer than this is dropped unread; what is buffered unread stops further reads.
#define BRIDGE_MAX_LINE 1048576
#define BRIDGE_MAX_BUFFERED 4194304
#define RETCODE_DONE 10009
#define RETCODE_INVALID 10013
#define RETCODE_LOCKED 10027
#define LOCKED_MESSAGE "Risk Guard: trading is locked after a loss limit was reached"
#define SAFETY_NET_ID "safety_net"

struct BridgeConfig {
  string version;
  string host;
  int port;
  string cloudHost;
  int cloudPort;
  string cloudToken;
  int tickPollMs;
  int heartbeatMs;
  long magic;
  int deviation;
  string chartSymbol;
};

struct BridgeConn {
  bool configured;
  string host;
  int port;
  bool tls;
  string token;
  int handle;
  bool up;
  long lastAttemptMs;
  ARRAY(uchar, inbox);
  int inLength;
  bool discarding;
  ARRAY(string, fired);
  int firedCount;
};

struct RatesWait {
  int conn;
  string requestId;
  string symbol;
  int timeframe;
  long before;
  bool hasBefore;
  long count;
  int attempts;
};

struct RiskLimits {
  long accountLogin;
  long brokerDayKey;
  double dayStartEquity;
  double dailyLossLimit;
  double peakEquity;
  double maxLossLimit;
  bool autoFlatten;
  bool locked;
  bool permanentLock;
};

void RatesCopy(RatesWait &to, const RatesWait &from) {
  to.conn = from.conn;
  to.requestId = from.requestId;
  to.symbol = from.symbol;
  to.timeframe = from.timeframe;
  to.before = from.before;
  to.hasBefore = from.hasBefore;
  to.count = from.count;
  to.attempts = from.attempts;
}

BridgeConfig g_cfg;
BridgeConn g_conn[BRIDGE_CONNECTIONS];
JsonDoc g_doc;

ARRAY(string, g_subs);
ARRAY(long, g_subTickMs);
ARRAY(int, g_subMode);
ARRAY(bool, g_subOpen);
int g_subCount;
bool g_forceTicks;

ARRAY(BridgeAlert, g_alerts);
// The side of its level each alert's price was last seen on: +1 above, -1 below, 0 not yet.
ARRAY(int, g_alertSide);
int g_alertCount;
long g_alertsLogin;

ARRAY(RatesWait, g_waiting);
int g_waitingCount;

bool g_haveLimits;
RiskLimits g_limits;
bool g_breachLatched;

long g_lastHeartbeatMs;
long g_lastStatusMs;
long g_lastRatesRetryMs;

// ---- connections ----------------------------------------------------------------------------

void ConnSetup(int i, bool configured, string host, int port, bool tls, string token) {
  g_conn[i].configured = configured;
  g_conn[i].host = host;
  g_conn[i].port = port;
  g_conn[i].tls = tls;
  g_conn[i].token = token;
  g_conn[i].handle = -1;
  g_conn[i].up = false;
  g_conn[i].lastAttemptMs = -BRIDGE_RECONNECT_MS;
  ArrayResize(g_conn[i].inbox, 0);
  g_conn[i].inLength = 0;
  g_conn[i].discarding = false;
  ArrayResize(g_conn[i].fired, 0);
  g_conn[i].firedCount = 0;
}

void RatesDropConnection(int conn) {
  int kept = 0;
  for (int i = 0; i < g_waitingCount; i++) {
    if (g_waiting[i].conn == conn) continue;
    if (kept != i) RatesCopy(g_waiting[kept], g_waiting[i]);
    kept++;
  }
  g_waitingCount = kept;
}

void ConnDrop(int i) {
  if (g_conn[i].handle >= 0) PlatSocketClose(g_conn[i].handle);
  if (g_conn[i].up) PlatLog("BridgeEA: connection to " + g_conn[i].host + ":" + IntegerToString(g_conn[i].port) + " closed");
  g_conn[i].handle = -1;
  g_conn[i].up = false;
  g_conn[i].inLength = 0;
  g_conn[i].discarding = false;
  RatesDropConnection(i);
}

bool ConnSend(int i, string line) {
  if (!g_conn[i].up) return false;
  if (PlatSocketSend(g_conn[i].handle, g_conn[i].tls, line + "\n")) return true;
  ConnDrop(i);
  return false;
}

// True when every connection that is up took the line, and at least one was up.
bool SendAll(string line) {
  bool any = false;
  bool all = true;
  for (int i = 0; i < BRIDGE_CONNECTIONS; i++) {
    if (!g_conn[i].up) continue;
    any = true;
    if (!ConnSend(i, line)) all = false;
  }
  return any && all;
}

bool AnyUp() {
  for (int i = 0; i < BRIDGE_CONNECTIONS; i++)
    if (g_conn[i].up) return true;
  return false;
}

// ---- subscriptions and quotes ---------------------------------------------------------------

int SubIndex(string symbol) {
  for (int i = 0; i < g_subCount; i++)
    if (g_subs[i] == symbol) return i;
  return -1;
}

void Subscribe(string symbol) {
  if (SubIndex(symbol) >= 0) return;
  if (g_subCount >= BRIDGE_MAX_SUBS) {
    for (int i = 1; i < g_subCount; i++) {
      g_subs[i - 1] = g_subs[i];
      g_subTickMs[i - 1] = g_subTickMs[i];
      g_subMode[i - 1] = g_subMode[i];
      g_subOpen[i - 1] = g_subOpen[i];
    }
    g_subCount--;
  }
  ArrayResize(g_subs, g_subCount + 1);
  ArrayResize(g_subTickMs, g_subCount + 1);
  ArrayResize(g_subMode, g_subCount + 1);
  ArrayResize(g_subOpen, g_subCount + 1);
  g_subs[g_subCount] = symbol;
  g_subTickMs[g_subCount] = -1;
  g_subMode[g_subCount] = -1;
  g_subOpen[g_subCount] = false;
  g_subCount++;
}

bool SymbolInfoLine(string symbol, string &line) {
  BridgeSymbolSpec spec;
  if (!PlatSymbolSpec(symbol, spec)) return false;
  int i = SubIndex(symbol);
  if (i >= 0) {
    g_subMode[i] = spec.tradeMode;
    g_subOpen[i] = spec.sessionOpen;
  }
  line = MsgSymbolInfo(spec);
  return true;
}

// A subscribed symbol's TICK when its quote time moved or `force`; the time is kept only once
// every connection that is up took the line, so a TICK that failed goes out at the next poll.
void PollTick(int i, bool force) {
  double bid = 0;
  double ask = 0;
  int spread = 0;
  long timeMs = 0;
  if (!PlatSymbolQuote(g_subs[i], bid, ask, spread, timeMs)) return;
  if (!force && timeMs == g_subTickMs[i]) return;
  if (SendAll(MsgTick(g_subs[i], bid, ask, spread, timeMs))) g_subTickMs[i] = timeMs;
}

void PollTicks() {
  if (!AnyUp()) return;
  bool force = g_forceTicks;
  g_forceTicks = false;
  for (int i = 0; i < g_subCount; i++) PollTick(i, force);
}

void CheckSymbolStatus() {
  for (int i = 0; i < g_subCount; i++) {
    BridgeSymbolSpec spec;
    if (!PlatSymbolSpec(g_subs[i], spec)) continue;
    if (spec.tradeMode == g_subMode[i] && spec.sessionOpen == g_subOpen[i]) continue;
    g_subMode[i] = spec.tradeMode;
    g_subOpen[i] = spec.sessionOpen;
    SendAll(MsgSymbolInfo(spec));
  }
}

// ---- alerts ---------------------------------------------------------------------------------

// The alert set belongs to the logged-in account; another account starts with none.
void AlertsFollowAccount() {
  long login = PlatAccountLogin();
  if (login == 0 || login == g_alertsLogin) return;
  g_alertsLogin = login;
  g_alertCount = 0;
}

string AlertsLine(string error) {
  AlertsFollowAccount();
  return MsgAlerts(g_alertsLogin, g_alerts, g_alertCount, error);
}

int AlertIndex(string id) {
  for (int i = 0; i < g_alertCount; i++)
    if (g_alerts[i].id == id) return i;
  return -1;
}

// A fired alert goes out at once where a connection is up and waits, at most 100 to a
// connection, where it is down.
void DeliverFired(string line) {
  for (int i = 0; i < BRIDGE_CONNECTIONS; i++) {
    if (!g_conn[i].configured) continue;
    if (g_conn[i].up && ConnSend(i, line)) continue;
    if (g_conn[i].firedCount >= BRIDGE_MAX_FIRED) {
      for (int k = 1; k < g_conn[i].firedCount; k++) g_conn[i].fired[k - 1] = g_conn[i].fired[k];
      g_conn[i].firedCount--;
    }
    if (ArraySize(g_conn[i].fired) <= g_conn[i].firedCount) ArrayResize(g_conn[i].fired, g_conn[i].firedCount + 1);
    g_conn[i].fired[g_conn[i].firedCount] = line;
    g_conn[i].firedCount++;
  }
}

// An alert fires when the bid lands on the other side of its level than last seen; a price right
// at the level crosses nothing. An alert that repeats rests for a minute after each firing.
void EvaluateAlerts() {
  AlertsFollowAccount();
  bool changed = false;
  long now = PlatServerTime();
  for (int i = 0; i < g_alertCount; i++) {
    if (!g_alerts[i].active || g_alerts[i].kind != KIND_PRICE) continue;
    if (g_alerts[i].repeat == REPEAT_EVERY && g_alerts[i].fireCount > 0 && now - g_alerts[i].firedAt < 60) continue;
    double bid = 0;
    double ask = 0;
    int spread = 0;
    long timeMs = 0;
    if (!PlatSymbolQuote(g_alerts[i].symbol, bid, ask, spread, timeMs)) continue;
    int side = bid > g_alerts[i].level ? 1 : (bid < g_alerts[i].level ? -1 : 0);
    if (side == 0) continue;
    int was = g_alertSide[i];
    g_alertSide[i] = side;
    if (was == 0 || was == side) continue;
    bool up = side > 0;
    int c = g_alerts[i].condition;
    bool fire = c == COND_CROSS || (c == COND_CROSS_UP && up) || (c == COND_CROSS_DOWN && !up);
    if (!fire) continue;
    g_alerts[i].fireCount++;
    g_alerts[i].firedAt = now;
    if (g_alerts[i].repeat == REPEAT_ONCE) g_alerts[i].active = false;
    DeliverFired(MsgAlertFired(g_alerts[i], g_alertsLogin, up ? "UP" : "DOWN", bid, bid, now));
    changed = true;
  }
  if (changed) SendAll(AlertsLine(""));
}

void HandleSetAlert(int conn) {
  AlertsFollowAccount();
  BridgeAlert a;
  string error = "";
  if (!ReadAlert(g_doc, 0, a, error)) {
    ConnSend(conn, AlertsLine(error));
    return;
  }
  if (a.id == "" || !PlatSymbolSelect(a.symbol)) {
    ConnSend(conn, AlertsLine("alert needs an id and a symbol"));
    return;
  }
  int i = AlertIndex(a.id);
  if (i < 0) {
    i = g_alertCount;
    ArrayResize(g_alerts, g_alertCount + 1);
    ArrayResize(g_alertSide, g_alertCount + 1);
    g_alertCount++;
  }
  AlertCopy(g_alerts[i], a);
  // A changed level or a re-armed alert waits for the price to settle on a side first.
  g_alertSide[i] = 0;
  SendAll(AlertsLine(""));
}

void HandleDeleteAlert() {
  AlertsFollowAccount();
  string id = "";
  if (JsonGetString(g_doc, 0, "id", id) != JSON_OK) return;
  int i = AlertIndex(id);
  if (i >= 0) {
    for (int k = i + 1; k < g_alertCount; k++) {
      AlertCopy(g_alerts[k - 1], g_alerts[k]);
      g_alertSide[k - 1] = g_alertSide[k];
    }
    g_alertCount--;
  }
  SendAll(AlertsLine(""));
}

// ---- the safety net -------------------------------------------------------------------------

void HandleRiskLimits() {
  RiskLimits l;
  if (JsonGetLong(g_doc, 0, "accountLogin", l.accountLogin) != JSON_OK) return;
  if (JsonGetLong(g_doc, 0, "brokerDayKey", l.brokerDayKey) != JSON_OK) return;
  if (JsonGetDouble(g_doc, 0, "dayStartEquity", l.dayStartEquity) != JSON_OK) return;
  if (JsonGetDouble(g_doc, 0, "dailyLossLimit", l.dailyLossLimit) != JSON_OK) return;
  if (JsonGetDouble(g_doc, 0, "peakEquity", l.peakEquity) != JSON_OK) return;
  if (JsonGetDouble(g_doc, 0, "maxLossLimit", l.maxLossLimit) != JSON_OK) return;
  if (JsonGetBool(g_doc, 0, "autoFlatten", l.autoFlatten) != JSON_OK) return;
  if (JsonGetBool(g_doc, 0, "locked", l.locked) != JSON_OK) return;
  if (JsonGetBool(g_doc, 0, "permanentLock", l.permanentLock) != JSON_OK) return;
  if (!g_haveLimits || g_limits.brokerDayKey != l.brokerDayKey) g_breachLatched = false;
  g_limits.accountLogin = l.accountLogin;
  g_limits.brokerDayKey = l.brokerDayKey;
  g_limits.dayStartEquity = l.dayStartEquity;
  g_limits.dailyLossLimit = l.dailyLossLimit;
  g_limits.peakEquity = l.peakEquity;
  g_limits.maxLossLimit = l.maxLossLimit;
  g_limits.autoFlatten = l.autoFlatten;
  g_limits.locked = l.locked;
  g_limits.permanentLock = l.permanentLock;
  g_haveLimits = true;
}

bool SafetyLocked() {
  return g_haveLimits && g_limits.accountLogin == PlatAccountLogin() &&
         (g_limits.locked || g_limits.permanentLock || g_breachLatched);
}

void TradeRequestInit(BridgeTradeRequest &r, int kind, string symbol) {
  r.kind = kind;
  r.symbol = symbol;
  r.side = SIDE_BUY;
  r.action = ACTION_MARKET;
  r.volume = 0;
  r.price = 0;
  r.sl = 0;
  r.tp = 0;
  r.position = 0;
  r.order = 0;
  r.magic = g_cfg.magic;
  r.deviation = g_cfg.deviation;
  r.comment = "";
}

// Closes every position and deletes every pending order; the number that could not be.
int CloseEverything(int &lastRetcode) {
  int failed = 0;
  lastRetcode = RETCODE_DONE;
  ARRAY(BridgePosition, positions);
  int n = PlatPositions(positions);
  for (int i = 0; i < n; i++) {
    BridgeTradeRequest r;
    TradeRequestInit(r, REQ_CLOSE, positions[i].symbol);
    r.side = positions[i].side;
    r.volume = positions[i].volume;
    r.position = positions[i].ticket;
    BridgeTradeResult res;
    PlatTrade(r, res);
    if (!res.success) {
      failed++;
      lastRetcode = res.retcode;
    }
  }
  ARRAY(BridgeOrder, orders);
  int m = PlatPendingOrders(orders);
  for (int i = 0; i < m; i++) {
    BridgeTradeRequest r;
    TradeRequestInit(r, REQ_REMOVE, orders[i].symbol);
    r.order = orders[i].ticket;
    BridgeTradeResult res;
    PlatTrade(r, res);
    if (!res.success) {
      failed++;
      lastRetcode = res.retcode;
    }
  }
  return failed;
}

// With automatic flattening on, a breach closes everything by itself, once: the breach holds
// until the broker's day changes, and new orders are refused meanwhile.
void CheckSafetyNet() {
  if (!g_haveLimits || g_limits.accountLogin != PlatAccountLogin()) return;
  double equity = PlatAccountEquity();
  bool daily = g_limits.dailyLossLimit > 0 && g_limits.dayStartEquity - equity >= g_limits.dailyLossLimit;
  bool total = g_limits.maxLossLimit > 0 && g_limits.peakEquity - equity >= g_limits.maxLossLimit;
  if (!daily && !total) return;
  g_breachLatched = true;
  if (!g_limits.autoFlatten) return;
  ARRAY(BridgePosition, positions);
  ARRAY(BridgeOrder, orders);
  if (PlatPositions(positions) == 0 && PlatPendingOrders(orders) == 0) return;
  PlatLog("BridgeEA: loss limit reached, closing every position and order");
  int retcode = RETCODE_DONE;
  int failed = CloseEverything(retcode);
  SendAll(MsgAck(SAFETY_NET_ID, failed == 0, retcode, 0, 0,
                 failed == 0 ? "" : IntegerToString(failed) + " positions or orders could not be closed"));
}

// ---- trade commands -------------------------------------------------------------------------

void Ack(int conn, string id, const BridgeTradeResult &res, long order, long deal) {
  ConnSend(conn, MsgAck(id, res.success, res.retcode, res.success ? order : 0, res.success ? deal : 0,
                        res.success ? "" : res.message));
}

void Refuse(int conn, string id, string why) { ConnSend(conn, MsgAck(id, false, RETCODE_INVALID, 0, 0, why)); }

bool ReadPrices(double &sl, double &tp) {
  return JsonGetDouble(g_doc, 0, "sl", sl) == JSON_OK && JsonGetDouble(g_doc, 0, "tp", tp) == JSON_OK;
}

void HandleOrderSend(int conn, string id) {
  if (SafetyLocked()) {
    ConnSend(conn, MsgAck(id, false, RETCODE_LOCKED, 0, 0, LOCKED_MESSAGE));
    return;
  }
  string symbol = "";
  int action = 0;
  int side = 0;
  string error = "";
  BridgeTradeRequest r;
  TradeRequestInit(r, REQ_OPEN, "");
  if (JsonGetString(g_doc, 0, "symbol", symbol) != JSON_OK ||
      !ReadEnumField(g_doc, 0, "action", ActionNames(), true, action, error) ||
      !ReadEnumField(g_doc, 0, "side", SideNames(), true, side, error) ||
      JsonGetDouble(g_doc, 0, "volume", r.volume) != JSON_OK || JsonGetDouble(g_doc, 0, "price", r.price) != JSON_OK ||
      !ReadPrices(r.sl, r.tp) || !(r.volume > 0) || !PlatSymbolSelect(symbol)) {
    Refuse(conn, id, "invalid request");
    return;
  }
  if (JsonGetString(g_doc, 0, "comment", r.comment) == JSON_BAD && !JsonIsNull(g_doc, 0, "comment")) {
    Refuse(conn, id, "invalid request");
    return;
  }
  r.symbol = symbol;
  r.side = side;
  r.action = action;
  if (action != ACTION_MARKET) r.kind = REQ_PLACE;
  BridgeTradeResult res;
  PlatTrade(r, res);
  Ack(conn, id, res, res.order, action == ACTION_MARKET ? res.deal : 0);
}

void HandleModifyPosition(int conn, string id) {
  long ticket = 0;
  BridgeTradeRequest r;
  TradeRequestInit(r, REQ_SLTP, "");
  if (JsonGetLong(g_doc, 0, "ticket", ticket) != JSON_OK || !ReadPrices(r.sl, r.tp)) {
    Refuse(conn, id, "invalid request");
    return;
  }
  BridgePosition p;
  if (!PlatPositionByTicket(ticket, p)) {
    Refuse(conn, id, "position not found");
    return;
  }
  r.symbol = p.symbol;
  r.position = ticket;
  BridgeTradeResult res;
  PlatTrade(r, res);
  Ack(conn, id, res, ticket, 0);
}

void HandleClosePosition(int conn, string id) {
  long ticket = 0;
  double volume = 0;
  if (JsonGetLong(g_doc, 0, "ticket", ticket) != JSON_OK || JsonGetDouble(g_doc, 0, "volume", volume) != JSON_OK) {
    Refuse(conn, id, "invalid request");
    return;
  }
  BridgePosition p;
  if (!PlatPositionByTicket(ticket, p)) {
    Refuse(conn, id, "position not found");
    return;
  }
  BridgeTradeRequest r;
  TradeRequestInit(r, REQ_CLOSE, p.symbol);
  r.side = p.side;
  r.position = ticket;
  // Zero, or more than is open, closes the whole position.
  r.volume = (volume <= 0 || volume >= p.volume) ? p.volume : volume;
  BridgeTradeResult res;
  PlatTrade(r, res);
  Ack(conn, id, res, ticket, res.deal);
}

void HandleCloseAll(int conn, string id) {
  int retcode = RETCODE_DONE;
  int failed = CloseEverything(retcode);
  ConnSend(conn, MsgAck(id, failed == 0, retcode, 0, 0,
                        failed == 0 ? "" : IntegerToString(failed) + " positions or orders could not be closed"));
}

void HandleModifyOrder(int conn, string id) {
  long ticket = 0;
  BridgeTradeRequest r;
  TradeRequestInit(r, REQ_MODIFY, "");
  if (JsonGetLong(g_doc, 0, "ticket", ticket) != JSON_OK || JsonGetDouble(g_doc, 0, "price", r.price) != JSON_OK ||
      !ReadPrices(r.sl, r.tp)) {
    Refuse(conn, id, "invalid request");
    return;
  }
  BridgeOrder o;
  if (!PlatOrderByTicket(ticket, o)) {
    Refuse(conn, id, "order not found");
    return;
  }
  r.symbol = o.symbol;
  r.order = ticket;
  BridgeTradeResult res;
  PlatTrade(r, res);
  Ack(conn, id, res, ticket, 0);
}

void HandleCancelOrder(int conn, string id) {
  long ticket = 0;
  if (JsonGetLong(g_doc, 0, "ticket", ticket) != JSON_OK) {
    Refuse(conn, id, "invalid request");
    return;
  }
  BridgeOrder o;
  if (!PlatOrderByTicket(ticket, o)) {
    Refuse(conn, id, "order not found");
    return;
  }
  BridgeTradeRequest r;
  TradeRequestInit(r, REQ_REMOVE, o.symbol);
  r.order = ticket;
  BridgeTradeResult res;
  PlatTrade(r, res);
  Ack(conn, id, res, ticket, 0);
}

// ---- market data answers --------------------------------------------------------------------

// The bars of a request into a RATES line; false while the terminal holds none yet, unless `last`.
bool RatesAnswer(int conn, string requestId, string symbol, int timeframe, long count, bool hasBefore,
                 long before, bool last) {
  ARRAY(BridgeBar, bars);
  int n = PlatRates(symbol, timeframe, before, (int)count, bars);
  if (n < 0 && !last) return false;
  if (n < 0) n = 0;
  ConnSend(conn, MsgRates(requestId, symbol, timeframe, bars, n, hasBefore, before));
  return true;
}

void HandleGetRates(int conn, string id) {
  string symbol = "";
  int timeframe = 0;
  string error = "";
  long count = 500;
  long before = 0;
  if (JsonGetString(g_doc, 0, "symbol", symbol) != JSON_OK ||
      !ReadEnumField(g_doc, 0, "timeframe", TimeframeNames(), true, timeframe, error) ||
      JsonGetRanged(g_doc, 0, "count", 0, UINT_MAX, count) == JSON_BAD)
    return;
  bool hasBefore = false;
  if (!JsonIsNull(g_doc, 0, "before")) {
    int got = JsonGetLong(g_doc, 0, "before", before);
    if (got == JSON_BAD) return;
    hasBefore = got == JSON_OK;
  }
  // A name the terminal cannot select has no history to wait for.
  if (!PlatSymbolSelect(symbol)) {
    ARRAY(BridgeBar, none);
    ConnSend(conn, MsgRates(id, symbol, timeframe, none, 0, hasBefore, before));
    return;
  }
  if (RatesAnswer(conn, id, symbol, timeframe, count, hasBefore, before, false)) return;
  for (int i = 0; i < g_waitingCount; i++) {
    if (g_waiting[i].conn == conn && g_waiting[i].symbol == symbol && g_waiting[i].timeframe == timeframe &&
        g_waiting[i].before == before) {
      // The replaced request is never answered; its attempts count on.
      g_waiting[i].requestId = id;
      g_waiting[i].count = count;
      g_waiting[i].hasBefore = hasBefore;
      return;
    }
  }
  if (g_waitingCount >= BRIDGE_MAX_WAITING) return;
  if (ArraySize(g_waiting) <= g_waitingCount) ArrayResize(g_waiting, g_waitingCount + 1);
  g_waiting[g_waitingCount].conn = conn;
  g_waiting[g_waitingCount].requestId = id;
  g_waiting[g_waitingCount].symbol = symbol;
  g_waiting[g_waitingCount].timeframe = timeframe;
  g_waiting[g_waitingCount].before = before;
  g_waiting[g_waitingCount].hasBefore = hasBefore;
  g_waiting[g_waitingCount].count = count;
  g_waiting[g_waitingCount].attempts = 1;
  g_waitingCount++;
}

void RetryRates() {
  int kept = 0;
  for (int i = 0; i < g_waitingCount; i++) {
    g_waiting[i].attempts++;
    bool last = g_waiting[i].attempts >= BRIDGE_RATES_ATTEMPTS;
    if (RatesAnswer(g_waiting[i].conn, g_waiting[i].requestId, g_waiting[i].symbol, g_waiting[i].timeframe,
                    g_waiting[i].count, g_waiting[i].hasBefore, g_waiting[i].before, last))
      continue;
    if (kept != i) RatesCopy(g_waiting[kept], g_waiting[i]);
    kept++;
  }
  g_waitingCount = kept;
}

void DealCopy(BridgeDeal &to, const BridgeDeal &from) {
  to.dealTicket = from.dealTicket;
  to.positionId = from.positionId;
  to.symbol = from.symbol;
  to.side = from.side;
  to.volume = from.volume;
  to.openPrice = from.openPrice;
  to.closePrice = from.closePrice;
  to.sl = from.sl;
  to.initialSl = from.initialSl;
  to.tp = from.tp;
  to.commission = from.commission;
  to.swap = from.swap;
  to.netProfit = from.netProfit;
  to.balanceAfter = from.balanceAfter;
  to.openTime = from.openTime;
  to.closeTime = from.closeTime;
}

void HandleGetHistory(int conn, string id) {
  long from = 0;
  long to = 0;
  if (JsonGetLong(g_doc, 0, "fromTimestamp", from) == JSON_BAD || JsonGetLong(g_doc, 0, "toTimestamp", to) == JSON_BAD)
    return;
  ARRAY(BridgeDeal, deals);
  int n = PlatDeals(from, to, deals);
  // The range is checked here as well, whatever the terminal's selection let through.
  int kept = 0;
  for (int i = 0; i < n; i++) {
    if (deals[i].closeTime < from || (to != 0 && deals[i].closeTime > to)) continue;
    if (kept != i) DealCopy(deals[kept], deals[i]);
    kept++;
  }
  ConnSend(conn, MsgHistory(id, deals, kept));
}

// The broker's whole catalogue in chunks of 400; a chunk that cannot be sent ends the listing.
void HandleGetSymbols(int conn, string id) {
  ARRAY(BridgeSymbolItem, items);
  ArrayResize(items, BRIDGE_SYMBOLS_CHUNK);
  int held = 0;
  int total = PlatSymbolsTotal();
  for (int i = 0; i < total; i++) {
    string name = PlatSymbolName(i);
    if (name == "") continue;
    if (!PlatSymbolItem(name, items[held])) continue;
    held++;
    if (held < BRIDGE_SYMBOLS_CHUNK) continue;
    if (!ConnSend(conn, MsgSymbols(id, items, 0, held, false))) return;
    held = 0;
  }
  ConnSend(conn, MsgSymbols(id, items, 0, held, true));
}

void HandleSubscribe() {
  string symbol = "";
  if (JsonGetString(g_doc, 0, "symbol", symbol) != JSON_OK || symbol == "" || !PlatSymbolSelect(symbol)) return;
  Subscribe(symbol);
  string info = "";
  if (SymbolInfoLine(symbol, info)) SendAll(info);
  PollTick(SubIndex(symbol), true);
}

// ---- intake ---------------------------------------------------------------------------------

// The commands that carry a request id, answered to the asking connection.
void HandleRequest(int conn, string type) {
  string id = "";
  if (JsonGetString(g_doc, 0, "requestId", id) != JSON_OK) return;
  if (type == "GET_RATES") HandleGetRates(conn, id);
  else if (type == "ORDER_SEND") HandleOrderSend(conn, id);
  else if (type == "MODIFY_POSITION") HandleModifyPosition(conn, id);
  else if (type == "CLOSE_POSITION") HandleClosePosition(conn, id);
  else if (type == "CLOSE_ALL") HandleCloseAll(conn, id);
  else if (type == "MODIFY_ORDER") HandleModifyOrder(conn, id);
  else if (type == "CANCEL_ORDER") HandleCancelOrder(conn, id);
  else if (type == "GET_HISTORY") HandleGetHistory(conn, id);
  else if (type == "GET_SYMBOLS") HandleGetSymbols(conn, id);
}

void HandleLine(int conn, string line) {
  if (!JsonParse(line, g_doc) || g_doc.nodes[0].kind != JSON_OBJECT) return;
  string type = "";
  if (JsonGetString(g_doc, 0, "type", type) != JSON_OK) return;
  // The limits are the desktop program's Risk Guard's; the relay does not set them.
  if (type == "RISK_LIMITS") {
    if (conn == BRIDGE_LOCAL) HandleRiskLimits();
    return;
  }
  if (type == "SUBSCRIBE_SYMBOL") HandleSubscribe();
  else if (type == "SET_ALERT") HandleSetAlert(conn);
  else if (type == "DELETE_ALERT") HandleDeleteAlert();
  else if (type == "GET_ALERTS") ConnSend(conn, AlertsLine(""));
  else HandleRequest(conn, type);
}


// Reads what has arrived and hands over at most 32 whole lines; the rest wait for the next tick.
void Intake(int conn) {
  if (g_conn[conn].inLength < BRIDGE_MAX_BUFFERED) {
    ARRAY(uchar, chunk);
    int n = PlatSocketRead(g_conn[conn].handle, g_conn[conn].tls, chunk);
    if (n < 0) {
      ConnDrop(conn);
      return;
    }
    if (n > 0) {
      if (ArraySize(g_conn[conn].inbox) < g_conn[conn].inLength + n) ArrayResize(g_conn[conn].inbox, g_conn[conn].inLength + n);
      for (int k = 0; k < n; k++) g_conn[conn].inbox[g_conn[conn].inLength + k] = chunk[k];
      g_conn[conn].inLength += n;
    }
  }
  int start = 0;
  int taken = 0;
  int k = 0;
  for (; k < g_conn[conn].inLength && taken < BRIDGE_LINES_PER_TICK; k++) {
    if (g_conn[conn].inbox[k] != 10) continue;
    int length = k - start;
    if (!g_conn[conn].discarding && length > 0 && length <= BRIDGE_MAX_LINE) {
      string line = CharArrayToString(g_conn[conn].inbox, start, length, CP_UTF8);
      taken++;
      HandleLine(conn, line);
      if (!g_conn[conn].up) return;
    }
    g_conn[conn].discarding = false;
    start = k + 1;
  }
  // An over-long line is dropped as it comes, up to its line feed.
  if (k >= g_conn[conn].inLength && g_conn[conn].inLength - start > BRIDGE_MAX_LINE) {
    g_conn[conn].discarding = true;
    start = g_conn[conn].inLength;
  }
  int left = g_conn[conn].inLength - start;
  for (int j = 0; j < left; j++) g_conn[conn].inbox[j] = g_conn[conn].inbox[start + j];
  g_conn[conn].inLength = left;
}

// HELLO, then each subscribed symbol's SYMBOL_INFO, the alert list, the alerts that fired while
// this connection was down (oldest first), and a fresh TICK of every symbol at the next poll.
void Greet(int i) {
  string token = i == BRIDGE_RELAY ? g_conn[i].token : "";
  if (!ConnSend(i, MsgHello(g_cfg.version, PlatAccountLogin(), token))) return;
  for (int s = 0; s < g_subCount; s++) {
    string info = "";
    if (SymbolInfoLine(g_subs[s], info) && !ConnSend(i, info)) return;
  }
  if (!ConnSend(i, AlertsLine(""))) return;
  int sent = 0;
  while (sent < g_conn[i].firedCount && ConnSend(i, g_conn[i].fired[sent])) sent++;
  int left = g_conn[i].firedCount - sent;
  for (int k = 0; k < left; k++) g_conn[i].fired[k] = g_conn[i].fired[sent + k];
  g_conn[i].firedCount = left;
  g_forceTicks = true;
}

void Reconnect(int i, long nowMs) {
  if (!g_conn[i].configured || g_conn[i].up || nowMs - g_conn[i].lastAttemptMs < BRIDGE_RECONNECT_MS) return;
  g_conn[i].lastAttemptMs = nowMs;
  int handle = PlatSocketOpen(g_conn[i].host, g_conn[i].port, g_conn[i].tls, BRIDGE_CONNECT_TIMEOUT_MS);
  if (handle < 0) return;
  g_conn[i].handle = handle;
  g_conn[i].up = true;
  g_conn[i].inLength = 0;
  g_conn[i].discarding = false;
  Greet(i);
}

void SendHeartbeat() {
  long login = PlatAccountLogin();
  string heartbeat = MsgHeartbeat(login, PlatServerTime(), PlatAccountBalance(), PlatAccountEquity(),
                                  PlatAccountMargin(), PlatAccountFreeMargin());
  ARRAY(BridgePosition, positions);
  int n = PlatPositions(positions);
  ARRAY(BridgeOrder, orders);
  int m = PlatPendingOrders(orders);
  for (int i = 0; i < BRIDGE_CONNECTIONS; i++) {
    if (!ConnSend(i, heartbeat)) continue;
    if (!ConnSend(i, MsgPositions(positions, n))) continue;
    ConnSend(i, MsgPendingOrders(orders, m));
  }
}

// ---- the event handlers' bodies -------------------------------------------------------------

void BridgeInit(const BridgeConfig &cfg) {
  g_cfg.version = cfg.version;
  g_cfg.host = cfg.host;
  g_cfg.port = cfg.port;
  g_cfg.cloudHost = cfg.cloudHost;
  g_cfg.cloudPort = cfg.cloudPort;
  g_cfg.cloudToken = cfg.cloudToken;
  g_cfg.tickPollMs = cfg.tickPollMs < 10 ? 10 : cfg.tickPollMs;
  g_cfg.heartbeatMs = cfg.heartbeatMs < 50 ? 50 : cfg.heartbeatMs;
  g_cfg.magic = cfg.magic;
  g_cfg.deviation = cfg.deviation;
  g_cfg.chartSymbol = cfg.chartSymbol;
  ConnSetup(BRIDGE_LOCAL, true, cfg.host, cfg.port, false, "");
  bool relay = cfg.cloudToken != "" && cfg.cloudHost != "" && cfg.cloudPort > 0;
  ConnSetup(BRIDGE_RELAY, relay, cfg.cloudHost, cfg.cloudPort, true, cfg.cloudToken);
  g_doc.count = 0;
  g_subCount = 0;
  g_forceTicks = false;
  g_alertCount = 0;
  g_alertsLogin = PlatAccountLogin();
  g_waitingCount = 0;
  g_haveLimits = false;
  g_breachLatched = false;
  g_lastHeartbeatMs = PlatTickMs() - g_cfg.heartbeatMs;
  g_lastStatusMs = PlatTickMs();
  g_lastRatesRetryMs = PlatTickMs();
  if (cfg.chartSymbol != "") Subscribe(cfg.chartSymbol);
}

// The timer's period: the tick poll, never below 10 ms.
int BridgeTimerMs() { return g_cfg.tickPollMs; }

void BridgeOnTimer() {
  long now = PlatTickMs();
  for (int i = 0; i < BRIDGE_CONNECTIONS; i++) Reconnect(i, now);
  for (int i = 0; i < BRIDGE_CONNECTIONS; i++)
    if (g_conn[i].up) Intake(i);
  PollTicks();
  // Alerts are evaluated whether or not a connection is up; firings wait for the connection.
  EvaluateAlerts();
  if (now - g_lastRatesRetryMs >= BRIDGE_RATES_RETRY_MS) {
    g_lastRatesRetryMs = now;
    RetryRates();
  }
  if (now - g_lastHeartbeatMs >= g_cfg.heartbeatMs) {
    g_lastHeartbeatMs = now;
    SendHeartbeat();
    CheckSafetyNet();
  }
  if (now - g_lastStatusMs >= BRIDGE_STATUS_MS) {
    g_lastStatusMs = now;
    CheckSymbolStatus();
  }
}

// A quote of the chart's own symbol goes out at once.
void BridgeOnTick() {
  int i = SubIndex(g_cfg.chartSymbol);
  if (i >= 0 && AnyUp()) PollTick(i, false);
}

void BridgeDeinit() {
  for (int i = 0; i < BRIDGE_CONNECTIONS; i++) ConnDrop(i);
}

#endif
