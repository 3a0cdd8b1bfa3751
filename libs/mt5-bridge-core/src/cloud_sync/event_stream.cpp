// The web service's event stream and the 60 s poll. The stream is read on the blocking pool by
// the stream client; its pieces are handed to the io thread in order, where the events become
// calendar refreshes and "CLOUD_LIVE" notices, so the pool thread never waits on the io thread.
// What waits between the two is capped: a service that floods loses its stream and is retried
// after the back-off. The refreshes run beside the stream, one at a time.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "cloud_sync/tasks.hpp"
#include "mt5_bridge_core/cloud_sync/cloud_sync.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::cloud_sync {

std::optional<protocol::CloudLive> live_message(const news_calendar::SseEvent& event) {
  if (event.event == "following") return protocol::CloudLive{"following", std::nullopt};
  if (event.event == "ready") return protocol::CloudLive{"up", std::nullopt};
  if (event.event != "mentor") return std::nullopt;
  json::Parser parser;
  auto value = parser.parse(event.data);
  if (!value) return std::nullopt;
  static constexpr std::array<json::FieldSpec, 1> kData{{{"mentorId", json::Presence::required}}};
  std::string mentor_id;
  auto read = json::read_fields(*value, kData, "struct Data",
                                [&](std::size_t, json::Value v) { return json::read_value(v, mentor_id); });
  if (!read) return std::nullopt;
  return protocol::CloudLive{"mentor", std::move(mentor_id)};
}

