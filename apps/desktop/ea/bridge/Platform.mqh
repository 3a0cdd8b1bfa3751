// The terminal's side of the bridge: every call the Expert Advisor makes into MetaTrader 5. Only
// the Expert Advisor's own file includes this; the logic reaches the terminal through these
// functions alone, so that it also builds as C++ against a simulated terminal.
#ifndef VARNELLO_BRIDGE_PLATFORM
#define VARNELLO_BRIDGE_PLATFORM

#include "Mql5Subset.mqh"
#include "Model.mqh"

// ---- sockets --------------------------------------------------------------------------------

int PlatSocketOpen(string host, int port, bool tls, int timeoutMs) {
  int h = SocketCreate();
  if (h == INVALID_HANDLE) return -1;
  if (!SocketConnect(h, host, (uint)port, (uint)timeoutMs)) {
    SocketClose(h);
    return -1;
  }
  SocketTimeouts(h, 2000, 2000);
  if (tls && !SocketTlsHandshake(h, host)) {
    SocketClose(h);
    return -1;
  }
  return h;
}

void PlatSocketClose(int h) { SocketClose(h); }

bool PlatSocketSend(int h, bool tls, string text) {
  uchar bytes[];
  int n = StringToCharArray(text, bytes, 0, WHOLE_ARRAY, CP_UTF8);
  // The conversion counts the closing NUL, which does not go on the wire.
  if (n > 0 && bytes[n - 1] == 0) n--;
  int sent = 0;
  while (sent < n) {
    uchar part[];
    ArrayCopy(part, bytes, 0, sent, n - sent);
    int k = tls ? SocketTlsSend(h, part, (uint)(n - sent)) : SocketSend(h, part, (uint)(n - sent));
    if (k <= 0) return false;
    sent += k;
  }
  return true;
}

// What has arrived, without waiting; -1 once the connection is gone.
int PlatSocketRead(int h, bool tls, uchar &buf[]) {
  ArrayResize(buf, 0);
  if (!SocketIsConnected(h)) return -1;
  if (tls) {
    int k = SocketTlsReadAvailable(h, buf, 65536);
    return k < 0 ? -1 : k;
  }
  uint available = SocketIsReadable(h);
  if (available == 0) return 0;
  if (available > 65536) available = 65536;
  int k = SocketRead(h, buf, available, 10);
  return k < 0 ? -1 : k;
}

// ---- clocks and the account -----------------------------------------------------------------

long PlatTickMs() { return (long)GetTickCount64(); }
long PlatServerTime() { return (long)TimeTradeServer(); }
long PlatAccountLogin() { return AccountInfoInteger(ACCOUNT_LOGIN); }
double PlatAccountBalance() { return AccountInfoDouble(ACCOUNT_BALANCE); }
double PlatAccountEquity() { return AccountInfoDouble(ACCOUNT_EQUITY); }
double PlatAccountMargin() { return AccountInfoDouble(ACCOUNT_MARGIN); }
double PlatAccountFreeMargin() { return AccountInfoDouble(ACCOUNT_MARGIN_FREE); }
void PlatLog(string text) { Print(text); }

// ---- symbols --------------------------------------------------------------------------------

bool PlatSymbolSelect(string symbol) {
  if (symbol == "") return false;
  bool custom = false;
  if (!SymbolExist(symbol, custom)) return false;
  return SymbolSelect(symbol, true);
}

bool PlatSymbolQuote(string symbol, double &bid, double &ask, int &spread, long &timeMs) {
  MqlTick tick;
  if (!SymbolInfoTick(symbol, tick) || tick.time_msc == 0) return false;
  bid = tick.bid;
  ask = tick.ask;
  spread = (int)SymbolInfoInteger(symbol, SYMBOL_SPREAD);
  timeMs = (long)tick.time_msc;
  return true;
}

int PlatTradeMode(string symbol) {
  long mode = SymbolInfoInteger(symbol, SYMBOL_TRADE_MODE);
  if (mode == SYMBOL_TRADE_MODE_LONGONLY) return TRADEMODE_LONG_ONLY;
  if (mode == SYMBOL_TRADE_MODE_SHORTONLY) return TRADEMODE_SHORT_ONLY;
  if (mode == SYMBOL_TRADE_MODE_CLOSEONLY) return TRADEMODE_CLOSE_ONLY;
  if (mode == SYMBOL_TRADE_MODE_DISABLED) return TRADEMODE_DISABLED;
  return TRADEMODE_FULL;
}

