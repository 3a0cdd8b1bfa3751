#pragma once

// What the cloud sync service's background tasks send and decide, apart from the tasks
// themselves: the closed trade as uploaded, the broker offset measured from a heartbeat, the
// live notice made from a server event, and the tasks' waits.

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "mt5_bridge_core/broker_clock/broker_clock.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/news_calendar/news_calendar.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"

namespace mt5_bridge_core::cloud_sync {

// Every history request of the service looks back 90 days.
inline constexpr std::int64_t kHistoryLookbackSecs = 7'776'000;
inline constexpr std::size_t kUploadChunk = 500;
using broker_clock::kMaxBrokerOffsetSecs;
// A new offset of the followed account is believed once every heartbeat has measured it for this
// long on this machine's clock, and at most once per account in the spacing: a clock that
// flickers, or an Expert Advisor that lies, cannot have the history asked for and uploaded again
// at every heartbeat. A daylight-saving change, an hour twice a year, passes both.
inline constexpr std::int64_t kOffsetSettleSecs = 300;
inline constexpr std::int64_t kOffsetChangeSpacingSecs = 3'600;
inline constexpr std::string_view kHistoryRequestPrefix = "cloud_sync_";
inline constexpr std::string_view kTradeMetricsBackfill = "trade_metrics_v1";

// One closed deal as uploaded: the deal's numbers as the Expert Advisor sent them, its two times
// converted from broker time to UTC ("2024-03-15T14:30:00Z").
struct CloudTrade {
  std::int64_t mt5_account_login = 0;
  std::int64_t deal_ticket = 0;
  std::int64_t position_id = 0;
  std::string symbol;
  protocol::OrderSide side = protocol::OrderSide::buy;
  double volume = 0;
  double open_price = 0;
  double close_price = 0;
  double sl = 0;
  double initial_sl = 0;
  double tp = 0;
  double commission = 0;
  double swap = 0;
  double net_profit = 0;
  double balance_after = 0;
  std::string open_time;
  std::string close_time;

  void write(json::Writer& w) const;
  friend bool operator==(const CloudTrade&, const CloudTrade&) = default;
};

CloudTrade to_cloud_trade(const protocol::ClosedDealItem& deal, std::int64_t login,
                          const broker_clock::BrokerClock& clock);

// Broker time minus UTC to the nearest 900 s, halves away from zero.
std::int64_t broker_offset(std::int64_t server_time, std::int64_t now_utc);

// The "CLOUD_LIVE" notice a server event makes for the interface, if any.
std::optional<protocol::CloudLive> live_message(const news_calendar::SseEvent& event);

// The waits of the event-stream and poll tasks. Tests shorten them.
struct TaskTimings {
  // Signed out: how often the stream task looks for a sign-in.
  std::chrono::milliseconds signed_out_recheck{10'000};
  std::chrono::milliseconds backoff_first{2'000};
  std::chrono::milliseconds backoff_max{60'000};
  // A stream that stayed open this long (or delivered an event) resets the back-off; one that
  // opened and broke at once does not, so a server that accepts and drops is not hammered.
  std::chrono::milliseconds stream_settled{60'000};
  std::chrono::milliseconds poll_interval{60'000};
  // Bytes of the stream read but not yet handled. A service that sends faster than its events
  // are handled passes it: the stream is dropped and opened again after the back-off. Well above
  // the longest line the parser takes, so an overlong line meets the parser's own bound first.
  std::size_t stream_waiting_cap = 4 * news_calendar::kMaxSseLine;
  // After a calendar refresh that found nothing new (or failed), the wait before the stream's
  // next one: a service announcing changes it does not make is asked at most this often.
  std::chrono::milliseconds calendar_repeat_spacing{10'000};
  // Tests: told the bytes waiting each time a piece of the stream is queued, and when the stream
  // is dropped for the cap (`dropped`), on the thread that reads it.
  std::function<void(std::size_t waiting, bool dropped)> on_stream_waiting;
  // How the stream task waits (signed out, back-off); none: a timer. Tests note the waits here.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
};

}  // namespace mt5_bridge_core::cloud_sync
