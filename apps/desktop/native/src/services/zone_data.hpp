#pragma once

// Time zones from the machine's own zone data: the TZif files under /usr/share/zoneinfo, which
// the system's updates keep current, where the web engine's built-in zone data can be years old
// (whole countries have changed their clocks since). The interface asks here for a zone's offset
// from UTC and its changes over a range, and converts the times it shows with them.
//
// A file is outside input: every count is checked against the bytes that are there, every offset
// and time against its range, and the rule for times past the file's table is parsed strictly.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace varnello::desktop::zone_data {

inline constexpr std::string_view kSystemZoneFolder = "/usr/share/zoneinfo";
// The largest zone file is a few kilobytes; anything far beyond is not zone data.
inline constexpr std::size_t kMaxZoneFileBytes = 256 * 1024;
// One call may ask for every zone the system lists (about 600), over at most 250 years.
inline constexpr std::size_t kMaxZonesPerCall = 1000;
inline constexpr std::int64_t kMaxRangeSecs = std::int64_t{250} * 366 * 86'400;
// Times beyond year 5000 either way are refused: no chart or trade has them.
inline constexpr std::int64_t kMaxAbsTime = 95'617'584'000;

// From `at` (UTC seconds) on, the zone's clock runs `offset` seconds ahead of UTC.
struct Transition {
  std::int64_t at = 0;
  std::int32_t offset = 0;

  // {"at","offset"}
  void write(mt5_bridge_core::json::Writer& w) const;
  friend bool operator==(const Transition&, const Transition&) = default;
};

// A POSIX TZ rule (the footer of a TZif file): a standard offset and, optionally, a summer offset
// with the two yearly dates and times it starts and ends. Offsets east of UTC are positive here
// (the text itself counts west).
struct PosixTz {
  struct Date {
    enum class Kind : std::uint8_t { julian_no_leap, zero_based, month_week_day };
    Kind kind = Kind::month_week_day;
    int day = 0;  // Jn: 1..365; n: 0..365; M: weekday 0..6 (0 = Sunday)
    int month = 0;  // M only: 1..12
    int week = 0;   // M only: 1..5 (5 = the last)
    std::int32_t time = 7200;  // local time of day, −167 h .. 167 h
    friend bool operator==(const Date&, const Date&) = default;
  };
  std::int32_t std_offset = 0;
  std::optional<std::int32_t> dst_offset;
  Date start;  // while in standard time, the local date and time summer time starts
  Date end;    // while in summer time, the local date and time it ends

  // The text, or none when it is not a rule this reader takes. A summer time without its dates
  // is refused: POSIX leaves those to the implementation.
  static std::optional<PosixTz> parse(std::string_view text);
  std::int32_t offset_at(std::int64_t utc) const;
  // Each change of offset in (after, to], in order; `current` is the offset in force at `after`.
  void changes(std::int64_t after, std::int64_t to, std::int32_t current, std::vector<Transition>& out) const;
  friend bool operator==(const PosixTz&, const PosixTz&) = default;
};

// One zone file, read.
class ZoneInfo {
 public:
  // TZif versions 1 to 4. Errors: "Not zone data" (no TZif header), "Damaged zone data: {what}".
  static mt5_bridge_core::Result<ZoneInfo> parse(std::span<const std::uint8_t> bytes);

  std::int32_t offset_at(std::int64_t utc) const;
  // The offset in force at `from`, and each change of it in (from, to], in order. The span is
  // the caller's to bound (zone_transitions bounds it).
  std::pair<std::int32_t, std::vector<Transition>> between(std::int64_t from, std::int64_t to) const;

  const std::optional<PosixTz>& footer() const { return footer_; }

 private:
  std::vector<std::int64_t> times_;
  std::vector<std::int32_t> offsets_;  // the offset from each time on
  std::int32_t first_offset_ = 0;      // before the first time
  std::optional<PosixTz> footer_;
};

// A zone name the reader may open: 1 to 255 bytes of parts joined by "/", each part 1 to 64 of
// A-Z, a-z, 0-9, "_", "+", "-" and beginning with a letter. No "." anywhere, so no part can lead
// out of the zone folder, and no name is absolute.
bool valid_zone_name(std::string_view name);

// The zone file `root`/`zone`. Errors: "Unknown time zone: {zone}" (a name valid_zone_name
// refuses, or no regular file by that name), "Could not read the time zone {zone}: {reason}",
// "The time zone file of {zone} is too large", then parse's.
mt5_bridge_core::Result<ZoneInfo> load_zone(const std::filesystem::path& root, std::string_view zone);

// One zone's answer: the offset at `from` and its changes up to `to`, or why it has none.
struct ZoneTransitions {
  std::string zone;
  std::int32_t offset = 0;
  std::vector<Transition> transitions;
  std::optional<std::string> error;

  // {"zone","offset","transitions"}, or {"zone","error"} for a zone that could not be read.
  void write(mt5_bridge_core::json::Writer& w) const;
};

// IPC `zone_transitions` {zones, from, to} (async, the files are read on the pool): one entry per
// zone, in the order asked. Errors of the whole call: "Asked for {n} time zones at once, more than
// the {max} allowed"; "The time range must end after it starts"; "The time range is longer than
// 250 years"; "The time range reaches beyond the year 5000". A zone that cannot be read (an
// unknown name included) gives an entry with its error, and the others are still answered.
mt5_bridge_core::Result<std::vector<ZoneTransitions>> zone_transitions(const std::filesystem::path& root,
                                                                       const std::vector<std::string>& zones,
                                                                       std::int64_t from, std::int64_t to);

}  // namespace varnello::desktop::zone_data
