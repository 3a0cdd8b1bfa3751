#pragma once

// A JSON value this side carries without looking inside (a drawing's data, a template's style, an
// answer handed to the interface as it came): its compact text, written back as it is. Read from a
// document, it is held in one form whatever the order and spacing it came in: compact, each
// object's members in ascending byte order of their keys, a repeated key keeping its last value,
// numbers as 64-bit integers or doubles.

#include <string>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace mt5_bridge_core::json {

class Value;

struct RawJson {
  std::string text = "null";

  // Any value, null included, in the form above.
  static Result<RawJson> read(Value v);
  void write(Writer& w) const { w.raw(text); }
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

}  // namespace mt5_bridge_core::json
