// The twelve messages of the Expert Advisor. The system only reads them; the writers serve the
// interface (the ten that it receives unchanged) and stand-ins of the Expert Advisor.

#include "protocol/wire.hpp"

namespace mt5_bridge_core::protocol {

using namespace wire;
using json::write_field;
using json::write_field_omit_absent;

// ---------------------------------------------------------------------------------------------

Result<Hello> Hello::read(Value v) {
  static constexpr std::array<FieldSpec, 3> fields{
      {{"eaVersion", required}, {"accountLogin", required}, {"cloudToken", optional}}};
  Hello m;
  MT5_TRY(read_members(v, fields, "struct variant Mt5InboundMessage::Hello", m.ea_version, m.account_login,
                       m.cloud_token));
  return m;
}

void Hello::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "eaVersion", ea_version);
  write_field(w, "accountLogin", account_login);
  write_field_omit_absent(w, "cloudToken", cloud_token);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<Tick> Tick::read(Value v) {
  static constexpr std::array<FieldSpec, 5> fields{
      {{"symbol", required}, {"bid", required}, {"ask", required}, {"spread", required}, {"ts", required}}};
  Tick m;
  MT5_TRY(read_members(v, fields, "struct variant Mt5InboundMessage::Tick", m.symbol, m.bid, m.ask, m.spread, m.ts));
  return m;
}

void Tick::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "symbol", symbol);
  write_field(w, "bid", bid);
  write_field(w, "ask", ask);
  write_field(w, "spread", spread);
  write_field(w, "ts", ts);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<AccountHeartbeat> AccountHeartbeat::read(Value v) {
  static constexpr std::array<FieldSpec, 6> fields{{{"login", required},
                                                    {"serverTime", required},
                                                    {"balance", required},
                                                    {"equity", required},
                                                    {"margin", required},
                                                    {"freeMargin", required}}};
  AccountHeartbeat m;
  MT5_TRY(read_members(v, fields, "struct variant Mt5InboundMessage::AccountHeartbeat", m.login, m.server_time,
                       m.balance, m.equity, m.margin, m.free_margin));
  return m;
}

void AccountHeartbeat::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "login", login);
  write_field(w, "serverTime", server_time);
  write_field(w, "balance", balance);
  write_field(w, "equity", equity);
  write_field(w, "margin", margin);
  write_field(w, "freeMargin", free_margin);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<Positions> Positions::read(Value v) {
  static constexpr std::array<FieldSpec, 1> fields{{{"items", required}}};
  Positions m;
  MT5_TRY(read_members(v, fields, "struct variant Mt5InboundMessage::Positions", m.items));
  return m;
}

void Positions::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "items", items);
  w.end_object();
}

Result<PendingOrders> PendingOrders::read(Value v) {
  static constexpr std::array<FieldSpec, 1> fields{{{"items", required}}};
  PendingOrders m;
  MT5_TRY(read_members(v, fields, "struct variant Mt5InboundMessage::PendingOrders", m.items));
  return m;
}

void PendingOrders::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "items", items);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<SymbolInfo> SymbolInfo::read(Value v) {
  static constexpr std::array<FieldSpec, 11> fields{{{"symbol", required},
                                                     {"digits", required},
                                                     {"point", required},
                                                     {"tickSize", required},
                                                     {"tickValue", required},
                                                     {"contractSize", required},
                                                     {"volumeMin", required},
                                                     {"volumeMax", required},
                                                     {"volumeStep", required},
                                                     {"tradeMode", defaulted},
                                                     {"sessionOpen", defaulted}}};
  SymbolInfo m;
  MT5_TRY(read_members(v, fields, "struct variant Mt5InboundMessage::SymbolInfo", m.symbol, m.digits, m.point,
                       m.tick_size, m.tick_value, m.contract_size, m.volume_min, m.volume_max, m.volume_step,
                       m.trade_mode, m.session_open));
  return m;
}

