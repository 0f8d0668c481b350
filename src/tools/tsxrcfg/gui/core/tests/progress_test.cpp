// Tool runs on a worker thread behind the progress window, against a fake window layer
// whose poster queues work for a modal loop the way an event loop does.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "tools/tsxrcfg/gui/core/gui_progress.h"
#include "tools/tsxrcfg/gui/core/tests/gui_test_windows.h"
#include "tsxr_test_tempdir.h"

namespace {

// A tool that runs until the test lets it end.
class HeldTool : public StagedToolRunner {
 public:
  std::thread::id begun_on, finished_on;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  tsxr_u32 code = 42;

  std::string begin(const ToolRun &) override {
    begun_on = std::this_thread::get_id();
    return "working";
  }
  tsxr_u32 finish(const ToolRun &) override {
    finished_on = std::this_thread::get_id();
    released.wait();
    return code;
  }
  void abandon(const ToolRun &) override { ++abandoned; }
  int abandoned = 0;
};

ToolRun some_run() { return {CommandLine("/bin/true"), {1, {}}}; }

TEST(GuiProgress, TheToolRunsOffTheGuiThreadAndTheWindowStaysUntilItsReport) {
  FakeShell shell;
  HeldTool tool;
  BackgroundToolRunner runner(&tool, &shell, &shell);
  shell.while_shown = [&](ProgressSession *s) {
    EXPECT_EQ(s->text(), "working");
    EXPECT_TRUE(runner.busy());
    // Enter, Esc and the close box are refused while the tool runs.
    EXPECT_FALSE(s->may_close());
    // A second run while this one goes is refused, not started beside it.
    EXPECT_EQ(runner.run(some_run()), TOOL_EXIT_NOT_STARTED);
    tool.release.set_value();
  };

  EXPECT_EQ(runner.run(some_run()), 42u);
  EXPECT_FALSE(runner.busy());
  EXPECT_EQ(shell.windows, 1);
  EXPECT_FALSE(shell.ended_at_once);
  EXPECT_EQ(tool.begun_on, std::this_thread::get_id());
  EXPECT_NE(tool.finished_on, std::this_thread::get_id());
}

TEST(GuiProgress, AReportBeforeTheWindowEndsItAsSoonAsItIsShown) {
  FakeShell shell;
  HeldTool tool;
  tool.code = 7;
  tool.release.set_value();
  shell.report_before_shown = true;
  BackgroundToolRunner runner(&tool, &shell, &shell);
  EXPECT_EQ(runner.run(some_run()), 7u);
  EXPECT_TRUE(shell.ended_at_once);
}

TEST(GuiProgress, AWorkerThatCannotStartGives999WithoutAWindow) {
  FakeShell shell;
  HeldTool tool;
  BackgroundToolRunner runner(&tool, &shell, &shell, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_EQ(runner.run(some_run()), TOOL_EXIT_NOT_STARTED);
  EXPECT_EQ(shell.windows, 0);
  EXPECT_FALSE(runner.busy());
  EXPECT_EQ(tool.abandoned, 1);  // the log gets the run's end
}

TEST(GuiProgress, RealToolsBehindTheWindow) {
  tsxr_test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(dir.create("gui-progress"));
  ConfigLog log([] { return std::time_t{0}; });
  ASSERT_TRUE(log.open(dir.path().string()));
  ProcessToolRunner tools(&log, [](const GuiMessage &) { return std::string("running the tool"); });
  FakeShell shell;
  BackgroundToolRunner runner(&tools, &shell, &shell);

  ToolRun exits{CommandLine(CFG_CHILD), {1, {}}};
  exits.command.add("exit").add("3");
  EXPECT_EQ(runner.run(exits), 3u);
  // A program that does not exist: 999, and the window still closes.
  ToolRun missing{CommandLine(dir.file("no-such-tool")), {1, {}}};
  EXPECT_EQ(runner.run(missing), TOOL_EXIT_NOT_STARTED);
  EXPECT_EQ(shell.windows, 2);
  const std::string logged = log.read_all();
  EXPECT_NE(logged.find(" running the tool\n" + std::string(CFG_CHILD) + " exit 3\n"), std::string::npos) << logged;
}

}  // namespace
