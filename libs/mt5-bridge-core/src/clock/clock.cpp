/*
 * Reads the system clock as whole seconds since 1970 and hands out one shared clock object,
 * created on first use.
 */
#include "mt5_bridge_core/clock/clock.hpp"

#include <chrono>

namespace mt5_bridge_core::clock {

std::int64_t SystemClock::utc_now_secs() const {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<const Clock> system_clock() {
  static const auto instance = std::make_shared<const SystemClock>();
  return instance;
}

}  // namespace mt5_bridge_core::clock
