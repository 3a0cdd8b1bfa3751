#pragma once

// The bridge's three message families: what the Expert Advisor sends (Mt5InboundMessage), the
// commands sent to it (FrontendToBridgeCommand) and what the interface receives as "mt5:event"
// (BridgeToFrontendMessage), with the records and enumerations inside them.
//
// Members follow each record's key order; a member is the snake_case of its camelCase key.
// Every struct reads itself from a parsed JSON value (`read`) and writes itself (`write`); message
// and command structs write the whole tagged object with "type" first, and read from the whole
// object (the tag is an unknown key to them and is skipped).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/protocol/timeframes.hpp"

namespace mt5_bridge_core::json {
class Value;
class Parser;
}  // namespace mt5_bridge_core::json

namespace mt5_bridge_core::protocol {

// ---------------------------------------------------------------------------------------------
// Enumerations, carried as their names (EnumTraits just below)

enum class OrderSide : std::uint8_t { buy, sell };
enum class OrderAction : std::uint8_t { market, limit, stop };
enum class Timeframe : std::uint8_t { m1, m5, m15, m30, h1, h4, d1, w1, mn1 };
enum class SymbolTradeMode : std::uint8_t { full, long_only, short_only, close_only, disabled };
enum class AlertKind : std::uint8_t { price, ema, rsi };
enum class AlertCondition : std::uint8_t { cross_up, cross_down, cross };
enum class AlertRepeat : std::uint8_t { once, every };

}  // namespace mt5_bridge_core::protocol

namespace mt5_bridge_core::json {

template <>
struct EnumTraits<protocol::OrderSide> {
  static constexpr std::array<std::string_view, 2> names{"BUY", "SELL"};
};
template <>
struct EnumTraits<protocol::OrderAction> {
  static constexpr std::array<std::string_view, 3> names{"MARKET", "LIMIT", "STOP"};
};
template <>
struct EnumTraits<protocol::Timeframe> {
  // From the timeframe table shared with the web interface; the enumeration follows its order.
  static constexpr auto names = protocol::timeframes::names;
  static_assert(names.size() == static_cast<std::size_t>(protocol::Timeframe::mn1) + 1);
};
template <>
struct EnumTraits<protocol::SymbolTradeMode> {
  static constexpr std::array<std::string_view, 5> names{"FULL", "LONG_ONLY", "SHORT_ONLY", "CLOSE_ONLY", "DISABLED"};
};
template <>
struct EnumTraits<protocol::AlertKind> {
  static constexpr std::array<std::string_view, 3> names{"PRICE", "EMA", "RSI"};
};
template <>
struct EnumTraits<protocol::AlertCondition> {
  static constexpr std::array<std::string_view, 3> names{"CROSS_UP", "CROSS_DOWN", "CROSS"};
};
template <>
struct EnumTraits<protocol::AlertRepeat> {
  static constexpr std::array<std::string_view, 2> names{"ONCE", "EVERY"};
};

}  // namespace mt5_bridge_core::json

namespace mt5_bridge_core::protocol {

// ---------------------------------------------------------------------------------------------
// Records

struct PositionItem {
  std::int64_t ticket = 0;
  std::string symbol;
  OrderSide side = OrderSide::buy;
  double volume = 0;
  double open_price = 0;
  double sl = 0;
  double tp = 0;
  double profit = 0;
  double swap = 0;
  std::int64_t open_time = 0;

  static Result<PositionItem> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const PositionItem&, const PositionItem&) = default;
};

struct PendingOrderItem {
  std::int64_t ticket = 0;
  std::string symbol;
  OrderAction action = OrderAction::market;
  OrderSide side = OrderSide::buy;
  double volume = 0;
  double price = 0;
  double sl = 0;
  double tp = 0;
  std::int64_t setup_time = 0;

  static Result<PendingOrderItem> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const PendingOrderItem&, const PendingOrderItem&) = default;
};

struct ClosedDealItem {
  std::int64_t deal_ticket = 0;
  std::int64_t position_id = 0;
  std::string symbol;
  OrderSide side = OrderSide::buy;
  double volume = 0;
  double open_price = 0;
  double close_price = 0;
  double sl = 0;
  double initial_sl = 0;  // defaulted
  double tp = 0;
  double commission = 0;
  double swap = 0;
  double net_profit = 0;
  double balance_after = 0;  // defaulted
  std::int64_t open_time = 0;
  std::int64_t close_time = 0;

  static Result<ClosedDealItem> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const ClosedDealItem&, const ClosedDealItem&) = default;
};

struct OhlcvBar {
  std::int64_t time = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::int64_t volume = 0;

  static Result<OhlcvBar> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const OhlcvBar&, const OhlcvBar&) = default;
};

