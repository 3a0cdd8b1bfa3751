#pragma once

// A stand-in for the web service: an HTTP server on loopback that answers the documented
// "/api/v1/" requests from state in memory, records every request it gets, and plays scripted
// faults in place of a route's own answer. Tests use it as their loopback server; `make demo`
// runs it beside the simulated Expert Advisor.
//
// Routes live in one table (src/routes.cpp): a method, a path and the handler. A fault is set on
// the same method and path and is played before the handler is asked, for every route and for
// paths without one. Nothing here logs a request's headers or body.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnello::cloud_sim {

// One request as it arrived. Header names are kept as sent; `header` looks them up in any case.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> query;
  std::string target;  // the path and query as sent, undecoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

// An answer of a route.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// A piece of a streamed body, sent after `delay`.
struct Piece {
  std::chrono::milliseconds delay{0};
  std::string text;
};

// A scripted answer played instead of the route's.
struct Fault {
  int status = 500;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};  // e.g. Location for a 3xx
  std::chrono::milliseconds delay{0};                        // before anything is sent
  bool hang = false;                                         // never answer (until the server stops)
  std::optional<std::size_t> cut_after{};                    // announce the whole body, send this much, close
  std::vector<Piece> pieces{};                               // a chunked body sent piece by piece
  bool hold_open = false;                                    // after the pieces, stay silent until stopped
  int times = 1;                                             // how many requests it answers; 0: all
  // Runs on the server's thread once the request is in, before the answer goes out: a test does
  // there what must happen while a request is outstanding.
  std::function<void()> while_outstanding{};
};

// The service's accounts and tokens. Tokens are random; the sim hands them out and checks them.
struct Account {
  std::string email;
  std::string password;
  bool verified = true;
  bool marketing_opt_in = false;
  bool telegram_linked = false;
};

class CloudSim {
 public:
  CloudSim();
  ~CloudSim();
  CloudSim(const CloudSim&) = delete;
  CloudSim& operator=(const CloudSim&) = delete;

  // Listens on 127.0.0.1 (`port` 0: a free one) and serves on a thread of its own. Returns the
  // port, or none when it cannot bind.
  std::optional<std::uint16_t> start(std::uint16_t port = 0);
  // Ends waiting faults and stops serving. Called by the destructor.
  void stop();
  // "http://127.0.0.1:<port>".
  std::string base_url() const;

  void add_account(Account account);
  // The account as the service holds it now (a registration, a changed password), if any.
  std::optional<Account> account(std::string_view email) const;
  // The e-mail code last sent to the address (registration, resend, forgotten password), if any.
  std::optional<std::string> code(std::string_view email) const;
  // How many bridge tokens of the address are valid.
  std::size_t bridge_tokens(std::string_view email) const;
  // A journal screenshot the service holds for the account's trade; returns its id.
  std::string add_journal_image(std::string_view email, std::int64_t account, std::int64_t position_id,
                                std::string kind, std::string mime, std::string bytes);
  // Plays `fault` for the next requests of that method and path.
  void fault(std::string method, std::string path, Fault fault);
  void clear_faults();

  // The event stream ("/api/v1/events/stream"): each stream starts with "ready"; `push_event`
  // queues an event ("calendar", "following", "mentor" with {"mentorId":...}, or any other name)
  // for the account's streams; `close_event_streams` ends the open ones, as a server restart would.
  void push_event(const std::string& email, const std::string& event, const std::string& data);
  void close_event_streams();
  // Replaces the rules the service keeps for the account: `path` is "/api/v1/risk-rules" or
  // "/api/v1/discipline-rules", `login` the MT5 login or "" for the account's defaults.
  void set_rules(std::string_view path, std::string_view email, std::string_view login, std::string json);

  std::vector<RecordedRequest> requests() const;
  std::size_t hits(std::string_view method, std::string_view path) const;
  // Waits until at least `count` requests of that method and path arrived, or `timeout` passed.
  bool wait_for_hits(std::string_view method, std::string_view path, std::size_t count,
                     std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnello::cloud_sim
