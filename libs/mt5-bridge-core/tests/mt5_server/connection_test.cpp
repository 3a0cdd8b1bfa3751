// The server and its connections over real loopback sockets.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "mt5_server/bridge_fixture.hpp"
#include "mt5_server/line_reader.hpp"
#include "support/descriptors.hpp"

namespace mt5_bridge_core::mt5_server::testing {
namespace {

struct HandshakeCase {
  const char* name;
  std::string bytes;       // sent right after connecting
  bool then_close;         // the client closes its side after sending
  const char* logged;      // the connection's closing reason, or nullptr for no log line
};

TEST(mt5_server, HandshakeRefusalsCloseAndLeaveNoTrace) {
  BridgeConfig config;
  config.hello_timeout = 300ms;
  Bridge bridge(config);
  const std::string hello = protocol::write_inbound(protocol::Hello{"0.8.0", 42, std::nullopt});
  const HandshakeCase cases[] = {
      {"silent past the deadline", "", false, "BridgeEA connection closed: no HELLO from the connection"},
      {"trickling HELLO never finished", R"({"type":"HELLO",)", false, "BridgeEA connection closed: no HELLO from the connection"},
      {"first line a TICK", R"({"type":"TICK","symbol":"EURUSD","bid":1,"ask":1,"spread":1,"ts":1})" "\n", false,
       "BridgeEA connection closed: the first line was not a BridgeEA HELLO"},
      {"first line blank", "\n", false, "BridgeEA connection closed: the first line was not a BridgeEA HELLO"},
      {"first line not JSON", "hello there\n", false, "BridgeEA connection closed: the first line was not a BridgeEA HELLO"},
      {"HELLO of 8,193 bytes", hello.substr(0, hello.size() - 1) + ",\"pad\":\"" + std::string(8193 - hello.size() - 9, 'x') + "\"}\n",
       false, "BridgeEA connection closed: line too long"},
      {"invalid UTF-8", "\xff\xfe\n", false, "BridgeEA connection closed: stream did not contain valid UTF-8"},
      {"closed before any line", "", true, nullptr},
  };
  for (const auto& c : cases) {
    const std::size_t before = c.logged ? bridge.logged(c.logged) : 0;
    EaClient client(bridge.port());
    if (!c.bytes.empty()) client.send_raw(c.bytes);
    if (c.then_close) client.close();
    if (!c.then_close) {
      EXPECT_TRUE(client.closed_by_server()) << c.name;
    }
    if (c.logged) {
      EXPECT_TRUE(bridge.wait_logged(c.logged, 3s, before + 1)) << c.name;
      EXPECT_EQ(bridge.logged(c.logged), before + 1) << c.name;
    }
    EXPECT_TRUE(bridge.engine().connections().empty()) << c.name;
  }
  for (const auto& e : bridge.events_queued()) EXPECT_FALSE(std::holds_alternative<protocol::BridgeStatus>(e));
}

TEST(mt5_server, AcceptsAPaddedHelloAndReportsTheConnection) {
  Bridge bridge;
  EaClient client(bridge.port());
  // The HELLO of exactly 8,192 bytes, padded with white space and a carriage return.
  std::string hello = " " + protocol::write_inbound(protocol::Hello{"0.8.0", 42, "secret-relay-token"}) + " \r";
  hello.insert(hello.size() - 1, std::string(8192 - hello.size(), ' '));
  ASSERT_EQ(hello.size(), 8192u);
  client.send(hello);
  const auto first = bridge.next_event<protocol::BridgeStatus>();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (protocol::BridgeStatus{true, std::nullopt, std::nullopt}));
  const auto second = bridge.next_event<protocol::BridgeStatus>();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (protocol::BridgeStatus{true, "0.8.0", 42}));
  ASSERT_EQ(bridge.engine().connections().size(), 1u);
  EXPECT_EQ(bridge.engine().connections()[0].second, (ConnectionInfo{"0.8.0", 42}));
  EXPECT_EQ(bridge.logged("secret-relay-token"), 0u);

  client.close();
  const auto gone = bridge.next_event<protocol::BridgeStatus>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, (protocol::BridgeStatus{false, std::nullopt, std::nullopt}));
  EXPECT_TRUE(bridge.events_queued().empty());  // exactly one status for the close
}

