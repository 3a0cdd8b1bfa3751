#pragma once

// Starting the desktop's opener ("xdg-open") for an address or a folder. It is started with one
// argument, never through a shell, and not waited for: only a failure to start it is reported.

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "mt5_bridge_core/error/error.hpp"

namespace varnello::desktop {

// Starts programs; the seam that lets tests see the exact argument vector.
class Spawner {
 public:
  virtual ~Spawner() = default;
  // Starts argv[0] (looked up in PATH) with `argv`, standard streams inherited, not waited for.
  // Error: the system's text of the failure to start it.
  virtual mt5_bridge_core::Status spawn(std::span<const std::string> argv) = 0;
};

// posix_spawnp, with the signal mask and SIGPIPE reset for the child. A detached thread waits
// for each child so that none stays behind as a zombie.
class PosixSpawner final : public Spawner {
 public:
  mt5_bridge_core::Status spawn(std::span<const std::string> argv) override;
  // `spawn`, giving the child's process id.
  static mt5_bridge_core::Result<pid_t> start_detached(std::span<const std::string> argv);
  // Starts argv[0] as `spawn` does and gives the child's process id; the caller waits for it.
  // `environment` entries ("NAME=value") are added to this process's, replacing a same-named one.
  static mt5_bridge_core::Result<pid_t> start_child(std::span<const std::string> argv,
                                                    std::span<const std::string> environment = {});
};

inline constexpr std::string_view kOpener = "xdg-open";
inline constexpr std::string_view kTelegramLinkPrefix = "https://t.me/";

// Opens `address` with the desktop's default handler. Error: the failure to start the opener.
mt5_bridge_core::Status open_in_browser(Spawner& spawner, std::string_view address);

// Creates `folder` with its missing parents (0777 before the umask) and opens it in the file
// manager. Error: the system's text (creating the folder or starting the opener).
mt5_bridge_core::Status open_folder(Spawner& spawner, const std::filesystem::path& folder);

// True for "https://t.me/" followed by 1 to 200 ASCII letters, digits or "-", "/", "=", "?", "_".
bool is_telegram_link(std::string_view url);

// True for an "https://" or "http://" address with a host, at most 2048 bytes of visible ASCII
// (no space): what the page may hand to the opener, which would also start local files.
bool is_web_address(std::string_view url);

// IPC `open_in_browser` {url} (sync): opens an outside link of the interface in the browser.
// Errors: "Not a web address" (nothing is started); the opener's error.
mt5_bridge_core::Status open_web_address(Spawner& spawner, std::string_view url);

// IPC `open_telegram_link` {url} (sync): opens the link in the browser. Errors: "Not a Telegram
// link" (nothing is started); the opener's error.
mt5_bridge_core::Status open_telegram_link(Spawner& spawner, std::string_view url);

}  // namespace varnello::desktop
