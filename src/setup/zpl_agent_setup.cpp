// zpl_agent_setup.exe: the configuration steps of both installers (the
// NSIS setup .exe and the MSI), installed beside the agent.
//
//   zpl_agent_setup.exe check     PARAMS   check only; exit 0, or 2 with the refusal text
//   zpl_agent_setup.exe configure PARAMS   check, then apply every step; on a failure undo
//                                          its own steps. Exit 0; 2 = a bad parameter,
//                                          nothing changed; 1 = failed and undone
//   zpl_agent_setup.exe rollback           undo what the last configure changed (what it
//                                          needs for that is kept until commit)
//   zpl_agent_setup.exe commit             forget that, after a successful installation
//   zpl_agent_setup.exe remove [/PURGE]    uninstall: remove exactly the browser policy
//                                          entries it recorded; with /PURGE also the
//                                          defaults file, the policy file and the log
//
// PARAMS in the setup .exe's form (names without regard to case):
//   /PRINTER=host[:port]  /PORT=n  /ALLOW_ORIGIN=a[,b] (repeatable)
//   /ALLOW_PRINTER=a[,b] (repeatable)  /ALLOW_PRINTER_NAME=name (repeatable,
//   one name each)  /LOCK_ORIGINS
//   NSIS's own /S and /NCRC are taken and ignored; /D=... ends the line.
// PARAMS in the MSI's form, which passes every property whether set or not:
//   PRINTER=v PORT=v ALLOW_ORIGIN=v ALLOW_PRINTER=v ALLOW_PRINTER_NAMES=a,b
//   LOCK_ORIGINS=v
//   An empty value means "not given"; any non-empty LOCK_ORIGINS means set.
//   The same checks and messages.
// /LOG=path (either form, every verb) appends the lines to that log; with
// the MSI's form they also go to standard error. They always go to
// standard output.
//
// The line is split at blanks; a token in double quotes may hold blanks
// ("/LOG=C:\Users\A B\setup.log"), and so may a value in quotes
// (/ALLOW_PRINTER_NAME="Shipping Labels (USB)").
#include "platform/setup/machine.h"
#include "setup/program.h"

int main() {
  const auto machine = platform::local_machine();
  return setup::run(platform::command_line_arguments(), *machine);
}
