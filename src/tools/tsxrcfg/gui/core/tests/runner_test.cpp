// The tool runner: the run between its banners in the log, the password handed over
// beside the vector and masked in the log, the tool's output in the log, the exit code,
// and 999 for a program that cannot be started.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "tools/tsxrcfg/common/cfg_tool.h"
#include "tools/tsxrcfg/gui/core/gui_runner.h"
#include "trace/tsxr_msgs.h"
#include "ts_svc.h"
#include "tsxr_test_files.h"
#include "tsxr_test_plant.h"
#include "tsxr_test_tempdir.h"

namespace {

// Real child processes are run through ProcessToolRunner, and the tests read back both the exit
// code and the text that ConfigLog collected. The fixture fixes the clock and the progress text,
// so whole log lines can be compared exactly. Further tests open the log where another user has
// planted something under its name, run a tool with a log that was not opened, and turn message
// ids into the text the user sees.
class GuiRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);  // the stamps below are in UTC
    // Makes the C library take up the new TZ now; not every time conversion function has to read
    // it again by itself.
    tzset();
    ASSERT_NO_FATAL_FAILURE(dir_.create("gui-runner"));
    ASSERT_TRUE(log_.open(dir_.path().string()));
  }

  // Puts the message id into the text, so a log line shows which message was used: id 7 gives
  // "progress 7".
  static std::string text_of(const GuiMessage &m) { return "progress " + std::to_string(m.id); }

  tsxr_test::TempDir dir_;
  // Three days plus 3661 seconds, which is 1 hour, 1 minute and 1 second: the fourth day at
  // 01:01:01, logged as "04-01:01:01".
  ConfigLog log_{[] { return std::time_t{86400 * 3 + 3661}; }};
  // Declared after log_, so it is destroyed first and does not outlive the log it points to.
  ProcessToolRunner runner_{&log_, text_of};
};

TEST_F(GuiRunnerTest, PasswordReachesTheToolOverThePipeAndTheLogShowsTheMask) {
  const std::string out = dir_.file("secret.out");
  ToolRun run{CommandLine(CFG_CHILD), {42, {}}};
  run.command.add("secret").add("-admin_pwd").add(out);
  // The space in the password shows that it arrives whole and is not split into two arguments.
  run.command.add_piped_secret("-admin_pwd", "s3cr3t pw");

  EXPECT_EQ(runner_.run(run), TOOL_EXIT_SUCCESS);
  const std::string got = tsxr_test::read_file(out);
  EXPECT_EQ(got.substr(0, got.find('\n')), "s3cr3t pw");
  const std::string logged = log_.read_all();
  // Searches for the part before the space, so a password logged in pieces would be found too.
  EXPECT_EQ(logged.find("s3cr3t"), std::string::npos);
  EXPECT_NE(logged.find(" -admin_pwd ********\n"), std::string::npos) << logged;
}

TEST_F(GuiRunnerTest, LogHoldsBannersProgressCommandAndToolOutputInOrder) {
  ToolRun run{CommandLine(CFG_CHILD), {7, {}}};
  run.command.add("echo").add("hello");
  EXPECT_EQ(runner_.run(run), TOOL_EXIT_SUCCESS);

  const std::string rule(80, '>');
  const std::string logged = log_.read_all();
  // Both banners use the same rule of 80 characters; the first character of the next line tells
  // them apart, "<" at the start of a run and ">" at its end.
  const size_t start = logged.find("\n" + rule + "\n<   ");
  const size_t line = logged.find("\n04-01:01:01 progress 7\n");  // day 4 of 1970, 01:01:01 UTC
  const size_t command = logged.find(std::string(CFG_CHILD) + " echo hello\n");
  const size_t output = logged.find("out:hello");
  const size_t end = logged.find("\n" + rule + "\n>   ");
  ASSERT_NE(start, std::string::npos) << logged;
  ASSERT_NE(end, std::string::npos) << logged;
  // The three positions in between need no check of their own: npos is the largest size_t, so a
  // text that was not found breaks one of these comparisons.
  EXPECT_LT(start, line);
  EXPECT_LT(line, command);
  EXPECT_LT(command, output);
  EXPECT_LT(output, end);
  EXPECT_NE(logged.find("err:hello"), std::string::npos);
}

