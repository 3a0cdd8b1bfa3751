/*
 * Checks a limit on the length of one line in a byte stream, first on the bare counter and then on
 * the wrapper that applies it to a socket's reads. The counter is fed each read's bytes with the
 * limit in force and answers whether the current line still fits. The wrapper takes its limit from
 * a shared cell and turns a crossing into a read error with zero bytes. The socket tests run
 * client and server on one thread, so data is written before the read that collects it.
 */
#include "mt5_bridge_core/line_limit/line_limit.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mt5_bridge_core::line_limit {
namespace {

struct CounterCase {
  const char* name;
  std::vector<std::string> reads;
  bool ok;
};

TEST(line_limit, CounterCountsBytesSinceTheLastLineFeedAcrossReads) {
  const std::string k8192(8192, 'a');
  // The line feed itself is not counted but a carriage return is. Reads add up until a line feed:
  // 5000 + 3000 + 193 = 8193, one over the limit.
  const CounterCase cases[] = {
      {"exactly the limit", {k8192 + "\n"}, true},
      {"one byte over", {k8192 + "b"}, false},
      {"one byte over across reads", {std::string(5000, 'a'), std::string(3000, 'a'), std::string(193, 'a')}, false},
      {"8191 + CR LF counts 8192", {std::string(8191, 'a') + "\r\n"}, true},
      {"8192 + CR LF counts 8193", {k8192 + "\r\n"}, false},
      {"many short lines in one big read", {[] {
          std::string s;
          for (int i = 0; i < 20'000; ++i) s += "short line\n";
          return s;
        }()},
       true},
      {"the line feed resets between reads", {k8192, "\n", k8192 + "\n"}, true},
      {"no line feed ever", {std::string(4096, 'x'), std::string(4096, 'x'), "x"}, false},
  };
  for (const auto& c : cases) {
    LineCounter counter;
    bool ok = true;
    // The short circuit stops feeding after the first refusal, so a later read cannot hide it.
    for (const auto& r : c.reads) ok = ok && counter.feed(r.data(), r.size(), 8192);
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

TEST(line_limit, CounterARaisedLimitAppliesToThePartlyReceivedLine) {
  LineCounter counter;
  const std::string part(8000, 'a');
  ASSERT_TRUE(counter.feed(part.data(), part.size(), 8192));
  // Brings the open line to exactly the raised limit, 8000 + 8,380,608 = 8,388,608, so the single
  // byte fed last must fail.
  const std::string rest(8'388'608 - 8000, 'a');
  EXPECT_TRUE(counter.feed(rest.data(), rest.size(), 8'388'608));
  EXPECT_EQ(counter.line_len(), 8'388'608u);
  EXPECT_FALSE(counter.feed("a", 1, 8'388'608));
}

// The wrapper over a real socket: the error surfaces through the stream contract, end of stream
// with a partial line is a plain zero-byte read.
TEST(line_limit, WrapsASocketRead) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io), server(io);
  // Connecting before the accept does not block, as the kernel completes the handshake in the
  // listen backlog.
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);

  auto cell = make_limit_cell(16);
  LineLimit<asio::ip::tcp::socket> limited(server, cell);
  char buf[64];
  std::error_code ec;
  std::size_t n = 0;
  auto read_one = [&] {
    limited.async_read_some(asio::buffer(buf), [&](std::error_code e, std::size_t got) {
      ec = e;
      n = got;
    });
    // A context that ran out of work stays stopped; without the restart, later runs would return
    // before calling the handler.
    io.restart();
    io.run();
  };

  asio::write(client, asio::buffer(std::string("0123456789\n")));
  read_one();
  EXPECT_FALSE(ec);
  EXPECT_EQ(n, 11u);

  asio::write(client, asio::buffer(std::string("0123456789")));
  read_one();
  ASSERT_FALSE(ec);
  // 10 and not 20: the line feed ending the first read reset the count.
  EXPECT_EQ(limited.line_len(), 10u);

  client.shutdown(asio::ip::tcp::socket::shutdown_send);
  read_one();
  EXPECT_EQ(ec, asio::error::eof);  // the stream's own end, unchanged
  EXPECT_EQ(n, 0u);
}

TEST(line_limit, FailsTheReadThatCrossesTheLimit) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io), server(io);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);

  auto cell = make_limit_cell(8);
  LineLimit<asio::ip::tcp::socket> limited(server, cell);
  asio::write(client, asio::buffer(std::string("123456789")));
  char buf[64];
  std::error_code ec;
  // A nonzero start shows that the handler itself reported zero bytes.
  std::size_t n = 99;
  limited.async_read_some(asio::buffer(buf), [&](std::error_code e, std::size_t got) {
    ec = e;
    n = got;
  });
  io.run();
  EXPECT_EQ(ec, line_too_long_error());
  EXPECT_EQ(ec.message(), "line too long");
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace mt5_bridge_core::line_limit
