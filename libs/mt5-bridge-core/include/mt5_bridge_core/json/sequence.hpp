#pragma once

// Rule records may also arrive as a JSON array of their values in field order (the shorter
// positional form some senders use). This reads that form with the same per-field reader as the
// object form, so both forms share one definition of each field.

#include <fmt/format.h>

#include <cstddef>
#include <string_view>

#include "mt5_bridge_core/json/reader.hpp"

namespace mt5_bridge_core::json {

// `count` fields, of which the first `required` must be present; `expecting` names the record
// with its length ("struct RiskRules with 11 elements").
template <class OnField>
Status read_sequence(Value array_value, std::size_t count, std::size_t required, std::string_view expecting,
                     OnField&& on_field) {
  simdjson::dom::array array;
  if (array_value.raw().get_array().get(array) != simdjson::SUCCESS)
    return std::unexpected(invalid_type(array_value, expecting));
  const std::size_t length = array.size();
  if (length < required || length > count)
    return fail(fmt::format("invalid length {}, expected {}", length, expecting));
  std::size_t index = 0;
  for (simdjson::dom::element item : array) {
    MT5_TRY(on_field(index, Value(item)));
    ++index;
  }
  return {};
}

}  // namespace mt5_bridge_core::json
