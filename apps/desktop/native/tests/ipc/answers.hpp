#pragma once
// Collects the answers of dispatched calls from any thread, one list per call.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "ipc/dispatcher.hpp"

namespace varnello::desktop::ipc {

// Answers collected from any thread, one list per call. What the responders write to lives as
// long as the last of them, so one that finishes after the test cannot touch freed memory.
class Answers {
 public:
  Responder responder() { return responder_at(add()); }
  // Dispatches `command` with the JSON arguments `body` and gives its one answer once the call is
  // done with its responder.
  Answer call(const CommandContext& context, std::string command, std::string body) {
    const std::size_t index = add();
    Responder r = responder_at(index);
    EXPECT_TRUE(dispatch_ipc_command(context, {.command = std::move(command), .raw = false, .body = std::move(body), .headers = {}}, r));
    const auto got = wait_released(index);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? Answer{} : got.front();
  }

  // The call's answers once it has at least one (or after five seconds).
  std::vector<Answer> wait(std::size_t index) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return !shared_->calls[index].empty(); });
    return shared_->calls[index];
  }
  // The call's answers once its responder is gone, so no further answer can come (or after five
  // seconds).
  std::vector<Answer> wait_released(std::size_t index) {
    std::unique_lock lock(shared_->mutex);
    EXPECT_TRUE(shared_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return shared_->released[index]; }))
        << "call " << index << " still holds its responder";
    return shared_->calls[index];
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<Answer>> calls;
    std::deque<bool> released;
  };
  // Lives as long as the responder's sink: its end is the event that no answer can follow.
  struct Held {
    std::shared_ptr<Shared> shared;
    std::size_t index;
    Held(std::shared_ptr<Shared> s, std::size_t i) : shared(std::move(s)), index(i) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      std::lock_guard lock(shared->mutex);
      shared->released[index] = true;
      shared->changed.notify_all();
    }
  };
  Responder responder_at(std::size_t index) {
    return Responder([shared = shared_, index, held = std::make_shared<Held>(shared_, index)](Answer a) {
      std::lock_guard lock(shared->mutex);
      shared->calls[index].push_back(std::move(a));
      shared->changed.notify_all();
    });
  }
  std::size_t add() {
    std::lock_guard lock(shared_->mutex);
    shared_->calls.emplace_back();
    shared_->released.push_back(false);
    return shared_->calls.size() - 1;
  }
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace varnello::desktop::ipc
