// The cloud features' routes: one handler per route, the signed-in user's state in memory. Paths
// carry ids ("{}" in a pattern is one path segment); every route needs the bridge token.

#include "feature_routes.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <span>
#include <string_view>

#include "mt5_bridge_core/cloud_sync/cloud_client.hpp"
#include "mt5_bridge_core/json/raw_json.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "routes.hpp"

namespace varnello::cloud_sim {

namespace json = mt5_bridge_core::json;
using User = FeatureState::User;
using Params = std::span<const std::string>;

namespace {

// UTC to the second in a fixed-width layout, so comparing two stamps as text orders them by time.
// Two stamps made within one second are equal.
std::string now_text() { return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::time(nullptr))); }

// Cuts 32 characters of a token into groups of 8-4-4-4-12. A token shorter than 20 characters
// would make substr() throw.
std::string uuid_text() {
  const std::string hex = new_token();
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20, 12));
}

Answer json_answer(std::string body, int status = 200) { return Answer{status, std::move(body)}; }
Answer no_content() { return Answer{204, ""}; }

// The whole text must be one decimal number: "42" and "-5" pass, while "", "12a", "+5" and a value
// too large for 64 bits give nothing.
std::optional<std::int64_t> number_in(std::string_view text) {
  std::int64_t out = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (fault != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Tells an absent key from an empty one: "?from=" gives an empty string, no "from" at all gives
// nothing.
std::optional<std::string> query_value(const RecordedRequest& request, std::string_view key) {
  const auto found = request.query.find(std::string(key));
  if (found == request.query.end()) return std::nullopt;
  return found->second;
}

// Rounds to two decimals with halves going up: 0.125 becomes 0.13, and -0.125 becomes -0.12.
double rounded(double value) { return std::floor(value * 100.0 + 0.5) / 100.0; }

// The elements and members of a parsed value, kept in a local: the range of a temporary's result
// would not outlive the loop's first step.
simdjson::dom::array elements(json::Value list) { return list.raw().get_array().value_unsafe(); }
// Unchecked: callers test is_object() first, because value_unsafe() does not report a wrong type.
simdjson::dom::object members(json::Value object) { return object.raw().get_object().value_unsafe(); }

// A member of a parsed object, when it is there.
std::optional<json::Value> member(json::Value object, std::string_view key) {
  // A failed lookup and a missing member look the same to the caller.
  auto found = json::find_field(object, key, "an object");
  if (!found || !*found) return std::nullopt;
  return **found;
}

template <class T>
std::optional<T> member_as(json::Value object, std::string_view key) {
  // A member of the wrong type counts as missing, so a caller's value_or() default covers both
  // cases.
  auto value = member(object, key);
  if (!value) return std::nullopt;
  T out{};
  if (!json::read_value(*value, out)) return std::nullopt;
  return out;
}

// The object's members except `skip`, then the writer's own; the result in the held JSON form.
template <class Extra>
std::string object_with_members(json::Value object, std::initializer_list<std::string_view> skip, Extra&& extra) {
  std::string text;
  json::Writer w(text);
  w.begin_object();
  for (auto [key, value] : members(object)) {
    // The members the writer adds must be in `skip`, or the object would hold them twice. For
    // example {"note":"x","account":9} saved under account 7 keeps "note" and gets "account": 7
    // from `extra`.
    if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
    w.key(key);
    w.raw(json::RawJson::read(json::Value(value))->text);
  }
  extra(w);
  w.end_object();
  // The joined text is parsed again so that RawJson sees one whole object, the added members
  // included.
  json::Parser parser;
  return json::RawJson::read(*parser.parse(text))->text;
}

// ---- the journal -------------------------------------------------------------------------------

void write_image(json::Writer& w, const std::string& id, const FeatureState::Image& image) {
  w.begin_object();
  json::write_field(w, "id", id);
  json::write_field(w, "account", image.account);
  json::write_field(w, "positionId", image.position_id);
  json::write_field(w, "kind", image.kind);
  json::write_field(w, "mime", image.mime);
  // Only the size is listed; the bytes themselves come from journal_image().
  w.key("size");
  w.uint64(image.bytes.size());
  json::write_field(w, "createdAt", image.created_at);
  w.end_object();
}

// Both ends are included, and a missing or empty bound leaves that side open. The comparison is on
// text, so a bound must have the layout of the trades' closeTime to sort by time.
bool in_range(const RecordedRequest& request, std::string_view close_time) {
  const auto from = query_value(request, "from");
  const auto to = query_value(request, "to");
  return (!from || from->empty() || close_time >= *from) && (!to || to->empty() || close_time <= *to);
}

// Every closed trade (and every entry without an uploaded trade) of the filter, with its entry and
// screenshots, newest close first.
Answer journal_list(State&, const RecordedRequest& request, User& user, Params) {
  // No account, 0 or text that is not a number all mean every account.
  const auto account = query_value(request, "account").and_then(number_in);
  using Key = std::pair<std::int64_t, std::int64_t>;
  // The pointers lead into user.trades, which must not change while `rows` is in use.
  std::vector<std::pair<Key, const FeatureState::Trade*>> rows;
  for (const auto& trade : user.trades) {
    if ((account && *account != 0 && trade.login != *account) || !in_range(request, trade.close_time)) continue;
    rows.emplace_back(Key{trade.login, trade.position_id}, &trade);
  }
  // Has to come before the journal-only rows are added: those carry a null trade, which this
  // comparison would dereference. They therefore follow after the sorted trades.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second->close_time > b.second->close_time; });
  for (const auto& [key, entry] : user.journal) {
    if (account && *account != 0 && key.first != *account) continue;
    // An entry whose trade is already a row is skipped here; the row picks it up by its key below.
    if (std::none_of(rows.begin(), rows.end(), [&](const auto& row) { return row.first == key; }))
      rows.emplace_back(key, nullptr);
  }
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("items");
  w.begin_array();
  for (const auto& [key, trade] : rows) {
    w.begin_object();
    w.key("entry");
    const auto entry = user.journal.find(key);
    // A trade nobody wrote about has a null entry, just as a journal-only row has a null trade.
    if (entry == user.journal.end()) w.null();
    else w.raw(entry->second);
    w.key("images");
    w.begin_array();
    for (const auto& [id, image] : user.images)
      if (image.account == key.first && image.position_id == key.second) write_image(w, id, image);
    w.end_array();
    w.key("trade");
    if (trade) w.raw(trade->json);
    else w.null();
    w.end_object();
  }
  w.end_array();
  w.key("setups");
  w.begin_array();
  w.end_array();
  w.end_object();
  return json_answer(std::move(body));
}

Answer journal_save(State&, const RecordedRequest& request, User& user, Params ids) {
  // The router lets a UUID through as an id too, so the number check is repeated here; zero and
  // negative ids are refused as well.
  const auto account = number_in(ids[0]);
  const auto position = number_in(ids[1]);
  if (!account || !position || *account <= 0 || *position <= 0) return error(404, "Unknown trade");
  json::Parser parser;
  auto entry = parser.parse(request.body);
  if (!entry || !entry->is_object()) return error(400, "A journal entry must be a JSON object");
  // The ids in the path win over those in the body, and the time is the server's own. The stored
  // entry is replaced as a whole, so members missing from the new body are gone.
  std::string saved = object_with_members(*entry, {"account", "positionId", "updatedAt"}, [&](json::Writer& w) {
    json::write_field(w, "account", *account);
    json::write_field(w, "positionId", *position);
    json::write_field(w, "updatedAt", now_text());
  });
  user.journal[{*account, *position}] = saved;
  return json_answer(std::move(saved));
}

Answer journal_images(State&, const RecordedRequest&, User& user, Params) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("items");
  w.begin_array();
  for (const auto& [id, image] : user.images) write_image(w, id, image);
  w.end_array();
  w.end_object();
  return json_answer(std::move(body));
}

Answer journal_image(State&, const RecordedRequest&, User& user, Params ids) {
  const auto found = user.images.find(ids[0]);
  if (found == user.images.end()) return error(404, "not found");
  // Sent with the image's own MIME type instead of the JSON default.
  return Answer{200, found->second.bytes, found->second.mime};
}

Answer journal_delete_image(State&, const RecordedRequest&, User& user, Params ids) {
  // erase() returns how many it removed, so deleting the same image twice gives 204 and then 404.
  if (user.images.erase(ids[0]) == 0) return error(404, "not found");
  return no_content();
}

// ---- the analytics summary ---------------------------------------------------------------------

// The "all" bucket of the trades of the filter, the accounts traded and the account asked for.
Answer analytics_summary(State&, const RecordedRequest& request, User& user, Params) {
  // Here 0 stands for all accounts, and an absent or unreadable value ends up as 0.
  const std::int64_t account = query_value(request, "account").and_then(number_in).value_or(0);
  std::size_t trades = 0;
  std::size_t wins = 0;
  std::size_t losses = 0;
  double net = 0;
  double profit = 0;
  double loss = 0;
  std::map<std::int64_t, std::size_t> per_login;
  for (const auto& trade : user.trades) {
    // Counted before the filter, so the "accounts" list shows every login with its full number of
    // trades whatever account or period is asked for.
    ++per_login[trade.login];
    if ((account != 0 && trade.login != account) || !in_range(request, trade.close_time)) continue;
    ++trades;
    net += trade.net;
    // A net of exactly 0 is a trade but neither a win nor a loss. Nets of 30, -10 and 0 give 3
    // trades, 1 win and 1 loss, so a win rate of 33.33 and a profit factor of 3.
    if (trade.net > 0) {
      ++wins;
      profit += trade.net;
    } else if (trade.net < 0) {
      ++losses;
      // Kept as a positive sum: a net of -10 adds 10. averageLoss puts the minus sign back when it
      // is written.
      loss -= trade.net;
    }
  }
  std::string body;
  json::Writer w(body);
  w.begin_object();
  json::write_field(w, "account", account);
  w.key("accounts");
  w.begin_array();
  for (const auto& [login, count] : per_login) {
    w.begin_object();
    json::write_field(w, "login", login);
    w.key("trades");
    w.uint64(count);
    w.end_object();
  }
  w.end_array();
  w.key("overall");
  w.begin_object();
  json::write_field(w, "key", "all");
  w.key("trades");
  w.uint64(trades);
  w.key("wins");
  w.uint64(wins);
  w.key("losses");
  w.uint64(losses);
  // Each ratio is guarded against a zero divisor and reports 0.0 then. A profit factor of 0 can
  // thus also mean that no trade lost.
  json::write_field(w, "winRatePct", trades ? rounded(100.0 * static_cast<double>(wins) / static_cast<double>(trades)) : 0.0);
  json::write_field(w, "netPnl", rounded(net));
  json::write_field(w, "grossProfit", rounded(profit));
  json::write_field(w, "grossLoss", rounded(loss));
  json::write_field(w, "profitFactor", loss > 0 ? rounded(profit / loss) : 0.0);
  json::write_field(w, "averageWin", wins ? rounded(profit / static_cast<double>(wins)) : 0.0);
  json::write_field(w, "averageLoss", losses ? rounded(-loss / static_cast<double>(losses)) : 0.0);
  json::write_field(w, "payoffRatio",
                    wins && losses ? rounded((profit / static_cast<double>(wins)) / (loss / static_cast<double>(losses)))
                                   : 0.0);
  w.end_object();
  // Only echoed: the period filter and the sums do not use the time zone.
  json::write_field(w, "timeZone", query_value(request, "tz").value_or("UTC"));
  w.end_object();
  return json_answer(std::move(body));
}

// ---- backtests ---------------------------------------------------------------------------------

Answer backtest_list(State&, const RecordedRequest&, User& user, Params) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("items");
  w.begin_array();
  // One parser serves all rounds. Parsing again invalidates the previous document in simdjson, so
  // `session` must not be used beyond its own round.
  json::Parser parser;
  for (const auto& [id, stored] : user.backtests) {
    const json::Value session = *parser.parse(stored);
    w.begin_object();
    // The list carries a summary only. Members the stored session lacks are left out rather than
    // written as null, and the trades shrink to the three figures below.
    for (std::string_view key : {"createdAt", "id", "initialBalance", "replayFrom", "replayTo", "symbol", "timeframe",
                                 "updatedAt"}) {
      if (auto value = member(session, key)) {
        w.key(key);
        w.raw(json::RawJson::read(*value)->text);
      }
    }
    std::uint64_t count = 0;
    std::uint64_t wins = 0;
    double net = 0;
    // Without a "trades" array the session is still listed, with zeros.
    if (auto list = member(session, "trades"); list && list->is_array()) {
      for (auto item : elements(*list)) {
        ++count;
        // An element that is no object still counts as a trade but adds nothing to the profit or
        // the wins.
        if (item.is_object()) {
          const double trade_net = member_as<double>(json::Value(item), "net").value_or(0);
          net += trade_net;
          if (trade_net > 0) ++wins;
        }
      }
    }
    w.key("tradeCount");
    w.uint64(count);
    w.key("wins");
    w.uint64(wins);
    json::write_field(w, "netProfit", rounded(net));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return json_answer(std::move(body));
}

Answer backtest_get(State&, const RecordedRequest&, User& user, Params ids) {
  const auto found = user.backtests.find(ids[0]);
  if (found == user.backtests.end()) return error(404, "not found");
  // The stored text goes out unchanged, trades included.
  return json_answer(found->second);
}

Answer backtest_save(State&, const RecordedRequest& request, User& user, Params ids) {
  json::Parser parser;
  auto session = parser.parse(request.body);
  if (!session || !session->is_object()) return error(400, "A backtest must be a JSON object");
  std::string created = now_text();
  if (const auto kept = user.backtests.find(ids[0]); kept != user.backtests.end()) {
    // A second parser is needed: `session` still points into the first one and is read again
    // below.
    json::Parser old;
    // Saving again keeps the first creation time; only updatedAt moves. The current time stands in
    // when the id is new or the stored member cannot be read.
    created = member_as<std::string>(*old.parse(kept->second), "createdAt").value_or(created);
  }
  // Whatever id or times the client sent are dropped: the id comes from the path, the times from
  // the server.
  std::string saved = object_with_members(*session, {"id", "createdAt", "updatedAt"}, [&](json::Writer& w) {
    json::write_field(w, "id", ids[0]);
    json::write_field(w, "createdAt", created);
    json::write_field(w, "updatedAt", now_text());
  });
  user.backtests[ids[0]] = saved;
  return json_answer(std::move(saved));
}

Answer backtest_delete(State&, const RecordedRequest&, User& user, Params ids) {
  if (user.backtests.erase(ids[0]) == 0) return error(404, "not found");
  // The notes are kept in a map of their own, so they have to go too; otherwise a session saved
  // later under the same id would inherit them.
  user.backtest_notes.erase(ids[0]);
  return no_content();
}

Answer backtest_notes(State&, const RecordedRequest&, User& user, Params ids) {
  // Checked first because the lookup in `backtest_notes` below adds an empty entry for an id it
  // does not know.
  if (!user.backtests.contains(ids[0])) return error(404, "not found");
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("items");
  w.begin_array();
  for (const auto& [position, note] : user.backtest_notes[ids[0]]) w.raw(note);
  w.end_array();
  w.end_object();
  return json_answer(std::move(body));
}

Answer backtest_note_save(State&, const RecordedRequest& request, User& user, Params ids) {
  if (!user.backtests.contains(ids[0])) return error(404, "not found");
  const auto position = number_in(ids[1]);
  // Covers a UUID in the position's place as well, which the router lets through.
  if (!position || *position <= 0) return error(404, "Unknown trade");
  json::Parser parser;
  auto note = parser.parse(request.body);
  if (!note || !note->is_object()) return error(400, "A journal entry must be a JSON object");
  std::string saved = object_with_members(*note, {"positionId", "updatedAt"}, [&](json::Writer& w) {
    json::write_field(w, "positionId", *position);
    json::write_field(w, "updatedAt", now_text());
  });
  // One note per position: a second save replaces the first.
  user.backtest_notes[ids[0]][*position] = saved;
  return json_answer(std::move(saved));
}

// ---- drawing templates and drawings -------------------------------------------------------------

Answer templates(State&, const RecordedRequest&, User& user, Params) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("templates");
  w.begin_array();
  for (const auto& [key, stored] : user.templates) w.raw(stored);
  w.end_array();
  w.end_object();
  return json_answer(std::move(body));
}

