#pragma once

// The sim's in-memory service state and its route table. Internal to cloud-sim.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "cloud_sim/cloud_sim.hpp"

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
};

using Handler = Answer (*)(State&, const RecordedRequest&);

struct Route {
  std::string_view method;
  std::string_view path;
  Handler handle;
};

// Every route the sim answers; a path with no route answers 404 {"error":"Not found"}.
std::span<const Route> routes();

// The account whose bridge token the request carries, if any.
Account* bridge_account(State& state, const RecordedRequest& request);

// A fresh random token.
std::string new_token();

}  // namespace varnello::cloud_sim