// Whether the trade server's time of day falls in one of today's trading sessions.
bool PlatSessionOpen(string symbol) {
  MqlDateTime now;
  datetime server = TimeTradeServer();
  TimeToStruct(server, now);
  int seconds = now.hour * 3600 + now.min * 60 + now.sec;
  for (uint i = 0; i < 16; i++) {
    datetime from = 0;
    datetime to = 0;
    if (!SymbolInfoSessionTrade(symbol, (ENUM_DAY_OF_WEEK)now.day_of_week, i, from, to)) break;
    int a = (int)(from % 86400);
    int b = (int)(to % 86400);
    if (to >= 86400 && b == 0) b = 86400;
    if (seconds >= a && seconds < b) return true;
  }
  return false;
}

bool PlatSymbolSpec(string symbol, BridgeSymbolSpec &spec) {
  bool custom = false;
  if (!SymbolExist(symbol, custom)) return false;
  spec.symbol = symbol;
  spec.digits = (int)SymbolInfoInteger(symbol, SYMBOL_DIGITS);
  spec.point = SymbolInfoDouble(symbol, SYMBOL_POINT);
  spec.tickSize = SymbolInfoDouble(symbol, SYMBOL_TRADE_TICK_SIZE);
  spec.tickValue = SymbolInfoDouble(symbol, SYMBOL_TRADE_TICK_VALUE);
  spec.contractSize = SymbolInfoDouble(symbol, SYMBOL_TRADE_CONTRACT_SIZE);
  spec.volumeMin = SymbolInfoDouble(symbol, SYMBOL_VOLUME_MIN);
  spec.volumeMax = SymbolInfoDouble(symbol, SYMBOL_VOLUME_MAX);
  spec.volumeStep = SymbolInfoDouble(symbol, SYMBOL_VOLUME_STEP);
  spec.tradeMode = PlatTradeMode(symbol);
  spec.sessionOpen = PlatSessionOpen(symbol);
  return true;
}

int PlatSymbolsTotal() { return SymbolsTotal(false); }
string PlatSymbolName(int i) { return SymbolName(i, false); }

bool PlatSymbolItem(string name, BridgeSymbolItem &item) {
  item.name = name;
  item.description = SymbolInfoString(name, SYMBOL_DESCRIPTION);
  item.path = SymbolInfoString(name, SYMBOL_PATH);
  item.visible = SymbolInfoInteger(name, SYMBOL_VISIBLE) != 0;
  item.tradeMode = PlatTradeMode(name);
  item.sessionOpen = PlatSessionOpen(name);
  return true;
}

ENUM_TIMEFRAMES PlatPeriod(int timeframe) {
  if (timeframe == 0) return PERIOD_M1;
  if (timeframe == 1) return PERIOD_M5;
  if (timeframe == 2) return PERIOD_M15;
  if (timeframe == 3) return PERIOD_M30;
  if (timeframe == 4) return PERIOD_H1;
  if (timeframe == 5) return PERIOD_H4;
  if (timeframe == 6) return PERIOD_D1;
  if (timeframe == 7) return PERIOD_W1;
  return PERIOD_MN1;
}

// The newest `count` bars, or those older than `before`; -1 while the terminal is still loading.
int PlatRates(string symbol, int timeframe, long before, int count, BridgeBar &bars[]) {
  ArrayResize(bars, 0);
  if (count <= 0) return 0;
  ENUM_TIMEFRAMES period = PlatPeriod(timeframe);
  if (!SeriesInfoInteger(symbol, period, SERIES_SYNCHRONIZED)) {
    // Asking starts the download; the answer waits in the queue.
    MqlRates probe[];
    CopyRates(symbol, period, 0, 1, probe);
    return -1;
  }
  MqlRates rates[];
  int n = before > 0 ? CopyRates(symbol, period, (datetime)(before - 1), count, rates)
                     : CopyRates(symbol, period, 0, count, rates);
  if (n < 0) return GetLastError() == ERR_HISTORY_NOT_FOUND ? 0 : -1;
  ArrayResize(bars, n);
  int kept = 0;
  for (int i = 0; i < n; i++) {
    if (before > 0 && (long)rates[i].time >= before) continue;
    bars[kept].time = (long)rates[i].time;
    bars[kept].open = rates[i].open;
    bars[kept].high = rates[i].high;
    bars[kept].low = rates[i].low;
    bars[kept].close = rates[i].close;
    bars[kept].volume = (long)rates[i].tick_volume;
    kept++;
  }
  ArrayResize(bars, kept);
  return kept;
}

// ---- positions, orders and deals ------------------------------------------------------------