TEST(mt5_server, CommandsNeedAConnection) {
  Bridge bridge;
  bridge.engine().add_subscription("EURUSD");
  const auto sent = bridge.engine().write_raw_command(protocol::SubscribeSymbol{"EURUSD"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "MT5 BridgeEA is not connected");
  // The subscription waits for the first Expert Advisor.
  EaClient client(bridge.port());
  client.hello();
  EXPECT_EQ(client.read_line(), R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})");
  // A burst queued faster than the socket drains arrives whole and in order.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(bridge.engine().write_raw_command(protocol::CancelOrder{fmt::format("cancel_{}", i), i}));
  }
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(client.read_line(), fmt::format(R"({{"type":"CANCEL_ORDER","requestId":"cancel_{}","ticket":{}}})", i, i));
  }
}

TEST(mt5_server, TheLatestConnectionTakesOverAndHandsBackWhenItDrops) {
  Bridge bridge;
  for (const char* s : {"eurusd", "XAUUSD", "EURUSD", "AUDUSD"}) bridge.engine().add_subscription(s);
  EaClient first(bridge.port());
  first.hello("0.7.0", 1001);
  ASSERT_TRUE(bridge.next_event<protocol::BridgeStatus>([](auto& s) { return s.account_login == 1001; }));
  EXPECT_EQ(bridge.lines_queued(first).size(), 4u);
  EaClient second(bridge.port());
  second.hello("0.8.0", 1002);
  ASSERT_TRUE(bridge.next_event<protocol::BridgeStatus>([](auto& s) { return s.account_login == 1002; }));
  EXPECT_EQ(bridge.lines_queued(second).size(), 4u);
  const auto ids = bridge.engine().connections();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_LT(ids[0].first, ids[1].first);

  ASSERT_TRUE(bridge.engine().write_raw_command(protocol::GetAlerts{}));
  EXPECT_EQ(second.read_line(), R"({"type":"GET_ALERTS"})");
  // The older one got no GET_ALERTS: its next line is the replay below.
  // The older one is still read and its messages still reach the interface.
  first.send(protocol::write_inbound(protocol::Tick{"EURUSD", 1.1, 1.2, 10, 5}));
  EXPECT_TRUE(bridge.next_event<protocol::Tick>([](auto& t) { return t.ts == 5; }));

  second.close();
  const auto status = bridge.next_event<protocol::BridgeStatus>();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (protocol::BridgeStatus{true, "0.7.0", 1001}));
  EXPECT_TRUE(bridge.wait_logged("active BridgeEA disconnected; switching to another connected BridgeEA"));
  // Replayed in byte order: upper case before lower case; nothing came before it.
  const std::vector<std::string> replay{
      R"({"type":"SUBSCRIBE_SYMBOL","symbol":"AUDUSD"})", R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})",
      R"({"type":"SUBSCRIBE_SYMBOL","symbol":"XAUUSD"})", R"({"type":"SUBSCRIBE_SYMBOL","symbol":"eurusd"})"};
  EXPECT_EQ(bridge.lines_queued(first), replay);

  // A reconnect gets a fresh id and is active; the older one closing changes nothing visible.
  EaClient third(bridge.port());
  third.hello("0.8.0", 1003);
  ASSERT_TRUE(bridge.next_event<protocol::BridgeStatus>([](auto& s) { return s.account_login == 1003; }));
  EXPECT_GT(bridge.engine().connections().back().first, ids[1].first);
  (void)bridge.events_queued();
  first.close();
  EXPECT_TRUE(bridge.wait_logged("an older BridgeEA connection closed; the active one is unaffected"));
  EXPECT_TRUE(bridge.events_queued().empty());
}