Answer template_put(State&, const RecordedRequest& request, User& user, Params) {
  json::Parser parser;
  auto value = parser.parse(request.body);
  if (!value || !value->is_object()) return error(400, "A template must be a JSON object");
  const auto tool = member_as<std::string>(*value, "tool");
  const auto kind = member_as<std::string>(*value, "kind");
  const auto style = member(*value, "style");
  if (!tool || !kind || !style) return error(400, "A template needs tool, kind and style");
  // The name is optional, and an empty one is a key of its own: a tool and kind can have one
  // unnamed template beside the named ones.
  const std::string name = member_as<std::string>(*value, "name").value_or("");
  std::string saved;
  json::Writer w(saved);
  // Written member by member, so anything else in the body is dropped, unlike in the journal and
  // the backtests, which keep unknown members.
  w.begin_object();
  json::write_field(w, "tool", *tool);
  json::write_field(w, "kind", *kind);
  json::write_field(w, "name", name);
  w.key("style");
  w.raw(json::RawJson::read(*style)->text);
  json::write_field(w, "updatedAt", now_text());
  w.end_object();
  user.templates[{*tool, *kind, name}] = saved;
  return json_answer(std::move(saved));
}

Answer template_delete(State&, const RecordedRequest& request, User& user, Params) {
  const auto tool = query_value(request, "tool");
  const auto kind = query_value(request, "kind");
  const auto name = query_value(request, "name");
  // `name` has to be present but may be empty: "name=" deletes the unnamed template.
  if (!tool || !kind || !name) return error(400, "tool, kind and name are required");
  // Deleting a template that does not exist is no error here, and the answer is 204 either way.
  user.templates.erase({*tool, *kind, *name});
  return no_content();
}

