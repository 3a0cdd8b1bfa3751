#pragma once

// The system's one source of wall-clock time. Everything that compares against "now" (broker
// days, cool-downs, request ages) asks a Clock, so tests move time by hand instead of sleeping.

#include <atomic>
#include <cstdint>
#include <memory>

namespace mt5_bridge_core::clock {

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix seconds in UTC.
  virtual std::int64_t utc_now_secs() const = 0;
};

// The operating system's clock.
class SystemClock final : public Clock {
 public:
  std::int64_t utc_now_secs() const override;
};

// A clock that only moves when told to; safe to read and set from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t utc_secs = 0) : now_(utc_secs) {}
  std::int64_t utc_now_secs() const override { return now_.load(std::memory_order_relaxed); }
  void set(std::int64_t utc_secs) { now_.store(utc_secs, std::memory_order_relaxed); }
  void advance(std::int64_t secs) { now_.fetch_add(secs, std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> now_;
};

// The shared system clock instance.
std::shared_ptr<const Clock> system_clock();

}  // namespace mt5_bridge_core::clock
