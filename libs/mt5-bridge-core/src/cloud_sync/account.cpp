// Signing in, account recovery and the account commands. Credentials buy a session token from an
// "/api/v1/auth/" endpoint; the desktop exchanges it at once for a bridge token and keeps only
// that. Coroutines over copies of their arguments and of the shared handles, as the rest of the
// service: the caller's objects may be gone by the time they resume.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <array>
#include <utility>

#include "cloud_sync/answers.hpp"
#include "mt5_bridge_core/cloud_sync/blocking.hpp"
#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"
#include "mt5_bridge_core/cloud_sync/parse.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"

namespace mt5_bridge_core::cloud_sync {

namespace {

constexpr std::string_view kLoginPath = "/api/v1/auth/login";
constexpr std::string_view kRegisterPath = "/api/v1/auth/register";
constexpr std::string_view kVerifyEmailPath = "/api/v1/auth/verify-email";
constexpr std::string_view kResendPath = "/api/v1/auth/verify-email/resend";
constexpr std::string_view kForgotPath = "/api/v1/auth/password/forgot";
constexpr std::string_view kResetPath = "/api/v1/auth/password/reset";
// Used with two methods: POST in mint_on exchanges a session token for a bridge token, and DELETE
// in revoke_bridge gives up the bridge token of a sign-in.
constexpr std::string_view kBridgeTokenPath = "/api/v1/auth/bridge-token";
constexpr std::string_view kPasswordPath = "/api/v1/auth/password";
constexpr std::string_view kProfilePath = "/api/v1/profile";
constexpr std::string_view kMarketingPath = "/api/v1/profile/marketing";
// Compared exactly with the code in a 403 answer to a login. A 403 with another code is reported
// as an error.
constexpr std::string_view kNotVerifiedCode = "email_not_verified";

// A compact JSON object of text members, written in the order given (the callers list the keys in
// ascending byte order, as the web service's examples have them).
template <class... Members>
std::string body_of(const Members&... members) {
  // The fold over the comma operator runs left to right, so the argument order is the order in the
  // output. body_of(member("optIn", true)) gives {"optIn":true}.
  std::string out;
  json::Writer w(out);
  w.begin_object();
  (json::write_field(w, members.first, members.second), ...);
  w.end_object();
  return out;
}

// The pair refers to the value and does not copy it, so it must not outlive the value. The callers
// create it inside the body_of call, which has finished its string before any request is awaited.
template <class T>
std::pair<std::string_view, const T&> member(std::string_view key, const T& value) {
  return {key, value};
}

// An empty token would be saved and sent as "Bridge " forever after: refused like any other
// answer that is not what the endpoint promises.
Result<SecretText> non_empty(SecretText token, std::string_view what) {
  if (token.empty()) return fail(unexpected_response(fmt::format("empty {} in the answer", what)));
  return token;
}

// Built outside the coroutines: g++ 12 miscompiles a braced list in a coroutine's co_await.
std::vector<SecretText> one_secret(const SecretText& secret) { return std::vector<SecretText>(1, secret); }

// The session token of a sign-in, confirmation or reset answer.
Result<SecretText> session_token(const HttpResponse& response) {
  MT5_TRY_ASSIGN(auto session, CloudClient::parse<SessionResponse>(response));
  return non_empty(std::move(session.token), "session token");
}

// Exchanges a session token for a bridge token and assembles the sign-in from it. The base goes
// into the URL and into the config just as it comes, so it has to be normalized already; login_on,
// register_on and code_on do that as their first step. Nothing is saved here, that is left to
// signed_in_on.
asio::awaitable<Result<CloudConfig>> mint_on(CloudClient client, std::string base, std::string email,
                                             SecretText session) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = base + std::string(kBridgeTokenPath);
  request.authorization = SecretText("Bearer " + session.reveal());
  // The header now carries the token. The parameter would otherwise stay in the coroutine frame
  // until the end, so it is emptied before the wait for the answer.
  session = SecretText();
  MT5_CO_TRY_ASSIGN(auto response, co_await client.send(std::move(request)));
  MT5_CO_TRY_ASSIGN(auto answer, CloudClient::parse<BridgeTokenResponse>(response));
  MT5_CO_TRY_ASSIGN(auto token, non_empty(std::move(answer.bridge_token), "bridge token"));
  // The config gets the normalized e-mail, while the sign-in requests send it as it was typed.
  co_return CloudConfig{std::move(base), normalized_email(email), std::move(token)};
}

// The e-mail that a confirmation is asked for: the service's when it names one, else the typed one.
EmailToConfirm to_confirm(const std::optional<std::string>& named, std::string_view typed) {
  return EmailToConfirm{named ? *named : normalized_email(typed)};
}

asio::awaitable<Result<SignInStep>> login_on(CloudClient client, std::string address, std::string email,
                                             SecretText password) {
  // Comes before any request: an address that cannot be normalized ends the login here, and the
  // password is not sent.
  MT5_CO_TRY_ASSIGN(auto base, normalize_api_url(address));
  MT5_CO_TRY_ASSIGN(auto response, co_await client.post_public(
      base, kLoginPath, body_of(member("email", email), member("password", password)), one_secret(password)));
  if (response.status == 403) {
    // The one refusal with a body of its own: an unconfirmed address asks for the e-mail code.
    MT5_CO_TRY_ASSIGN(auto refusal, decode_body<AuthErrorResponse>(response));
    // An unconfirmed address is a successful step and not an error: the EmailToConfirm travels on
    // to finish_on, which turns it into a VerifyEmail outcome. No token has been minted at this
    // point.
    if (refusal.code == kNotVerifiedCode) co_return to_confirm(refusal.email, email);
    co_return std::unexpected(CloudClient::answer_error(response, fmt::format("Cloud API error (403): {}", refusal.error)));
  }
  MT5_CO_TRY_ASSIGN(auto session, session_token(response));
  MT5_CO_TRY_ASSIGN(auto config, co_await mint_on(client, std::move(base), email, std::move(session)));
  co_return std::move(config);
}

asio::awaitable<Result<SignInStep>> register_on(CloudClient client, std::string address, std::string email,
                                                SecretText password, json::RawJson profile) {
  MT5_CO_TRY_ASSIGN(auto base, normalize_api_url(address));
  MT5_CO_TRY_ASSIGN(auto response, co_await client.post_public(
      base, kRegisterPath,
      body_of(member("email", email), member("password", password), member("profile", profile)), one_secret(password)));
  MT5_CO_TRY_ASSIGN(auto answer, CloudClient::parse<RegisterResponse>(response));
  // The answer has three readings. A token signs in at once and wins even if verification_required
  // is set too; without a token that flag leads to the e-mail code; with neither there is nothing
  // to continue with, and the answer is refused as unexpected.
  if (answer.token) {
    MT5_CO_TRY_ASSIGN(auto session, non_empty(std::move(*answer.token), "session token"));
    MT5_CO_TRY_ASSIGN(auto config, co_await mint_on(client, std::move(base), email, std::move(session)));
    co_return std::move(config);
  }
  if (answer.verification_required) co_return to_confirm(answer.email, email);
  co_return fail(unexpected_response("no session"));
}

// The confirmation and the reset: a code and the e-mail (and a new password) buy a session.
asio::awaitable<Result<CloudConfig>> code_on(CloudClient client, std::string address, std::string email,
                                             std::string_view path, std::string body_json,
                                             std::vector<SecretText> secrets) {
  MT5_CO_TRY_ASSIGN(auto base, normalize_api_url(address));
  // The path is a view kept in the coroutine frame until the request is made, so it must refer to
  // text that lives that long. The callers pass the constants from the top, which live for the
  // whole program.
  MT5_CO_TRY_ASSIGN(auto response, co_await client.post_public(base, path, std::move(body_json), std::move(secrets)));
  MT5_CO_TRY_ASSIGN(auto session, session_token(response));
  co_return co_await mint_on(client, std::move(base), email, std::move(session));
}

// A request whose success needs nothing but its status.
asio::awaitable<Status> public_ok(CloudClient client, std::string address, std::string_view path, std::string email) {
  MT5_CO_TRY_ASSIGN(auto base, normalize_api_url(address));
  // No list of secrets goes along, since the body holds just the e-mail.
  MT5_CO_TRY_ASSIGN(auto response, co_await client.post_public(base, path, body_of(member("email", email))));
  co_return CloudClient::expect_ok(response);
}

asio::awaitable<Status> revoke_on(CloudClient client, HttpRequest request) {
  MT5_CO_TRY_ASSIGN(auto response, co_await client.send(std::move(request)));
  // Success is judged by the status alone and the body is not looked at, so a 204 passes as well
  // as a 200. A 401 becomes "Cloud API error (401)".
  if (response.status < 200 || response.status > 299) co_return fail(fmt::format("Cloud API error ({})", response.status));
  co_return Status{};
}


}  // namespace

