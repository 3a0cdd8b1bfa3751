#pragma once

// A JSON value this side carries without looking inside (a drawing's data, a template's style, an
// answer handed to the interface as it came): its compact text, written back as it is.

#include <string>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace mt5_bridge_core::json {

class Value;

struct RawJson {
  std::string text = "null";

  // Any value, null included.
  static Result<RawJson> read(Value v);
  void write(Writer& w) const { w.raw(text); }
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

}  // namespace mt5_bridge_core::json
