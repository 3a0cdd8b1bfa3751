// The Expert Advisor's MQL5 logic, built as C++, against the real bridge engine: the hand-shake
// and stream, every command answered as the simulated Expert Advisor answers it, alerts that
// fired while the program was away, the safety net, the GET_RATES queue and the web relay.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "ea_cpp.hpp"
#include "ea_sim/ea_sim.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_server/bridge_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace protocol = mt5_bridge_core::protocol;
using mt5_bridge_core::mt5_server::testing::Bridge;
using Message = protocol::BridgeToFrontendMessage;

// Turns JSON text into a typed command in two steps, parsing and then `read_command`. Text that
// either step rejects is reported here with the text itself, and for the second step with the
// reader's message, so a mistake in a test's literal is not taken for an answer that never came.
protocol::FrontendToBridgeCommand command(const std::string& text) {
  mt5_bridge_core::json::Parser parser;
  auto value = parser.parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  auto read = protocol::read_command(*value);
  EXPECT_TRUE(read.has_value()) << text << ": " << (read ? "" : read.error().message);
  return *read;
}

// ASSERT_TRUE returns from this helper alone. A command the engine does not accept marks the test
// as failed, but the calling test goes on to its next line.
void send(Bridge& bridge, const std::string& text) { ASSERT_TRUE(bridge.engine().write_raw_command(command(text))); }

// Null when the message holds another type, which lets callers use it as a type test and an
// accessor in one. The pointer points into `m`, so it must not outlive the message.
template <class T>
const T* as(const Message& m) {
  return std::get_if<T>(&m);
}

// Sets the port and leaves the other options at their defaults. Tests that expect login 42 rely on
// the default, while the command table overrides it with 8080.
ea_cpp::Options ea_options(std::uint16_t port) {
  ea_cpp::Options o;
  o.port = port;
  return o;
}

// Both Expert Advisors connected, quoted and past their first heartbeat.
bool wait_ready(Bridge& bridge) {
  // The second wait starts only after the first has succeeded, so the account state that is
  // accepted arrived after the connection was reported. Callers can then send commands at once.
  return bridge.next_event<protocol::BridgeStatus>([](auto& s) { return s.mt5_connected; }, 10s) &&
         bridge.next_event<protocol::AccountState>(10000ms);
}

// ---- one table of commands, run against both ------------------------------------------------

// What a row's answer left for the rows after it: the tickets it named.
using Tickets = std::map<std::string, std::int64_t>;

// One command, the way to recognise its answer and the way to judge it. Recognising is kept apart
// from checking so that ticks, heartbeats and other traffic in between are passed over and not
// judged as wrong answers.
struct Row {
  const char* name;
  std::string command;  // {position} and {order} stand for the tickets taken from earlier answers
  // Whether an event is this row's answer; the first one that is gets `check`ed.
  std::function<bool(const Message&)> is_answer;
  // Gets the tickets by non-const reference because some rows add to them. The market order stores
  // "position" and the pending order stores "order".
  std::function<void(const Message&, Tickets&)> check;
};

// The id is captured by value because the returned function outlives the parameter. The type test
// comes first in the condition, so the id is read only when the message really is an
// acknowledgement.
std::function<bool(const Message&)> ack_for(std::string id) {
  return [id](const Message& m) { return as<protocol::ExecutionAck>(m) && as<protocol::ExecutionAck>(m)->request_id == id; };
}

// The alert commands in the table have no requestId to match, so the first alert list to come
// counts as the answer. This holds because the rows run one at a time, each waiting for its answer
// before the next command is sent.
std::function<bool(const Message&)> alerts_answer() {
  return [](const Message& m) { return as<protocol::Alerts>(m) != nullptr; };
}

// A bar time two days back on the trade server's clock, which both run two hours ahead of UTC.
const std::int64_t kBefore = (std::time(nullptr) + 7200 - 2 * 86400) / 3600 * 3600;

