#pragma once
// The configuration compiled into the program: identity, the start-up window, where the interface
// comes from, its content security policy and the default icon. Nothing here is read at run time.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_files.hpp"
#include "mt5_bridge_core/error/error.hpp"

namespace varnello::desktop {

inline constexpr std::string_view kProductName = "Varnello";
inline constexpr std::string_view kVersion = "0.1.14";
inline constexpr std::string_view kIdentifier = "app.varnello.desktop";
inline constexpr std::string_view kPackageName = "varnello-desktop";
// The logger of the program core: commands, the bridge event task, start-up.
inline constexpr std::string_view kAppLogTarget = "varnello_desktop_lib";
// The logger of the shell layer: windows, IPC from pages, the tray.
inline constexpr std::string_view kShellLogTarget = "varnello_shell";

// The one origin of every interface page, and the scheme the pages post their commands to.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

#ifdef VARNELLO_DEV_SERVER
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1420";
inline constexpr std::string_view kDevServerWsOrigin = "ws://localhost:1420";
#endif

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};
mt5_bridge_core::Result<SemanticVersion> parse_version(std::string_view text);

// A window as the configuration declares it (sizes in logical pixels).
struct WindowConfig {
  std::string label;
  std::string url;  // relative to the application's origin
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true, fullscreen = false, maximized = false;
  bool always_on_top = false, skip_taskbar = false, file_drop = true;
  // While the window is not the active one, its events wait and reach it together at most once in
  // this time, in their order; zero: each delivery as it comes.
  std::chrono::milliseconds unfocused_delivery_gap{0};
};

// The windows created at start-up: exactly "main".
const std::vector<WindowConfig>& startup_windows();

// The policy text as configured, directives joined by "; " (production, or development in a
// development build).
std::string_view content_policy();

// The policy sent with an HTML document: `content_policy()` with the hashes of the shell's own
// scripts and of the document's inline scripts added to script-src; style-src is never touched.
std::string policy_for_document(std::string_view html, std::span<const std::string_view> shell_scripts);

// "'sha256-<base64>'" of a script's text, as script-src takes it.
std::string script_hash_source(std::string_view script);

// The texts of the document's inline scripts (<script> elements without a src attribute).
std::vector<std::string_view> inline_scripts(std::string_view html);

// One interface file as served: the decompressed content, its media type, and the policy header
// (".html" files only).
struct ServedFile {
  std::string path;
  std::string content;
  std::string media_type;
  std::optional<std::string> policy;
};
mt5_bridge_core::Result<ServedFile> serve_file(const EmbeddedFiles& files, std::string_view request_path,
                                               std::span<const std::string_view> shell_scripts);

// The 32 × 32 default window icon: rows top to bottom, 4 bytes a pixel (red, green, blue, alpha).
inline constexpr int kIconSize = 32;
const std::array<std::uint8_t, kIconSize * kIconSize * 4>& default_icon_rgba();

// Everything fixed at build time, checked once at start-up. Read-only afterwards.
struct AppContext {
  SemanticVersion version;
  const EmbeddedFiles* files = nullptr;
  std::vector<WindowConfig> windows;
};

// Fails when the built-in data is unusable (no entry document, a damaged file, a bad version);
// the program then ends with kContextExitCode.
mt5_bridge_core::Result<AppContext> build_app_context(const EmbeddedFiles& files);
inline constexpr int kContextExitCode = 101;

}  // namespace varnello::desktop
