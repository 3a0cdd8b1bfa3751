#include "mt5_setup/connect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "mt5_setup/carried_ea.hpp"
#include "mt5_setup/compile.hpp"
#include "mt5_setup/data_folder.hpp"
#include "mt5_setup/mt5_text.hpp"
#include "services/new_file.hpp"
#include "services/snapshots.hpp"
#include "services/user_folders.hpp"

namespace varnello::desktop::mt5_setup {
namespace fs = std::filesystem;
using mt5_bridge_core::fail;
using mt5_bridge_core::Result;
using mt5_bridge_core::Status;

namespace {

constexpr std::string_view kCrLf = "\r\n";

std::string settings_failure(std::string_view why) {
  return fmt::format("Could not save BridgeEA's Varnello Web settings: {}", why);
}

// The inputs go into line-based files that the terminal reads back: a line break or any other
// control character would add lines of its own.
bool is_printable_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

Bytes as_bytes(std::string_view bytes) { return Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); }

// The carried compiled file at ea_path, unless the one there is already the same; without one,
// the carried source beside it, compiled by the installation's MetaEditor unless what is there
// is already built from this source.
Status install_ea(const Host& host, const Mt5Installation& inst) {
  const fs::path& data_dir = inst.data_dir;
  if (carried_ea().empty()) {
    if (ea_up_to_date(data_dir)) return {};
    MT5_TRY(install_ea_sources(data_dir));
    return compile_ea(host, inst);
  }
  const fs::path target = ea_path(data_dir);
  if (read_file_bytes(data_dir, target) == carried_ea()) return {};
  auto folder = open_folder_within(data_dir, target.parent_path(), /*create=*/true);
  if (!folder && folder.error().kind == mt5_bridge_core::ErrorKind::refused)
    return fail(fmt::format("Could not install BridgeEA: {}", folder.error().message));
  if (!folder) return fail(fmt::format("Could not create {}: {}", path_text(target.parent_path()), folder.error().message));
  if (const std::error_code written = write_file_replacing_at(folder->get(), target.filename().native(), as_bytes(carried_ea())))
    return fail(fmt::format("Could not install BridgeEA: {}", written.message()));
  return {};
}

bool is_input_line_of(std::string_view line, const CloudInputs& inputs) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, eq);
  return std::ranges::any_of(inputs.lines(), [&](const auto& pair) { return pair.first == name; });
}

Status set_inputs_or_fail(const fs::path& data_dir, const fs::path& profile_dir, const CloudInputs& inputs) {
  if (auto written = set_profile_cloud_inputs(data_dir, profile_dir, inputs); !written)
    return fail(settings_failure(written.error().message));
  return {};
}

// A profile that could only be read through a link stops Connect: its chart files are where the
// inputs go, and what the terminal would start with is not known.
Status refuse_linked_profile(const ProfileInfo& profile, bool with_inputs) {
  if (!profile.refused) return {};
  return fail(with_inputs ? settings_failure(*profile.refused) : *profile.refused, mt5_bridge_core::ErrorKind::refused);
}

// Starting: the profile's inputs or the preset, the start-up file, the terminal.
Status start_terminal(const Host& host, const Mt5Installation& inst, const std::optional<CloudInputs>& inputs) {
  const fs::path profile_dir = last_profile_dir(inst.data_dir);
  const ProfileInfo profile = read_profile(inst.data_dir, profile_dir);
  MT5_TRY(refuse_linked_profile(profile, inputs.has_value()));
  std::string ini;
  if (profile.ea_attached) {
    if (inputs) MT5_TRY(set_inputs_or_fail(inst.data_dir, profile_dir, *inputs));
    ini = startup_ini(std::nullopt);
  } else {
    if (inputs) {
      const fs::path presets = inst.data_dir / "MQL5" / "Presets";
      const auto folder = open_folder_within(inst.data_dir, presets, /*create=*/true);
      if (!folder) return fail(settings_failure(folder.error().message), folder.error().kind);
      if (auto written = write_mt5_text(inst.data_dir, presets / std::string(kPresetFile), startup_preset(*inputs),
                                        FileAccess::owner_only);
          !written)
        return fail(settings_failure(written.error().message));
    }
    ini = startup_ini(StartupRequest{profile.symbols.empty() ? "EURUSD" : profile.symbols.front(), inputs.has_value()});
  }
  const fs::path startup_file = inst.data_dir / std::string(kStartupFile);
  if (auto written = write_mt5_text(inst.data_dir, startup_file, ini); !written)
    return fail(fmt::format("Could not write MT5 start-up settings: {}", written.error().message));
  return launch(*host.control, inst.install_dir / kTerminalExe, startup_file);
}

}  // namespace

std::array<std::pair<std::string_view, std::string>, 3> CloudInputs::lines() const {
  return {{{"InpCloudToken", token}, {"InpCloudHost", host}, {"InpCloudPort", "9443"}}};
}

std::string startup_ini(const std::optional<StartupRequest>& request) {
  std::string text = "[Experts]\r\nAllowLiveTrading=1\r\nEnabled=1\r\n";
  if (!request) return text;
  text += "[StartUp]\r\nExpert=Varnello\\BridgeEA\r\n";
  if (request->preset_named) text += fmt::format("ExpertParameters={}\r\n", kPresetFile);
  text += fmt::format("Symbol={}\r\nPeriod=M15\r\n", request->symbol);
  return text;
}

std::string startup_preset(const CloudInputs& inputs) {
  std::string text;
  for (const auto& [name, value] : inputs.lines()) text += fmt::format("{}={}\r\n", name, value);
  return text;
}

void with_cloud_inputs(std::vector<std::string>& lines, const CloudInputs& inputs) {
  for (const auto& [name, value] : inputs.lines()) lines.push_back(fmt::format("{}={}", name, value));
}