// The order of the rows matters, as later ones build on what earlier ones left. 0.5 lots are
// bought, 0.2 of them closed and seen in the history, and CLOSE_ALL takes the remaining 0.3. The
// order is moved, cancelled and cancelled again, and alert a1 is set, listed and deleted. A row
// put in between must keep the counts that later rows expect.
std::vector<Row> command_table() {
  return {
      {"a subscription brings the symbol's details", R"({"type":"SUBSCRIBE_SYMBOL","symbol":"GBPUSD"})",
       [](const Message& m) { return as<protocol::SymbolInfo>(m) && as<protocol::SymbolInfo>(m)->symbol == "GBPUSD"; },
       [](const Message& m, Tickets&) { EXPECT_GT(as<protocol::SymbolInfo>(m)->point, 0); }},
      {"the newest bars", R"({"type":"GET_RATES","requestId":"rates_1","symbol":"EURUSD","timeframe":"M5","count":10})",
       [](const Message& m) { return as<protocol::Rates>(m) && as<protocol::Rates>(m)->request_id == "rates_1"; },
       [](const Message& m, Tickets&) {
         const auto& r = *as<protocol::Rates>(m);
         EXPECT_EQ(r.bars.size(), 10u);
         // A request without `before` must be answered without one, which tells the newest bars
         // apart from a page of older ones.
         EXPECT_FALSE(r.before);
         EXPECT_EQ(r.timeframe, protocol::Timeframe::m5);
       }},
      {"older bars", fmt::format(R"({{"type":"GET_RATES","requestId":"rates_older_1","symbol":"EURUSD","timeframe":"H1","count":5,"before":{}}})", kBefore),
       [](const Message& m) { return as<protocol::Rates>(m) && as<protocol::Rates>(m)->request_id == "rates_older_1"; },
       [](const Message& m, Tickets&) {
         const auto& r = *as<protocol::Rates>(m);
         // `kBefore` lies on a full hour, since dividing by 3600 and multiplying again drops the
         // remainder: 7300 would become 7200. It is therefore the opening time of an H1 bar, the
         // timeframe asked for here.
         EXPECT_EQ(r.before, kBefore);
         // Without this, an empty answer would pass, as the loop below would have nothing to
         // compare.
         ASSERT_FALSE(r.bars.empty());
         // Strictly earlier: a bar that opens exactly at `before` does not belong to the answer.
         for (const auto& b : r.bars) EXPECT_LT(b.time, kBefore);
       }},
      {"a market order", R"({"type":"ORDER_SEND","requestId":"ord_1","symbol":"EURUSD","action":"MARKET","side":"BUY","volume":0.5,"price":0,"sl":0,"tp":0,"comment":"Varnello"})",
       ack_for("ord_1"),
       [](const Message& m, Tickets& t) {
         const auto& a = *as<protocol::ExecutionAck>(m);
         EXPECT_TRUE(a.success);
         EXPECT_EQ(a.retcode, 10009);
         // Must stop here when there is no ticket, because the optional is dereferenced below. The
         // return leaves this lambda only, so the table carries on with its next row.
         ASSERT_TRUE(a.order_ticket);
         EXPECT_TRUE(a.deal_ticket);
         // The order's ticket is kept as the position's, so the later rows rely on a position
         // bearing the ticket of the order that opened it.
         t["position"] = *a.order_ticket;
       }},
      {"an order without volume", R"({"type":"ORDER_SEND","requestId":"ord_2","symbol":"EURUSD","action":"MARKET","side":"BUY","volume":0,"price":0,"sl":0,"tp":0,"comment":null})",
       ack_for("ord_2"),
       [](const Message& m, Tickets&) {
         const auto& a = *as<protocol::ExecutionAck>(m);
         EXPECT_FALSE(a.success);
         EXPECT_EQ(a.retcode, 10013);
         EXPECT_EQ(a.error_message, "invalid request");
         // A refused request names no ticket, so a caller cannot mistake it for an order that
         // exists.
         EXPECT_FALSE(a.order_ticket);
       }},
      {"a pending order", R"({"type":"ORDER_SEND","requestId":"ord_3","symbol":"EURUSD","action":"LIMIT","side":"BUY","volume":1,"price":0.9,"sl":0.8,"tp":1.2,"comment":"Varnello"})",
       ack_for("ord_3"),
       [](const Message& m, Tickets& t) {
         const auto& a = *as<protocol::ExecutionAck>(m);
         EXPECT_TRUE(a.success);
         ASSERT_TRUE(a.order_ticket);
         // No deal yet, which is what tells a waiting order from a filled one. In the Expert
         // Advisor's run the quote is 1.1 / 1.1001, so a buy limit at 0.9 stays pending.
         EXPECT_FALSE(a.deal_ticket);
         t["order"] = *a.order_ticket;
       }},
      {"a position's stop and target", R"({"type":"MODIFY_POSITION","requestId":"mod_1","ticket":{position},"sl":0.5,"tp":2})",
       ack_for("mod_1"),
       [](const Message& m, Tickets& t) {
         EXPECT_TRUE(as<protocol::ExecutionAck>(m)->success);
         // An empty optional equals no number, so this also demands that a ticket was sent. If the
         // market order's row failed, `t["position"]` creates a 0 and the comparison fails here.
         EXPECT_EQ(as<protocol::ExecutionAck>(m)->order_ticket, t["position"]);
       }},
      {"a position that is not there", R"({"type":"MODIFY_POSITION","requestId":"mod_2","ticket":1,"sl":0,"tp":0})",
       ack_for("mod_2"),
       [](const Message& m, Tickets&) {
         EXPECT_FALSE(as<protocol::ExecutionAck>(m)->success);
         EXPECT_EQ(as<protocol::ExecutionAck>(m)->error_message, "position not found");
       }},
      {"part of a position closed", R"({"type":"CLOSE_POSITION","requestId":"part_1","ticket":{position},"volume":0.2})",
       ack_for("part_1"),
       [](const Message& m, Tickets&) {
         EXPECT_TRUE(as<protocol::ExecutionAck>(m)->success);
         // Closing a part is a trade of its own and so has a deal, unlike the change of stop and
         // target above.
         EXPECT_TRUE(as<protocol::ExecutionAck>(m)->deal_ticket);
       }},
      {"a pending order moved", R"({"type":"MODIFY_ORDER","requestId":"modord_1","ticket":{order},"price":0.95,"sl":0,"tp":0})",
       ack_for("modord_1"),
       [](const Message& m, Tickets& t) {
         EXPECT_TRUE(as<protocol::ExecutionAck>(m)->success);
         EXPECT_EQ(as<protocol::ExecutionAck>(m)->order_ticket, t["order"]);
       }},
      {"a pending order cancelled", R"({"type":"CANCEL_ORDER","requestId":"cancel_1","ticket":{order}})", ack_for("cancel_1"),
       [](const Message& m, Tickets&) { EXPECT_TRUE(as<protocol::ExecutionAck>(m)->success); }},
      {"the same order again", R"({"type":"CANCEL_ORDER","requestId":"cancel_2","ticket":{order}})", ack_for("cancel_2"),
       [](const Message& m, Tickets&) {
         // The row before has already removed this order. A second success would mean that the
         // first cancel was acknowledged without being carried out.
         EXPECT_FALSE(as<protocol::ExecutionAck>(m)->success);
         EXPECT_EQ(as<protocol::ExecutionAck>(m)->error_message, "order not found");
       }},
      {"the closed part in the history", R"({"type":"GET_HISTORY","requestId":"hist_1","fromTimestamp":0,"toTimestamp":0})",
       [](const Message& m) { return as<protocol::History>(m) && as<protocol::History>(m)->request_id == "hist_1"; },
       [](const Message& m, Tickets& t) {
         const auto& items = as<protocol::History>(m)->items;
         // One item although the position is still partly open: the history holds the 0.2 lots
         // that were closed and not the 0.3 that remain.
         ASSERT_EQ(items.size(), 1u);
         EXPECT_EQ(items[0].position_id, t["position"]);
         EXPECT_DOUBLE_EQ(items[0].volume, 0.2);
         // The side is that of the position. The deal that closed it was a sell, so a history
         // built from the closing deal's own direction would fail here.
         EXPECT_EQ(items[0].side, protocol::OrderSide::buy);
       }},
      {"the catalogue", R"({"type":"GET_SYMBOLS","requestId":"symbols_1"})",
       [](const Message& m) { return as<protocol::Symbols>(m) && as<protocol::Symbols>(m)->request_id == "symbols_1"; },
       [](const Message& m, Tickets&) {
         const auto& s = *as<protocol::Symbols>(m);
         // The first message with this id must already be the last, so both catalogues have to fit
         // into one chunk in this test. Several chunks are covered by a test of their own further
         // down.
         EXPECT_TRUE(s.done);
         EXPECT_TRUE(std::any_of(s.items.begin(), s.items.end(), [](auto& i) { return i.name == "EURUSD"; }));
       }},
      {"an alert set", R"({"type":"SET_ALERT","id":"a1","symbol":"EURUSD","kind":"PRICE","condition":"CROSS_UP","level":1.5,"timeframe":"M15","length":14,"source":"close","repeat":"ONCE","onBarClose":false,"message":"über 1.5","active":true,"notifyTelegram":false,"createdAt":1,"firedAt":0,"fireCount":0})",
       alerts_answer(),
       [](const Message& m, Tickets&) {
         const auto& a = *as<protocol::Alerts>(m);
         EXPECT_FALSE(a.error);
         // Both runs set login 8080 explicitly, so the same expectation holds for the simulator
         // and the Expert Advisor.
         EXPECT_EQ(a.account_login, 8080);
         ASSERT_EQ(a.items.size(), 1u);
         // The umlaut takes more than one byte in UTF-8, so this shows that the text survives the
         // way there and back unchanged.
         EXPECT_EQ(a.items[0].message, "über 1.5");
         EXPECT_DOUBLE_EQ(a.items[0].level, 1.5);
       }},
      {"an alert on a name no terminal selects", R"({"type":"SET_ALERT","id":"a2","symbol":"NO SUCH","kind":"PRICE","condition":"CROSS","level":1,"timeframe":"M15","length":14,"source":"close","repeat":"ONCE","onBarClose":false,"message":"","active":true,"notifyTelegram":false,"createdAt":0,"firedAt":0,"fireCount":0})",
       alerts_answer(),
       [](const Message& m, Tickets&) {
         EXPECT_EQ(as<protocol::Alerts>(m)->error, "alert needs an id and a symbol");
         // A rejected alert is answered with the list as it stands plus the error. The single item
         // is a1 from the row before, so the failure neither added a2 nor lost a1.
         EXPECT_EQ(as<protocol::Alerts>(m)->items.size(), 1u);
       }},
      {"the alert list", R"({"type":"GET_ALERTS"})", alerts_answer(),
       [](const Message& m, Tickets&) { EXPECT_EQ(as<protocol::Alerts>(m)->items.size(), 1u); }},
      {"an alert deleted", R"({"type":"DELETE_ALERT","id":"a1"})", alerts_answer(),
       [](const Message& m, Tickets&) { EXPECT_TRUE(as<protocol::Alerts>(m)->items.empty()); }},
      {"everything closed", R"({"type":"CLOSE_ALL","requestId":"flatten_1"})", ack_for("flatten_1"),
       [](const Message& m, Tickets&) {
         EXPECT_TRUE(as<protocol::ExecutionAck>(m)->success);
         EXPECT_EQ(as<protocol::ExecutionAck>(m)->retcode, 10009);
       }},
  };
}

