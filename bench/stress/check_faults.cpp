// The printer faults: printers that close, reset, never read, refuse or
// accept late, and the answers each is due.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checks.h"

namespace stress {

using namespace std::chrono_literals;

// Runs each fault against its own Printer, posting settings.fault_jobs jobs to /print. It counts
// every status seen, checks each answer's status and text, then checks how often the printer
// recorded each job. Last, it asks /health to show that the agent still serves.
Row check_faults(const Agent& agent, const Settings& settings) {
  Row row;
  row.check = "printer faults";
  struct Fault {
    const char* name;
    Printer::Mode mode;
    std::vector<int> statuses;  // the answers that are due
    bool printed;               // the job must reach the printer once
    std::size_t job_bytes;      // 0: a small job
  };
  // A printer that never reads stalls the job only where the system cannot
  // take it whole; on loopback it often can, and then "sent" is the answer
  // (every byte was handed to the system).
  constexpr std::size_t STALLED_JOB = 500000;
  // unread_capacity measures how much loopback accepts with no reader. When that is less than the
  // 500000-byte job, the agent's send must stall and time out, so 502 is due. Otherwise 200 "sent"
  // is due.
  const bool stalls = unread_capacity(4096, STALLED_JOB + 65536) < STALLED_JOB;
  const std::vector<Fault> faults = {
      {"closes at once", Printer::Mode::close_at_once, {200, 500}, false, 0},
      {"resets mid-job", Printer::Mode::reset_mid_job, {200, 500}, false, 400000},
      {"never reads", Printer::Mode::never_read, {stalls ? 502 : 200}, false, STALLED_JOB},
      {"refuses", Printer::Mode::record, {502}, false, 0},
      {"accepts late", Printer::Mode::accept_late, {200}, true, 0},
      {"never accepts", Printer::Mode::never_accept, {502}, false, 0},
  };
  std::string summary;
  int index = 0;
  for (const Fault& fault : faults) {
    std::map<int, int> seen;
    auto printer = std::make_unique<Printer>(fault.mode);
    // For "refuses", the job goes to a port from free_port where nothing listens, so the agent's
    // connect is refused. That fault's own printer is never the target.
    const int port = fault.name == std::string("refuses") ? free_port() : printer->port();
    for (int i = 0; i < settings.fault_jobs; ++i) {
      ++row.requests;
      const std::string name = "fault" + std::to_string(index) + "-" + std::to_string(i);
      std::string zpl = Printer::job(name);
      // Pads the job with 'x' inserted before its last three characters, up to job_bytes. For
      // example, a 30-byte job padded to 400000 bytes gains 399970 x's.
      if (fault.job_bytes > zpl.size())
        zpl.insert(zpl.size() - 3, fault.job_bytes - zpl.size(), 'x');
      const std::string body = "{\"ip\": \"127.0.0.1\", \"port\": " + std::to_string(port) +
                               ", \"zpl\": \"" + zpl + "\"}";
      const Exchange x = exchange(agent.port(), post("/print", body), 30s);
      if (x.outcome == Outcome::kernel_reset) {
        ++row.kernel_resets;
        continue;
      }
      const std::optional<Response> r = parse(x.response);
      // The status code starts at offset 9 of "HTTP/1.x NNN ...". A missing or shorter status line
      // yields 0, which no fault lists, so it is counted as wrong.
      const int status =
          r && r->status_line.size() >= 12 ? std::atoi(r->status_line.c_str() + 9) : 0;
      ++seen[status];
      // A transport failure's detail comes first. Otherwise the status must be one of the fault's
      // due ones, and then the body is checked against the text for that status.
      std::string why = x.outcome == Outcome::answered ? "" : x.detail;
      if (why.empty()) {
        if (std::find(fault.statuses.begin(), fault.statuses.end(), status) ==
            fault.statuses.end()) {
          why = "status " + std::to_string(status);
        } else if (status == 200) {
          why = check_agent(x.response, 200, "text/plain", "sent");
        } else if (status == 500) {
          why = check_agent(x.response, 500, "text/plain", "error: ", true);
        } else if (status == 502) {
          // Printers that never accept or never read make the agent time out; the others refuse
          // the connection.
          const bool timeout =
              fault.mode == Printer::Mode::never_accept || fault.mode == Printer::Mode::never_read;
          why = check_agent(x.response, 502, "text/plain",
                            timeout ? "socket timeout connecting to printer"
                                    : "connection refused (check printer IP/port)");
        }
      }
      if (!why.empty()) {
        ++row.wrong;
        if (row.notes.size() < 5) row.notes.push_back(std::string(fault.name) + ": " + why);
      }
    }
    // The pause gives the printer time to record whatever reached it before its job counts are
    // read.
    std::this_thread::sleep_for(300ms);
    const std::map<std::string, int> jobs = printer->jobs();
    for (int i = 0; i < settings.fault_jobs; ++i) {
      const auto it = jobs.find("fault" + std::to_string(index) + "-" + std::to_string(i));
      const int times = it == jobs.end() ? 0 : it->second;
      // In every mode a job may print at most once; where printed is set, it must print exactly
      // once.
      if ((fault.printed && times != 1) || times > 1) {
        row.ok = false;
        row.notes.push_back(std::string(fault.name) + ": a job printed " + std::to_string(times) +
                            " times");
      }
    }
    summary += std::string(summary.empty() ? "" : "; ") + fault.name + ":";
    for (const auto& [status, n] : seen)
      summary += " " + std::to_string(n) + "x" + std::to_string(status);
    // The printer is destroyed before the next fault creates its own.
    printer.reset();
    ++index;
  }
  if (!stalls)
    row.notes.push_back("never reads: the system takes the whole job unread, so it is sent");
  row.jobs = summary;
  // Still serving.
  const Exchange x = exchange(agent.port(), "GET /health HTTP/1.0\r\n\r\n", 10s);
  if (x.outcome != Outcome::answered ||
      !check_agent(x.response, 200, "application/json", health_body(agent.port())).empty()) {
    ++row.wrong;
    row.notes.push_back("/health after the faults");
  }
  if (row.wrong) row.ok = false;
  row.memory = resources(agent.sample());
  return row;
}

}  // namespace stress
