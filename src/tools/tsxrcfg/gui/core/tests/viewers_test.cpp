// The log viewer's text and the help viewer's content.
#include <gtest/gtest.h>

#include <string>

#include "tools/tsxrcfg/gui/core/gui_viewers.h"
#include "tsxr_test_tempdir.h"

namespace {

// Checks what the two viewers hand to their windows. The log viewer keeps a copy of the log's
// text, and refresh reads it again and tells whether it changed. The help viewer is built from
// text ids through a lookup function, which the test replaces with one that spells out the id.
TEST(GuiViewers, TheLogViewerShowsTheWholeLogHoweverLongAndRereadsIt) {
  tsxr_test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(dir.create("gui-viewer"));
  // A fixed clock keeps the log independent of the time of the run.
  ConfigLog log([] { return std::time_t{0}; });
  ASSERT_TRUE(log.open(dir.path().string()));
  // Far more than an edit control's usual limit, and than any read buffer.
  const std::string line(199, 'x');
  for (int i = 0; i < 2000; ++i) log.write_text(line + "\n");

  LogViewer viewer(&log);
  // 2000 lines of 199 characters and a newline make 400000 characters, none of them cut off.
  EXPECT_EQ(viewer.text().size(), 2000u * 200u);
  EXPECT_FALSE(viewer.refresh());
  log.write_line("after");
  EXPECT_TRUE(viewer.refresh());
  EXPECT_EQ(viewer.text().substr(viewer.text().size() - 6), "after\n");

  // A log that was never opened gives an empty text.
  ConfigLog closed;
  EXPECT_EQ(LogViewer(&closed).text(), "");
}

TEST(GuiViewers, HelpViewerAndTheHelpOfEachPage) {
  const HelpView help = gui_help_view(GUI_HELP_MAIN, [](tsxr_u32 id) { return "text " + std::to_string(id); });
  EXPECT_EQ(help.caption, "text " + std::to_string(GUI_TEXT_HELP_CAPTION));
  EXPECT_EQ(help.text, "text " + std::to_string(GUI_HELP_MAIN));
  EXPECT_EQ(help.ok, "text " + std::to_string(GUI_TEXT_OK));

  const std::pair<GuiPage, tsxr_u32> pages[] = {
      {GuiPage::server_port, 0x34d93b26},
      {GuiPage::express_config, 0x34d93b1e},
      {GuiPage::express_config_jms, 0x34d93b20},
      {GuiPage::express_unconfig, 0x34d93b1f},
      {GuiPage::qmgrs_sec, 0x34d93b25},
      {GuiPage::qmgr_add, 0x34d93b23},
      {GuiPage::jre_add, 0x34d93b21},
  };
  for (const auto &[page, id] : pages) EXPECT_EQ(gui_page_help(page), id) << static_cast<int>(page);
}

}  // namespace
