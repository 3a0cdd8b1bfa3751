#pragma once
// The Expert Advisor built on the trader's machine: without a compiled file in the build, the
// carried MQL5 source is installed beside where BridgeEA.ex5 goes and the installation's own
// MetaEditor compiles it (under the installation's Wine prefix for a Wine terminal).
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_setup/discovery.hpp"
#include "mt5_setup/host.hpp"

namespace varnello::desktop::mt5_setup {

inline constexpr std::string_view kMetaEditorExe = "metaeditor64.exe";
inline constexpr std::string_view kCompileLogName = "BridgeEA.log";
inline constexpr std::chrono::minutes kCompileDeadline{3};
// How many of a failed compilation's errors are passed on.
inline constexpr std::size_t kCompileErrorsShown = 3;
// The log is the terminal's file: a longer error line is cut to this many bytes and "…".
inline constexpr std::size_t kCompileErrorBytes = 300;
inline constexpr std::string_view kCompileFailed = "MetaEditor could not compile BridgeEA";

// The Experts folder BridgeEA goes into, and the path of a carried source file (its "/"-separated
// `relative` path) in it.
std::filesystem::path ea_folder(const std::filesystem::path& data_dir);
std::filesystem::path ea_source_path(const std::filesystem::path& data_dir, std::string_view relative);

// Whether the installed Expert Advisor is the carried one. With a compiled file carried: the
// installed BridgeEA.ex5 is it byte for byte. Without: every carried source file is installed
// byte for byte and a BridgeEA.ex5 beginning "EX5" is newer than the installed BridgeEA.mq5.
bool ea_up_to_date(const std::filesystem::path& data_dir);

// Writes each carried source file whose installed copy differs. Error: the text for the user.
mt5_bridge_core::Status install_ea_sources(const std::filesystem::path& data_dir);

// The argument vector and environment that compile the installed source with `inst`'s
// MetaEditor: through "wine" with WINEPREFIX for a Wine terminal, MetaEditor itself otherwise.
struct CompileCommand {
  std::vector<std::string> argv;
  std::vector<std::string> environment;
};
mt5_bridge_core::Result<CompileCommand> compile_command(const Mt5Installation& inst);

// Compiles and checks that a compiled file beginning "EX5" appeared. Errors: the text for the
// user; a compilation that failed names its first errors from MetaEditor's log.
mt5_bridge_core::Status compile_ea(const Host& host, const Mt5Installation& inst);

// The first error lines of a MetaEditor compile log, at most kCompileErrorsShown, each at most
// kCompileErrorBytes (cut at a character's start).
std::vector<std::string> compile_errors(std::string_view log);

// The errors of the installation's last failed compilation: none when its log reports none,
// when there is no log, or when the compiled file is newer than the log.
std::vector<std::string> last_compile_errors(const std::filesystem::path& data_dir);

}  // namespace varnello::desktop::mt5_setup
