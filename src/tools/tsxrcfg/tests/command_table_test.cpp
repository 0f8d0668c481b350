// Every command line one of the product's programs starts another of them with: one table of
// (caller, callee, arguments), each line built by the caller's own code and fed, with the
// password handed over as the caller hands it, to the callee's own parser (callee_parser.cpp).
// The middleware's commands, the runtime's tools and the Java classes are run for real by
// cli_xr_commands_test, cli_ssl_test and cli_jms_test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/tsxrcfg/cli/cli_programs.h"
#include "tools/tsxrcfg/cli/common/cli_commands.h"
#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/gui/core/gui_command.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace fs = std::filesystem;

namespace {

// Proves that a command line built by one program is accepted by the program it starts, and
// understood as meant. Each row calls the caller's own builder, of() reduces the result to
// arguments and secrets, and parse() runs them under the callee's name and collects what its
// parser took. The expected items are then looked for in that output. A second test sends lines
// that do not fit, to show that the parsers can say no. The fixture must have made the links and
// filled in the callers' values before a command is built or run.
const char kAdmin[] = "sec master";
// Holds spaces, a semicolon and a word that looks like an option. If it were split or went through
// a shell on its way, it would cut the command short or add a second action, -config.
const char kPassword[] = "pa ss;w0rd -config";

// The form both kinds of builders are brought to. Secrets stay apart from the arguments, so that
// the test can search the arguments for the password and still hand it over.
struct Command {
  std::vector<std::string> argv;
  std::vector<CfgSecret> secrets;
};

// One overload for the GUI's runs and one for the configurators' commands, so that the rows can be
// written alike.
Command of(const ToolRun &run) { return {run.command.argv(), run.command.secrets()}; }
Command of(const CliCommand &c) { return {c.argv, c.secrets}; }

struct Line {
  const char *caller;
  const char *callee;
  // Called only when the loop reaches the row. The lambdas hold references to the test's locals,
  // so a row must not outlive the test body.
  std::function<Command()> build;
  std::vector<std::string> parsed;  // what the callee's parser must have taken, one item a line
};

class CommandTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tmp_.create("cmd-table"));
    dir_ = tmp_.path();
    for (const char *callee : {"tsxrsvrcfg", "tsxrclientcfg", "tsxrjmscfg", "xr2ts", "tsxrcfg0", "dllswap"}) {
      fs::create_directories(dir_ / "bin");
      // The parser program chooses its parser by the base name it was started under, so six links
      // to one binary stand for six tools.
      fs::create_symlink(CALLEE_PARSER, dir_ / "bin" / callee);
    }
    // A Java runtime's home, as the JMS configurator checks it.
    jre_ = (dir_ / "jre").string();
    fs::create_directories(dir_ / "jre/lib");
    tsxr_test::write_file(dir_ / "jre/bin/java", "#!/bin/sh\nexit 0\n");
    // A file written as text is not executable, and a runtime's java has to be.
    chmod((dir_ / "jre/bin/java").c_str(), 0755);

    gui_.install_path = dir_.string();
    gui_.host = "ps.example";
    gui_.port = "7135";
    gui_.admin_id = kAdmin;
    gui_.password = kPassword;
    gui_.domain = "dom1";
    gui_.jre_path = jre_;

    cli_.program = &cli_svr_program();
    cli_.options = cli_.program->options;
    cli_.install_path = dir_.string();
    // Sets the options as if the server configurator had parsed them from its own command line.
    // -errorq is left out on purpose of the check: the DEAD.QUEUE expected when a queue manager is
    // created must then come from the builder itself.
    for (const auto &[name, value] :
         {std::pair{"-admin_id", kAdmin}, {"-admin_pwd", kPassword}, {"-qm", "QM.A"}, {"-domain", "dom1"}})
      for (CliOption &o : cli_.options)
        if (o.name == std::string(name)) o.given = 1, o.value = value;
  }

  // The callee's parse of the command: its exit status and what it took.
  std::pair<int, std::string> parse(const Command &c) {
    const std::string out = (dir_ / "parsed").string();
    // The same file serves each command, so O_TRUNC is needed to keep one command's output from
    // satisfying the next one's checks.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // Starts at a value the parser program never returns, so a command that was not run looks
    // neither accepted (0) nor refused (1).
    int status = -1;
    // The 1 expected here says that the command ran. The callee's verdict arrives separately in
    // status.
    EXPECT_EQ(cfg_run_and_wait(c.argv, &status, CfgRunIo{nullptr, &fd, &fd}, c.secrets), 1);
    close(fd);
    return {status, tsxr_test::read_file(out)};
  }

  tsxr_test::TempDir tmp_;
  fs::path dir_;
  std::string jre_;
  GuiValues gui_;
  CliRun cli_;
};

