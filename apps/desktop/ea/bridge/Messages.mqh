// Every line the Expert Advisor writes, built as compact JSON with "type" first.
#ifndef VARNELLO_BRIDGE_MESSAGES
#define VARNELLO_BRIDGE_MESSAGES

#include "Model.mqh"

string MsgHello(string version, long login, string cloudToken) {
  string line = "{\"type\":\"HELLO\",\"eaVersion\":" + JsonQuote(version) + JsonKey("accountLogin") + JsonLong(login);
  if (cloudToken != "") line += JsonKey("cloudToken") + JsonQuote(cloudToken);
  return line + "}";
}

// Prices of a quote go out with six decimals.
string MsgTick(string symbol, double bid, double ask, int spread, long timeMs) {
  return "{\"type\":\"TICK\",\"symbol\":" + JsonQuote(symbol) + JsonKey("bid") + JsonDouble(bid, 6) +
         JsonKey("ask") + JsonDouble(ask, 6) + JsonKey("spread") + IntegerToString(spread) + JsonKey("ts") +
         JsonLong(timeMs) + "}";
}

string MsgHeartbeat(long login, long serverTime, double balance, double equity, double margin, double freeMargin) {
  return "{\"type\":\"ACCOUNT_HEARTBEAT\",\"login\":" + JsonLong(login) + JsonKey("serverTime") + JsonLong(serverTime) +
         JsonKey("balance") + JsonNum(balance) + JsonKey("equity") + JsonNum(equity) + JsonKey("margin") +
         JsonNum(margin) + JsonKey("freeMargin") + JsonNum(freeMargin) + "}";
}

string MsgPositions(ARRAY_REF(BridgePosition, items), int count) {
  string line = "{\"type\":\"POSITIONS\",\"items\":[";
  for (int i = 0; i < count; i++) line += (i > 0 ? "," : "") + PositionJson(items[i]);
  return line + "]}";
}

string MsgPendingOrders(ARRAY_REF(BridgeOrder, items), int count) {
  string line = "{\"type\":\"PENDING_ORDERS\",\"items\":[";
  for (int i = 0; i < count; i++) line += (i > 0 ? "," : "") + OrderJson(items[i]);
  return line + "]}";
}

string MsgSymbolInfo(const BridgeSymbolSpec &s) {
  return "{\"type\":\"SYMBOL_INFO\",\"symbol\":" + JsonQuote(s.symbol) + JsonKey("digits") + IntegerToString(s.digits) +
         JsonKey("point") + JsonNum(s.point) + JsonKey("tickSize") + JsonNum(s.tickSize) + JsonKey("tickValue") +
         JsonNum(s.tickValue) + JsonKey("contractSize") + JsonNum(s.contractSize) + JsonKey("volumeMin") +
         JsonNum(s.volumeMin) + JsonKey("volumeMax") + JsonNum(s.volumeMax) + JsonKey("volumeStep") +
         JsonNum(s.volumeStep) + JsonKey("tradeMode") + EnumJson(TradeModeNames(), s.tradeMode) +
         JsonKey("sessionOpen") + JsonBool(s.sessionOpen) + "}";
}

// `before` is there exactly when the request carried one.
string MsgRates(string requestId, string symbol, int timeframe, ARRAY_REF(BridgeBar, bars), int count,
                bool hasBefore, long before) {
  string line = "{\"type\":\"RATES\",\"requestId\":" + JsonQuote(requestId) + JsonKey("symbol") + JsonQuote(symbol) +
                JsonKey("timeframe") + EnumJson(TimeframeNames(), timeframe) + JsonKey("bars") + "[";
  for (int i = 0; i < count; i++) line += (i > 0 ? "," : "") + BarJson(bars[i]);
  line += "]";
  if (hasBefore) line += JsonKey("before") + JsonLong(before);
  return line + "}";
}

string MsgHistory(string requestId, ARRAY_REF(BridgeDeal, deals), int count) {
  string line = "{\"type\":\"HISTORY\",\"requestId\":" + JsonQuote(requestId) + JsonKey("items") + "[";
  for (int i = 0; i < count; i++) line += (i > 0 ? "," : "") + DealJson(deals[i]);
  return line + "]}";
}

// The items from `first`, `count` of them.
string MsgSymbols(string requestId, ARRAY_REF(BridgeSymbolItem, items), int first, int count, bool done) {
  string line = "{\"type\":\"SYMBOLS\",\"requestId\":" + JsonQuote(requestId) + JsonKey("items") + "[";
  for (int i = 0; i < count; i++) line += (i > 0 ? "," : "") + SymbolItemJson(items[first + i]);
  return line + "]" + JsonKey("done") + JsonBool(done) + "}";
}

// Tickets of zero are left out: the command produced no such order or deal.
string MsgAck(string requestId, bool success, int retcode, long order, long deal, string error) {
  string line = "{\"type\":\"EXECUTION_ACK\",\"requestId\":" + JsonQuote(requestId) + JsonKey("success") +
                JsonBool(success) + JsonKey("retcode") + IntegerToString(retcode);
  if (order != 0) line += JsonKey("orderTicket") + JsonLong(order);
  if (deal != 0) line += JsonKey("dealTicket") + JsonLong(deal);
  if (error != "") line += JsonKey("errorMessage") + JsonQuote(error);
  return line + "}";
}

string MsgAlerts(long login, ARRAY_REF(BridgeAlert, alerts), int count, string error) {
  string line = "{\"type\":\"ALERTS\",\"accountLogin\":" + JsonLong(login) + JsonKey("items") + "[";
  for (int i = 0; i < count; i++) line += (i > 0 ? ",{" : "{") + AlertFieldsJson(alerts[i]) + "}";
  line += "]";
  if (error != "") line += JsonKey("error") + JsonQuote(error);
  return line + "}";
}

string MsgAlertFired(const BridgeAlert &a, long login, string direction, double price, double value, long time) {
  string eventId = a.id + "-" + JsonLong(a.fireCount) + "-" + JsonLong(time);
  return "{\"type\":\"ALERT_FIRED\",\"eventId\":" + JsonQuote(eventId) + JsonKey("accountLogin") + JsonLong(login) +
         JsonKey("id") + JsonQuote(a.id) + JsonKey("symbol") + JsonQuote(a.symbol) + JsonKey("kind") +
         EnumJson(KindNames(), a.kind) + JsonKey("condition") + EnumJson(ConditionNames(), a.condition) +
         JsonKey("direction") + JsonQuote(direction) + JsonKey("level") + JsonNum(a.level) + JsonKey("price") +
         JsonNum(price) + JsonKey("value") + JsonNum(value) + JsonKey("timeframe") +
         EnumJson(TimeframeNames(), a.timeframe) + JsonKey("length") + JsonLong(a.length) + JsonKey("message") +
         JsonQuote(a.message) + JsonKey("notifyTelegram") + JsonBool(a.notifyTelegram) + JsonKey("repeat") +
         EnumJson(RepeatNames(), a.repeat) + JsonKey("time") + JsonLong(time) + "}";
}

#endif
