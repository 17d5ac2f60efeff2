#include "setup/program.h"

#include <exception>
#include <optional>
#include <string>

#include "setup/params.h"
#include "setup/steps.h"

namespace setup {

namespace {

// Where the lines go is settled before the parameters are checked, so that
// a refusal reaches the log: the first /LOG=, and standard error as well
// when the MSI's form is used.
Log log_for(std::string_view arguments, platform::Machine& machine) {
  std::optional<std::string> file;
  bool msi = false;
  const std::vector<std::string> tokens = split_parameters(arguments);
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (!file && is_log_parameter(token)) {
      file = token.substr(5);
    }
    if (!token.starts_with('/')) msi = true;
  }
  return Log(machine, file, msi);
}

int configure_or_undo(const Params& params, platform::Machine& machine, Log& log) {
  try {
    configure(params, machine, log);
    log.line("Configured.");
    return EXIT_DONE;
  } catch (const std::exception& e) {
    log.line(std::string("error: ") + e.what());
  }
  log.line("Undoing the configuration.");
  if (!roll_back(machine, log)) log.line("error: the configuration was not wholly undone.");
  return EXIT_FAILED;
}

}  // namespace

int run(std::string_view arguments, platform::Machine& machine) noexcept {
  try {
    Log log = log_for(arguments, machine);
    CommandLine line;
    try {
      line = parse_command_line(arguments);
    } catch (const ParamError& e) {
      log.line(std::string("error: ") + e.what());
      log.line("Nothing was changed.");
      return EXIT_BAD_PARAMETER;
    }
    try {
      switch (line.verb) {
        case Verb::check:
          log.line("The parameters are valid.");
          return EXIT_DONE;
        case Verb::configure:
          return configure_or_undo(line.params, machine, log);
        case Verb::rollback:
          return roll_back(machine, log) ? EXIT_DONE : EXIT_FAILED;
        case Verb::commit:
          commit(machine, log);
          return EXIT_DONE;
        case Verb::remove:
          remove(line.purge, machine, log);
          return EXIT_DONE;
      }
    } catch (const std::exception& e) {
      log.line(std::string("error: ") + e.what());
    }
  } catch (...) {
    // Out of memory before a line could be written.
  }
  return EXIT_FAILED;
}

}  // namespace setup