// ---- the client's requests ---------------------------------------------------------------------

asio::awaitable<Result<SignInStep>> CloudClient::login(std::string address, std::string email,
                                                       SecretText password) const {
  // This is a plain function that hands a copy of the client to the coroutine, so the client
  // object may be gone before the awaitable is run. Asio starts an awaitable's body when it is
  // awaited, so no request has been sent when this returns. The other wrappers below work the same
  // way.
  return login_on(*this, std::move(address), std::move(email), std::move(password));
}

asio::awaitable<Result<SignInStep>> CloudClient::register_account(std::string address, std::string email,
                                                                  SecretText password, json::RawJson profile) const {
  return register_on(*this, std::move(address), std::move(email), std::move(password), std::move(profile));
}

asio::awaitable<Result<CloudConfig>> CloudClient::verify_email(std::string address, std::string email,
                                                               SecretText code) const {
  // Has to be built in a statement of its own: the call below moves both the code and the e-mail
  // away, and the order in which arguments are evaluated is not fixed.
  std::string body = body_of(member("code", code), member("email", email));
  return code_on(*this, std::move(address), std::move(email), kVerifyEmailPath, std::move(body), {std::move(code)});
}

asio::awaitable<Result<CloudConfig>> CloudClient::reset_password(std::string address, std::string email,
                                                                 SecretText code, SecretText password) const {
  // Built before the call for the same reason as in verify_email. Both the code and the new
  // password are in the body, so both are listed as secrets.
  std::string body = body_of(member("code", code), member("email", email), member("password", password));
  return code_on(*this, std::move(address), std::move(email), kResetPath, std::move(body),
                 {std::move(code), std::move(password)});
}

