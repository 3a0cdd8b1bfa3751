#include "app/bridge_event_task.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include <vector>

#include "config/app_config.hpp"
#include "mt5_bridge_core/log/log.hpp"

namespace varnello::desktop {

namespace mt5_server = mt5_bridge_core::mt5_server;
namespace broadcast = mt5_bridge_core::broadcast;

namespace {

constexpr std::size_t kKeptTextRoom = 64 * 1024;

asio::awaitable<void> bridge_event_task(EventSink emit, mt5_server::BridgeConfig config, mt5_server::BridgeEngine engine,
                                        std::optional<mt5_bridge_core::cloud_sync::CloudSync> cloud) {
  const auto log = mt5_bridge_core::log::logger(kAppLogTarget);
  if (auto started = engine.start_mt5_server(config); !started) {
    log->error("Failed to start MT5 TCP server: {}", started.error().message);
    co_return;
  }
  log->info("Varnello MT5 bridge core listening on {}", config.bind_addr);
  // The cloud tasks run for the life of the program; their abort handles are not needed.
  if (cloud) (void)cloud->spawn(co_await asio::this_coro::executor);

  // Only what is emitted from here on reaches the interface.
  auto events = engine.subscribe();
  std::string text;
  // Everything the engine published since the last turn is taken in one resumption.
  std::vector<mt5_server::EventReceiver::Item> ready;
  // A flood of messages is one warning a burst, not one a turn.
  broadcast::LagReport lags;
  for (;;) {
    co_await events.recv_ready(ready);
    for (const auto& got : ready) {
      switch (got.kind) {
        case broadcast::RecvKind::message:
          text.clear();
          mt5_bridge_core::protocol::write_message(*got.message, text);
          try {
            emit(text);
          } catch (const std::exception& e) {
            log->error("Failed to emit mt5:event to UI: {}", e.what());
          }
          // The text is reused for the stream of small events; the room a chart's history took is given back.
          if (text.capacity() > kKeptTextRoom) std::string().swap(text);
          break;
        case broadcast::RecvKind::lagged:
          if (auto missed = lags.lagged(got.missed)) log->warn("UI event stream lagged by {} messages", *missed);
          break;
        case broadcast::RecvKind::closed:
          co_return;
      }
    }
  }
}

}  // namespace

void spawn_bridge_event_task(asio::io_context& io, EventSink emit, mt5_server::BridgeConfig config,
                             mt5_server::BridgeEngine engine, std::optional<mt5_bridge_core::cloud_sync::CloudSync> cloud) {
  asio::co_spawn(io, bridge_event_task(std::move(emit), std::move(config), std::move(engine), std::move(cloud)),
                 asio::detached);
}

}  // namespace varnello::desktop
