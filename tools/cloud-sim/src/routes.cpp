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

// Builds the one shape refusals take in the handlers below: an object with a single "error" text
// beside the HTTP status. error(401, "Sign in first") gives the body {"error":"Sign in first"}.
// The body goes through the JSON writer rather than string formatting, so a message with quotes in
// it stays valid JSON.
Answer error(int status, std::string_view message) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  json::write_field(w, "error", message);
  w.end_object();
  return Answer{status, std::move(body)};
}

namespace {

// For answers with a single text member. The status defaults to 200; ea_token passes 201 because
// it reports something created. Answers with more members, or with a bool or number, use the
// writer directly.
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
  // The body is parsed afresh on each call, so a handler that needs three members parses it three
  // times. The result is copied into a std::string, so it doesn't depend on the parser, which ends
  // with this call.
  json::Parser parser;
  auto value = parser.parse(request.body);
  if (!value || !value->is_object()) return std::nullopt;
  auto found = json::find_field(*value, key, "an object");
  // Two separate failures are tested: the lookup itself failing, and the lookup working but
  // finding no such member. Both must be ruled out before the double dereference below. Callers
  // get nullopt either way and can't tell a missing member from one that isn't text.
  if (!found || !*found) return std::nullopt;
  std::string out;
  if (!json::read_value(**found, out)) return std::nullopt;
  return out;
}

// The token after `scheme` in the Authorization header.
std::optional<std::string> credential(const RecordedRequest& request, std::string_view scheme) {
  auto value = request.header("Authorization");
  // The space is part of the prefix, so "Bridge abc" yields "abc" while "Bridgeabc" is refused.
  // The comparison is case-sensitive: "bridge abc" yields nothing.
  const std::string prefix = fmt::format("{} ", scheme);
  if (!value || !value->starts_with(prefix)) return std::nullopt;
  return value->substr(prefix.size());
}

}  // namespace

// Resolves the caller in two steps, from bridge token to e-mail and from e-mail to account. A
// missing header, another scheme, an unknown token and an e-mail without an account all give
// nullptr, which handlers must test before use. The pointer is to the stored account itself, not a
// copy, so what change_password or set_marketing writes through it is kept.
Account* bridge_account(State& state, const RecordedRequest& request) {
  auto token = credential(request, "Bridge");
  if (!token) return nullptr;
  auto owner = state.bridge_tokens.find(*token);
  if (owner == state.bridge_tokens.end()) return nullptr;
  auto account = state.accounts.find(owner->second);
  return account == state.accounts.end() ? nullptr : &account->second;
}

