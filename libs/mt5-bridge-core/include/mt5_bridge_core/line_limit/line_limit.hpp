#pragma once

// A read stream wrapper that fails as soon as the line being received grows past a limit, so a
// peer can never make the connection buffer an unbounded line. Only the connection code includes
// this header (it brings in Asio).

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/compose.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <system_error>
#include <utility>

namespace mt5_bridge_core::line_limit {

// The largest number of bytes allowed in one line, shared with the connection task, which may
// change it at any time; a new value applies from the next read on.
using LimitCell = std::shared_ptr<std::atomic<std::size_t>>;

inline LimitCell make_limit_cell(std::size_t limit) { return std::make_shared<std::atomic<std::size_t>>(limit); }

// The one error this wrapper adds; its message is "line too long".
const std::error_category& line_limit_category();
inline std::error_code line_too_long_error() { return {1, line_limit_category()}; }

// The count itself, apart from any stream: only the line feed ends a line (a carriage return is
// counted like any other byte) and the count runs on across reads.
class LineCounter {
 public:
  // Counts `n` newly received bytes; false when the line crossed `limit`.
  bool feed(const char* data, std::size_t n, std::size_t limit) noexcept;
  std::size_t line_len() const noexcept { return line_len_; }

 private:
  std::size_t line_len_ = 0;
};

template <class Stream>
class LineLimit {
 public:
  using executor_type = typename Stream::executor_type;

  LineLimit(Stream& inner, LimitCell limit) : inner_(inner), limit_(std::move(limit)) {}

  executor_type get_executor() { return inner_.get_executor(); }

  // Same contract as the wrapped stream's; a read that crosses the limit completes with
  // line_too_long_error() and no bytes.
  template <class Token>
  auto async_read_some(asio::mutable_buffer buffer, Token&& token) {
    return asio::async_compose<Token, void(std::error_code, std::size_t)>(
        [this, buffer, started = false](auto& self, std::error_code ec = {}, std::size_t n = 0) mutable {
          if (!started) {
            started = true;
            inner_.async_read_some(buffer, std::move(self));
            return;
          }
          if (!ec && n > 0) {
            if (!counter_.feed(static_cast<const char*>(buffer.data()), n, limit_->load(std::memory_order_relaxed))) {
              self.complete(line_too_long_error(), 0);
              return;
            }
          }
          self.complete(ec, n);
        },
        token, inner_);
  }

  std::size_t line_len() const noexcept { return counter_.line_len(); }

 private:
  Stream& inner_;
  LimitCell limit_;
  LineCounter counter_;
};

}  // namespace mt5_bridge_core::line_limit
