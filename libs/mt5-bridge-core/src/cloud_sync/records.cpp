// The web service's records, each declared once as the table of its keys in wire order.

#include "mt5_bridge_core/cloud_sync/records.hpp"

#include <ostream>

#include "mt5_bridge_core/json/fields.hpp"

namespace mt5_bridge_core::cloud_sync {

using namespace json::fields;
using json::Value;

// A value that can't be read as a string returns its error here, before any SecretText is made.
Result<SecretText> SecretText::read(Value v) {
  std::string text;
  MT5_TRY(json::read_value(v, text));
  return SecretText(std::move(text));
}

// GoogleTest finds this by argument-dependent lookup when it prints a value in a failure message.
// The parameter has no name because the secret must not reach the stream: every value prints as
// the same kRedacted.
void PrintTo(const SecretText&, std::ostream* out) { *out << kRedacted; }

namespace {

// DrawingTemplate's read and write below share this one table, so a key renamed here changes both
// what is accepted and what is sent. The member pointer ties the C++ name to the wire name, as
// with updated_at and "updatedAt".
constexpr auto drawing_template = record(
    "struct DrawingTemplate",
    field<&DrawingTemplate::tool>("tool"),
    field<&DrawingTemplate::kind>("kind"),
    field<&DrawingTemplate::name>("name", defaulted),
    field<&DrawingTemplate::style>("style"),
    field<&DrawingTemplate::updated_at>("updatedAt", omitted));

constexpr auto drawing_templates_response = record(
    "struct DrawingTemplatesResponse",
    field<&DrawingTemplatesResponse::templates>("templates"));

// Also serves both directions, through CloudDrawing's read and write.
constexpr auto cloud_drawing = record(
    "struct CloudDrawing",
    field<&CloudDrawing::id>("id"),
    field<&CloudDrawing::symbol>("symbol"),
    field<&CloudDrawing::data>("data"),
    field<&CloudDrawing::updated_at>("updatedAt", omitted));

constexpr auto cloud_drawings_response = record(
    "struct CloudDrawingsResponse",
    field<&CloudDrawingsResponse::drawings>("drawings"));

// Used for writing only: the type gets no read here, so a change to these keys affects just what
// is sent.
constexpr auto drawing_sync_request = record(
    "struct DrawingSyncRequest",
    field<&DrawingSyncRequest::upserts>("upserts"),
    field<&DrawingSyncRequest::deletes>("deletes"));

constexpr auto session_response = record(
    "struct SessionResponse",
    field<&SessionResponse::token>("token"));

// Token and email are marked optional here, unlike the token in session_response, so a
// registration reply without a token is still read as a valid record. Callers have to handle that
// case.
constexpr auto register_response = record(
    "struct RegisterResponse",
    field<&RegisterResponse::token>("token", optional),
    field<&RegisterResponse::email>("email", optional),
    field<&RegisterResponse::verification_required>("verificationRequired", defaulted));

// Shares its "error" key with error_response and adds an optional code and email, so a reply
// carrying just "error" can be read as either type.
constexpr auto auth_error_response = record(
    "struct AuthErrorResponse",
    field<&AuthErrorResponse::error>("error"),
    field<&AuthErrorResponse::code>("code", optional),
    field<&AuthErrorResponse::email>("email", optional));

constexpr auto error_response = record(
    "struct ErrorResponse",
    field<&ErrorResponse::error>("error"));

constexpr auto bridge_token_response = record(
    "struct BridgeTokenResponse",
    field<&BridgeTokenResponse::bridge_token>("bridgeToken"));

constexpr auto created = record(
    "struct Created",
    field<&Created::token>("token"));

}  // namespace

// The table is a template argument, so it has to be a constexpr object with static storage, as
// those above are.
Result<DrawingTemplate> DrawingTemplate::read(Value v) { return read_record<drawing_template>(v); }
void DrawingTemplate::write(json::Writer& w) const { write_record<drawing_template>(w, *this); }

Result<DrawingTemplatesResponse> DrawingTemplatesResponse::read(Value v) {
  return read_record<drawing_templates_response>(v);
}

Result<CloudDrawing> CloudDrawing::read(Value v) { return read_record<cloud_drawing>(v); }
void CloudDrawing::write(json::Writer& w) const { write_record<cloud_drawing>(w, *this); }

Result<CloudDrawingsResponse> CloudDrawingsResponse::read(Value v) { return read_record<cloud_drawings_response>(v); }

void DrawingSyncRequest::write(json::Writer& w) const { write_record<drawing_sync_request>(w, *this); }

// The replies from here on are only read; they get no write.
Result<SessionResponse> SessionResponse::read(Value v) { return read_record<session_response>(v); }
Result<RegisterResponse> RegisterResponse::read(Value v) { return read_record<register_response>(v); }
Result<AuthErrorResponse> AuthErrorResponse::read(Value v) { return read_record<auth_error_response>(v); }
Result<ErrorResponse> ErrorResponse::read(Value v) { return read_record<error_response>(v); }
Result<BridgeTokenResponse> BridgeTokenResponse::read(Value v) { return read_record<bridge_token_response>(v); }
Result<Created> Created::read(Value v) { return read_record<created>(v); }

}  // namespace mt5_bridge_core::cloud_sync
