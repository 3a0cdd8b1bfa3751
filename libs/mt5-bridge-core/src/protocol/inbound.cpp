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

namespace {

constexpr std::string_view kFamily = "internally tagged enum Mt5InboundMessage";

// Reads a record by its table straight into `r`, in the same pass that makes sure the family's
// "type" key stands only once.
template <const auto& Table>
Status read_record_into(Value v, typename std::remove_cvref_t<decltype(Table)>::type& r) {
  static constexpr auto specs = Table.specs();
  constexpr std::size_t n = Table.fields.size();
  void* targets[n];
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((targets[I] = Table.fields[I].address(r)), ...);
  }(std::make_index_sequence<n>{});
  return json::read_fields(
      v, specs, Table.expecting,
      [&](std::size_t index, Value field) -> Status { return Table.fields[index].read(targets[index], field); }, "type");
}

template <std::size_t I, const auto& Table>
Status read_member_in_place(Value v, Mt5InboundMessage& out) {
  return read_record_into<Table>(v, out.emplace<I>());
}

// The event's keys are its own record's, beside "type": the reader that finds the tag first.
Status read_alert_fired(Value v, Mt5InboundMessage& out) {
  MT5_TRY_ASSIGN(out, read_tagged<Mt5InboundMessage>(v, kFamily));
  return {};
}

using InPlaceReader = Status (*)(Value, Mt5InboundMessage&);
// In the order of the family's members.
constexpr InPlaceReader kInPlaceReaders[] = {
    &read_member_in_place<0, hello>,         &read_member_in_place<1, tick>,
    &read_member_in_place<2, account_heartbeat>, &read_member_in_place<3, positions>,
    &read_member_in_place<4, pending_orders>, &read_member_in_place<5, symbol_info>,
    &read_member_in_place<6, rates>,         &read_member_in_place<7, history>,
    &read_member_in_place<8, symbols>,       &read_member_in_place<9, execution_ack>,
    &read_member_in_place<10, alerts>,       &read_alert_fired};
static_assert(std::size(kInPlaceReaders) == std::variant_size_v<Mt5InboundMessage>);
static_assert(std::is_same_v<std::variant_alternative_t<11, Mt5InboundMessage>, AlertFired>);

// The first "type" key's index among the family's tags, if it names one.
std::optional<std::size_t> first_tag(Value v) {
  simdjson::dom::object obj;
  if (v.raw().get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
  for (auto [key, value] : obj) {
    if (!json::same_key(key, "type")) continue;
    std::string_view name;
    if (value.get_string().get(name) != simdjson::SUCCESS) return std::nullopt;
    const auto& tags = family_tags<Mt5InboundMessage>;
    for (std::size_t i = 0; i < tags.size(); ++i)
      if (json::same_key(tags[i], name)) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Status read_inbound(Value value, Mt5InboundMessage& out) {
  // The Expert Advisor writes "type" first, so finding it costs one key; the member's own pass
  // then refuses a second "type". A line that fails here is read again by the reader that finds
  // the tag before anything else, which gives the error of the first fault exactly as before.
  if (const auto index = first_tag(value)) {
    if (kInPlaceReaders[*index](value, out)) return {};
  }
  MT5_TRY_ASSIGN(out, read_tagged<Mt5InboundMessage>(value, kFamily));
  return {};
}

Result<Mt5InboundMessage> read_inbound(Value value) {
  Mt5InboundMessage out;
  MT5_TRY(read_inbound(value, out));
  return out;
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