TEST(mt5_server, LinesAfterTheHello) {
  Bridge bridge;
  EaClient client(bridge.port());
  client.hello();
  ASSERT_TRUE(bridge.wait_connections(1));
  client.send("   \t");
  client.send("");
  client.send("{not json");
  EXPECT_TRUE(bridge.wait_logged("ignoring malformed MT5 JSON line: "));
  // 8,388,608 bytes before the line feed are accepted.
  const std::string tick = protocol::write_inbound(protocol::Tick{"EURUSD", 1.1, 1.2, 10, 77});
  std::string big = tick.substr(0, tick.size() - 1) + ",\"pad\":\"\"}";
  big.insert(big.size() - 2, std::string(kLineLimit - big.size(), 'x'));
  ASSERT_EQ(big.size(), kLineLimit);
  client.send(big);
  EXPECT_TRUE(bridge.next_event<protocol::Tick>([](auto& t) { return t.ts == 77; }, 10s));
  EXPECT_EQ(bridge.engine().connections().size(), 1u);
  // One byte more ends the connection.
  big.insert(big.size() - 2, "x");
  client.send(big);
  EXPECT_TRUE(bridge.wait_logged("BridgeEA connection closed: line too long", 10s));
  EXPECT_TRUE(bridge.wait_connections(0));
}

// A line longer than one read (a RATES or HISTORY answer) and the lines after its end in the same
// read: each of those is a line of its own, not glued to the long one.
TEST(mt5_server, LinesAfterALongLineInTheSameReadAreTheirOwn) {
  Bridge bridge;
  EaClient client(bridge.port());
  client.hello();
  ASSERT_TRUE(bridge.wait_connections(1));
  const auto tick = [](std::int64_t ts) { return protocol::write_inbound(protocol::Tick{"EURUSD", 1.1, 1.2, 10, ts}); };
  std::string longer = tick(1);
  longer.insert(longer.size() - 1, ",\"pad\":\"" + std::string(3 * LineReader::kBufferSize, 'x') + "\"");
  std::string bytes = longer + "\n";
  for (std::int64_t ts = 2; ts <= 40; ++ts) bytes += tick(ts) + "\n";
  client.send_raw(bytes);
  for (std::int64_t ts = 1; ts <= 40; ++ts)
    EXPECT_TRUE(bridge.next_event<protocol::Tick>([&](auto& t) { return t.ts == ts; })) << "tick " << ts;
  EXPECT_EQ(bridge.logged("ignoring malformed MT5 JSON line: "), 0u);
}

TEST(mt5_server, ALastLineWithoutLineFeedIsStillProcessed) {
  Bridge bridge;
  EaClient client(bridge.port());
  client.hello();
  ASSERT_TRUE(bridge.wait_connections(1));
  client.send_raw(protocol::write_inbound(protocol::Tick{"EURUSD", 1.1, 1.2, 10, 99}));
  client.close();
  EXPECT_TRUE(bridge.next_event<protocol::Tick>([](auto& t) { return t.ts == 99; }));
  EXPECT_TRUE(bridge.wait_connections(0));
}

// Lines arrive a read at a time: in one read, the lines before a line that is not UTF-8 are
// handled and the ones after it are not. Bytes that only look like white space at a line's end
// are not trimmed away.
TEST(mt5_server, ALineThatIsNotUtf8EndsTheConnectionAfterTheLinesBeforeIt) {
  const auto tick = [](std::int64_t ts) { return protocol::write_inbound(protocol::Tick{"EURUSD", 1.1, 1.2, 10, ts}); };
  struct Case {
    const char* name;
    std::string bad;
  };
  const Case cases[] = {
      {"a stray byte", "\xff"},
      {"a valid line ending in a broken three-byte sequence", tick(5) + "\xE3\x80\xC0"},
      {"white space around a broken sequence", "\xE3\x80\x80\xC3\xE3\x80\x80"},
  };
  Bridge bridge;
  for (const auto& c : cases) {
    EaClient client(bridge.port());
    client.hello();
    ASSERT_TRUE(bridge.wait_connections(1)) << c.name;
    client.send_raw(tick(1) + "\n" + c.bad + "\n" + tick(2) + "\n");
    EXPECT_TRUE(bridge.next_event<protocol::Tick>([](auto& t) { return t.ts == 1; })) << c.name;
    EXPECT_TRUE(client.closed_by_server()) << c.name;
    EXPECT_TRUE(bridge.wait_connections(0)) << c.name;
    for (const auto& e : bridge.events_queued()) {
      if (const auto* t = std::get_if<protocol::Tick>(&e)) {
        EXPECT_EQ(t->ts, 1) << c.name;
      }
    }
  }
  EXPECT_EQ(bridge.logged("BridgeEA connection closed: stream did not contain valid UTF-8"), std::size(cases));
  EXPECT_EQ(bridge.logged("ignoring malformed"), 0u);
}

