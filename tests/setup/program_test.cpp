// The configuration program's verbs against a machine in memory.
#include "setup/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/access_rule.h"
#include "setup/access.h"
#include "setup/fake_machine.h"
#include "setup/steps.h"

namespace setup {
namespace {

using test::allow;
using test::FakeMachine;

// Expected paths on a default FakeMachine. CONFIG and POLICY sit directly in DATA, so if
// data_paths changes, every test that reads these files fails.
const std::string DATA = "C:\\ProgramData\\Halvora\\PrintAgent";
const std::string CONFIG = DATA + "\\zpl_agent_config.json";
const std::string POLICY = DATA + "\\zpl_agent_policy.json";
// Browser policy keys that hold numbered URL values. Only CHROME has a value before each run (set
// in SetUp), so CHROME_OLD and EDGE start at number 1.
const std::string CHROME = "Software\\Policies\\Google\\Chrome\\LoopbackNetworkAllowedForUrls";
const std::string CHROME_OLD =
    "Software\\Policies\\Google\\Chrome\\LocalNetworkAccessAllowedForUrls";
const std::string EDGE = "Software\\Policies\\Microsoft\\Edge\\LoopbackNetworkAllowedForUrls";
const std::string FIREFOX = "Software\\Policies\\Mozilla\\Firefox\\LocalNetworkAccess";
// Firefox's list holds bare host names without scheme or port, as the checks at 90 and 99 show.
const std::string SKIP = FIREFOX + "\\SkipDomains";
// The program's own key names, copied into std::string so they can be joined with "\\" and a value
// name.
const std::string SERVICE(SERVICE_KEY);
const std::string WRITTEN(WRITTEN_KEY);
const std::string PENDING(PENDING_KEY);
const std::string UNDO(UNDO_KEY);

// The state without keys that hold no value: a parent key that a write
// created stays on Windows too.
FakeMachine::State values_of(FakeMachine::State state) {
  // Comparisons before and after a run go through this, so only values count. Any value left
  // behind still makes two states differ.
  std::erase_if(state.keys, [](const auto& key) { return key.second.empty(); });
  return state;
}

// An installed service and someone else's browser policies.
class SetupProgram : public ::testing::Test {
 protected:
  // The Start value makes the service count as installed; a bare machine fails /PORT and
  // /REQUIRE_POLICY. The values already in CHROME and SKIP test that the program keeps them and
  // numbers its own values after them.
  void SetUp() override {
    // The explicit length 4 is needed. Without it the constructor would stop at the first '\0' and
    // store one byte.
    m.write_value(SERVICE, "Start", {test::REG_DWORD_TYPE, std::string("\2\0\0\0", 4)});
    m.write_string(CHROME, "1", "https://other.example.org");
    m.write_value(SKIP, "1", {test::REG_DWORD_TYPE, std::string(4, '\0')});  // any type is in use
    m.write_string(SKIP, "2", "other.example.org");
  }
  // Tests compare the optional directly with a string. EXPECT_FALSE on it asserts that the value
  // is absent.
  std::optional<std::string> value(const std::string& key, const std::string& name) {
    return m.read_string(key, name);
  }
  FakeMachine m;
};

// The folders are made with their access list; only the service's two log
// files are changed by path, inside them.
std::vector<std::string> expected_icacls() {
  // m.ran must equal this list exactly. So icacls touches only these two files, and no other
  // program runs.
  return {"icacls.exe \"" + DATA + "\\agent.log\" /grant *S-1-5-19:M",
          "icacls.exe \"" + DATA + "\\agent.log.1\" /grant *S-1-5-19:M"};
}

// Both /ALLOW_ORIGIN parameters merge into one list. The second origin is a different entry from
// the first: its case and its port differ. other.example.org is already in CHROME at 1.
// /LOCK_ORIGINS makes a policy be written.
const char* const FULL =
    "configure /LOG=C:\\t\\setup.log /S /PRINTER=127.0.0.1:9101 /PORT=8788 "
    "/ALLOW_ORIGIN=https://app.example.com,https://other.example.org "
    "/ALLOW_ORIGIN=https://App.example.com:8443 /ALLOW_PRINTER=127.0.0.0/30 /LOCK_ORIGINS";

TEST_F(SetupProgram, ConfigureAppliesEveryStep) {
  // On failure, the setup log is printed to show where the run stopped.
  ASSERT_EQ(run(FULL, m), EXIT_DONE) << m.log_files["C:\\t\\setup.log"];
  EXPECT_EQ(m.state.files[CONFIG], R"({"default_ip": "127.0.0.1", "default_port": 9101})");
  // The printers list holds the /ALLOW_PRINTER range, followed by the /PRINTER address. Origins
  // keep the order and case they were given in.
  EXPECT_EQ(m.state.files[POLICY],
            R"({"allowed_origins": ["https://app.example.com", "https://other.example.org", )"
            R"("https://App.example.com:8443"], "allowed_printers": ["127.0.0.0/30", )"
            R"("127.0.0.1:9101"]})");
  EXPECT_TRUE(m.file_exists(DATA + "\\agent.log"));
  EXPECT_TRUE(m.file_exists(DATA + "\\agent.log.1"));
  // The lock-down writes a policy, so the agent is to require it.
  EXPECT_EQ(m.read_multi_string(SERVICE, "Environment"),
            (std::vector<std::string>{"ZPL_PORT=8788", "ZPL_REQUIRE_POLICY=1"}));
  // Each origin once per list, at the first free number; what was there stays.
  EXPECT_EQ(m.value_names(CHROME), (std::vector<std::string>{"1", "2", "3"}));
  // other.example.org was already at 1, so it is not written a second time at a new number.
  EXPECT_EQ(value(CHROME, "1"), "https://other.example.org");
  EXPECT_EQ(value(CHROME, "2"), "https://app.example.com");
  EXPECT_EQ(value(CHROME, "3"), "https://App.example.com:8443");
  // CHROME_OLD was empty, so the three origins fill 1 to 3 in the order given.
  EXPECT_EQ(value(CHROME_OLD, "1"), "https://app.example.com");
  EXPECT_EQ(value(CHROME_OLD, "2"), "https://other.example.org");
  EXPECT_EQ(value(EDGE, "3"), "https://App.example.com:8443");
  // 1 and 2 were taken, so host entries start at 3. Both app origins reduce to the one host
  // app.example.com, and other.example.org is already at 2, so exactly one value is added.
  EXPECT_EQ(m.value_names(SKIP), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(value(SKIP, "3"), "app.example.com");
  // PENDING records each value this run wrote, named by the full key path plus the value name.
  // Value 1 of CHROME was already there, so it has no record (checked at 93).
  EXPECT_EQ(value(PENDING, SKIP + "\\3"), "app.example.com");
  EXPECT_EQ(value(PENDING, CHROME + "\\2"), "https://app.example.com");
  EXPECT_FALSE(value(PENDING, CHROME + "\\1"));
  EXPECT_EQ(m.ran, expected_icacls());
  const std::string& log = m.log_files["C:\\t\\setup.log"];
  EXPECT_NE(log.find("icacls \"" + DATA + "\\agent.log\" /grant "), std::string::npos);
  // Both folders were missing, so both were made with their access list. No icacls call was needed
  // for them.
  EXPECT_EQ(m.private_made, (std::set<std::string>{"C:\\ProgramData\\Halvora", DATA}));
  // The output of each icacls run is copied into the log.
  EXPECT_NE(log.find(": exit code 0 processed 1 file\r\n"), std::string::npos);
  EXPECT_NE(log.find("Policy " + SKIP + "\\3 = app.example.com\r\n"), std::string::npos);
  EXPECT_NE(log.find("Configured.\r\n"), std::string::npos);
  // With /LOG given, nothing goes to standard error.
  EXPECT_TRUE(m.err.empty());
}

TEST_F(SetupProgram, RollbackRestoresTheMachineExactly) {
  // In the first case the folders, the config file and the service environment already exist.
  // Rollback must restore them, not delete them.
  m.state.folders.insert("C:\\ProgramData\\Halvora");
  m.state.folders.insert(DATA);
  m.state.files[CONFIG] = "old defaults";
  m.write_multi_string(SERVICE, "Environment", {"ZPL_PORT=1", "OTHER=x"});
  struct Case {
    const char* name;
    bool existing_files;
  };
  for (const Case c : {Case{"over existing files", true}, Case{"on a fresh machine", false}}) {
    SCOPED_TRACE(c.name);
    FakeMachine fresh;
    // The fresh machine needs only the Start value. Without it, /PORT would fail before anything
    // could be undone.
    FakeMachine& machine = c.existing_files ? m : fresh;
    if (!c.existing_files) machine.write_value(SERVICE, "Start", {test::REG_DWORD_TYPE, "x"});
    const FakeMachine::State before = values_of(machine.state);
    ASSERT_EQ(run(FULL, machine), EXIT_DONE);
    // This makes sure the run changed something, so the equality after rollback proves an undo and
    // not a no-op.
    EXPECT_NE(values_of(machine.state), before);
    EXPECT_EQ(run("rollback", machine), EXIT_DONE);
    EXPECT_EQ(values_of(machine.state), before);
    // CHROME_OLD did not exist before, so rollback must delete the key, not just empty it.
    EXPECT_FALSE(machine.key_exists(CHROME_OLD));
    EXPECT_FALSE(machine.key_exists(std::string(STATE_KEY)));
    // Rollback removed the undo record (STATE_KEY is gone), so a second rollback has nothing to
    // act on and still succeeds.
    EXPECT_EQ(run("rollback", machine), EXIT_DONE);  // nothing left to undo
    EXPECT_EQ(machine.out.back(), "Nothing to undo.");
  }
}

TEST_F(SetupProgram, AFailureAtAnyStepUndoesTheOthers) {
  m.state.folders.insert("C:\\ProgramData\\Halvora");
  m.state.folders.insert(DATA);
  // An existing policy file means a failed replace must bring the old contents back.
  m.state.files[POLICY] = R"({"allowed_printers": []})";
  // Each string selects the operation of the fake machine that fails. Together they cover the
  // icacls run, the log files, both JSON files and registry writes, ending with the third Firefox
  // value.
  const char* const steps[] = {
      "run icacls.exe",
      "touch ",
      "replace "
      "C:\\ProgramData\\Halvora\\PrintAgent\\zpl_agent_config",
      "replace C:\\ProgramData\\Halvora\\PrintAgent\\zpl_agent_policy",
      "write "
      "SYSTEM",
      "write Software\\Policies\\Microsoft\\Edge\\Local",
      "write Software\\Policies\\Mozilla\\Firefox\\LocalNetworkAccess\\SkipDomains\\3",
  };
  const FakeMachine::State before = values_of(m.state);
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    // fail_at is cleared right after the run, so the next iteration and the later run at 155 fail
    // only where intended.
    m.fail_at = step;
    EXPECT_EQ(run(FULL, m), EXIT_FAILED);
    m.fail_at.clear();
    EXPECT_EQ(values_of(m.state), before);
    EXPECT_NE(m.out.back().find("The configuration was undone."), std::string::npos);
  }
  // A nonzero exit code from the program that is run counts as a failure too, and everything is
  // undone.
  m.program_exit_code = 5;
  EXPECT_EQ(run(FULL, m), EXIT_FAILED);
  EXPECT_EQ(values_of(m.state), before);
}

TEST_F(SetupProgram, ABadParameterChangesNothing) {
  // The full state is copied, not values_of. A rejected parameter may not even create an empty
  // key.
  const FakeMachine::State before = m.state;
  // A prefix of 33 bits is out of range for IPv4, so validation fails before any step runs.
  EXPECT_EQ(run("configure /LOG=C:\\t\\l.log /PRINTER=10.0.0.5 /ALLOW_PRINTER=10.0.0.0/33", m),
            EXIT_BAD_PARAMETER);
  EXPECT_EQ(m.state, before);
  EXPECT_TRUE(m.ran.empty());
  // The log file is still written. It holds only the error and the closing line.
  EXPECT_EQ(
      m.log_files["C:\\t\\l.log"],
      "error: /ALLOW_PRINTER: '10.0.0.0/33' is not a printer address such as 10.0.0.5, "
      "10.0.0.6:9100, 10.0.1.0/24 or [fd00::5]:9100 (no host names; an entry without a port allows "
      "port 9100 only).\r\n"
      "Nothing was changed.\r\n");
  EXPECT_TRUE(m.err.empty());
  // The MSI's form: the same lines on standard error, for the MSI's log.
  EXPECT_EQ(run("configure PRINTER= PORT= ALLOW_ORIGIN= ALLOW_PRINTER= LOCK_ORIGINS=1", m),
            EXIT_BAD_PARAMETER);
  EXPECT_EQ(m.err, (std::vector<std::string>{
                       "error: /LOCK_ORIGINS needs the sites that stay allowed: give them with "
                       "/ALLOW_ORIGIN=https://site.",
                       "Nothing was changed."}));
  // "check" validates the same parameters. The error is the third line from the end of standard
  // output.
  EXPECT_EQ(run("check /UNKNOWN=1", m), EXIT_BAD_PARAMETER);
  EXPECT_EQ(m.out[m.out.size() - 3], "error: Unknown parameter: /UNKNOWN=1");
  EXPECT_EQ(m.state, before);
  // "check" with valid parameters succeeds and still changes nothing.
  EXPECT_EQ(run("check PRINTER=10.0.0.5 PORT= ALLOW_ORIGIN= ALLOW_PRINTER= LOCK_ORIGINS=", m),
            EXIT_DONE);
  EXPECT_EQ(m.state, before);
}

// A folder that was there before is used as it is when only the
// administrators can change it; any other is moved aside whole, never
// changed, and a new one made with the administrators' access list, as a
// missing one is. The log says which and why.
TEST_F(SetupProgram, AFolderThatWasThereIsUsedOrMovedAside) {
  const std::string PARENT = "C:\\ProgramData\\Halvora";
  // Owned by ADMINS, but the second entry lets the users' SID change the folder with the rights
  // the log quotes.
  const platform::FolderAccess users_may_write{
      "S-1-5-32-544", true, {allow("S-1-5-32-544", 0x1f01ff), allow("S-1-5-32-545", 0x100116)}};
  // The owner is an account SID. The empty list plays no part, because the owner alone
  // disqualifies the folder.
  const platform::FolderAccess a_users_own{"S-1-5-21-9-9-9-1001", true, {}};
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::map<std::string, platform::FolderAccess> access;
    std::vector<std::string> log;          // lines in this order
    std::vector<std::string> moved_files;  // where the old folder's file went
  };
  const std::string USED =
      " was there before the installation and only the Administrators can "
      "change it: it is used as it is.";
  const auto made = [](const std::string& folder) {
    return "Made the folder " + folder + ", owned by the Administrators.";
  };
  const auto moved = [](const std::string& folder, const std::string& why) {
    return "The folder " + folder +
           " was there before the installation and not only the Administrators can change it (" +
           why + "): it was moved aside to " + folder +
           ".moved-by-setup-1, as it is, and a new one is made; nothing in it is used.";
  };
  // A folder without an entry in access counts as the administrators' (second case). When the
  // parent is moved, DATA moves with it inside and both are made anew. When only DATA is writable,
  // the parent is used and only DATA moves.
  const Case cases[] = {
      {"none", {}, {}, {made(PARENT), made(DATA)}, {}},
      {"both the administrators'",
       {PARENT, DATA},
       {},
       {"The folder " + PARENT + USED, "The folder " + DATA + USED},
       {}},
      {"a user's vendor folder, with ours inside",
       {PARENT, DATA},
       {{PARENT, a_users_own}},
       {moved(PARENT, "its owner is S-1-5-21-9-9-9-1001"), made(PARENT), made(DATA)},
       {PARENT + ".moved-by-setup-1\\PrintAgent\\zpl_agent_policy.json"}},
      {"ours, with a folder inside that users may write",
       {PARENT, DATA},
       {{DATA, users_may_write}},
       {"The folder " + PARENT + USED,
        moved(DATA, "S-1-5-32-545 may change it (rights 0x00100116)"), made(DATA)},
       {DATA + ".moved-by-setup-1\\zpl_agent_policy.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine machine;
    machine.write_value(SERVICE, "Start", {test::REG_DWORD_TYPE, "x"});
    for (const std::string& folder : c.folders) machine.state.folders.insert(folder);
    // The planted policy would allow every IPv4 address if it were read. Finding it unchanged at
    // its new path shows it was moved, not used.
    if (!c.folders.empty()) machine.state.files[POLICY] = R"({"allowed_printers": ["0.0.0.0/0"]})";
    machine.access = c.access;
    ASSERT_EQ(run("configure /LOG=C:\\t\\s.log /ALLOW_ORIGIN=https://a.example.com", machine),
              EXIT_DONE);
    EXPECT_EQ(machine.ran, expected_icacls());
    const std::string& log = machine.log_files["C:\\t\\s.log"];
    // Each search starts where the last match was found, so the lines must appear in order. If one
    // is missing, at becomes npos and every later search fails as well.
    std::size_t at = 0;
    for (const std::string& line : c.log) {
      at = log.find(line + "\r\n", at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
    for (const std::string& file : c.moved_files) {
      EXPECT_EQ(machine.state.files[file], R"({"allowed_printers": ["0.0.0.0/0"]})") << file;
      // /ALLOW_ORIGIN alone writes no policy, so the new folder must not receive one.
      EXPECT_FALSE(machine.state.files.contains(POLICY)) << "nothing of it is used";
    }
    // Whatever was made is the administrators' from the start.
    for (const std::string& folder : {PARENT, DATA}) {
      // A folder counts as new exactly when its "Made the folder" line is expected. It must then
      // appear in private_made, and otherwise must not.
      const bool new_one = std::any_of(c.log.begin(), c.log.end(), [&](const std::string& line) {
        return line == made(folder);
      });
      EXPECT_EQ(machine.private_made.contains(folder), new_one) << folder;
    }
  }
}

// A folder that is kept leaves the setup owned as the agent requires of the
// policy's folder: one that TrustedInstaller or the installing administrator
// owns is given to the Administrators, whose list it keeps; one of theirs or
// SYSTEM's is left alone. The setup's rule and the agent's then agree.
TEST_F(SetupProgram, AKeptFolderEndsOwnedAsTheAgentRequires) {
  const std::string PARENT = "C:\\ProgramData\\Halvora";
  const std::string ADMINS = "S-1-5-32-544";
  const std::string TRUSTED_INSTALLER(platform::access::TRUSTED_INSTALLER_SID);
  // The installing account, which is one of the owners that must be replaced.
  const std::string OWN = m.own_account();
  const std::vector<platform::access::Entry> admins_alone{
      allow("S-1-5-18", 0x1f01ff), allow(ADMINS, 0x1f01ff), allow("S-1-5-32-545", 0x1200a9)};
  struct Case {
    std::string owner;
    bool given;
  };
  // ADMINS and S-1-5-18 are left as owners. TrustedInstaller and the installing account are
  // replaced by the Administrators.
  const Case cases[] = {
      {ADMINS, false}, {"S-1-5-18", false}, {TRUSTED_INSTALLER, true}, {OWN, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    FakeMachine machine;
    machine.write_value(SERVICE, "Start", {test::REG_DWORD_TYPE, "x"});
    machine.state.folders.insert(PARENT);
    machine.state.folders.insert(DATA);
    for (const std::string& folder : {PARENT, DATA}) {
      // Both folders get the same owner and the same list, so each case checks the parent and DATA
      // alike.
      machine.access[folder] = {c.owner, true, admins_alone};
    }
    ASSERT_EQ(run("configure /LOG=C:\\t\\s.log /ALLOW_PRINTER=10.0.0.5", machine), EXIT_DONE);
    EXPECT_TRUE(machine.private_made.empty()) << "both are kept";
    const std::string& log = machine.log_files["C:\\t\\s.log"];
    for (const std::string& folder : {PARENT, DATA}) {
      EXPECT_EQ(machine.given.contains(folder), c.given) << folder;
      // The same record, judged by the agent's rule.
      const platform::FolderAccess after = *machine.folder_access(folder);
      // nullopt means the agent's rule finds nothing wrong with the record the setup left.
      EXPECT_EQ(platform::access::why_not_administrators_only(after), std::nullopt) << folder;
      EXPECT_NE(log.find("The folder " + folder + " was there before"), std::string::npos);
    }
    const std::string note = "Its owner was " + c.owner +
                             ": it is now the Administrators, as the agent requires of the "
                             "policy's folder.";
    // The note appears only when the owner was replaced.
    EXPECT_EQ(log.find(note) != std::string::npos, c.given) << log;
  }
}

// A folder that cannot be moved aside (someone holds it open) is refused:
// nothing in it changes, the log says why, and the configuration fails and
// is undone.
TEST_F(SetupProgram, AFolderThatCannotBeMovedAsideIsRefused) {
  const std::string PARENT = "C:\\ProgramData\\Halvora";
  m.state.folders.insert(PARENT);
  m.state.files[PARENT + "\\planted.txt"] = "x";
  m.access[PARENT] = {"S-1-5-21-9-9-9-1001", true, {}};
  // held_open makes the move fail, which tests the refusal path.
  m.held_open = {PARENT};
  const FakeMachine::State before = values_of(m.state);
  EXPECT_EQ(run("configure /LOG=C:\\t\\s.log /ALLOW_PRINTER=10.0.0.5", m), EXIT_FAILED);
  EXPECT_EQ(values_of(m.state), before);
  // The failure happens before any program is run. The planted file stays where it was.
  EXPECT_TRUE(m.ran.empty());
  const std::string& log = m.log_files["C:\\t\\s.log"];
  EXPECT_NE(log.find("error: the folder " + PARENT +
                     " was there before the installation and not only the Administrators can "
                     "change it (its owner is S-1-5-21-9-9-9-1001), and it cannot be moved aside "
                     "(cannot move " +
                     PARENT +
                     ": it is being used by another process); nothing in it was changed. Close "
                     "what holds it open, or move it away as an administrator, then install "
                     "again\r\n"),
            std::string::npos)
      << log;
}

// A configuration that fails after moving a folder aside puts it back.
TEST_F(SetupProgram, ARollBackPutsAMovedFolderBack) {
  const std::string PARENT = "C:\\ProgramData\\Halvora";
  m.state.folders.insert(PARENT);
  // 1 is taken, so the move must pick 2 and leave this folder alone.
  m.state.folders.insert(PARENT + ".moved-by-setup-1");  // the next free number is taken
  m.state.files[PARENT + "\\planted.txt"] = "x";
  // Here the false field, with the empty list, is what the log calls having no access list. That
  // fails the check even though ADMINS owns the folder.
  m.access[PARENT] = {"S-1-5-32-544", false, {}};
  // The failure comes after the folder has been moved aside. Rollback must rename it back over the
  // place where the new one was made.
  m.fail_at = "replace " + POLICY;
  const FakeMachine::State before = values_of(m.state);
  EXPECT_EQ(run("configure /LOG=C:\\t\\s.log /ALLOW_PRINTER=10.0.0.5", m), EXIT_FAILED);
  EXPECT_EQ(values_of(m.state), before);
  EXPECT_NE(m.log_files["C:\\t\\s.log"].find(
                "(it has no access list, so everyone may change it): it was moved aside to " +
                PARENT + ".moved-by-setup-2,"),
            std::string::npos);
}

// A junction in place of either folder is refused before anything is
// changed there: the access lists would protect the folder it points at.
TEST_F(SetupProgram, AFolderThatIsALinkIsRefused) {
  const std::string PARENT = "C:\\ProgramData\\Halvora";
  for (const std::string& link : {PARENT, DATA}) {
    SCOPED_TRACE(link);
    FakeMachine machine;
    machine.write_value(SERVICE, "Start", {test::REG_DWORD_TYPE, "x"});
    // C:\ProgramData is listed so that only the chosen link stands in the way.
    machine.state.folders = {"C:\\ProgramData", PARENT, DATA};
    machine.links = {link};
    const FakeMachine::State before = values_of(machine.state);
    EXPECT_EQ(run("configure /ALLOW_PRINTER=10.0.0.5", machine), EXIT_FAILED);
    // The link is refused before any access change or icacls run.
    EXPECT_TRUE(machine.ran.empty());
    EXPECT_EQ(values_of(machine.state), before);
    EXPECT_NE(std::find(machine.out.begin(), machine.out.end(),
                        "error: " + link +
                            " is a link (a junction or a symbolic link), which may point at a "
                            "folder that other users can change: remove it, then install again"),
              machine.out.end());
  }
}

// ZPL_REQUIRE_POLICY=1 goes into the service's environment whenever a
// policy is written or asked for, beside what is there; it stays through
// a configuration without parameters (an MSI upgrade makes a new service)
// and goes at uninstallation.
TEST_F(SetupProgram, APolicyWrittenOrAskedForIsRequired) {
  struct Case {
    const char* parameters;
    bool required;
  };
  const Case cases[] = {
      {"/REQUIRE_POLICY", true},
      {"/ALLOW_PRINTER=10.0.0.5", true},
      {"/LOCK_ORIGINS /ALLOW_ORIGIN=https://a.example.com", true},
      {"PRINTER= PORT= ALLOW_ORIGIN= ALLOW_PRINTER= LOCK_ORIGINS= REQUIRE_POLICY=1", true},
      {"PRINTER= PORT= ALLOW_ORIGIN= ALLOW_PRINTER=10.0.0.0/24 LOCK_ORIGINS= REQUIRE_POLICY=",
       true},
      {"/ALLOW_ORIGIN=https://a.example.com", false},
      {"PRINTER=10.0.0.5 PORT= ALLOW_ORIGIN= ALLOW_PRINTER= LOCK_ORIGINS= REQUIRE_POLICY=", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    FakeMachine machine;
    machine.write_value(SERVICE, "Start", {test::REG_DWORD_TYPE, "x"});
    // The existing entry in lowercase is replaced by the upper-case one, so names are matched
    // without regard to case. OTHER=x keeps its place.
    machine.write_multi_string(SERVICE, "Environment", {"OTHER=x", "zpl_require_policy=0"});
    ASSERT_EQ(run(std::string("configure ") + c.parameters, machine), EXIT_DONE);
    const std::vector<std::string> required = {"OTHER=x", "ZPL_REQUIRE_POLICY=1"};
    const std::vector<std::string> untouched = {"OTHER=x", "zpl_require_policy=0"};
    EXPECT_EQ(machine.read_multi_string(SERVICE, "Environment"), c.required ? required : untouched);
    // /REQUIRE_POLICY alone writes no policy: the file comes by other means.
    if (std::string(c.parameters) == "/REQUIRE_POLICY") {
      EXPECT_FALSE(machine.file_exists(POLICY));
    }
  }

  // In the second part, the run is committed, and then the Environment value is deleted to stand
  // for the new service an upgrade makes. A configure with no parameters must still bring
  // ZPL_REQUIRE_POLICY=1 back, next to the port it sets.
  ASSERT_EQ(run("configure /REQUIRE_POLICY /PORT=8788", m), EXIT_DONE);
  ASSERT_EQ(run("commit", m), EXIT_DONE);
  m.delete_value(SERVICE, "Environment");  // a new service
  ASSERT_EQ(run("configure PRINTER= PORT=8788 ALLOW_ORIGIN= ALLOW_PRINTER= LOCK_ORIGINS=", m),
            EXIT_DONE);
  ASSERT_EQ(run("commit", m), EXIT_DONE);
  EXPECT_EQ(m.read_multi_string(SERVICE, "Environment"),
            (std::vector<std::string>{"ZPL_PORT=8788", "ZPL_REQUIRE_POLICY=1"}));
  // remove takes only ZPL_REQUIRE_POLICY out. ZPL_PORT stays, and the state key is deleted.
  ASSERT_EQ(run("remove", m), EXIT_DONE);
  EXPECT_EQ(m.read_multi_string(SERVICE, "Environment"), std::vector<std::string>{"ZPL_PORT=8788"});
  EXPECT_FALSE(m.key_exists(std::string(STATE_KEY)));

  FakeMachine bare;
  EXPECT_EQ(run("configure /REQUIRE_POLICY", bare), EXIT_FAILED);
  EXPECT_NE(std::find(bare.out.begin(), bare.out.end(),
                      "error: the service HalvoraPrintAgent is not installed, so "
                      "ZPL_REQUIRE_POLICY cannot be set"),
            bare.out.end());
}

TEST(SetupDataPaths, TheAgentsMachineFolder) {
  struct Case {
    std::optional<std::string> program_data;
    const char* folder;
  };
  // An empty ProgramData is treated like a missing one: both fall back to C:\ProgramData.
  const Case cases[] = {
      {"D:\\Data", "D:\\Data\\Halvora\\PrintAgent"},
      {"", "C:\\ProgramData\\Halvora\\PrintAgent"},  // as the setup .exe read it
      {std::nullopt, "C:\\ProgramData\\Halvora\\PrintAgent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program_data.value_or("(missing)"));
    FakeMachine machine;
    // The environment is cleared so that only each case's own value is seen.
    machine.environment.clear();
    if (c.program_data) machine.environment["ProgramData"] = *c.program_data;
    const DataPaths paths = data_paths(machine);
    EXPECT_EQ(paths.folder, c.folder);
    EXPECT_EQ(paths.policy, std::string(c.folder) + "\\zpl_agent_policy.json");
    EXPECT_EQ(paths.old_log, std::string(c.folder) + "\\agent.log.1");
  }
}

TEST_F(SetupProgram, PortNeedsTheService) {
  FakeMachine bare;
  EXPECT_EQ(run("configure /PORT=8788", bare), EXIT_FAILED);
  EXPECT_NE(std::find(bare.out.begin(), bare.out.end(),
                      "error: the service HalvoraPrintAgent is not installed, so /PORT cannot be "
                      "set"),
            bare.out.end());
  // The missing service is detected before the data folder is made.
  EXPECT_FALSE(bare.directory_exists(DATA));
}

TEST_F(SetupProgram, CommitKeepsAndRemoveTakesExactlyWhatWasWritten) {
  ASSERT_EQ(run(FULL, m), EXIT_DONE);
  ASSERT_EQ(run("commit", m), EXIT_DONE);
  // Commit removes the pending and undo records. The values it wrote are then kept under WRITTEN
  // with the same names.
  EXPECT_FALSE(m.key_exists(PENDING));
  EXPECT_FALSE(m.key_exists(UNDO));
  EXPECT_EQ(value(WRITTEN, SKIP + "\\3"), "app.example.com");
  EXPECT_EQ(value(WRITTEN, CHROME + "\\2"), "https://app.example.com");
  EXPECT_EQ(run("rollback", m), EXIT_DONE);  // committed: nothing to undo
  EXPECT_TRUE(m.file_exists(POLICY));

  // An upgrade with no lock-down parameters keeps the policy file; the same
  // origin again adds nothing.
  const std::string policy = m.state.files[POLICY];
  // With no lock-down parameters, the policy file is kept byte for byte. The origin is already at
  // 2, so CHROME stays at three values.
  ASSERT_EQ(run("configure /ALLOW_ORIGIN=https://app.example.com", m), EXIT_DONE);
  ASSERT_EQ(run("commit", m), EXIT_DONE);
  EXPECT_EQ(m.state.files[POLICY], policy);
  EXPECT_EQ(m.value_names(CHROME).size(), 3u);
  // New printers alone keep the lock on the sites.
  ASSERT_EQ(run("configure /ALLOW_PRINTER=10.0.0.9", m), EXIT_DONE);
  ASSERT_EQ(run("commit", m), EXIT_DONE);
  EXPECT_EQ(m.state.files[POLICY],
            R"({"allowed_origins": ["https://app.example.com", "https://other.example.org", )"
            R"("https://App.example.com:8443"], "allowed_printers": ["10.0.0.9"]})");

  // An entry that someone changed since is not ours any more.
  m.write_string(EDGE, "2", "https://changed.example.org");
  // A record left by the setup .exe before this program: the same form.
  m.write_string(CHROME, "7", "https://old.example.com");
  // A record of the same form for CHROME value 7 is honoured, and value 7 is removed along with
  // the others.
  m.write_string(WRITTEN, CHROME + "\\7", "https://old.example.com");
  // Only recorded values are removed. Other values stay, and CHROME_OLD, which held values of ours
  // alone, goes with its key. The state key and its parent key go too.
  ASSERT_EQ(run("remove /LOG=C:\\t\\u.log", m), EXIT_DONE);
  EXPECT_EQ(m.value_names(CHROME), std::vector<std::string>{"1"});
  EXPECT_EQ(value(CHROME, "1"), "https://other.example.org");
  EXPECT_EQ(m.value_names(EDGE), std::vector<std::string>{"2"});
  EXPECT_FALSE(m.key_exists(CHROME_OLD));
  EXPECT_EQ(m.value_names(SKIP), (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(m.key_exists(std::string(STATE_KEY)));
  EXPECT_FALSE(m.key_exists("Software\\Halvora"));
  // remove without /PURGE keeps both files.
  EXPECT_TRUE(m.file_exists(CONFIG));
  EXPECT_TRUE(m.file_exists(POLICY));
  EXPECT_NE(
      m.log_files["C:\\t\\u.log"].find("Removed the policy " + SKIP + "\\3 (app.example.com).\r\n"),
      std::string::npos);

  // /PURGE deletes both of the program's folders but not C:\ProgramData above them.
  ASSERT_EQ(run("remove /PURGE", m), EXIT_DONE);
  EXPECT_FALSE(m.directory_exists(DATA));
  EXPECT_FALSE(m.directory_exists("C:\\ProgramData\\Halvora"));
  EXPECT_TRUE(m.directory_exists("C:\\ProgramData"));
}

TEST_F(SetupProgram, FirefoxKeysOfOursAloneGoWhenEmpty) {
  FakeMachine clean;
  clean.write_value(SERVICE, "Start", {test::REG_DWORD_TYPE, "x"});
  ASSERT_EQ(run("configure /ALLOW_ORIGIN=https://wms.example.com", clean), EXIT_DONE);
  ASSERT_EQ(run("commit", clean), EXIT_DONE);
  EXPECT_EQ(clean.read_string(SKIP, "1"), "wms.example.com");
  ASSERT_EQ(run("remove", clean), EXIT_DONE);
  // Both Firefox keys were made by this run and hold nothing else once the value is removed, so
  // both are deleted. Their parent, which the run also created, is kept.
  EXPECT_FALSE(clean.key_exists(SKIP));
  EXPECT_FALSE(clean.key_exists(FIREFOX));
  EXPECT_TRUE(clean.key_exists("Software\\Policies\\Mozilla\\Firefox"));
}

TEST_F(SetupProgram, AConfigurationLeftUncommittedIsKept) {
  ASSERT_EQ(run(FULL, m), EXIT_DONE);
  // A second configure without a commit first keeps the earlier run: its values move into WRITTEN
  // (checked at 522).
  ASSERT_EQ(run("configure /ALLOW_ORIGIN=https://new.example.com", m), EXIT_DONE);
  EXPECT_EQ(value(WRITTEN, CHROME + "\\2"), "https://app.example.com");
  // Rollback undoes only the second run. CHROME keeps the earlier three values and loses the new
  // origin, and the policy file stays.
  EXPECT_EQ(run("rollback", m), EXIT_DONE);
  EXPECT_EQ(value(CHROME, "2"), "https://app.example.com");
  EXPECT_EQ(m.value_names(CHROME).size(), 3u);
  EXPECT_TRUE(m.file_exists(POLICY));
}

}  // namespace
}  // namespace setup
