// The command-line programs: start and stop commands with the exit codes the configurators
// read, the administration tool, and the sample programs moving messages between processes.
#include "qm_config.h"
#include "xrm_sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts the built programs as child processes, feeds them standard input, and judges them by exit
// code and captured output. The tests then look at the registry, the file system and the queues
// from their own process to confirm what the children did. Children inherit the environment, so
// the registry root the fixture sets leads them to the same throw-away installation with QM1
// already running. Within a test the commands build on each other, so their order matters.
extern char **environ;

namespace {

// An exit code of -1 means that the program was not started or did not end by exiting, for example
// because a signal ended it. A program's own exit code is 0 to 255, so -1 matches no expected
// value.
struct RunResult {
  int exit_code = -1;
  std::string out;
};

// Runs a program of the build with the given arguments and standard input.
RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &input = "") {
  std::string path = std::string(XRM_BIN_DIR) + "/" + program;
  // The pointers in argv refer to path and copies, so both must stay alive and must not be resized
  // until the spawn has returned.
  std::vector<char *> argv{path.data()};
  std::vector<std::string> copies(args);
  for (auto &a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads its input from one pipe and writes its output to the other. Standard error is
  // not redirected and shows up with the test's own.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // Without this the child would hold the write end of its own input and would never see its end.
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends, since the read loop below ends only when no process
  // holds the write end of the output pipe.
  close(in_pipe[0]);
  close(out_pipe[1]);
  RunResult result;
  if (rc == 0) {
    // The whole input is written before any output is read, so it has to be short, such as the few
    // lines the tests pass.
    if (!input.empty() && write(in_pipe[1], input.data(), input.size()) != (ssize_t)input.size()) ADD_FAILURE();
  }
  // This gives the child end of file, also when there was no input to write.
  close(in_pipe[1]);
  char buffer[4096];
  // Output is drained before the wait: a child that filled the pipe would block on its write and
  // never exit.
  for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, (size_t)n);
  close(out_pipe[0]);
  int status = 0;
  if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// Counts the places where what begins in text. The search moves on by one character, so matches
// may overlap: "aa" is found twice in "aaa".
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using XrCommands = QmSandbox;

// The rows are one sequence, not independent cases. QM1 runs from the fixture, so the first start
// is refused, and each later code depends on the state the rows before it left. The command server
// is running again when endxrm stops QM1, which is what the check after the loop relies on.
TEST_F(XrCommands, StartAndStopCommandsReportTheirStatesInExitCodes) {
  struct Step {
    const char *program;
    std::vector<std::string> args;
    int exit_code;
  } steps[] = {
      {"strxrm", {"QM1"}, xrm::kAdminAlreadyRunning},
      {"strxrcsv", {"QM1"}, 0},
      {"strxrcsv", {"QM1"}, xrm::kAdminCmdServerState},
      {"endxrcsv", {"QM1"}, 0},
      {"endxrcsv", {"QM1"}, xrm::kAdminCmdServerState},
      {"strxrcsv", {"QM1"}, 0},
      {"endxrm", {"-z", "-i", "QM1"}, 0},
      {"endxrm", {"-z", "-i", "QM1"}, xrm::kAdminNotAvailable},
      {"strxrcsv", {"QM1"}, xrm::kAdminNotAvailable},
      {"strxrm", {"QM1"}, 0},
      {"strxrm", {"NOSUCH"}, xrm::kAdminNotExists},
      {"endxrm", {}, xrm::kAdminFailed},
  };
  for (const Step &s : steps) {
    // One row has no arguments, so the last one is read only if there is one.
    SCOPED_TRACE(s.program + std::string(" ") + (s.args.empty() ? "" : s.args.back()));
    EXPECT_EQ(run(s.program, s.args).exit_code, s.exit_code);
  }
  // The stop left the command server stopped; the status lives where the tools read it.
  EXPECT_TRUE(xrm::qm_running(kQm));
  EXPECT_FALSE(xrm::command_server_running(kQm));
  EXPECT_EQ(xrm::reg_get_string("Status\\QueueManager\\QM1\\QueueManagerStatus", "CurrentStatus"), "Running");
}

TEST_F(XrCommands, SamplesMoveMessagesBetweenProcesses) {
  ASSERT_EQ(run("xrmadmin", {"create-qm", "QM.TWO"}).exit_code, 0);
  ASSERT_EQ(run("xrmadmin", {"define", "QM.TWO", "LINES.Q"}).exit_code, 0);
  // The dot of the name becomes an exclamation mark in the registry key, while the Name value
  // keeps the real spelling.
  EXPECT_EQ(xrm::reg_get_string("Configuration\\QueueManager\\QM!TWO", "Name"), "QM.TWO");
  ASSERT_EQ(run("strxrm", {"QM.TWO"}).exit_code, 0);

  EXPECT_EQ(run("xrsput", {"LINES.Q", "QM.TWO"}, "first line\nsecond line\n").exit_code, 0);
  // Browsing leaves both messages on the queue for the get further down.
  RunResult browsed = run("xrsbrowse", {"LINES.Q", "QM.TWO"});
  EXPECT_EQ(browsed.exit_code, 0);
  EXPECT_EQ(count(browsed.out, "Body      : 'first line'"), 1u) << browsed.out;
  EXPECT_EQ(count(browsed.out, "Body      : 'second line'"), 1u);
  // The format is printed at its full eight characters, five letters and three blanks.
  EXPECT_EQ(count(browsed.out, "Format    : 'XRSTR   '"), 2u);

  RunResult got = run("xrsget", {"LINES.Q", "QM.TWO"});
  EXPECT_EQ(got.exit_code, 0);
  // The lines come out in the order they were put.
  EXPECT_LT(got.out.find("'first line'"), got.out.find("'second line'"));
  EXPECT_EQ(count(run("xrsget", {"LINES.Q", "QM.TWO"}).out, "Message "), 0u) << "the get took them all";

  EXPECT_EQ(run("xrsput", {"NO.SUCH.Q", "QM.TWO"}, "x\n").exit_code, 1);
  ASSERT_EQ(run("endxrm", {"QM.TWO"}).exit_code, 0);
  EXPECT_EQ(run("xrsget", {"LINES.Q", "QM.TWO"}).exit_code, 1) << "a stopped queue manager refuses connects";
}

TEST_F(XrCommands, InstallPutsTheCommandsWhereTheConfiguratorsRunThem) {
  // A second folder beside the fixture's own installation, so the registry values checked below
  // must have changed to pass.
  const auto dir = sandbox_ / "installed";
  ASSERT_EQ(run("xrmadmin", {"install", dir.string(), "--level", "6.0"}).exit_code, 0);
  EXPECT_EQ(xrm::install_dir(), dir.string());
  // The fixture installed level 5.30, so 6 can only come from the --level argument.
  EXPECT_EQ(xrm::reg_get_dword("", "XRServerVersion"), 6u);
  EXPECT_EQ(xrm::reg_get_string("Components", "Server"), "Installed");
  for (const char *name : {"strxrm", "endxrm", "strxrcsv", "endxrcsv"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / "bin" / name)) << name;
  }
  // The libraries are real files of their own, which a swap can rename and replace.
  for (const char *name : {"libxrm.so.1", "libxric32.so.1"}) {
    const auto file = dir / "lib" / name;
    // symlink_status does not follow links, so a symbolic link to the build's library would fail
    // here.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << file;
    EXPECT_EQ(std::filesystem::file_size(file), std::filesystem::file_size(std::filesystem::path(XRM_LIB_DIR) / name))
        << file;
  }
}