void write_drawing(json::Writer& w, const std::string& id, const FeatureState::Drawing& drawing) {
  w.begin_object();
  json::write_field(w, "id", id);
  json::write_field(w, "symbol", drawing.symbol);
  w.key("data");
  // `data` is stored as JSON text already, so it goes in raw; writing it as a string would quote
  // it.
  w.raw(drawing.data);
  json::write_field(w, "updatedAt", drawing.updated_at);
  w.end_object();
}

Answer drawings(State&, const RecordedRequest&, User& user, Params) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("drawings");
  w.begin_array();
  for (const auto& [id, drawing] : user.drawings) write_drawing(w, id, drawing);
  w.end_array();
  w.end_object();
  return json_answer(std::move(body));
}

// Applies the upserts first and the deletes after them, so an id in both lists ends up deleted.
// Each upsert and each delete that removes something takes the next number of
// state.features.changes. That counter is shared by all users, and feed() compares its numbers
// with a follower's cursor.
Answer drawings_sync(State& state, const RecordedRequest& request, User& user, Params) {
  json::Parser parser;
  auto value = parser.parse(request.body);
  if (!value || !value->is_object()) return error(400, "upserts and deletes must be lists");
  const auto upserts = member(*value, "upserts");
  const auto deletes = member(*value, "deletes");
  if (!upserts || !upserts->is_array() || !deletes || !deletes->is_array())
    return error(400, "upserts and deletes must be lists");
  FeatureState& f = state.features;
  // Taken once so that all drawings of one sync carry the time the answer reports.
  const std::string now = now_text();
  for (auto item : elements(*upserts)) {
    const json::Value drawing(item);
    if (!drawing.is_object()) return error(400, "A drawing must be a JSON object");
    const auto id = member_as<std::string>(drawing, "id");
    const auto symbol = member_as<std::string>(drawing, "symbol");
    const auto data = member(drawing, "data");
    if (!id || !symbol || !data) return error(400, "A drawing needs id, symbol and data");
    // The flag sits inside the client's own data; data that is no object, or has no boolean
    // "shared", is private.
    const bool shared = data->is_object() && member_as<bool>(*data, "shared").value_or(false);
    // Read before the next line overwrites the old drawing. contains() goes first because
    // operator[] would create an entry.
    const bool was_shared = user.drawings.contains(*id) && user.drawings[*id].shared;
    user.drawings[*id] = {*symbol, json::RawJson::read(*data)->text, now, ++f.changes, shared};
    // To a follower, a drawing no longer shared is a removed one. If the counter stood at 7, the
    // upsert and this removal both get 8, and a follower with cursor 7 is told of it.
    if (was_shared && !shared) user.removed_drawings.emplace_back(*id, f.changes);
  }
  for (auto item : elements(*deletes)) {
    std::string id;
    if (!json::read_value(json::Value(item), id)) return error(400, "deletes must be drawing ids");
    // Only an id that was there is noted and uses up a change number.
    if (user.drawings.erase(id) > 0) user.removed_drawings.emplace_back(id, ++f.changes);
  }
  // In fmt a doubled brace is a literal one, so this prints a JSON object with a single member.
  return json_answer(fmt::format(R"({{"updatedAt":"{}"}})", now));
}

