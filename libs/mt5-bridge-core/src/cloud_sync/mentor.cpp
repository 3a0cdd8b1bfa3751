// Mentor sharing: one command whose action word picks the request. The sign-in comes first here,
// then the sizes, then the action and what it needs; the answer goes back as the service gave it.

#include <fmt/format.h>

#include <array>
#include <utility>

#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"
#include "mt5_bridge_core/json/reader.hpp"

namespace mt5_bridge_core::cloud_sync {

namespace {

// What an action takes from the argument and the body.
enum class Uses : std::uint8_t { nothing, body, trader_id, handle_query, name_query, followers_query, handle_body };

struct MentorAction {
  std::string_view action;
  HttpMethod method;
  std::string_view path;  // "{}": the trader id
  Uses uses;
};

constexpr std::array<MentorAction, 12> kActions{{
    {"get", HttpMethod::get, "/api/v1/mentor", Uses::nothing},
    {"save", HttpMethod::put, "/api/v1/mentor", Uses::body},
    {"delete", HttpMethod::delete_, "/api/v1/mentor", Uses::nothing},
    {"check_handle", HttpMethod::get, "/api/v1/mentor/handles/check", Uses::handle_query},
    {"suggest_handle", HttpMethod::get, "/api/v1/mentor/handles/suggest", Uses::name_query},
    {"followers", HttpMethod::get, "/api/v1/mentor/followers", Uses::followers_query},
    {"approve", HttpMethod::post, "/api/v1/mentor/followers/{}/approve", Uses::trader_id},
    {"remove_follower", HttpMethod::delete_, "/api/v1/mentor/followers/{}", Uses::trader_id},
    {"following", HttpMethod::get, "/api/v1/following", Uses::nothing},
    {"follow", HttpMethod::post, "/api/v1/following", Uses::handle_body},
    {"unfollow", HttpMethod::delete_, "/api/v1/following/{}", Uses::trader_id},
    {"feed", HttpMethod::post, "/api/v1/following/drawings", Uses::body},
}};

struct MentorCall {
  HttpMethod method;
  std::string path;
  QueryPairs query;
  std::optional<json::RawJson> body;
};

// The followers' filter from the body: of `status`, `q`, `sort`, `offset`, `limit`, in this order,
// each number (as its JSON text) and each string of at most kMaxMentorArg bytes; anything else is
// left out.
QueryPairs followers_query(const std::optional<json::RawJson>& body) {
  QueryPairs query;
  if (!body) return query;
  json::Parser parser;
  auto value = parser.parse(body->text);
  if (!value || !value->is_object()) return query;
  for (std::string_view key : {"status", "q", "sort", "offset", "limit"}) {
    auto found = json::find_field(*value, key, "an object");
    if (!found || !*found) continue;
    const json::Value member = **found;
    using simdjson::dom::element_type;
    switch (member.type()) {
      case element_type::INT64:
      case element_type::UINT64:
      case element_type::DOUBLE:
        query.emplace_back(key, json::RawJson::read(member)->text);
        break;
      case element_type::STRING: {
        std::string text;
        if (json::read_value(member, text) && text.size() <= kMaxMentorArg) query.emplace_back(key, std::move(text));
        break;
      }
      default:
        break;
    }
  }
  return query;
}

// Steps after the sign-in: the sizes (for every action), the action, what it needs.
Result<MentorCall> mentor_call(std::string_view action, std::string arg, std::optional<json::RawJson> body) {
  if (arg.size() > kMaxMentorArg) return fail("That's too long");
  if (body) MT5_TRY(check_mentor_body_size(*body));
  const auto* known = std::find_if(kActions.begin(), kActions.end(), [&](const auto& a) { return a.action == action; });
  if (known == kActions.end()) return fail("Unknown mentor action");
  MentorCall call{known->method, std::string(known->path), {}, std::nullopt};
  switch (known->uses) {
    case Uses::nothing:
      break;
    case Uses::body: {
      MT5_TRY_ASSIGN(call.body, mentor_body(std::move(body)));
      break;
    }
    case Uses::trader_id: {
      // An absent argument reads as "", which the id check refuses.
      MT5_TRY_ASSIGN(auto id, mentor_trader_id(std::move(arg)));
      call.path = fmt::format(fmt::runtime(known->path), id);
      break;
    }
    case Uses::handle_query:
      call.query.emplace_back("handle", std::move(arg));
      break;
    case Uses::name_query:
      call.query.emplace_back("name", std::move(arg));
      break;
    case Uses::followers_query:
      call.query = followers_query(body);
      break;
    case Uses::handle_body: {
      std::string text;
      json::Writer w(text);
      w.begin_object();
      json::write_field(w, "handle", arg);
      w.end_object();
      call.body = json::RawJson{std::move(text)};
      break;
    }
  }
  return call;
}

asio::awaitable<Result<json::RawJson>> mentor_on(CloudSync cloud, std::string action, std::string arg,
                                                 std::optional<json::RawJson> body) {
  const std::optional<CloudConfig> config = co_await cloud.config();
  if (!config) co_return fail(std::string(kSignInForMentors));
  MT5_CO_TRY_ASSIGN(auto call, mentor_call(action, std::move(arg), std::move(body)));
  co_return co_await cloud.client().mentor_request(call.method, *config, call.path, std::move(call.query),
                                                   std::move(call.body));
}

}  // namespace

asio::awaitable<Result<json::RawJson>> CloudSync::mentor(std::string action, std::optional<std::string> arg,
                                                         std::optional<json::RawJson> body) const {
  // A JSON null body counts as none.
  if (body && body->text == "null") body.reset();
  return mentor_on(*this, std::move(action), std::move(arg).value_or(std::string{}), std::move(body));
}

}  // namespace mt5_bridge_core::cloud_sync
