// The thirteen commands to the Expert Advisor: read from the interface's IPC argument, written as
// one compact line for the Expert Advisor.

#include "protocol/wire.hpp"

namespace mt5_bridge_core::protocol {

using namespace wire;
using json::write_field;
using json::write_field_omit_absent;

Result<SubscribeSymbol> SubscribeSymbol::read(Value v) {
  static constexpr std::array<FieldSpec, 1> fields{{{"symbol", required}}};
  SubscribeSymbol c;
  MT5_TRY(read_members(v, fields, "struct variant FrontendToBridgeCommand::SubscribeSymbol", c.symbol));
  return c;
}

void SubscribeSymbol::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "symbol", symbol);
  w.end_object();
}

Result<GetRates> GetRates::read(Value v) {
  static constexpr std::array<FieldSpec, 5> fields{{{"requestId", required},
                                                    {"symbol", required},
                                                    {"timeframe", required},
                                                    {"count", required},
                                                    {"before", optional}}};
  GetRates c;
  MT5_TRY(read_members(v, fields, "struct variant FrontendToBridgeCommand::GetRates", c.request_id, c.symbol,
                       c.timeframe, c.count, c.before));
  return c;
}

void GetRates::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  write_field(w, "symbol", symbol);
  write_field(w, "timeframe", timeframe);
  write_field(w, "count", count);
  // No key asks the Expert Advisor for the newest bars.
  write_field_omit_absent(w, "before", before);
  w.end_object();
}

Result<OrderSend> OrderSend::read(Value v) {
  static constexpr std::array<FieldSpec, 9> fields{{{"requestId", required},
                                                    {"symbol", required},
                                                    {"action", required},
                                                    {"side", required},
                                                    {"volume", required},
                                                    {"price", required},
                                                    {"sl", required},
                                                    {"tp", required},
                                                    {"comment", optional}}};
  OrderSend c;
  MT5_TRY(read_members(v, fields, "struct variant FrontendToBridgeCommand::OrderSend", c.request_id, c.symbol,
                       c.action, c.side, c.volume, c.price, c.sl, c.tp, c.comment));
  return c;
}

void OrderSend::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  write_field(w, "symbol", symbol);
  write_field(w, "action", action);
  write_field(w, "side", side);
  write_field(w, "volume", volume);
  write_field(w, "price", price);
  write_field(w, "sl", sl);
  write_field(w, "tp", tp);
  write_field(w, "comment", comment);  // null when absent
  w.end_object();
}

Result<ModifyPosition> ModifyPosition::read(Value v) {
  static constexpr std::array<FieldSpec, 4> fields{
      {{"requestId", required}, {"ticket", required}, {"sl", required}, {"tp", required}}};
  ModifyPosition c;
  MT5_TRY(read_members(v, fields, "struct variant FrontendToBridgeCommand::ModifyPosition", c.request_id, c.ticket,
                       c.sl, c.tp));
  return c;
}

void ModifyPosition::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  write_field(w, "ticket", ticket);
  write_field(w, "sl", sl);
  write_field(w, "tp", tp);
  w.end_object();
}

Result<ClosePosition> ClosePosition::read(Value v) {
  static constexpr std::array<FieldSpec, 4> fields{
      {{"requestId", required}, {"ticket", required}, {"volume", required}, {"reason", optional}}};
  ClosePosition c;
  MT5_TRY(read_members(v, fields, "struct variant FrontendToBridgeCommand::ClosePosition", c.request_id, c.ticket,
                       c.volume, c.reason));
  return c;
}

void ClosePosition::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  write_field(w, "ticket", ticket);
  write_field(w, "volume", volume);
  write_field_omit_absent(w, "reason", reason);
  w.end_object();
}

Result<CloseAll> CloseAll::read(Value v) {
  static constexpr std::array<FieldSpec, 2> fields{{{"requestId", required}, {"reason", optional}}};
  CloseAll c;
  MT5_TRY(read_members(v, fields, "struct variant FrontendToBridgeCommand::CloseAll", c.request_id, c.reason));
  return c;
}