TEST_F(CommandTable, EachLineIsTakenByTheCalleesOwnParser) {
  // The configurators call the credentials -admin_id and -admin_pwd, while xr2ts and tsxrcfg0 call
  // them -admin and -password. A row using the wrong pair would fail, so each set has its own
  // expected items.
  const std::string pwd = std::string("-admin_pwd ") + kPassword, admin_id = std::string("-admin_id ") + kAdmin;
  const std::string password = std::string("-password ") + kPassword, admin = std::string("-admin ") + kAdmin;
  GuiValues &g = gui_;
  const CliRun &r = cli_;
  // The expected items are what the parser program prints, an option, a space and the value. That
  // is why "-create " ends in a space: its value is empty. Only the listed items are demanded, so
  // something extra that a parser took goes unnoticed. The client's dllswap rows reuse the
  // server's run, because the library follows from the component name passed in: "server" leads to
  // libxrm.so.1 and "cclient" to libxric32.so.1.
  const std::vector<Line> table = {
      // The GUI and the configurators it runs.
      {"tsxrcfg",
       "tsxrsvrcfg",
       [&] { return of(gui_svr_config(g)); },
       {"action config", admin_id, pwd, "-policysvr ps.example:7135", "-domain dom1"}},
      {"tsxrcfg",
       "tsxrsvrcfg",
       [&] { return of(gui_svr_unconfig(g)); },
       {"action unconfig", admin_id, pwd, "-policysvr ps.example:7135"}},
      {"tsxrcfg", "tsxrsvrcfg", [&] { return of(gui_svr_enable(g)); }, {"action enable"}},
      {"tsxrcfg", "tsxrsvrcfg", [&] { return of(gui_svr_disable(g)); }, {"action disable"}},
      {"tsxrcfg",
       "tsxrsvrcfg",
       [&] { return of(gui_svr_add_qmgr(g, "QM.A", "ERR.Q")); },
       {"action add", admin_id, pwd, "-qm QM.A", "-errorq ERR.Q", "-domain dom1"}},
      {"tsxrcfg",
       "tsxrsvrcfg",
       [&] { return of(gui_svr_update_qmgr(g, "QM/B")); },
       {"action update", admin_id, pwd, "-qm QM/B", "-domain dom1"}},
      {"tsxrcfg",
       "tsxrsvrcfg",
       [&] { return of(gui_svr_delete_qmgr(g, "QM1")); },
       {"action delete", admin_id, pwd, "-qm QM1", "-domain dom1"}},
      {"tsxrcfg",
       "tsxrclientcfg",
       [&] { return of(gui_client_config(g)); },
       {"action config", admin_id, pwd, "-policysvr ps.example:7135", "-domain dom1"}},
      {"tsxrcfg", "tsxrclientcfg", [&] { return of(gui_client_unconfig(g)); }, {"action unconfig", admin_id, pwd}},
      {"tsxrcfg", "tsxrclientcfg", [&] { return of(gui_client_enable(g)); }, {"action enable"}},
      {"tsxrcfg", "tsxrclientcfg", [&] { return of(gui_client_disable(g)); }, {"action disable"}},
      {"tsxrcfg",
       "tsxrjmscfg",
       [&] { return of(gui_jms_config(g)); },
       {"action config", "-java_home " + jre_, admin_id, pwd, "-policysvr ps.example:7135", "-domain dom1"}},
      {"tsxrcfg",
       "tsxrjmscfg",
       [&] { return of(gui_jms_unconfig(g)); },
       {"action unconfig", "-java_home all", admin_id, pwd}},
      {"tsxrcfg", "tsxrjmscfg", [&] { return of(gui_jms_enable(g)); }, {"action enable"}},
      {"tsxrcfg", "tsxrjmscfg", [&] { return of(gui_jms_disable(g)); }, {"action disable"}},
      {"tsxrcfg", "tsxrjmscfg", [&] { return of(gui_jms_addjre(g, jre_)); }, {"action addjre", "-java_home " + jre_}},
      {"tsxrcfg", "tsxrjmscfg", [&] { return of(gui_jms_remjre(g, jre_)); }, {"action remjre", "-java_home " + jre_}},
      {"tsxrcfg",
       "xr2ts",
       [&] { return of(gui_qmgr_exists(&g, "QM?B")); },
       {"action existsqm", admin, password, "-qm QM?B", "-domain dom1"}},
      // The server configurator and the object-space tools.
      {"tsxrsvrcfg",
       "tsxrcfg0",
       [&] { return of(cli_objspace_command(r, true)); },
       {"action config", admin, password, "-domain dom1"}},
      {"tsxrsvrcfg",
       "tsxrcfg0",
       [&] { return of(cli_objspace_command(r, false)); },
       {"action unconfig", admin, password, "-domain dom1"}},
      {"tsxrsvrcfg",
       "xr2ts",
       [&] { return of(cli_qmgr_command(r, CliQmgrCommand::exists)); },
       {"action existsqm", admin, password, "-qm QM.A", "-domain dom1"}},
      {"tsxrsvrcfg",
       "xr2ts",
       [&] { return of(cli_qmgr_command(r, CliQmgrCommand::create)); },
       {"action config", admin, password, "-qm QM.A", "-errorq DEAD.QUEUE", "-create ", "-domain dom1"}},
      {"tsxrsvrcfg",
       "xr2ts",
       [&] { return of(cli_qmgr_command(r, CliQmgrCommand::resync)); },
       {"action config", admin, password, "-qm QM.A", "-domain dom1"}},
      {"tsxrsvrcfg",
       "xr2ts",
       [&] { return of(cli_qmgr_command(r, CliQmgrCommand::remove)); },
       {"action unconfig", admin, password, "-qm QM.A", "-domain dom1"}},
      // The library swap.
      {"tsxrsvrcfg",
       "dllswap",
       [&] { return of(cli_dllswap_command(r, "-config", "server")); },
       {"action config", "library libxrm.so.1"}},
      {"tsxrsvrcfg",
       "dllswap",
       [&] { return of(cli_dllswap_command(r, "-unconfig", "server")); },
       {"action unconfig", "library libxrm.so.1"}},
      {"tsxrclientcfg",
       "dllswap",
       [&] { return of(cli_dllswap_command(r, "-config", "cclient")); },
       {"action config", "library libxric32.so.1"}},
      {"tsxrclientcfg",
       "dllswap",
       [&] { return of(cli_dllswap_command(r, "-unconfig", "cclient")); },
       {"action unconfig", "library libxric32.so.1"}},
  };
  for (const Line &line : table) {
    const Command c = line.build();
    SCOPED_TRACE(std::string(line.caller) + " -> " + line.callee + ": " + cfg_masked_command_line(c.argv));
    // Ends the test before argv[0] is read from an empty list.
    ASSERT_FALSE(c.argv.empty());
    EXPECT_EQ(fs::path(c.argv[0]).filename(), line.callee);
    // Searches inside each argument, so a password joined to its option would be found too.
    for (const std::string &arg : c.argv) EXPECT_EQ(arg.find(kPassword), std::string::npos) << "on the command line";
    const auto [status, parsed] = parse(c);
    EXPECT_EQ(status, 0) << parsed;
    // The added newline makes the value end where expected: "-qm QM.A" does not match an output
    // line "-qm QM.AB".
    for (const std::string &item : line.parsed)
      EXPECT_NE(parsed.find(item + "\n"), std::string::npos) << item << "\n" << parsed;
  }
}