// ---- mentor sharing ----------------------------------------------------------------------------

User* user_by_id(State& state, std::string_view id) {
  for (auto& [email, user] : state.features.users)
    if (user.id == id) return &user;
  return nullptr;
}

std::string_view email_of(State& state, const User& user) {
  // Compares addresses, not content: `user` has to be the object inside features.users, as a copy
  // would give an empty result. The view points at the map's key.
  for (const auto& [email, candidate] : state.features.users)
    if (&candidate == &user) return email;
  return {};
}

// Empty when the handle may be used, else why not.
std::string handle_fault(std::string_view handle) {
  // The length test has to stay first, since front() on an empty handle is undefined.
  if (handle.size() < 3 || handle.size() > 20) return "Use 3-20 characters.";
  if (!std::isalpha(static_cast<unsigned char>(handle.front()))) return "Start with a letter.";
  if (!std::all_of(handle.begin(), handle.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
    return "Use only letters, digits and _.";
  // The reserved word is refused anywhere in the handle and in any letter case.
  std::string lower(handle);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("varnello") != std::string::npos) return "That handle is reserved.";
  return {};
}

// Handles are told apart without regard to letter case.
bool same_handle(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool handle_taken(State& state, std::string_view handle, const User* except) {
  // `except` is the user who asks, so a mentor can save the profile again with the same handle or
  // only change its letter case.
  for (const auto& [email, user] : state.features.users)
    if (&user != except && user.mentor && same_handle(user.mentor->handle, handle)) return true;
  return false;
}

std::string mentor_view(const User& user) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("mentor");
  // A user without a profile gets "mentor": null, not an error.
  if (!user.mentor) {
    w.null();
  } else {
    const auto& m = *user.mentor;
    const auto approved = static_cast<std::uint64_t>(
        std::count_if(m.followers.begin(), m.followers.end(), [](const auto& f) { return f.status == "approved"; }));
    w.begin_object();
    json::write_field(w, "autoApprove", m.auto_approve);
    json::write_field(w, "displayName", m.display_name);
    w.key("followers");
    w.uint64(approved);
    json::write_field(w, "handle", m.handle);
    json::write_field(w, "paused", m.paused);
    w.key("pending");
    // Every follower not approved counts as pending: 5 followers with 3 approved give 2.
    w.uint64(m.followers.size() - approved);
    w.end_object();
  }
  w.end_object();
  return body;
}

Answer mentor_get(State&, const RecordedRequest&, User& user, Params) { return json_answer(mentor_view(user)); }

Answer mentor_save(State& state, const RecordedRequest& request, User& user, Params) {
  json::Parser parser;
  auto value = parser.parse(request.body);
  if (!value || !value->is_object()) return error(400, "A mentor profile must be a JSON object");
  std::string handle = member_as<std::string>(*value, "handle").value_or("");
  // One leading "@" is allowed and dropped, so "@chart_fan" is stored as "chart_fan". A missing
  // handle is an empty one and fails the length test.
  if (!handle.empty() && handle.front() == '@') handle.erase(0, 1);
  if (const std::string fault = handle_fault(handle); !fault.empty()) return error(400, fault);
  if (handle_taken(state, handle, &user)) return error(409, "That handle is taken.");
  // Starts from the stored profile so that its followers survive. The other fields are all set
  // anew, so one missing from the body falls back to its default instead of keeping the old value.
  FeatureState::Mentor mentor = user.mentor.value_or(FeatureState::Mentor{});
  mentor.handle = handle;
  mentor.display_name = member_as<std::string>(*value, "displayName").value_or(handle);
  // Matters only for later follow requests; followers already pending stay pending.
  mentor.auto_approve = member_as<bool>(*value, "autoApprove").value_or(false);
  mentor.paused = member_as<bool>(*value, "paused").value_or(false);
  user.mentor = std::move(mentor);
  return json_answer(mentor_view(user));
}

Answer mentor_delete(State& state, const RecordedRequest&, User& user, Params) {
  if (!user.mentor) return error(404, "not found");
  user.mentor.reset();
  // The followers vanish with the profile, so their own lists must lose this mentor as well. Both
  // sides of the relation are always changed together.
  for (auto& [email, other] : state.features.users) std::erase(other.following, user.id);
  return no_content();
}

Answer handle_check(State& state, const RecordedRequest& request, User& user, Params) {
  std::string handle = query_value(request, "handle").value_or("");
  if (!handle.empty() && handle.front() == '@') handle.erase(0, 1);
  std::string reason = handle_fault(handle);
  // `valid` is about the form only, `available` also needs the handle to be free. A refused handle
  // is still a normal 200 answer with the reason in it, and the user's own handle counts as
  // available.
  const bool valid = reason.empty();
  const bool available = valid && !handle_taken(state, handle, &user);
  if (valid && !available) reason = "That handle is taken.";
  std::string body;
  json::Writer w(body);
  w.begin_object();
  json::write_field(w, "available", available);
  json::write_field(w, "handle", handle);
  w.key("reason");
  if (reason.empty()) w.null();
  else w.string(reason);
  json::write_field(w, "valid", valid);
  w.end_object();
  return json_answer(std::move(body));
}

Answer handle_suggest(State& state, const RecordedRequest& request, User& user, Params) {
  std::string base;
  // Keeps the first 15 letters and digits in lower case, so "Gold Desk 7" becomes "golddesk7". The
  // limit leaves room for five digits within the 20 characters a handle may have.
  for (char c : query_value(request, "name").value_or(""))
    if (std::isalnum(static_cast<unsigned char>(c)) && base.size() < 15) base.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // A name that yields no usable handle, because it is empty, too short, reserved or begins with a
  // digit, falls back to a fixed base.
  if (base.empty() || !std::isalpha(static_cast<unsigned char>(base.front())) || !handle_fault(base).empty()) base = "trader";
  while (base.size() < 3) base.push_back('_');
  std::string handle = base;
  // Adds numbers from 2 upwards until the handle is free: if "golddesk7" is taken, "golddesk72" is
  // tried next.
  for (int n = 2; handle_taken(state, handle, &user); ++n) handle = fmt::format("{}{}", base, n);
  return json_answer(fmt::format(R"({{"handle":"{}"}})", handle));
}

void write_follower(json::Writer& w, State& state, const FeatureState::Follower& f) {
  const User* follower = user_by_id(state, f.user_id);
  w.begin_object();
  w.key("approvedAt");
  if (f.approved_at) w.string(*f.approved_at);
  else w.null();
  // The name shown is the follower's email, or empty when no user has the id.
  json::write_field(w, "name", follower ? email_of(state, *follower) : std::string_view{});
  json::write_field(w, "requestedAt", f.requested_at);
  json::write_field(w, "status", f.status);
  json::write_field(w, "userId", f.user_id);
  w.end_object();
}

Answer followers(State& state, const RecordedRequest& request, User& user, Params) {
  if (!user.mentor) return error(404, "not found");
  const std::string status = query_value(request, "status").value_or("");
  const std::string q = query_value(request, "q").value_or("");
  const std::string sort = query_value(request, "sort").value_or("newest");
  // Negative or unreadable offsets become 0. The limit is 50 by default and held within 1 to 200.
  // Both are bounded before the cast, which would turn a negative number into a huge one.
  const auto offset = static_cast<std::size_t>(std::max<std::int64_t>(0, query_value(request, "offset").and_then(number_in).value_or(0)));
  const auto limit = static_cast<std::size_t>(std::clamp<std::int64_t>(query_value(request, "limit").and_then(number_in).value_or(50), 1, 200));
  std::vector<const FeatureState::Follower*> rows;
  for (const auto& f : user.mentor->followers) {
    // Any other status text, the empty one included, means no filter.
    if ((status == "pending" || status == "approved") && f.status != status) continue;
    const User* follower = user_by_id(state, f.user_id);
    // The search is a case-sensitive part of the email; a follower whose user is not found cannot
    // match it.
    if (!q.empty() && (!follower || email_of(state, *follower).find(q) == std::string_view::npos)) continue;
    rows.push_back(&f);
  }
  // Stable because the stamps have whole seconds: requests of the same second keep the order in
  // which they were made.
  if (sort == "oldest") std::stable_sort(rows.begin(), rows.end(), [](auto a, auto b) { return a->requested_at < b->requested_at; });
  else std::stable_sort(rows.begin(), rows.end(), [](auto a, auto b) { return a->requested_at > b->requested_at; });
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("followers");
  w.begin_array();
  // Only the page is written, while "total" counts every match: with 120 rows, offset 100 and
  // limit 50 there are 20 rows here and a total of 120.
  for (std::size_t i = offset; i < rows.size() && i < offset + limit; ++i) write_follower(w, state, *rows[i]);
  w.end_array();
  w.key("total");
  w.uint64(rows.size());
  w.end_object();
  return json_answer(std::move(body));
}

// A template so that a const user gives a const pointer and a mutable one a pointer approve() can
// write through. Null means no profile or no such follower. The pointer leads into the followers
// vector, so adding or erasing a follower may invalidate it.
template <class U>
auto* follower_of(U& mentor, std::string_view id) {
  // The expression inside decltype is never evaluated, so it is no problem that the profile or the
  // list may be empty.
  decltype(&mentor.mentor->followers.front()) found = nullptr;
  if (!mentor.mentor) return found;
  for (auto& f : mentor.mentor->followers)
    if (f.user_id == id) found = &f;
  return found;
}

Answer approve(State&, const RecordedRequest&, User& user, Params ids) {
  auto* f = follower_of(user, ids[0]);
  if (!f) return error(404, "not found");
  // Approving a follower a second time succeeds as well and renews the approval time.
  f->status = "approved";
  f->approved_at = now_text();
  return no_content();
}

Answer remove_follower(State& state, const RecordedRequest&, User& user, Params ids) {
  // Also proves that the user has a profile, which the next line dereferences.
  if (!follower_of(user, ids[0])) return error(404, "not found");
  std::erase_if(user.mentor->followers, [&](const auto& f) { return f.user_id == ids[0]; });
  // The follower's own list is updated too, otherwise following() would go on showing this mentor.
  if (User* follower = user_by_id(state, ids[0])) std::erase(follower->following, user.id);
  return no_content();
}

void write_followed(json::Writer& w, const User& follower, const User& mentor) {
  // The caller makes sure that `mentor` has a profile; it is dereferenced unchecked below. A
  // missing follower record reads as "pending".
  const auto* f = follower_of(mentor, follower.id);
  w.begin_object();
  json::write_field(w, "displayName", mentor.mentor->display_name);
  json::write_field(w, "handle", mentor.mentor->handle);
  json::write_field(w, "mentorId", mentor.id);
  json::write_field(w, "sharing", !mentor.mentor->paused);
  json::write_field(w, "status", f ? f->status : std::string("pending"));
  w.end_object();
}

Answer following(State& state, const RecordedRequest&, User& user, Params) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("mentors");
  w.begin_array();
  // An id whose user or profile no longer exists is passed over silently.
  for (const auto& id : user.following)
    if (const User* mentor = user_by_id(state, id); mentor && mentor->mentor) write_followed(w, user, *mentor);
  w.end_array();
  w.end_object();
  return json_answer(std::move(body));
}

