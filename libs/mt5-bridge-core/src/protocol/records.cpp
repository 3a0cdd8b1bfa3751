// The records carried inside the bridge messages: positions, pending orders, closed deals, bars,
// catalogue entries and alerts. Each reader and writer lists the record's keys in wire order.

#include "protocol/wire.hpp"

namespace mt5_bridge_core::protocol {

using namespace wire;
using json::write_field;

// ---------------------------------------------------------------------------------------------

Result<PositionItem> PositionItem::read(Value v) {
  static constexpr std::array<FieldSpec, 10> fields{{{"ticket", required},
                                                     {"symbol", required},
                                                     {"side", required},
                                                     {"volume", required},
                                                     {"openPrice", required},
                                                     {"sl", required},
                                                     {"tp", required},
                                                     {"profit", required},
                                                     {"swap", required},
                                                     {"openTime", required}}};
  PositionItem r;
  MT5_TRY(read_members(v, fields, "struct PositionItem", r.ticket, r.symbol, r.side, r.volume, r.open_price, r.sl,
                       r.tp, r.profit, r.swap, r.open_time));
  return r;
}

void PositionItem::write(json::Writer& w) const {
  w.begin_object();
  write_field(w, "ticket", ticket);
  write_field(w, "symbol", symbol);
  write_field(w, "side", side);
  write_field(w, "volume", volume);
  write_field(w, "openPrice", open_price);
  write_field(w, "sl", sl);
  write_field(w, "tp", tp);
  write_field(w, "profit", profit);
  write_field(w, "swap", swap);
  write_field(w, "openTime", open_time);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<PendingOrderItem> PendingOrderItem::read(Value v) {
  static constexpr std::array<FieldSpec, 9> fields{{{"ticket", required},
                                                    {"symbol", required},
                                                    {"action", required},
                                                    {"side", required},
                                                    {"volume", required},
                                                    {"price", required},
                                                    {"sl", required},
                                                    {"tp", required},
                                                    {"setupTime", required}}};
  PendingOrderItem r;
  MT5_TRY(read_members(v, fields, "struct PendingOrderItem", r.ticket, r.symbol, r.action, r.side, r.volume, r.price,
                       r.sl, r.tp, r.setup_time));
  return r;
}

void PendingOrderItem::write(json::Writer& w) const {
  w.begin_object();
  write_field(w, "ticket", ticket);
  write_field(w, "symbol", symbol);
  write_field(w, "action", action);
  write_field(w, "side", side);
  write_field(w, "volume", volume);
  write_field(w, "price", price);
  write_field(w, "sl", sl);
  write_field(w, "tp", tp);
  write_field(w, "setupTime", setup_time);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<ClosedDealItem> ClosedDealItem::read(Value v) {
  // initialSl and balanceAfter are trade metrics an Expert Advisor may not fill; absent reads as 0.
  static constexpr std::array<FieldSpec, 16> fields{{{"dealTicket", required},
                                                     {"positionId", required},
                                                     {"symbol", required},
                                                     {"side", required},
                                                     {"volume", required},
                                                     {"openPrice", required},
                                                     {"closePrice", required},
                                                     {"sl", required},
                                                     {"initialSl", defaulted},
                                                     {"tp", required},
                                                     {"commission", required},
                                                     {"swap", required},
                                                     {"netProfit", required},
                                                     {"balanceAfter", defaulted},
                                                     {"openTime", required},
                                                     {"closeTime", required}}};
  ClosedDealItem r;
  MT5_TRY(read_members(v, fields, "struct ClosedDealItem", r.deal_ticket, r.position_id, r.symbol, r.side, r.volume,
                       r.open_price, r.close_price, r.sl, r.initial_sl, r.tp, r.commission, r.swap, r.net_profit,
                       r.balance_after, r.open_time, r.close_time));
  return r;
}

void ClosedDealItem::write(json::Writer& w) const {
  w.begin_object();
  write_field(w, "dealTicket", deal_ticket);
  write_field(w, "positionId", position_id);
  write_field(w, "symbol", symbol);
  write_field(w, "side", side);
  write_field(w, "volume", volume);
  write_field(w, "openPrice", open_price);
  write_field(w, "closePrice", close_price);
  write_field(w, "sl", sl);
  write_field(w, "initialSl", initial_sl);
  write_field(w, "tp", tp);
  write_field(w, "commission", commission);
  write_field(w, "swap", swap);
  write_field(w, "netProfit", net_profit);
  write_field(w, "balanceAfter", balance_after);
  write_field(w, "openTime", open_time);
  write_field(w, "closeTime", close_time);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<OhlcvBar> OhlcvBar::read(Value v) {
  static constexpr std::array<FieldSpec, 6> fields{{{"time", required},
                                                    {"open", required},
                                                    {"high", required},
                                                    {"low", required},
                                                    {"close", required},
                                                    {"volume", required}}};
  OhlcvBar r;
  MT5_TRY(read_members(v, fields, "struct OhlcvBar", r.time, r.open, r.high, r.low, r.close, r.volume));
  return r;
}

void OhlcvBar::write(json::Writer& w) const {
  w.begin_object();
  write_field(w, "time", time);
  write_field(w, "open", open);
  write_field(w, "high", high);
  write_field(w, "low", low);
  write_field(w, "close", close);
  write_field(w, "volume", volume);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<SymbolListItem> SymbolListItem::read(Value v) {
  static constexpr std::array<FieldSpec, 6> fields{{{"name", required},
                                                    {"description", defaulted},
                                                    {"path", defaulted},
                                                    {"visible", defaulted},
                                                    {"tradeMode", defaulted},
                                                    {"sessionOpen", defaulted}}};
  SymbolListItem r;
  MT5_TRY(read_members(v, fields, "struct SymbolListItem", r.name, r.description, r.path, r.visible, r.trade_mode,
                       r.session_open));
  return r;
}

void SymbolListItem::write(json::Writer& w) const {
  w.begin_object();
  write_field(w, "name", name);
  write_field(w, "description", description);
  write_field(w, "path", path);
  write_field(w, "visible", visible);
  write_field(w, "tradeMode", trade_mode);
  write_field(w, "sessionOpen", session_open);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<PriceAlert> PriceAlert::read(Value v) {
  static constexpr std::array<FieldSpec, 16> fields{{{"id", required},
                                                     {"symbol", required},
                                                     {"kind", required},
                                                     {"condition", required},
                                                     {"level", defaulted},
                                                     {"timeframe", defaulted},
                                                     {"length", defaulted},
                                                     {"source", defaulted},
                                                     {"repeat", defaulted},
                                                     {"onBarClose", defaulted},
                                                     {"message", defaulted},
                                                     {"active", defaulted},
                                                     {"notifyTelegram", defaulted},
                                                     {"createdAt", defaulted},
                                                     {"firedAt", defaulted},
                                                     {"fireCount", defaulted}}};
  PriceAlert r;
  MT5_TRY(read_members(v, fields, "struct PriceAlert", r.id, r.symbol, r.kind, r.condition, r.level, r.timeframe,
                       r.length, r.source, r.repeat, r.on_bar_close, r.message, r.active, r.notify_telegram,
                       r.created_at, r.fired_at, r.fire_count));
  return r;
}

void PriceAlert::write_fields(json::Writer& w) const {
  write_field(w, "id", id);
  write_field(w, "symbol", symbol);
  write_field(w, "kind", kind);
  write_field(w, "condition", condition);
  write_field(w, "level", level);
  write_field(w, "timeframe", timeframe);
  write_field(w, "length", length);
  write_field(w, "source", source);
  write_field(w, "repeat", repeat);
  write_field(w, "onBarClose", on_bar_close);
  write_field(w, "message", message);
  write_field(w, "active", active);
  write_field(w, "notifyTelegram", notify_telegram);
  write_field(w, "createdAt", created_at);
  write_field(w, "firedAt", fired_at);
  write_field(w, "fireCount", fire_count);
}

void PriceAlert::write(json::Writer& w) const {
  w.begin_object();
  write_fields(w);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<AlertFiredEvent> AlertFiredEvent::read(Value v) {
  static constexpr std::array<FieldSpec, 16> fields{{{"eventId", required},
                                                     {"accountLogin", required},
                                                     {"id", required},
                                                     {"symbol", required},
                                                     {"kind", required},
                                                     {"condition", required},
                                                     {"direction", required},
                                                     {"level", required},
                                                     {"price", required},
                                                     {"value", required},
                                                     {"timeframe", required},
                                                     {"length", required},
                                                     {"message", required},
                                                     {"notifyTelegram", required},
                                                     {"repeat", required},
                                                     {"time", required}}};
  AlertFiredEvent r;
  MT5_TRY(read_members(v, fields, "struct AlertFiredEvent", r.event_id, r.account_login, r.id, r.symbol, r.kind,
                       r.condition, r.direction, r.level, r.price, r.value, r.timeframe, r.length, r.message,
                       r.notify_telegram, r.repeat, r.time));
  return r;
}

void AlertFiredEvent::write_fields(json::Writer& w) const {
  write_field(w, "eventId", event_id);
  write_field(w, "accountLogin", account_login);
  write_field(w, "id", id);
  write_field(w, "symbol", symbol);
  write_field(w, "kind", kind);
  write_field(w, "condition", condition);
  write_field(w, "direction", direction);
  write_field(w, "level", level);
  write_field(w, "price", price);
  write_field(w, "value", value);
  write_field(w, "timeframe", timeframe);
  write_field(w, "length", length);
  write_field(w, "message", message);
  write_field(w, "notifyTelegram", notify_telegram);
  write_field(w, "repeat", repeat);
  write_field(w, "time", time);
}

void AlertFiredEvent::write(json::Writer& w) const {
  w.begin_object();
  write_fields(w);
  w.end_object();
}

}  // namespace mt5_bridge_core::protocol
