/*
 * Parses /proc text into process lists, CPU seconds and MiB figures. One scan of the numeric
 * directories gives a flat list, from which the tree under a root is picked by parent pid; the web
 * process list and the tree's memory sum build on that tree. No state is kept between calls, so
 * each call scans or reads afresh. The CPU and memory readers return 0 when their file cannot be
 * read.
 */
#pragma once
// What the benchmarks read of running processes from /proc: the process tree under a process,
// CPU time of a process or one of its threads, and proportional memory (PSS).
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace bench_proc {

struct Proc {
  int pid = 0, ppid = 0;
  std::string comm;
  // Clock ticks from boot to the process's start; used here only to order processes by age.
  unsigned long long start = 0;
};

inline std::vector<Proc> processes() {
  std::vector<Proc> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name may itself hold spaces and parentheses, so it runs from the first "(" to the last
    // ")". A process that ended before the read leaves no text and is skipped.
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    Proc p;
    p.pid = std::stoi(name);
    p.comm = text.substr(open + 1, close - open - 1);
    // Skips ") ", so the first word read is stat field 3, which is why the count starts there.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
      if (i == 4) p.ppid = std::stoi(field);
      if (i == 22) p.start = std::stoull(field);
    }
    out.push_back(p);
  }
  return out;
}

inline std::vector<Proc> tree_of(int root) {
  const auto all = processes();
  std::vector<Proc> tree;
  for (const auto& p : all)
    if (p.pid == root) tree.push_back(p);
  // Breadth-first: the vector grows while it is walked, so children found are searched in turn. An
  // index stays valid when push_back reallocates. An absent root gives an empty tree.
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& p : all)
      if (p.ppid == tree[i].pid) tree.push_back(p);
  return tree;
}

inline std::vector<Proc> web_processes(int root) {
  std::vector<Proc> out;
  // The kernel cuts names to 15 characters, hence the shortened prefix.
  for (const auto& p : tree_of(root))
    if (p.comm.starts_with("WebKitWebProces")) out.push_back(p);
  std::sort(out.begin(), out.end(), [](const Proc& a, const Proc& b) { return a.start < b.start; });
  return out;
}

// CPU seconds (utime + stime) from a stat file: a process's (every thread) or one thread's.
inline double cpu_s(const std::string& stat_file) {
  std::ifstream stat(stat_file);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 are in ticks: 250 + 50 at 100 ticks per second gives 3.0 s.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}
inline double thread_cpu_s(int pid, int tid) { return cpu_s(fmt::format("/proc/{}/task/{}/stat", pid, tid)); }
inline double process_cpu_s(int pid) { return cpu_s(fmt::format("/proc/{}/stat", pid)); }

inline double pss_mib(int pid) {
  std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string key;
  double kib = 0;
  // Whole words are compared, so "Pss_Anon:" does not match.
  while (rollup >> key)
    if (key == "Pss:") {
      rollup >> kib;
      break;
    }
  return kib / 1024.0;
}

// The memory only this process holds (USS: its private pages, clean and dirty), MiB.
inline double uss_mib(int pid) {
  std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string key;
  double kib = 0, total = 0;
  while (rollup >> key)
    if (key == "Private_Clean:" || key == "Private_Dirty:") {
      rollup >> kib;
      total += kib;
    }
  return total / 1024.0;
}

// PSS splits each shared page among its sharers, so the sum does not count it twice.
inline double tree_pss_mib(int root) {
  double total = 0;
  for (const auto& p : tree_of(root)) total += pss_mib(p.pid);
  return total;
}
}  // namespace bench_proc