// True once the loopback socket on `port` shows in the kernel's table as closed and orphaned
// (FIN_WAIT2 or TIME_WAIT, which /proc lists with uid 0 and no inode).
bool wait_orphaned(std::uint16_t port, std::chrono::milliseconds timeout = 3s) {
  const std::string local = fmt::format("0100007F:{:04X}", port);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, from, to, state;
      if (fields >> slot >> from >> to >> state && from == local && (state == "05" || state == "06")) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A socket of another user is turned away before it can say anything, also when it closed before
// the server looked: its lingering entry in the kernel's table belongs to nobody (uid 0), which
// must not pass for this (root) process's own user.
TEST(mt5_server, RefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a peer as another user";
  Bridge bridge;
  const std::uint16_t port = bridge.port();
  struct Case {
    const char* name;
    bool close_at_once;
    const char* logged;
  };
  const Case cases[] = {
      {"stays connected", false, "refused a BridgeEA connection from a process of another user"},
      {"sends and closes at once", true, "refused a BridgeEA connection whose owner could not be confirmed"},
  };
  for (const auto& c : cases) {
    // The io thread waits until the closing peer is gone, so the server looks only afterwards.
    std::promise<void> release;
    if (c.close_at_once) asio::post(bridge.io(), [gate = release.get_future().share()] { gate.wait(); });
    int port_pipe[2];
    ASSERT_EQ(::pipe(port_pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      // Only system calls from here on: the parent has threads.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
      const char lines[] =
          "{\"type\":\"HELLO\",\"eaVersion\":\"0.8.0\",\"accountLogin\":7}\n"
          "{\"type\":\"ACCOUNT_HEARTBEAT\",\"login\":7,\"serverTime\":1700007200,\"balance\":1.0,"
          "\"equity\":1.0,\"margin\":0.0,\"freeMargin\":1.0}\n";
      if (::write(fd, lines, sizeof lines - 1) < 0) ::_exit(5);
      sockaddr_in own{};
      socklen_t own_len = sizeof own;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len);
      if (::write(port_pipe[1], &own.sin_port, sizeof own.sin_port) < 0) ::_exit(8);
      if (c.close_at_once) ::_exit(::close(fd) == 0 ? 0 : 7);
      char buf[256];
      // The server closes without a word (a reset, as the lines went unread); any byte is a failure.
      const ssize_t n = ::read(fd, buf, sizeof buf);
      ::_exit(n <= 0 ? 0 : 6);
    }
    ::close(port_pipe[1]);
    std::uint16_t child_port = 0;
    const bool got_port = ::read(port_pipe[0], &child_port, sizeof child_port) == sizeof child_port;
    ::close(port_pipe[0]);
    int status = 0;
    const bool reaped = child > 0 && ::waitpid(child, &status, 0) == child;
    // Once our end has acknowledged its FIN the closed socket lingers as an entry of nobody's.
    const bool lingering = !c.close_at_once || (got_port && wait_orphaned(ntohs(child_port)));
    if (c.close_at_once) release.set_value();
    ASSERT_TRUE(lingering) << c.name;
    ASSERT_TRUE(reaped) << c.name;
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
    EXPECT_TRUE(bridge.wait_logged(c.logged)) << c.name;
  }
  EXPECT_EQ(bridge.logged("BridgeEA connected from"), 0u);
  EXPECT_TRUE(bridge.engine().connections().empty());
  for (const auto& e : bridge.events_queued()) EXPECT_FALSE(std::holds_alternative<protocol::AccountState>(e));
  // The same user's connection still goes through.
  EaClient client(bridge.port());
  client.hello();
  EXPECT_TRUE(bridge.wait_connections(1));
}

// An Expert Advisor that stops reading its commands is dropped instead of holding an ever longer
// queue; the next one is served as usual.
TEST(mt5_server, APeerThatStopsReadingIsDropped) {
  Bridge bridge;
  EaClient stuck(bridge.port());
  stuck.hello();
  ASSERT_TRUE(bridge.wait_connections(1));
  const protocol::OrderSend order{"ord_1", "EURUSD", protocol::OrderAction::market, protocol::OrderSide::buy,
                                  0.1, 0, 0, 0, std::string(4000, 'c')};
  // The kernel's socket buffers take a few MiB first, and one burst may be on its way.
  const std::size_t most = (2 * kOutboundQueueLimit + (64u << 20)) / 4000;
  Status last;
  for (std::size_t i = 0; i < most && last; ++i) last = bridge.engine().write_raw_command(order);
  ASSERT_FALSE(last) << "the queue kept growing";
  EXPECT_EQ(last.error().message, "MT5 socket writer channel closed");
  EXPECT_TRUE(bridge.wait_logged(fmt::format(
      "BridgeEA connection closed: the BridgeEA stopped reading its commands; more than {} bytes were waiting",
      kOutboundQueueLimit)));
  EXPECT_TRUE(bridge.wait_connections(0));

  EaClient fresh(bridge.port());
  fresh.hello();
  ASSERT_TRUE(bridge.wait_connections(1));
  ASSERT_TRUE(bridge.engine().write_raw_command(protocol::GetAlerts{}));
  EXPECT_EQ(fresh.read_line(), R"({"type":"GET_ALERTS"})");
}

// Bad lines are logged a few at a time per connection, each quoting at most 200 bytes; the rest
// are counted and the count is reported.
TEST(mt5_server, MalformedLinesDoNotFloodTheLog) {
  Bridge bridge;
  EaClient ea(bridge.port());
  ea.hello();
  ASSERT_TRUE(bridge.wait_connections(1));
  // An unknown type of 300,000 bytes in two-byte letters: the error quotes it.
  std::string flood = R"({"type":")" + [] {
    std::string v;
    for (int i = 0; i < 150'000; ++i) v += "\xc3\xa9";
    return v;
  }() + "\"}\n";
  for (int i = 0; i < 4999; ++i) flood += fmt::format("{{not json {}\n", i);
  ea.send_raw(flood);
  ea.send(protocol::write_inbound(protocol::Tick{"EURUSD", 1.1, 1.2, 10, 1}));
  ASSERT_TRUE(bridge.next_event<protocol::Tick>(std::chrono::milliseconds(10s)));
  EXPECT_EQ(bridge.logged("ignoring malformed MT5 JSON line: "), 10u);
  EXPECT_EQ(bridge.logged("more malformed MT5 JSON lines"), 0u);
  std::size_t longest = 0;
  for (const auto& line : bridge.log_lines()) {
    if (line.find("ignoring malformed") == std::string::npos) continue;
    longest = std::max(longest, line.size());
    EXPECT_TRUE(valid_utf8(line));
  }
  EXPECT_LT(longest, 400u);
  EXPECT_EQ(bridge.logged(" bytes)"), 1u);  // the cut says how long the text was

  // The next window reports the count before its first line.
  bridge.clock().advance(60);
  ea.send("{still not json");
  EXPECT_TRUE(bridge.wait_logged("4990 more malformed MT5 JSON lines on this connection were not logged"));
  EXPECT_TRUE(bridge.wait_logged("ignoring malformed MT5 JSON line: ", 3s, 11));
  // What is held back when the connection ends is reported then.
  for (int i = 0; i < 12; ++i) ea.send("{nope");
  ea.close();
  EXPECT_TRUE(bridge.wait_logged("3 more malformed MT5 JSON lines on this connection were not logged"));
}

