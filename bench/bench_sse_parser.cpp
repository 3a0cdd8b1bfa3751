// Throughput and memory of the event-stream parser on a 100 MB stream handed over in 16 KiB
// pieces, as the HTTP client delivers a body, beside a plain line-feed count over the same pieces
// in the same run (the least any line reader must do), and the ratio of the two.
//
// Target: >= 200 MB/s on one core, and the resident set flat over the stream (the parser holds
// one line and one event, never the stream).

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/news_calendar/news_calendar.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using mt5_bridge_core::news_calendar::SseEvent;
using mt5_bridge_core::news_calendar::SseParser;

constexpr std::size_t kStreamBytes = 100'000'000;
constexpr std::size_t kPiece = 16 * 1024;

// A mix of what the web service sends: keep-alive comments, calendar notices, mentor events with a
// JSON body, CR LF line ends on some, and non-ASCII text that the pieces cut through.
std::string stream_block() {
  std::string block;
  for (int i = 0; block.size() < (1u << 20); ++i) {
    switch (i % 4) {
      case 0: block += ": keep-alive\n\n"; break;
      case 1: block += "event: calendar\ndata: {\"changed\":true}\n\n"; break;
      case 2:
        block += fmt::format(
            "event: mentor\r\ndata: {{\"mentorId\":\"m-{}\",\"note\":\"Zürich open — EUR/CHF ↗ {}\"}}\r\n\r\n", i, i);
        break;
      default:
        block += fmt::format("id: {}\ndata: line one of {}\ndata: line two, a little longer than the first\n\n", i, i);
    }
  }
  return block;
}

double rss_mib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtod(line + 6, nullptr);
  std::fclose(f);
  return kib / 1024.0;
}

struct Run {
  double secs = 0;
  std::size_t count = 0;
};

template <class Each>
Run over_stream(const std::string& block, Each&& each) {
  Run run;
  const auto start = Clock::now();
  std::size_t sent = 0;
  std::size_t offset = 0;
  while (sent < kStreamBytes) {
    const std::size_t n = std::min(kPiece, block.size() - offset);
    run.count += each(std::string_view(block).substr(offset, n));
    sent += n;
    offset = (offset + n) % block.size();
  }
  run.secs = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

}  // namespace

int main() {
  const std::string block = stream_block();
  const double mb = static_cast<double>(kStreamBytes) / 1e6;

  double best_parse = 1e9, best_scan = 1e9;
  std::size_t events = 0, lines = 0;
  double rss_before = 0, rss_after = 0;
  // Interleaved rounds, best of each, so a busy moment of the machine hits both alike.
  for (int round = 0; round < 3; ++round) {
    const Run scan = over_stream(block, [](std::string_view piece) {
      std::size_t n = 0;
      const char* p = piece.data();
      const char* end = p + piece.size();
      while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
        ++n;
        ++p;
      }
      return n;
    });
    best_scan = std::min(best_scan, scan.secs);
    lines = scan.count;

    SseParser parser;
    std::vector<SseEvent> out;
    if (round == 0) rss_before = rss_mib();
    bool failed = false;
    const Run parse = over_stream(block, [&](std::string_view piece) {
      out.clear();
      if (!parser.push(piece, out)) failed = true;
      return out.size();
    });
    if (failed) {
      fmt::print("parser refused the stream\n");
      return 1;
    }
    if (round == 0) rss_after = rss_mib();
    best_parse = std::min(best_parse, parse.secs);
    events = parse.count;
  }

  const double parse_rate = mb / best_parse;
  const double scan_rate = mb / best_scan;
  fmt::print("sse parser: {:.0f} MB stream in 16 KiB pieces, {} events: {:.0f} MB/s; plain line-feed count "
             "({} lines) {:.0f} MB/s; ratio {:.1f}% (target >= 200 MB/s)\n",
             mb, events, parse_rate, lines, scan_rate, 100.0 * parse_rate / scan_rate);
  fmt::print("sse parser: resident set {:.1f} MiB before the stream, {:.1f} MiB after it (target: flat)\n",
             rss_before, rss_after);
  return 0;
}
