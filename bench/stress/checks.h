// The checks of a stress run; each returns its row of the table.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent_process.h"
#include "client.h"
#include "recording_printer.h"
#include "report.h"

namespace stress {

using namespace std::chrono_literals;

struct Settings {
  int clients = 64;
  long mixed_requests = 20000;
  int idle = 2000;
  bool idle_to_limit = true;  // hold the idle connections until the agent drops them
  long soak_requests = 100000;
  int soak_clients = 8;
  int fault_jobs = 3;
};

// One kind of request of the mix and the judge of its answer.
struct Kind {
  const char* name;
  std::function<std::string(const std::string& job)> request;
  std::function<std::string(const std::string& raw)> judge;
  bool prints = false;
};

// The health payload of an agent on 127.0.0.1:`port` without defaults.
std::string health_body(int port);
// A POST with a Content-Length matching `body`.
std::string post(std::string_view target, const std::string& body);
// The /print body of a job named `name` for the printer on that port.
std::string print_body(int printer_port, const std::string& name);
// Keeps the first few wrong answers of a row.
void note(Row& row, std::mutex& m, const std::string& text);

// Every route and malformed request, each with the judge of its answer.
std::vector<Kind> mix(int agent_port, int printer_port);

// Runs `count` requests from `clients` threads; print jobs are named
// "<tag>-<n>" and must each be printed once, unless the kernel refused them.
void run_load(Row& row, const Agent& agent, const Printer& printer, const std::vector<Kind>& kinds,
              long count, int clients, const std::string& tag,
              const std::function<void(long)>& on_progress = {});

Row check_mixed(const Agent& agent, const Settings& settings);   // check_load.cpp
Row check_soak(const Agent& agent, const Settings& settings);    // check_load.cpp
Row check_idle(const Agent& agent, const Settings& settings);    // check_idle.cpp
Row check_faults(const Agent& agent, const Settings& settings);  // check_faults.cpp

}  // namespace stress