asio::awaitable<Status> CloudClient::forgot_password(std::string address, std::string email) const {
  return public_ok(*this, std::move(address), kForgotPath, std::move(email));
}

asio::awaitable<Status> CloudClient::resend_verification(std::string address, std::string email) const {
  return public_ok(*this, std::move(address), kResendPath, std::move(email));
}

asio::awaitable<Result<CloudConfig>> CloudClient::mint_bridge(std::string base, std::string email,
                                                              SecretText session) const {
  return mint_on(*this, std::move(base), std::move(email), std::move(session));
}

asio::awaitable<Status> CloudClient::revoke_bridge(const CloudConfig& config) const {
  // The request is put together right here, and the coroutine keeps that request and not the
  // config. The reference therefore has to be valid just for the duration of this call.
  return revoke_on(*this, authed(HttpMethod::delete_, config, kBridgeTokenPath));
}

asio::awaitable<Status> CloudClient::change_password(const CloudConfig& config, SecretText current,
                                                     SecretText next) const {
  HttpRequest request = authed(HttpMethod::post, config, kPasswordPath);
  // The body must be written before the next line, which moves both passwords into the list of
  // secrets and leaves the parameters without a dependable value.
  request.json_body = body_of(member("currentPassword", current), member("newPassword", next));
  request.secrets = {std::move(current), std::move(next)};
  return send_for_status(*this, std::move(request));
}

asio::awaitable<Result<json::RawJson>> CloudClient::profile(const CloudConfig& config) const {
  // The false means that a 204 is not taken as an empty answer: the response is parsed as JSON
  // whatever its status. The Telegram requests pass true.
  return send_for_json(*this, authed(HttpMethod::get, config, kProfilePath), false);
}

asio::awaitable<Result<json::RawJson>> CloudClient::set_marketing_opt_in(const CloudConfig& config, bool opt_in) const {
  HttpRequest request = authed(HttpMethod::put, config, kMarketingPath);
  request.json_body = body_of(member("optIn", opt_in));
  return send_for_json(*this, std::move(request), false);
}

