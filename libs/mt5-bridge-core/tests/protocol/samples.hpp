#pragma once

// Valid lines of every family, shared by the round-trip and the mutation tests and read from the
// golden files beside this header, which the interface's protocol tests read too. Records are
// written in the Expert Advisor's key order with every key present, so a round trip reproduces
// them byte for byte.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"

namespace mt5_bridge_core::protocol::samples {

// The lines of golden/<name>.jsonl; fails loudly when the file is missing or empty.
inline std::vector<std::string> golden_lines(std::string_view name) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "golden" / (std::string(name) + ".jsonl");
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) throw std::runtime_error(path.string() + " holds no lines");
  return lines;
}

// One line of each inbound type, as the Expert Advisor writes them ("type" first, every key).
inline const std::vector<std::string> inbound_lines = golden_lines("inbound");
// One object of each command type, as this system writes them.
inline const std::vector<std::string> command_lines = golden_lines("commands");
// Messages to the interface that only the engine makes (the others repeat inbound lines).
inline const std::vector<std::string> engine_message_lines = golden_lines("ui_messages");

inline const std::string& line_of_type(const std::vector<std::string>& lines, std::string_view tag) {
  const std::string marker = "{\"type\":\"" + std::string(tag) + "\"";
  for (const auto& line : lines) {
    if (line.starts_with(marker)) return line;
  }
  throw std::runtime_error("no golden line of type " + std::string(tag));
}

// The first object of the list under `key` in `line`, as written there.
inline std::string first_item(const std::string& line, std::string_view key) {
  const std::string opening = "\"" + std::string(key) + "\":[{";
  const auto start = line.find(opening);
  if (start == std::string::npos) throw std::runtime_error("no list " + std::string(key) + " in " + line);
  const auto from = start + opening.size() - 1;
  int depth = 0;
  bool in_string = false;
  for (auto i = from; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return line.substr(from, i + 1 - from);
    }
  }
  throw std::runtime_error("unterminated list " + std::string(key) + " in " + line);
}

// The records inside the golden lines.
inline const std::string position = first_item(line_of_type(inbound_lines, "POSITIONS"), "items");
inline const std::string pending_order = first_item(line_of_type(inbound_lines, "PENDING_ORDERS"), "items");
inline const std::string deal = first_item(line_of_type(inbound_lines, "HISTORY"), "items");
inline const std::string bar = first_item(line_of_type(inbound_lines, "RATES"), "bars");
inline const std::string symbol_item = first_item(line_of_type(inbound_lines, "SYMBOLS"), "items");
inline const std::string alert = first_item(line_of_type(inbound_lines, "ALERTS"), "items");
// The event's key-value pairs, without the braces and "type".
inline const std::string fired_fields = [] {
  const std::string& line = line_of_type(inbound_lines, "ALERT_FIRED");
  const std::string head = R"({"type":"ALERT_FIRED",)";
  return line.substr(head.size(), line.size() - head.size() - 1);
}();

// `text` with the first `from` replaced by `to`; fails loudly when the fixture drifted.
inline std::string edit(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("fixture lacks " + std::string(from));
  return text.replace(at, from.size(), to);
}

inline json::Value parse(std::string_view text) {
  static thread_local json::Parser parser;
  auto v = parser.parse(text);
  if (!v) throw std::runtime_error("sample does not parse: " + v.error().message);
  return *v;
}

}  // namespace mt5_bridge_core::protocol::samples
