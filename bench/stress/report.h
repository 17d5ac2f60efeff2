// The stress tool's table: one row per check, and the kernel's counters.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent_process.h"
#include "client.h"

namespace stress {

using namespace std::chrono_literals;

struct Row {
  std::string check;
  long requests = 0;
  long wrong = 0;
  long kernel_resets = 0;
  std::string jobs;    // sent / printed, lost, doubled
  std::string memory;  // resident memory, threads, descriptors
  bool ok = true;
  std::vector<std::string> notes;  // first few wrong answers
};

// Kibibytes as "12.3 MB".
std::string kb(long v);
// Kernel counters that show listen-queue overflows (TcpExt of
// /proc/net/netstat); they count for the whole machine.
std::map<std::string, long> tcp_ext();
// "12.3 MB, 4 thr, 9 fd"
std::string resources(const Sample& s);
void print_table(const std::vector<Row>& rows, const std::map<std::string, long>& kernel);

}  // namespace stress
