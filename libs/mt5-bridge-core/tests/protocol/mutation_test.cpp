// Outside bytes meet these readers: damaged versions of valid lines must read or fail cleanly,
// and whatever reads must survive its own round trip unchanged.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"
#include "protocol/mutator.hpp"
#include "protocol/samples.hpp"

namespace mt5_bridge_core::protocol {
namespace {

using namespace mutator;

// Reads `damaged` as every family; whatever reads must survive its own round trip unchanged.
// True when it read as an inbound message.
bool reads_or_fails_cleanly(const std::string& damaged, json::Parser& parser, json::Parser& reparser) {
  bool read_ok = false;
  auto inbound = read_inbound(parser, damaged);
  if (inbound) {
    read_ok = true;
    auto again = read_inbound(reparser, write_inbound(*inbound));
    EXPECT_TRUE(again.has_value()) << damaged << "\n" << (again ? "" : again.error().message);
    if (again) {
      EXPECT_EQ(*again, *inbound) << damaged;
    }
  } else {
    EXPECT_FALSE(inbound.error().message.empty()) << damaged;
  }

  auto value = parser.parse(damaged);
  if (!value) return read_ok;
  // Commands and interface messages are read from a parsed value.
  auto round_trip = [&](auto read, auto write) {
    auto first = read(*value);
    if (!first) {
      EXPECT_FALSE(first.error().message.empty());
      return;
    }
    const auto text = write(*first);
    auto reparsed = reparser.parse(text);
    ASSERT_TRUE(reparsed.has_value()) << text;
    auto again = read(*reparsed);
    ASSERT_TRUE(again.has_value()) << text << "\n" << again.error().message;
    EXPECT_EQ(*again, *first) << damaged;
  };
  round_trip([](const auto& v) { return read_command(v); }, [](const auto& c) { return write_command(c); });
  round_trip([](const auto& v) { return read_message(v); }, [](const auto& m) { return write_message(m); });
  return read_ok;
}

constexpr std::string_view kSeedVariable = "VARNELLO_MUTATION_SEED";

std::vector<std::string> sample_lines() {
  std::vector<std::string> lines;
  for (const auto& l : samples::inbound_lines) lines.push_back(l);
  for (const auto& l : samples::command_lines) lines.push_back(l);
  for (const auto& l : samples::engine_message_lines) lines.push_back(l);
  return lines;
}

void damaged_lines_read_or_fail_cleanly(std::uint32_t seed) {
  SCOPED_TRACE(fmt::format("seed {} (replay with {}={})", seed, kSeedVariable, seed));
  const auto lines = sample_lines();
  std::mt19937 rng(seed);
  json::Parser parser;
  json::Parser reparser;
  int read_ok = 0;
  for (int iteration = 0; iteration < 10000; ++iteration) {
    read_ok += reads_or_fails_cleanly(mutate(lines[rng() % lines.size()], rng), parser, reparser);
    if (::testing::Test::HasFailure()) break;
  }
  // The mutations are mild enough that some damaged lines still read; otherwise the round-trip
  // half of this test would check nothing.
  EXPECT_GT(read_ok, 0);
}

TEST(Mutations, DamagedLinesReadOrFailCleanly) { damaged_lines_read_or_fail_cleanly(20261231); }

// A new seed each run finds what the pinned one cannot; the seed is printed, and taken from the
// environment when set, so a failure replays.
TEST(Mutations, DamagedLinesReadOrFailCleanlyWithAFreshSeed) {
  std::uint32_t seed = std::random_device{}();
  if (const char* given = std::getenv(kSeedVariable.data())) {
    const std::string_view text(given);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
    ASSERT_TRUE(ec == std::errc{} && end == text.data() + text.size()) << kSeedVariable << " is not a seed: " << text;
  }
  std::cout << "mutation seed " << seed << " (" << kSeedVariable << "=" << seed << " replays it)\n";
  RecordProperty("seed", std::to_string(seed));
  damaged_lines_read_or_fail_cleanly(seed);
}

// Every integer field of every family, with each extreme value: in range it reads and round-trips
// exactly (no detour through a double), one past the range it is refused.
TEST(Mutations, ExtremeIntegersInEveryIntegerField) {
  json::Parser parser;
  json::Parser reparser;
  std::size_t fields = 0;
  for (const auto& line : sample_lines()) {
    for (const auto& [at, len] : integer_tokens(line)) {
      ++fields;
      for (const auto value : kExtremeIntegers) {
        std::string changed = line;
        changed.replace(at, len, value);
        const bool in_range = value.size() < 20 || value == "-9223372036854775808";
        const bool read = reads_or_fails_cleanly(changed, parser, reparser);
        if (!in_range) {
          EXPECT_FALSE(read) << changed;
        }
      }
    }
  }
  EXPECT_GT(fields, 40u);
}

}  // namespace
}  // namespace mt5_bridge_core::protocol
