// Every window opened in each of its states: texts, ids, which controls are enabled, which
// button is the default; a picture of each is saved into the build folder. Then the
// buttons, Esc and Enter of the modal windows, clicked as a user would.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/tsxrcfg/gui/core/gui_viewers.h"
#include "tools/tsxrcfg/gui/wx/tests/wx_test_support.h"
#include "tools/tsxrcfg/gui/wx/wx_lists.h"
#include "tools/tsxrcfg/gui/wx/wx_main_dialog.h"
#include "tools/tsxrcfg/gui/wx/wx_page.h"
#include "tools/tsxrcfg/gui/wx/wx_util.h"
#include "tsxr_test_tempdir.h"

namespace {

// Opens the real wxWidgets pages and looks at them as a user would see them. One table drives the
// appearance checks on pages shown without a modal loop; another drives how each button ends a
// page. In the modal tests run() blocks, so the clicks and key presses sit in a BoxHook callback
// that has to be set before run() and must end the dialog. The helpers below read labels, buttons
// and the default button back from the live windows.
std::string label_of(wxWindow *parent, int id) {
  wxWindow *w = parent->FindWindow(id);
  return w ? std::string(w->GetLabel().utf8_str()) : std::string("<no control " + std::to_string(id) + ">");
}

// The buttons of a window from left to right: id and text.
std::vector<std::pair<int, std::string>> buttons_of(wxWindow *w) {
  // The map is keyed by the horizontal position, so walking it gives the order from left to right;
  // two buttons at the same x would leave only one entry. Only buttons below two thirds of the
  // height count: in a window 300 high, y must be above 200.
  std::map<int, std::pair<int, std::string>> by_x;
  for (wxWindow *child : w->GetChildren())
    if (auto *b = dynamic_cast<wxButton *>(child); b && b->GetPosition().y > w->GetClientSize().y * 2 / 3)
      by_x[b->GetPosition().x] = {b->GetId(), std::string(b->GetLabel().utf8_str())};
  std::vector<std::pair<int, std::string>> out;
  for (auto &[x, b] : by_x) out.push_back(b);
  return out;
}

// Gives 0 for a dialog without a default button, which is what the jre_add row expects.
int default_button(wxDialog *d) {
  wxWindow *w = d->GetDefaultItem();
  return w ? w->GetId() : 0;
}

using wx_test::click;
using wx_test::press;

using Buttons = std::vector<std::pair<int, std::string>>;
// Listed in the order seen on the page, so a swapped pair fails as much as a wrong text. Pages
// that finish have Finish before Cancel, while those that lead on have Cancel before Next.
const Buttons kBackFinishCancelHelp{{1044, "&Back"}, {3, "&Finish"}, {2, "&Cancel"}, {9, "&Help"}};
const Buttons kBackCancelNextHelp{{1044, "&Back"}, {2, "&Cancel"}, {1045, "&Next"}, {9, "&Help"}};

struct FieldCase {
  int edit, label;  // label 0: not checked by id
  std::string label_text, value;
  bool enabled, password;
};

// One page in one state: fields is what the page is opened with, and everything from template_id
// on is what the window must then show.
struct PageCase {
  std::string name;
  GuiPage page;
  PageFields fields;
  int template_id;
  std::string caption;
  int intro;
  std::string intro_text;
  std::vector<FieldCase> expected;
  Buttons buttons;
  int default_id;
};

std::vector<PageCase> page_cases() {
  PageFields port;
  port.host = "ps.example";
  port.port = "7135";
  // The locked variants are copies, so their rows differ from the open ones only in the name and
  // in which edits are enabled.
  PageFields port_locked = port;
  port_locked.lock_host = port_locked.lock_port = true;
  PageFields domain;
  domain.domain = "Default";
  PageFields domain_locked = domain;
  domain_locked.lock_domain = true;
  PageFields add;
  add.error_queue = "DEAD.QUEUE";
  const std::string config = "Configuration of Norvane Kestova Tessaral for Verolune ";
  const std::string admin_intro =
      "Administration information used to establish a context with the configured Policy server.";
  return {
      {"server_port",
       GuiPage::server_port,
       port,
       141,
       "Policy server information",
       1046,
       "Enter the information for the configured Policy server in your security domain.",
       {{1042, 1040, "*&Tessaral policy server", "ps.example", true, false},
        {1043, 1041, "*Tessaral policy server &port", "7135", true, false}},
       kBackCancelNextHelp,
       1045},
      {"server_port_locked",
       GuiPage::server_port,
       port_locked,
       141,
       "Policy server information",
       1046,
       "Enter the information for the configured Policy server in your security domain.",
       {{1042, 1040, "*&Tessaral policy server", "ps.example", false, false},
        {1043, 1041, "*Tessaral policy server &port", "7135", false, false}},
       kBackCancelNextHelp,
       1045},
      {"express_config",
       GuiPage::express_config,
       domain,
       131,
       config,
       1032,
       admin_intro,
       {{1007, 1029, "*Tessaral &domain", "Default", true, false},
        {1006, 1027, "*Tessaral &Administrator", "", true, false},
        {1005, 1028, "*Administrator &password", "", true, true}},
       kBackFinishCancelHelp,
       3},
      {"express_config_domain_locked",
       GuiPage::express_config,
       domain_locked,
       131,
       config,
       1032,
       admin_intro,
       {{1007, 1029, "*Tessaral &domain", "Default", false, false},
        {1006, 1027, "*Tessaral &Administrator", "", true, false},
        {1005, 1028, "*Administrator &password", "", true, true}},
       kBackFinishCancelHelp,
       3},
      {"express_config_jms",
       GuiPage::express_config_jms,
       domain,
       144,
       config,
       1032,
       admin_intro,
       {{1007, 1029, "*Tessaral &domain", "Default", true, false},
        {1006, 1027, "*Tessaral &Administrator", "", true, false},
        {1005, 1028, "*Administrator &password", "", true, true},
        {1009, 1030, "*&JRE path", "", true, false}},
       kBackFinishCancelHelp,
       3},
      {"express_unconfig",
       GuiPage::express_unconfig,
       {},
       137,
       "Unconfiguration of Norvane Kestova Tessaral for Verolune ",
       1034,
       "Enter required fields and click Finish to remove configuration.",
       {{1006, 1031, "*Tessaral &Administrator", "", true, false}, {1005, 0, "", "", true, true}},
       kBackFinishCancelHelp,
       3},
      {"qmgrs_sec",
       GuiPage::qmgrs_sec,
       domain_locked,
       142,
       config,
       1032,
       admin_intro,
       {{1007, 1029, "*Tessaral &domain", "Default", false, false},
        {1006, 1027, "*Tessaral &Administrator", "", true, false},
        {1005, 1028, "*Administrator &password", "", true, true}},
       kBackCancelNextHelp,
       1045},
      {"qmgr_add",
       GuiPage::qmgr_add,
       add,
       143,
       "Add queue manager",
       1047,
       "Add Queue Manager to the protected object space.",
       {{1008, 1036, "*Queue &Manager Name", "", true, false},
        {1012, 1011, "*&Error Queue", "DEAD.QUEUE", true, false}},
       kBackFinishCancelHelp,
       3},
      {"jre_add",
       GuiPage::jre_add,
       {},
       146,
       "Add Java Runtime Environment(JRE)",
       1054,
       "Add JRE to the list of configured JREs.",
       {{1052, 1051, "*&JRE path", "", true, false}},
       kBackFinishCancelHelp,
       0},
  };
}

class PageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageTest, OpensWithItsTemplatesTextsFieldsAndButtons) {
  // A copy, because the page takes a pointer to the fields and the parameter itself is const.
  PageCase c = GetParam();
  // The empty check accepts everything, and help requests are ignored here.
  PageDlg page(nullptr, wx_page_template(c.page), &c.fields, {}, [](tsxr_u32) {});
  // Show returns at once, unlike the modal run(), so the checks can follow in the test body.
  page.Show();
  wx_test::pump();
  EXPECT_EQ(page.GetId(), c.template_id);
  EXPECT_EQ(std::string(page.GetTitle().utf8_str()), c.caption);
  EXPECT_EQ(label_of(&page, c.intro), c.intro_text);
  // The window is as large as its template says, in the units of its font.
  EXPECT_EQ(page.GetClientSize(),
            page.ConvertDialogToPixels(wxSize(wx_page_template(c.page).width, wx_page_template(c.page).height)));
  for (const FieldCase &f : c.expected) {
    SCOPED_TRACE(f.edit);
    // The cast gives null both when no control has the id and when it is of another kind. The
    // assertion then ends the test before the pointer is used.
    auto *edit = dynamic_cast<wxTextCtrl *>(page.FindWindow(f.edit));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(std::string(edit->GetValue().utf8_str()), f.value);
    EXPECT_EQ(edit->IsEnabled(), f.enabled);
    // Tells whether the typing is hidden, which the value alone would not show.
    EXPECT_EQ(edit->HasFlag(wxTE_PASSWORD), f.password);
    // The password label of express_unconfig has no id to look up, so that row carries 0.
    if (f.label) {
      EXPECT_EQ(label_of(&page, f.label), f.label_text);
    }
  }
  EXPECT_EQ(buttons_of(&page), c.buttons);
  EXPECT_EQ(default_button(&page), c.default_id);
  wx_test::save_picture(&page, "page_" + c.name);
}