void SymbolInfo::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "symbol", symbol);
  write_field(w, "digits", digits);
  write_field(w, "point", point);
  write_field(w, "tickSize", tick_size);
  write_field(w, "tickValue", tick_value);
  write_field(w, "contractSize", contract_size);
  write_field(w, "volumeMin", volume_min);
  write_field(w, "volumeMax", volume_max);
  write_field(w, "volumeStep", volume_step);
  write_field(w, "tradeMode", trade_mode);
  write_field(w, "sessionOpen", session_open);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<Rates> Rates::read(Value v) {
  static constexpr std::array<FieldSpec, 5> fields{{{"requestId", required},
                                                    {"symbol", required},
                                                    {"timeframe", required},
                                                    {"bars", required},
                                                    {"before", optional}}};
  Rates m;
  MT5_TRY(read_members(v, fields, "struct variant Mt5InboundMessage::Rates", m.request_id, m.symbol, m.timeframe,
                       m.bars, m.before));
  return m;
}

void Rates::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  write_field(w, "symbol", symbol);
  write_field(w, "timeframe", timeframe);
  write_field(w, "bars", bars);
  // The interface tells an older-bars answer from a first load by the presence of this key.
  write_field_omit_absent(w, "before", before);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<History> History::read(Value v) {
  static constexpr std::array<FieldSpec, 2> fields{{{"requestId", required}, {"items", required}}};
  History m;
  MT5_TRY(read_members(v, fields, "struct variant Mt5InboundMessage::History", m.request_id, m.items));
  return m;
}

void History::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  write_field(w, "items", items);
  w.end_object();
}

Result<Symbols> Symbols::read(Value v) {
  static constexpr std::array<FieldSpec, 3> fields{{{"requestId", required}, {"items", required}, {"done", required}}};
  Symbols m;
  MT5_TRY(read_members(v, fields, "struct variant Mt5InboundMessage::Symbols", m.request_id, m.items, m.done));
  return m;
}

void Symbols::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  write_field(w, "items", items);
  write_field(w, "done", done);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<ExecutionAck> ExecutionAck::read(Value v) {
  static constexpr std::array<FieldSpec, 6> fields{{{"requestId", required},
                                                    {"success", required},
                                                    {"retcode", required},
                                                    {"orderTicket", optional},
                                                    {"dealTicket", optional},
                                                    {"errorMessage", optional}}};
  ExecutionAck m;
  MT5_TRY(read_members(v, fields, "struct variant Mt5InboundMessage::ExecutionAck", m.request_id, m.success,
                       m.retcode, m.order_ticket, m.deal_ticket, m.error_message));
  return m;
}

void ExecutionAck::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  write_field(w, "success", success);
  write_field(w, "retcode", retcode);
  write_field(w, "orderTicket", order_ticket);
  write_field(w, "dealTicket", deal_ticket);
  write_field(w, "errorMessage", error_message);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<Alerts> Alerts::read(Value v) {
  static constexpr std::array<FieldSpec, 3> fields{
      {{"accountLogin", defaulted}, {"items", required}, {"error", optional}}};
  Alerts m;
  MT5_TRY(read_members(v, fields, "struct variant Mt5InboundMessage::Alerts", m.account_login, m.items, m.error));
  return m;
}

void Alerts::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "accountLogin", account_login);
  write_field(w, "items", items);
  write_field_omit_absent(w, "error", error);
  w.end_object();
}

Result<AlertFired> AlertFired::read(Value v) {
  MT5_TRY_ASSIGN(auto event, AlertFiredEvent::read(v));
  return AlertFired{std::move(event)};
}

void AlertFired::write(json::Writer& w) const {
  begin_tagged(w, tag);
  event.write_fields(w);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<Mt5InboundMessage> read_inbound(Value value) {
  return read_tagged<Mt5InboundMessage>(value, "internally tagged enum Mt5InboundMessage");
}

Result<Mt5InboundMessage> read_inbound(json::Parser& parser, std::string_view line) {
  MT5_TRY_ASSIGN(const Value value, parser.parse(line));
  return read_inbound(value);
}

std::string write_inbound(const Mt5InboundMessage& message) {
  std::string out;
  out.reserve(128);  // most messages fit, which saves the growth steps
  write_tagged(message, out);
  return out;
}

std::string_view inbound_tag(const Mt5InboundMessage& message) { return tag_of(message); }

}  // namespace mt5_bridge_core::protocol