namespace {

Answer login(State& state, const RecordedRequest& request) {
  auto email = body_text(request, "email");
  auto password = body_text(request, "password");
  if (!email || !password) return error(400, "Email and password are required");
  auto account = state.accounts.find(*email);
  // An unknown address and a wrong password share one answer, so the reply doesn't tell which was
  // wrong. The password is tested before the verified flag, so the 403 below is reached only with
  // the right password.
  if (account == state.accounts.end() || account->second.password != *password)
    return error(401, "Invalid email or password");
  if (!account->second.verified) {
    // The extra "code" member lets a client recognise this case without comparing the message
    // text, and "email" names the address still to be confirmed.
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

// Second step of signing in: trades the session token from login, verify_email or reset_password
// for the bridge token that bridge_account accepts. The schemes differ on purpose of use: "Bearer"
// carries a session, "Bridge" the longer-lived token.
Answer bridge_token(State& state, const RecordedRequest& request) {
  auto session = credential(request, "Bearer");
  if (!session) return error(401, "Sign in first");
  auto owner = state.sessions.find(*session);
  if (owner == state.sessions.end()) return error(401, "Session expired");
  const std::string token = new_token();
  // The e-mail has to be copied out before the session is erased, because the erase invalidates
  // `owner`. A second call with the same session then gets "Session expired".
  state.bridge_tokens[token] = owner->second;
  // A session buys one bridge token.
  state.sessions.erase(owner);
  return object_with("bridgeToken", token);
}

// Unlike a session, the bridge token isn't used up here. Each call adds another token for the
// account and leaves the earlier ones in place.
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
  // The request path is part of the key, which is how one handler keeps risk and discipline rules
  // apart. A later PUT with the same path, user and account replaces the earlier text. The body
  // was only checked to be a JSON object; its members are not examined.
  state.rules[{request.path, account->email, login == request.query.end() ? "" : login->second}] = request.body;
  return Answer{200, request.body};
}

// A new session for the account, as every completed sign-in step answers.
Answer session_for(State& state, const std::string& email) {
  const std::string token = new_token();
  state.sessions[token] = email;
  return object_with("token", token);
}

// A six-digit code for the address, kept until it is used or replaced.
std::string send_code(State& state, const std::string& email) {
  std::string code = new_token().substr(0, 6);
  // Turns each hex character into a digit through its character code modulo 10. For example
  // "0a9f3c" has the codes 48, 97, 57, 102, 51 and 99, which gives "877219".
  for (char& c : code) c = static_cast<char>('0' + (static_cast<unsigned char>(c) % 10));
  // There is one slot per address, so a new code makes the previous one invalid. Verification and
  // password reset both draw on this slot.
  state.codes[email] = code;
  return code;
}

// True (and the code used up) when `code` is the one last sent to `email`.
bool take_code(State& state, const std::string& email, const std::string& code) {
  auto sent = state.codes.find(email);
  // A wrong guess leaves the code in place, so the right one still works afterwards.
  if (sent == state.codes.end() || sent->second != code) return false;
  state.codes.erase(sent);
  return true;
}

Answer register_account(State& state, const RecordedRequest& request) {
  auto email = body_text(request, "email");
  auto password = body_text(request, "password");
  if (!email || !password) return error(400, "Email and password are required");
  if (state.accounts.contains(*email)) return error(409, "An account with this email already exists");
  // The account starts unverified: login answers 403 until verify_email or reset_password sets the
  // flag. No session is handed out here, which is why the answer says verificationRequired.
  state.accounts[*email] = Account{*email, *password, false};
  send_code(state, *email);
  std::string body;
  json::Writer w(body);
  w.begin_object();
  json::write_field(w, "email", *email);
  json::write_field(w, "verificationRequired", true);
  w.end_object();
  return Answer{201, std::move(body)};
}

Answer verify_email(State& state, const RecordedRequest& request) {
  auto email = body_text(request, "email");
  auto code = body_text(request, "code");
  if (!email || !code) return error(400, "Email and code are required");
  auto account = state.accounts.find(*email);
  // take_code comes last because it erases the code on success. An incomplete request or an
  // unknown address is turned away before any code is spent.
  if (account == state.accounts.end() || !take_code(state, *email, *code)) return error(400, "Invalid or expired code");
  account->second.verified = true;
  return session_for(state, *email);
}

// Resend and forgotten password answer alike for unknown addresses, so they reveal no account.
Answer resend_code(State& state, const RecordedRequest& request) {
  auto email = body_text(request, "email");
  if (!email) return error(400, "Email is required");
  // A known address gets a fresh code, which replaces the one it had. This handler also serves the
  // forgotten-password route, since both need just a new code.
  if (state.accounts.contains(*email)) send_code(state, *email);
  return Answer{204, ""};
}

Answer reset_password(State& state, const RecordedRequest& request) {
  auto email = body_text(request, "email");
  auto code = body_text(request, "code");
  auto password = body_text(request, "password");
  if (!email || !code || !password) return error(400, "Email, code and password are required");
  auto account = state.accounts.find(*email);
  if (account == state.accounts.end() || !take_code(state, *email, *code)) return error(400, "Invalid or expired code");
  account->second.password = *password;
  // The code was issued for this address, so presenting it confirms the address as verify_email
  // would. Someone who registered but never verified can therefore sign in after a reset.
  account->second.verified = true;
  return session_for(state, *email);
}

Answer revoke_bridge_token(State& state, const RecordedRequest& request) {
  auto token = credential(request, "Bridge");
  // Works on the token itself rather than through bridge_account. The erase count shows whether it
  // existed, so a repeated DELETE gets 401. Other bridge tokens of the same account stay valid.
  if (!token || state.bridge_tokens.erase(*token) == 0) return error(401, "Sign in to Varnello Cloud first");
  return Answer{204, ""};
}

Answer change_password(State& state, const RecordedRequest& request) {
  Account* account = bridge_account(state, request);
  if (!account) return error(401, "Sign in to Varnello Cloud first");
  auto current = body_text(request, "currentPassword");
  auto next = body_text(request, "newPassword");
  if (!current || !next) return error(400, "Current and new password are required");
  // A wrong current password is 400, not 401, because 401 in this handler means that the bridge
  // token was not accepted.
  if (*current != account->password) return error(400, "Current password is incorrect");
  account->password = *next;
  return Answer{204, ""};
}

// Shared by profile and set_marketing, so reading the profile and changing it answer with the same
// shape.
Answer profile_of(const Account& account) {
  std::string body;
  json::Writer w(body);
  w.begin_object();
  json::write_field(w, "email", account.email);
  json::write_field(w, "marketingOptIn", account.marketing_opt_in);
  w.end_object();
  return Answer{200, std::move(body)};
}

Answer profile(State& state, const RecordedRequest& request) {
  const Account* account = bridge_account(state, request);
  if (!account) return error(401, "Sign in to Varnello Cloud first");
  return profile_of(*account);
}

Answer set_marketing(State& state, const RecordedRequest& request) {
  Account* account = bridge_account(state, request);
  if (!account) return error(401, "Sign in to Varnello Cloud first");
  json::Parser parser;
  auto value = parser.parse(request.body);
  bool opt_in = false;
  if (!value || !value->is_object()) return error(400, "optIn must be true or false");
  auto found = json::find_field(*value, "optIn", "an object");
  // The flag is read into a local first, and the account is touched only after the read succeeds.
  // A missing or non-boolean optIn therefore leaves the stored choice as it was.
  if (!found || !*found || !json::read_value(**found, opt_in)) return error(400, "optIn must be true or false");
  account->marketing_opt_in = opt_in;
  return profile_of(*account);
}

Answer telegram_status(State& state, const RecordedRequest& request) {
  const Account* account = bridge_account(state, request);
  if (!account) return error(401, "Sign in to Varnello Cloud first");
  std::string body;
  json::Writer w(body);
  w.begin_object();
  json::write_field(w, "linked", account->telegram_linked);
  w.end_object();
  return Answer{200, std::move(body)};
}

Answer telegram_link(State& state, const RecordedRequest& request) {
  Account* account = bridge_account(state, request);
  if (!account) return error(401, "Sign in to Varnello Cloud first");
  // Asking for the link already counts as linking: telegram_status reports true and telegram_test
  // succeeds from here on. The token in the address is new on each call and isn't stored.
  account->telegram_linked = true;
  return object_with("url", "https://t.me/varnello_bot?start=" + new_token());
}

Answer telegram_unlink(State& state, const RecordedRequest& request) {
  Account* account = bridge_account(state, request);
  if (!account) return error(401, "Sign in to Varnello Cloud first");
  account->telegram_linked = false;
  return Answer{204, ""};
}

// Nothing is sent; the answer depends just on the linked flag, with 400 while it is false.
Answer telegram_test(State& state, const RecordedRequest& request) {
  const Account* account = bridge_account(state, request);
  if (!account) return error(401, "Sign in to Varnello Cloud first");
  if (!account->telegram_linked) return error(400, "Link Telegram first");
  std::string body;
  json::Writer w(body);
  w.begin_object();
  json::write_field(w, "sent", true);
  w.end_object();
  return Answer{200, std::move(body)};
}

// GET of the rules kept for the signed-in user's account; an account that never saved any has
// none here (404), which the desktop counts as a failed pull.
Answer get_rules(State& state, const RecordedRequest& request) {
  const Account* account = bridge_account(state, request);
  if (!account) return error(401, "Sign in to Varnello Cloud first");
  const auto login = request.query.find("account");
  // The key must be built exactly as in put_rules. GET and PUT share a path, so the path part
  // matches; a change to the key in one handler has to be made in the other.
  auto kept = state.rules.find({request.path, account->email, login == request.query.end() ? "" : login->second});
  if (kept == state.rules.end()) return error(404, "No rules saved for this account");
  return Answer{200, kept->second};
}

// The closed trades of an upload are counted per account; the answer says how many came.
Answer sync_trades(State& state, const RecordedRequest& request) {
  const Account* account = bridge_account(state, request);
  if (!account) return error(401, "Sign in to Varnello Cloud first");
  json::Parser parser;
  auto value = parser.parse(request.body);
  if (!value || !value->is_object()) return error(400, "trades must be a list");
  auto trades = json::find_field(*value, "trades", "an object");
  if (!trades || !*trades || !(*trades)->is_array()) return error(400, "trades must be a list");
  // The is_array check above is what allows value() to be taken here without testing for an error.
  const std::size_t count = (*trades)->raw().get_array().value().size();
  // The total grows across uploads, and a trade sent twice counts twice. Uploads of 3 and then 2
  // trades leave 5 here, while the second answer says 2.
  state.synced_trades[account->email] += count;
  keep_trades(state.features, account->email, **trades);
  std::string body;
  json::Writer w(body);
  w.begin_object();
  w.key("synced");
  w.uint64(count);
  w.end_object();
  return Answer{200, std::move(body)};
}

// The token is checked but the body is not read, and no state changes.
Answer notify_alert(State& state, const RecordedRequest& request) {
  if (!bridge_account(state, request)) return error(401, "Sign in to Varnello Cloud first");
  return Answer{200, R"({"sent":true})"};
}

// The stored calendar text is sent unchanged and is the same for all accounts.
Answer calendar(State& state, const RecordedRequest& request) {
  if (!bridge_account(state, request)) return error(401, "Sign in to Varnello Cloud first");
  return Answer{200, state.calendar};
}

// Method and path together identify a row, so one path may appear several times with different
// handlers. The array's size is deduced from the rows, so adding one needs no count to be updated.
constexpr std::array kRoutes{
    Route{"POST", "/api/v1/auth/login", &login},
    Route{"POST", "/api/v1/auth/bridge-token", &bridge_token},
    Route{"DELETE", "/api/v1/auth/bridge-token", &revoke_bridge_token},
    Route{"POST", "/api/v1/auth/register", &register_account},
    Route{"POST", "/api/v1/auth/verify-email", &verify_email},
    Route{"POST", "/api/v1/auth/verify-email/resend", &resend_code},
    Route{"POST", "/api/v1/auth/password/forgot", &resend_code},
    Route{"POST", "/api/v1/auth/password/reset", &reset_password},
    Route{"POST", "/api/v1/auth/password", &change_password},
    Route{"GET", "/api/v1/profile", &profile},
    Route{"PUT", "/api/v1/profile/marketing", &set_marketing},
    Route{"GET", "/api/v1/telegram", &telegram_status},
    Route{"POST", "/api/v1/telegram/link", &telegram_link},
    Route{"DELETE", "/api/v1/telegram", &telegram_unlink},
    Route{"POST", "/api/v1/telegram/test", &telegram_test},
    Route{"GET", "/api/v1/risk-rules", &get_rules},
    Route{"GET", "/api/v1/discipline-rules", &get_rules},
    Route{"POST", "/api/v1/ea-tokens", &ea_token},
    Route{"PUT", "/api/v1/risk-rules", &put_rules},
    Route{"PUT", "/api/v1/discipline-rules", &put_rules},
    Route{"POST", "/api/v1/trades/sync", &sync_trades},
    Route{"POST", "/api/v1/alerts/notify", &notify_alert},
    Route{"GET", "/api/v1/calendar", &calendar},
};

}  // namespace

// The span refers to an array with static lifetime, so callers may keep it.
std::span<const Route> routes() { return kRoutes; }

// Gives 32 hex characters from two 64-bit numbers, each padded to 16, so 255 becomes
// 00000000000000ff. The fixed length is what lets send_code take the first six. Each thread seeds
// its own generator once, so no lock is needed.
std::string new_token() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", random(), random());
}

}  // namespace varnello::cloud_sim
