// Load checks: the mixed load from many clients, and the soak.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "checks.h"

namespace stress {

using namespace std::chrono_literals;

// The exact /health body expected from an agent run by Agent: empty default_ip and default_port
// 9100, with the port it was started on.
std::string health_body(int port) {
  return "{\"ok\": true, \"version\": \"1.1.3\", \"host\": \"127.0.0.1\", \"port\": " +
         std::to_string(port) + ", \"default_ip\": \"\", \"default_port\": 9100}";
}

// An HTTP/1.0 POST whose Content-Length is the body's byte count.
std::string post(std::string_view target, const std::string& body) {
  return "POST " + std::string(target) +
         " HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The job text from Printer::job is placed into the JSON string as it is, without escaping.
std::string print_body(int printer_port, const std::string& name) {
  return "{\"ip\": \"127.0.0.1\", \"port\": " + std::to_string(printer_port) + ", \"zpl\": \"" +
         Printer::job(name) + "\"}";
}

// Notes are capped at 5. The mutex is shared with the client threads, which call this
// concurrently.
void note(Row& row, std::mutex& m, const std::string& text) {
  std::lock_guard lock(m);
  if (row.notes.size() < 5) row.notes.push_back(text);
}

// Each Kind pairs a request builder, which takes a job name, with a judge that returns "" for a
// right answer or a reason otherwise. Only POST /print is marked as printing. The refused port
// comes from free_port, where nothing listens.
std::vector<Kind> mix(int agent_port, int printer_port) {
  const std::string health = health_body(agent_port);
  // A 70000-byte target is due 414, and 101 headers are due 431.
  const std::string long_target(70000, 'a');
  std::string many_headers = "GET /health HTTP/1.0\r\n";
  for (int i = 0; i < 101; ++i) many_headers += "X: y\r\n";
  many_headers += "\r\n";
  const int refused = free_port();
  return {
      {"GET /health",
       [](const std::string&) { return std::string("GET /health HTTP/1.0\r\n\r\n"); },
       [health](const std::string& raw) {
         return check_agent(raw, 200, "application/json", health);
       }},
      {"GET /",
       [](const std::string&) { return std::string("GET //?x HTTP/1.1\r\nHost: a\r\n\r\n"); },
       [health](const std::string& raw) {
         return check_agent(raw, 200, "application/json", health);
       }},
      {"HEAD /health",
       [](const std::string&) { return std::string("HEAD /health/ HTTP/1.0\r\n\r\n"); },
       [health](const std::string& raw) {
         // HEAD is due an empty body, with the GET body's size passed as well.
         return check_agent(raw, 200, "application/json", "", false, health.size());
       }},
      {"OPTIONS", [](const std::string&) { return std::string("OPTIONS /print HTTP/1.0\r\n\r\n"); },
       [](const std::string& raw) { return check_agent(raw, 204, "text/plain", ""); }},
      {"GET elsewhere",
       [](const std::string&) { return std::string("GET /nope HTTP/1.0\r\n\r\n"); },
       [](const std::string& raw) { return check_agent(raw, 404, "text/plain", "not found"); }},
      {"POST /print",
       [printer_port](const std::string& job) {
         return post("/print", print_body(printer_port, job));
       },
       [](const std::string& raw) { return check_agent(raw, 200, "text/plain", "sent"); }, true},
      {"POST /probe",
       [printer_port](const std::string&) {
         return post("/probe",
                     "{\"ip\": \"127.0.0.1\", \"port\": " + std::to_string(printer_port) + "}");
       },
       [printer_port](const std::string& raw) {
         return check_agent(
             raw, 200, "application/json",
             "{\"ok\": true, \"ip\": \"127.0.0.1\", \"port\": " + std::to_string(printer_port) +
                 ", \"message\": \"printer reachable\"}");
       }},
      {"POST refused",
       [refused](const std::string&) {
         return post("/print", "{\"ip\": \"127.0.0.1\", \"port\": " + std::to_string(refused) +
                                   ", \"zpl\": \"^XA^XZ\"}");
       },
       [](const std::string& raw) {
         return check_agent(raw, 502, "text/plain", "connection refused (check printer IP/port)");
       }},
      {"POST invalid json", [](const std::string&) { return post("/print", "{\"ip\": "); },
       [](const std::string& raw) {
         return check_agent(raw, 400, "text/plain", "invalid json: ", true);
       }},
      {"POST missing zpl",
       [](const std::string&) { return post("/print/", "{\"ip\": \"127.0.0.1\"}"); },
       [](const std::string& raw) { return check_agent(raw, 400, "text/plain", "missing zpl"); }},
      {"POST elsewhere", [](const std::string&) { return post("/x", "{}"); },
       [](const std::string& raw) { return check_agent(raw, 404, "text/plain", "not found"); }},
      {"bad syntax", [](const std::string&) { return std::string("GARBAGE\r\n\r\n"); },
       [](const std::string& raw) { return check_standard_error(raw, 400); }},
      {"HTTP/2.0", [](const std::string&) { return std::string("GET / HTTP/2.0\r\n\r\n"); },
       [](const std::string& raw) { return check_standard_error(raw, 505); }},
      {"PUT", [](const std::string&) { return std::string("PUT / HTTP/1.0\r\n\r\n"); },
       [](const std::string& raw) { return check_standard_error(raw, 501); }},
      {"long line",
       [long_target](const std::string&) { return "GET /" + long_target + " HTTP/1.0\r\n\r\n"; },
       [](const std::string& raw) { return check_standard_error(raw, 414); }},
      {"101 headers", [many_headers](const std::string&) { return many_headers; },
       [](const std::string& raw) { return check_standard_error(raw, 431); }},
  };
}

// The client threads share the atomic counter next, so each index is sent exactly once, as kind i
// % kinds.size() with job name tag-i. A kind therefore follows from its index, not from which
// thread sends it. For example, with the 16 mixed kinds, i = 21 gives kind 5, POST /print.
void run_load(Row& row, const Agent& agent, const Printer& printer, const std::vector<Kind>& kinds,
              long count, int clients, const std::string& tag,
              const std::function<void(long)>& on_progress) {
  std::atomic<long> next{0};
  std::atomic<long> wrong{0};
  std::atomic<long> resets{0};
  std::mutex m;
  std::vector<std::string> sent_jobs;
  std::vector<std::string> refused_jobs;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      for (long i; (i = next++) < count;) {
        const Kind& kind = kinds[static_cast<std::size_t>(i) % kinds.size()];
        const std::string job = tag + "-" + std::to_string(i);
        const Exchange x = exchange(agent.port(), kind.request(job));
        // A kernel reset means the agent never saw the request, so a printing kind's job must not
        // reach the printer.
        if (x.outcome == Outcome::kernel_reset) {
          ++resets;
          if (kind.prints) {
            std::lock_guard lock(m);
            refused_jobs.push_back(job);
          }
        } else if (x.outcome == Outcome::failed) {
          ++wrong;
          note(row, m, std::string(kind.name) + ": " + x.detail);
        } else if (const std::string why = kind.judge(x.response); !why.empty()) {
          ++wrong;
          note(row, m, std::string(kind.name) + ": " + why);
        } else if (kind.prints) {
          std::lock_guard lock(m);
          sent_jobs.push_back(job);
        }
        // on_progress runs on the client threads concurrently, so it must do its own locking.
        if (on_progress) on_progress(i);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  row.requests += count;
  row.wrong += wrong;
  row.kernel_resets += resets;

  // The printer's reader ends with the agent's close, right after the answer.
  std::this_thread::sleep_for(300ms);
  const std::map<std::string, int> printed = printer.jobs();
  long lost = 0;
  long doubled = 0;
  long refused_printed = 0;
  for (const std::string& job : sent_jobs) {
    const auto it = printed.find(job);
    if (it == printed.end())
      ++lost;
    else if (it->second > 1)
      ++doubled;
  }
  // A refused job must never appear at the printer.
  for (const std::string& job : refused_jobs) {
    if (printed.count(job) != 0) ++refused_printed;
  }
  // Unasked counts jobs with this run's prefix that were printed although their answer was failed
  // or judged wrong.
  long unasked = 0;
  const std::set<std::string> answered(sent_jobs.begin(), sent_jobs.end());
  const std::set<std::string> refused(refused_jobs.begin(), refused_jobs.end());
  for (const auto& [job, times] : printed) {
    if (starts_with(job, tag + "-") && answered.count(job) == 0 && refused.count(job) == 0)
      ++unasked;
  }
  row.jobs = std::to_string(sent_jobs.size()) + " sent, " + std::to_string(lost) + " lost, " +
             std::to_string(doubled) + " doubled";
  if (!refused_jobs.empty()) {
    row.jobs += ", " + std::to_string(refused_jobs.size()) + " refused (" +
                std::to_string(refused_printed) + " printed)";
  }
  // Any lost, doubled, refused-but-printed or unasked job, or any connection to the printer that
  // brought no whole job, fails the row.
  if (lost || doubled || refused_printed || unasked || printer.foreign()) {
    row.ok = false;
    if (unasked)
      row.notes.push_back(std::to_string(unasked) + " jobs printed that got a wrong answer");
    if (printer.foreign())
      row.notes.push_back(std::to_string(printer.foreign()) + " connections brought no whole job");
  }
  if (row.wrong) row.ok = false;
}

// Uses a fresh recording printer, then waits up to 10 s for the agent's thread count to return to
// where it started.
Row check_mixed(const Agent& agent, const Settings& settings) {
  Row row;
  row.check = "mixed load (" + std::to_string(settings.clients) + " clients)";
  Printer printer(Printer::Mode::record);
  const Sample before = agent.sample();
  run_load(row, agent, printer, mix(agent.port(), printer.port()), settings.mixed_requests,
           settings.clients, "mixed");
  const Sample after = agent.settle(before.threads, 10s);
  row.memory = resources(before) + " -> " + resources(after);
  return row;
}

Row check_soak(const Agent& agent, const Settings& settings) {
  Row row;
  row.check = "soak (" + std::to_string(settings.soak_requests) + " requests)";
  Printer printer(Printer::Mode::record);
  const Sample before = agent.settle(1, 10s);
  // Picks GET /health, HEAD, OPTIONS, POST /print twice, POST /probe and invalid JSON. That makes
  // two of every seven requests print jobs.
  std::vector<Kind> all = mix(agent.port(), printer.port());
  // Mostly the hot paths; the malformed ones stay in the mixed load.
  std::vector<Kind> kinds = {all[0], all[2], all[3], all[5], all[5], all[6], all[8]};
  std::mutex m;
  std::vector<Sample> samples;
  // Takes about 20 samples. With 10000 requests, a sample is taken at every index divisible by
  // 500. Client threads reach indexes out of order, so samples[2] is only roughly the end of the
  // first tenth.
  const long every = std::max(1L, settings.soak_requests / 20);
  run_load(row, agent, printer, kinds, settings.soak_requests, settings.soak_clients, "soak",
           [&](long i) {
             if (i % every == 0) {
               const Sample s = agent.sample();
               std::lock_guard lock(m);
               samples.push_back(s);
             }
           });
  const Sample after = agent.settle(before.threads, 15s);
  // Growth: from the end of the warm-up (a tenth of the run) to the end.
  const Sample warm = samples.size() > 2 ? samples[2] : before;
  long peak_rss = 0;
  for (const Sample& s : samples) peak_rss = std::max(peak_rss, s.rss_kb);
  const long growth = after.rss_kb - warm.rss_kb;
  row.memory = resources(before) + " -> peak " + kb(peak_rss) + " -> " + resources(after) + " (" +
               (growth >= 0 ? "+" : "") + kb(growth) + " after warm-up)";
  // The allowed growth is the larger of 4096 kB and a quarter of the warm resident size; for
  // example, a warm 20000 kB allows 5000 kB.
  if (growth > std::max(4096L, warm.rss_kb / 4)) {
    row.ok = false;
    row.notes.push_back("resident memory grew by " + kb(growth));
  }
  // Thread and descriptor counts are compared against the settled counts taken before the soak.
  if (after.threads > before.threads || after.fds > before.fds) {
    row.ok = false;
    row.notes.push_back("threads or descriptors grew: " + resources(before) + " -> " +
                        resources(after));
  }
  return row;
}

}  // namespace stress
