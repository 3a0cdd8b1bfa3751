#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "mt5_bridge_core/mt5_server/mt5_server.hpp"

namespace mt5_bridge_core::mt5_server {
namespace {

// The kernel prints each address as the raw 32-bit words of its network bytes in %08X, then the
// port in %04X: 127.0.0.1:9002 is "0100007F:232A".
std::optional<std::string> proc_v4(std::string_view address, std::uint16_t port) {
  in_addr a{};
  if (::inet_pton(AF_INET, std::string(address).c_str(), &a) != 1) return std::nullopt;
  return fmt::format("{:08X}:{:04X}", a.s_addr, port);
}

std::optional<std::string> proc_v6(std::string_view address, std::uint16_t port) {
  in6_addr a{};
  std::string text(address);
  if (::inet_pton(AF_INET6, text.c_str(), &a) != 1) {
    // An IPv4 peer can show in tcp6 as its mapped form.
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) != 1) return std::nullopt;
    std::memset(&a, 0, sizeof a);
    a.s6_addr[10] = 0xFF;
    a.s6_addr[11] = 0xFF;
    std::memcpy(&a.s6_addr[12], &v4, 4);
  }
  std::array<std::uint32_t, 4> words{};
  std::memcpy(words.data(), &a, sizeof a);
  return fmt::format("{:08X}{:08X}{:08X}{:08X}:{:04X}", words[0], words[1], words[2], words[3], port);
}

std::optional<std::uint32_t> find_in(const char* file, const std::string& peer, const std::string& local) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, st, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local_address >> remote_address >> st >> queues >> timer >> retransmits >> uid)) continue;
    if (local_address != peer || remote_address != local) continue;
    std::uint32_t value = 0;
    if (std::from_chars(uid.data(), uid.data() + uid.size(), value).ec != std::errc{}) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> socket_owner_uid(std::string_view peer_address, std::uint16_t peer_port,
                                              std::string_view local_address, std::uint16_t local_port) {
  if (auto peer = proc_v4(peer_address, peer_port)) {
    if (auto local = proc_v4(local_address, local_port)) {
      if (auto uid = find_in("/proc/net/tcp", *peer, *local)) return uid;
    }
  }
  auto peer = proc_v6(peer_address, peer_port);
  auto local = proc_v6(local_address, local_port);
  if (!peer || !local) return std::nullopt;
  return find_in("/proc/net/tcp6", *peer, *local);
}

}  // namespace mt5_bridge_core::mt5_server
