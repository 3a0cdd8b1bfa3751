// The records the Expert Advisor exchanges with the bridge, the names of their enumerations,
// and how each record is written as JSON.
#ifndef VARNELLO_BRIDGE_MODEL
#define VARNELLO_BRIDGE_MODEL

#include "Json.mqh"

// Enumerations travel as names; inside, each is the index of its name in these lists.
#define SIDE_BUY 0
#define SIDE_SELL 1
#define ACTION_MARKET 0
#define ACTION_LIMIT 1
#define ACTION_STOP 2
#define TRADEMODE_FULL 0
#define TRADEMODE_LONG_ONLY 1
#define TRADEMODE_SHORT_ONLY 2
#define TRADEMODE_CLOSE_ONLY 3
#define TRADEMODE_DISABLED 4
#define KIND_PRICE 0
#define KIND_EMA 1
#define KIND_RSI 2
#define COND_CROSS_UP 0
#define COND_CROSS_DOWN 1
#define COND_CROSS 2
#define REPEAT_ONCE 0
#define REPEAT_EVERY 1
#define TF_M15 2

string NameAt(string names, int index) {
  int start = 0;
  for (int i = 0; i < index; i++) {
    start = StringFind(names, ",", start);
    if (start < 0) return "";
    start++;
  }
  int end = StringFind(names, ",", start);
  if (end < 0) end = StringLen(names);
  return StringSubstr(names, start, end - start);
}

// The index of an exact, case-sensitive name; -1 for any other text.
int IndexOfName(string names, string name) {
  if (StringLen(name) == 0 || StringFind(name, ",") >= 0) return -1;
  for (int i = 0; i < 16; i++) {
    string candidate = NameAt(names, i);
    if (candidate == "") return -1;
    if (candidate == name) return i;
  }
  return -1;
}

string SideNames() { return "BUY,SELL"; }
string ActionNames() { return "MARKET,LIMIT,STOP"; }
string TimeframeNames() { return "M1,M5,M15,M30,H1,H4,D1,W1,MN1"; }
string TradeModeNames() { return "FULL,LONG_ONLY,SHORT_ONLY,CLOSE_ONLY,DISABLED"; }
string KindNames() { return "PRICE,EMA,RSI"; }
string ConditionNames() { return "CROSS_UP,CROSS_DOWN,CROSS"; }
string RepeatNames() { return "ONCE,EVERY"; }

string EnumJson(string names, int index) { return JsonQuote(NameAt(names, index)); }

struct BridgeSymbolSpec {
  string symbol;
  int digits;
  double point;
  double tickSize;
  double tickValue;
  double contractSize;
  double volumeMin;
  double volumeMax;
  double volumeStep;
  int tradeMode;
  bool sessionOpen;
};

struct BridgeSymbolItem {
  string name;
  string description;
  string path;
  bool visible;
  int tradeMode;
  bool sessionOpen;
};

struct BridgeBar {
  long time;
  double open;
  double high;
  double low;
  double close;
  long volume;
};

struct BridgePosition {
  long ticket;
  string symbol;
  int side;
  double volume;
  double openPrice;
  double sl;
  double tp;
  double profit;
  double swap;
  long openTime;
};

struct BridgeOrder {
  long ticket;
  string symbol;
  int action;
  int side;
  double volume;
  double price;
  double sl;
  double tp;
  long setupTime;
};

struct BridgeDeal {
  long dealTicket;
  long positionId;
  string symbol;
  int side;
  double volume;
  double openPrice;
  double closePrice;
  double sl;
  double initialSl;
  double tp;
  double commission;
  double swap;
  double netProfit;
  double balanceAfter;
  long openTime;
  long closeTime;
};

// One trade request, in the terms of the bridge; the platform turns it into the terminal's own.
#define REQ_OPEN 1      // a market deal opening a position
#define REQ_PLACE 2     // a pending order
#define REQ_SLTP 3      // a position's stop and target
#define REQ_CLOSE 4     // an opposite deal against one position
#define REQ_MODIFY 5    // a pending order's price, stop and target
#define REQ_REMOVE 6    // a pending order cancelled

struct BridgeTradeRequest {
  int kind;
  string symbol;
  int side;
  int action;
  double volume;
  double price;
  double sl;
  double tp;
  long position;
  long order;
  long magic;
  int deviation;
  string comment;
};

struct BridgeTradeResult {
  bool success;
  int retcode;
  long order;
  long deal;
  string message;
};