struct SymbolListItem {
  std::string name;
  std::string description;                          // defaulted
  std::string path;                                 // defaulted
  bool visible = false;                             // defaulted
  SymbolTradeMode trade_mode = SymbolTradeMode::full;  // defaulted
  bool session_open = true;                         // defaulted

  static Result<SymbolListItem> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const SymbolListItem&, const SymbolListItem&) = default;
};

struct PriceAlert {
  std::string id;
  std::string symbol;
  AlertKind kind = AlertKind::price;
  AlertCondition condition = AlertCondition::cross_up;
  // The rest are defaulted: absent keys take these values.
  double level = 0;
  Timeframe timeframe = Timeframe::m15;
  std::uint32_t length = 14;
  std::string source = "close";
  AlertRepeat repeat = AlertRepeat::once;
  bool on_bar_close = false;
  std::string message;
  bool active = true;
  bool notify_telegram = false;
  std::int64_t created_at = 0;
  std::int64_t fired_at = 0;
  std::uint32_t fire_count = 0;

  static Result<PriceAlert> read(json::Value v);
  // The whole object.
  void write(json::Writer& w) const;
  // Only the sixteen key-value pairs, into an object the caller has opened (after "type").
  void write_fields(json::Writer& w) const;
  friend bool operator==(const PriceAlert&, const PriceAlert&) = default;
};

struct AlertFiredEvent {
  std::string event_id;
  std::int64_t account_login = 0;
  std::string id;
  std::string symbol;
  AlertKind kind = AlertKind::price;
  AlertCondition condition = AlertCondition::cross_up;
  std::string direction;
  double level = 0;
  double price = 0;
  double value = 0;
  Timeframe timeframe = Timeframe::m15;
  std::uint32_t length = 0;
  std::string message;
  bool notify_telegram = false;
  AlertRepeat repeat = AlertRepeat::once;
  std::int64_t time = 0;

  static Result<AlertFiredEvent> read(json::Value v);
  void write(json::Writer& w) const;
  void write_fields(json::Writer& w) const;
  friend bool operator==(const AlertFiredEvent&, const AlertFiredEvent&) = default;
};

// ---------------------------------------------------------------------------------------------
// Messages of the Expert Advisor. Hello and AccountHeartbeat occur only here; the other ten are
// also messages to the interface, with the same fields.

struct Hello {
  static constexpr std::string_view tag = "HELLO";
  std::string ea_version;
  std::int64_t account_login = 0;
  std::optional<std::string> cloud_token;  // omitted when absent

  static Result<Hello> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const Hello&, const Hello&) = default;
};

struct Tick {
  static constexpr std::string_view tag = "TICK";
  std::string symbol;
  double bid = 0;
  double ask = 0;
  std::int32_t spread = 0;
  std::int64_t ts = 0;

  static Result<Tick> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const Tick&, const Tick&) = default;
};

struct AccountHeartbeat {
  static constexpr std::string_view tag = "ACCOUNT_HEARTBEAT";
  std::int64_t login = 0;
  std::int64_t server_time = 0;
  double balance = 0;
  double equity = 0;
  double margin = 0;
  double free_margin = 0;

  static Result<AccountHeartbeat> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const AccountHeartbeat&, const AccountHeartbeat&) = default;
};

struct Positions {
  static constexpr std::string_view tag = "POSITIONS";
  std::vector<PositionItem> items;

  static Result<Positions> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const Positions&, const Positions&) = default;
};

struct PendingOrders {
  static constexpr std::string_view tag = "PENDING_ORDERS";
  std::vector<PendingOrderItem> items;

  static Result<PendingOrders> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const PendingOrders&, const PendingOrders&) = default;
};

struct SymbolInfo {
  static constexpr std::string_view tag = "SYMBOL_INFO";
  std::string symbol;
  std::uint8_t digits = 0;
  double point = 0;
  double tick_size = 0;
  double tick_value = 0;
  double contract_size = 0;
  double volume_min = 0;
  double volume_max = 0;
  double volume_step = 0;
  SymbolTradeMode trade_mode = SymbolTradeMode::full;  // defaulted
  bool session_open = true;                            // defaulted

  static Result<SymbolInfo> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const SymbolInfo&, const SymbolInfo&) = default;
};

struct Rates {
  static constexpr std::string_view tag = "RATES";
  std::string request_id;
  std::string symbol;
  Timeframe timeframe = Timeframe::m15;
  std::vector<OhlcvBar> bars;
  std::optional<std::int64_t> before;  // omitted when absent

  static Result<Rates> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const Rates&, const Rates&) = default;
};

struct History {
  static constexpr std::string_view tag = "HISTORY";
  std::string request_id;
  std::vector<ClosedDealItem> items;

