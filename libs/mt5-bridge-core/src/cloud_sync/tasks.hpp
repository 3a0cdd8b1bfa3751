#pragma once

// The cloud sync service's own state for its background tasks, beside the shared state of
// cloud_sync.cpp: the upload queue, the accounts of the history requests in flight and the
// calendar cache. Internal to the module.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"
#include "mt5_bridge_core/news_calendar/news_calendar.hpp"

namespace mt5_bridge_core::cloud_sync {

// A lock for coroutines: waiting for it suspends the coroutine, never the thread.
class AsyncGate {
 public:
  asio::awaitable<void> acquire();
  void release();

 private:
  std::mutex mutex_;
  bool busy_ = false;
  std::deque<std::function<void()>> waiters_;
};

// History requests whose answers have not come yet: request id -> the account followed when it
// was asked. Bounded: an Expert Advisor that never answers cannot grow it.
inline constexpr std::size_t kMaxHistoryRequests = 64;

struct CloudSync::Tasks {
  // Uploads run one after another on a task of their own, in the order the histories came.
  std::mutex upload_mutex;
  std::deque<std::function<asio::awaitable<void>()>> uploads;
  bool uploading = false;

  std::mutex history_mutex;
  std::deque<std::pair<std::string, std::int64_t>> history_requests;

  // The bridge-message task's view of the followed account's broker offset (heartbeat.cpp); only
  // that task touches it, one message at a time. The account whose recorded offsets the account
  // context holds; a measured offset not yet believed and the UTC second it was first measured;
  // when the account's believed offset last changed.
  std::optional<std::int64_t> offsets_loaded_for;
  std::optional<std::pair<std::int64_t, std::int64_t>> offset_candidate;
  std::optional<std::int64_t> offset_changed_at;

  std::mutex calendar_mutex;
  std::vector<news_calendar::CalendarEvent> calendar;
  // The bridge token the list was fetched with: none until a fetch succeeded for the sign-in, so
  // an empty answer still counts as fetched and a new sign-in does not see the old list.
  std::optional<SecretText> calendar_token;
  AsyncGate refresh_gate;
  // The stream's calendar refreshes: one at a time, and the events that ask for one while it
  // runs make one more after it (event_stream.cpp).
  std::mutex stream_refresh_mutex;
  bool stream_refresh_running = false;
  bool stream_refresh_wanted = false;
};

std::shared_ptr<CloudSync::Tasks> make_tasks();

}  // namespace mt5_bridge_core::cloud_sync
