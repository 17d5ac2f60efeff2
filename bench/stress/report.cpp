// The stress tool's table.
#include "report.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace stress {

using namespace std::chrono_literals;

// Takes kibibytes, as VmRSS is given, and divides by 1024: 12595 gives "12.3 MB". A negative value
// keeps its sign, which soak growth relies on.
std::string kb(long v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(v) / 1024.0);
  return text;
}

// The file holds pairs of lines, names then values, each starting with the same prefix. Only the
// TcpExt pair is read: the prefix token is skipped on both lines and names are matched to values
// by position. A file that cannot be read gives an empty map.
std::map<std::string, long> tcp_ext() {
  std::ifstream file("/proc/net/netstat");
  std::string names;
  std::string values;
  std::map<std::string, long> counters;
  while (std::getline(file, names) && std::getline(file, values)) {
    if (!starts_with(names, "TcpExt:")) continue;
    std::istringstream n(names);
    std::istringstream v(values);
    std::string name;
    std::string value;
    n >> name;
    v >> value;
    while (n >> name && v >> value) counters[name] = std::stol(value);
  }
  return counters;
}

std::string resources(const Sample& s) {
  return kb(s.rss_kb) + ", " + std::to_string(s.threads) + " thr, " + std::to_string(s.fds) + " fd";
}

// One line per row, with the row's notes indented beneath it, then the kernel counter differences
// on one line.
void print_table(const std::vector<Row>& rows, const std::map<std::string, long>& kernel) {
  std::printf("\n%-28s %9s %6s %8s  %-48s  %s\n", "check", "requests", "wrong", "k.resets", "jobs",
              "agent: memory, threads, descriptors");
  for (const Row& r : rows) {
    std::printf("%-28s %9ld %6ld %8ld  %-48s  %s  %s\n", r.check.c_str(), r.requests, r.wrong,
                r.kernel_resets, r.jobs.c_str(), r.memory.c_str(), r.ok ? "ok" : "FAILED");
    for (const std::string& n : r.notes) std::printf("    %s\n", n.c_str());
  }
  std::printf("\nkernel (whole machine, during the run):");
  for (const auto& [name, value] : kernel) std::printf(" %s +%ld", name.c_str(), value);
  std::printf("\n");
}

}  // namespace stress
