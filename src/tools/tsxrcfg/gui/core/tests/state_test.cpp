// The state file as the GUI sees it: never created, read again only after a change.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/tsxrcfg/gui/core/gui_state.h"
#include "tsxr_test_tempdir.h"

namespace {

TEST(GuiState, ReadsOnlyWhenTheFileChangedAndNeverCreatesIt) {
  tsxr_test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(dir.create("gui-state"));
  std::filesystem::create_directories(dir.path() / ".configure");
  const std::string path = dir.file(".configure/" CFG_STATE_FILE_NAME);
  cfg_state_set_path(path);

  StateWatcher watcher;
  bool reloaded = false;
  EXPECT_EQ(watcher.refresh(&reloaded), 0u);
  EXPECT_TRUE(reloaded);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(watcher.refresh(&reloaded), 0u);
  EXPECT_FALSE(reloaded);

  // A configurator writes the file: the next refresh reads it.
  CfgState written;
  written.tlsenroll = 1;
  written.server = CFG_STATE_ENABLED;
  cfg_state = written;
  ASSERT_EQ(cfg_state_write_file(path), 0u);
  cfg_state = CfgState();
  EXPECT_EQ(watcher.refresh(&reloaded), 0u);
  EXPECT_TRUE(reloaded);
  EXPECT_EQ(cfg_state.server, CFG_STATE_ENABLED);

  // Unchanged: the in-memory state is not read again (a repaint costs no read).
  cfg_state.server = CFG_STATE_UNCONFIG;
  EXPECT_EQ(watcher.refresh(&reloaded), 0u);
  EXPECT_FALSE(reloaded);
  EXPECT_EQ(cfg_state.server, CFG_STATE_UNCONFIG);

  // Deleted after the last unconfigure: read as everything unconfigured.
  cfg_state.server = CFG_STATE_ENABLED;
  std::filesystem::remove(path);
  EXPECT_EQ(watcher.refresh(&reloaded), 0u);
  EXPECT_TRUE(reloaded);
  EXPECT_EQ(cfg_state.server, CFG_STATE_UNCONFIG);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
