// The economic calendar kept in memory for the sign-in that fetched it, and the Risk Guard's news
// windows made from it. Refreshes run one at a time through a gate; a refresh that a sign-out or
// another sign-in overtook while its request was out is dropped, so it cannot bring back a list
// after the sign-out emptied it.

#include <utility>

#include "cloud_sync/tasks.hpp"
#include "mt5_bridge_core/cloud_sync/parse.hpp"

namespace mt5_bridge_core::cloud_sync {

namespace {

asio::awaitable<Result<std::vector<news_calendar::CalendarEvent>>> fetch_calendar(CloudClient client,
                                                                               HttpRequest request) {
  MT5_CO_TRY_ASSIGN(auto response, co_await client.send(std::move(request)));
  MT5_CO_TRY_ASSIGN(auto body, CloudClient::parse<news_calendar::CalendarResponse>(response));
  co_return std::move(body.events);
}

// Releases the gate however the refresh ends.
struct GateHold {
  AsyncGate& gate;
  ~GateHold() { gate.release(); }
};

}  // namespace

asio::awaitable<Result<std::vector<news_calendar::CalendarEvent>>> CloudClient::calendar(
    const CloudConfig& config) const {
  return fetch_calendar(*this, authed(HttpMethod::get, config, "/api/v1/calendar"));
}

asio::awaitable<Result<bool>> CloudSync::refresh_calendar_changed() const {
  return [](CloudSync cloud) -> asio::awaitable<Result<bool>> {
    Tasks& tasks = cloud.tasks();
    co_await tasks.refresh_gate.acquire();
    GateHold hold{tasks.refresh_gate};
    const std::optional<CloudConfig> config = co_await cloud.config();
    if (!config) co_return false;
    MT5_CO_TRY_ASSIGN(auto events, co_await cloud.client().calendar(*config));
    const std::optional<CloudConfig> still = co_await cloud.config();
    if (!still || still->bridge_token != config->bridge_token) co_return false;

    auto windows = news_calendar::news_windows(events, cloud.engine().utc_now_secs());
    bool changed = false;
    {
      std::lock_guard lock(tasks.calendar_mutex);
      changed = tasks.calendar_token != config->bridge_token || tasks.calendar != events;
      tasks.calendar = std::move(events);
      tasks.calendar_token = config->bridge_token;
    }
    cloud.engine().lock_risk_guard()->set_news_windows(std::move(windows));
    // Only a change is announced: the interface reads the calendar again on every notice, and a
    // notice for an unchanged (or empty) list would have it ask again without end.
    if (changed) cloud.engine().emit(protocol::CalendarUpdated{});
    co_return changed;
  }(*this);
}

asio::awaitable<Status> CloudSync::refresh_calendar() const {
  return [](CloudSync cloud) -> asio::awaitable<Status> {
    MT5_CO_TRY(co_await cloud.refresh_calendar_changed());
    co_return Status{};
  }(*this);
}

asio::awaitable<Result<std::vector<news_calendar::CalendarEvent>>> CloudSync::calendar_events() const {
  return [](CloudSync cloud) -> asio::awaitable<Result<std::vector<news_calendar::CalendarEvent>>> {
    const std::optional<CloudConfig> config = co_await cloud.config();
    if (!config) co_return fail(std::string(kSignInForCalendar));
    Tasks& tasks = cloud.tasks();
    auto kept = [&]() -> std::optional<std::vector<news_calendar::CalendarEvent>> {
      std::lock_guard lock(tasks.calendar_mutex);
      if (tasks.calendar_token != config->bridge_token) return std::nullopt;
      return tasks.calendar;
    };
    if (auto list = kept()) co_return std::move(*list);
    MT5_CO_TRY(co_await cloud.refresh_calendar());
    co_return kept().value_or(std::vector<news_calendar::CalendarEvent>{});
  }(*this);
}

void CloudSync::clear_calendar() const {
  Tasks& t = tasks();
  std::lock_guard lock(t.calendar_mutex);
  t.calendar.clear();
  t.calendar_token.reset();
}

}  // namespace mt5_bridge_core::cloud_sync
