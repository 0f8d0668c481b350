// Start-up: the middleware level gate and what is read from the registry.
#include <gtest/gtest.h>

#include <vector>

#include <algorithm>
#include <string>

#include "config/tsxr_compat.h"
#include "tools/tsxrcfg/common/cfg_qmgr.h"
#include "tools/tsxrcfg/gui/core/gui_startup.h"
#include "tools/tsxrcfg/gui/core/gui_tasks.h"
#include "tsxr_test_install.h"
#include "tsxr_test_registry.h"

namespace {

// Checks start-up from two sides. The level gate is called directly with version and release
// numbers, while the registry readers run against keys that each fixture test writes beforehand.
// The fixture creates its install sandbox before every test and calls tsxr_free_ts_runtime on both
// sides of it. Within one test the keys add up, so the order of writes and reads matters.
TEST(GuiStartup, MiddlewareLevelGate) {
  struct Case {
    tsxr_u32 version, release;
    bool ok, api_mode;
    tsxr_u32 recorded_release;
  };
  // 5.21 is the lowest level accepted and 5.30 the first with the API exit mode. 6.0 passes too
  // but is recorded as 5.30, so later code sees no version other than 5.
  const std::vector<Case> cases = {
      {5, 20, false, true, 30}, {5, 21, true, false, 21}, {5, 29, true, false, 29},
      {5, 30, true, true, 30},  {6, 0, true, true, 30},   {4, 99, false, true, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << "." << c.release);
    GuiStartup s;
    EXPECT_EQ(gui_middleware_level(c.version, c.release, &s), c.ok);
    // A refused level is judged by the return value alone; the other columns of the 5.20 and 4.99
    // rows are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(s.api_exit_mode, c.api_mode);
    EXPECT_EQ(s.version, 5u);
    EXPECT_EQ(s.release, c.recorded_release);
  }
}

class GuiStartupRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    tsxr_free_ts_runtime();
    // A fatal failure inside create only leaves create. The wrapper makes SetUp stop as well, and
    // the test body is then skipped.
    ASSERT_NO_FATAL_FAILURE(install_.create("gui-startup"));
  }
  void TearDown() override { tsxr_free_ts_runtime(); }
  // May be called again in the same test: the later level replaces the earlier one.
  void middleware(tsxr_u32 version, tsxr_u32 release) {
    tsxr_test::set_string(GUI_XR_KEY, "FilePath", "/opt/xr");
    tsxr_test::set_dword(GUI_XR_KEY, "XRServerVersion", version);
    tsxr_test::set_dword(GUI_XR_KEY, "XRServerRelease", release);
  }
  tsxr_test::InstallSandbox install_;
};

TEST_F(GuiStartupRegistry, ReadsPathsAndInstalledParts) {
  middleware(5, 21);
  tsxr_test::set_string(GUI_XR_COMPONENTS_KEY, "Server", "Installed");
  tsxr_test::set_string(GUI_XR_COMPONENTS_KEY, "JavaMsg", "installed");  // not looked at before 5.30
  tsxr_test::set_string(GUI_XR_JMS_EXTENSION_KEY, "x", "y");
  GuiStartup s;
  ASSERT_EQ(gui_read_startup(&s), 0u);
  EXPECT_EQ(s.middleware_path, "/opt/xr");
  EXPECT_EQ(s.install_path, install_.install().string());
  EXPECT_EQ(s.runtime_path, install_.runtime().string());
  EXPECT_EQ(s.java_runtime_path, "");
  EXPECT_FALSE(s.api_exit_mode);
  EXPECT_TRUE(s.server_installed);
  EXPECT_FALSE(s.client_installed);
  EXPECT_TRUE(s.jms_installed);
}

TEST_F(GuiStartupRegistry, JavaMessagingFromItsComponentFrom530) {
  middleware(5, 30);
  // The same value made jms_installed true at 5.21. At 5.30 it no longer counts, and without a
  // JavaMsg component the result is false.
  tsxr_test::set_string(GUI_XR_JMS_EXTENSION_KEY, "x", "y");
  tsxr_test::set_string(GUI_JAVA_RUNTIME_KEY, "InstallPath", "/opt/jre");
  GuiStartup s;
  ASSERT_EQ(gui_read_startup(&s), 0u);
  EXPECT_FALSE(s.jms_installed);
  EXPECT_EQ(s.java_runtime_path, "/opt/jre");
}

TEST_F(GuiStartupRegistry, FailuresEndStartUpWithTheirMessage) {
  GuiStartup s;
  EXPECT_EQ(gui_read_startup(&s), TSXR_XRT(2090));  // no middleware
  middleware(5, 20);
  EXPECT_EQ(gui_read_startup(&s), TSXR_XRT(2090));
  middleware(5, 30);
  ASSERT_EQ(gui_read_startup(&s), 0u);
  // The level still passes here, so the different code comes from this value alone, which is
  // recognised in mixed case.
  tsxr_test::set_string(TSXR_TS_RUNTIME_KEY, "Configured", "nO");
  EXPECT_EQ(gui_read_startup(&s), TSXR_XRT(2002));
}

TEST_F(GuiStartupRegistry, LocalQueueManagersInBothFormsWithoutALimit) {
  std::vector<LocalQmgr> qmgrs;
  EXPECT_EQ(gui_list_local_qmgrs(&qmgrs), TSXR_XRT(2113));
  std::vector<std::string> want_display = {"QM.A", "QM/B"};
  // Key names carry substitutes: QM!A is displayed as QM.A and QM&B as QM/B.
  tsxr_test::set_string(CFG_QMGR_STATUS_KEY "QM!A", "x", "y");
  tsxr_test::set_string(CFG_QMGR_STATUS_KEY "QM&B", "x", "y");
  for (int i = 0; i < 30; ++i) {
    const std::string name = "QM" + std::to_string(i);
    tsxr_test::set_string((CFG_QMGR_STATUS_KEY + name).c_str(), "x", "y");
    want_display.push_back(name);
  }
  ASSERT_EQ(gui_list_local_qmgrs(&qmgrs), 0u);
  std::vector<std::string> display;
  for (const LocalQmgr &q : qmgrs) {
    display.push_back(q.display);
    // Only the slash differs between the two forms: QM/B becomes QM?B as an object, while QM.A
    // keeps its dot.
    const std::string want_object = q.display == "QM/B" ? "QM?B" : q.display;
    EXPECT_EQ(q.object, want_object);
  }
  // The listing order is not part of the contract, so both sides are sorted before all 32 names
  // are compared.
  std::sort(display.begin(), display.end());
  std::sort(want_display.begin(), want_display.end());
  EXPECT_EQ(display, want_display);
}

}  // namespace
