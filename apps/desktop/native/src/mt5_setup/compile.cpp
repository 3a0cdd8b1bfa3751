#include "mt5_setup/compile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "mt5_setup/carried_ea.hpp"
#include "mt5_setup/data_folder.hpp"
#include "mt5_setup/mt5_text.hpp"
#include "services/new_file.hpp"
#include "services/snapshots.hpp"

namespace varnello::desktop::mt5_setup {
namespace fs = std::filesystem;
using mt5_bridge_core::fail;
using mt5_bridge_core::Result;
using mt5_bridge_core::Status;

namespace {

// When a file below the data folder was last written, reached without following a link.
std::optional<std::int64_t> modified_ns(const fs::path& data_dir, const fs::path& path) {
  const auto folder = open_folder_within(data_dir, path.parent_path());
  if (!folder) return std::nullopt;
  struct stat st {};
  if (::fstatat(folder->get(), path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool compiled_after_source(const fs::path& data_dir) {
  const fs::path ex5 = ea_path(data_dir);
  const auto head = read_file_bytes(data_dir, ex5);
  if (!head || !head->starts_with("EX5")) return false;
  const auto compiled = modified_ns(data_dir, ex5);
  const auto source = modified_ns(data_dir, ea_source_path(data_dir, kEaSourceName));
  return compiled && source && *compiled > *source;
}

bool sources_installed(const fs::path& data_dir) {
  const auto& sources = carried().sources;
  return !sources.empty() && std::ranges::all_of(sources, [&](const CarriedFile& f) {
    return read_file_bytes(data_dir, ea_source_path(data_dir, f.path)) == f.bytes;
  });
}

// The Windows form of a path inside a Wine prefix: below "drive_c" on C:, anything else on Z:,
// which Wine maps to the root folder.
std::string windows_path(const fs::path& prefix, const fs::path& path) {
  const fs::path drive_c = prefix / "drive_c";
  const fs::path relative = path.lexically_relative(drive_c);
  std::string out;
  std::string_view drive = "C:";
  fs::path rest = relative;
  if (relative.empty() || *relative.begin() == "..") {
    drive = "Z:";
    rest = path.relative_path();
  }
  out = drive;
  for (const fs::path& part : rest) out += "\\" + path_text(part);
  return out;
}

// The prefix of a Wine terminal's data folder: the folder holding its "drive_c".
std::optional<fs::path> prefix_of(const fs::path& data_dir) {
  fs::path prefix;
  for (const fs::path& part : data_dir) {
    if (part == "drive_c") return prefix;
    prefix /= part;
  }
  return std::nullopt;
}

}  // namespace

fs::path ea_folder(const fs::path& data_dir) { return ea_path(data_dir).parent_path(); }

fs::path ea_source_path(const fs::path& data_dir, std::string_view relative) {
  fs::path out = ea_folder(data_dir);
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    out /= std::string(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool ea_up_to_date(const fs::path& data_dir) {
  const std::string_view compiled = carried_ea();
  if (!compiled.empty()) return read_file_bytes(data_dir, ea_path(data_dir)) == compiled;
  return sources_installed(data_dir) && compiled_after_source(data_dir);
}

Status install_ea_sources(const fs::path& data_dir) {
  for (const CarriedFile& file : carried().sources) {
    const fs::path target = ea_source_path(data_dir, file.path);
    if (read_file_bytes(data_dir, target) == file.bytes) continue;
    auto folder = open_folder_within(data_dir, target.parent_path(), /*create=*/true);
    if (!folder && folder.error().kind == mt5_bridge_core::ErrorKind::refused)
      return fail(fmt::format("Could not install BridgeEA: {}", folder.error().message));
    if (!folder) return fail(fmt::format("Could not create {}: {}", path_text(target.parent_path()), folder.error().message));
    const Bytes bytes(reinterpret_cast<const std::uint8_t*>(file.bytes.data()), file.bytes.size());
    if (const std::error_code written = write_file_replacing_at(folder->get(), target.filename().native(), bytes))
      return fail(fmt::format("Could not install BridgeEA: {}", written.message()));
  }
  return {};
}

Result<CompileCommand> compile_command(const Mt5Installation& inst) {
  const fs::path editor = inst.install_dir / kMetaEditorExe;
  std::error_code ec;
  if (!fs::is_regular_file(editor, ec))
    return fail(fmt::format("{}: MetaEditor ({}) is not in {}", kCompileFailed, kMetaEditorExe, path_text(inst.install_dir)));
  const fs::path source = ea_source_path(inst.data_dir, kEaSourceName);
  if (!inst.wine) return CompileCommand{{path_text(editor), "/compile:" + path_text(source), "/log"}, {}};
  const auto prefix = prefix_of(inst.data_dir);
  if (!prefix) return fail(fmt::format("{}: the terminal's Wine prefix was not found", kCompileFailed));
  return CompileCommand{{"wine", path_text(editor), "/compile:" + windows_path(*prefix, source), "/log"},
                        {"WINEPREFIX=" + path_text(*prefix)}};
}

Status compile_ea(const Host& host, const Mt5Installation& inst) {
  MT5_TRY_ASSIGN(const CompileCommand command, compile_command(inst));
  const Result<bool> ended = host.control->run_waiting(command.argv, command.environment, kCompileDeadline);
  if (!ended) return fail(fmt::format("Could not start MetaEditor: {}", ended.error().message));
  if (!*ended) return fail(fmt::format("{}: MetaEditor did not finish within {} minutes", kCompileFailed, kCompileDeadline.count()));
  if (compiled_after_source(inst.data_dir)) return {};
  const std::vector<std::string> errors = last_compile_errors(inst.data_dir);
  if (errors.empty()) return fail(fmt::format("{}: no compiled file appeared and its log names no error", kCompileFailed));
  return fail(fmt::format("{}: {}", kCompileFailed, errors.front()));
}

std::vector<std::string> compile_errors(std::string_view log) {
  std::vector<std::string> errors;
  for (std::string_view line : text_lines(log)) {
    const std::string_view t = trim_unicode(line);
    // "file(line,column) : error 123: what", as MetaEditor writes each error.
    if (t.find(": error ") == std::string_view::npos && !t.starts_with("error ")) continue;
    if (t.size() <= kCompileErrorBytes) {
      errors.emplace_back(t);
    } else {
      std::size_t cut = kCompileErrorBytes;
      while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
      errors.push_back(std::string(t.substr(0, cut)) + "…");
    }
    if (errors.size() == kCompileErrorsShown) break;
  }
  return errors;
}

std::vector<std::string> last_compile_errors(const fs::path& data_dir) {
  const fs::path log = ea_folder(data_dir) / std::string(kCompileLogName);
  if (compiled_after_source(data_dir)) return {};
  const auto text = read_mt5_text(data_dir, log);
  if (!text) return {};
  return compile_errors(*text);
}

}  // namespace varnello::desktop::mt5_setup