struct BridgeAlert {
  string id;
  string symbol;
  int kind;
  int condition;
  double level;
  int timeframe;
  long length;
  string source;
  int repeat;
  bool onBarClose;
  string message;
  bool active;
  bool notifyTelegram;
  long createdAt;
  long firedAt;
  long fireCount;
};

void AlertCopy(BridgeAlert &to, const BridgeAlert &from) {
  to.id = from.id;
  to.symbol = from.symbol;
  to.kind = from.kind;
  to.condition = from.condition;
  to.level = from.level;
  to.timeframe = from.timeframe;
  to.length = from.length;
  to.source = from.source;
  to.repeat = from.repeat;
  to.onBarClose = from.onBarClose;
  to.message = from.message;
  to.active = from.active;
  to.notifyTelegram = from.notifyTelegram;
  to.createdAt = from.createdAt;
  to.firedAt = from.firedAt;
  to.fireCount = from.fireCount;
}

// ---- writers --------------------------------------------------------------------------------

string PositionJson(const BridgePosition &p) {
  return "{\"ticket\":" + JsonLong(p.ticket) + JsonKey("symbol") + JsonQuote(p.symbol) + JsonKey("side") +
         EnumJson(SideNames(), p.side) + JsonKey("volume") + JsonNum(p.volume) + JsonKey("openPrice") +
         JsonNum(p.openPrice) + JsonKey("sl") + JsonNum(p.sl) + JsonKey("tp") + JsonNum(p.tp) + JsonKey("profit") +
         JsonNum(p.profit) + JsonKey("swap") + JsonNum(p.swap) + JsonKey("openTime") + JsonLong(p.openTime) + "}";
}

string OrderJson(const BridgeOrder &o) {
  return "{\"ticket\":" + JsonLong(o.ticket) + JsonKey("symbol") + JsonQuote(o.symbol) + JsonKey("action") +
         EnumJson(ActionNames(), o.action) + JsonKey("side") + EnumJson(SideNames(), o.side) + JsonKey("volume") +
         JsonNum(o.volume) + JsonKey("price") + JsonNum(o.price) + JsonKey("sl") + JsonNum(o.sl) + JsonKey("tp") +
         JsonNum(o.tp) + JsonKey("setupTime") + JsonLong(o.setupTime) + "}";
}

string DealJson(const BridgeDeal &d) {
  return "{\"dealTicket\":" + JsonLong(d.dealTicket) + JsonKey("positionId") + JsonLong(d.positionId) +
         JsonKey("symbol") + JsonQuote(d.symbol) + JsonKey("side") + EnumJson(SideNames(), d.side) +
         JsonKey("volume") + JsonNum(d.volume) + JsonKey("openPrice") + JsonNum(d.openPrice) +
         JsonKey("closePrice") + JsonNum(d.closePrice) + JsonKey("sl") + JsonNum(d.sl) + JsonKey("initialSl") +
         JsonNum(d.initialSl) + JsonKey("tp") + JsonNum(d.tp) + JsonKey("commission") + JsonNum(d.commission) +
         JsonKey("swap") + JsonNum(d.swap) + JsonKey("netProfit") + JsonNum(d.netProfit) + JsonKey("balanceAfter") +
         JsonNum(d.balanceAfter) + JsonKey("openTime") + JsonLong(d.openTime) + JsonKey("closeTime") +
         JsonLong(d.closeTime) + "}";
}

string BarJson(const BridgeBar &b) {
  return "{\"time\":" + JsonLong(b.time) + JsonKey("open") + JsonNum(b.open) + JsonKey("high") + JsonNum(b.high) +
         JsonKey("low") + JsonNum(b.low) + JsonKey("close") + JsonNum(b.close) + JsonKey("volume") +
         JsonLong(b.volume) + "}";
}

string SymbolItemJson(const BridgeSymbolItem &s) {
  return "{\"name\":" + JsonQuote(s.name) + JsonKey("description") + JsonQuote(s.description) + JsonKey("path") +
         JsonQuote(s.path) + JsonKey("visible") + JsonBool(s.visible) + JsonKey("tradeMode") +
         EnumJson(TradeModeNames(), s.tradeMode) + JsonKey("sessionOpen") + JsonBool(s.sessionOpen) + "}";
}

