#pragma once

// libcurl's sockets, made close-on-exec as they are made: libcurl's own socket() leaves them
// inheritable by a process another thread starts meanwhile (a web process of a window).

#include <curl/curl.h>

namespace mt5_bridge_core::cloud_sync {

// A CURLOPT_OPENSOCKETFUNCTION.
curl_socket_t open_close_on_exec_socket(void* unused, curlsocktype purpose, curl_sockaddr* address);

}  // namespace mt5_bridge_core::cloud_sync