Result<std::size_t> set_profile_cloud_inputs(const fs::path& data_dir, const fs::path& profile_dir,
                                             const CloudInputs& inputs) {
  std::size_t rewritten = 0;
  MT5_TRY_ASSIGN(const std::vector<fs::path> charts, profile_charts(data_dir, profile_dir));
  for (const fs::path& chart : charts) {
    const auto text = read_mt5_text(data_dir, chart);
    if (!text && text.error().kind == mt5_bridge_core::ErrorKind::refused) return std::unexpected(text.error());
    if (!text) continue;
    bool inside = false, written = false, in_inputs = false, holds_ea = false;
    std::vector<std::string> out;
    // The piece after a final line break is no line, so a second run adds no blank line.
    for (std::string_view line : text_lines(*text)) {
      while (line.ends_with('\r')) line.remove_suffix(1);
      const std::string_view trimmed = trim_unicode(line);
      if (equals_ignoring_ascii_case(trimmed, "<expert>")) {
        inside = false;
        written = false;
      } else if (names_bridge_ea(trimmed)) {
        inside = true;
        holds_ea = true;
      } else if (inside && equals_ignoring_ascii_case(trimmed, "<inputs>")) {
        in_inputs = true;
      } else if (inside && in_inputs && equals_ignoring_ascii_case(trimmed, "</inputs>")) {
        with_cloud_inputs(out, inputs);
        written = true;
        in_inputs = false;
      } else if (inside && !written && equals_ignoring_ascii_case(trimmed, "</expert>")) {
        out.emplace_back("<inputs>");
        with_cloud_inputs(out, inputs);
        out.emplace_back("</inputs>");
        inside = false;
      } else if (equals_ignoring_ascii_case(trimmed, "</expert>")) {
        inside = false;
      }
      if (in_inputs && is_input_line_of(line, inputs)) continue;
      out.emplace_back(line);
    }
    if (!holds_ea) continue;
    std::string joined;
    for (const std::string& line : out) {
      joined += line;
      joined += kCrLf;
    }
    // The file now holds the web token.
    MT5_TRY(write_mt5_text(data_dir, chart, joined, FileAccess::owner_only));
    ++rewritten;
  }
  return rewritten;
}

Status launch(ProcessControl& control, const fs::path& program, const fs::path& startup_file) {
  const std::string argv[] = {program.native(), "/config:" + path_text(startup_file)};
  if (auto started = control.start(argv); !started)
    return fail(fmt::format("Could not start MetaTrader 5: {}", started.error().message));
  return {};
}

Status close_terminal(const Host& host, const Mt5Installation& installation) {
  const fs::path exe = installation.install_dir / kTerminalExe;
  auto is_this = [&](const RunningTerminal& t) { return same_path(t.exe, exe); };
  for (const RunningTerminal& t : running_terminals(*host.processes)) {
    if (!is_this(t)) continue;
    const std::string argv[] = {"taskkill", "/PID", std::to_string(t.pid)};
    // Without the program there is nobody to ask the terminal to close: waiting could only end
    // in a misleading "did not close".
    if (auto ran = host.control->run(argv); !ran)
      return fail(fmt::format("Could not ask MetaTrader 5 to close ({}). Close it yourself, then press Connect again.",
                              ran.error().message));
  }
  const auto deadline = host.waiting->now() + kCloseDeadline;
  for (;;) {
    if (host.waiting->now() >= deadline) return fail(std::string(kDidNotClose));
    if (std::ranges::none_of(running_terminals(*host.processes), is_this)) return {};
    host.waiting->sleep_for(kClosePoll);
  }
}

Result<ConnectOutcome> connect(const Host& host, std::string_view id, bool restart,
                               const std::optional<CloudInputs>& inputs) {
  if (inputs && (!is_printable_ascii(inputs->token) || !is_printable_ascii(inputs->host)))
    return fail(settings_failure("the Varnello Web token or host holds characters other than printable ASCII"));
  const std::optional<Mt5Installation> found = find_installation(host.env, *host.processes, id);
  if (!found) return fail(std::string(kNotFoundAnyMore));
  const Mt5Installation& inst = *found;
  MT5_TRY(install_ea(host, inst));

  if (inst.wine) {
    if (inputs && !inst.running) {
      const fs::path profile_dir = last_profile_dir(inst.data_dir);
      const ProfileInfo profile = read_profile(inst.data_dir, profile_dir);
      MT5_TRY(refuse_linked_profile(profile, true));
      if (profile.ea_attached) MT5_TRY(set_inputs_or_fail(inst.data_dir, profile_dir, *inputs));
    }
    return ConnectOutcome::installed;
  }
  if (inst.running && inst.ea_attached && !restart) return ConnectOutcome::already_running;
  if (inst.running) MT5_TRY(close_terminal(host, inst));
  MT5_TRY(start_terminal(host, inst, inputs));
  return inst.running ? ConnectOutcome::restarted : ConnectOutcome::started;
}

Result<std::string> save_bridge_ea(const UserFolders& folders, const Environment& env) {
  if (carried_ea().empty())
    return fail("This build carries BridgeEA as source, not as a compiled file: press Connect, and MetaTrader 5's MetaEditor compiles it.");
  std::optional<fs::path> folder = folders.downloads();
  if (!folder) folder = env.home;
  if (!folder) return fail("Could not find your Downloads or home folder");
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail(ec.message());
  if (const std::error_code written = write_file_replacing(*folder, kEaFileName, as_bytes(carried_ea())))
    return fail(fmt::format("Could not save BridgeEA: {}", written.message()));
  return path_text(*folder / std::string(kEaFileName));
}

}  // namespace varnello::desktop::mt5_setup
