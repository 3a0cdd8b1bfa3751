// The web service's answers, one handler per route. Add a route by writing its handler and
// giving it one row of the table at the end; faults for it need nothing more.

#include "routes.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <random>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace varnello::cloud_sim {

namespace json = mt5_bridge_core::json;

namespace {

Answer error(int status, std::string_view message) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  json::write_field(w, "error", message);
  w.end_object();
  return Answer{status, std::move(body)};
}

Answer object_with(std::string_view key, std::string_view value, int status = 200) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  json::write_field(w, key, value);
  w.end_object();
  return Answer{status, std::move(body)};
}

// A text member of the request's JSON object body.
std::optional<std::string> body_text(const RecordedRequest& request, std::string_view key) {
  json::Parser parser;
  auto value = parser.parse(request.body);
  if (!value || !value->is_object()) return std::nullopt;
  auto found = json::find_field(*value, key, "an object");
  if (!found || !*found) return std::nullopt;
  std::string out;
  if (!json::read_value(**found, out)) return std::nullopt;
  return out;
}

// The token after `scheme` in the Authorization header.
std::optional<std::string> credential(const RecordedRequest& request, std::string_view scheme) {
  auto value = request.header("Authorization");
  const std::string prefix = fmt::format("{} ", scheme);
  if (!value || !value->starts_with(prefix)) return std::nullopt;
  return value->substr(prefix.size());
}

// The account a "Bridge" token belongs to.
const Account* bridge_account(State& state, const RecordedRequest& request) {
  auto token = credential(request, "Bridge");
  if (!token) return nullptr;
  auto owner = state.bridge_tokens.find(*token);
  if (owner == state.bridge_tokens.end()) return nullptr;
  auto account = state.accounts.find(owner->second);
  return account == state.accounts.end() ? nullptr : &account->second;
}

Answer login(State& state, const RecordedRequest& request) {
  auto email = body_text(request, "email");
  auto password = body_text(request, "password");
  if (!email || !password) return error(400, "Email and password are required");
  auto account = state.accounts.find(*email);
  if (account == state.accounts.end() || account->second.password != *password)
    return error(401, "Invalid email or password");
  if (!account->second.verified) {
    std::string body;
    json::Writer w(body);
    w.begin_object();
    json::write_field(w, "error", "Confirm your email address first");
    json::write_field(w, "code", "email_not_verified");
    json::write_field(w, "email", account->second.email);
    w.end_object();
    return Answer{403, std::move(body)};
  }
  const std::string token = new_token();
  state.sessions[token] = account->second.email;
  return object_with("token", token);
}

Answer bridge_token(State& state, const RecordedRequest& request) {
  auto session = credential(request, "Bearer");
  if (!session) return error(401, "Sign in first");
  auto owner = state.sessions.find(*session);
  if (owner == state.sessions.end()) return error(401, "Session expired");
  const std::string token = new_token();
  state.bridge_tokens[token] = owner->second;
  // A session buys one bridge token.
  state.sessions.erase(owner);
  return object_with("bridgeToken", token);
}

Answer ea_token(State& state, const RecordedRequest& request) {
  const Account* account = bridge_account(state, request);
  if (!account) return error(401, "Sign in to Varnello Cloud first");
  const std::string token = new_token();
  state.ea_tokens[token] = account->email;
  return object_with("token", token, 201);
}

// PUT of the risk or discipline rules of the signed-in user's account (the query's `account`, or
// the default rules without one): kept as sent, and sent back.
Answer put_rules(State& state, const RecordedRequest& request) {
  const Account* account = bridge_account(state, request);
  if (!account) return error(401, "Sign in to Varnello Cloud first");
  json::Parser parser;
  auto value = parser.parse(request.body);
  if (!value || !value->is_object()) return error(400, "Rules must be a JSON object");
  const auto login = request.query.find("account");
  state.rules[{request.path, account->email, login == request.query.end() ? "" : login->second}] = request.body;
  return Answer{200, request.body};
}

constexpr std::array kRoutes{
    Route{"POST", "/api/v1/auth/login", &login},
    Route{"POST", "/api/v1/auth/bridge-token", &bridge_token},
    Route{"POST", "/api/v1/ea-tokens", &ea_token},
    Route{"PUT", "/api/v1/risk-rules", &put_rules},
    Route{"PUT", "/api/v1/discipline-rules", &put_rules},
};

}  // namespace

std::span<const Route> routes() { return kRoutes; }

std::string new_token() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", random(), random());
}

}  // namespace varnello::cloud_sim
