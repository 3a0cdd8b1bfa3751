// The shell's own "plugin:" commands, run once the access table allowed them: the application's
// name and version, event listeners and events from pages, the window title, resources.
#include <fmt/format.h>

#include "mt5_bridge_core/json/reader.hpp"
#include "shell/shell_impl.hpp"

namespace varnello::shell {

namespace json = mt5_bridge_core::json;
using mt5_bridge_core::fail;

namespace {

// Page calls enter through run_shell_command, which parses the JSON arguments, hands them to
// shell_command and turns its Result into one reply: JSON text on success, the error's message on
// failure. shell_command picks its branch by exact command name, and a failed argument read leaves
// the branch before it changes anything. Listeners belong to the calling window, while the
// listener id counter and the event outbox are shared by the whole shell. Both listening and
// emitting refuse an empty event name.
Status check_event_name(std::string_view event) {
  if (event.empty()) return fail("the event name is empty");
  return {};
}

}  // namespace

// A raw body carries bytes, not JSON arguments, so it is read as an empty object: commands without
// arguments still work, and those with required fields fail on the missing field.
void Shell::Impl::run_shell_command(Window& window, const desktop::ipc::Invoke& ipc, desktop::ipc::Responder& reply) {
  auto args = parser.parse(ipc.raw ? std::string_view("{}") : std::string_view(ipc.body));
  if (!args) {
    reply.error(fmt::format("invalid arguments of {}: {}", ipc.command, args.error().message));
    return;
  }
  auto result = shell_command(window, ipc.command, *args);
  if (result)
    reply.json(std::move(*result));
  else
    reply.error(std::move(result.error().message));
}

Result<std::string> Shell::Impl::shell_command(Window& window, std::string_view command, json::Value args) {
  auto text = [](std::string_view s) { return json_string(s); };
  if (command == "plugin:app|name") return text(desktop::kProductName);
  if (command == "plugin:app|version") return text(desktop::kVersion);
  if (command == "plugin:app|identifier") return text(desktop::kIdentifier);

  if (command == "plugin:event|listen") {
    std::string event;
    MT5_TRY(json::read_fields(args, std::array{json::FieldSpec{"event", json::Presence::required}}, "listen arguments",
                              [&](std::size_t, json::Value v) { return json::read_value(v, event); }));
    MT5_TRY(check_event_name(event));
    // The counter is shell-wide and starts at 1, so if one window's page gets 1, the next listen
    // gets 2 even from another window.
    const std::uint64_t id = next_listener_id++;
    window.listeners[event].push_back(id);
    return std::to_string(id);
  }
  if (command == "plugin:event|unlisten") {
    std::string event;
    std::int64_t id = 0;
    MT5_TRY(json::read_fields(args,
                              std::array{json::FieldSpec{"event", json::Presence::required},
                                         json::FieldSpec{"eventId", json::Presence::required}},
                              "unlisten arguments", [&](std::size_t i, json::Value v) {
                                // The index follows the order of the field list above: 0 is
                                // "event", 1 is "eventId".
                                return i == 0 ? json::read_value(v, event) : json::read_value(v, id);
                              }));
    // Only the calling window's listeners are searched, and an unknown event or id still answers
    // null. With ids 3 and 5 listed, removing 3 leaves 5; removing 5 then drops the entry, so no
    // event stays listed without a listener.
    if (auto it = window.listeners.find(event); it != window.listeners.end()) {
      // A negative id turns into a huge unsigned one (-1 becomes 2^64 - 1), which matches no
      // listener.
      std::erase(it->second, static_cast<std::uint64_t>(id));
      if (it->second.empty()) window.listeners.erase(it);
    }
    return std::string("null");
  }
  if (command == "plugin:event|emit" || command == "plugin:event|emit_to") {
    const bool to = command == "plugin:event|emit_to";
    std::string target, event, payload = "null";
    MT5_TRY(json::read_fields(args,
                              std::array{json::FieldSpec{"target", to ? json::Presence::required : json::Presence::optional},
                                         json::FieldSpec{"event", json::Presence::required},
                                         json::FieldSpec{"payload", json::Presence::optional}},
                              "emit arguments", [&](std::size_t i, json::Value v) -> Status {
                                // A plain emit accepts a target but leaves it unread; the empty
                                // target passed to enqueue then means every window.
                                if (i == 0) return to ? json::read_value(v, target) : Status{};
                                if (i == 1) return json::read_value(v, event);
                                // The payload goes on as JSON text without its optional
                                // whitespace, so { "a": 1 } becomes {"a":1}. If the field is
                                // absent, the initial "null" stands.
                                payload = simdjson::minify(v.raw());
                                return {};
                              }));
    MT5_TRY(check_event_name(event));
    enqueue(event, to ? target : std::string(), payload);
    return std::string("null");
  }
  if (command == "plugin:window|set_title") {
    std::string title;
    MT5_TRY(json::read_fields(args, std::array{json::FieldSpec{"title", json::Presence::required}},
                              "set_title arguments", [&](std::size_t, json::Value v) { return json::read_value(v, title); }));
    gtk_window_set_title(window.window, title.c_str());
    return std::string("null");
  }
  if (command == "plugin:resources|close") {
    std::int64_t rid = 0;
    MT5_TRY(json::read_fields(args, std::array{json::FieldSpec{"rid", json::Presence::required}}, "close arguments",
                              [&](std::size_t, json::Value v) { return json::read_value(v, rid); }));
    // The shell hands out no resources, so no id names one.
    return fail(fmt::format("resource id {} is invalid", rid));
  }
  return fail(desktop::ipc::command_not_found(command));
}

}  // namespace varnello::shell
