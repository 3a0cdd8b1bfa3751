// Outside bytes meet these readers: damaged versions of valid lines must read or fail cleanly,
// and whatever reads must survive its own round trip unchanged.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"
#include "protocol/samples.hpp"

namespace mt5_bridge_core::protocol {
namespace {

std::string mutate(const std::string& line, std::mt19937& rng) {
  std::string s = line;
  auto pos = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  // Bytes that matter to JSON structure, plus any byte at all.
  static constexpr char kInteresting[] = "{}[]\":,.-+eE0123456789 \\nultrfa\x01\x7f\xc3\xff";
  auto byte = [&]() -> char {
    if (rng() % 2) return kInteresting[pos(sizeof kInteresting - 2)];
    return static_cast<char>(rng() & 0xFF);
  };
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < edits && !s.empty(); ++i) {
    switch (rng() % 5) {
      case 0: s.resize(pos(s.size() - 1)); break;                    // truncate
      case 1: s[pos(s.size() - 1)] = byte(); break;                  // overwrite
      case 2: s.insert(s.begin() + static_cast<long>(pos(s.size())), byte()); break;
      case 3: s.erase(pos(s.size() - 1), 1); break;
      default: {                                                     // repeat a slice (duplicate keys)
        const std::size_t from = pos(s.size() - 1);
        const std::size_t len = pos(std::min<std::size_t>(40, s.size() - from));
        s.insert(pos(s.size()), s.substr(from, len));
      }
    }
  }
  return s;
}

TEST(Mutations, DamagedLinesReadOrFailCleanly) {
  std::vector<std::string> lines;
  for (const auto& l : samples::inbound_lines) lines.push_back(l);
  for (const auto& l : samples::command_lines) lines.push_back(l);
  for (const auto& l : samples::engine_message_lines) lines.push_back(l);

  std::mt19937 rng(20261231);
  json::Parser parser;
  json::Parser reparser;
  int read_ok = 0;
  for (int iteration = 0; iteration < 10000; ++iteration) {
    const std::string damaged = mutate(lines[rng() % lines.size()], rng);

    auto inbound = read_inbound(parser, damaged);
    if (inbound) {
      ++read_ok;
      auto again = read_inbound(reparser, write_inbound(*inbound));
      ASSERT_TRUE(again.has_value()) << damaged << "\n" << again.error().message;
      EXPECT_EQ(*again, *inbound) << damaged;
    } else {
      EXPECT_FALSE(inbound.error().message.empty()) << damaged;
    }

    auto value = parser.parse(damaged);
    if (!value) continue;
    if (auto command = read_command(*value)) {
      auto text = write_command(*command);
      auto reparsed = reparser.parse(text);
      ASSERT_TRUE(reparsed.has_value()) << text;
      auto again = read_command(*reparsed);
      ASSERT_TRUE(again.has_value()) << text << "\n" << again.error().message;
      EXPECT_EQ(*again, *command) << damaged;
    } else {
      EXPECT_FALSE(command.error().message.empty());
    }
    if (auto message = read_message(*value)) {
      auto text = write_message(*message);
      auto reparsed = reparser.parse(text);
      ASSERT_TRUE(reparsed.has_value()) << text;
      auto again = read_message(*reparsed);
      ASSERT_TRUE(again.has_value()) << text << "\n" << again.error().message;
      EXPECT_EQ(*again, *message) << damaged;
    } else {
      EXPECT_FALSE(message.error().message.empty());
    }
  }
  // The mutations are mild enough that some damaged lines still read; otherwise the round-trip
  // half of this test would check nothing.
  EXPECT_GT(read_ok, 0);
}

}  // namespace
}  // namespace mt5_bridge_core::protocol