// The name becomes part of the test's name, so each row needs its own, made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Pages, PageTest, ::testing::ValuesIn(page_cases()),
                         [](const auto &info) { return info.param.name; });

// How a page ends for each button: (page, button id or key, typed administrator) -> result.
struct EndCase {
  std::string name;
  GuiPage page;
  int button;  // 0: Esc
  GuiButton expected;
};

class PageEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(PageEndTest, ButtonsEndThePageWithTheirResult) {
  // Holds the page, the button to press and the result that run() must return for it.
  const EndCase c = GetParam();
  PageFields fields;
  fields.domain = "Default";
  std::vector<tsxr_u32> helps;
  PageDlg page(nullptr, wx_page_template(c.page), &fields, {}, [&helps](tsxr_u32 id) { helps.push_back(id); });
  wx_test::BoxHook hook;
  // Called while run() is blocking below. The references it captures stay valid because they
  // belong to this same function.
  hook.on_dialog = [&](wxDialog *d) {
    wx_test::pump(100);
    // Pages without an administrator field give null here and are left as they are.
    if (auto *admin = dynamic_cast<wxTextCtrl *>(d->FindWindow(1006))) admin->ChangeValue("sec_master");
    click(d->FindWindow(ID_HELP));  // help keeps the page open
    if (c.button)
      click(d->FindWindow(c.button));
    else
      press(d, WXK_ESCAPE);
    // Without this, a button that did nothing would leave run() waiting for ever. No case expects
    // -1, so the comparison fails instead.
    if (d->IsModal()) d->EndModal(-1);  // not ended: fails below
  };
  EXPECT_EQ(page.run(), c.expected);
  // Exactly one help call, with the id of this page.
  EXPECT_EQ(helps, std::vector<tsxr_u32>{gui_page_help(c.page)});
  // Finish must copy the typed text back into the fields. The server page is left out because it
  // has no administrator field.
  if (c.expected == GuiButton::finish && c.page != GuiPage::server_port) {
    EXPECT_EQ(fields.admin_id, "sec_master");
  }
}