// The parsers refuse the command lines that the faults of before sent: the table's test sees
// a broken contract.
TEST_F(CommandTable, TheParsersRefuseWhatDoesNotFitThem) {
  const std::string bin = (dir_ / "bin").string();
  // The secret's name must be the option the callee knows, so the configurator gets one list and
  // the object-space tools the other.
  const std::vector<CfgSecret> admin_pwd = {{"-admin_pwd", kPassword}}, password = {{"-password", kPassword}};
  // Apart from its one misfit each line is meant to be in order, so that the refusal can be put
  // down to it. The dllswap line names no library to act on.
  const std::vector<Command> refused = {
      // A configurator's password handed over without -admin_pwd on the command line.
      {{bin + "/tsxrsvrcfg", "-unconfig", "-admin_id", kAdmin, "-policysvr", "ps:1"}, admin_pwd},
      // tsxrcfg0 takes no queue manager.
      {{bin + "/tsxrcfg0", "-config", "-admin", kAdmin, "-qm", "QM.A"}, password},
      // A queue-manager name longer than the middleware allows.
      {{bin + "/xr2ts", "-unconfig", "-admin", kAdmin, "-qm", std::string(49, 'Q')}, password},
      {{bin + "/dllswap", "-config"}, {}},
  };
  for (const Command &c : refused) {
    SCOPED_TRACE(cfg_masked_command_line(c.argv));
    // Exactly 1, and not just any failure: the parser program exits with 2 for a name it does not
    // know, so a broken link name cannot pass as a refusal.
    EXPECT_EQ(parse(c).first, 1);
  }
}

}  // namespace
