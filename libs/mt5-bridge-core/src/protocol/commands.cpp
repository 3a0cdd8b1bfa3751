// The thirteen commands to the Expert Advisor: read from the interface's IPC argument, written as
// one compact line for the Expert Advisor.

#include "protocol/wire.hpp"

namespace mt5_bridge_core::protocol {

using namespace wire;

namespace {

// Each table ties struct members to their JSON keys and serves both the reader and the writer
// further down, so a changed key changes both directions at once. The "type" key is not listed,
// because the tagged writers add it.
constexpr auto subscribe_symbol = record(
    "struct variant FrontendToBridgeCommand::SubscribeSymbol",
    field<&SubscribeSymbol::symbol>("symbol"));

// No "before" asks the Expert Advisor for the newest bars.
constexpr auto get_rates = record(
    "struct variant FrontendToBridgeCommand::GetRates",
    field<&GetRates::request_id>("requestId"),
    field<&GetRates::symbol>("symbol"),
    field<&GetRates::timeframe>("timeframe"),
    field<&GetRates::count>("count"),
    field<&GetRates::before>("before", omitted));

// Only "comment" carries a marker here. The markers differ between commands: "reason" in the
// closing commands uses `omitted`, not `optional`, so copy them with care when adding a field.
constexpr auto order_send = record(
    "struct variant FrontendToBridgeCommand::OrderSend",
    field<&OrderSend::request_id>("requestId"),
    field<&OrderSend::symbol>("symbol"),
    field<&OrderSend::action>("action"),
    field<&OrderSend::side>("side"),
    field<&OrderSend::volume>("volume"),
    field<&OrderSend::price>("price"),
    field<&OrderSend::sl>("sl"),
    field<&OrderSend::tp>("tp"),
    field<&OrderSend::comment>("comment", optional));

// Neither stop is marked as a key that may be left out, so a caller that moves one has to state
// the other as well.
constexpr auto modify_position = record(
    "struct variant FrontendToBridgeCommand::ModifyPosition",
    field<&ModifyPosition::request_id>("requestId"),
    field<&ModifyPosition::ticket>("ticket"),
    field<&ModifyPosition::sl>("sl"),
    field<&ModifyPosition::tp>("tp"));

// "volume" has no marker, unlike "reason": the amount to close is part of the command and is not
// implied by the ticket.
constexpr auto close_position = record(
    "struct variant FrontendToBridgeCommand::ClosePosition",
    field<&ClosePosition::request_id>("requestId"),
    field<&ClosePosition::ticket>("ticket"),
    field<&ClosePosition::volume>("volume"),
    field<&ClosePosition::reason>("reason", omitted));

// Nothing here narrows the command to a symbol or ticket.
constexpr auto close_all = record(
    "struct variant FrontendToBridgeCommand::CloseAll",
    field<&CloseAll::request_id>("requestId"),
    field<&CloseAll::reason>("reason", omitted));

// Differs from modify_position by "price".
constexpr auto modify_order = record(
    "struct variant FrontendToBridgeCommand::ModifyOrder",
    field<&ModifyOrder::request_id>("requestId"),
    field<&ModifyOrder::ticket>("ticket"),
    field<&ModifyOrder::price>("price"),
    field<&ModifyOrder::sl>("sl"),
    field<&ModifyOrder::tp>("tp"));

constexpr auto cancel_order = record(
    "struct variant FrontendToBridgeCommand::CancelOrder",
    field<&CancelOrder::request_id>("requestId"),
    field<&CancelOrder::ticket>("ticket"));

// Both ends of the period are unmarked keys; an open-ended request has no form of its own here.
constexpr auto get_history = record(
    "struct variant FrontendToBridgeCommand::GetHistory",
    field<&GetHistory::request_id>("requestId"),
    field<&GetHistory::from_timestamp>("fromTimestamp"),
    field<&GetHistory::to_timestamp>("toTimestamp"));

constexpr auto get_symbols = record(
    "struct variant FrontendToBridgeCommand::GetSymbols",
    field<&GetSymbols::request_id>("requestId"));

// This "id" names the alert, not the request, so extract_request_id finds nothing in this command.
constexpr auto delete_alert = record(
    "struct variant FrontendToBridgeCommand::DeleteAlert",
    field<&DeleteAlert::id>("id"));

}  // namespace

// The reader ignores the tag, since read_command has already used it to choose the type; the
// writer puts the struct's own `tag` in front. The pairs below follow the same pattern, so a new
// command needs a table and such a pair.
Result<SubscribeSymbol> SubscribeSymbol::read(Value v) { return read_record<subscribe_symbol>(v); }
void SubscribeSymbol::write(json::Writer& w) const { write_tagged_record<subscribe_symbol>(w, tag, *this); }

Result<GetRates> GetRates::read(Value v) { return read_record<get_rates>(v); }
void GetRates::write(json::Writer& w) const { write_tagged_record<get_rates>(w, tag, *this); }

Result<OrderSend> OrderSend::read(Value v) { return read_record<order_send>(v); }
void OrderSend::write(json::Writer& w) const { write_tagged_record<order_send>(w, tag, *this); }

Result<ModifyPosition> ModifyPosition::read(Value v) { return read_record<modify_position>(v); }
void ModifyPosition::write(json::Writer& w) const { write_tagged_record<modify_position>(w, tag, *this); }

Result<ClosePosition> ClosePosition::read(Value v) { return read_record<close_position>(v); }
void ClosePosition::write(json::Writer& w) const { write_tagged_record<close_position>(w, tag, *this); }

Result<CloseAll> CloseAll::read(Value v) { return read_record<close_all>(v); }
void CloseAll::write(json::Writer& w) const { write_tagged_record<close_all>(w, tag, *this); }

Result<ModifyOrder> ModifyOrder::read(Value v) { return read_record<modify_order>(v); }
void ModifyOrder::write(json::Writer& w) const { write_tagged_record<modify_order>(w, tag, *this); }

Result<CancelOrder> CancelOrder::read(Value v) { return read_record<cancel_order>(v); }
void CancelOrder::write(json::Writer& w) const { write_tagged_record<cancel_order>(w, tag, *this); }

Result<GetHistory> GetHistory::read(Value v) { return read_record<get_history>(v); }
void GetHistory::write(json::Writer& w) const { write_tagged_record<get_history>(w, tag, *this); }

Result<GetSymbols> GetSymbols::read(Value v) { return read_record<get_symbols>(v); }
void GetSymbols::write(json::Writer& w) const { write_tagged_record<get_symbols>(w, tag, *this); }

Result<DeleteAlert> DeleteAlert::read(Value v) { return read_record<delete_alert>(v); }
void DeleteAlert::write(json::Writer& w) const { write_tagged_record<delete_alert>(w, tag, *this); }

// The alert's own keys stand beside "type".
Result<SetAlert> SetAlert::read(Value v) {
  // PriceAlert gets the whole command object, not a nested one, and its error is passed on
  // unchanged.
  MT5_TRY_ASSIGN(auto alert, PriceAlert::read(v));
  return SetAlert{std::move(alert)};
}

void SetAlert::write(json::Writer& w) const {
  // begin_tagged opens the object and write_fields adds the alert's keys to it, so end_object must
  // come last. Writing the alert as an object of its own would nest it, and the reader above would
  // not find its keys.
  begin_tagged(w, tag);
  alert.write_fields(w);
  w.end_object();
}

Result<GetAlerts> GetAlerts::read(Value v) {
  // With no fields there is no table; the call still checks the value, so its failure is this
  // command's failure.
  MT5_TRY(read_no_members(v, "struct variant FrontendToBridgeCommand::GetAlerts"));
  return GetAlerts{};
}

void GetAlerts::write(json::Writer& w) const {
  // The tag is the whole message.
  begin_tagged(w, tag);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

Result<FrontendToBridgeCommand> read_command(Value value) {
  return read_tagged<FrontendToBridgeCommand>(value, "internally tagged enum FrontendToBridgeCommand");
}

// Writes into the caller's string, which lets a caller keep one buffer for many commands.
void write_command(const FrontendToBridgeCommand& command, std::string& out) { write_tagged(command, out); }

std::string write_command(const FrontendToBridgeCommand& command) {
  std::string out;
  // Spares short commands the growth steps; longer ones still grow the string as needed.
  out.reserve(128);
  write_tagged(command, out);
  return out;
}

// The view points into `command`, so it must not outlive the command or be used after its id
// changes. A command whose id is an empty string still gives a value, which is not the same as
// nullopt.
std::optional<std::string_view> extract_request_id(const FrontendToBridgeCommand& command) {
  return std::visit(
      [](const auto& c) -> std::optional<std::string_view> {
        // Decided at compile time for each command type by whether it has a member called
        // `request_id`. A new command with that member is covered without a change here, while one
        // that names it differently compiles and quietly gives nullopt.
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
