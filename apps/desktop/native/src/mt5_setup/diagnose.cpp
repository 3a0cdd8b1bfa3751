/*
 * Turns a terminal's newest journal into hints on why the Expert Advisor does not connect, and
 * reads a version out of its source text. An installation id leads through a fresh lookup to the
 * log folder, where the greatest log name is chosen and its tail searched for known phrases.
 * Errors from the last compilation are appended after the journal's hints. A step that finds
 * nothing adds no hints and reports no error.
 */
#include "mt5_setup/diagnose.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "mt5_bridge_core/json/fields.hpp"
#include "mt5_setup/carried_ea.hpp"
#include "mt5_setup/compile.hpp"
#include "mt5_setup/data_folder.hpp"
#include "mt5_setup/discovery.hpp"
#include "mt5_setup/mt5_text.hpp"

namespace varnello::desktop::mt5_setup {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kRecentLines = 400;
constexpr std::string_view kBlocked = "failed: 4014";
constexpr std::string_view kLocalHost = "127.0.0.1";
constexpr std::string_view kVersionDefine = "#define VARNELLO_EA_VERSION";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The host a blocked line names: the last space-separated piece before " failed: 4014", up to
// its first ":"; none when empty or this computer.
std::optional<std::string_view> relay_host(std::string_view line) {
  // For "connect web-host:443 failed: 4014" the text before the marker is "connect web-host:443",
  // its last piece "web-host:443" and the host "web-host".
  const std::size_t at = line.find(" failed: 4014");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view before = line.substr(0, at);
  const std::size_t space = before.rfind(' ');
  const std::string_view piece = space == std::string_view::npos ? before : before.substr(space + 1);
  const std::string_view host = piece.substr(0, piece.find(':'));
  if (host.empty() || host == kLocalHost) return std::nullopt;
  return host;
}

using namespace mt5_bridge_core::json::fields;

constexpr auto mt5_diagnosis = record("struct Mt5Diagnosis", field<&Mt5Diagnosis::hints>("hints"),
                                      field<&Mt5Diagnosis::bundled_ea_version>("bundledEaVersion"));

}  // namespace

std::string relay_blocked_hint(std::string_view host) {
  return fmt::format(
      "MT5 is blocking BridgeEA's connection to Varnello Web. In MT5 open Tools \u2192 Options \u2192 Expert Advisors, "
      "tick \"Allow WebRequest for listed URL\" and add {}.",
      host);
}

void Mt5Diagnosis::write(mt5_bridge_core::json::Writer& w) const { write_record<mt5_diagnosis>(w, *this); }

std::vector<std::string> diagnose_log(std::string_view journal) {
  // These are views into `journal`, as are those in `blocked`, so the journal's text must stay
  // alive until the hints are built.
  std::vector<std::string_view> recent = text_lines(journal);
  if (recent.size() > kRecentLines) recent.erase(recent.begin(), recent.end() - kRecentLines);
  std::ranges::reverse(recent);

  std::vector<std::string_view> blocked;
  for (std::string_view line : recent)
    if (contains(line, "BridgeEA") && contains(line, kBlocked)) blocked.push_back(line);

  std::vector<std::string> hints;
  // Asked once over all blocked lines, so many failed attempts still give a single hint.
  if (std::ranges::any_of(blocked, [](std::string_view line) { return contains(line, kLocalHost); }))
    hints.emplace_back(kLocalBlockedHint);
  // Lines about this computer name no relay host and are passed over. The newest line that does
  // name one gives the hint, and the loop stops there so that older hosts are not listed too.
  for (std::string_view line : blocked) {
    if (const auto host = relay_host(line)) {
      hints.push_back(relay_blocked_hint(*host));
      break;
    }
  }
  // The phrases below are written in small letters, so the lines are lowered once here. The
  // blocked lines above are matched as logged, which keeps the host's spelling in the hint.
  std::vector<std::string> lower;
  lower.reserve(recent.size());
  for (std::string_view line : recent) lower.push_back(ascii_lower(line));
  // True when at least one line contains at least one of the parts.
  auto any_line = [&](std::initializer_list<std::string_view> parts) {
    return std::ranges::any_of(lower, [&](const std::string& line) {
      return std::ranges::any_of(parts, [&](std::string_view part) { return contains(line, part); });
    });
  };
  if (any_line({"automated trading is disabled", "algo trading is disabled", "autotrading disabled"}))
    hints.emplace_back(kAlgoTradingOffHint);
  // The two questions are asked separately, so the name and the failure may stand in different
  // lines.
  if (any_line({"bridgeea"}) && any_line({"cannot load", "not found"})) hints.emplace_back(kNotLoadedHint);
  return hints;
}

namespace {

// `inst` must hold a value: it is dereferenced unchecked, and diagnose returns before the call
// when there is none.
std::vector<std::string> journal_hints(const std::optional<Mt5Installation>& inst) {
  const fs::path logs = inst->data_dir / "MQL5" / "Logs";
  const auto folder = open_folder_within(inst->data_dir, logs);
  if (!folder) return {};
  std::optional<fs::path> newest;
  for (const std::string& name : folder_names(folder->get())) {
    const fs::path path = logs / name;
    if (!equals_ignoring_ascii_case(path.extension().native(), ".log")) continue;
    // All candidates share the folder `logs`, so comparing paths compares names: "b.log" wins over
    // "a.log". File times play no part.
    if (!newest || path > *newest) newest = path;
  }
  if (!newest) return {};
  // The tail is enough, as diagnose_log looks only at the last lines.
  const auto text = read_mt5_text(inst->data_dir, *newest, ReadPart::tail);
  if (!text) return {};
  return diagnose_log(*text);
}

}  // namespace

std::vector<std::string> diagnose(const Environment& env, const ProcessTable& processes, std::string_view id) {
  const std::optional<Mt5Installation> inst = find_installation(env, processes, id);
  if (!inst) return {};
  // A missing journal does not end the work here: compile errors are still added to an empty list.
  std::vector<std::string> hints = journal_hints(inst);
  // After the journal's: a failed compilation of the installed source, error by error.
  for (const std::string& error : last_compile_errors(inst->data_dir)) hints.push_back(fmt::format("{}: {}", kCompileFailed, error));
  return hints;
}

std::string ea_source_version(std::string_view source) {
  // The first matching line decides. A line with the define followed by "1.20" in quotes gives
  // 1.20 without them; a define with no value gives an empty string, and "unknown" is left for a
  // source with no such line.
  for (std::string_view raw : text_lines(source)) {
    const std::string_view line = trim_unicode(raw);
    if (!line.starts_with(kVersionDefine)) continue;
    std::string_view value = trim_unicode(line.substr(kVersionDefine.size()));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    return std::string(value);
  }
  return "unknown";
}

std::string bundled_ea_version() { return ea_source_version(carried_ea_source()); }

}  // namespace varnello::desktop::mt5_setup
