// The agent's entry: binds the listener, writes the banner and serves.
#include <exception>
#include <string>

#include "common/text.h"
#include "core/config.h"
#include "core/reports.h"
#include "core/server.h"
#include "core/settings.h"
#include "platform/event_log.h"
#include "platform/service.h"
#include "platform/system.h"

namespace {

int run() {
  try {
    // Binding comes first: a ListenError here skips the banner, the started event and
    // service_running, and reaches the first catch, which names host and port and returns 1.
    core::ThreadingHTTPServer server(core::HOST, core::PORT);
    platform::write_stdout_line("Halvora ZPL print agent v" + std::string(core::VERSION) +
                                " listening on http://" + core::printable(core::HOST) + ":" +
                                core::PORT.to_string());
    const core::PrinterDefaults defaults = core::load_config();
    // The default printer line shows only when the defaults file gives a non-empty default_ip; its
    // port is printed as the file gave it, with no range test.
    if (!defaults.default_ip.empty()) {
      platform::write_stdout_line(
          "Default printer: " + core::printable(common::encode_utf8(defaults.default_ip)) + ":" +
          defaults.default_port.to_string());
    }
    platform::report_event(platform::Event::agent_started,
                           {core::VERSION, core::printable(core::HOST), core::PORT.to_string()});
    // Called only after the port is bound and the banner written.
    platform::service_running();
    // serve_forever is noreturn, so run ends only through one of the catches below.
    server.serve_forever();
  } catch (const core::ListenError& failure) {
    core::report_failure(failure.what());
    platform::report_event(platform::Event::listen_failed,
                           {core::printable(core::HOST), core::PORT.to_string(), failure.what()});
    return 1;
  } catch (const std::exception& failure) {
    // Any other exception ends the start with 1, reported with a "cannot start" prefix and the
    // start_failed event.
    const std::string what = std::string("cannot start: ") + failure.what();
    core::report_failure(what);
    platform::report_event(platform::Event::start_failed, {what});
    return 1;
  }
}

}  // namespace

// The command line is ignored.
int main() { return platform::run_agent(run); }