// Replaces each placeholder that has a ticket: with position = 7, `"ticket":{position}` becomes
// `"ticket":7`. A placeholder whose ticket was never stored stays in the text, which is then not
// valid JSON and is reported by `command`.
std::string with_tickets(std::string text, const Tickets& tickets) {
  for (const auto& [name, ticket] : tickets) {
    const std::string key = "{" + name + "}";
    // Searching from the start again each time still ends, because the digits put in can never
    // contain the key with its braces.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), std::to_string(ticket));
  }
  return text;
}

// Sends the rows one after another and takes the first matching message as the answer. The tickets
// live for one run, so the simulator's never reach the Expert Advisor's.
void run_table(Bridge& bridge) {
  Tickets tickets;
  for (const Row& row : command_table()) {
    SCOPED_TRACE(row.name);
    send(bridge, with_tickets(row.command, tickets));
    // Fixed once per row and not per message. Otherwise steady heartbeats would keep extending the
    // wait, and a command without an answer would never time out.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool answered = false;
    while (auto m = bridge.next_message(deadline)) {
      if (!row.is_answer(*m)) continue;
      row.check(*m, tickets);
      answered = true;
      break;
    }
    // EXPECT and not ASSERT, so that one unanswered command does not hide the results of the rows
    // after it.
    EXPECT_TRUE(answered) << "no answer";
  }
}

