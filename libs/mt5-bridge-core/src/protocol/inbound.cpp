// The twelve messages of the Expert Advisor. The system only reads them; the writers serve the
// interface (the ten that it receives unchanged) and stand-ins of the Expert Advisor.

#include "protocol/wire.hpp"

namespace mt5_bridge_core::protocol {

using namespace wire;

namespace {

constexpr auto hello = record(
    "struct variant Mt5InboundMessage::Hello",
    field<&Hello::ea_version>("eaVersion"),
    field<&Hello::account_login>("accountLogin"),
    field<&Hello::cloud_token>("cloudToken", omitted));

constexpr auto tick = record(
    "struct variant Mt5InboundMessage::Tick",
    field<&Tick::symbol>("symbol"),
    field<&Tick::bid>("bid"),
    field<&Tick::ask>("ask"),
    field<&Tick::spread>("spread"),
    field<&Tick::ts>("ts"));

constexpr auto account_heartbeat = record(
    "struct variant Mt5InboundMessage::AccountHeartbeat",
    field<&AccountHeartbeat::login>("login"),
    field<&AccountHeartbeat::server_time>("serverTime"),
    field<&AccountHeartbeat::balance>("balance"),
    field<&AccountHeartbeat::equity>("equity"),
    field<&AccountHeartbeat::margin>("margin"),
    field<&AccountHeartbeat::free_margin>("freeMargin"));

constexpr auto positions = record(
    "struct variant Mt5InboundMessage::Positions",
    field<&Positions::items>("items"));

constexpr auto pending_orders = record(
    "struct variant Mt5InboundMessage::PendingOrders",
    field<&PendingOrders::items>("items"));

constexpr auto symbol_info = record(
    "struct variant Mt5InboundMessage::SymbolInfo",
    field<&SymbolInfo::symbol>("symbol"),
    field<&SymbolInfo::digits>("digits"),
    field<&SymbolInfo::point>("point"),
    field<&SymbolInfo::tick_size>("tickSize"),
    field<&SymbolInfo::tick_value>("tickValue"),
    field<&SymbolInfo::contract_size>("contractSize"),
    field<&SymbolInfo::volume_min>("volumeMin"),
    field<&SymbolInfo::volume_max>("volumeMax"),
    field<&SymbolInfo::volume_step>("volumeStep"),
    field<&SymbolInfo::trade_mode>("tradeMode", defaulted),
    field<&SymbolInfo::session_open>("sessionOpen", defaulted));

// The interface tells an older-bars answer from a first load by the presence of "before".
constexpr auto rates = record(
    "struct variant Mt5InboundMessage::Rates",
    field<&Rates::request_id>("requestId"),
    field<&Rates::symbol>("symbol"),
    field<&Rates::timeframe>("timeframe"),
    field<&Rates::bars>("bars"),
    field<&Rates::before>("before", omitted));

constexpr auto history = record(
    "struct variant Mt5InboundMessage::History",
    field<&History::request_id>("requestId"),
    field<&History::items>("items"));

constexpr auto symbols = record(
    "struct variant Mt5InboundMessage::Symbols",
    field<&Symbols::request_id>("requestId"),
    field<&Symbols::items>("items"),
    field<&Symbols::done>("done"));

constexpr auto execution_ack = record(
    "struct variant Mt5InboundMessage::ExecutionAck",
    field<&ExecutionAck::request_id>("requestId"),
    field<&ExecutionAck::success>("success"),
    field<&ExecutionAck::retcode>("retcode"),
    field<&ExecutionAck::order_ticket>("orderTicket", optional),
    field<&ExecutionAck::deal_ticket>("dealTicket", optional),
    field<&ExecutionAck::error_message>("errorMessage", optional));

constexpr auto alerts = record(
    "struct variant Mt5InboundMessage::Alerts",
    field<&Alerts::account_login>("accountLogin", defaulted),
    field<&Alerts::items>("items"),
    field<&Alerts::error>("error", omitted));

}  // namespace

Result<Hello> Hello::read(Value v) { return read_record<hello>(v); }
void Hello::write(json::Writer& w) const { write_tagged_record<hello>(w, tag, *this); }

Result<Tick> Tick::read(Value v) { return read_record<tick>(v); }
void Tick::write(json::Writer& w) const { write_tagged_record<tick>(w, tag, *this); }

Result<AccountHeartbeat> AccountHeartbeat::read(Value v) { return read_record<account_heartbeat>(v); }
void AccountHeartbeat::write(json::Writer& w) const { write_tagged_record<account_heartbeat>(w, tag, *this); }

Result<Positions> Positions::read(Value v) { return read_record<positions>(v); }
void Positions::write(json::Writer& w) const { write_tagged_record<positions>(w, tag, *this); }

Result<PendingOrders> PendingOrders::read(Value v) { return read_record<pending_orders>(v); }
void PendingOrders::write(json::Writer& w) const { write_tagged_record<pending_orders>(w, tag, *this); }

Result<SymbolInfo> SymbolInfo::read(Value v) { return read_record<symbol_info>(v); }
void SymbolInfo::write(json::Writer& w) const { write_tagged_record<symbol_info>(w, tag, *this); }

Result<Rates> Rates::read(Value v) { return read_record<rates>(v); }
void Rates::write(json::Writer& w) const { write_tagged_record<rates>(w, tag, *this); }

Result<History> History::read(Value v) { return read_record<history>(v); }
void History::write(json::Writer& w) const { write_tagged_record<history>(w, tag, *this); }

Result<Symbols> Symbols::read(Value v) { return read_record<symbols>(v); }
void Symbols::write(json::Writer& w) const { write_tagged_record<symbols>(w, tag, *this); }

Result<ExecutionAck> ExecutionAck::read(Value v) { return read_record<execution_ack>(v); }
void ExecutionAck::write(json::Writer& w) const { write_tagged_record<execution_ack>(w, tag, *this); }

Result<Alerts> Alerts::read(Value v) { return read_record<alerts>(v); }
void Alerts::write(json::Writer& w) const { write_tagged_record<alerts>(w, tag, *this); }

// The event's own keys stand beside "type".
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
