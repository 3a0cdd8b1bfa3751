#pragma once

// Splits a connection's byte stream into lines through LineLimit: the text up to a line feed,
// without it and without a carriage return just before it; text left at the end of the stream is
// a last line. Lines are handed out a read at a time: every complete line that one read brought.
// The bytes are not checked here: a line is valid UTF-8 when the JSON parser accepts it, so the
// caller checks only the lines the parser refuses. Every line is followed by json::kPadding
// readable bytes, so the parser reads it where it is. Internal to mt5_server.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/line_limit/line_limit.hpp"
#include "mt5_bridge_core/text/text.hpp"

namespace mt5_bridge_core::mt5_server {

bool valid_utf8(std::string_view text);

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8'192;

  LineReader(asio::ip::tcp::socket& socket, line_limit::LimitCell limit) : stream_(socket, std::move(limit)) {}

  // Replaces `lines` with the complete lines of the next read (views valid until the next call):
  // at least one, or none at the end of the stream, or the read's error. `ec` receives the
  // stream's own error code when there is one.
  asio::awaitable<Status> next_lines(std::vector<std::string_view>& lines, std::error_code& ec) {
    ec.clear();
    lines.clear();
    if (clear_partial_) {
      partial_.clear();
      clear_partial_ = false;
    }
    // What the last call left is the start of a line: keep it at the front so the read appends.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    std::size_t scanned = end_;
    for (;;) {
      if (eof_) {
        if (end_ > 0) partial_.append(buffer_.data(), end_);
        begin_ = end_ = 0;
        if (!partial_.empty()) {
          clear_partial_ = true;
          lines.push_back(strip_cr(padded(partial_)));
        }
        co_return Status{};
      }
      if (end_ == kBufferSize) {
        // One line fills the buffer: it continues in partial_.
        partial_.append(buffer_.data(), end_);
        end_ = scanned = 0;
      }
      const std::size_t n = co_await stream_.async_read_some(asio::buffer(buffer_.data() + end_, kBufferSize - end_),
                                                             asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::eof) {
        ec.clear();
        eof_ = true;
        continue;
      }
      if (ec) co_return fail(ec.message());
      if (n == 0) {
        eof_ = true;
        continue;
      }
      end_ += n;
      const char* base = buffer_.data();
      while (const auto* nl = static_cast<const char*>(std::memchr(base + scanned, '\n', end_ - scanned))) {
        const auto at = static_cast<std::size_t>(nl - base);
        std::string_view line(base + begin_, at - begin_);
        if (!partial_.empty() && !clear_partial_) {
          // Only the first line of a call can continue a long one: the lines after it in the
          // same read are whole in the buffer.
          partial_.append(line);
          clear_partial_ = true;
          line = padded(partial_);
        }
        lines.push_back(strip_cr(line));
        begin_ = scanned = at + 1;
      }
      scanned = end_;
      if (!lines.empty()) co_return Status{};
    }
  }

 private:
  static std::string_view padded(std::string& text) {
    text.reserve(text.size() + json::kPadding);
    return text;
  }
  static std::string_view strip_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  line_limit::LineLimit<asio::ip::tcp::socket> stream_;
  std::array<char, kBufferSize + json::kPadding> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string partial_;
  bool clear_partial_ = false;
  bool eof_ = false;
};

using text::trim_unicode;

}  // namespace mt5_bridge_core::mt5_server