// Runs the same table against both programs, so a difference between them shows as a row that
// fails in one trace and passes in the other. Each run has its own scope, and the bridge is
// declared first, so the connected program is destroyed before the bridge it talks to.
TEST(bridge_ea, EveryCommandIsAnsweredAsTheSimulatorAnswersIt) {
  {
    SCOPED_TRACE("the simulator");
    Bridge bridge;
    ea_sim::EaSimConfig config;
    config.port = bridge.port();
    config.login = 8080;
    config.intake_interval = 0ms;
    config.heartbeat_interval = 50ms;
    ea_sim::EaSim sim(config);
    sim.start();
    ASSERT_TRUE(wait_ready(bridge));
    run_table(bridge);
    EXPECT_TRUE(sim.positions().empty());
  }
  {
    SCOPED_TRACE("the Expert Advisor");
    Bridge bridge;
    auto options = ea_options(bridge.port());
    options.login = 8080;
    ea_cpp::ExpertAdvisor ea(options);
    // These quotes also keep the table's prices out of reach: the alert at 1.5 does not fire and
    // the limit at 0.9 does not fill while the rows run. Moving them can change the answers of
    // later rows.
    ea.set_quote("EURUSD", 1.1, 1.1001);
    ea.set_quote("GBPUSD", 1.3, 1.3002);
    ASSERT_TRUE(wait_ready(bridge));
    run_table(bridge);
    EXPECT_TRUE(ea.positions().empty());
    // The table's only pending order went with `cancel_1`, before CLOSE_ALL, so this says nothing
    // about whether CLOSE_ALL removes pending orders.
    EXPECT_EQ(ea.pending_orders(), 0u);
  }
}