Answer follow(State& state, const RecordedRequest& request, User& user, Params) {
  json::Parser parser;
  auto value = parser.parse(request.body);
  // A body that cannot be read counts as an empty handle. No saved handle is empty, so the result
  // is the 404 below.
  std::string handle = value && value->is_object() ? member_as<std::string>(*value, "handle").value_or("") : "";
  if (!handle.empty() && handle.front() == '@') handle.erase(0, 1);
  User* mentor = nullptr;
  for (auto& [email, candidate] : state.features.users)
    if (candidate.mentor && &candidate != &user && same_handle(candidate.mentor->handle, handle)) mentor = &candidate;
  if (!mentor) return error(404, "No mentor has that handle");
  // Following again changes nothing: an existing record keeps its status and times, and the mentor
  // is not listed twice.
  if (!follower_of(*mentor, user.id)) {
    FeatureState::Follower f{user.id, mentor->mentor->auto_approve ? "approved" : "pending", now_text(), std::nullopt};
    // An automatic approval takes the request's own time, so both stamps are equal.
    if (mentor->mentor->auto_approve) f.approved_at = f.requested_at;
    mentor->mentor->followers.push_back(std::move(f));
  }
  if (std::find(user.following.begin(), user.following.end(), mentor->id) == user.following.end())
    user.following.push_back(mentor->id);
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("mentor");
  write_followed(w, user, *mentor);
  w.end_object();
  return json_answer(std::move(body));
}

