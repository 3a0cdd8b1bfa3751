#pragma once
// The program core as start-up builds it, without a window: the run time, the core on a data
// folder of its own, the dispatcher's context, the "mt5:event" payloads it emits and its log.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/startup.hpp"
#include "config/app_config.hpp"
#include "ipc/answers.hpp"
#include "ipc/dispatcher.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "services/fakes.hpp"

namespace varnello::desktop::testing {

using namespace std::chrono_literals;

// A loopback port that was free a moment ago.
inline std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// Lines logged to one of the program's loggers while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string_view logger = kAppLogTarget) : logger_(mt5_bridge_core::log::logger(logger)) {
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  std::size_t count(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& line : sink_->last_formatted()) n += line.find(text) != std::string::npos;
    return n;
  }
  bool wait(std::string_view text, std::chrono::milliseconds timeout = 3s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count(text) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
};

// The "mt5:event" payloads in the order emitted.
class Events {
 public:
  EventSink sink() {
    return [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      texts_.emplace_back(text);
      changed_.notify_all();
    };
  }
  // The first payload from `from` on that satisfies `match`.
  std::optional<std::string> wait(const std::function<bool(const std::string&)>& match, std::size_t from = 0,
                                  std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < texts_.size(); ++i)
        if (match(texts_[i])) return found = texts_[i], true;
      return false;
    });
    return found;
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

// True once `io` has run everything posted to it before this call.
inline bool io_caught_up(asio::io_context& io, std::chrono::milliseconds timeout = 10s) {
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  asio::post(io, [ran] { ran->set_value(); });
  return done.wait_for(timeout) == std::future_status::ready;
}

inline auto containing(std::string needle) {
  return [needle = std::move(needle)](const std::string& text) { return text.find(needle) != std::string::npos; };
}

}  // namespace varnello::desktop::testing