TEST(bridge_ea, HelloThenHeartbeatsPositionsOrdersAndTicks) {
  Bridge bridge;
  ea_cpp::ExpertAdvisor ea(ea_options(bridge.port()));
  ea.set_quote("EURUSD", 1.08, 1.0802);
  // Waits for a status that carries a login, as a status sent before the Expert Advisor has
  // introduced itself need not have one.
  const auto status = bridge.next_event<protocol::BridgeStatus>([](auto& s) { return s.account_login.has_value(); }, 10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->ea_version, "0.8.0");
  EXPECT_EQ(status->account_login, 42);
  const auto info = bridge.next_event<protocol::SymbolInfo>([](auto& s) { return s.symbol == "EURUSD"; });
  ASSERT_TRUE(info);
  EXPECT_EQ(info->digits, 5);

  ea.open_position("EURUSD", true, 1);
  const auto state = bridge.next_event<protocol::AccountState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->login, 42);
  // The trade server's clock runs two hours ahead of UTC, which is 7200 seconds. The five seconds
  // allow for the time between the heartbeat and this comparison.
  EXPECT_NEAR(state->server_time, std::time(nullptr) + 7200, 5);
  // The predicate passes over position lists sent before the position was opened.
  EXPECT_TRUE(bridge.next_event<protocol::Positions>([](auto& p) { return p.items.size() == 1 && p.items[0].volume == 1; }));
  EXPECT_TRUE(bridge.next_event<protocol::PendingOrders>());

  ea.set_quote("EURUSD", 1.09, 1.0903);
  const auto tick = bridge.next_event<protocol::Tick>([](auto& t) { return t.bid == 1.09; });
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->ask, 1.0903);
  // The spread counts in points. With 5 digits a point is 0.00001, so 1.0903 - 1.09 = 0.0003 makes
  // 30.
  EXPECT_EQ(tick->spread, 30);

  // A market that closes is told at the next status check.
  ea.set_session_open("EURUSD", false);
  EXPECT_TRUE(bridge.next_event<protocol::SymbolInfo>([](auto& s) { return s.symbol == "EURUSD" && !s.session_open; }, 5s));
}