Answer unfollow(State& state, const RecordedRequest&, User& user, Params ids) {
  // The id is the mentor's user id, not the handle. Erasing first tells whether the user followed
  // at all.
  if (std::erase(user.following, ids[0]) == 0) return error(404, "not found");
  if (User* mentor = user_by_id(state, ids[0]); mentor && mentor->mentor)
    std::erase_if(mentor->mentor->followers, [&](const auto& f) { return f.user_id == user.id; });
  return no_content();
}

// Per approved, followed mentor: the shared drawings changed after the caller's cursor (all of
// them, `full`, without one) and the ids no longer shared since.
Answer feed(State& state, const RecordedRequest& request, User& user, Params) {
  json::Parser parser;
  auto value = parser.parse(request.body);
  std::optional<json::Value> cursors;
  if (value && value->is_object()) cursors = member(*value, "cursors");
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("mentors");
  w.begin_array();
  for (const auto& id : user.following) {
    User* mentor = user_by_id(state, id);
    if (!mentor || !mentor->mentor) continue;
    const auto* f = follower_of(*mentor, user.id);
    // A pending follower gets no element for this mentor, not even an empty one.
    if (!f || f->status != "approved") continue;
    std::uint64_t cursor = 0;
    // Cursors are keyed by mentor id. The value is raised to at least 0 before the cast, because
    // converting a negative double to an unsigned type is undefined. No cursor is 0, which asks
    // for everything.
    if (cursors && cursors->is_object()) cursor = static_cast<std::uint64_t>(std::max<double>(0, member_as<double>(*cursors, id).value_or(0)));
    const bool full = cursor == 0;
    const bool sharing = !mentor->mentor->paused;
    // Starts at the caller's cursor, so the one returned is never lower.
    std::uint64_t latest = cursor;
    w.begin_object();
    w.key("drawings");
    w.begin_array();
    for (const auto& [drawing_id, drawing] : mentor->drawings) {
      // Taken before the filter, so changes to private drawings move the cursor too. With cursor
      // 5, shared drawings at 4 and 7, a private one at 9 and a removal at 8, the answer has the
      // drawing at 7, the removed id and cursor 9.
      latest = std::max(latest, drawing.change);
      if (sharing && drawing.shared && drawing.change > cursor) write_drawing(w, drawing_id, drawing);
    }
    w.end_array();
    json::write_field(w, "full", full);
    json::write_field(w, "mentorId", id);
    w.key("removed");
    w.begin_array();
    for (const auto& [removed_id, change] : mentor->removed_drawings) {
      latest = std::max(latest, change);
      // A full answer lists no removals: the caller gave no earlier state to remove anything from.
      if (!full && change > cursor) w.string(removed_id);
    }
    w.end_array();
    json::write_field(w, "sharing", sharing);
    w.key("cursor");
    w.uint64(latest);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return json_answer(std::move(body));
}

// ---- the table ---------------------------------------------------------------------------------

using FeatureHandler = Answer (*)(State&, const RecordedRequest&, User&, Params);

// Ties a method and path pattern to its handler. The handler's Params hold one string for each
// "{}", in order from left to right.
struct FeatureRoute {
  std::string_view method;
  std::string_view pattern;
  FeatureHandler handle;
};

// Nothing checks a handler against its pattern: one that reads ids[1] needs two "{}" in its row.
// The first fitting row wins, so two patterns of one method must not fit the same path.
constexpr std::array kFeatureRoutes{
    FeatureRoute{"GET", "/api/v1/journal", &journal_list},
    FeatureRoute{"PUT", "/api/v1/journal/entries/{}/{}", &journal_save},
    FeatureRoute{"GET", "/api/v1/journal/images", &journal_images},
    FeatureRoute{"GET", "/api/v1/journal/images/{}", &journal_image},
    FeatureRoute{"DELETE", "/api/v1/journal/images/{}", &journal_delete_image},
    FeatureRoute{"GET", "/api/v1/analytics/summary", &analytics_summary},
    FeatureRoute{"GET", "/api/v1/backtests", &backtest_list},
    FeatureRoute{"GET", "/api/v1/backtests/{}", &backtest_get},
    FeatureRoute{"PUT", "/api/v1/backtests/{}", &backtest_save},
    FeatureRoute{"DELETE", "/api/v1/backtests/{}", &backtest_delete},
    FeatureRoute{"GET", "/api/v1/backtests/{}/journal", &backtest_notes},
    FeatureRoute{"PUT", "/api/v1/backtests/{}/journal/{}", &backtest_note_save},
    FeatureRoute{"GET", "/api/v1/drawing-templates", &templates},
    FeatureRoute{"PUT", "/api/v1/drawing-templates", &template_put},
    FeatureRoute{"DELETE", "/api/v1/drawing-templates", &template_delete},
    FeatureRoute{"GET", "/api/v1/drawings", &drawings},
    FeatureRoute{"POST", "/api/v1/drawings/sync", &drawings_sync},
    FeatureRoute{"GET", "/api/v1/mentor", &mentor_get},
    FeatureRoute{"PUT", "/api/v1/mentor", &mentor_save},
    FeatureRoute{"DELETE", "/api/v1/mentor", &mentor_delete},
    FeatureRoute{"GET", "/api/v1/mentor/handles/check", &handle_check},
    FeatureRoute{"GET", "/api/v1/mentor/handles/suggest", &handle_suggest},
    FeatureRoute{"GET", "/api/v1/mentor/followers", &followers},
    FeatureRoute{"POST", "/api/v1/mentor/followers/{}/approve", &approve},
    FeatureRoute{"DELETE", "/api/v1/mentor/followers/{}", &remove_follower},
    FeatureRoute{"GET", "/api/v1/following", &following},
    FeatureRoute{"POST", "/api/v1/following", &follow},
    FeatureRoute{"DELETE", "/api/v1/following/{}", &unfollow},
    FeatureRoute{"POST", "/api/v1/following/drawings", &feed},
};

// The path's segments where the pattern has "{}", when the path fits the pattern.
std::optional<std::vector<std::string>> match(std::string_view pattern, std::string_view path) {
  std::vector<std::string> params;
  // Goes on until both are used up, so a path that is longer or shorter than the pattern fails, as
  // does one with an extra slash at the end. "/api/v1/backtests/ab/journal/12" against
  // "/api/v1/backtests/{}/journal/{}" gives "ab" and "12".
  while (!pattern.empty() || !path.empty()) {
    if (pattern.empty() || path.empty() || pattern.front() != '/' || path.front() != '/') return std::nullopt;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
    // In the last segment find() returns npos, and substr() then takes all that is left.
    const std::string_view want = pattern.substr(0, pattern.find('/'));
    const std::string_view got = path.substr(0, path.find('/'));
    if (want == "{}") {
      // An id may not be empty, so "/api/v1/backtests/" does not fit "/api/v1/backtests/{}".
      if (got.empty()) return std::nullopt;
      params.emplace_back(got);
    } else if (want != got) {
      return std::nullopt;
    }
    pattern.remove_prefix(want.size());
    path.remove_prefix(got.size());
  }
  return params;
}

User& user_of(FeatureState& features, const std::string& email) {
  // operator[] creates the user on first use, and an empty id marks a new one. The id is set once
  // and then kept, as other users' lists refer to it.
  User& user = features.users[email];
  if (user.id.empty()) user.id = uuid_text();
  return user;
}

}  // namespace

