/*
 * Each function fills one protocol record from positional arguments and returns it by value, so a
 * test line shows little more than the numbers it is about. Nothing is checked, and fields without
 * an argument keep the record's own defaults. Request ids are fixed per builder, so two commands
 * from the same builder carry the same id unless the test changes it.
 */
#pragma once

// Short builders of the protocol records the Risk Guard tests feed in.

#include <optional>
#include <string>

#include "mt5_bridge_core/protocol/protocol.hpp"

namespace mt5_bridge_core::testing {

using protocol::OrderAction;
using protocol::OrderSide;

// A level of 0 means that the position has none. For example, position(2, "EURUSD",
// OrderSide::sell, 1, 1.2, 0, 1.19) opens at 1.2 without a stop-loss and with a take-profit at
// 1.19.
inline protocol::PositionItem position(std::int64_t ticket, std::string symbol, OrderSide side, double volume,
                                       double open_price, double sl, double tp = 0, double profit = 0,
                                       std::int64_t open_time = 0) {
  protocol::PositionItem p;
  p.ticket = ticket;
  p.symbol = std::move(symbol);
  p.side = side;
  p.volume = volume;
  p.open_price = open_price;
  p.sl = sl;
  p.tp = tp;
  p.profit = profit;
  p.open_time = open_time;
  return p;
}

// The action is fixed to a limit order; a test that needs another kind must change the record
// afterwards.
inline protocol::PendingOrderItem pending_order(std::int64_t ticket, std::string symbol, OrderSide side, double volume,
                                                double price, double sl) {
  protocol::PendingOrderItem o;
  o.ticket = ticket;
  o.symbol = std::move(symbol);
  o.action = OrderAction::limit;
  o.side = side;
  o.volume = volume;
  o.price = price;
  o.sl = sl;
  return o;
}

// The defaults give a market order with price 0. An order at a price has to name its action as
// well, since that argument comes first.
inline protocol::OrderSend order(std::string symbol, OrderSide side, double volume, double sl,
                                 OrderAction action = OrderAction::market, double price = 0) {
  protocol::OrderSend o;
  o.request_id = "ord_1";
  o.symbol = std::move(symbol);
  o.action = action;
  o.side = side;
  o.volume = volume;
  o.price = price;
  o.sl = sl;
  return o;
}

// Both levels travel in one command. Leaving out `tp` sends 0, which asks to remove the
// take-profit of a position that has one.
inline protocol::ModifyPosition modify(std::int64_t ticket, double sl, double tp = 0) {
  protocol::ModifyPosition m;
  m.request_id = "mod_1";
  m.ticket = ticket;
  m.sl = sl;
  m.tp = tp;
  return m;
}

inline protocol::ModifyOrder modify_order(std::int64_t ticket, double price, double sl) {
  protocol::ModifyOrder m;
  m.request_id = "modord_1";
  m.ticket = ticket;
  m.price = price;
  m.sl = sl;
  return m;
}

// No reason and an empty reason are different records: the first leaves the optional unset.
inline protocol::ClosePosition close(std::int64_t ticket, double volume, std::optional<std::string> reason = {}) {
  protocol::ClosePosition c;
  c.request_id = "cls_1";
  c.ticket = ticket;
  c.volume = volume;
  c.reason = std::move(reason);
  return c;
}

inline protocol::CloseAll close_all(std::optional<std::string> reason = {}) {
  protocol::CloseAll c;
  c.request_id = "flatten_1";
  c.reason = std::move(reason);
  return c;
}

// The net profit is stored as given; commission and swap are neither added to it nor taken from
// it.
inline protocol::ClosedDealItem deal(std::int64_t deal_ticket, std::int64_t position_id, double net_profit,
                                     std::int64_t open_time, std::int64_t close_time, double commission = 0,
                                     double swap = 0) {
  protocol::ClosedDealItem d;
  d.deal_ticket = deal_ticket;
  d.position_id = position_id;
  d.symbol = "EURUSD";
  d.net_profit = net_profit;
  d.commission = commission;
  d.swap = swap;
  d.open_time = open_time;
  d.close_time = close_time;
  return d;
}

}  // namespace mt5_bridge_core::testing
