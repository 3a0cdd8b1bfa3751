#pragma once
// The invoke handler behind every IPC command of the interface: selects the command by its exact
// name, reads its arguments in order, and runs it at once (sync) or as a task (async) that answers
// when done. No GTK here: the shell hands its calls over as they come, tests call it directly.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/app_state.hpp"
#include "commands/window_commands.hpp"
#include "ipc/call.hpp"
#include "mt5_bridge_core/clock/clock.hpp"
#include "mt5_setup/host.hpp"
#include "services/desktop_services.hpp"
#include "services/request.hpp"

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace varnello::desktop::ipc {

// Everything the commands reach. Outlives every call.
struct CommandContext {
  AppBridgeState* state = nullptr;
  DesktopServices services;
  // Called on the window toolkit's thread only (through `post_ui`).
  WindowHost* windows = nullptr;
  // Runs a function on the window toolkit's thread.
  std::function<void(std::function<void()>)> post_ui;
  asio::io_context* io = nullptr;    // async commands
  asio::thread_pool* pool = nullptr;  // their file and process work
  std::shared_ptr<const mt5_bridge_core::clock::Clock> clock = mt5_bridge_core::clock::system_clock();
  // What the MetaTrader 5 set-up reads of the machine and does to it.
  std::shared_ptr<const mt5_setup::Host> mt5 = mt5_setup::system_host();
};

// The exact names of the table, in its order.
std::vector<std::string_view> command_names();

// False when no command has that name (compared byte for byte); the responder is then untouched
// and the caller answers with `command_not_found`.
bool dispatch_ipc_command(const CommandContext& context, Invoke invoke, Responder& responder);

// How big arguments may be. One limit for every text (a path of the set-up is the longest that
// is meant), the e-mail address its own (the longest a mail path allows), passwords and codes
// theirs; the whole JSON object of arguments is bounded too, which bounds what lies inside a
// structured argument.
inline constexpr std::size_t kTextArgLimit = 4096;
inline constexpr std::size_t kEmailArgLimit = 254;
inline constexpr std::size_t kSecretArgLimit = 1024;
inline constexpr std::size_t kArgumentsLimit = std::size_t{1} << 20;
// For the commands that forward a value the interface composed (a backtest session, drawings).
inline constexpr std::size_t kLargeArgumentsLimit = std::size_t{16} << 20;

// The argument error texts.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view fault);
std::string missing_key(std::string_view command, std::string_view key);

}  // namespace varnello::desktop::ipc