TEST_F(GuiRunnerTest, ExitCodesComeBackAndAMissingProgramGives999WithItsReasonLogged) {
  ToolRun fails{CommandLine(CFG_CHILD), {1, {}}};
  fails.command.add("exit").add("2");
  EXPECT_EQ(runner_.run(fails), 2u);

  ToolRun mapped{CommandLine(CFG_CHILD), {1, {}}};
  mapped.command.add("exit").add("64");
  // Exit code 64 is turned into a message id, while the 2 above comes back as it is.
  EXPECT_EQ(runner_.run(mapped), TSXR_XRT(2400));

  ToolRun missing{CommandLine(dir_.file("no-such-tool")), {1, {}}};
  EXPECT_EQ(runner_.run(missing), TOOL_EXIT_NOT_STARTED);
  // The tool wrote nothing: the log names the program that did not start, and why.
  const std::string logged = log_.read_all();
  const std::string reason =
      "\n04-01:01:01 progress " + std::to_string(GUI_MSG_NOT_STARTED) + " (No such file or directory)\n";
  // The log already holds two earlier runs, so the search goes backwards to reach the last one.
  const size_t said = logged.rfind(reason);
  ASSERT_NE(said, std::string::npos) << logged;
  EXPECT_LT(logged.rfind(dir_.file("no-such-tool") + "\n"), said);
  // The end banner must start exactly where the reason ends, so nothing else is logged between
  // them.
  EXPECT_EQ(logged.find("\n" + std::string(80, '>') + "\n>   ", said), said + reason.size());
  // For a program that did not start, the message takes its name from the run; another code
  // becomes the message id itself, without arguments.
  EXPECT_EQ(gui_run_failure(missing, TOOL_EXIT_NOT_STARTED),
            (GuiMessage{GUI_MSG_NOT_STARTED, {dir_.file("no-such-tool")}}));
  EXPECT_EQ(gui_run_failure(missing, 2), (GuiMessage{2, {}}));
}

// What a user without rights planted under the log's name in a shared log folder gives way to
// the log of the GUI, which runs as root.
TEST(GuiLogInASharedFolder, WhatNobodyPlantedUnderTheLogsNameGivesWayToRootsLog) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "planting as nobody needs root";
  tsxr_test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(dir.create("gui-log"));
  // Another user needs search permission on the parent folder to reach the shared one inside it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::filesystem::path shared = dir.path() / "log", target = dir.path() / "root-only";
  ASSERT_NO_FATAL_FAILURE(tsxr_test::make_shared_folder(shared));
  tsxr_test::write_file(target, "root's");
  const std::filesystem::path log = shared / GUI_LOG_FILE;
  for (const auto &c : tsxr_test::kPlantCases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous round left, so that nobody can plant under the name again. In the
    // first round there is nothing to remove, which is no error.
    std::filesystem::remove(log);
    ASSERT_NO_FATAL_FAILURE(tsxr_test::plant_as_nobody(log, c.kind, target));
    ConfigLog config_log;
    EXPECT_TRUE(config_log.open(shared.string()));
    // Reading this line back proves that the opened log really takes text, beyond open() returning
    // true.
    config_log.write_line("-config -admin_id chiefadm");
    EXPECT_NE(config_log.read_all().find("-config -admin_id chiefadm\n"), std::string::npos);
    config_log.close();
    ASSERT_NO_FATAL_FAILURE(tsxr_test::expect_taken_back(log, target, "root's"));
    struct stat st{};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by the owner only";
  }
}

// A log that was not opened must not stop a tool: the run still returns its exit code, and reading
// the log gives an empty text.
TEST(GuiRunnerNoLog, ToolsRunWithoutALog) {
  ConfigLog closed;
  ProcessToolRunner runner(&closed, [](const GuiMessage &) { return std::string("x"); });
  ToolRun run{CommandLine(CFG_CHILD), {1, {}}};
  run.command.add("exit").add("0");
  EXPECT_EQ(runner.run(run), TOOL_EXIT_SUCCESS);
  EXPECT_EQ(closed.read_all(), "");
}

}  // namespace

namespace {

TEST(GuiMessageText, CatalogTextWithArgumentsOrTheFallback) {
  int status = 0;  // the table that serviceability start-up defines
  ts_msg_define_msg_table(reinterpret_cast<const ts_msg_entry_t *>(tsxr_msgs_xrt), tsxr_msgs_xrt_count, &status);
  // The catalog texts expected below come from this table, so the test ends here if it could not
  // be defined.
  ASSERT_EQ(status, 0);
  EXPECT_EQ(gui_message_text({TSXR_XRT(2104), {"QM1", "dom1"}}),
            "KLXDT2104W   The queue manager QM1 already exists for domain dom1 in the protected object space.");
  // The exit code for a tool that did not start has no catalog entry, so the fallback text
  // appears; GUI_MSG_NOT_STARTED is the id that has a text and names the program.
  EXPECT_EQ(gui_message_text({TOOL_EXIT_NOT_STARTED, {}}), CFG_TEXT_NO_MESSAGE);
  EXPECT_EQ(gui_message_text({GUI_MSG_NOT_STARTED, {"/opt/tsxr/bin/tsxrjmscfg"}}),
            "KLXDT2092E   The configuration program could not start the program /opt/tsxr/bin/tsxrjmscfg.");
  // The JRE list's failures send the user to the log, as the other tasks' failures do.
  for (const GuiMessage &m : {GuiMessage{TSXR_XRT(2830), {}}, GuiMessage{TSXR_XRT(2836), {"/opt/jre"}}})
    EXPECT_NE(gui_message_text(m).find("\n Refer to the configuration log for more information."), std::string::npos)
        << m.id;
}

}  // namespace
