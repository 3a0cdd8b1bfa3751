/*
 * Checks whether text is well-formed UTF-8 by handing it to simdjson's validator.
 */
#include <simdjson.h>

#include <string_view>

#include "mt5_server/line_reader.hpp"

namespace mt5_bridge_core::mt5_server {

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

}  // namespace mt5_bridge_core::mt5_server