// The bridge is held by pointer so that it can end in mid-test while the Expert Advisor lives on,
// and its port is noted beforehand because the second bridge must listen on the same one.
TEST(bridge_ea, AlertsThatFiredWhileTheProgramWasAwayArriveOldestFirstAfterItsRestart) {
  auto bridge = std::make_unique<Bridge>();
  const std::uint16_t port = bridge->port();
  ea_cpp::ExpertAdvisor ea(ea_options(port));
  // Both prices start just below their levels, 1.0990 under 1.1 and 1.2990 under 1.3, because an
  // upward crossing needs a price seen below the level first.
  ea.set_quote("EURUSD", 1.0990, 1.0991);
  ea.set_quote("GBPUSD", 1.2990, 1.2991);
  ASSERT_TRUE(wait_ready(*bridge));
  const std::string alert =
      R"({{"type":"SET_ALERT","id":"{}","symbol":"{}","kind":"PRICE","condition":"CROSS_UP","level":{},"timeframe":"M15","length":14,"source":"close","repeat":"ONCE","onBarClose":false,"message":"","active":true,"notifyTelegram":false,"createdAt":0,"firedAt":0,"fireCount":0}})";
  // Listed first, fired last.
  send(*bridge, fmt::format(fmt::runtime(alert), "later", "EURUSD", "1.1"));
  send(*bridge, fmt::format(fmt::runtime(alert), "earlier", "GBPUSD", "1.3"));
  ASSERT_TRUE(bridge->next_event<protocol::Alerts>([](auto& a) { return a.items.size() == 2; }));
  // Commands are taken before alerts are evaluated: once a later command is answered, both
  // alerts have seen their price below the level.
  send(*bridge, R"({"type":"GET_ALERTS"})");
  ASSERT_TRUE(bridge->next_event<protocol::Alerts>());

  bridge.reset();  // the program ends
  // The prices must not move before the Expert Advisor has noticed the loss, or a firing could go
  // out on the old connection instead of being kept.
  ASSERT_TRUE(ea.wait_until([&] { return !ea.connected(); }, 5s));
  ea.set_quote("GBPUSD", 1.3010, 1.3011);
  // Waiting for the first firing before the second price moves fixes their order. If both prices
  // moved together, one evaluation could find both alerts, and the order of the list would decide.
  ASSERT_TRUE(ea.wait_until([&] { return ea.firings_waiting() == 1; }, 5s));
  ea.set_quote("EURUSD", 1.1010, 1.1011);
  ASSERT_TRUE(ea.wait_until([&] { return ea.firings_waiting() == 2; }, 5s));

  mt5_bridge_core::mt5_server::BridgeConfig same_port;
  same_port.bind_addr = "127.0.0.1:" + std::to_string(port);
  Bridge restarted(same_port);
  ASSERT_EQ(restarted.port(), port);
  ASSERT_TRUE(restarted.next_event<protocol::BridgeStatus>([](auto& s) { return s.mt5_connected; }, 10s));
  std::vector<std::string> fired;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool listed = false;
  while (fired.size() < 2) {
    const auto m = restarted.next_message(deadline);
    // After a timeout the comparison below still runs and shows which firings did arrive.
    if (!m) break;
    // The list comes first, the firings after it.
    if (const auto* a = as<protocol::Alerts>(*m)) listed = listed || a->items.size() == 2;
    if (const auto* f = as<protocol::AlertFired>(*m)) {
      EXPECT_TRUE(listed);
      fired.push_back(f->event.id);
    }
  }
  // "earlier" was set second but fired first, so a queue sent in the order of the list would give
  // the reverse.
  EXPECT_EQ(fired, (std::vector<std::string>{"earlier", "later"}));
  // Firings are dropped once they are delivered, so another restart would not bring them a second
  // time.
  EXPECT_EQ(ea.firings_waiting(), 0u);
}

// The limits lie far enough apart for a loss to break one alone: the 150 used below is over the
// daily 100 and well under the overall 500.
mt5_bridge_core::state_store::RiskRules daily_limit_rules() {
  mt5_bridge_core::state_store::RiskRules rules;
  rules.daily_loss_limit_usd = 100;
  rules.max_loss_limit_usd = 500;
  rules.auto_flatten_on_breach = true;
  return rules;
}