void CloseAll::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  write_field_omit_absent(w, "reason", reason);
  w.end_object();
}

Result<ModifyOrder> ModifyOrder::read(Value v) {
  static constexpr std::array<FieldSpec, 5> fields{
      {{"requestId", required}, {"ticket", required}, {"price", required}, {"sl", required}, {"tp", required}}};
  ModifyOrder c;
  MT5_TRY(read_members(v, fields, "struct variant FrontendToBridgeCommand::ModifyOrder", c.request_id, c.ticket,
                       c.price, c.sl, c.tp));
  return c;
}

void ModifyOrder::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  write_field(w, "ticket", ticket);
  write_field(w, "price", price);
  write_field(w, "sl", sl);
  write_field(w, "tp", tp);
  w.end_object();
}

Result<CancelOrder> CancelOrder::read(Value v) {
  static constexpr std::array<FieldSpec, 2> fields{{{"requestId", required}, {"ticket", required}}};
  CancelOrder c;
  MT5_TRY(read_members(v, fields, "struct variant FrontendToBridgeCommand::CancelOrder", c.request_id, c.ticket));
  return c;
}

void CancelOrder::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  write_field(w, "ticket", ticket);
  w.end_object();
}

Result<GetHistory> GetHistory::read(Value v) {
  static constexpr std::array<FieldSpec, 3> fields{
      {{"requestId", required}, {"fromTimestamp", required}, {"toTimestamp", required}}};
  GetHistory c;
  MT5_TRY(read_members(v, fields, "struct variant FrontendToBridgeCommand::GetHistory", c.request_id,
                       c.from_timestamp, c.to_timestamp));
  return c;
}

void GetHistory::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  write_field(w, "fromTimestamp", from_timestamp);
  write_field(w, "toTimestamp", to_timestamp);
  w.end_object();
}

Result<GetSymbols> GetSymbols::read(Value v) {
  static constexpr std::array<FieldSpec, 1> fields{{{"requestId", required}}};
  GetSymbols c;
  MT5_TRY(read_members(v, fields, "struct variant FrontendToBridgeCommand::GetSymbols", c.request_id));
  return c;
}

void GetSymbols::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "requestId", request_id);
  w.end_object();
}

Result<SetAlert> SetAlert::read(Value v) {
  MT5_TRY_ASSIGN(auto alert, PriceAlert::read(v));
  return SetAlert{std::move(alert)};
}

void SetAlert::write(json::Writer& w) const {
  begin_tagged(w, tag);
  alert.write_fields(w);
  w.end_object();
}

Result<DeleteAlert> DeleteAlert::read(Value v) {
  static constexpr std::array<FieldSpec, 1> fields{{{"id", required}}};
  DeleteAlert c;
  MT5_TRY(read_members(v, fields, "struct variant FrontendToBridgeCommand::DeleteAlert", c.id));
  return c;
}

void DeleteAlert::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "id", id);
  w.end_object();
}

Result<GetAlerts> GetAlerts::read(Value v) {
  MT5_TRY(read_no_members(v, "struct variant FrontendToBridgeCommand::GetAlerts"));
  return GetAlerts{};
}

void GetAlerts::write(json::Writer& w) const {
  begin_tagged(w, tag);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<FrontendToBridgeCommand> read_command(Value value) {
  return read_tagged<FrontendToBridgeCommand>(value, "internally tagged enum FrontendToBridgeCommand");
}

void write_command(const FrontendToBridgeCommand& command, std::string& out) { write_tagged(command, out); }

std::string write_command(const FrontendToBridgeCommand& command) {
  std::string out;
  out.reserve(128);
  write_tagged(command, out);
  return out;
}

std::optional<std::string_view> extract_request_id(const FrontendToBridgeCommand& command) {
  return std::visit(
      [](const auto& c) -> std::optional<std::string_view> {
        if constexpr (requires { c.request_id; }) {
          return std::string_view(c.request_id);
        } else {
          return std::nullopt;
        }
      },
      command);
}

std::string_view command_tag(const FrontendToBridgeCommand& command) { return tag_of(command); }

}  // namespace mt5_bridge_core::protocol
