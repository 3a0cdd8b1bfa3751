#pragma once

// Damages valid bridge lines the way a broken or hostile peer might: byte edits that matter to
// JSON structure, any byte at all, repeated slices (duplicate keys) and extreme integers in
// integer fields. Shared by the mutation test and the wire fuzzer.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mt5_bridge_core::protocol::mutator {

// The integers a peer is most likely to break arithmetic with: the ends of the 64-bit range, the
// first values a double cannot hold exactly, and one step past the range either way.
inline constexpr std::string_view kExtremeIntegers[] = {
    "-9223372036854775808", "9223372036854775807", "9007199254740992", "-9007199254740992",
    "9007199254740993",     "-9007199254740993",   "9223372036854775808", "-9223372036854775809",
};

// Where the JSON integers of a line stand: (offset, length) of each number outside a string that
// has no fraction or exponent.
inline std::vector<std::pair<std::size_t, std::size_t>> integer_tokens(std::string_view line) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i + 1;
    while (end < line.size() && std::string_view("0123456789.eE+-").find(line[end]) != std::string_view::npos) ++end;
    const auto token = line.substr(i, end - i);
    if (token.find_first_of(".eE") == std::string_view::npos) out.emplace_back(i, end - i);
    i = end - 1;
  }
  return out;
}

inline std::string mutate(const std::string& line, std::mt19937& rng) {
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
    switch (rng() % 6) {
      case 5: {                                                      // an extreme integer
        const auto tokens = integer_tokens(s);
        if (tokens.empty()) break;
        const auto [at, len] = tokens[pos(tokens.size() - 1)];
        s.replace(at, len, kExtremeIntegers[pos(std::size(kExtremeIntegers) - 1)]);
        break;
      }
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

}  // namespace mt5_bridge_core::protocol::mutator