namespace {

// CloudClient::telegram is no coroutine itself, so it cannot co_return an error. This small one
// delivers the failure through an awaitable, and the caller handles it like that of a real
// request.
asio::awaitable<Result<json::RawJson>> unknown_telegram_action(std::string action) {
  co_return fail(fmt::format("Unknown Telegram action: {}", action));
}

}  // namespace

asio::awaitable<Result<json::RawJson>> CloudClient::telegram(const CloudConfig& config, std::string action) const {
  struct TelegramRequest {
    std::string_view action;
    HttpMethod method;
    std::string_view path;
  };
  // Maps the action word to a method and a path. "status" and "unlink" share a path and differ in
  // the method alone, so both columns matter. A new action needs just a new row and the array size
  // raised.
  static constexpr std::array<TelegramRequest, 4> kActions{{
      {"status", HttpMethod::get, "/api/v1/telegram"},
      {"link", HttpMethod::post, "/api/v1/telegram/link"},
      {"unlink", HttpMethod::delete_, "/api/v1/telegram"},
      {"test", HttpMethod::post, "/api/v1/telegram/test"},
  }};
  for (const auto& known : kActions) {
    // The match is exact and case-sensitive: "Status" finds no row and fails below without a
    // request. The true lets a 204 count as an answer without content.
    if (known.action == action) return send_for_json(*this, authed(known.method, config, known.path), true);
  }
  return unknown_telegram_action(std::move(action));
}

// ---- the service ---------------------------------------------------------------------------------