  static Result<History> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const History&, const History&) = default;
};

struct Symbols {
  static constexpr std::string_view tag = "SYMBOLS";
  std::string request_id;
  std::vector<SymbolListItem> items;
  bool done = false;

  static Result<Symbols> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const Symbols&, const Symbols&) = default;
};

struct ExecutionAck {
  static constexpr std::string_view tag = "EXECUTION_ACK";
  std::string request_id;
  bool success = false;
  std::int32_t retcode = 0;
  std::optional<std::int64_t> order_ticket;  // null when absent
  std::optional<std::int64_t> deal_ticket;   // null when absent
  std::optional<std::string> error_message;  // null when absent

  static Result<ExecutionAck> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const ExecutionAck&, const ExecutionAck&) = default;
};

struct Alerts {
  static constexpr std::string_view tag = "ALERTS";
  std::int64_t account_login = 0;  // defaulted
  std::vector<PriceAlert> items;
  std::optional<std::string> error;  // omitted when absent

  static Result<Alerts> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const Alerts&, const Alerts&) = default;
};

// The event's keys stand at the top level beside "type".
struct AlertFired {
  static constexpr std::string_view tag = "ALERT_FIRED";
  AlertFiredEvent event;

  static Result<AlertFired> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const AlertFired&, const AlertFired&) = default;
};

using Mt5InboundMessage = std::variant<Hello, Tick, AccountHeartbeat, Positions, PendingOrders, SymbolInfo, Rates,
                                       History, Symbols, ExecutionAck, Alerts, AlertFired>;

// Parses one trimmed line with `parser` and reads it as a message; the error describes the first fault.
Result<Mt5InboundMessage> read_inbound(json::Parser& parser, std::string_view line);
// Reads an already parsed value.
Result<Mt5InboundMessage> read_inbound(json::Value value);
// The same, built in `out` (its earlier content is replaced; after a failure it is unspecified).
Status read_inbound(json::Value value, Mt5InboundMessage& out);
// The Expert Advisor's line form (compact, no line end); used by stand-ins of the Expert Advisor.
std::string write_inbound(const Mt5InboundMessage& message);
std::string_view inbound_tag(const Mt5InboundMessage& message);

// ---------------------------------------------------------------------------------------------
// Commands to the Expert Advisor

struct SubscribeSymbol {
  static constexpr std::string_view tag = "SUBSCRIBE_SYMBOL";
  std::string symbol;

  static Result<SubscribeSymbol> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const SubscribeSymbol&, const SubscribeSymbol&) = default;
};

struct GetRates {
  static constexpr std::string_view tag = "GET_RATES";
  std::string request_id;
  std::string symbol;
  Timeframe timeframe = Timeframe::m15;
  std::uint32_t count = 0;
  std::optional<std::int64_t> before;  // omitted when absent

  static Result<GetRates> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const GetRates&, const GetRates&) = default;
};

struct OrderSend {
  static constexpr std::string_view tag = "ORDER_SEND";
  std::string request_id;
  std::string symbol;
  OrderAction action = OrderAction::market;
  OrderSide side = OrderSide::buy;
  double volume = 0;
  double price = 0;
  double sl = 0;
  double tp = 0;
  std::optional<std::string> comment;  // null when absent

  static Result<OrderSend> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const OrderSend&, const OrderSend&) = default;
};

struct ModifyPosition {
  static constexpr std::string_view tag = "MODIFY_POSITION";
  std::string request_id;
  std::int64_t ticket = 0;
  double sl = 0;
  double tp = 0;

  static Result<ModifyPosition> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const ModifyPosition&, const ModifyPosition&) = default;
};

struct ClosePosition {
  static constexpr std::string_view tag = "CLOSE_POSITION";
  std::string request_id;
  std::int64_t ticket = 0;
  double volume = 0;
  std::optional<std::string> reason;  // omitted when absent

  static Result<ClosePosition> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const ClosePosition&, const ClosePosition&) = default;
};

struct CloseAll {
  static constexpr std::string_view tag = "CLOSE_ALL";
  std::string request_id;
  std::optional<std::string> reason;  // omitted when absent

  static Result<CloseAll> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const CloseAll&, const CloseAll&) = default;
};

struct ModifyOrder {
  static constexpr std::string_view tag = "MODIFY_ORDER";
  std::string request_id;
  std::int64_t ticket = 0;
  double price = 0;
  double sl = 0;
  double tp = 0;

  static Result<ModifyOrder> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const ModifyOrder&, const ModifyOrder&) = default;
};

struct CancelOrder {
  static constexpr std::string_view tag = "CANCEL_ORDER";
  std::string request_id;
  std::int64_t ticket = 0;

  static Result<CancelOrder> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const CancelOrder&, const CancelOrder&) = default;
};