// Next counts as finish. Back gives back on the express_config and qmgrs_sec pages, but on
// server_port, qmgr_add and jre_add it gives cancel, as there is no earlier page to return to.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageEndTest,
    ::testing::Values(EndCase{"server_port_next", GuiPage::server_port, ID_NEXT, GuiButton::finish},
                      EndCase{"server_port_back_cancels", GuiPage::server_port, ID_BACK, GuiButton::cancel},
                      EndCase{"express_config_finish", GuiPage::express_config, ID_FINISH, GuiButton::finish},
                      EndCase{"express_config_back", GuiPage::express_config, ID_BACK, GuiButton::back},
                      EndCase{"express_config_cancel", GuiPage::express_config, ID_CANCEL, GuiButton::cancel},
                      EndCase{"express_config_esc", GuiPage::express_config, 0, GuiButton::cancel},
                      EndCase{"qmgrs_sec_next", GuiPage::qmgrs_sec, ID_NEXT, GuiButton::finish},
                      EndCase{"qmgrs_sec_back", GuiPage::qmgrs_sec, ID_BACK, GuiButton::back},
                      EndCase{"qmgr_add_back_cancels", GuiPage::qmgr_add, ID_BACK, GuiButton::cancel},
                      EndCase{"jre_add_back_cancels", GuiPage::jre_add, ID_BACK, GuiButton::cancel}),
    [](const auto &info) { return info.param.name; });