namespace {

asio::awaitable<Status> save_on_pool(CloudSync cloud, CloudConfig config) {
  // Taken out first, because the next statement moves the cloud handle into the task. The task
  // owns its handle and its config, so it does not depend on this function's parameters while it
  // runs on the pool.
  auto pool = cloud.client().pool();
  return on_blocking_pool(std::move(pool), [cloud = std::move(cloud), config = std::move(config)] {
    return cloud.store().save_config(config);
  });
}

asio::awaitable<Status> clear_on_pool(CloudSync cloud) {
  auto pool = cloud.client().pool();
  return on_blocking_pool(std::move(pool), [cloud = std::move(cloud)] { return cloud.store().clear_config(); });
}

// True only when the store says for certain that no sign-in is left.
asio::awaitable<bool> signed_out_on_pool(CloudSync cloud) {
  auto pool = cloud.client().pool();
  return on_blocking_pool(std::move(pool), [cloud = std::move(cloud)] {
    auto loaded = cloud.store().load_config();
    // Three cases: a failed load gives false, a loaded sign-in gives false, and a load that
    // succeeds but finds none gives true. An unreadable store thus counts as still signed in,
    // which makes logout_on stop with an error.
    return loaded.has_value() && !loaded->has_value();
  });
}

// The previous account's token stays valid at the web service until revoked; nobody holds it any
// more once the new sign-in is saved.
asio::awaitable<void> revoke_previous(CloudClient client, CloudConfig previous) {
  // The task runs detached, so nobody receives its result. A failure is logged and does not affect
  // the new sign-in.
  auto revoked = co_await client.revoke_bridge(previous);
  if (!revoked) log::core()->warn("previous bridge token revoke failed: {}", revoked.error().message);
}

// The common end of all sign-in paths. The order matters: read the old config, save the new one,
// publish the status, then do the follow-up work. Once the save has succeeded the sign-in stands,
// and trouble in the later steps no longer turns it into a failure.
asio::awaitable<Result<CloudStatus>> signed_in_on(CloudSync cloud, CloudConfig config) {
  // Must be read before the save, which replaces the stored sign-in; afterwards the old token
  // could no longer be found to revoke it. It is empty when nobody was signed in.
  const std::optional<CloudConfig> previous = co_await cloud.config();
  auto saved = co_await save_on_pool(cloud, config);
  // Leaves before the status is set and before the old token is revoked, so a failed save does not
  // announce the new account or give up the previous one.
  if (!saved) co_return fail(fmt::format("Failed to save cloud credentials: {}", saved.error().message));
  CloudStatus status;
  status.connected = true;
  status.email = config.email;
  status.api_url = config.api_url;
  cloud.set_status(std::move(status));
  log::core()->info("cloud sync signed in as {}", config.email);
  // When the service hands out the same token again, revoking the old one would also end the
  // sign-in just saved. The spawned task gets its own copies of the client and the old config,
  // because this coroutine may finish first.
  if (previous && previous->bridge_token != config.bridge_token)
    asio::co_spawn(co_await asio::this_coro::executor, revoke_previous(cloud.client(), *previous), asio::detached);
  // Awaited, so the rules and the calendar have been asked for before the caller gets its answer.
  // A calendar that cannot be fetched costs a warning and nothing more.
  co_await cloud.pull_rules();
  if (auto calendar = co_await cloud.refresh_calendar(); !calendar)
    log::core()->warn("calendar fetch after sign-in failed: {}", calendar.error().message);
  // Every deal of the last 90 days is uploaded again for the new sign-in; nothing waits for it.
  cloud.request_history(co_await asio::this_coro::executor, kHistoryLookbackSecs, std::chrono::milliseconds{0});
  // Asked from the service again, since the local status was moved into set_status above.
  co_return cloud.status();
}

asio::awaitable<Result<AuthOutcome>> finish_on(CloudSync cloud, SignInStep step) {
  // A pending confirmation returns here without touching the saved sign-in or the status. Past
  // this point the step holds a CloudConfig, which std::get relies on.
  if (auto* confirm = std::get_if<EmailToConfirm>(&step))
    co_return AuthOutcome{AuthOutcome::VerifyEmail{std::move(confirm->email)}};
  MT5_CO_TRY_ASSIGN(auto status, co_await cloud.signed_in(std::move(std::get<CloudConfig>(step))));
  co_return AuthOutcome{AuthOutcome::SignedIn{std::move(status)}};
}

asio::awaitable<Result<AuthOutcome>> step_then_finish(CloudSync cloud, asio::awaitable<Result<SignInStep>> request) {
  // A failed request returns here, before finish can change any local state.
  MT5_CO_TRY_ASSIGN(auto step, co_await std::move(request));
  co_return co_await cloud.finish(std::move(step));
}

asio::awaitable<Result<CloudStatus>> config_then_signed_in(CloudSync cloud,
                                                           asio::awaitable<Result<CloudConfig>> request) {
  // Confirmation and reset yield a finished config, so unlike step_then_finish there is no case
  // left that asks for an e-mail code.
  MT5_CO_TRY_ASSIGN(auto config, co_await std::move(request));
  co_return co_await cloud.signed_in(std::move(config));
}

asio::awaitable<Status> change_password_on(CloudSync cloud, SecretText current, SecretText next) {
  auto config = co_await cloud.config();
  // Without a sign-in there is no token to authorize the change, so it fails before any request.
  // On success the stored config is left as it is.
  if (!config) co_return fail(std::string(kSignInForPassword));
  co_return co_await cloud.client().change_password(*config, std::move(current), std::move(next));
}

// The signed-in account's request, or `signed_out` without a sign-in.
template <class Request>
asio::awaitable<Result<json::RawJson>> account_json(CloudSync cloud, std::string_view signed_out, Request request) {
  auto config = co_await cloud.config();
  // The message is a view that must stay valid across the wait for the config above; it is copied
  // into the error only here.
  if (!config) co_return fail(std::string(signed_out));
  // The request gets a reference to the local config. That is sound because this frame stays alive
  // until the awaited request has finished.
  co_return co_await request(cloud.client(), *config);
}

asio::awaitable<Status> logout_on(CloudSync cloud) {
  // The revoke comes before the clearing, because the stored config holds the token it needs. Its
  // failure is logged and does not stop the sign-out, so signing out also works offline. Without a
  // sign-in the revoke is skipped, but the clearing below still runs.
  if (auto config = co_await cloud.config()) {
    auto revoked = co_await cloud.client().revoke_bridge(*config);
    if (!revoked) log::core()->warn("bridge token revoke failed (signing out locally anyway): {}", revoked.error().message);
  }
  auto cleared = co_await clear_on_pool(cloud);
  // The keyring token goes first: once it is gone nobody is signed in, even when deleting the rest
  // failed, so the local sign-out happens and the error is still reported.
  if (!cleared && !co_await signed_out_on_pool(cloud))
    co_return fail(fmt::format("Failed to clear cloud credentials: {}", cleared.error().message));
  // Reached when the store was cleared, or when clearing failed but no sign-in is left in it. If a
  // sign-in may remain, the return above keeps the status and the calendar unchanged.
  cloud.set_status(CloudStatus{});
  cloud.clear_calendar();
  // The risk guard holds its own news windows, so clearing the calendar is not enough: without
  // this line it would keep windows from the account that has signed out. The event comes last,
  // when the calendar and the guard have both been reset.
  cloud.engine().lock_risk_guard()->set_news_windows({});
  cloud.engine().emit(protocol::CalendarUpdated{});
  // Tells the caller about leftovers in the store although the local sign-out has taken place. An
  // error from logout therefore does not prove that the user is still signed in.
  if (!cleared) co_return fail(fmt::format("Failed to clear cloud credentials: {}", cleared.error().message));
  co_return Status{};
}

}  // namespace