void PlatReadPosition(BridgePosition &p) {
  p.ticket = PositionGetInteger(POSITION_TICKET);
  p.symbol = PositionGetString(POSITION_SYMBOL);
  p.side = PositionGetInteger(POSITION_TYPE) == POSITION_TYPE_SELL ? SIDE_SELL : SIDE_BUY;
  p.volume = PositionGetDouble(POSITION_VOLUME);
  p.openPrice = PositionGetDouble(POSITION_PRICE_OPEN);
  p.sl = PositionGetDouble(POSITION_SL);
  p.tp = PositionGetDouble(POSITION_TP);
  p.profit = PositionGetDouble(POSITION_PROFIT);
  p.swap = PositionGetDouble(POSITION_SWAP);
  p.openTime = PositionGetInteger(POSITION_TIME);
}

int PlatPositions(BridgePosition &out[]) {
  int total = PositionsTotal();
  ArrayResize(out, total);
  int n = 0;
  for (int i = 0; i < total; i++) {
    if (PositionGetTicket(i) == 0) continue;
    PlatReadPosition(out[n]);
    n++;
  }
  return n;
}

bool PlatPositionByTicket(long ticket, BridgePosition &p) {
  if (ticket <= 0 || !PositionSelectByTicket((ulong)ticket)) return false;
  PlatReadPosition(p);
  return true;
}

// Only pending orders: a market order still on its way is not one.
bool PlatReadOrder(BridgeOrder &o) {
  long type = OrderGetInteger(ORDER_TYPE);
  if (type == ORDER_TYPE_BUY_LIMIT) { o.action = ACTION_LIMIT; o.side = SIDE_BUY; }
  else if (type == ORDER_TYPE_SELL_LIMIT) { o.action = ACTION_LIMIT; o.side = SIDE_SELL; }
  else if (type == ORDER_TYPE_BUY_STOP || type == ORDER_TYPE_BUY_STOP_LIMIT) { o.action = ACTION_STOP; o.side = SIDE_BUY; }
  else if (type == ORDER_TYPE_SELL_STOP || type == ORDER_TYPE_SELL_STOP_LIMIT) { o.action = ACTION_STOP; o.side = SIDE_SELL; }
  else return false;
  o.ticket = OrderGetInteger(ORDER_TICKET);
  o.symbol = OrderGetString(ORDER_SYMBOL);
  o.volume = OrderGetDouble(ORDER_VOLUME_CURRENT);
  o.price = OrderGetDouble(ORDER_PRICE_OPEN);
  o.sl = OrderGetDouble(ORDER_SL);
  o.tp = OrderGetDouble(ORDER_TP);
  o.setupTime = OrderGetInteger(ORDER_TIME_SETUP);
  return true;
}

int PlatPendingOrders(BridgeOrder &out[]) {
  int total = OrdersTotal();
  ArrayResize(out, total);
  int n = 0;
  for (int i = 0; i < total; i++) {
    if (OrderGetTicket(i) == 0) continue;
    if (PlatReadOrder(out[n])) n++;
  }
  return n;
}

bool PlatOrderByTicket(long ticket, BridgeOrder &o) {
  if (ticket <= 0 || !OrderSelect((ulong)ticket)) return false;
  return PlatReadOrder(o);
}

// Deals that closed (part of) a position in the range; `to` 0 is up to now. The opening deal is
// looked up among all deals up to `to`, so a position opened before the range keeps its entry.
int PlatDeals(long from, long to, BridgeDeal &out[]) {
  ArrayResize(out, 0);
  datetime until = to == 0 ? TimeTradeServer() + 86400 : (datetime)to;
  if (!HistorySelect(0, until)) return 0;
  int total = HistoryDealsTotal();
  int n = 0;
  for (int i = 0; i < total; i++) {
    ulong deal = HistoryDealGetTicket(i);
    if (deal == 0) continue;
    long entry = HistoryDealGetInteger(deal, DEAL_ENTRY);
    if (entry != DEAL_ENTRY_OUT && entry != DEAL_ENTRY_OUT_BY && entry != DEAL_ENTRY_INOUT) continue;
    long time = HistoryDealGetInteger(deal, DEAL_TIME);
    if (time < from) continue;
    long type = HistoryDealGetInteger(deal, DEAL_TYPE);
    if (type != DEAL_TYPE_BUY && type != DEAL_TYPE_SELL) continue;
    ArrayResize(out, n + 1);
    long position = HistoryDealGetInteger(deal, DEAL_POSITION_ID);
    out[n].dealTicket = (long)deal;
    out[n].positionId = position;
    out[n].symbol = HistoryDealGetString(deal, DEAL_SYMBOL);
    // The closing deal runs against the position: a sell closes a long one.
    out[n].side = type == DEAL_TYPE_SELL ? SIDE_BUY : SIDE_SELL;
    out[n].volume = HistoryDealGetDouble(deal, DEAL_VOLUME);
    out[n].closePrice = HistoryDealGetDouble(deal, DEAL_PRICE);
    out[n].sl = HistoryDealGetDouble(deal, DEAL_SL);
    out[n].tp = HistoryDealGetDouble(deal, DEAL_TP);
    out[n].commission = HistoryDealGetDouble(deal, DEAL_COMMISSION);
    out[n].swap = HistoryDealGetDouble(deal, DEAL_SWAP);
    out[n].netProfit = HistoryDealGetDouble(deal, DEAL_PROFIT) + out[n].commission + out[n].swap;
    out[n].balanceAfter = 0;
    out[n].openPrice = 0;
    out[n].initialSl = 0;
    out[n].openTime = 0;
    out[n].closeTime = time;
    for (int k = 0; k < total; k++) {
      ulong opening = HistoryDealGetTicket(k);
      if (opening == 0 || HistoryDealGetInteger(opening, DEAL_POSITION_ID) != position ||
          HistoryDealGetInteger(opening, DEAL_ENTRY) != DEAL_ENTRY_IN)
        continue;
      out[n].openPrice = HistoryDealGetDouble(opening, DEAL_PRICE);
      out[n].openTime = HistoryDealGetInteger(opening, DEAL_TIME);
      ulong order = (ulong)HistoryDealGetInteger(opening, DEAL_ORDER);
      if (order != 0) out[n].initialSl = HistoryOrderGetDouble(order, ORDER_SL);
      break;
    }
    n++;
  }
  return n;
}

