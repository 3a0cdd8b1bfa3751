#include "mt5_server/peer_uid.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace mt5_bridge_core::mt5_server {
namespace {

struct Endpoint {
  std::uint8_t family = AF_INET;
  std::array<std::uint32_t, 4> address{};  // network byte order, as inet_diag wants it
  std::uint16_t port = 0;                  // network byte order
};

// An IPv4 peer of a dual-stack socket shows as its mapped IPv6 form; the kernel's table keeps it
// as IPv4.
std::optional<Endpoint> endpoint_of(const sockaddr_storage& s) {
  Endpoint e;
  if (s.ss_family == AF_INET) {
    sockaddr_in a{};
    std::memcpy(&a, &s, sizeof a);
    e.address[0] = a.sin_addr.s_addr;
    e.port = a.sin_port;
    return e;
  }
  if (s.ss_family != AF_INET6) return std::nullopt;
  sockaddr_in6 a{};
  std::memcpy(&a, &s, sizeof a);
  e.port = a.sin6_port;
  if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
    std::memcpy(&e.address[0], &a.sin6_addr.s6_addr[12], 4);
    return e;
  }
  e.family = AF_INET6;
  std::memcpy(e.address.data(), &a.sin6_addr, sizeof a.sin6_addr);
  return e;
}

struct SocketRow {
  std::uint8_t state = 0;
  std::uint32_t uid = 0;
  std::uint32_t inode = 0;
};

class Netlink {
 public:
  Netlink() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    // The kernel answers at once; this only keeps a broken kernel from stalling the checks.
    const timeval timeout{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Netlink() {
    if (fd_ >= 0) ::close(fd_);
  }
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;

  // The kernel's row of the one TCP socket whose local end is `local` and remote end `remote`;
  // none when there is no such socket.
  Result<std::optional<SocketRow>> row(const Endpoint& local, const Endpoint& remote) const {
    if (fd_ < 0) return unreadable(error_);
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = local.family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = local.port;
    message.request.id.idiag_dport = remote.port;
    std::memcpy(message.request.id.idiag_src, local.address.data(), sizeof message.request.id.idiag_src);
    std::memcpy(message.request.id.idiag_dst, remote.address.data(), sizeof message.request.id.idiag_dst);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
      return unreadable(errno);

    std::array<char, 8192> buffer{};
    const ssize_t received = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (received < 0) return unreadable(errno);
    // One answer: the socket's row, or an error message when there is no such socket. (The
    // NLMSG_* macros are C casts; the header is 16 bytes, already aligned.)
    constexpr std::size_t header = (sizeof(nlmsghdr) + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1};
    nlmsghdr h{};
    if (static_cast<std::size_t>(received) < sizeof h) return unreadable(EBADMSG);
    std::memcpy(&h, buffer.data(), sizeof h);
    if (h.nlmsg_type == NLMSG_ERROR) return std::optional<SocketRow>{};
    if (h.nlmsg_type != SOCK_DIAG_BY_FAMILY || h.nlmsg_len > static_cast<std::size_t>(received) ||
        h.nlmsg_len < header + sizeof(inet_diag_msg))
      return unreadable(EBADMSG);
    inet_diag_msg row{};
    std::memcpy(&row, buffer.data() + header, sizeof row);
    return std::optional<SocketRow>(SocketRow{row.idiag_state, row.idiag_uid, row.idiag_inode});
  }

 private:
  static std::unexpected<Error> unreadable(int error) {
    return fail(std::string("the kernel's socket table cannot be read: ") + std::strerror(error));
  }

  int fd_;
  int error_ = 0;
};

}  // namespace

Result<std::uint32_t> peer_owner_uid(int fd) {
  sockaddr_storage local_address{};
  sockaddr_storage remote_address{};
  socklen_t length = sizeof local_address;
  struct stat own {};
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local_address), &length) != 0 || ::fstat(fd, &own) != 0)
    return fail(std::string("the accepted socket cannot be read: ") + std::strerror(errno));
  length = sizeof remote_address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote_address), &length) != 0)
    return fail("the peer had already gone");
  const auto local = endpoint_of(local_address);
  const auto remote = endpoint_of(remote_address);
  if (!local || !remote || local->family != remote->family) return fail("not a TCP connection over IP");

  const Netlink netlink;
  // The four-tuple must name our own accepted socket...
  MT5_TRY_ASSIGN(const auto ours, netlink.row(*local, *remote));
  if (!ours || ours->inode != own.st_ino) return fail("the kernel lists another socket for this connection");
  // ...and the other end must still be an open socket: once closed it lingers in the table as a
  // time-wait entry that belongs to nobody (uid 0, no inode) and says nothing about who sent.
  MT5_TRY_ASSIGN(const auto peer, netlink.row(*remote, *local));
  if (!peer) return fail("the peer is not a socket of this computer");
  if (peer->state != TCP_ESTABLISHED || peer->inode == 0) return fail("the peer closed its socket at once");
  return peer->uid;
}

}  // namespace mt5_bridge_core::mt5_server
