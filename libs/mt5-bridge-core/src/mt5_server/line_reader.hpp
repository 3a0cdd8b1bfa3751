#pragma once

// Splits a connection's byte stream into lines through LineLimit: the text up to a line feed,
// without it and without a carriage return just before it; text left at the end of the stream is
// a last line; a line that is not valid UTF-8 fails the read. Internal to mt5_server.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/line_limit/line_limit.hpp"

namespace mt5_bridge_core::mt5_server {

bool valid_utf8(std::string_view text);

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8'192;

  LineReader(asio::ip::tcp::socket& socket, line_limit::LimitCell limit) : stream_(socket, std::move(limit)) {}

  // The next line (valid until the next call), none at the end of the stream, or the read's error.
  // `ec` receives the stream's own error code when there is one.
  asio::awaitable<Result<std::optional<std::string_view>>> next_line(std::error_code& ec) {
    ec.clear();
    if (clear_partial_) {
      partial_.clear();
      clear_partial_ = false;
    }
    for (;;) {
      if (begin_ < end_) {
        const char* start = buffer_.data() + begin_;
        const auto available = end_ - begin_;
        if (const auto* nl = static_cast<const char*>(std::memchr(start, '\n', available))) {
          const auto len = static_cast<std::size_t>(nl - start);
          begin_ += len + 1;
          if (partial_.empty()) co_return finish(std::string_view(start, len));
          partial_.append(start, len);
          clear_partial_ = true;
          co_return finish(partial_);
        }
        partial_.append(start, available);
        begin_ = end_ = 0;
      }
      if (eof_) {
        if (partial_.empty()) co_return std::optional<std::string_view>{};
        clear_partial_ = true;
        co_return finish(partial_);
      }
      const std::size_t n =
          co_await stream_.async_read_some(asio::buffer(buffer_), asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::eof) {
        ec.clear();
        eof_ = true;
        continue;
      }
      if (ec) co_return fail(ec.message());
      begin_ = 0;
      end_ = n;
      if (n == 0) eof_ = true;
    }
  }

 private:
  static Result<std::optional<std::string_view>> finish(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!valid_utf8(line)) return fail("stream did not contain valid UTF-8");
    return std::optional<std::string_view>(line);
  }

  line_limit::LineLimit<asio::ip::tcp::socket> stream_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string partial_;
  bool clear_partial_ = false;
  bool eof_ = false;
};

// Removes Unicode white space at both ends of a valid UTF-8 line.
std::string_view trim_unicode(std::string_view line);

}  // namespace mt5_bridge_core::mt5_server