// ---- trading --------------------------------------------------------------------------------

ENUM_ORDER_TYPE_FILLING PlatFilling(string symbol) {
  long modes = SymbolInfoInteger(symbol, SYMBOL_FILLING_MODE);
  if ((modes & SYMBOL_FILLING_FOK) != 0) return ORDER_FILLING_FOK;
  if ((modes & SYMBOL_FILLING_IOC) != 0) return ORDER_FILLING_IOC;
  return ORDER_FILLING_RETURN;
}

void PlatTrade(const BridgeTradeRequest &r, BridgeTradeResult &res) {
  MqlTradeRequest request;
  MqlTradeResult result;
  ZeroMemory(request);
  ZeroMemory(result);
  request.symbol = r.symbol;
  request.magic = (ulong)r.magic;
  request.deviation = (ulong)r.deviation;
  request.comment = r.comment;
  request.sl = r.sl;
  request.tp = r.tp;
  MqlTick tick;
  SymbolInfoTick(r.symbol, tick);
  if (r.kind == REQ_OPEN || r.kind == REQ_CLOSE) {
    // A close runs against the position's side.
    bool buy = (r.side == SIDE_BUY) == (r.kind == REQ_OPEN);
    request.action = TRADE_ACTION_DEAL;
    request.type = buy ? ORDER_TYPE_BUY : ORDER_TYPE_SELL;
    request.price = buy ? tick.ask : tick.bid;
    request.volume = r.volume;
    request.type_filling = PlatFilling(r.symbol);
    if (r.kind == REQ_CLOSE) {
      request.position = (ulong)r.position;
      request.sl = 0;
      request.tp = 0;
    }
  } else if (r.kind == REQ_PLACE) {
    request.action = TRADE_ACTION_PENDING;
    if (r.action == ACTION_LIMIT) request.type = r.side == SIDE_BUY ? ORDER_TYPE_BUY_LIMIT : ORDER_TYPE_SELL_LIMIT;
    else request.type = r.side == SIDE_BUY ? ORDER_TYPE_BUY_STOP : ORDER_TYPE_SELL_STOP;
    request.price = r.price;
    request.volume = r.volume;
    request.type_filling = ORDER_FILLING_RETURN;
    request.type_time = ORDER_TIME_GTC;
  } else if (r.kind == REQ_SLTP) {
    request.action = TRADE_ACTION_SLTP;
    request.position = (ulong)r.position;
  } else if (r.kind == REQ_MODIFY) {
    request.action = TRADE_ACTION_MODIFY;
    request.order = (ulong)r.order;
    request.price = r.price;
    request.type_time = ORDER_TIME_GTC;
  } else {
    request.action = TRADE_ACTION_REMOVE;
    request.order = (ulong)r.order;
  }
  bool sent = OrderSend(request, result);
  res.retcode = (int)result.retcode;
  res.success = sent && (result.retcode == TRADE_RETCODE_DONE || result.retcode == TRADE_RETCODE_PLACED ||
                         result.retcode == TRADE_RETCODE_DONE_PARTIAL);
  res.order = (long)result.order;
  res.deal = (long)result.deal;
  res.message = result.comment;
  if (!res.success && res.message == "") res.message = "trade request failed, code " + IntegerToString(res.retcode);
}

#endif