std::optional<Answer> feature_answer(State& state, const RecordedRequest& request) {
  // Checks method and path, then the token, then the ids, then calls the handler. A path no row
  // fits therefore gives no answer rather than a 401, and the caller can turn that into its own
  // 404.
  for (const FeatureRoute& route : kFeatureRoutes) {
    if (route.method != request.method) continue;
    auto params = match(route.pattern, request.path);
    if (!params) continue;
    const Account* account = bridge_account(state, request);
    if (!account) return error(401, "Sign in to Varnello Cloud first");
    // Every id a path carries is a UUID or a number; the service refuses anything else.
    for (const auto& param : *params)
      if (!mt5_bridge_core::cloud_sync::valid_journal_image_id(param) && !number_in(param)) return error(404, "not found");
    // Params is only a view of `params`, which lives until the handler has returned; a handler
    // must copy any id it keeps.
    return route.handle(state, request, user_of(state.features, account->email), *params);
  }
  return std::nullopt;
}

void keep_trades(FeatureState& features, const std::string& email, json::Value trades) {
  User& user = user_of(features, email);
  for (auto item : elements(trades)) {
    const json::Value trade(item);
    // Elements that are not objects are skipped without failing the rest of the upload.
    if (!trade.is_object()) continue;
    FeatureState::Trade kept;
    // Missing or mistyped members get defaults rather than rejecting the trade. These copies serve
    // the filters and sums, while `json` keeps the whole trade for journal_list().
    kept.login = member_as<std::int64_t>(trade, "mt5AccountLogin").value_or(0);
    kept.position_id = member_as<std::int64_t>(trade, "positionId").value_or(0);
    kept.side = member_as<std::string>(trade, "side").value_or("");
    kept.close_time = member_as<std::string>(trade, "closeTime").value_or("");
    kept.net = member_as<double>(trade, "netProfit").value_or(0);
    kept.json = json::RawJson::read(trade)->text;
    // An upload again of the same deal replaces it.
    const auto ticket = member_as<std::int64_t>(trade, "dealTicket");
    // The ticket is read back from each stored trade's JSON. The login has to match too, so the
    // same ticket number under another account stays. The replacing trade goes to the end of the
    // list.
    std::erase_if(user.trades, [&](const auto& t) {
      json::Parser parser;
      return member_as<std::int64_t>(*parser.parse(t.json), "dealTicket") == ticket && t.login == kept.login;
    });
    user.trades.push_back(std::move(kept));
  }
}

std::string add_journal_image(FeatureState& features, const std::string& email, std::int64_t account,
                              std::int64_t position_id, std::string kind, std::string mime, std::string bytes) {
  std::string id = uuid_text();
  // Creates the user when the email is new. No row of kFeatureRoutes adds an image, so the journal
  // routes can only list, serve and delete what was put in here.
  user_of(features, email).images[id] = {account, position_id, std::move(kind), std::move(mime), std::move(bytes), now_text()};
  return id;
}

}  // namespace varnello::cloud_sim
