#pragma once

// The sim's in-memory service state and its route table. Internal to cloud-sim.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "cloud_sim/cloud_sim.hpp"
#include "feature_routes.hpp"

namespace varnello::cloud_sim {

struct State {
  std::map<std::string, Account> accounts;           // by e-mail as registered
  std::map<std::string, std::string> sessions;       // session token -> e-mail
  std::map<std::string, std::string> bridge_tokens;  // bridge token -> e-mail
  std::map<std::string, std::string> ea_tokens;      // Expert Advisor token -> e-mail
  std::map<std::string, std::string> codes;          // e-mail -> the code last sent to it
  // The rules each account keeps, as JSON text: by (path, e-mail, MT5 login or "" for the defaults).
  std::map<std::tuple<std::string, std::string, std::string>, std::string> rules;
  // Closed trades uploaded, by e-mail.
  std::map<std::string, std::size_t> synced_trades;
  // The economic calendar's answer, as JSON text.
  std::string calendar = R"({"events":[]})";
  // The journal, backtests, drawings, templates and mentors (feature_routes.cpp).
  FeatureState features;
};

using Handler = Answer (*)(State&, const RecordedRequest&);

struct Route {
  std::string_view method;
  std::string_view path;
  Handler handle;
};

// Every route the sim answers; a path with no route answers 404 {"error":"Not found"}.
std::span<const Route> routes();
// The answer of the feature routes, whose paths carry ids (feature_routes.cpp); none when no
// feature route has the request's method and path.
std::optional<Answer> feature_answer(State& state, const RecordedRequest& request);

// The account whose bridge token the request carries, if any.
Account* bridge_account(State& state, const RecordedRequest& request);

// A fresh random token.
std::string new_token();

// {"error": message} with the status.
Answer error(int status, std::string_view message);
}  // namespace varnello::cloud_sim
