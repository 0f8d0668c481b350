// The main window's button rules, row by row and state by state.
#include <gtest/gtest.h>

#include <vector>

#include "tools/tsxrcfg/gui/core/gui_buttons.h"

namespace {

// One row of the table that gives each product row and state its expected buttons, texts, focus
// and message. The test passes the facts to gui_row_buttons and compares every field of the
// result. A text of 0 means the button has no caption there, as with the client's third button,
// and a message of 0 means the row can be used.
struct Case {
  const char *name;
  GuiRow row;
  RowFacts facts;  // installed, java runtime, configured, enabled
  // configure, unconfigure, third, toggle
  bool c, u, t, e;
  tsxr_u32 third_text, toggle_text;
  GuiFocus focus;
  tsxr_u32 message;
};

// Short names keep each case on one line of the table.
constexpr tsxr_u32 Q = GUI_TEXT_QUEUE_MANAGERS, J = GUI_TEXT_ADD_REMOVE_JRE;
constexpr tsxr_u32 EN = GUI_TEXT_ENABLE, DIS = GUI_TEXT_DISABLE;
constexpr GuiFocus NONE = GuiFocus::none, CONF = GuiFocus::configure, UNCONF = GuiFocus::unconfigure;

// A caption does not imply a usable button: "jms unconfigured" expects the JRE text with the third
// button off, while the server's third button works before it is configured.
TEST(GuiButtons, EachRowAndStateGivesItsButtons) {
  const std::vector<Case> cases = {
      {"server not installed", GuiRow::server, {false, true, true, true}, 0, 0, 0, 0, 0, 0, NONE, TSXR_XRT(2090)},
      {"server unconfigured", GuiRow::server, {true, false, false, false}, 1, 0, 1, 0, Q, EN, CONF, 0},
      {"server configured", GuiRow::server, {true, false, true, false}, 0, 1, 1, 1, Q, EN, UNCONF, 0},
      {"server enabled", GuiRow::server, {true, false, true, true}, 0, 1, 1, 1, Q, DIS, UNCONF, 0},
      {"jms not installed", GuiRow::jms, {false, true, false, false}, 0, 0, 0, 0, 0, 0, NONE, TSXR_XRT(2724)},
      {"jms without java runtime", GuiRow::jms, {true, false, false, false}, 0, 0, 0, 0, 0, 0, NONE, TSXR_XRT(2855)},
      {"jms unconfigured", GuiRow::jms, {true, true, false, false}, 1, 0, 0, 0, J, EN, CONF, 0},
      {"jms configured", GuiRow::jms, {true, true, true, false}, 0, 1, 1, 1, J, EN, UNCONF, 0},
      {"jms enabled: disable first", GuiRow::jms, {true, true, true, true}, 0, 0, 1, 1, J, DIS, NONE, 0},
      {"client not installed", GuiRow::client, {false, true, true, false}, 0, 0, 0, 0, 0, 0, NONE, TSXR_XRT(2611)},
      {"client unconfigured", GuiRow::client, {true, false, false, false}, 1, 0, 0, 0, 0, EN, CONF, 0},
      {"client configured", GuiRow::client, {true, false, true, false}, 0, 1, 0, 1, 0, EN, UNCONF, 0},
      {"client enabled", GuiRow::client, {true, false, true, true}, 0, 1, 0, 1, 0, DIS, UNCONF, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RowButtons b = gui_row_buttons(c.row, c.facts);
    EXPECT_EQ(b.configure, c.c);
    EXPECT_EQ(b.unconfigure, c.u);
    EXPECT_EQ(b.third, c.t);
    EXPECT_EQ(b.toggle, c.e);
    EXPECT_EQ(b.third_text, c.third_text);
    EXPECT_EQ(b.toggle_text, c.toggle_text);
    EXPECT_EQ(b.focus, c.focus);
    EXPECT_EQ(b.unavailable_message, c.message);
    // An installed row offers exactly one of Configure and Unconfigure, except an enabled JMS.
    if (c.message == 0 && !(c.row == GuiRow::jms && c.facts.enabled)) {
      EXPECT_NE(b.configure, b.unconfigure);
    }
  }
}

}  // namespace
