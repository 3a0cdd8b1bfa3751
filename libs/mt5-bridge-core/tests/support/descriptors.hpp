#pragma once

// What a process holds open, read from /proc: its descriptors with what they lead to, and which
// of the system's TCP sockets use a local port. The one such helper of every test program.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace mt5_bridge_core::testing {

// A file of /proc, whole; what could be read when the process it describes ends meanwhile (the
// streams of the standard library throw on such a read).
inline std::string read_proc_file(const std::filesystem::path& file) {
  std::string out;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

struct Descriptor {
  int fd = -1;
  std::string target;  // "socket:[inode]", a file's path, "pipe:[inode]"...
};

// The open descriptors of `pid` (none once it is gone or when not allowed to look).
inline std::vector<Descriptor> open_descriptors(pid_t pid) {
  std::vector<Descriptor> out;
  std::error_code ec;
  const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(it->path(), link_ec);
    if (link_ec) continue;
    out.push_back(Descriptor{std::stoi(it->path().filename().string()), target.string()});
  }
  return out;
}

// "socket:[inode]" of every TCP socket (IPv4 and IPv6) whose local port is `port`: the listener
// and each connection accepted on it.
inline std::set<std::string> tcp_sockets_on_port(std::uint16_t port) {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(read_proc_file(table));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      out.insert("socket:[" + inode + "]");
    }
  }
  return out;
}

// Every process below `pid` (children, their children...), from the parent ids in /proc.
inline std::vector<pid_t> descendants(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (process, parent)
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = read_proc_file(it->path() / "stat");
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
  }
  std::vector<pid_t> out{pid};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [p, parent] : parents) {
      if (parent == out[i]) out.push_back(p);
    }
  }
  out.erase(out.begin());
  return out;
}

// The program file `pid` runs; empty when it cannot be read.
inline std::filesystem::path executable_of(pid_t pid) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace mt5_bridge_core::testing