// Two guards act on the same breach: the Expert Advisor's own net, acknowledged as "safety_net",
// and the engine's flattening, acknowledged under "auto_flatten_". The test tells them apart by
// these ids and counts trade requests to see what really reached the terminal.
TEST(bridge_ea, TheSafetyNetClosesEverythingOnceAndThenRefusesOrders) {
  Bridge bridge({}, daily_limit_rules());
  ea_cpp::ExpertAdvisor ea(ea_options(bridge.port()));
  // Bid equals ask, so the positions open without a spread loss and the equity shift alone decides
  // when the limit is reached.
  ea.set_quote("EURUSD", 1.1, 1.1);
  ea.open_position("EURUSD", true, 1);
  ea.open_position("EURUSD", false, 2);
  ASSERT_TRUE(wait_ready(bridge));
  // The limits have reached the Expert Advisor once the engine has stored them as delivered.
  ASSERT_TRUE(ea.wait_until([&] { return bridge.engine().last_ea_limits().has_value(); }, 5s));
  // The limits being stored says that the engine has sent them. An answer to a command sent
  // afterwards shows that the Expert Advisor has read past them, so the shift below meets limits
  // already in force.
  send(bridge, R"({"type":"GET_ALERTS"})");
  ASSERT_TRUE(bridge.next_event<protocol::Alerts>());

  ea.set_equity_shift(-150);
  const auto net = bridge.next_event<protocol::ExecutionAck>([](auto& a) { return a.request_id == "safety_net"; }, 5s);
  ASSERT_TRUE(net);
  EXPECT_TRUE(net->success);
  EXPECT_EQ(net->retcode, 10009);
  EXPECT_TRUE(ea.positions().empty());
  const int requests = ea.trade_requests();
  // One request for each of the two positions. Opening them through the test's own call does not
  // count.
  EXPECT_EQ(requests, 2);

  // The engine's own flattening comes too; the net does not close again on later heartbeats.
  ASSERT_TRUE(bridge.next_event<protocol::ExecutionAck>([](auto& a) { return a.request_id.starts_with("auto_flatten_"); }, 5s));
  int heartbeats = 0;
  int nets = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (heartbeats < 5) {
    const auto m = bridge.next_message(deadline);
    if (!m) break;
    // The comparison yields 0 or 1, so this counts account states, each of which is one heartbeat.
    // The line below counts further acknowledgements of the net in the same way.
    heartbeats += as<protocol::AccountState>(*m) != nullptr;
    if (const auto* a = as<protocol::ExecutionAck>(*m)) nets += a->request_id == "safety_net";
  }
  // Needed beside the next check: if no messages came at all, the count of nets would be 0 as well
  // and prove nothing.
  EXPECT_EQ(heartbeats, 5);
  EXPECT_EQ(nets, 0);

  send(bridge, R"({"type":"ORDER_SEND","requestId":"ord_9","symbol":"EURUSD","action":"MARKET","side":"BUY","volume":1,"price":0,"sl":0,"tp":0,"comment":null})");
  const auto refused = bridge.next_event<protocol::ExecutionAck>([](auto& a) { return a.request_id == "ord_9"; });
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->retcode, 10027);
  EXPECT_EQ(refused->error_message, "Risk Guard: trading is locked after a loss limit was reached");
  // Unchanged, so the order was refused before any request was made to the terminal.
  EXPECT_EQ(ea.trade_requests(), requests);
}

// Waiting requests are told apart by symbol and timeframe, not by id or count. rates_b therefore
// takes the place of rates_a, while rates_c on M5 waits beside it.
TEST(bridge_ea, RatesWaitForTheTerminalsHistoryAndARepeatedRequestReplacesTheWaitingOne) {
  Bridge bridge;
  ea_cpp::ExpertAdvisor ea(ea_options(bridge.port()));
  ea.set_quote("EURUSD", 1.1, 1.1001);
  ea.set_history_ready("EURUSD", false);
  ASSERT_TRUE(wait_ready(bridge));
  send(bridge, R"({"type":"GET_RATES","requestId":"rates_a","symbol":"EURUSD","timeframe":"M1","count":3})");
  send(bridge, R"({"type":"GET_RATES","requestId":"rates_b","symbol":"EURUSD","timeframe":"M1","count":4})");
  // Another timeframe is another request.
  send(bridge, R"({"type":"GET_RATES","requestId":"rates_c","symbol":"EURUSD","timeframe":"M5","count":2})");
  send(bridge, R"({"type":"GET_ALERTS"})");
  // Commands are answered in order, so this shows that all three requests were taken while the
  // history was still withheld. Without it, rates_a could be answered before rates_b arrived to
  // replace it.
  ASSERT_TRUE(bridge.next_event<protocol::Alerts>());
  ea.set_history_ready("EURUSD", true);

  std::map<std::string, std::size_t> answers;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (answers.size() < 2) {
    const auto m = bridge.next_message(deadline);
    if (!m) break;
    if (const auto* r = as<protocol::Rates>(*m)) answers[r->request_id] = r->bars.size();
  }
  // Comparing the whole map also catches an answer to rates_a, which would stand in it as a key of
  // its own.
  EXPECT_EQ(answers, (std::map<std::string, std::size_t>{{"rates_b", 4}, {"rates_c", 2}}));
  // Nothing for the replaced request, even after a later answer.
  send(bridge, R"({"type":"GET_RATES","requestId":"rates_d","symbol":"EURUSD","timeframe":"M1","count":1})");
  // Takes the next rates of any id. A predicate for rates_d would silently skip a late answer to
  // rates_a.
  const auto later = bridge.next_event<protocol::Rates>();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->request_id, "rates_d");
}

