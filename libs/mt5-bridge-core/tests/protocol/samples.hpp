#pragma once

// Valid lines of every family, shared by the round-trip and the mutation tests. Records are
// written in the Expert Advisor's key order with every key present, so a round trip reproduces
// them byte for byte.

#include <stdexcept>
#include <string>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"

namespace mt5_bridge_core::protocol::samples {

inline const std::string position =
    R"({"ticket":5001,"symbol":"EURUSD","side":"BUY","volume":0.1,"openPrice":1.085,"sl":1.08,"tp":1.095,)"
    R"("profit":-12.5,"swap":-0.3,"openTime":1700000000})";
inline const std::string pending_order =
    R"({"ticket":7001,"symbol":"XAUUSD","action":"LIMIT","side":"SELL","volume":0.02,"price":2050.5,"sl":2060.0,)"
    R"("tp":2030.0,"setupTime":1700000100})";
inline const std::string deal =
    R"({"dealTicket":9001,"positionId":5001,"symbol":"EURUSD","side":"BUY","volume":0.1,"openPrice":1.085,)"
    R"("closePrice":1.09,"sl":1.08,"initialSl":1.079,"tp":1.095,"commission":-0.7,"swap":-0.3,"netProfit":49.0,)"
    R"("balanceAfter":10049.0,"openTime":1700000000,"closeTime":1700003600})";
inline const std::string bar = R"({"time":1700000040,"open":1.1,"high":1.2,"low":1.0,"close":1.15,"volume":412})";
inline const std::string symbol_item =
    R"({"name":"EURUSD","description":"Euro vs US Dollar","path":"Forex\\Majors\\EURUSD","visible":true,)"
    R"("tradeMode":"LONG_ONLY","sessionOpen":false})";
inline const std::string alert =
    R"({"id":"a1","symbol":"EURUSD","kind":"RSI","condition":"CROSS_DOWN","level":30.0,"timeframe":"H1",)"
    R"("length":21,"source":"close","repeat":"EVERY","onBarClose":true,"message":"oversold","active":false,)"
    R"("notifyTelegram":true,"createdAt":1700000000,"firedAt":1700000500,"fireCount":3})";
inline const std::string fired_fields =
    R"("eventId":"e-1","accountLogin":12345,"id":"a1","symbol":"EURUSD","kind":"PRICE","condition":"CROSS",)"
    R"("direction":"UP","level":1.1,"price":1.10002,"value":1.10002,"timeframe":"M15","length":14,)"
    R"("message":"hi","notifyTelegram":false,"repeat":"ONCE","time":1700000600)";

// One line of each inbound type, as the Expert Advisor writes them ("type" first, every key).
inline const std::string inbound_lines[] = {
    R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":12345})",
    R"({"type":"TICK","symbol":"EURUSD","bid":1.08512,"ask":1.08515,"spread":3,"ts":1700000000123})",
    R"({"type":"ACCOUNT_HEARTBEAT","login":12345,"serverTime":1700007200,"balance":10000.5,"equity":9990.25,)"
    R"("margin":100.0,"freeMargin":9890.25})",
    R"({"type":"POSITIONS","items":[)" + position + "]}",
    R"({"type":"PENDING_ORDERS","items":[)" + pending_order + "]}",
    R"({"type":"SYMBOL_INFO","symbol":"USDJPY","digits":3,"point":0.001,"tickSize":0.001,"tickValue":0.65,)"
    R"("contractSize":100000.0,"volumeMin":0.01,"volumeMax":100.0,"volumeStep":0.01,"tradeMode":"CLOSE_ONLY",)"
    R"("sessionOpen":false})",
    R"({"type":"RATES","requestId":"rates_1","symbol":"EURUSD","timeframe":"M5","bars":[)" + bar + "," + bar +
        R"(],"before":1700000000})",
    R"({"type":"HISTORY","requestId":"hist_1","items":[)" + deal + "]}",
    R"({"type":"SYMBOLS","requestId":"symbols_1","items":[)" + symbol_item + R"(],"done":true})",
    R"({"type":"EXECUTION_ACK","requestId":"ord_1","success":true,"retcode":10009,"orderTicket":11,)"
    R"("dealTicket":12,"errorMessage":"done"})",
    R"({"type":"ALERTS","accountLogin":12345,"items":[)" + alert + R"(],"error":"limit reached"})",
    R"({"type":"ALERT_FIRED",)" + fired_fields + "}",
};

// One object of each command type, as this system writes them.
inline const std::string command_lines[] = {
    R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})",
    R"({"type":"GET_RATES","requestId":"rates_1","symbol":"EURUSD","timeframe":"MN1","count":1500,"before":17})",
    R"({"type":"ORDER_SEND","requestId":"ord_1","symbol":"EURUSD","action":"STOP","side":"SELL","volume":0.5,)"
    R"("price":1.07,"sl":1.08,"tp":1.05,"comment":"Varnello"})",
    R"({"type":"MODIFY_POSITION","requestId":"mod_1","ticket":5001,"sl":1.081,"tp":0.0})",
    R"({"type":"CLOSE_POSITION","requestId":"part_1_5001","ticket":5001,"volume":0.05,"reason":"trim"})",
    R"({"type":"CLOSE_ALL","requestId":"auto_flatten_x","reason":"Risk Guard auto-flatten"})",
    R"({"type":"MODIFY_ORDER","requestId":"modord_1","ticket":7001,"price":2049.5,"sl":2060.0,"tp":2030.0})",
    R"({"type":"CANCEL_ORDER","requestId":"cancel_1","ticket":7001})",
    R"({"type":"GET_HISTORY","requestId":"hist_1","fromTimestamp":1697408000,"toTimestamp":0})",
    R"({"type":"GET_SYMBOLS","requestId":"symbols_1"})",
    R"({"type":"SET_ALERT",)" + alert.substr(1),
    R"({"type":"DELETE_ALERT","id":"a1"})",
    R"({"type":"GET_ALERTS"})",
};

// Messages to the interface that only the engine makes (the others repeat inbound lines).
inline const std::string engine_message_lines[] = {
    R"({"type":"ACCOUNT_STATE","login":12345,"serverTime":1700007200,"balance":10000.0,"equity":9990.0,"margin":100.0,)"
    R"("freeMargin":9890.0,"risk":{"dailyLossUsed":10.0,"dailyLossLimit":500.0,"maxLossUsed":10.0,)"
    R"("maxLossLimit":1000.0,)"
    R"("isLocked":true,"permanentLock":false,"lockReason":"Loss streak pause","pausedUntil":1700010000,)"
    R"("lossStreak":3}})",
    R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":"0.8.0","accountLogin":12345})",
    R"({"type":"CALENDAR_UPDATED"})",
    R"({"type":"CLOUD_LIVE","event":"mentor","mentorId":"m-7"})",
};

// `text` with the first `from` replaced by `to`; fails loudly when the fixture drifted.
inline std::string edit(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("fixture lacks " + std::string(from));
  return text.replace(at, from.size(), to);
}

inline json::Value parse(std::string_view text) {
  static thread_local json::Parser parser;
  auto v = parser.parse(text);
  if (!v) throw std::runtime_error("sample does not parse: " + v.error().message);
  return *v;
}

}  // namespace mt5_bridge_core::protocol::samples
