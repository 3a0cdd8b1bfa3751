/*
 * Opens a socket with SOCK_CLOEXEC set in the socket() call itself and reports failure as
 * CURL_SOCKET_BAD.
 */
#include "cloud_sync/close_on_exec_socket.hpp"

#include <sys/socket.h>

namespace mt5_bridge_core::cloud_sync {

curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace mt5_bridge_core::cloud_sync
