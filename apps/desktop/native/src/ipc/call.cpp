/*
 * Delivers one answer for a call through a sink that is used once. Moving a responder hands over
 * the duty to answer, and destroying one that still holds its sink sends an error, so the caller
 * is not left waiting.
 */
#include "ipc/call.hpp"

#include <fmt/format.h>

#include <utility>

namespace varnello::desktop::ipc {

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}
// The exchange empties the source, whose destructor then sends nothing.
Responder::Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
Responder::~Responder() {
  if (sink_) answer({.kind = Answer::Kind::error, .text = std::string(kNoAnswer), .bytes = {}});
}
void Responder::json(std::string json_text) {
  answer({.kind = Answer::Kind::json, .text = std::move(json_text), .bytes = {}});
}
void Responder::bytes(std::vector<std::uint8_t> data) {
  answer({.kind = Answer::Kind::bytes, .text = {}, .bytes = std::move(data)});
}
void Responder::error(std::string message) {
  answer({.kind = Answer::Kind::error, .text = std::move(message), .bytes = {}});
}
void Responder::answer(Answer a) {
  // The first answer counts; the sink is gone after it.
  if (auto sink = std::exchange(sink_, nullptr)) sink(std::move(a));
}

std::string command_not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

}  // namespace varnello::desktop::ipc
