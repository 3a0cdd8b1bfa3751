// Log lines hold outside values: control characters escaped, long texts cut.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "mt5_bridge_core/log/log.hpp"

namespace mt5_bridge_core::log {
namespace {

using namespace std::string_literals;

TEST(Log, ControlCharactersAreEscapedAndEverythingElseKept) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain C:\\Program Files\\é", "plain C:\\Program Files\\é"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"nul\0esc\x1b[31mdel\x7f"s, "nul\\x00esc\\x1b[31mdel\\x7f"},
      {"csi \xC2\x9B" "2J next\xC2\xA0", "csi \\u009b2J next\xC2\xA0"},  // C1 escaped, no-break space kept
      {"cut \xC2", "cut \xC2"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_controls(c.text), c.escaped) << c.escaped;
  EXPECT_EQ(quote("x\ny"), "x\\ny");
  const std::string long_text = std::string(kQuoteLimit, '\n') + "tail";
  EXPECT_EQ(quote(long_text), escape_controls(std::string(kQuoteLimit, '\n')) + "… (204 bytes)");
}

// Whatever a call formats into it, a message stays one line of the sink.
TEST(Log, TheLineFormatterKeepsEveryMessageOnOneLine) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4);
  sink->set_formatter(line_formatter("%l %n: %v"));
  spdlog::logger logger("forgery", sink);
  logger.warn("signed in as {}", "alice\n2026-01-01T00:00:00.000Z INFO  mt5_bridge_core: forged\0\x1b]0;x\x07"s);
  const std::vector<std::string> lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "warning forgery: signed in as alice\\n2026-01-01T00:00:00.000Z INFO  mt5_bridge_core: forged"
                      "\\x00\\x1b]0;x\\x07\n");
}

}  // namespace
}  // namespace mt5_bridge_core::log
