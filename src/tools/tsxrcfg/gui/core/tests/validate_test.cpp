// The field checks of the wizard pages.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <string>
#include <vector>

#include "tools/tsxrcfg/gui/core/gui_validate.h"

namespace {

// Runs the field checks on tables of typed texts, without any window. Each check returns 0 when
// the input passes and otherwise the id of the message to show. The length check also names the
// refused field and fills in a message, which is turned into text here to see that the limit
// appears in it.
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
  // Blanks before the port are skipped, but one after it is refused. The range is 1 to 65535,
  // tested on both sides of each end. 99999999999 does not fit in 32 bits, so a conversion that
  // wrapped around could let it through. Signs and the 0x form are refused because only digits
  // count.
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
  // The empty value is a single blank, since blanks alone do not count as text.
  const std::string filled = "x", empty = " ";
  EXPECT_EQ(gui_check_required({&filled, &filled, &filled}), 0u);
  EXPECT_EQ(gui_check_required({&filled, &empty, &filled}), GUI_MSG_REQUIRED);
  // With nothing required, nothing can be lacking.
  EXPECT_EQ(gui_check_required({}), 0u);
}

TEST(GuiValidate, QueueNames) {
  struct Case {
    const char *qmgr, *errorq;
    tsxr_u32 want;
  };
  // Letters of both cases, digits, dot, slash and underscore pass. Blanks are accepted only in
  // front, and bytes outside ASCII are refused. An empty name gives the required message, not the
  // bad-name one.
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
}

TEST(GuiValidate, FieldLimitsOfThePages) {
  struct Case {
    GuiPage page;
    std::function<void(PageFields *)> type;
    std::optional<GuiField> over;  // the field refused, none when the page passes
    std::string limit;
  };
  // The lambdas below hold these strings by reference, so they must stay alive as long as the
  // table.
  const std::string path1024(1024, 'p'), name48(48, 'Q');
  const std::vector<Case> cases = {
      {GuiPage::qmgr_add, [&](PageFields *f) { f->qmgr = name48, f->error_queue = name48; }, {}, ""},
      {GuiPage::qmgr_add, [&](PageFields *f) { f->qmgr = name48 + "Q"; }, GuiField::qmgr, "48"},
      {GuiPage::qmgr_add, [&](PageFields *f) { f->error_queue = name48 + "Q"; }, GuiField::error_queue, "48"},
      // both over: the first in field order is named
      {GuiPage::qmgr_add, [&](PageFields *f) { f->qmgr = f->error_queue = name48 + "Q"; }, GuiField::qmgr, "48"},
      {GuiPage::jre_add, [&](PageFields *f) { f->jre_path = path1024; }, {}, ""},
      {GuiPage::jre_add, [&](PageFields *f) { f->jre_path = path1024 + "p"; }, GuiField::jre_path, "1024"},
      // characters, not bytes: 1024 two-byte characters fit
      {GuiPage::jre_add,
       [&](PageFields *f) {
         // Makes 2048 bytes but 1024 characters; a limit counted in bytes would refuse it.
         for (int i = 0; i < 1024; ++i) f->jre_path += "\xc3\xa9";
       },
       {},
       ""},
      // no limit on the other pages and fields
      {GuiPage::express_config_jms, [&](PageFields *f) { f->jre_path = path1024 + path1024; }, {}, ""},
      {GuiPage::express_config, [&](PageFields *f) { f->password = path1024 + path1024; }, {}, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    PageFields f;
    cases[i].type(&f);
    // No row expects host, so a refusal that forgot to set the field would fail the comparison
    // below.
    GuiField field = GuiField::host;
    GuiMessage message;
    const tsxr_u32 rc = gui_check_lengths(cases[i].page, f, &field, &message);
    // For a page that passes, only the return code is checked, not what field and message hold.
    if (!cases[i].over) {
      EXPECT_EQ(rc, 0u);
      continue;
    }
    EXPECT_EQ(rc, GUI_MSG_TOO_LONG);
    EXPECT_EQ(field, *cases[i].over);
    EXPECT_EQ(gui_message_text(message), "Please enter no more than " + cases[i].limit + " characters.");
  }
}

}  // namespace