// The owner checks run beside the io thread: 250 Expert Advisors at once are all registered, a
// storm of connections that close at once leaves no trace (and no flood of refusals in the log),
// and a fresh one is served after it.
TEST(mt5_server, ManyExpertAdvisorsAtOnceAndAFreshOneAfterAStorm) {
  Bridge bridge;
  {
    std::vector<std::unique_ptr<EaClient>> many;
    for (int i = 0; i < 250; ++i) many.push_back(std::make_unique<EaClient>(bridge.port()));
    for (int i = 0; i < 250; ++i) many[static_cast<std::size_t>(i)]->hello("0.8.0", 1000 + i);
    EXPECT_TRUE(bridge.wait_connections(250, 30s));
  }
  ASSERT_TRUE(bridge.wait_connections(0, 30s));
  for (int i = 0; i < 500; ++i) {
    EaClient passing(bridge.port());
    if (i % 2) passing.hello();
  }
  EaClient fresh(bridge.port());
  fresh.hello("0.8.0", 7);
  EXPECT_TRUE(bridge.next_event<protocol::BridgeStatus>([](auto& s) { return s.account_login == 7; },
                                                        std::chrono::milliseconds(30s)));
  // Those that closed before their owner was confirmed were refused, in a few lines at most.
  EXPECT_LE(bridge.logged("refused a BridgeEA connection"), 10u);
}

