/*
 * Makes request ids by appending a random lowercase UUID straight to the caller's prefix, so
 * "req-" gives 4 + 36 = 40 characters.
 */
#include <uuid/uuid.h>

#include "mt5_bridge_core/protocol/protocol.hpp"

namespace mt5_bridge_core::protocol {

std::string new_request_id(std::string_view prefix) {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];  // 36 characters and the terminating zero
  uuid_unparse_lower(uuid, text);
  std::string id;
  id.reserve(prefix.size() + 36);
  id.append(prefix);
  id.append(text, 36);
  return id;
}

}  // namespace mt5_bridge_core::protocol
