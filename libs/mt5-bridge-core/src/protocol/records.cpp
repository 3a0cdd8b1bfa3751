// The records carried inside the bridge messages: positions, pending orders, closed deals, bars,
// catalogue entries and alerts. Each record's table lists its keys in wire order.

#include "protocol/wire.hpp"

namespace mt5_bridge_core::protocol {

using namespace wire;

namespace {

// One table serves both PositionItem::read and PositionItem::write, so a key added, renamed or
// moved here changes the two directions together. No field is marked defaulted: a position without
// a stop-loss still has to send sl, and the risk guard takes an sl of 0 or below as no stop.
constexpr auto position_item = record(
    "struct PositionItem",
    field<&PositionItem::ticket>("ticket"),
    field<&PositionItem::symbol>("symbol"),
    field<&PositionItem::side>("side"),
    field<&PositionItem::volume>("volume"),
    field<&PositionItem::open_price>("openPrice"),
    field<&PositionItem::sl>("sl"),
    field<&PositionItem::tp>("tp"),
    field<&PositionItem::profit>("profit"),
    field<&PositionItem::swap>("swap"),
    field<&PositionItem::open_time>("openTime"));

// The risk guard uses side, price and sl together: an order with sl above 0 adds its volume times
// the stop distance to its symbol's sum, while one at 0 or below is only noted as lacking a stop.
// Orders are kept there by ticket, so when a snapshot repeats a ticket the later item wins.
constexpr auto pending_order_item = record(
    "struct PendingOrderItem",
    field<&PendingOrderItem::ticket>("ticket"),
    field<&PendingOrderItem::symbol>("symbol"),
    field<&PendingOrderItem::action>("action"),
    field<&PendingOrderItem::side>("side"),
    field<&PendingOrderItem::volume>("volume"),
    field<&PendingOrderItem::price>("price"),
    field<&PendingOrderItem::sl>("sl"),
    field<&PendingOrderItem::tp>("tp"),
    field<&PendingOrderItem::setup_time>("setupTime"));

// initialSl and balanceAfter are trade metrics an Expert Advisor may not fill; absent reads as 0.
constexpr auto closed_deal_item = record(
    "struct ClosedDealItem",
    field<&ClosedDealItem::deal_ticket>("dealTicket"),
    field<&ClosedDealItem::position_id>("positionId"),
    field<&ClosedDealItem::symbol>("symbol"),
    field<&ClosedDealItem::side>("side"),
    field<&ClosedDealItem::volume>("volume"),
    field<&ClosedDealItem::open_price>("openPrice"),
    field<&ClosedDealItem::close_price>("closePrice"),
    field<&ClosedDealItem::sl>("sl"),
    field<&ClosedDealItem::initial_sl>("initialSl", defaulted),
    field<&ClosedDealItem::tp>("tp"),
    field<&ClosedDealItem::commission>("commission"),
    field<&ClosedDealItem::swap>("swap"),
    field<&ClosedDealItem::net_profit>("netProfit"),
    field<&ClosedDealItem::balance_after>("balanceAfter", defaulted),
    field<&ClosedDealItem::open_time>("openTime"),
    field<&ClosedDealItem::close_time>("closeTime"));

// No key is marked defaulted, so a bar has to arrive complete, with volume sent even where it is
// 0.
constexpr auto ohlcv_bar = record(
    "struct OhlcvBar",
    field<&OhlcvBar::time>("time"),
    field<&OhlcvBar::open>("open"),
    field<&OhlcvBar::high>("high"),
    field<&OhlcvBar::low>("low"),
    field<&OhlcvBar::close>("close"),
    field<&OhlcvBar::volume>("volume"));

// Only name has to be present: {"name":"EURUSD"} is a full entry, and the other five members then
// keep their defaults. A short entry therefore changes meaning when a default in SymbolListItem
// changes.
constexpr auto symbol_list_item = record(
    "struct SymbolListItem",
    field<&SymbolListItem::name>("name"),
    field<&SymbolListItem::description>("description", defaulted),
    field<&SymbolListItem::path>("path", defaulted),
    field<&SymbolListItem::visible>("visible", defaulted),
    field<&SymbolListItem::trade_mode>("tradeMode", defaulted),
    field<&SymbolListItem::session_open>("sessionOpen", defaulted));

// Past the four required keys every key takes the member's default when absent.
constexpr auto price_alert = record(
    "struct PriceAlert",
    field<&PriceAlert::id>("id"),
    field<&PriceAlert::symbol>("symbol"),
    field<&PriceAlert::kind>("kind"),
    field<&PriceAlert::condition>("condition"),
    field<&PriceAlert::level>("level", defaulted),
    field<&PriceAlert::timeframe>("timeframe", defaulted),
    field<&PriceAlert::length>("length", defaulted),
    field<&PriceAlert::source>("source", defaulted),
    field<&PriceAlert::repeat>("repeat", defaulted),
    field<&PriceAlert::on_bar_close>("onBarClose", defaulted),
    field<&PriceAlert::message>("message", defaulted),
    field<&PriceAlert::active>("active", defaulted),
    field<&PriceAlert::notify_telegram>("notifyTelegram", defaulted),
    field<&PriceAlert::created_at>("createdAt", defaulted),
    field<&PriceAlert::fired_at>("firedAt", defaulted),
    field<&PriceAlert::fire_count>("fireCount", defaulted));

// Unlike price_alert, nothing here is defaulted: level, timeframe, length and message may be left
// out of an alert but not out of the event it fires.
constexpr auto alert_fired_event = record(
    "struct AlertFiredEvent",
    field<&AlertFiredEvent::event_id>("eventId"),
    field<&AlertFiredEvent::account_login>("accountLogin"),
    field<&AlertFiredEvent::id>("id"),
    field<&AlertFiredEvent::symbol>("symbol"),
    field<&AlertFiredEvent::kind>("kind"),
    field<&AlertFiredEvent::condition>("condition"),
    field<&AlertFiredEvent::direction>("direction"),
    field<&AlertFiredEvent::level>("level"),
    field<&AlertFiredEvent::price>("price"),
    field<&AlertFiredEvent::value>("value"),
    field<&AlertFiredEvent::timeframe>("timeframe"),
    field<&AlertFiredEvent::length>("length"),
    field<&AlertFiredEvent::message>("message"),
    field<&AlertFiredEvent::notify_telegram>("notifyTelegram"),
    field<&AlertFiredEvent::repeat>("repeat"),
    field<&AlertFiredEvent::time>("time"));

}  // namespace

// The signs of profit and swap matter to the risk guard, which adds them to tell a losing
// position: profit -3 with swap 5 gives 2 and is not losing, while -3 with swap -1 gives -4 and
// is.
Result<PositionItem> PositionItem::read(Value v) { return read_record<position_item>(v); }
void PositionItem::write(json::Writer& w) const { write_record<position_item>(w, *this); }

Result<PendingOrderItem> PendingOrderItem::read(Value v) { return read_record<pending_order_item>(v); }
void PendingOrderItem::write(json::Writer& w) const { write_record<pending_order_item>(w, *this); }

// A positionId of 0 reads as a valid deal. The risk guard then groups it under its negated ticket,
// so deal 7 becomes group -7, while deals sharing a nonzero positionId are summed into one closed
// position.
Result<ClosedDealItem> ClosedDealItem::read(Value v) { return read_record<closed_deal_item>(v); }
void ClosedDealItem::write(json::Writer& w) const { write_record<closed_deal_item>(w, *this); }

Result<OhlcvBar> OhlcvBar::read(Value v) { return read_record<ohlcv_bar>(v); }
void OhlcvBar::write(json::Writer& w) const { write_record<ohlcv_bar>(w, *this); }

Result<SymbolListItem> SymbolListItem::read(Value v) { return read_record<symbol_list_item>(v); }
void SymbolListItem::write(json::Writer& w) const { write_record<symbol_list_item>(w, *this); }

Result<PriceAlert> PriceAlert::read(Value v) { return read_record<price_alert>(v); }
void PriceAlert::write(json::Writer& w) const { write_record<price_alert>(w, *this); }
// Emits the keys alone through write_members, for a caller that has already opened the object and
// may have put keys of its own first. That caller also has to close the object; write is the form
// that stands by itself.
void PriceAlert::write_fields(json::Writer& w) const { write_members<price_alert>(w, *this); }

Result<AlertFiredEvent> AlertFiredEvent::read(Value v) { return read_record<alert_fired_event>(v); }
void AlertFiredEvent::write(json::Writer& w) const { write_record<alert_fired_event>(w, *this); }
// Needs an object already open in w, as PriceAlert::write_fields does, and leaves it open. Both
// forms use the same table, so the keys and their order cannot drift apart.
void AlertFiredEvent::write_fields(json::Writer& w) const { write_members<alert_fired_event>(w, *this); }

}  // namespace mt5_bridge_core::protocol
