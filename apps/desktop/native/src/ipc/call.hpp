#pragma once
// One IPC call of a page and its answer, shared by the shell (which receives the call and sends
// the answer to the page) and the dispatcher (which runs the command). No GTK here.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/request.hpp"

namespace varnello::desktop::ipc {

// One call of the interface.
struct Invoke {
  std::string command;  // e.g. "open_chart_window"
  bool raw = false;     // true: `body` is raw bytes and the other arguments are in `headers`
  std::string body;     // the JSON argument object's text ("{}" when none), or the raw bytes
  // The request's "x-" headers, names lower-cased and with the "x-" kept.
  RequestHeaders headers;
  std::string window_label{};  // the sending window
};

struct Answer {
  enum class Kind : std::uint8_t { json, bytes, error };
  Kind kind = Kind::error;
  std::string text;                // JSON text or error text
  std::vector<std::uint8_t> bytes;  // Kind::bytes
};

// Answers one call exactly once, from any thread. Dropped unanswered, it rejects the call, so no
// page waits for ever.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) = delete;
  Responder(const Responder&) = delete;
  ~Responder();

  void json(std::string json_text);            // resolves with the parsed JSON
  void bytes(std::vector<std::uint8_t> data);  // resolves with a Uint8Array
  void error(std::string message);             // rejects with an Error carrying this text unchanged

 private:
  void answer(Answer a);
  Sink sink_;
};

inline constexpr std::string_view kNoAnswer = "the command ended without an answer";

// The rejection of a call whose command nobody runs.
std::string command_not_found(std::string_view command);

}  // namespace varnello::desktop::ipc
