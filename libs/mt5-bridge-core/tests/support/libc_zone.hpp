#pragma once

// The C library's reading of the machine's zone files (TZ set to a zone, then localtime_r): the
// witness that readings of zone data and displayed local times are checked against. One at a time
// per process: it sets the process's TZ, and puts the one it found back when it goes.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace mt5_bridge_core::testing {

class LibcZone {
 public:
  explicit LibcZone(const std::string& zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", (":" + zone).c_str(), 1);
    tzset();
  }
  LibcZone(const LibcZone&) = delete;
  LibcZone& operator=(const LibcZone&) = delete;
  ~LibcZone() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  // The zone's offset from UTC at `utc`, in seconds east.
  static std::int64_t offset_at(std::int64_t utc) { return tm_at(utc).tm_gmtoff; }
  // The zone's wall clock at `utc` in strftime's `format`.
  static std::string text_at(std::int64_t utc, const char* format) {
    const std::tm tm = tm_at(utc);
    char out[64];
    return std::string(out, std::strftime(out, sizeof out, format, &tm));
  }

 private:
  static std::tm tm_at(std::int64_t utc) {
    const auto t = static_cast<std::time_t>(utc);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
  }
  std::optional<std::string> saved_;
};

}  // namespace mt5_bridge_core::testing