TEST(PageLimitTest, NamesTakeAtMostFortyEightCharactersAndARefusedFieldGetsTheFocus) {
  PageFields fields;
  fields.focus = GuiField::error_queue;  // as after the length message
  PageDlg page(nullptr, wx_page_template(GuiPage::qmgr_add), &fields, {}, [](tsxr_u32) {});
  page.Show();
  wx_test::pump();
  EXPECT_EQ(wxWindow::FindFocus(), page.FindWindow(1012));
  auto *name = dynamic_cast<wxTextCtrl *>(page.FindWindow(1008));
  // The simulator types into whatever has the focus, and the page opened with it on the error
  // queue.
  name->SetFocus();
  wx_test::pump();
  // Real key events are needed, since the limit of a text control holds for typing and not for
  // values set by the program.
  wxUIActionSimulator sim;
  sim.Text(std::string(50, 'Q').c_str());
  wx_test::pump();
  // Of the 50 characters typed, the last two are dropped.
  EXPECT_EQ(name->GetValue().length(), 48u);
}

TEST(PageCheckTest, ARefusedFinishShowsItsBoxOverThePageWhichStaysOpen) {
  PageFields fields;
  std::vector<std::string> checked;
  // Asked at every Finish with the texts as typed. A refusal carries the message and the field to
  // return to; nullopt lets the page end.
  const PageCheck check = [&checked](const PageFields &f) -> std::optional<PageRefusal> {
    checked.push_back(f.qmgr);
    if (f.qmgr == "QM1") return PageRefusal{{TSXR_XRT(2104), {f.qmgr, "default"}}, GuiField::qmgr};
    return std::nullopt;
  };
  PageDlg page(nullptr, wx_page_template(GuiPage::qmgr_add), &fields, check, [](tsxr_u32) {});
  wx_test::BoxHook hook;
  bool open_after_refusal = false;
  wxWindow *focus_after_refusal = nullptr;
  hook.on_dialog = [&](wxDialog *d) {
    wx_test::pump(100);
    auto *name = dynamic_cast<wxTextCtrl *>(d->FindWindow(1008));
    name->ChangeValue("QM1");
    // Moves the focus away from the name, so that finding it there afterwards shows the refusal
    // brought it back.
    d->FindWindow(1012)->SetFocus();
    click(d->FindWindow(ID_FINISH));
    // Noted here and compared after run() returns, because the second Finish closes the page.
    open_after_refusal = d->IsModal();
    focus_after_refusal = wxWindow::FindFocus();
    name->ChangeValue("QM2");
    click(d->FindWindow(ID_FINISH));
    if (d->IsModal()) d->EndModal(-1);
  };
  EXPECT_EQ(page.run(), GuiButton::finish);
  EXPECT_TRUE(open_after_refusal);
  EXPECT_EQ(focus_after_refusal, page.FindWindow(1008));
  // One box for the refused QM1 and none for QM2. Its owner must be the page itself, so that it
  // appears over it.
  ASSERT_EQ(hook.boxes.size(), 1u);
  EXPECT_EQ(hook.boxes[0].owner, &page);
  EXPECT_NE(hook.boxes[0].text.find("KLXDT2104W"), std::string::npos) << hook.boxes[0].text;
  // Each Finish asked once, and the second time with the corrected name.
  EXPECT_EQ(checked, (std::vector<std::string>{"QM1", "QM2"}));
  EXPECT_EQ(fields.qmgr, "QM2");
}

TEST(PageLimitTest, EnterOnAPageFinishesIt) {
  PageFields fields;
  PageDlg page(nullptr, wx_page_template(GuiPage::jre_add), &fields, {}, [](tsxr_u32) {});
  wx_test::BoxHook hook;
  hook.on_dialog = [&](wxDialog *d) {
    wx_test::pump(100);
    auto *path = dynamic_cast<wxTextCtrl *>(d->FindWindow(1052));
    path->SetFocus();
    path->ChangeValue("/opt/jre");
    // This page has no default button according to its row in page_cases, so the page has to
    // handle Enter itself.
    press(d, WXK_RETURN);
    if (d->IsModal()) d->EndModal(-1);
  };
  EXPECT_EQ(page.run(), GuiButton::finish);
  EXPECT_EQ(fields.jre_path, "/opt/jre");
}

}  // namespace
