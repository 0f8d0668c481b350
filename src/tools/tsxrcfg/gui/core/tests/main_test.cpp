// The main window's model over a state file that a configurator changes.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/tsxrcfg/gui/core/gui_main.h"
#include "tsxr_test_tempdir.h"

namespace {

class GuiMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(dir_.create("gui-main"));
    std::filesystem::create_directories(dir_.path() / ".configure");
    path_ = dir_.file(".configure/" CFG_STATE_FILE_NAME);
    cfg_state_set_path(path_);
    cfg_state = CfgState();
  }
  // Writes the file as a configurator would, leaving the in-memory state as it was.
  void configurator_writes(CfgCompState server, CfgCompState jms) {
    CfgState mine = cfg_state;
    cfg_state = CfgState();
    cfg_state.tlsenroll = 1;
    cfg_state.server = server;
    cfg_state.jclient = jms;
    ASSERT_EQ(cfg_state_write_file(path_), 0u);
    cfg_state = mine;
  }
  tsxr_test::TempDir dir_;
  std::string path_;
};

TEST_F(GuiMainTest, RowsFollowTheFileAndTheMessageComesOnlyOnSelection) {
  GuiStartup startup;
  startup.server_installed = true;
  startup.jms_installed = true;  // but no Java runtime
  MainModel model(startup);

  MainView v = model.refresh();
  EXPECT_EQ(v.configured[0], GUI_TEXT_NO);
  EXPECT_FALSE(v.buttons.configure);  // nothing selected yet

  v = model.select(GuiRow::server);
  EXPECT_TRUE(v.buttons.configure);
  EXPECT_TRUE(v.buttons.third);

  configurator_writes(CFG_STATE_ENABLED, CFG_STATE_UNCONFIG);
  v = model.refresh();
  EXPECT_EQ(v.configured[0], GUI_TEXT_YES);
  EXPECT_EQ(v.enabled[0], GUI_TEXT_YES);
  EXPECT_TRUE(v.buttons.unconfigure);
  EXPECT_EQ(v.buttons.toggle_text, GUI_TEXT_DISABLE);

  v = model.select(GuiRow::jms);
  EXPECT_EQ(v.buttons.unavailable_message, TSXR_XRT(2855));
  v = model.refresh();  // the repaint after the message box
  EXPECT_EQ(v.buttons.unavailable_message, 0u);
  EXPECT_FALSE(v.buttons.configure);
}

}  // namespace
