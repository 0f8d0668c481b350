// The field checks of the wizard pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_validate.h"

namespace {

TEST(GuiValidate, OnlyBlanksCountAsEmpty) {
  EXPECT_FALSE(gui_has_text(""));
  EXPECT_FALSE(gui_has_text("   "));
  EXPECT_TRUE(gui_has_text("\t"));
  EXPECT_TRUE(gui_has_text("  x"));
}

TEST(GuiValidate, ServerPortPage) {
  struct Case {
    const char *host, *port;
    tsxr_u32 want;
  };
  const std::vector<Case> cases = {
      {"ps", "7135", 0},
      {"ps", " 7135", 0},
      {"ps", "1", 0},
      {"ps", "65535", 0},
      {"ps", "", GUI_MSG_REQUIRED},
      {"ps", "   ", GUI_MSG_REQUIRED},
      {"  ", "7135", GUI_MSG_REQUIRED},
      {"ps", "12ab", GUI_MSG_BAD_PORT},  // digits only
      {"ps", "0", GUI_MSG_BAD_PORT},
      {"ps", "abc", GUI_MSG_BAD_PORT},
      {"ps", "0x10", GUI_MSG_BAD_PORT},
      {"ps", "65536", GUI_MSG_BAD_PORT},
      {"ps", "99999999999", GUI_MSG_BAD_PORT},
      {"ps", "-80", GUI_MSG_BAD_PORT},
      {"ps", "+80", GUI_MSG_BAD_PORT},
      {"ps", "7135 ", GUI_MSG_BAD_PORT},
  };
  for (const Case &c : cases) EXPECT_EQ(gui_check_server_port(c.host, c.port), c.want) << c.host << "|" << c.port;
}

TEST(GuiValidate, RequiredFieldsInTheirOrder) {
  const std::string filled = "x", empty = " ";
  EXPECT_EQ(gui_check_required({&filled, &filled, &filled}), 0u);
  EXPECT_EQ(gui_check_required({&filled, &empty, &filled}), GUI_MSG_REQUIRED);
  EXPECT_EQ(gui_check_required({}), 0u);
}

TEST(GuiValidate, QueueNames) {
  struct Case {
    const char *qmgr, *errorq;
    tsxr_u32 want;
  };
  const std::vector<Case> cases = {
      {"QM.A", "DEAD.QUEUE", 0},
      {"qm/b_1", "DEAD.QUEUE", 0},
      {"  QM1", "DEAD.QUEUE", 0},  // leading blanks pass
      {"QM1 ", "DEAD.QUEUE", GUI_MSG_BAD_QUEUE},
      {"QM-1", "DEAD.QUEUE", GUI_MSG_BAD_QUEUE},
      {"QM\xc3\xa9", "DEAD.QUEUE", GUI_MSG_BAD_QUEUE},
      {"QM1", "DEAD QUEUE", GUI_MSG_BAD_QUEUE},
      {"QM1", "", GUI_MSG_REQUIRED},
      {"", "DEAD.QUEUE", GUI_MSG_REQUIRED},
  };
  for (const Case &c : cases) EXPECT_EQ(gui_check_queue_names(c.qmgr, c.errorq), c.want) << c.qmgr << "|" << c.errorq;
  EXPECT_FALSE(gui_too_long(std::string(GUI_QUEUE_NAME_MAX, 'Q'), GUI_QUEUE_NAME_MAX));
  EXPECT_TRUE(gui_too_long(std::string(GUI_QUEUE_NAME_MAX + 1, 'Q'), GUI_QUEUE_NAME_MAX));
}

}  // namespace
