#pragma once

// The records the cloud client exchanges with the web service (drawings, drawing templates,
// sign-in answers, error bodies, Expert Advisor tokens), each read and, where it is sent, written
// by the one table of its keys in cloud_sync/records.cpp. Keys are camelCase on every side.
//
// Tokens travel in `SecretText`, which never prints its value.

#include <fmt/core.h>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/raw_json.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace mt5_bridge_core::json {
class Value;
}

namespace mt5_bridge_core::cloud_sync {

// A token or another secret text. Formatted, logged or printed by a test it shows only
// "<redacted>", so it cannot slip into a log line or an error text by accident; `reveal` is the
// one way to the text, for the request that carries it and the keyring that keeps it.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}

  const std::string& reveal() const { return text_; }
  bool empty() const { return text_.empty(); }

  // A JSON text. Writing puts the real text into the JSON (a request body), never into a log.
  static Result<SecretText> read(json::Value v);
  void write(json::Writer& w) const { w.string(text_); }

  friend bool operator==(const SecretText&, const SecretText&) = default;
  friend void PrintTo(const SecretText&, std::ostream* out);

 private:
  std::string text_;
};

inline constexpr std::string_view kRedacted = "<redacted>";

// A saved style of one drawing tool.
struct DrawingTemplate {
  std::string tool;
  std::string kind;  // "default" or "template"
  std::string name;  // "" for the tool's default style; absent reads as ""
  json::RawJson style;
  std::optional<std::string> updated_at;  // absent or null: none; none is left out

  static Result<DrawingTemplate> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const DrawingTemplate&, const DrawingTemplate&) = default;
};

struct DrawingTemplatesResponse {
  std::vector<DrawingTemplate> templates;

  static Result<DrawingTemplatesResponse> read(json::Value v);
};

// One chart drawing as the service stores it; `data` is the interface's, opaque here.
struct CloudDrawing {
  std::string id;
  std::string symbol;
  json::RawJson data;
  std::optional<std::string> updated_at;

  static Result<CloudDrawing> read(json::Value v);
  void write(json::Writer& w) const;
  friend bool operator==(const CloudDrawing&, const CloudDrawing&) = default;
};

struct CloudDrawingsResponse {
  std::vector<CloudDrawing> drawings;

  static Result<CloudDrawingsResponse> read(json::Value v);
};

// Written only.
struct DrawingSyncRequest {
  std::vector<CloudDrawing> upserts;
  std::vector<std::string> deletes;

  void write(json::Writer& w) const;
};

// A sign-in, e-mail confirmation or password reset: the session token, used once.
struct SessionResponse {
  SecretText token;

  static Result<SessionResponse> read(json::Value v);
};

struct RegisterResponse {
  std::optional<SecretText> token;
  std::optional<std::string> email;
  bool verification_required = false;

  static Result<RegisterResponse> read(json::Value v);
};

// The error body of the sign-in call; `code` "email_not_verified" asks for the e-mail code.
struct AuthErrorResponse {
  std::string error;
  std::optional<std::string> code;
  std::optional<std::string> email;

  static Result<AuthErrorResponse> read(json::Value v);
};

// The error body of every other call.
struct ErrorResponse {
  std::string error;

  static Result<ErrorResponse> read(json::Value v);
};

struct BridgeTokenResponse {
  SecretText bridge_token;

  static Result<BridgeTokenResponse> read(json::Value v);
};

// The answer of "/api/v1/ea-tokens": the Expert Advisor's web token.
struct Created {
  SecretText token;

  static Result<Created> read(json::Value v);
};

}  // namespace mt5_bridge_core::cloud_sync

template <>
struct fmt::formatter<mt5_bridge_core::cloud_sync::SecretText> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const mt5_bridge_core::cloud_sync::SecretText&, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(mt5_bridge_core::cloud_sync::kRedacted, ctx);
  }
};