struct GetHistory {
  static constexpr std::string_view tag = "GET_HISTORY";
  std::string request_id;
  std::int64_t from_timestamp = 0;
  std::int64_t to_timestamp = 0;

  static Result<GetHistory> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const GetHistory&, const GetHistory&) = default;
};

struct GetSymbols {
  static constexpr std::string_view tag = "GET_SYMBOLS";
  std::string request_id;

  static Result<GetSymbols> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const GetSymbols&, const GetSymbols&) = default;
};

// The alert's keys stand at the top level beside "type".
struct SetAlert {
  static constexpr std::string_view tag = "SET_ALERT";
  PriceAlert alert;

  static Result<SetAlert> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const SetAlert&, const SetAlert&) = default;
};

struct DeleteAlert {
  static constexpr std::string_view tag = "DELETE_ALERT";
  std::string id;

  static Result<DeleteAlert> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const DeleteAlert&, const DeleteAlert&) = default;
};

struct GetAlerts {
  static constexpr std::string_view tag = "GET_ALERTS";

  static Result<GetAlerts> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const GetAlerts&, const GetAlerts&) = default;
};

using FrontendToBridgeCommand =
    std::variant<SubscribeSymbol, GetRates, OrderSend, ModifyPosition, ClosePosition, CloseAll, ModifyOrder,
                 CancelOrder, GetHistory, GetSymbols, SetAlert, DeleteAlert, GetAlerts>;

Result<FrontendToBridgeCommand> read_command(json::Value value);
// Compact JSON, "type" first, no line end.
std::string write_command(const FrontendToBridgeCommand& command);
// Appends the same text to `out` (for callers that reuse a buffer).
void write_command(const FrontendToBridgeCommand& command, std::string& out);
// The request id of the nine commands that carry one; nothing for the other four.
std::optional<std::string_view> extract_request_id(const FrontendToBridgeCommand& command);
std::string_view command_tag(const FrontendToBridgeCommand& command);

// ---------------------------------------------------------------------------------------------
// Messages to the interface ("mt5:event")

struct RiskStatus {
  double daily_loss_used = 0;
  double daily_loss_limit = 0;
  double max_loss_used = 0;
  double max_loss_limit = 0;
  bool is_locked = false;
  bool permanent_lock = false;
  std::optional<std::string> lock_reason;   // null when absent
  std::optional<std::int64_t> paused_until;  // omitted when absent
  std::int64_t loss_streak = 0;
  // What the trader must know about the Risk Guard itself (a broker clock it does not trust, a
  // state it cannot save); omitted when absent.
  std::optional<std::string> notice;

  static Result<RiskStatus> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const RiskStatus&, const RiskStatus&) = default;
};

struct AccountState {
  static constexpr std::string_view tag = "ACCOUNT_STATE";
  std::int64_t login = 0;
  std::int64_t server_time = 0;
  double balance = 0;
  double equity = 0;
  double margin = 0;
  double free_margin = 0;
  RiskStatus risk;

  static Result<AccountState> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const AccountState&, const AccountState&) = default;
};

struct BridgeStatus {
  static constexpr std::string_view tag = "BRIDGE_STATUS";
  bool mt5_connected = false;
  std::optional<std::string> ea_version;      // null when absent
  std::optional<std::int64_t> account_login;  // null when absent

  static Result<BridgeStatus> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const BridgeStatus&, const BridgeStatus&) = default;
};

struct CalendarUpdated {
  static constexpr std::string_view tag = "CALENDAR_UPDATED";

  static Result<CalendarUpdated> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const CalendarUpdated&, const CalendarUpdated&) = default;
};

struct CloudLive {
  static constexpr std::string_view tag = "CLOUD_LIVE";
  std::string event;
  std::optional<std::string> mentor_id;  // omitted when absent

  static Result<CloudLive> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const CloudLive&, const CloudLive&) = default;
};

using BridgeToFrontendMessage =
    std::variant<Tick, AccountState, Positions, PendingOrders, SymbolInfo, Rates, History, Symbols, ExecutionAck,
                 BridgeStatus, CalendarUpdated, CloudLive, Alerts, AlertFired>;

// Compact JSON, "type" first.
std::string write_message(const BridgeToFrontendMessage& message);
// Appends the same text to `out`.
void write_message(const BridgeToFrontendMessage& message, std::string& out);
Result<BridgeToFrontendMessage> read_message(json::Value value);
std::string_view message_tag(const BridgeToFrontendMessage& message);

// ---------------------------------------------------------------------------------------------

// `prefix` followed by a random version-4 UUID in lower-case hyphenated form.
std::string new_request_id(std::string_view prefix);

}  // namespace mt5_bridge_core::protocol
