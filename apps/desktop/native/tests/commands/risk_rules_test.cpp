// The rules commands through the dispatcher's table, against an engine whose Risk Guard sits on a
// temporary SQLite file and a cloud sync service whose web service is the loopback stand-in:
// reading both views, saving for the account the form showed (stricter at once, looser pending),
// signed out straight to the Risk Guard and signed in through the web service, the account guard
// before and during the request, invalid discipline rules and the max-drawdown reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <future>

#include "commands/cloud_fixture.hpp"
#include "commands/risk_rules.hpp"

namespace varnello::desktop {
namespace {

namespace cloud_sync = mt5_bridge_core::cloud_sync;
using cloud_sync::kAccountChangedWhileSaving;
using ipc::Answer;
using varnello::cloud_sim::Fault;
using mt5_bridge_core::mt5_server::testing::kNow;
using mt5_bridge_core::risk_guard::kSecsPerDay;

// The account follow() selects, so a save body must carry the text 42 to pass the account guard
// afterwards; 43, 7 and 12345678 serve as accounts that do not match.
constexpr std::int64_t kLogin = 42;
// Rules as the form sends them: all eleven keys.
constexpr std::string_view kFormRules =
    R"({"dailyLossLimitUsd":300.0,"maxLossLimitUsd":800.0,"maxRiskPerTradePct":2.0,"autoFlattenOnBreach":true,)"
    R"("newsFilterEnabled":false,"newsBufferMinutes":10,"requireStopLoss":true,"maxOpenRiskPct":0.0,)"
    R"("lossStreakLimit":0,"lossStreakPauseMinutes":60,"blockAveragingDown":false})";
// Compared character for character with the commands' answers, so key order and number format
// (50.0, not 50) are part of what is checked.
constexpr std::string_view kDefaultDiscipline =
    R"({"stopLossMode":"free","breakevenAtR":1.0,"trailAfterPct":50.0,"noWideningStopLoss":false,)"
    R"("lockTakeProfit":false,"confirmManualClose":false,"maxTradesPerDay":0})";

// Builds the form's rules with another daily limit by replacing text. The searched text must occur
// in kFormRules exactly as written: if the search fails, replace() gets npos and throws
// std::out_of_range.
std::string with_daily(double daily) {
  std::string rules(kFormRules);
  const std::string key = R"("dailyLossLimitUsd":300.0)";
  // One decimal is forced because the result is also compared with answers: 50 must become 50.0,
  // as the commands write it.
  rules.replace(rules.find(key), key.size(), fmt::format(R"("dailyLossLimitUsd":{:.1f})", daily));
  return rules;
}

// A text member of a JSON object, empty when there is none.
std::string text_field(std::string_view body, std::string_view key) {
  mt5_bridge_core::json::Parser parser;
  auto value = parser.parse(body);
  // A body that does not parse gives the same empty text as an absent member.
  if (!value) return {};
  auto found = mt5_bridge_core::json::find_field(*value, key, "a map");
  std::string out;
  if (found && *found) (void)mt5_bridge_core::json::read_value(**found, out);
  return out;
}

class RulesCommands : public testing::CloudCommands {
 protected:
  // Runs a coroutine on the bridge's io context and blocks the calling thread until it finishes.
  // The caller must not be on the thread that runs that context, or the wait would never end.
  template <class T>
  T await(asio::awaitable<T> work) {
    std::promise<T> done;
    // The completion handler refers to the local promise, which stays alive because get() keeps
    // this function from returning before the value is set.
    asio::co_spawn(bridge_.io(), std::move(work), [&](std::exception_ptr, T value) { done.set_value(std::move(value)); });
    return done.get_future().get();
  }
  // Signs in at the loopback web service and stores the sign-in, as the account panel does.
  void sign_in() {
    // Sign-in takes two steps: the password login gives a session token, which is then exchanged
    // for the bridge token that gets stored. An ASSERT here leaves just this function, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(sim_.start());
    sim_.add_account({"trader@example.com", "correct horse", true});
    const auto& client = state_.cloud.client();
    auto login = await(client.post_public(sim_.base_url(), "/api/v1/auth/login",
                                          R"({"email":"trader@example.com","password":"correct horse"})"));
    ASSERT_TRUE(login && login->status == 200) << (login ? login->body : login.error().message);
    const std::string session = text_field(login->body, "token");
    cloud_sync::HttpRequest exchange;
    exchange.method = cloud_sync::HttpMethod::post;
    exchange.url = sim_.base_url() + "/api/v1/auth/bridge-token";
    // The exchange is authorised with the session token under the Bearer scheme; the rules
    // requests sent later use the Bridge scheme instead.
    exchange.authorization = cloud_sync::SecretText("Bearer " + session);
    auto bridge = await(client.send(exchange));
    ASSERT_TRUE(bridge && bridge->status == 200);
    const std::string token = text_field(bridge->body, "bridgeToken");
    // From this point the update commands take the signed-in path through the web service, so a
    // test that wants the direct path must not call sign_in().
    ASSERT_TRUE(state_.cloud.store().save_config({sim_.base_url(), "trader@example.com", cloud_sync::SecretText(token)}));
  }
  // The PUT requests the web service got on `path`.
  std::vector<varnello::cloud_sim::RecordedRequest> puts(std::string_view path) const {
    // Keeps the order in which the requests are listed, so back() on the result gives the latest
    // matching one.
    std::vector<varnello::cloud_sim::RecordedRequest> out;
    for (auto& r : sim_.requests())
      if (r.method == "PUT" && r.path == path) out.push_back(r);
    return out;
  }

