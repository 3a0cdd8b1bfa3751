#pragma once
// Collects the answers of dispatched calls from any thread, one list per call.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "ipc/dispatcher.hpp"

namespace varnello::desktop::ipc {

// Answers collected from any thread, one list per call.
class Answers {
 public:
  Responder responder() {
    const std::size_t index = add();
    return Responder([this, index](Answer a) {
      std::lock_guard lock(mutex_);
      calls_[index].push_back(std::move(a));
      changed_.notify_all();
    });
  }
  // The call's answers once it has at least one (or after a second).
  std::vector<Answer> wait(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !calls_[index].empty(); });
    return calls_[index];
  }

 private:
  std::size_t add() {
    std::lock_guard lock(mutex_);
    calls_.emplace_back();
    return calls_.size() - 1;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<Answer>> calls_;
};

}  // namespace varnello::desktop::ipc
