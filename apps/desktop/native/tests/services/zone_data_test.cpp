/*
 * Checks the reader of time zone files, from its parsers up to the call that answers for a list of
 * zones. Installed zone files are compared with the C library, while rule texts, zone names and
 * small files built in memory cover the accepted forms and the refused damage. PosixTz gives the
 * offsets past the end of a file's table, ZoneInfo joins table and rule, and zone_transitions
 * answers for several names at once. The tests on kSystem need zone files on the machine.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "mt5_bridge_core/json/writer.hpp"
#include "services/zone_data.hpp"
#include "support/libc_zone.hpp"
#include "support/temp_dir.hpp"

namespace varnello::desktop::zone_data {
namespace {

using mt5_bridge_core::testing::LibcZone;

const std::filesystem::path kSystem{kSystemZoneFolder};

// The zones whose rules changed after the web engine's zone data was made, and three that did
// not (both hemispheres' summer time, and a zone without one).
const std::vector<std::string> kZones{"America/Nuuk",    "Asia/Almaty",      "America/Mexico_City",
                                      "Africa/Cairo",    "America/Asuncion", "Asia/Gaza",
                                      "Europe/London",   "Australia/Sydney", "Asia/Kolkata"};

// 2020-01-01 and 2040-01-01: the files' tables and the rules past them.
constexpr std::int64_t kFrom = 1'577'836'800;
constexpr std::int64_t kTo = 2'208'988'800;

// A file that cannot be opened gives an empty list and no error, so a caller has to check the
// size.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The offset at `t` from the answer alone, as the interface reads it.
std::int64_t answered_offset(std::int32_t first, const std::vector<Transition>& changes, std::int64_t t) {
  std::int64_t offset = first;
  for (const Transition& c : changes) {
    // Relies on the changes being in ascending time. A change counts from its own second on: with
    // one at 1000, time 999 keeps the earlier offset and 1000 has the new one.
    if (c.at > t) break;
    offset = c.offset;
  }
  return offset;
}

TEST(ZoneData, AgreesWithTheCLibraryOnEveryChangeAndBetween) {
  for (const std::string& name : kZones) {
    SCOPED_TRACE(name);
    auto zone = load_zone(kSystem, name);
    ASSERT_TRUE(zone) << zone.error().message;
    const auto [first, changes] = zone->between(kFrom, kTo);
    // offset_at is called without a zone name or object, so it answers for the zone set by this
    // constructor, which must run first.
    LibcZone libc(name);
    EXPECT_EQ(first, LibcZone::offset_at(kFrom));
    // Each side of every change, and every three hours of the twenty years.
    for (const Transition& c : changes) {
      for (std::int64_t t : {c.at - 3600, c.at - 1, c.at, c.at + 1, c.at + 3600}) {
        ASSERT_EQ(answered_offset(first, changes, t), LibcZone::offset_at(t)) << "at " << t;
        ASSERT_EQ(zone->offset_at(t), LibcZone::offset_at(t)) << "at " << t;
      }
    }
    // Twenty years in steps of 10,800 seconds make 58,441 points for a zone. ASSERT stops at the
    // first mismatch, where EXPECT could print thousands.
    for (std::int64_t t = kFrom; t <= kTo; t += 3 * 3600) {
      ASSERT_EQ(answered_offset(first, changes, t), LibcZone::offset_at(t)) << "at " << t;
    }
  }
}

TEST(ZoneData, KnowsTheChangesTheWebEngineMissed) {
  struct Case {
    std::string zone;
    std::int64_t utc;
    std::int32_t offset;
  };
  // Both times are noon UTC, on 15 January and 15 July 2025, and the offsets are seconds east of
  // UTC. The result depends on the installed zone files: files older than a rule change fail here.
  for (const Case& c : std::vector<Case>{
           {"America/Nuuk", 1'736'942'400, -2 * 3600},         // 2025-01-15: standard time is now UTC−2
           {"America/Nuuk", 1'752'580'800, -1 * 3600},         // 2025-07-15
           {"Asia/Almaty", 1'736'942'400, 5 * 3600},           // one zone for Kazakhstan since March 2024
           {"America/Mexico_City", 1'752'580'800, -6 * 3600},  // no summer time since 2022
           {"Africa/Cairo", 1'752'580'800, 3 * 3600},          // summer time again since 2023
           {"America/Asuncion", 1'752'580'800, -3 * 3600},     // UTC−3 all year since October 2024
           {"Asia/Gaza", 1'736'942'400, 2 * 3600},
       }) {
    auto zone = load_zone(kSystem, c.zone);
    ASSERT_TRUE(zone) << zone.error().message;
    EXPECT_EQ(zone->offset_at(c.utc), c.offset) << c.zone << " at " << c.utc;
  }
}

TEST(PosixTz, ReadsTheRulesOfTheFilesAndRefusesTheRest) {
  // POSIX writes offsets with the sign reversed, so 2 means two hours behind UTC, -7200. No summer
  // offset is given, so it is one hour ahead of that, -3600. M3.5.0/-1 is the last Sunday of
  // March, week 5 meaning the last, at -1 h, which is 23:00 on the Saturday.
  const auto nuuk = PosixTz::parse("<-02>2<-01>,M3.5.0/-1,M10.5.0/0");
  ASSERT_TRUE(nuuk);
  EXPECT_EQ(nuuk->std_offset, -7200);
  EXPECT_EQ(nuuk->dst_offset, -3600);
  EXPECT_EQ(nuuk->start.time, -3600);
  EXPECT_EQ(nuuk->end, (PosixTz::Date{.kind = PosixTz::Date::Kind::month_week_day, .day = 0, .month = 10, .week = 5, .time = 0}));
  const auto fixed = PosixTz::parse("<+0530>-5:30");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->std_offset, 5 * 3600 + 1800);
  EXPECT_FALSE(fixed->dst_offset);

  // Among the rarer forms, J60 counts days from 1 and leaves out 29 February, a bare 300 counts
  // from 0, and a time may run from -167 to 167 hours.
  for (const char* ok : {"EST5EDT,M3.2.0,M11.1.0", "EET-2EEST,M4.5.5/0,M10.5.4/24", "AEST-10AEDT,M10.1.0,M4.1.0/3",
                         "IST-2IDT,M3.4.4/26,M10.5.0", "<-03>3", "UTC0", "XXX3YYY,J60/2,300/2", "EST5EDT4:30,M3.2.0/-167,M11.1.0/167"}) {
    EXPECT_TRUE(PosixTz::parse(ok)) << ok;
  }
  // Names need three letters, also inside angle brackets. A summer name without both its dates is
  // refused, J days start at 1, bare days end at 365, and nothing may follow the rule, not even a
  // space.
  for (const char* bad : {"", "EST", "ES5", "EST5EDT", "EST5EDT,M3.2.0", "EST5EDT,M13.1.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0",
                          "EST5EDT,M3.2.7,M11.1.0", "EST25", "EST5:60", "EST5EDT,J0,J365", "EST5EDT,366,0",
                          "EST5EDT,M3.2.0/168,M11.1.0", "EST5EDT,M3.2.0,M11.1.0x", "<AB>5", "<ABC5", "EST5 ", "5EST"}) {
    EXPECT_FALSE(PosixTz::parse(bad)) << bad;
  }
}

TEST(PosixTz, FollowsRulesPastTheTableTheWayTheCLibraryDoes) {
  struct Case {
    std::string rule;
    std::int64_t utc;
    std::int32_t offset;
  };
  // The start time is read on the standard clock and the end time on the summer clock. In the
  // southern rule the start, in October, comes after the end, in April, so summer time runs across
  // the new year.
  for (const Case& c : std::vector<Case>{
           {"EST5EDT,M3.2.0,M11.1.0", 1'741'503'599, -5 * 3600},  // 2025-03-09 06:59:59 UTC
           {"EST5EDT,M3.2.0,M11.1.0", 1'741'503'600, -4 * 3600},  // 07:00 UTC: 02:00 on the standard clock
           {"EST5EDT,M3.2.0,M11.1.0", 1'762'063'199, -4 * 3600},  // 2025-11-02 05:59:59 UTC
           {"EST5EDT,M3.2.0,M11.1.0", 1'762'063'200, -5 * 3600},  // 06:00 UTC: 02:00 on the summer clock
           {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1'752'580'800, 10 * 3600},  // July: winter in the south
           {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1'736'942'400, 11 * 3600},  // January: summer
           // Summer time all year: the end and the next start fall on one instant.
           {"EST5EDT,0/0,J365/25", 1'735'707'600, -4 * 3600},  // 2025-01-01 05:00 UTC
           {"EST5EDT,0/0,J365/25", 1'752'580'800, -4 * 3600},
       }) {
    const auto tz = PosixTz::parse(c.rule);
    ASSERT_TRUE(tz) << c.rule;
    EXPECT_EQ(tz->offset_at(c.utc), c.offset) << c.rule << " at " << c.utc;
  }
  // The all-year rule has no change to report, however long the range.
  const auto always = PosixTz::parse("EST5EDT,0/0,J365/25");
  std::vector<Transition> changes;
  // Day 0 at 00:00 standard time is 05:00 UTC on 1 January. J365/25 is 25 hours into 31 December
  // on the summer clock, so 01:00 on 1 January, which is also 05:00 UTC. The two switches cancel,
  // and the range starts with -4 h already in force, so nothing is reported.
  always->changes(kFrom, kTo, -4 * 3600, changes);
  EXPECT_TRUE(changes.empty()) << changes.size();
}

TEST(ZoneName, KeepsEveryNameInsideTheZoneFolder) {
  for (const char* ok : {"UTC", "America/Argentina/Buenos_Aires", "Etc/GMT+5", "Etc/GMT-14", "America/Port-au-Prince", "EST5EDT"}) {
    EXPECT_TRUE(valid_zone_name(ok)) << ok;
  }
  // A name selects a file below the zone folder, so .. or a leading slash could lead out of it. A
  // single part of 65 characters is already too long. The NUL case gives its length, 8, so that
  // the bytes after the NUL are tested too.
  for (const std::string& bad : {std::string(), std::string("/etc/passwd"), std::string("../etc/passwd"),
                                 std::string("America/../../etc/passwd"), std::string("America/./New_York"),
                                 std::string("America//New_York"), std::string("America/"), std::string(".hidden"),
                                 std::string("America/New York"), std::string("America\\New_York"), std::string("1America"),
                                 std::string("America/_x"), std::string("Amer\0ica", 8), std::string(256, 'A'),
                                 std::string(65, 'A'), std::string("Europe/Z\xc3\xbcrich")}) {
    EXPECT_FALSE(valid_zone_name(bad)) << bad;
  }
}

// A version 2 file: one change from +1 h to +2 h at `at`, then `footer`.
std::vector<std::uint8_t> tzif(std::int64_t at, const std::string& footer) {
  std::vector<std::uint8_t> out;
  auto u32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  auto header = [&](std::uint32_t timecnt) {
    for (char c : std::string("TZif2")) out.push_back(static_cast<std::uint8_t>(c));
    // With 15 unused bytes after the magic and the version, and the six counts after those, the
    // header is 4 + 1 + 15 + 24 = 44 bytes.
    out.insert(out.end(), 15, 0);
    // The counts in file order: UT indicators, standard indicators, leap seconds, changes, types,
    // abbreviation bytes.
    u32(0), u32(0), u32(0), u32(timecnt), u32(2), u32(4);
  };
  auto types = [&] {
    // A type is six bytes: the offset in four, a summer time flag, and the index of its
    // abbreviation.
    u32(3600), out.push_back(0), out.push_back(0);
    u32(7200), out.push_back(1), out.push_back(0);
    for (char c : std::string("AB\0\0", 4)) out.push_back(static_cast<std::uint8_t>(c));
  };
  // A version 2 file starts with a block for 32-bit times, left without changes here, and then
  // repeats header and data with 64-bit times. This first block is 44 + 12 + 4 = 60 bytes.
  header(0);
  types();
  header(1);
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(at) >> s));
  out.push_back(1);
  types();
  out.push_back('\n');
  for (char c : footer) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back('\n');
  return out;
}

TEST(ZoneInfo, ReadsAFileMadeByHand) {
  auto zone = ZoneInfo::parse(tzif(1'000'000, "<+02>-2"));
  ASSERT_TRUE(zone) << zone.error().message;
  EXPECT_EQ(zone->offset_at(999'999), 3600);
  EXPECT_EQ(zone->offset_at(1'000'000), 7200);
  EXPECT_EQ(zone->offset_at(std::numeric_limits<std::int64_t>::max()), 7200);
  EXPECT_EQ(zone->offset_at(std::numeric_limits<std::int64_t>::min()), 3600);
  const auto [first, changes] = zone->between(0, 2'000'000);
  EXPECT_EQ(first, 3600);
  EXPECT_EQ(changes, (std::vector<Transition>{{1'000'000, 7200}}));
  // A range that begins on the change itself starts with the new offset and reports no change.
  const auto [on, none] = zone->between(1'000'000, 2'000'000);
  EXPECT_EQ(on, 7200);
  EXPECT_TRUE(none.empty());
}

TEST(ZoneInfo, RefusesDamagedFiles) {
  const auto good = tzif(1'000'000, "<+02>-2");
  // The header's fields by offset in the second header: counts at 20 + 4 * k.
  const std::size_t second = 44 + 0 * 4 + 0 + 2 * 6 + 4;
  // Overwrites bytes in place, so the length stays the same and a case differs from the good file
  // in one field.
  auto with = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    auto copy = good;
    std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
    return copy;
  };
  struct Case {
    std::string what;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  // second is 60, so table is 104. The change's time takes 8 bytes there, its type index is at
  // 112, and the first type starts at 113, with its abbreviation index at 113 + 5 = 118.
  const std::size_t table = second + 44;
  // Index 2 is out of range with two types, and 9 with four abbreviation bytes. An indicator count
  // must be 0 or the number of types, so 1 is refused. The last case drops 9 bytes: the 7 of the
  // rule and the two newlines around it.
  for (const Case& c : std::vector<Case>{
           {"magic", with(0, {'T', 'Z', 'i', 'x'}), "Not zone data"},
           {"version", with(4, {'9'}), "Damaged zone data: unknown version"},
           {"huge time count", with(second + 32, {0xff, 0xff, 0xff, 0xff}), "Damaged zone data: the file ends inside its table"},
           {"huge first block", with(32, {0xff, 0xff, 0xff, 0xff}), "Damaged zone data: the file ends inside its first block"},
           {"no types", with(second + 36, {0, 0, 0, 0}), "Damaged zone data: bad number of local time types"},
           {"leap seconds", with(second + 28, {0, 0, 0, 1}), "Damaged zone data: leap seconds are not supported"},
           {"indicators", with(second + 24, {0, 0, 0, 1}), "Damaged zone data: bad number of standard or UT indicators"},
           {"type index", with(table + 8, {2}), "Damaged zone data: a local time type out of range"},
           {"offset", with(table + 9, {0x7f, 0xff, 0xff, 0xff}), "Damaged zone data: an offset out of range"},
           {"abbreviation", with(table + 9 + 5, {9}), "Damaged zone data: an abbreviation out of range"},
           {"footer", tzif(1'000'000, "not a rule"), "Damaged zone data: a rule that cannot be read"},
           {"no footer", std::vector<std::uint8_t>(good.begin(), good.end() - 9), "Damaged zone data: no footer"},
       }) {
    auto zone = ZoneInfo::parse(c.bytes);
    ASSERT_FALSE(zone) << c.what;
    EXPECT_EQ(zone.error().message, c.error) << c.what;
  }
}

TEST(ZoneInfo, SurvivesEveryCutAndRandomDamageOfARealFile) {
  const auto bytes = file_bytes(kSystem / "America/Nuuk");
  ASSERT_GT(bytes.size(), 100u);
  ASSERT_TRUE(ZoneInfo::parse(bytes));
  // Even the last byte counts: the newline that closes the footer must be present.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(ZoneInfo::parse(std::span(bytes).first(n))) << "cut at " << n;
  }
  // Damage anywhere may be refused or read: either way the reader stays inside the bytes and
  // whatever it reads answers every question.
  std::mt19937 random(20261231);
  // The fixed seed gives the same damage in each run, so a failure can be repeated. A round
  // changes up to four bytes.
  for (int round = 0; round < 3000; ++round) {
    auto damaged = bytes;
    for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    if (auto zone = ZoneInfo::parse(damaged)) {
      (void)zone->offset_at(static_cast<std::int64_t>(random()) * 1000);
      (void)zone->between(kFrom, kTo);
    }
  }
}

TEST(ZoneTransitions, AnswersEachZoneAndBoundsTheCall) {
  // A name that cannot be read gets its own error entry and does not fail the call, and the
  // answers keep the order of the request. America is a folder, not a zone.
  auto answer = zone_transitions(kSystem, {"Asia/Kolkata", "Nowhere/City", "../../etc/passwd", "America"}, kFrom, kTo);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(mt5_bridge_core::json::to_json(*answer),
            R"([{"zone":"Asia/Kolkata","offset":19800,"transitions":[]},)"
            R"({"zone":"Nowhere/City","error":"Unknown time zone: Nowhere/City"},)"
            R"({"zone":"../../etc/passwd","error":"Unknown time zone: ../../etc/passwd"},)"
            R"({"zone":"America","error":"Unknown time zone: America"}])");

  // The start, -1 h on Sunday 30 March at UTC-2, is 01:00 UTC, or 1743296400. The end, 00:00 on 26
  // October at UTC-1, is also 01:00 UTC, or 1761440400.
  auto nuuk = zone_transitions(kSystem, {"America/Nuuk"}, 1'735'689'600, 1'767'225'600);  // the year 2025
  ASSERT_TRUE(nuuk);
  EXPECT_EQ(mt5_bridge_core::json::to_json(nuuk->front()),
            R"({"zone":"America/Nuuk","offset":-7200,"transitions":[{"at":1743296400,"offset":-3600},{"at":1761440400,"offset":-7200}]})");

  struct Case {
    std::size_t zones;
    std::int64_t from;
    std::int64_t to;
    std::string error;
  };
  // The bound on the times is checked before the length: the range up to the largest 64-bit value
  // is also longer than 250 years, yet gets the year 5000 error. With both ends bounded, their
  // difference cannot overflow.
  for (const Case& c : std::vector<Case>{
           {1001, kFrom, kTo, "Asked for 1001 time zones at once, more than the 1000 allowed"},
           {1, kTo, kFrom, "The time range must end after it starts"},
           {1, kFrom, kFrom, "The time range must end after it starts"},
           {1, -kMaxAbsTime - 1, kFrom, "The time range reaches beyond the year 5000"},
           {1, kFrom, std::numeric_limits<std::int64_t>::max(), "The time range reaches beyond the year 5000"},
           {1, kFrom, kFrom + kMaxRangeSecs + 1, "The time range is longer than 250 years"},
       }) {
    auto refused = zone_transitions(kSystem, std::vector<std::string>(c.zones, "UTC"), c.from, c.to);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().message, c.error);
  }
}

TEST(LoadZone, RefusesWhatIsNotAZoneFile) {
  mt5_bridge_core::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "Big");
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // load_zone reads it.
  std::ofstream(dir.path() / "Big/File", std::ios::binary) << std::string(kMaxZoneFileBytes + 1, 'x');
  std::ofstream(dir.path() / "Text", std::ios::binary) << "not zone data";
  // The size is checked before the content: these bytes are not zone data either, but they get the
  // size error.
  EXPECT_EQ(load_zone(dir.path(), "Big/File").error().message, "The time zone file of Big/File is too large");
  EXPECT_EQ(load_zone(dir.path(), "Text").error().message, "Not zone data");
  EXPECT_EQ(load_zone(dir.path(), "Big").error().message, "Unknown time zone: Big");
  EXPECT_EQ(load_zone(dir.path(), "Big/File/More").error().message, "Unknown time zone: Big/File/More");
}

}  // namespace
}  // namespace varnello::desktop::zone_data