TEST(bridge_ea, TheCatalogueComesInChunksOfFourHundred) {
  Bridge bridge;
  auto options = ea_options(bridge.port());
  options.extra_symbols = 796;  // 800 in all: the last chunk holds none
  ea_cpp::ExpertAdvisor ea(options);
  ASSERT_TRUE(bridge.next_event<protocol::BridgeStatus>([](auto& s) { return s.mt5_connected; }, 10s));
  send(bridge, R"({"type":"GET_SYMBOLS","requestId":"symbols_9"})");
  std::vector<std::pair<std::size_t, bool>> chunks;
  // Reads until a chunk says it is the last, so 800 names give 400, 400 and an empty closing
  // chunk. A count that divides evenly is the case where the end cannot be told from a short
  // chunk.
  while (chunks.empty() || !chunks.back().second) {
    const auto s = bridge.next_event<protocol::Symbols>(5000ms);
    if (!s) break;
    EXPECT_EQ(s->request_id, "symbols_9");
    chunks.emplace_back(s->items.size(), s->done);
  }
  EXPECT_EQ(chunks, (std::vector<std::pair<std::size_t, bool>>{{400, false}, {400, false}, {0, true}}));
}

// A listener standing in for the web relay, one connection, lines read as they come.
class RelayStandIn {
 public:
  // The port is left at 0 so that the system picks a free one, which `getsockname` then reads
  // back. The checks are EXPECTs because an ASSERT contains a return that a constructor does not
  // allow.
  RelayStandIn() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // From here on the system completes a connection by itself, so the Expert Advisor can connect
    // before the test first calls `read_until`, which does the accepting.
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RelayStandIn() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // The next line with `needle`, none within `timeout`.
  std::optional<std::string> read_until(std::string_view needle, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Empties the buffer before waiting on the socket. Lines without the needle are thrown away,
      // so a test must ask for lines in the order they arrive.
      for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.find(needle) != std::string::npos) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      // Waits on the listener until there is a connection and on the connection afterwards, so
      // accepting and reading share one deadline.
      pollfd p{peer_ >= 0 ? peer_ : fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      if (peer_ < 0) {
        peer_ = ::accept(fd_, nullptr, nullptr);
        continue;
      }
      char chunk[65536];
      const ssize_t n = ::recv(peer_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      // A read can end in the middle of a line. The rest stays in the buffer until the next read
      // completes it.
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Works only after a `read_until` that accepted the connection, as `peer_` is -1 before that and
  // the send fails. MSG_NOSIGNAL turns a closed connection into a failed check instead of a signal
  // that ends the whole test program.
  void send_line(const std::string& line) { ASSERT_EQ(::send(peer_, (line + "\n").data(), line.size() + 1, MSG_NOSIGNAL), static_cast<ssize_t>(line.size() + 1)); }

 private:
  int fd_;
  int peer_ = -1;
  std::uint16_t port_ = 0;
  std::string buffer_;
};

// The Expert Advisor serves two connections here, the bridge and the relay. An alert set through
// one must show in the list the other receives, while a history request is answered where it was
// asked.
TEST(bridge_ea, TheRelayGetsItsTokenAndAnAlertSetThereReachesTheProgram) {
  Bridge bridge;
  RelayStandIn relay;
  auto options = ea_options(bridge.port());
  options.cloud_host = "127.0.0.1";
  options.cloud_port = relay.port();
  options.cloud_token = "ea-token-1";
  ea_cpp::ExpertAdvisor ea(options);
  ea.set_quote("EURUSD", 1.1, 1.1001);
  const auto hello = relay.read_until("HELLO");
  ASSERT_TRUE(hello);
  // Compared as a whole line, so a renamed, reordered or additional field fails too.
  EXPECT_EQ(*hello, R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":42,"cloudToken":"ea-token-1"})");
  ASSERT_TRUE(relay.read_until("ACCOUNT_HEARTBEAT"));
  ASSERT_TRUE(wait_ready(bridge));

  // Written straight to the socket and so not checked by `command`. It leaves out fields that the
  // table's alerts spell out, and the Expert Advisor has to accept it all the same.
  relay.send_line(R"({"type":"SET_ALERT","id":"r1","symbol":"EURUSD","kind":"PRICE","condition":"CROSS","level":1.2})");
  EXPECT_TRUE(bridge.next_event<protocol::Alerts>([](auto& a) { return a.items.size() == 1 && a.items[0].id == "r1"; }, 5s));
  // An answer goes to the connection that asked.
  relay.send_line(R"({"type":"GET_HISTORY","requestId":"relay_hist","fromTimestamp":0,"toTimestamp":0})");
  ASSERT_TRUE(relay.read_until("relay_hist"));
}

}  // namespace