// Out of descriptors, accept fails until one is free again: the loop pauses between attempts and
// logs the burst once instead of spinning.
// A process started meanwhile (a chart window's web process) inherits neither the listener nor a
// connection.
TEST(mt5_server, TheListenerAndEveryConnectionCloseOnExec) {
  Bridge bridge;
  EaClient first(bridge.port());
  EaClient second(bridge.port());
  first.hello();
  second.hello();
  ASSERT_TRUE(bridge.wait_connections(2));
  const auto ours = mt5_bridge_core::testing::tcp_sockets_on_port(bridge.port());
  std::size_t seen = 0;
  for (const auto& d : mt5_bridge_core::testing::open_descriptors(::getpid())) {
    if (!ours.contains(d.target)) continue;
    ++seen;
    EXPECT_NE(::fcntl(d.fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << d.fd << " (" << d.target << ")";
  }
  EXPECT_EQ(seen, 3u);  // the listener and two accepted connections
}

TEST(mt5_server, AcceptErrorsPauseAndLogOncePerBurst) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers need descriptors of their own for their checks and report false faults without.
  GTEST_SKIP() << "runs in builds without sanitizers";
#endif
  Bridge bridge;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A new descriptor takes the lowest free number: every number below the client's is in use, so
  // with the limit just above it the engine's accept has none.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  std::chrono::steady_clock::duration span{};
  {
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(fd + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(bridge.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The first failure is the event; the span after it is the time the attempts are counted over.
    const bool failed = bridge.wait_logged("MT5 TCP accept error: ", 10s);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(600ms);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    span = std::chrono::steady_clock::now() - from;
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(failed);
  }
  EXPECT_EQ(bridge.logged("MT5 TCP accept error: "), 1u);
  // Once descriptors are free the waiting connection is taken.
  const std::string hello = protocol::write_inbound(protocol::Hello{"0.8.0", 42, std::nullopt}) + "\n";
  ASSERT_EQ(::write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  EXPECT_TRUE(bridge.wait_connections(1));
  EXPECT_TRUE(bridge.wait_logged("MT5 TCP accept recovered after "));
  // About one attempt per 100 ms over the span (600 ms, longer on a loaded machine), not a spin.
  EXPECT_EQ(bridge.logged("failed attempts"), 1u);
  const auto most = 2 * std::chrono::duration_cast<std::chrono::milliseconds>(span).count() / 100;
  EXPECT_TRUE([&] {
    for (std::int64_t attempts = 1; attempts <= most; ++attempts)
      if (bridge.logged(fmt::format("recovered after {} failed attempts", attempts))) return true;
    return false;
  }()) << "accept was retried without a pause";
  ::close(fd);
}

TEST(mt5_server, PortInUseFailsTheStart) {
  Bridge bridge;
  asio::io_context io;
  BridgeConfig taken;
  taken.bind_addr = "127.0.0.1:" + std::to_string(bridge.port());
  TempDir dir;
  BridgeEngine other(io, risk_guard::RiskGuard(state_store::RiskStateStore::open(dir.path() / "r.sqlite3").value(),
                                               clock::system_clock()));
  EXPECT_FALSE(other.start_mt5_server(taken));
  BridgeConfig bad;
  bad.bind_addr = "no-port-here";
  EXPECT_FALSE(other.start_mt5_server(bad));
}

}  // namespace
}  // namespace mt5_bridge_core::mt5_server::testing
