#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "mt5_bridge_core/broker_clock/broker_clock.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "mt5_bridge_core/protocol/request_ids.hpp"
#include "mt5_server/line_reader.hpp"
#include "mt5_server/peer_uid.hpp"
#include "mt5_server/state.hpp"

namespace mt5_bridge_core::mt5_server {
namespace {

using asio::ip::tcp;
using Socket = std::shared_ptr<tcp::socket>;

constexpr std::chrono::milliseconds kAcceptErrorPause{100};

Result<std::vector<tcp::endpoint>> resolve_bind_addr(asio::io_context& io, std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail(fmt::format("invalid socket address: {}", text));
  std::string host(text.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port(text.substr(colon + 1));
  std::error_code ec;
  tcp::resolver resolver(io);
  auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  if (ec) return fail(ec.message());
  if (results.empty()) return fail(fmt::format("no address for {}", text));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  return endpoints;
}

// Peer checks ask the kernel over netlink; they run on a thread of their own so that the io thread
// keeps serving connections through a connect storm. The thread stops with the io_context, before
// the io_context's handlers are destroyed, so a check in flight can still post its answer.
class PeerChecks final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit PeerChecks(asio::execution_context& context) : asio::execution_context::service(context) {}
  asio::thread_pool& pool() { return pool_; }

 private:
  void shutdown() override {
    pool_.stop();
    pool_.join();
  }
  asio::thread_pool pool_{1};
};

constexpr std::size_t kMalformedLogBurst = 10;
constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";
constexpr std::int64_t kMalformedLogWindowSecs = 60;

void report_held_back(std::uint64_t count) {
  if (count > 0) log::core()->warn("{} more malformed MT5 JSON lines on this connection were not logged", count);
}

asio::awaitable<void> serve_mt5_connection(Socket socket, std::shared_ptr<LineQueue> queue) {
  std::string batch;
  std::error_code ec;
  for (;;) {
    if (!queue->take(batch)) break;
    if (batch.empty()) {
      if (!co_await queue->wake().wait()) break;
      continue;
    }
    // Every line queued since the last write goes out in one system call.
    co_await asio::async_write(*socket, asio::buffer(batch), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  queue->close();
}

void drop_connection(BridgeEngine::State& state, std::uint64_t id) {
  bool was_active = false;
  bool now_empty = false;
  std::optional<ConnectionInfo> new_active;
  {
    std::lock_guard lock(state.connections_mutex);
    was_active = !state.connections.empty() && state.connections.back().id == id;
    std::erase_if(state.connections, [id](const Mt5Connection& c) { return c.id == id; });
    now_empty = state.connections.empty();
    if (!now_empty) new_active = state.connections.back().info;
  }
  auto log = log::core();
  if (!was_active) {
    log->info("an older BridgeEA connection closed; the active one is unaffected");
    return;
  }
  if (now_empty) {
    emit(state, protocol::BridgeStatus{false, std::nullopt, std::nullopt});
    return;
  }
  log->info("active BridgeEA disconnected; switching to another connected BridgeEA");
  protocol::BridgeStatus status{true, std::nullopt, std::nullopt};
  if (new_active) {
    status.ea_version = new_active->ea_version;
    status.account_login = new_active->account_login;
  }
  emit(state, std::move(status));
  replay_subscriptions(state);
}

// One line of the reader, parsed where it stands.
Status read_line(json::Parser& parser, std::string_view text, protocol::Mt5InboundMessage& out) {
  MT5_TRY_ASSIGN(const json::Value value, parser.parse_padded(text));
  return protocol::read_inbound(value, out);
}

// Ends with an error text when the connection is refused or its reading failed.
asio::awaitable<Status> handle_mt5_connection(StatePtr state, Socket socket, std::chrono::milliseconds hello_timeout) {
  auto limit = line_limit::make_limit_cell(kHelloLineLimit);
  LineReader reader(*socket, limit);
  json::Parser parser;
  std::error_code ec;

  // The HELLO deadline counts from here, however the bytes trickle in.
  bool timed_out = false;
  asio::steady_timer deadline(state->io, hello_timeout);
  deadline.async_wait([&timed_out, socket](std::error_code e) {
    if (e) return;
    timed_out = true;
    std::error_code ignored;
    socket->cancel(ignored);
  });
  std::vector<std::string_view> lines;
  auto first = co_await reader.next_lines(lines, ec);
  deadline.cancel();
  if (timed_out) co_return fail("no HELLO from the connection");
  MT5_CO_TRY(std::move(first));
  if (lines.empty()) co_return Status{};
  InboundBatch batch;
  {
    const auto text = trim_unicode(lines.front());
    auto& hello = batch.next();
    const bool read = !text.empty() && read_line(parser, text, hello);
    if (!read || !std::holds_alternative<protocol::Hello>(hello)) {
      if (!valid_utf8(lines.front())) co_return fail(kInvalidUtf8);
      co_return fail("the first line was not a BridgeEA HELLO");
    }
  }

  limit->store(kLineLimit);
  // A peer that stops reading would leave the writer stuck in a write: end the connection. The
  // socket belongs to the io thread, and a command may be queued from any thread.
  auto queue = std::make_shared<LineQueue>(state->io, [&io = state->io, weak = std::weak_ptr(socket)] {
    asio::post(io, [weak] {
      if (auto s = weak.lock()) {
        std::error_code ignored;
        s->shutdown(tcp::socket::shutdown_both, ignored);
        s->cancel(ignored);
      }
    });
  });
  const std::uint64_t id = state->next_connection_id.fetch_add(1);
  {
    std::lock_guard lock(state->connections_mutex);
    state->connections.push_back(Mt5Connection{std::nullopt, queue, id});
  }
  emit(*state, protocol::BridgeStatus{true, std::nullopt, std::nullopt});
  asio::co_spawn(state->io, serve_mt5_connection(socket, queue), asio::detached);
  Status result;
  auto log = log::core();
  log::RepeatLimiter malformed(kMalformedLogBurst, kMalformedLogWindowSecs);
  // Reads the lines of one read from `from` on into the batch (after the HELLO, when it is there)
  // and handles them; fails on a line that is not UTF-8, after handling the lines before it.
  auto handle_lines = [&](std::size_t from) -> Status {
    Status status;
    for (std::size_t k = from; k < lines.size(); ++k) {
      const auto text = trim_unicode(lines[k]);
      // White space alone is valid UTF-8: trimming takes only whole encodings.
      if (text.empty()) continue;
      const auto read = read_line(parser, text, batch.next());
      if (read) continue;
      --batch.count;
      // The parser checks UTF-8 on the way, so only a refused line needs the check of its own.
      if (!valid_utf8(lines[k])) {
        status = fail(kInvalidUtf8);
        break;
      }
      const auto verdict = malformed.next(state->clock->utc_now_secs());
      report_held_back(verdict.held_back);
      if (verdict.log) log->warn("ignoring malformed MT5 JSON line: {}", log::quote(read.error().message));
    }
    process_mt5_messages(state, batch, id);
    return status;
  };
  result = handle_lines(1);
  while (result) {
    auto read = co_await reader.next_lines(lines, ec);
    if (!read) {
      result = std::unexpected(read.error());
      break;
    }
    if (lines.empty()) break;
    result = handle_lines(0);
  }
  report_held_back(malformed.take_held_back());
  if (queue->overflowed()) {
    result = fail(fmt::format("the BridgeEA stopped reading its commands; more than {} bytes were waiting",
                              kOutboundQueueLimit));
  }

  // Abort the writer: lines still queued are discarded, a write in progress is cancelled.
  queue->close();
  std::error_code ignored;
  socket->cancel(ignored);
  drop_connection(*state, id);
  co_return result;
}

// The peer must run as the same user as this process: any local program could otherwise connect,
// pose as the Expert Advisor, feed the Risk Guard and receive the trader's commands.
void start_connection(const StatePtr& state, const Socket& socket, const Result<std::uint32_t>& owner,
                      std::chrono::milliseconds hello_timeout) {
  auto log = log::core();
  const bool same_user = owner && *owner == static_cast<std::uint32_t>(::geteuid());
  if (!same_user) {
    log::RepeatLimiter::Verdict verdict;
    {
      std::lock_guard lock(state->refusals_mutex);
      verdict = state->refusals.next(state->clock->utc_now_secs());
    }
    if (verdict.held_back > 0) log->warn("{} more BridgeEA connections were refused", verdict.held_back);
    if (!verdict.log) return;
    if (!owner) {
      log->warn("refused a BridgeEA connection whose owner could not be confirmed: {}", owner.error().message);
    } else {
      log->warn("refused a BridgeEA connection from a process of another user");
    }
    return;
  }
  std::error_code peer_ec;
  const auto peer = socket->remote_endpoint(peer_ec);
  log->info("BridgeEA connected from {}:{}", peer.address().to_string(), peer.port());
  asio::co_spawn(state->io, handle_mt5_connection(state, socket, hello_timeout),
                 [](std::exception_ptr e, Status result) {
                   if (e) {
                     log::core()->warn("BridgeEA connection closed: {}", exception_text(e));
                     return;
                   }
                   if (!result) log::core()->warn("BridgeEA connection closed: {}", result.error().message);
                 });
}

// The listener and every connection are close-on-exec from the moment they exist (Asio's own
// socket() and accept() leave them inheritable): a process another thread starts meanwhile, a
// chart window's web process, must never hold the bridge's port.
Status open_close_on_exec(tcp::acceptor& acceptor, const tcp& protocol) {
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol.protocol());
  if (fd < 0) return fail(std::error_code(errno, std::system_category()).message());
  std::error_code ec;
  if (acceptor.assign(protocol, fd, ec); ec) {
    ::close(fd);
    return fail(ec.message());
  }
  return {};
}

asio::awaitable<std::error_code> accept_close_on_exec(tcp::acceptor& acceptor, const tcp& protocol, tcp::socket& socket) {
  for (;;) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    std::error_code ec;
    if (fd >= 0) {
      if (socket.assign(protocol, fd, ec); ec) ::close(fd);
      co_return ec;
    }
    const int err = errno;
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) co_return std::error_code(err, std::system_category());
    co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
  }
}

asio::awaitable<void> accept_loop(StatePtr state, std::shared_ptr<tcp::acceptor> acceptor, BridgeConfig config) {
  auto log = log::core();
  std::uint64_t failures = 0;
  asio::steady_timer pause(state->io);
  std::error_code protocol_ec;
  const tcp protocol = acceptor->local_endpoint(protocol_ec).protocol();
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(state->io);
    std::error_code ec = co_await accept_close_on_exec(*acceptor, protocol, *socket);
    if (ec) {
      // Out of descriptors and the like: retrying at once would spin a core and flood the log.
      if (failures++ == 0) log->error("MT5 TCP accept error: {}", ec.message());
      pause.expires_after(kAcceptErrorPause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (failures > 0) {
      log->info("MT5 TCP accept recovered after {} failed attempts", failures);
      failures = 0;
    }
    // The owner is looked up off the io thread; the connection starts once it is confirmed.
    const int fd = socket->native_handle();
    auto& io = state->io;
    asio::post(asio::use_service<PeerChecks>(io).pool(),
               [&io, state, socket, fd, hello_timeout = config.hello_timeout]() mutable {
                 auto owner = peer_owner_uid(fd);
                 asio::post(io, [state = std::move(state), socket = std::move(socket), owner = std::move(owner),
                                 hello_timeout] {
                   start_connection(state, socket, owner, hello_timeout);
                 });
               });
  }
}

asio::awaitable<void> history_task(StatePtr state, std::chrono::milliseconds delay) {
  if (delay.count() > 0) {
    asio::steady_timer timer(state->io, delay);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  std::optional<protocol::GetHistory> request;
  {
    std::lock_guard lock(state->risk_mutex);
    const auto offset = state->risk_guard.server_offset();
    if (!offset) co_return;
    if (state->risk_guard.history_loaded() && !state->history_refresh_due) co_return;
    const std::int64_t now = state->clock->utc_now_secs();
    if (const auto at = state->history_requested_at; at && broker_clock::sat_sub(now, *at) < kHistoryThrottleSecs)
      co_return;
    state->history_requested_at = now;
    state->history_refresh_due = false;
    request = protocol::GetHistory{protocol::new_request_id(request_ids::risk_guard_history),
                                   broker_clock::sat_sub(broker_clock::sat_add(*offset, now),
                                                         request_ids::risk_guard_history_lookback_secs),
                                   0};
  }
  if (auto sent = write_command_line(*state, *request); !sent) {
    log::core()->warn("risk guard history request failed: {}", sent.error().message);
    // Still wanted: the next heartbeat after the throttle asks again instead of never.
    std::lock_guard lock(state->risk_mutex);
    state->history_refresh_due = true;
  }
}

}  // namespace

void emit(BridgeEngine::State& state, protocol::BridgeToFrontendMessage message) { state.events.send(std::move(message)); }

Status write_command_line(BridgeEngine::State& state, const protocol::FrontendToBridgeCommand& command) {
  std::string line;
  line.reserve(128);
  protocol::write_command(command, line);
  line.push_back('\n');
  std::lock_guard lock(state.connections_mutex);
  if (state.connections.empty()) return fail("MT5 BridgeEA is not connected");
  if (!state.connections.back().tx->push(line)) return fail("MT5 socket writer channel closed");
  return {};
}

void replay_subscriptions(BridgeEngine::State& state) {
  std::vector<std::string> symbols;
  {
    std::lock_guard lock(state.subscriptions_mutex);
    symbols.assign(state.subscriptions.begin(), state.subscriptions.end());
  }
  for (auto& symbol : symbols) {
    if (auto sent = write_command_line(state, protocol::SubscribeSymbol{std::move(symbol)}); !sent) {
      log::core()->warn("failed to replay symbol subscription: {}", sent.error().message);
      return;
    }
  }
}

void fetch_recent_history(const StatePtr& state, std::chrono::milliseconds delay) {
  asio::co_spawn(state->io, history_task(state, delay), asio::detached);
}

BridgeEngine::BridgeEngine(asio::io_context& io, risk_guard::RiskGuard guard, std::shared_ptr<const clock::Clock> clock)
    : state_(std::make_shared<State>(io, std::move(guard), std::move(clock))) {}

void BridgeEngine::emit(protocol::BridgeToFrontendMessage message) const { mt5_server::emit(*state_, std::move(message)); }

EventReceiver BridgeEngine::subscribe() const { return state_->events.subscribe(); }

Result<std::uint16_t> BridgeEngine::start_mt5_server(const BridgeConfig& config) const {
  MT5_TRY_ASSIGN(const auto endpoints, resolve_bind_addr(state_->io, config.bind_addr));
  // A name may resolve to several addresses: the first that binds is used, else the last error.
  std::shared_ptr<tcp::acceptor> acceptor;
  Status bound;
  for (const auto& endpoint : endpoints) {
    acceptor = std::make_shared<tcp::acceptor>(state_->io);
    bound = [&]() -> Status {
      std::error_code ec;
      MT5_TRY(open_close_on_exec(*acceptor, endpoint.protocol()));
      acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
      if (acceptor->bind(endpoint, ec); ec) return fail(ec.message());
      if (acceptor->listen(128, ec); ec) return fail(ec.message());
      return {};
    }();
    if (bound) break;
  }
  MT5_TRY(std::move(bound));
  std::error_code ec;
  acceptor->non_blocking(true, ec);
  const auto port = acceptor->local_endpoint(ec).port();
  log::core()->info("MT5 TCP NDJSON listener bound on {}", config.bind_addr);
  asio::co_spawn(state_->io, accept_loop(state_, std::move(acceptor), config), asio::detached);
  return port;
}

Status BridgeEngine::write_raw_command(const protocol::FrontendToBridgeCommand& command) const {
  return write_command_line(*state_, command);
}

void BridgeEngine::replay_subscriptions() const { mt5_server::replay_subscriptions(*state_); }

void BridgeEngine::fetch_recent_history(std::chrono::milliseconds delay) const {
  mt5_server::fetch_recent_history(state_, delay);
}

bool BridgeEngine::history_refresh_due() const {
  std::lock_guard lock(state_->risk_mutex);
  return state_->history_refresh_due;
}

void BridgeEngine::set_history_refresh_due() const {
  std::lock_guard lock(state_->risk_mutex);
  state_->history_refresh_due = true;
}

void BridgeEngine::add_subscription(std::string symbol) const {
  std::lock_guard lock(state_->subscriptions_mutex);
  state_->subscriptions.insert(std::move(symbol));
}

std::vector<std::string> BridgeEngine::subscriptions() const {
  std::lock_guard lock(state_->subscriptions_mutex);
  return {state_->subscriptions.begin(), state_->subscriptions.end()};
}

std::vector<std::pair<std::uint64_t, std::optional<ConnectionInfo>>> BridgeEngine::connections() const {
  std::lock_guard lock(state_->connections_mutex);
  std::vector<std::pair<std::uint64_t, std::optional<ConnectionInfo>>> out;
  for (const auto& c : state_->connections) out.emplace_back(c.id, c.info);
  return out;
}

std::optional<risk_guard::EaRiskLimits> BridgeEngine::last_ea_limits() const {
  std::lock_guard lock(state_->limits_mutex);
  return state_->last_ea_limits;
}

BridgeEngine::RiskGuardLock BridgeEngine::lock_risk_guard() const {
  return RiskGuardLock(state_->risk_mutex, state_->risk_guard);
}

}  // namespace mt5_bridge_core::mt5_server