TEST_F(XrCommands, ClientSamplesMoveMessagesThroughTheClientLibrary) {
  ASSERT_EQ(run("xrsputc", {kQueue, kQm}, "by client\n").exit_code, 0);
  const RunResult got = run("xrsgetc", {kQueue, kQm});
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_NE(got.out.find("'by client'"), std::string::npos) << got.out;
  // The depth is asked for outside the client library, which confirms that the get removed the
  // message.
  EXPECT_EQ(depth(kQueue), 0u);
}

TEST_F(XrCommands, AdministrationRefusesWhatWouldLoseOrBreakSomething) {
  // No queue manager is named, so the sample uses the default one, which the fixture made QM1.
  // This message is what the refused delete, the depth in the listing and the purge below depend
  // on.
  ASSERT_EQ(run("xrsput", {kQueue}, "keep me\n").exit_code, 0);
  EXPECT_EQ(run("xrmadmin", {"delete", kQm, kQueue}).exit_code, 1) << "a queue with messages needs --purge";
  EXPECT_EQ(run("xrmadmin", {"delete-qm", kQm}).exit_code, xrm::kAdminInUse);
  EXPECT_EQ(run("xrmadmin", {"define", kQm, "A.Q", "--type", "alias"}).exit_code, 1);
  EXPECT_EQ(run("xrmadmin", {"define", kQm, kQueue}).exit_code, 1) << "exists already";
  EXPECT_EQ(run("xrmadmin", {"create-qm", "BAD NAME"}).exit_code, 1);
  // Names the middleware does not allow.
  for (const std::vector<std::string> &define :
       std::vector<std::vector<std::string>>{{"BAD'Q"},
                                             {"BAD;Q"},
                                             {"BAD Q"},
                                             {"Q\xc3\xa9"},
                                             {"Q-1"},
                                             {std::string(49, 'Q')},
                                             {""},
                                             {"ALIAS.Q", "--type", "alias", "--target", "T;ARGET"},
                                             {"REMOTE.Q", "--type", "remote", "--rqmname", "QM\"2"}}) {
    // Each row follows "define QM1", so it can be a bare name or a name with its options. Targets
    // and remote names are held to the same rules as queue names.
    std::vector<std::string> args = {"define", kQm};
    args.insert(args.end(), define.begin(), define.end());
    EXPECT_EQ(run("xrmadmin", args).exit_code, 1) << testing::PrintToString(define);
  }
  // A.Q can be defined now because the alias refused above, which had no target, left nothing
  // behind.
  for (const char *name : {"Az09./_%", "A.Q"}) EXPECT_EQ(run("xrmadmin", {"define", kQm, name}).exit_code, 0) << name;
  // 48 characters is the longest name accepted; the 49 in the table were refused.
  EXPECT_EQ(run("xrmadmin", {"define", kQm, std::string(48, 'Q')}).exit_code, 0);
  EXPECT_EQ(run("xrmadmin", {"set-level", "6.0"}).exit_code, 0);
  EXPECT_EQ(xrm::reg_get_dword("", "XRServerVersion"), 6u);
  EXPECT_EQ(xrm::reg_get_dword("", "XRServerRelease"), 0u);

  RunResult list = run("xrmadmin", {"list", kQm});
  // The refused deletes did not touch the message.
  EXPECT_NE(list.out.find("depth 1"), std::string::npos) << list.out;
  EXPECT_EQ(run("xrmadmin", {"delete", kQm, kQueue, "--purge"}).exit_code, 0);
  // The same delete-qm that was refused as in use succeeds once the queue manager is stopped, and
  // takes the data folder with it.
  ASSERT_EQ(run("endxrm", {kQm}).exit_code, 0);
  EXPECT_EQ(run("xrmadmin", {"delete-qm", kQm}).exit_code, 0);
  EXPECT_FALSE(xrm::qm_defined(kQm));
  EXPECT_FALSE(std::filesystem::exists(xrm::qm_data_dir(kQm)));
}

}  // namespace