asio::awaitable<Result<AuthOutcome>> CloudSync::login(std::string address, std::string email,
                                                      SecretText password) const {
  // The client call only prepares the request; step_then_finish awaits it and passes the step to
  // finish, so saving and status changes happen in one place for login and registration.
  return step_then_finish(*this, client().login(std::move(address), std::move(email), std::move(password)));
}

asio::awaitable<Result<AuthOutcome>> CloudSync::register_account(std::string address, std::string email,
                                                                 SecretText password, json::RawJson profile) const {
  return step_then_finish(*this, client().register_account(std::move(address), std::move(email), std::move(password),
                                                           std::move(profile)));
}

asio::awaitable<Result<CloudStatus>> CloudSync::verify_email(std::string address, std::string email,
                                                             SecretText code) const {
  return config_then_signed_in(*this, client().verify_email(std::move(address), std::move(email), std::move(code)));
}

asio::awaitable<Result<CloudStatus>> CloudSync::reset_password(std::string address, std::string email,
                                                               SecretText code, SecretText password) const {
  return config_then_signed_in(
      *this, client().reset_password(std::move(address), std::move(email), std::move(code), std::move(password)));
}

asio::awaitable<Status> CloudSync::resend_verification(std::string address, std::string email) const {
  // Goes straight to the client: it needs no sign-in and changes no local state, and the code that
  // arrives is handed in through verify_email.
  return client().resend_verification(std::move(address), std::move(email));
}

asio::awaitable<Status> CloudSync::forgot_password(std::string address, std::string email) const {
  return client().forgot_password(std::move(address), std::move(email));
}

asio::awaitable<Result<AuthOutcome>> CloudSync::finish(SignInStep step) const { return finish_on(*this, std::move(step)); }

asio::awaitable<Result<CloudStatus>> CloudSync::signed_in(CloudConfig config) const {
  return signed_in_on(*this, std::move(config));
}

asio::awaitable<Status> CloudSync::change_password(SecretText current, SecretText next) const {
  return change_password_on(*this, std::move(current), std::move(next));
}

asio::awaitable<Result<json::RawJson>> CloudSync::profile() const {
  return account_json(*this, kSignInForProfile,
                      [](const CloudClient& client, const CloudConfig& config) { return client.profile(config); });
}

asio::awaitable<Result<json::RawJson>> CloudSync::set_marketing_opt_in(bool opt_in) const {
  return account_json(*this, kSignInForEmailPreferences, [opt_in](const CloudClient& client, const CloudConfig& config) {
    return client.set_marketing_opt_in(config, opt_in);
  });
}

asio::awaitable<Result<json::RawJson>> CloudSync::telegram(std::string action) const {
  return account_json(*this, kSignInForTelegram,
                      [action = std::move(action)](const CloudClient& client, const CloudConfig& config) {
                        // The captured action is const inside the lambda, so it is copied into the
                        // parameter here and the request does not depend on the lambda's own
                        // string.
                        return client.telegram(config, action);
                      });
}

asio::awaitable<Status> CloudSync::logout() const { return logout_on(*this); }

}  // namespace mt5_bridge_core::cloud_sync
