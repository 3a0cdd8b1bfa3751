#pragma once

// Who is on the other end of an accepted loopback connection. Internal to mt5_server.

#include <cstdint>

#include "mt5_bridge_core/error/error.hpp"

namespace mt5_bridge_core::mt5_server {

// The uid owning the peer's socket of the accepted TCP connection `fd`, from the kernel's socket
// table (sock_diag): only while the peer's socket is still established and open, and only for the
// exact four-tuple of this very socket; otherwise the reason it cannot be confirmed. Blocks briefly
// on two netlink round trips: not for the io thread.
Result<std::uint32_t> peer_owner_uid(int fd);

}  // namespace mt5_bridge_core::mt5_server