  // Returns the text even when the answer is an error. The EXPECT records the failure without
  // stopping, and the caller's own comparison then shows what came back.
  std::string ok(std::string command, std::string body = "{}") {
    const Answer a = call(std::move(command), std::move(body));
    EXPECT_EQ(a.kind, Answer::Kind::json) << a.text;
    return a.text;
  }
  std::string error(std::string command, std::string body = "{}") {
    const Answer a = call(std::move(command), std::move(body));
    EXPECT_EQ(a.kind, Answer::Kind::error) << a.text;
    return a.text;
  }
  // Both arguments are pasted in as raw JSON, with doubled braces as fmt's escape for single ones.
  // So "42" becomes the number 42, "\"42\"" a JSON string, and the default a null account, meaning
  // the form showed none.
  static std::string save(std::string_view rules, std::string_view account = "null") {
    return fmt::format(R"({{"account":{},"rules":{}}})", account, rules);
  }
  // The account followed and evaluated once at `broker_now`, as an account update does.
  void follow(std::int64_t broker_now, double equity) {
    // One guard object is held for the three calls and let go on return, before the test sends its
    // next command.
    auto guard = bridge_.engine().lock_risk_guard();
    guard->set_server_offset(0);
    // The account is selected before it is evaluated; from then on the views report accountLogin
    // 42 instead of null.
    guard->select_account(kLogin);
    (void)guard->evaluate_account(kLogin, broker_now, equity);
  }
  // The first account update of the next broker day, the machine's clock moved with it.
  void next_day(double equity) {
    // Clock and broker time move by the same day, so the two agree. The broker time is counted
    // from kNow rather than from the last update, so this fits one call per test, after
    // follow(kNow, ...): a second call would move the clock again but repeat the same broker time.
    bridge_.clock().advance(kSecsPerDay);
    (void)bridge_.engine().lock_risk_guard()->evaluate_account(kLogin, kNow + kSecsPerDay, equity);
  }

};

TEST_F(RulesCommands, ViewsShowTheAccountTheRulesInForceAndThePendingRules) {
  // The built-in rules in full, both loss limits at 0.0, which means off. The whole answer is
  // compared, so a new rule or another key order fails here.
  const std::string defaults =
      R"({"dailyLossLimitUsd":0.0,"maxLossLimitUsd":0.0,"maxRiskPerTradePct":2.0,"autoFlattenOnBreach":true,)"
      R"("newsFilterEnabled":false,"newsBufferMinutes":10,"requireStopLoss":true,"maxOpenRiskPct":0.0,)"
      R"("lossStreakLimit":0,"lossStreakPauseMinutes":60,"blockAveragingDown":false})";
  EXPECT_EQ(ok("get_risk_rules"), R"({"accountLogin":null,"rules":)" + defaults + R"(,"pendingRules":null})");
  EXPECT_EQ(ok("get_discipline_rules"), fmt::format(R"({{"accountLogin":null,"rules":{},"pendingRules":null}})", kDefaultDiscipline));
  // Following an account changes the login in both views without any save in between.
  follow(kNow, 10'000);
  EXPECT_THAT(ok("get_risk_rules"), ::testing::StartsWith(R"({"accountLogin":42,"rules":)"));
  EXPECT_THAT(ok("get_discipline_rules"), ::testing::StartsWith(R"({"accountLogin":42,"rules":)"));
}

TEST_F(RulesCommands, SignedOutSavesGoStraightToTheRiskGuardForTheAccountTheFormShowed) {
  // No account followed and none expected: the machine-wide rules, in force at once (limits were off).
  EXPECT_EQ(ok("update_risk_rules", save(kFormRules)),
            fmt::format(R"({{"accountLogin":null,"rules":{},"pendingRules":null}})", kFormRules));
  // The key may be left out as well.
  EXPECT_THAT(ok("update_risk_rules", fmt::format(R"({{"rules":{}}})", kFormRules)), ::testing::HasSubstr(R"("pendingRules":null)"));

  // A form that showed an account the Risk Guard does not follow changes nothing.
  EXPECT_EQ(error("update_risk_rules", save(with_daily(100), "12345678")), kAccountChangedWhileSaving);
  // The discipline command has the same account guard as the risk command, and gives the same
  // message.
  EXPECT_EQ(error("update_discipline_rules", save(kDefaultDiscipline, "12345678")), kAccountChangedWhileSaving);
  follow(kNow, 10'000);
  // The form's null matched while no account was followed; now that 42 is, the same null is a
  // mismatch and is refused.
  EXPECT_EQ(error("update_risk_rules", save(with_daily(100))), kAccountChangedWhileSaving);
  EXPECT_EQ(error("update_risk_rules", save(with_daily(100), "43")), kAccountChangedWhileSaving);
  // The 300 saved machine-wide is still in force, now with account 42 followed, so none of the
  // refused saves with a limit of 100 got through.
  EXPECT_EQ(bridge_.engine().lock_risk_guard()->rules().daily_loss_limit_usd, 300);

  // Tighter: in force now. Looser: shown as pending, the rules in force kept.
  EXPECT_EQ(ok("update_risk_rules", save(with_daily(50), "42")),
            fmt::format(R"({{"accountLogin":42,"rules":{},"pendingRules":null}})", with_daily(50)));
  // The comparison is with the rules in force: 300 to 50 was tighter and applied at once, while 50
  // to 500 is looser, so 50 stays and 500 is held as pending.
  EXPECT_EQ(ok("update_risk_rules", save(with_daily(500), "42")),
            fmt::format(R"({{"accountLogin":42,"rules":{},"pendingRules":{}}})", with_daily(50), with_daily(500)));
  EXPECT_THAT(ok("get_risk_rules"), ::testing::HasSubstr(fmt::format(R"("pendingRules":{})", with_daily(500))));

  // The pending rules come into force with the first account update of the next broker day.
  next_day(10'000);
  EXPECT_EQ(ok("get_risk_rules"), fmt::format(R"({{"accountLogin":42,"rules":{},"pendingRules":null}})", with_daily(500)));
}

// Numbers far beyond any real use are refused before anything is sent or changed; the edges of
// each range, and 0 or less for "off", are still taken.
TEST_F(RulesCommands, RiskSavesWithNumbersOutOfRangeAreRefused) {
  // Swaps one key and value in the form's text. The first argument must match kFormRules exactly,
  // spelling and number format included, or replace() throws std::out_of_range.
  auto with = [](std::string_view key_value, std::string_view replacement) {
    std::string rules(kFormRules);
    rules.replace(rules.find(key_value), key_value.size(), replacement);
    return rules;
  };
  struct Case {
    std::string rules;
    const char* error;  // none: taken
  };
  // The refused cases have to come before the taken ones: after each refusal the Risk Guard is
  // expected to hold its default rules, which is no longer so once a save is taken, since
  // kFormRules already sets a daily limit of 300. The first value is the smallest 64-bit integer,
  // which has no positive counterpart, so a range check that negates it would overflow.
  const Case cases[] = {
      {with(R"("lossStreakPauseMinutes":60)", R"("lossStreakPauseMinutes":-9223372036854775808)"),
       "Loss streak pause must be between -10080 and 10080 minutes"},
      {with(R"("lossStreakPauseMinutes":60)", R"("lossStreakPauseMinutes":10081)"),
       "Loss streak pause must be between -10080 and 10080 minutes"},
      {with(R"("lossStreakLimit":0)", R"("lossStreakLimit":1001)"), "Loss streak limit must be between -1000 and 1000 trades"},
      {with(R"("newsBufferMinutes":10)", R"("newsBufferMinutes":-1441)"), "News buffer must be between -1440 and 1440 minutes"},
      {with(R"("dailyLossLimitUsd":300.0)", R"("dailyLossLimitUsd":1e13)"),
       "Daily loss limit must be a finite amount of at most 1000000000000"},
      {with(R"("maxLossLimitUsd":800.0)", R"("maxLossLimitUsd":-1e300)"),
       "Max loss limit must be a finite amount of at most 1000000000000"},
      {with(R"("maxRiskPerTradePct":2.0)", R"("maxRiskPerTradePct":100.5)"), "Max risk per trade must be between -100 and 100%"},
      {with(R"("maxOpenRiskPct":0.0)", R"("maxOpenRiskPct":-101)"), "Max open risk must be between -100 and 100%"},
      {with(R"("lossStreakPauseMinutes":60)", R"("lossStreakPauseMinutes":10080)"), nullptr},
      {with(R"("maxOpenRiskPct":0.0)", R"("maxOpenRiskPct":-100)"), nullptr},
      {with(R"("dailyLossLimitUsd":300.0)", R"("dailyLossLimitUsd":-1)"), nullptr},
  };
  for (const Case& c : cases) {
    if (c.error) {
      EXPECT_EQ(error("update_risk_rules", save(c.rules)), c.error) << c.rules;
      EXPECT_EQ(bridge_.engine().lock_risk_guard()->rules(), mt5_bridge_core::state_store::RiskRules{}) << c.rules;
    } else {
      // Being taken is enough here: 10080 minutes and -100% sit exactly on the edge of their
      // ranges, and -1 is a daily limit that counts as off.
      EXPECT_THAT(ok("update_risk_rules", save(c.rules)), ::testing::HasSubstr(R"("accountLogin":null)")) << c.rules;
    }
  }
}

TEST_F(RulesCommands, DisciplineSavesAreValidatedFirstAndLooserOnesWait) {
  struct Case {
    const char* rules;
    const char* error;
  };
  // These bodies name just the rules under test, so a discipline rule may be left out, unlike a
  // risk rule. The first case breaks two ranges, 25 R and 150%, and the breakeven message wins
  // because that check comes first. In the third, 0.5 lies within 0 to 100 but is refused because
  // the afterProgress mode asks for at least 1.
  const Case invalid[] = {
      {R"({"breakevenAtR":25,"trailAfterPct":150})", "Breakeven trigger must be between 0 and 20 R"},
      {R"({"trailAfterPct":100.5})", "Trailing start must be between 0 and 100% of the way to take-profit"},
      {R"({"stopLossMode":"afterProgress","trailAfterPct":0.5})", "Trailing start must be at least 1% of the way to take-profit"},
      {R"({"maxTradesPerDay":101})", "Max trades per day must be between 0 and 100"},
  };
  // Refused before the account is looked at: even a form of another account gets the rule's message.
  for (const Case& c : invalid) EXPECT_EQ(error("update_discipline_rules", save(c.rules, "7")), c.error) << c.rules;
  EXPECT_EQ(ok("get_discipline_rules"), fmt::format(R"({{"accountLogin":null,"rules":{},"pendingRules":null}})", kDefaultDiscipline));

  follow(kNow, 10'000);
  // Tighter than the defaults in four places: a fixed stop-loss, no widening, confirmed manual
  // closes and a cap of 3 trades where 0 meant no cap. Nothing is looser, so the whole set applies
  // at once.
  const std::string strict =
      R"({"stopLossMode":"fixed","breakevenAtR":1.0,"trailAfterPct":50.0,"noWideningStopLoss":true,)"
      R"("lockTakeProfit":false,"confirmManualClose":true,"maxTradesPerDay":3})";
  EXPECT_EQ(ok("update_discipline_rules", save(strict, "42")),
            fmt::format(R"({{"accountLogin":42,"rules":{},"pendingRules":null}})", strict));
  // Back to free with no cap: looser, so it waits; the stricter rules stay in force.
  EXPECT_EQ(ok("update_discipline_rules", save(kDefaultDiscipline, "42")),
            fmt::format(R"({{"accountLogin":42,"rules":{},"pendingRules":{}}})", strict, kDefaultDiscipline));
  // Looks at the Risk Guard itself, not at the answer text: the default set would turn
  // confirmation off, and it is still on.
  EXPECT_TRUE(bridge_.engine().lock_risk_guard()->discipline().rules().confirm_manual_close);
}

TEST_F(RulesCommands, ArgumentsThatDoNotReadAreRefusedBeforeTheCommandRuns) {
  struct Case {
    const char* command;
    std::string body;
    const char* error;
  };
  // Arguments are read strictly. Risk rules need their keys, and the first absent one is named; an
  // account must be a whole number or null, so neither "42" in quotes nor 4.5 is converted;
  // variant names are case-sensitive; and an explicit null does not stand for a default, although
  // leaving a discipline key out is allowed.
  const Case cases[] = {
      {"update_risk_rules", R"({"account":null})", "invalid args `rules` for command `update_risk_rules`: command update_risk_rules missing required key rules"},
      {"update_risk_rules", R"({"account":null,"rules":{}})", "invalid args `rules` for command `update_risk_rules`: missing field `dailyLossLimitUsd`"},
      {"update_risk_rules", save(kFormRules, "\"42\""), "invalid args `account` for command `update_risk_rules`: invalid type: string"},
      {"update_risk_rules", save(kFormRules, "4.5"), "invalid args `account` for command `update_risk_rules`: invalid type: floating point"},
      {"update_discipline_rules", save(R"({"stopLossMode":"Fixed"})"), "invalid args `rules` for command `update_discipline_rules`: unknown variant `Fixed`"},
      {"update_discipline_rules", save(R"({"maxTradesPerDay":null})"), "invalid args `rules` for command `update_discipline_rules`: invalid type: null"},
  };
  // Prefixes are compared, which leaves room for detail after the part that names the argument and
  // the reason.
  for (const Case& c : cases) EXPECT_THAT(error(c.command, c.body), ::testing::StartsWith(c.error)) << c.body;
  EXPECT_EQ(bridge_.engine().lock_risk_guard()->rules(), mt5_bridge_core::state_store::RiskRules{});
}

// Walks through the refusals in turn: no account update yet, no lock, positions open, still the
// same broker day. Each step removes one obstacle so that the next becomes visible.
TEST_F(RulesCommands, TheMaxDrawdownLockIsResetOnlyOnALaterBrokerDayWithNothingOpen) {
  EXPECT_EQ(error("reset_max_drawdown_lock"), "Risk Guard is waiting for the first account update from MT5");
  follow(kNow, 10'000);
  EXPECT_EQ(error("reset_max_drawdown_lock"), "There is no max-drawdown lock to reset");

  mt5_bridge_core::state_store::RiskRules rules;
  // The account starts at 10,000, so the update at 9,100 is a loss of 900, past this limit of 800,
  // and sets the permanent lock.
  rules.max_loss_limit_usd = 800;
  rules.auto_flatten_on_breach = false;
  bridge_.engine().lock_risk_guard()->set_rules(rules);
  const mt5_bridge_core::protocol::PositionItem open{.ticket = 7, .symbol = "EURUSD", .side = mt5_bridge_core::protocol::OrderSide::buy,
                                                   .volume = 0.1, .open_price = 1.1, .sl = 1.09, .tp = 0, .profit = -900, .swap = 0, .open_time = kNow};
  {
    // The inner block ends the hold on the Risk Guard before the reset command runs, since that
    // command works on the same Risk Guard.
    auto guard = bridge_.engine().lock_risk_guard();
    (void)guard->evaluate_account(kLogin, kNow + 60, 9'100);
    ASSERT_TRUE(guard->state()->permanent_lock);
    guard->update_positions({open});
  }
  // The broker day has not changed either, so this message also shows that open positions are
  // checked before the day.
  EXPECT_EQ(error("reset_max_drawdown_lock"), "Close all open positions before resetting the max-drawdown lock");
  bridge_.engine().lock_risk_guard()->update_positions({});
  EXPECT_EQ(error("reset_max_drawdown_lock"), "A max-drawdown lock can only be reset from the next broker day");

  // Equity stays at 9,100: the reset depends on the day and on nothing being open, not on the loss
  // being won back.
  next_day(9'100);
  // A successful reset has no value to return, which reads as JSON null.
  EXPECT_EQ(ok("reset_max_drawdown_lock"), "null");
  EXPECT_FALSE(bridge_.engine().lock_risk_guard()->state()->permanent_lock);
  // The lock is really gone: a second reset gets the same refusal as an account that was never
  // locked.
  EXPECT_EQ(error("reset_max_drawdown_lock"), "There is no max-drawdown lock to reset");
}

TEST_F(RulesCommands, SignedInSavesGoToTheWebServiceFirstAndTheRiskGuardAppliesItsAnswer) {
  // Signing in comes before the saves, because the stored sign-in is what sends them through the
  // web service.
  ASSERT_NO_FATAL_FAILURE(sign_in());
  // No account followed: the bare path, and the answer (a changed limit) is what applies.
  sim_.fault("PUT", "/api/v1/risk-rules", Fault{.status = 200, .body = with_daily(120)});
  // The form sent 300 and the service answered 120; 120 ends up in force, so it is the answer that
  // is applied and not the form.
  EXPECT_EQ(ok("update_risk_rules", save(kFormRules)),
            fmt::format(R"({{"accountLogin":null,"rules":{},"pendingRules":null}})", with_daily(120)));
  auto sent = puts("/api/v1/risk-rules");
  ASSERT_EQ(sent.size(), 1u);
  // With no account followed the request has no query at all; once one is followed, its login goes
  // into the account parameter.
  EXPECT_TRUE(sent[0].query.empty());
  EXPECT_EQ(sent[0].body, kFormRules);
  EXPECT_THAT(sent[0].header("Authorization").value_or(""), ::testing::StartsWith("Bridge "));

  follow(kNow, 10'000);
  // A snapshot of the view, with the limit of 120, against which each refused save is compared.
  const std::string in_force = ok("get_risk_rules");
  struct Case {
    const char* what;
    Fault fault;
    std::string error;
  };
  // Two ways an answer can fail: a status that refuses, whose reason is passed on to the user, and
  // a 200 whose limit is the string "50" where a number is needed. Success by status alone is not
  // enough to change the rules.
  const Case refused[] = {
      {"a 422 with the service's reason", Fault{.status = 422, .body = R"({"error":"Daily loss limit is above your plan's maximum"})"},
       "Cloud API error (422): Daily loss limit is above your plan's maximum"},
      {"a 2xx that is not rules", Fault{.status = 200, .body = R"({"dailyLossLimitUsd":"50"})"}, "Unexpected cloud API response: "},
  };
  for (const Case& c : refused) {
    sim_.fault("PUT", "/api/v1/risk-rules", c.fault);
    EXPECT_THAT(error("update_risk_rules", save(with_daily(50), "42")), ::testing::StartsWith(c.error)) << c.what;
    EXPECT_EQ(ok("get_risk_rules"), in_force) << c.what;
  }
  EXPECT_EQ(puts("/api/v1/risk-rules").back().query.find("account")->second, "42");

  // The service keeps what it was sent; a looser answer waits for the next broker day.
  EXPECT_EQ(ok("update_risk_rules", save(with_daily(50), "42")),
            fmt::format(R"({{"accountLogin":42,"rules":{},"pendingRules":null}})", with_daily(50)));
  // 90 is lower than the 120 in force earlier, but looser than the current 50, so it becomes
  // pending.
  EXPECT_EQ(ok("update_risk_rules", save(with_daily(90), "42")),
            fmt::format(R"({{"accountLogin":42,"rules":{},"pendingRules":{}}})", with_daily(50), with_daily(90)));

  // A form of another account sends nothing.
  const std::size_t before = puts("/api/v1/risk-rules").size();
  // The account is checked before the request goes out; the unchanged PUT count proves it, where
  // the message alone could also come from the check after the answer.
  EXPECT_EQ(error("update_risk_rules", save(with_daily(10), "12345678")), kAccountChangedWhileSaving);
  EXPECT_EQ(puts("/api/v1/risk-rules").size(), before);
}

// Covers the second account check, the one made after the answer arrives. The form's 42 is right
// when the request is sent and wrong by the time the rules would be applied.
TEST_F(RulesCommands, AnAccountSwitchDuringTheRequestLeavesTheRiskGuardAsItWas) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  follow(kNow, 10'000);
  const std::string in_force = ok("get_risk_rules");
  // The web service takes the rules while the Risk Guard turns to another account.
  const auto switch_account = [this] { bridge_.engine().lock_risk_guard()->select_account(43); };
  sim_.fault("PUT", "/api/v1/risk-rules", Fault{.status = 200, .body = with_daily(50), .while_outstanding = switch_account});
  EXPECT_EQ(error("update_risk_rules", save(with_daily(50), "42")), kAccountChangedWhileSaving);
  // One recorded PUT shows the refusal came after sending; a refusal by the first check would have
  // left none.
  ASSERT_EQ(puts("/api/v1/risk-rules").size(), 1u);
  // Back to 42 before comparing, because the view includes the login and the snapshot was taken
  // for this account. It also lets the discipline save below pass the first check.
  bridge_.engine().lock_risk_guard()->select_account(42);
  EXPECT_EQ(ok("get_risk_rules"), in_force);

  const std::string strict = R"({"stopLossMode":"fixed","breakevenAtR":1.0,"trailAfterPct":50.0,"noWideningStopLoss":true,)"
                             R"("lockTakeProfit":false,"confirmManualClose":false,"maxTradesPerDay":0})";
  sim_.fault("PUT", "/api/v1/discipline-rules", Fault{.status = 200, .body = strict, .while_outstanding = switch_account});
  EXPECT_EQ(error("update_discipline_rules", save(strict, "42")), kAccountChangedWhileSaving);
  bridge_.engine().lock_risk_guard()->select_account(42);
  EXPECT_EQ(ok("get_discipline_rules"), fmt::format(R"({{"accountLogin":42,"rules":{},"pendingRules":null}})", kDefaultDiscipline));
}

TEST_F(RulesCommands, SignedInDisciplineRulesAreCheckedBeforeTheyAreSentAndTheAnswerAfter) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  follow(kNow, 10'000);
  EXPECT_EQ(error("update_discipline_rules", save(R"({"maxTradesPerDay":101})", "42")), "Max trades per day must be between 0 and 100");
  // No PUT was made, so the range check (101 against a cap of 100) runs before the web service is
  // involved.
  EXPECT_TRUE(puts("/api/v1/discipline-rules").empty());

  const std::string capped = R"({"stopLossMode":"free","breakevenAtR":1.0,"trailAfterPct":50.0,"noWideningStopLoss":false,)"
                             R"("lockTakeProfit":false,"confirmManualClose":true,"maxTradesPerDay":3})";
  EXPECT_EQ(ok("update_discipline_rules", save(capped, "42")), fmt::format(R"({{"accountLogin":42,"rules":{},"pendingRules":null}})", capped));
  const auto sent = puts("/api/v1/discipline-rules");
  ASSERT_EQ(sent.size(), 1u);
  // The service receives the rules exactly as the form gave them, with the account in the query
  // rather than in the body.
  EXPECT_EQ(sent[0].body, capped);
  EXPECT_EQ(sent[0].query.find("account")->second, "42");

  // The service answers rules the Risk Guard does not take: its check's message, nothing changes.
  sim_.fault("PUT", "/api/v1/discipline-rules", Fault{.status = 200, .body = R"({"breakevenAtR":50})"});
  // The rules sent were valid, so this message can only come from checking the answer, where 50 R
  // is above the limit of 20.
  EXPECT_EQ(error("update_discipline_rules", save(capped, "42")), "Breakeven trigger must be between 0 and 20 R");
  // The cap of 3 from the earlier save is still in force.
  EXPECT_THAT(ok("get_discipline_rules"), ::testing::HasSubstr(R"("maxTradesPerDay":3)"));
}

TEST_F(RulesCommands, AWebServiceThatCannotBeReachedChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const std::string in_force = ok("get_risk_rules");
  // The sign-in points at a port nobody listens on any more.
  std::uint16_t closed = 0;
  {
    asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes it at the end of the block, so
    // a later connection finds nobody listening.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    closed = acceptor.local_endpoint().port();
  }
  // Overwrites the stored address while staying signed in, so the saves below still take the web
  // path and do not fall back to the Risk Guard directly.
  ASSERT_TRUE(state_.cloud.store().save_config(
      {fmt::format("http://127.0.0.1:{}", closed), "trader@example.com", cloud_sync::SecretText("token")}));
  // No account is followed and the body says null, so the account check passes and the failure
  // comes from the connection.
  EXPECT_THAT(error("update_risk_rules", save(with_daily(50))), ::testing::StartsWith("Cannot reach cloud API: "));
  EXPECT_THAT(error("update_discipline_rules", save(kDefaultDiscipline)), ::testing::StartsWith("Cannot reach cloud API: "));
  EXPECT_EQ(ok("get_risk_rules"), in_force);
}

}  // namespace
}  // namespace varnello::desktop