namespace {

auto log() { return log::core(); }

asio::awaitable<void> pause(const TaskTimings& timings, std::chrono::milliseconds delay) {
  if (timings.sleep) {
    co_await timings.sleep(delay);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// What the pool thread reading the stream hands to the io thread. The io context runs on one
// thread, so a wake-up posted after a piece is queued always finds the reader either not yet
// looking (it will see the piece) or waiting (the wake-up ends the wait).
struct Pipe {
  Pipe(asio::any_io_executor io, const TaskTimings& timings)
      : wake(io, asio::steady_timer::time_point::max()),
        cap(timings.stream_waiting_cap),
        on_waiting(timings.on_stream_waiting) {}

  std::mutex mutex;
  std::deque<std::string> pieces;
  // The bytes in `pieces`, never above `cap`: a piece that would pass it drops the stream.
  std::size_t waiting = 0;
  bool overflowed = false;
  std::optional<long> status;
  std::optional<Result<HttpResponse>> ended;
  asio::steady_timer wake;
  // Set by the io side: the next piece ends the stream.
  std::atomic<bool> stop{false};
  const std::size_t cap;
  const std::function<void(std::size_t, bool)> on_waiting;
};

void notify(const std::shared_ptr<Pipe>& pipe) {
  asio::post(pipe->wake.get_executor(), [pipe] { pipe->wake.cancel(); });
}

asio::awaitable<void> read_stream(CloudClient client, HttpRequest request, std::shared_ptr<Pipe> pipe) {
  auto on_head = [pipe](long status) {
    {
      std::lock_guard lock(pipe->mutex);
      pipe->status = status;
    }
    notify(pipe);
  };
  auto on_chunk = [pipe](std::string_view chunk) {
    if (pipe->stop.load()) return false;
    std::size_t waiting = 0;
    bool keep = true;
    {
      std::lock_guard lock(pipe->mutex);
      if (chunk.size() > pipe->cap - pipe->waiting) {
        // Events come faster than they are handled: what waits is let go with the stream.
        pipe->overflowed = true;
        pipe->stop = true;
        pipe->pieces.clear();
        pipe->waiting = 0;
        keep = false;
      } else {
        pipe->pieces.emplace_back(chunk);
        waiting = pipe->waiting += chunk.size();
      }
    }
    if (pipe->on_waiting) pipe->on_waiting(waiting, !keep);
    notify(pipe);
    return keep;
  };
  auto result = co_await client.stream(std::move(request), std::move(on_head), std::move(on_chunk));
  {
    std::lock_guard lock(pipe->mutex);
    pipe->ended = std::move(result);
  }
  notify(pipe);
}

// Waits for the next thing the reader has: a piece, the head, or the end.
asio::awaitable<void> wait_for(Pipe& pipe) {
  asio::error_code ignored;
  co_await pipe.wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  pipe.wake.expires_at(asio::steady_timer::time_point::max());
}

// How one stream ended, for the back-off and the log.
struct StreamEnd {
  bool opened = false;
  bool delivered = false;
  bool overflowed = false;
  std::chrono::steady_clock::duration open_for{};
};

asio::awaitable<StreamEnd> one_stream(CloudSync cloud, CloudConfig config, TaskTimings timings) {
  auto io = co_await asio::this_coro::executor;
  HttpRequest request = cloud.client().authed(HttpMethod::get, config, "/api/v1/events/stream");
  request.headers.emplace_back("Accept", "text/event-stream");
  auto pipe = std::make_shared<Pipe>(io, timings);
  asio::co_spawn(io, read_stream(cloud.client(), std::move(request), pipe), asio::detached);

  StreamEnd end;
  std::optional<std::chrono::steady_clock::time_point> opened_at;
  news_calendar::SseParser parser;
  std::vector<news_calendar::SseEvent> events;
  bool live = false;
  bool broken = false;
  for (;;) {
    std::deque<std::string> pieces;
    std::optional<Result<HttpResponse>> ended;
    std::optional<long> status;
    bool idle = false;
    {
      std::lock_guard lock(pipe->mutex);
      pieces.swap(pipe->pieces);
      pipe->waiting = 0;
      status = pipe->status;
      if (pieces.empty() && pipe->ended) ended = std::move(pipe->ended);
      idle = pieces.empty() && !ended && (!status || opened_at || *status < 200 || *status > 299);
    }
    // Waits only right after finding nothing new: a wake-up posted while the pieces were being
    // handled found no wait to end, and what it announced is in the pipe.
    if (idle) {
      co_await wait_for(*pipe);
      continue;
    }
    if (status && *status >= 200 && *status <= 299 && !opened_at) {
      opened_at = std::chrono::steady_clock::now();
      end.opened = true;
    }
    // The pieces are handled as they come, without waiting on anything: the calendar refresh
    // they ask for runs beside the stream.
    bool handled = false;
    for (const auto& piece : pieces) {
      if (broken || pipe->stop.load()) break;
      handled = true;
      events.clear();
      if (auto pushed = parser.push(piece, events); !pushed) {
        log()->warn("cloud event stream interrupted: {}", pushed.error().message);
        broken = true;
        pipe->stop = true;
      }
      bool refresh = false;
      for (const auto& event : events) {
        end.delivered = true;
        if (event.event == "calendar" || event.event == "impact" || event.event == "ready") refresh = true;
        if (auto message = live_message(event)) {
          cloud.engine().emit(std::move(*message));
          live = true;
        }
      }
      if (refresh) cloud.want_stream_refresh(io, timings.calendar_repeat_spacing);
    }
    if (handled && !broken && !pipe->stop.load()) {
      // A sign-out or another sign-in ends this stream.
      auto now_config = co_await cloud.config();
      if (!now_config || now_config->bridge_token != config.bridge_token) pipe->stop = true;
    }
    if (ended) {
      bool overflowed = false;
      {
        std::lock_guard lock(pipe->mutex);
        overflowed = pipe->overflowed;
      }
      if (overflowed) {
        end.overflowed = true;
        log()->warn("cloud event stream dropped: more than {} bytes of events waited to be handled",
                    timings.stream_waiting_cap);
      }
      const Result<HttpResponse>& result = *ended;
      if (!result) {
        log()->warn("cloud event stream unavailable: {}", result.error().message);
      } else if (result->status < 200 || result->status > 299) {
        log()->warn("cloud event stream unavailable: {}",
                    fmt::format("Cloud API error ({}) opening event stream", result->status));
      } else if (result->body_error && !pipe->stop.load() && !broken) {
        log()->warn("cloud event stream interrupted: {}", *result->body_error);
      }
      break;
    }
  }
  if (live) cloud.engine().emit(protocol::CloudLive{"down", std::nullopt});
  if (opened_at) end.open_for = std::chrono::steady_clock::now() - *opened_at;
  co_return end;
}

asio::awaitable<void> event_stream_on(CloudSync cloud, TaskTimings timings) {
  std::chrono::milliseconds backoff = timings.backoff_first;
  for (;;) {
    auto config = co_await cloud.config();
    if (!config) {
      co_await pause(timings, timings.signed_out_recheck);
      continue;
    }
    const StreamEnd end = co_await one_stream(cloud, std::move(*config), timings);
    // Only a stream that proved itself resets the back-off: a server that accepts and drops at
    // once, or floods, is retried ever more slowly, like one that refuses.
    if (end.opened && !end.overflowed && (end.delivered || end.open_for >= timings.stream_settled))
      backoff = timings.backoff_first;
    co_await pause(timings, backoff);
    backoff = std::min(backoff * 2, timings.backoff_max);
  }
}

asio::awaitable<void> poll_on(CloudSync cloud, TaskTimings timings) {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::clock_type::now());
  std::uint32_t ticks = 0;
  for (;;) {
    // A tick due while the last pass ran fires at once; later ones keep the schedule.
    co_await timer.async_wait(asio::use_awaitable);
    timer.expires_at(timer.expiry() + timings.poll_interval);
    co_await cloud.pull_rules();
    ++ticks;
    if (ticks % 10 == 0) {
      if (auto refreshed = co_await cloud.refresh_calendar(); !refreshed)
        log()->warn("periodic calendar refresh failed: {}", refreshed.error().message);
    }
  }
}

}  // namespace

void CloudSync::want_stream_refresh(asio::any_io_executor io, std::chrono::milliseconds repeat_spacing) const {
  Tasks& t = tasks();
  {
    std::lock_guard lock(t.stream_refresh_mutex);
    t.stream_refresh_wanted = true;
    if (std::exchange(t.stream_refresh_running, true)) return;
  }
  auto refreshes = [](CloudSync cloud, std::chrono::milliseconds spacing) -> asio::awaitable<void> {
    Tasks& tasks = cloud.tasks();
    const auto wanted = [&tasks] {
      std::lock_guard lock(tasks.stream_refresh_mutex);
      if (!std::exchange(tasks.stream_refresh_wanted, false)) {
        tasks.stream_refresh_running = false;
        return false;
      }
      return true;
    };
    while (wanted()) {
      const Result<bool> changed = co_await cloud.refresh_calendar_changed();
      if (!changed) log()->warn("calendar refresh failed: {}", changed.error().message);
      if (changed && *changed) continue;
      bool again = false;
      {
        std::lock_guard lock(tasks.stream_refresh_mutex);
        again = tasks.stream_refresh_wanted;
      }
      if (!again) continue;
      asio::steady_timer timer(co_await asio::this_coro::executor, spacing);
      asio::error_code ignored;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  };
  asio::co_spawn(std::move(io), refreshes(*this, repeat_spacing), asio::detached);
}

asio::awaitable<void> CloudSync::run_event_stream(TaskTimings timings) const { return event_stream_on(*this, timings); }

asio::awaitable<void> CloudSync::run_poll(TaskTimings timings) const { return poll_on(*this, timings); }

}  // namespace mt5_bridge_core::cloud_sync