// The sixteen keys of an alert, without braces, for a list item or beside "type".
string AlertFieldsJson(const BridgeAlert &a) {
  return "\"id\":" + JsonQuote(a.id) + JsonKey("symbol") + JsonQuote(a.symbol) + JsonKey("kind") +
         EnumJson(KindNames(), a.kind) + JsonKey("condition") + EnumJson(ConditionNames(), a.condition) +
         JsonKey("level") + JsonNum(a.level) + JsonKey("timeframe") + EnumJson(TimeframeNames(), a.timeframe) +
         JsonKey("length") + JsonLong(a.length) + JsonKey("source") + JsonQuote(a.source) + JsonKey("repeat") +
         EnumJson(RepeatNames(), a.repeat) + JsonKey("onBarClose") + JsonBool(a.onBarClose) + JsonKey("message") +
         JsonQuote(a.message) + JsonKey("active") + JsonBool(a.active) + JsonKey("notifyTelegram") +
         JsonBool(a.notifyTelegram) + JsonKey("createdAt") + JsonLong(a.createdAt) + JsonKey("firedAt") +
         JsonLong(a.firedAt) + JsonKey("fireCount") + JsonLong(a.fireCount);
}

// ---- reading an alert from the keys of an object ----------------------------------------------

bool ReadEnumField(const JsonDoc &doc, int obj, string key, string names, bool required, int &out,
                   string &error) {
  string name = "";
  int got = JsonGetString(doc, obj, key, name);
  if (got == JSON_ABSENT && !required) return true;
  if (got != JSON_OK) {
    error = got == JSON_ABSENT ? "missing field `" + key + "`" : "invalid type for `" + key + "`";
    return false;
  }
  int index = IndexOfName(names, name);
  if (index < 0) {
    error = "unknown variant `" + name + "` for `" + key + "`, expected one of " + names;
    return false;
  }
  out = index;
  return true;
}

bool ReadAlertGot(int got, string key, string &error) {
  if (got == JSON_BAD) {
    error = "invalid value for `" + key + "`";
    return false;
  }
  return true;
}

// An alert's keys read with their defaults; false with the first problem in `error`.
bool ReadAlert(const JsonDoc &doc, int obj, BridgeAlert &a, string &error) {
  a.id = "";
  a.symbol = "";
  a.kind = KIND_PRICE;
  a.condition = COND_CROSS_UP;
  a.level = 0;
  a.timeframe = TF_M15;
  a.length = 14;
  a.source = "close";
  a.repeat = REPEAT_ONCE;
  a.onBarClose = false;
  a.message = "";
  a.active = true;
  a.notifyTelegram = false;
  a.createdAt = 0;
  a.firedAt = 0;
  a.fireCount = 0;
  int got = JsonGetString(doc, obj, "id", a.id);
  if (got != JSON_OK) {
    error = got == JSON_ABSENT ? "missing field `id`" : "invalid type for `id`";
    return false;
  }
  got = JsonGetString(doc, obj, "symbol", a.symbol);
  if (got != JSON_OK) {
    error = got == JSON_ABSENT ? "missing field `symbol`" : "invalid type for `symbol`";
    return false;
  }
  if (!ReadEnumField(doc, obj, "kind", KindNames(), true, a.kind, error)) return false;
  if (!ReadEnumField(doc, obj, "condition", ConditionNames(), true, a.condition, error)) return false;
  if (!ReadAlertGot(JsonGetDouble(doc, obj, "level", a.level), "level", error)) return false;
  if (!ReadEnumField(doc, obj, "timeframe", TimeframeNames(), false, a.timeframe, error)) return false;
  if (!ReadAlertGot(JsonGetRanged(doc, obj, "length", 0, UINT_MAX, a.length), "length", error)) return false;
  if (!ReadAlertGot(JsonGetString(doc, obj, "source", a.source), "source", error)) return false;
  if (!ReadEnumField(doc, obj, "repeat", RepeatNames(), false, a.repeat, error)) return false;
  if (!ReadAlertGot(JsonGetBool(doc, obj, "onBarClose", a.onBarClose), "onBarClose", error)) return false;
  if (!ReadAlertGot(JsonGetString(doc, obj, "message", a.message), "message", error)) return false;
  if (!ReadAlertGot(JsonGetBool(doc, obj, "active", a.active), "active", error)) return false;
  if (!ReadAlertGot(JsonGetBool(doc, obj, "notifyTelegram", a.notifyTelegram), "notifyTelegram", error)) return false;
  if (!ReadAlertGot(JsonGetLong(doc, obj, "createdAt", a.createdAt), "createdAt", error)) return false;
  if (!ReadAlertGot(JsonGetLong(doc, obj, "firedAt", a.firedAt), "firedAt", error)) return false;
  if (!ReadAlertGot(JsonGetRanged(doc, obj, "fireCount", 0, UINT_MAX, a.fireCount), "fireCount", error)) return false;
  return true;
}

#endif
