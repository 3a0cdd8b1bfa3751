/*
 * Reads compiled time zone files (TZif) and tells which UTC offset holds at an instant and where
 * it changes within a range. zone_transitions checks the request, load_zone turns each name into a
 * file below the root, and ZoneInfo::parse checks its bytes and builds the table of change times
 * and offsets. The POSIX rule in the file's footer, read by PosixTz::parse, answers for instants
 * past the last table entry. Instants are seconds since 1970 in UTC, and offsets are seconds east
 * of UTC.
 */
#include "services/zone_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "mt5_bridge_core/broker_clock/broker_clock.hpp"

namespace varnello::desktop::zone_data {

using mt5_bridge_core::fail;
using mt5_bridge_core::Result;
namespace calendar = mt5_bridge_core::broker_clock;

namespace {

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kHour = 3'600;
// The offsets a zone file may carry (RFC 8536: −25 h + 1 s .. 26 h − 1 s).
constexpr std::int32_t kMinOffset = -89'999;
constexpr std::int32_t kMaxOffset = 93'599;
// The rule repeats every 400 years; far instants are brought nearer before the calendar sees them.
constexpr std::int64_t kRuleHorizon = std::int64_t{1} << 40;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division rounds toward zero, so a negative quotient with a remainder needs one less. For a
  // = -1 and b = 86,400 the quotient is 0 and becomes -1, which puts the last second of 1969 on
  // day -1 and not on day 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// ---- POSIX TZ text ----------------------------------------------------------------------------

class Text {
 public:
  // A cursor over text it does not own. A read that fails may already have moved the cursor, and
  // there is no way back, so callers give up at the first failure.
  explicit Text(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Up to `max_digits` digits, at least one.
  std::optional<int> number(int max_digits) {
    // Digits past `max_digits` stay unread: "1234" read with 3 gives 123 and leaves "4" for the
    // next read to refuse. The callers ask for at most 3 digits, so the value cannot overflow.
    int value = 0, n = 0;
    while (n < max_digits && peek() >= '0' && peek() <= '9') {
      value = value * 10 + (s_[i_++] - '0');
      ++n;
    }
    if (n == 0) return std::nullopt;
    return value;
  }
  // A zone abbreviation: three or more letters, or <...> of letters, digits, "+" and "-".
  bool name() {
    std::size_t n = 0;
    if (eat('<')) {
      while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '+' || peek() == '-') ++i_, ++n;
      // The brackets are not counted: "<+03>" has three characters that count.
      return n >= 3 && eat('>');
    }
    while (std::isalpha(static_cast<unsigned char>(peek()))) ++i_, ++n;
    return n >= 3;
  }
  // [+-]hh[:mm[:ss]] in seconds, hours up to `max_hours`.
  std::optional<std::int32_t> clock(int max_hours) {
    // The sign holds for the whole value, not just the hours: "-3:30" becomes -(3 * 3600 + 30 *
    // 60) = -12,600.
    int sign = 1;
    if (eat('-')) sign = -1;
    else eat('+');
    const auto h = number(3);
    if (!h || *h > max_hours) return std::nullopt;
    int m = 0, sec = 0;
    if (eat(':')) {
      const auto mm = number(2);
      if (!mm || *mm > 59) return std::nullopt;
      m = *mm;
      if (eat(':')) {
        const auto ss = number(2);
        if (!ss || *ss > 59) return std::nullopt;
        sec = *ss;
      }
    }
    return sign * (*h * 3600 + m * 60 + sec);
  }
  // Reads one of three forms: "J60" (1 to 365), "59" (0 to 365) or "M3.5.0" (month, week,
  // weekday), each with an optional "/time". Without a time, the one a new PosixTz::Date starts
  // with stays.
  std::optional<PosixTz::Date> date() {
    PosixTz::Date d;
    if (eat('J')) {
      const auto n = number(3);
      if (!n || *n < 1 || *n > 365) return std::nullopt;
      d.kind = PosixTz::Date::Kind::julian_no_leap;
      d.day = *n;
    } else if (eat('M')) {
      const auto m = number(2);
      if (!m || *m < 1 || *m > 12 || !eat('.')) return std::nullopt;
      const auto w = number(1);
      if (!w || *w < 1 || *w > 5 || !eat('.')) return std::nullopt;
      const auto wd = number(1);
      if (!wd || *wd > 6) return std::nullopt;
      d.kind = PosixTz::Date::Kind::month_week_day;
      d.month = *m, d.week = *w, d.day = *wd;
    } else {
      const auto n = number(3);
      if (!n || *n > 365) return std::nullopt;
      d.kind = PosixTz::Date::Kind::zero_based;
      d.day = *n;
    }
    if (eat('/')) {
      // Version 3 files allow −167 h to 167 h, so a change can fall on another day.
      const auto t = clock(167);
      if (!t) return std::nullopt;
      d.time = *t;
    }
    return d;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The day (since 1970-01-01) of a rule's date in `year`.
std::int64_t day_of(const PosixTz::Date& d, std::int64_t year) {
  const std::int64_t jan1 = calendar::days_from_civil(year, 1, 1);
  switch (d.kind) {
    case PosixTz::Date::Kind::julian_no_leap:
      // This form never counts 29 February, so day 60 is 1 March in every year. In a leap year 1
      // March lies 60 days after 1 January, not 59, hence the extra day from 60 on.
      return jan1 + d.day - 1 + (is_leap(year) && d.day >= 60 ? 1 : 0);
    case PosixTz::Date::Kind::zero_based:
      return jan1 + d.day;
    case PosixTz::Date::Kind::month_week_day:
      break;
  }
  const auto month = static_cast<unsigned>(d.month);
  const std::int64_t first = calendar::days_from_civil(year, month, 1);
  const std::int64_t next = month == 12 ? calendar::days_from_civil(year + 1, 1, 1) : calendar::days_from_civil(year, month + 1, 1);
  // Finds the first such weekday of the month, then adds whole weeks; weekdays count from Sunday
  // as 0. Week 5 means the last one, so a result past the month's end goes back a week. "M10.5.0"
  // in 2024: 1 October is a Tuesday, (0 - 2 + 7) % 7 = 5 gives the 6th, four weeks more give 3
  // November, and one week back gives 27 October.
  std::int64_t day = first + (d.day - calendar::weekday(first) + 7) % 7 + 7 * (d.week - 1);
  while (day >= next) day -= 7;
  return day;
}

// One switch of the rule: from the UTC instant `at` on, `offset` holds.
struct Change {
  std::int64_t at;
  std::int32_t offset;
  int order;  // at the same instant an end comes before a start, so a rule in force all year stays in
};

// The rule's changes of the years `first`..`last`, in order.
std::vector<Change> yearly_changes(const PosixTz& tz, std::int64_t first, std::int64_t last) {
  std::vector<Change> out;
  if (!tz.dst_offset) return out;
  for (std::int64_t y = first; y <= last; ++y) {
    // The start is read on the standard clock, the end on the summer clock.
    out.push_back({day_of(tz.start, y) * kDay + tz.start.time - tz.std_offset, *tz.dst_offset, 1});
    // Local time minus the offset in force before the change gives UTC. With
    // "CET-1CEST,M3.5.0,M10.5.0/3" the end at 03:00 summer time is 10,800 - 7,200 = 3,600, which
    // is 01:00 UTC.
    out.push_back({day_of(tz.end, y) * kDay + tz.end.time - *tz.dst_offset, tz.std_offset, 0});
  }
  // Sorting is needed because a southern rule ends its summer time before it starts it within one
  // calendar year, and because a time of up to 167 hours can move a change into a neighbouring
  // year.
  std::stable_sort(out.begin(), out.end(), [](const Change& a, const Change& b) {
    return a.at != b.at ? a.at < b.at : a.order < b.order;
  });
  return out;
}

// Rounds the day down, so that an instant just before a new year stays in the old year before 1970
// as well.
std::int64_t year_at(std::int64_t utc) { return calendar::year_of_days(floor_div(utc, kDay)); }

// ---- TZif bytes -------------------------------------------------------------------------------

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t left() const { return b_.size() - i_; }
  // Does not check the length itself: `n` must be at most left(), which the callers make sure of
  // first.
  std::span<const std::uint8_t> take(std::size_t n) {
    auto s = b_.subspan(i_, n);
    i_ += n;
    return s;
  }
  static std::uint32_t u32(std::span<const std::uint8_t> s) {
    // TZif numbers have their highest byte first. Each byte is widened before the shift, so that
    // the top one does not land in the sign bit of an int.
    return (std::uint32_t{s[0]} << 24) | (std::uint32_t{s[1]} << 16) | (std::uint32_t{s[2]} << 8) | std::uint32_t{s[3]};
  }
  static std::int64_t i64(std::span<const std::uint8_t> s) {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | s[static_cast<std::size_t>(k)];
    return static_cast<std::int64_t>(v);
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t i_ = 0;
};

struct Header {
  char version = 0;
  std::uint32_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;

  // Bytes of the data block that follows, with times of `time_size` bytes. The counts are 32-bit,
  // so the sum cannot overflow 64 bits.
  std::uint64_t block_size(std::uint64_t time_size) const {
    // Each change has a time and a one-byte type index, and each type takes 6 bytes. Two changes,
    // two types and 8 abbreviation bytes with 8-byte times make 16 + 2 + 12 + 8 = 38.
    return std::uint64_t{timecnt} * time_size + timecnt + std::uint64_t{typecnt} * 6 + charcnt +
           std::uint64_t{leapcnt} * (time_size + 4) + isstdcnt + isutcnt;
  }
};

mt5_bridge_core::Error damaged(std::string_view what) {
  return mt5_bridge_core::Error{.message = fmt::format("Damaged zone data: {}", what)};
}

// Takes the 44 header bytes from `in` and leaves it at the data block. The counts are checked
// against each other here, but not against the bytes left; ZoneInfo::parse does that with
// block_size.
Result<Header> read_header(Bytes& in) {
  if (in.left() < 44) return fail("Not zone data");
  const auto h = in.take(44);
  if (std::memcmp(h.data(), "TZif", 4) != 0) return fail("Not zone data");
  Header out;
  out.version = static_cast<char>(h[4]);
  if (out.version != '\0' && (out.version < '2' || out.version > '4')) return std::unexpected(damaged("unknown version"));
  out.isutcnt = Bytes::u32(h.subspan(20, 4));
  out.isstdcnt = Bytes::u32(h.subspan(24, 4));
  out.leapcnt = Bytes::u32(h.subspan(28, 4));
  out.timecnt = Bytes::u32(h.subspan(32, 4));
  out.typecnt = Bytes::u32(h.subspan(36, 4));
  out.charcnt = Bytes::u32(h.subspan(40, 4));
  // A change names its type with a single byte, so more than 256 types could not be reached. With
  // at least one type there is always an offset for the time before the first change.
  if (out.typecnt == 0 || out.typecnt > 256) return std::unexpected(damaged("bad number of local time types"));
  if (out.charcnt == 0) return std::unexpected(damaged("no zone abbreviations"));
  if ((out.isstdcnt != 0 && out.isstdcnt != out.typecnt) || (out.isutcnt != 0 && out.isutcnt != out.typecnt))
    return std::unexpected(damaged("bad number of standard or UT indicators"));
  // Files with leap seconds count time differently from the clock every other part keeps.
  if (out.leapcnt != 0) return std::unexpected(damaged("leap seconds are not supported"));
  return out;
}

}  // namespace

// ---- PosixTz ----------------------------------------------------------------------------------

std::optional<PosixTz> PosixTz::parse(std::string_view text) {
  Text in(text);
  PosixTz tz;
  if (!in.name()) return std::nullopt;
  const auto std_west = in.clock(24);
  if (!std_west) return std::nullopt;
  // POSIX counts hours west of UTC as positive, the rest of this code east. "CET-1" reads as
  // -3,600 and is kept as 3,600.
  tz.std_offset = -*std_west;
  // Text such as "UTC0" ends here; `dst_offset` stays empty, and the zone keeps one offset for
  // good.
  if (in.done()) return tz;
  if (!in.name()) return std::nullopt;
  // Summer time without an offset of its own is one hour ahead of standard time.
  std::int32_t dst = tz.std_offset + static_cast<std::int32_t>(kHour);
  if (in.peek() != ',') {
    const auto dst_west = in.clock(24);
    if (!dst_west) return std::nullopt;
    dst = -*dst_west;
  }
  tz.dst_offset = dst;
  // A summer-time name without dates, as in "EST5EDT", is refused, since nothing would say when
  // the offset changes.
  if (!in.eat(',')) return std::nullopt;
  const auto start = in.date();
  if (!start || !in.eat(',')) return std::nullopt;
  const auto end = in.date();
  if (!end || !in.done()) return std::nullopt;
  tz.start = *start;
  tz.end = *end;
  return tz;
}

std::int32_t PosixTz::offset_at(std::int64_t utc) const {
  if (!dst_offset) return std_offset;
  utc = std::clamp(utc, -kRuleHorizon, kRuleHorizon);
  const std::int64_t year = year_at(utc);
  std::int32_t offset = std_offset;
  // The year before supplies the change still in force in early January. The year after is needed
  // because a negative time or an offset can pull its first change back across the new year. The
  // last change at or before `utc` decides.
  for (const Change& c : yearly_changes(*this, year - 1, year + 1)) {
    if (c.at > utc) break;
    offset = c.offset;
  }
  return offset;
}

// Appends the rule's changes after `after` up to and including `to`. `current` must be the offset
// in force at `after`, since a change to the same offset is left out.
void PosixTz::changes(std::int64_t after, std::int64_t to, std::int32_t current, std::vector<Transition>& out) const {
  if (!dst_offset || to <= after) return;
  after = std::clamp(after, -kRuleHorizon, kRuleHorizon);
  to = std::clamp(to, -kRuleHorizon, kRuleHorizon);
  const std::vector<Change> list = yearly_changes(*this, year_at(after) - 1, year_at(to) + 1);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Change& c = list[i];
    if (c.at <= after || c.at > to) continue;
    // Of two changes at one instant the later in the order stands.
    if (i + 1 < list.size() && list[i + 1].at == c.at) continue;
    // Together with the skip above, this keeps summer time that lasts all year silent. In
    // "EST5EDT,0/0,J365/25" the end falls at 25 + 4 = 29 hours into 31 December, 05:00 UTC on 1
    // January, just when the next start does. The start stands and brings the offset already in
    // force.
    if (c.offset == current) continue;
    out.push_back({c.at, c.offset});
    current = c.offset;
  }
}

// ---- ZoneInfo ---------------------------------------------------------------------------------

Result<ZoneInfo> ZoneInfo::parse(std::span<const std::uint8_t> bytes) {
  Bytes in(bytes);
  MT5_TRY_ASSIGN(Header header, read_header(in));
  std::uint64_t time_size = 4;
  if (header.version != '\0') {
    // The first block holds 32-bit times only for old readers; the second has the full table.
    const std::uint64_t skip = header.block_size(4);
    if (skip > in.left()) return std::unexpected(damaged("the file ends inside its first block"));
    in.take(static_cast<std::size_t>(skip));
    MT5_TRY_ASSIGN(Header second, read_header(in));
    if (second.version != header.version) return std::unexpected(damaged("the two headers differ in version"));
    header = second;
    time_size = 8;
  }
  const std::uint64_t size = header.block_size(time_size);
  // Every take below relies on this one check, because together they read exactly `size` bytes.
  if (size > in.left()) return std::unexpected(damaged("the file ends inside its table"));

  const auto times = in.take(std::size_t{header.timecnt} * time_size);
  const auto indices = in.take(header.timecnt);
  const auto types = in.take(std::size_t{header.typecnt} * 6);
  // Abbreviations and indicators are passed over; they have no part in the offsets.
  in.take(header.charcnt + std::size_t{header.isstdcnt} + header.isutcnt);

  std::vector<std::int32_t> type_offsets;
  for (std::size_t t = 0; t < header.typecnt; ++t) {
    const auto type = types.subspan(t * 6, 6);
    const auto offset = static_cast<std::int32_t>(Bytes::u32(type.subspan(0, 4)));
    if (offset < kMinOffset || offset > kMaxOffset) return std::unexpected(damaged("an offset out of range"));
    if (type[4] > 1) return std::unexpected(damaged("a bad summer-time flag"));
    if (type[5] >= header.charcnt) return std::unexpected(damaged("an abbreviation out of range"));
    type_offsets.push_back(offset);
  }

  ZoneInfo zone;
  // Instants before the first change get the offset of type 0.
  zone.first_offset_ = type_offsets.front();
  for (std::size_t i = 0; i < header.timecnt; ++i) {
    // The 32-bit time is made signed before it is widened, so that times before 1970 stay
    // negative.
    const auto at = time_size == 8 ? Bytes::i64(times.subspan(i * 8, 8))
                                   : static_cast<std::int32_t>(Bytes::u32(times.subspan(i * 4, 4)));
    // Times must strictly rise, because the lookups in offset_at and between search them with
    // std::upper_bound.
    if (!zone.times_.empty() && at <= zone.times_.back()) return std::unexpected(damaged("times out of order"));
    if (indices[i] >= header.typecnt) return std::unexpected(damaged("a local time type out of range"));
    zone.times_.push_back(at);
    // Grows together with `times_`, so that one index serves both lists.
    zone.offsets_.push_back(type_offsets[indices[i]]);
  }

  if (header.version != '\0') {
    // "\n" + rule + "\n"; an empty rule says nothing of the times past the table.
    if (in.left() < 2) return std::unexpected(damaged("no footer"));
    const auto rest = in.take(in.left());
    if (rest[0] != '\n') return std::unexpected(damaged("no footer"));
    const auto end = std::find(rest.begin() + 1, rest.end(), std::uint8_t{'\n'});
    if (end == rest.end()) return std::unexpected(damaged("the footer does not end"));
    // Leaves out both line breaks: for "\nUTC0\n" `end` is at 5, and the length is 5 - 1 = 4.
    const std::string_view text(reinterpret_cast<const char*>(rest.data()) + 1, static_cast<std::size_t>(end - rest.begin() - 1));
    if (!text.empty()) {
      zone.footer_ = PosixTz::parse(text);
      // An unreadable rule fails the whole file, as without it the last table offset would be
      // given for all later times.
      if (!zone.footer_) return std::unexpected(damaged("a rule that cannot be read"));
    }
  }
  return zone;
}

std::int32_t ZoneInfo::offset_at(std::int64_t utc) const {
  // The instant of the last change itself still belongs to the table; the rule takes over one
  // second later. Without a rule the last offset goes on, or the first one where the table is
  // empty.
  if (times_.empty() || utc > times_.back()) {
    if (footer_) return footer_->offset_at(utc);
    return offsets_.empty() ? first_offset_ : offsets_.back();
  }
  const auto after = std::upper_bound(times_.begin(), times_.end(), utc);
  if (after == times_.begin()) return first_offset_;
  // A change counts from its own second on. With times 100 and 200, instant 150 finds the entry
  // 200 and steps back to index 0, and instant 100 gives index 0 as well.
  return offsets_[static_cast<std::size_t>(after - times_.begin() - 1)];
}

// Gives the offset at `from` and the changes after it, up to and including `to`. A change exactly
// at `from` shows only in the first offset.
std::pair<std::int32_t, std::vector<Transition>> ZoneInfo::between(std::int64_t from, std::int64_t to) const {
  const std::int32_t first = offset_at(from);
  std::vector<Transition> out;
  std::int32_t current = first;
  const auto begin = std::upper_bound(times_.begin(), times_.end(), from);
  for (auto it = begin; it != times_.end() && *it <= to; ++it) {
    const std::int32_t offset = offsets_[static_cast<std::size_t>(it - times_.begin())];
    // Table entries that leave the offset as it is, such as a mere change of abbreviation, are not
    // reported.
    if (offset == current) continue;
    out.push_back({*it, offset});
    current = offset;
  }
  if (footer_ && (times_.empty() || to > times_.back())) {
    // The rule starts where the table stops, so no change is listed twice, and `current` carries
    // the offset across the seam.
    const std::int64_t after = times_.empty() ? from : std::max(from, times_.back());
    footer_->changes(after, to, current, out);
  }
  return {first, std::move(out)};
}

// ---- Files ------------------------------------------------------------------------------------

bool valid_zone_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  std::size_t part = 0;
  // Runs one step past the end and takes that as a "/", so the last part is checked like the
  // others. "Etc/GMT+5" has parts of 3 and 5 bytes and passes; "/UTC", "a//b" and "UTC/" each have
  // an empty part and fail.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const char c = i < name.size() ? name[i] : '/';
    if (c == '/') {
      if (part == 0 || part > 64) return false;
      part = 0;
      continue;
    }
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool other = (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
    // A part must begin with a letter and "." is not allowed at all, so neither ".." nor an
    // absolute path gets through to load_zone.
    if (part == 0 ? !letter : !(letter || other)) return false;
    ++part;
  }
  return true;
}

namespace {

// Owns a file descriptor and closes it on every way out of load_zone. It cannot be copied, as two
// owners would close the same number twice; a negative one is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<ZoneInfo> load_zone(const std::filesystem::path& root, std::string_view zone) {
  const std::string unknown = fmt::format("Unknown time zone: {}", zone);
  if (!valid_zone_name(zone)) return fail(unknown);
  const std::filesystem::path file = root / std::filesystem::path(std::string(zone));
  // O_NONBLOCK keeps the open from hanging on a pipe that nobody writes to; the file's type is
  // only known after fstat.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(unknown);
    return fail(fmt::format("Could not read the time zone {}: {}", zone, std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(fmt::format("Could not read the time zone {}: {}", zone, std::strerror(errno)));
  // A folder such as "America" names no zone.
  if (!S_ISREG(st.st_mode)) return fail(unknown);
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    // A read that a signal interrupted has taken nothing and is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("Could not read the time zone {}: {}", zone, std::strerror(errno)));
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    // Checked after each chunk, so a huge file is given up at most 16 KiB past the limit.
    if (bytes.size() > kMaxZoneFileBytes) return fail(fmt::format("The time zone file of {} is too large", zone));
  }
  return ZoneInfo::parse(bytes);
}

void Transition::write(mt5_bridge_core::json::Writer& w) const {
  w.begin_object();
  w.key("at");
  w.int64(at);
  w.key("offset");
  w.int64(offset);
  w.end_object();
}

void ZoneTransitions::write(mt5_bridge_core::json::Writer& w) const {
  w.begin_object();
  w.key("zone");
  w.string(zone);
  // An entry carries either "error" or the pair "offset" and "transitions", never both.
  if (error) {
    w.key("error");
    w.string(*error);
  } else {
    w.key("offset");
    w.int64(offset);
    w.key("transitions");
    mt5_bridge_core::json::write_value(w, transitions);
  }
  w.end_object();
}

Result<std::vector<ZoneTransitions>> zone_transitions(const std::filesystem::path& root, const std::vector<std::string>& zones,
                                                      std::int64_t from, std::int64_t to) {
  if (zones.size() > kMaxZonesPerCall)
    return fail(fmt::format("Asked for {} time zones at once, more than the {} allowed", zones.size(), kMaxZonesPerCall));
  if (to <= from) return fail("The time range must end after it starts");
  // Must come before the subtraction below, which could overflow with unbounded times.
  if (from < -kMaxAbsTime || to > kMaxAbsTime) return fail("The time range reaches beyond the year 5000");
  if (to - from > kMaxRangeSecs) return fail("The time range is longer than 250 years");
  std::vector<ZoneTransitions> out;
  out.reserve(zones.size());
  for (const std::string& name : zones) {
    ZoneTransitions entry;
    entry.zone = name;
    auto zone = load_zone(root, name);
    if (!zone) {
      // A zone that cannot be loaded spoils only its own entry. The result has one entry for each
      // name asked for, in the same order, repeated names included.
      entry.error = zone.error().message;
    } else {
      auto [offset, transitions] = zone->between(from, to);
      entry.offset = offset;
      entry.transitions = std::move(transitions);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace varnello::desktop::zone_data
