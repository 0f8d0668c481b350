/*
 * Holds the layouts of the wizard pages, the main window's controls and the two list dialogs as
 * constant tables. The functions hand out references to function-local statics: a table is built
 * on first use and then stays until the program ends, which PageDlg relies on because it keeps the
 * reference. Control ids need to be unique only within one window: 1034 is the intro of the
 * express_unconfig page and also ID_LIST_LABEL.
 */
#include "tools/tsxrcfg/gui/wx/wx_templates.h"

#include <wx/defs.h>

#include "tools/tsxrcfg/gui/core/gui_viewers.h"

namespace {

constexpr tsxr_u32 kCaptionConfig = TSXR_XRT(2059);
constexpr tsxr_u32 kCaptionUnconfig = TSXR_XRT(2060);
constexpr tsxr_u32 kIntroAdmin = TSXR_XRT(2514);

// These three fields are shared by express_config, express_config_jms and qmgrs_sec. The
// designated initializers must follow the member order of PageField, and a field that leaves out
// password gets false, so a new secret field has to set it.
const PageField kDomain{.edit_id = 1007, .label_id = 1029, .label_text = TSXR_XRT(2821), .field = GuiField::domain};
const PageField kAdmin{.edit_id = 1006, .label_id = 1027, .label_text = TSXR_XRT(2061), .field = GuiField::admin_id};
const PageField kPassword{
    .edit_id = 1005, .label_id = 1028, .label_text = TSXR_XRT(2062), .field = GuiField::password, .password = true};

// Finish stands second here, while Next stands third in the list below, after Cancel, so code must
// tell buttons apart by id and not by position.
const std::vector<PageButton> kBackFinishCancelHelp{
    {ID_BACK, kTextBack}, {ID_FINISH, kTextFinish}, {ID_CANCEL, kTextCancel}, {ID_HELP, kTextHelp}};
// Used by server_port and qmgrs_sec, which both make Next their default. A page's default_button
// has to be an id from its own button list, or 0 for none, as on jre_add.
const std::vector<PageButton> kBackCancelNextHelp{
    {ID_BACK, kTextBack}, {ID_CANCEL, kTextCancel}, {ID_NEXT, kTextNext}, {ID_HELP, kTextHelp}};

// Back ends server_port, qmgr_add and jre_add as Cancel; the other four pages report it as Back.
// express_unconfig spells out its own fields because its label ids differ: the admin label is 1031
// instead of 1027, and the password label has no id of its own.
const std::vector<PageTemplate> &templates() {
  // The entries copy the fields and button lists above, which are set up during static
  // initialization, so the first call must not come from another source file's static initializer.
  static const std::vector<PageTemplate> all{
      {
          .page = GuiPage::server_port,
          .template_id = 141,
          .width = 238,
          .height = 176,
          .caption = TSXR_XRT(2812),
          .intro_id = 1046,
          .intro_text = TSXR_XRT(2813),
          .fields = {{.edit_id = 1042, .label_id = 1040, .label_text = TSXR_XRT(2814), .field = GuiField::host},
                     {.edit_id = 1043, .label_id = 1041, .label_text = TSXR_XRT(2815), .field = GuiField::port}},
          .buttons = kBackCancelNextHelp,
          .default_button = ID_NEXT,
          .back_cancels = true,
      },
      {
          .page = GuiPage::express_config,
          .template_id = 131,
          .width = 234,
          .height = 224,
          .caption = kCaptionConfig,
          .intro_id = 1032,
          .intro_text = kIntroAdmin,
          .fields = {kDomain, kAdmin, kPassword},
          .buttons = kBackFinishCancelHelp,
          .default_button = ID_FINISH,
          .back_cancels = false,
      },
      {
          .page = GuiPage::express_config_jms,
          .template_id = 144,
          .width = 230,
          .height = 242,
          .caption = kCaptionConfig,
          .intro_id = 1032,
          .intro_text = kIntroAdmin,
          .fields = {kDomain,
                     kAdmin,
                     kPassword,
                     {.edit_id = 1009, .label_id = 1030, .label_text = TSXR_XRT(2833), .field = GuiField::jre_path}},
          .buttons = kBackFinishCancelHelp,
          .default_button = ID_FINISH,
          .back_cancels = false,
      },
      {
          .page = GuiPage::express_unconfig,
          .template_id = 137,
          .width = 250,
          .height = 143,
          .caption = kCaptionUnconfig,
          .intro_id = 1034,
          .intro_text = TSXR_XRT(2515),
          .fields = {{.edit_id = 1006, .label_id = 1031, .label_text = TSXR_XRT(2061), .field = GuiField::admin_id},
                     {.edit_id = 1005,
                      .label_id = wxID_ANY,
                      .label_text = TSXR_XRT(2062),
                      .field = GuiField::password,
                      .password = true}},
          .buttons = kBackFinishCancelHelp,
          .default_button = ID_FINISH,
          .back_cancels = false,
      },
      {
          .page = GuiPage::qmgrs_sec,
          .template_id = 142,
          .width = 235,
          .height = 224,
          .caption = kCaptionConfig,
          .intro_id = 1032,
          .intro_text = kIntroAdmin,
          .fields = {kDomain, kAdmin, kPassword},
          .buttons = kBackCancelNextHelp,
          .default_button = ID_NEXT,
          .back_cancels = false,
      },
      {
          .page = GuiPage::qmgr_add,
          .template_id = 143,
          .width = 255,
          .height = 131,
          .caption = TSXR_XRT(2823),
          .intro_id = 1047,
          .intro_text = TSXR_XRT(2859),
          .fields = {{.edit_id = 1008, .label_id = 1036, .label_text = TSXR_XRT(2086), .field = GuiField::qmgr},
                     {.edit_id = 1012, .label_id = 1011, .label_text = TSXR_XRT(2087), .field = GuiField::error_queue}},
          .buttons = kBackFinishCancelHelp,
          .default_button = ID_FINISH,
          .back_cancels = true,
      },
      {
          .page = GuiPage::jre_add,
          .template_id = 146,
          .width = 255,
          .height = 106,
          .caption = TSXR_XRT(2834),
          .intro_id = 1054,
          .intro_text = TSXR_XRT(2832),
          .fields = {{.edit_id = 1052, .label_id = 1051, .label_text = TSXR_XRT(2833), .field = GuiField::jre_path}},
          .buttons = kBackFinishCancelHelp,
          .default_button = 0,
          .back_cancels = true,
      },
  };
  return all;
}

}  // namespace

// The first entry with the page wins, so a second entry for the same page would never be used.
const PageTemplate &wx_page_template(GuiPage page) {
  for (const PageTemplate &t : templates())
    if (t.page == page) return t;
  // A page without an entry gets the server_port template and no error, so a new GuiPage value
  // needs its own entry in the table.
  return templates().front();
}

// Positions are in dialog units within the 407 x 179 client area. The right-hand buttons start 20
// units apart and are 14 high, which leaves gaps of 6, and they end at 249 + 156 = 405. In the
// bottom row each button is 85 wide with a gap of 8: 133 + 85 + 8 = 226, then 226 + 85 + 8 = 319.
const std::vector<MainControl> &wx_main_controls() {
  static const std::vector<MainControl> all{
      {ID_MAIN_INTRO, {5, 8, 365, 23}, TSXR_XRT(2513)},
      {ID_MAIN_CONFIGURE, {249, 34, 156, 14}, TSXR_XRT(2045)},
      {ID_MAIN_UNCONFIGURE, {249, 54, 156, 14}, TSXR_XRT(2046)},
      {ID_MAIN_THIRD, {249, 74, 156, 14}, TSXR_XRT(2049)},
      {ID_MAIN_TOGGLE, {249, 94, 156, 14}, TSXR_XRT(2050)},
      {ID_MAIN_VIEW_LOG, {133, 147, 85, 14}, TSXR_XRT(2048)},
      {ID_CLOSE, {226, 147, 85, 14}, TSXR_XRT(2052)},
      {ID_HELP, {319, 147, 85, 14}, kTextHelp},
  };
  return all;
}

const ListTemplate &wx_qmgrs_template() {
  static const ListTemplate t{
      .template_id = 138,
      .width = 255,
      .height = 189,
      .caption = TSXR_XRT(2079),
      .intro_id = ID_LIST_INTRO_QMGRS,
      .intro_text = TSXR_XRT(2516),
      .group_text = TSXR_XRT(2080),
      .label_text = TSXR_XRT(2081),
      .list_id = ID_QMGR_LIST,
      .horizontal_scroll = false,
      .help = GUI_HELP_QMGR_LIST,
  };
  return t;
}

// Differs from the queue manager list in its texts and ids, in its height (171 instead of 189) and
// in asking for horizontal scrolling.
const ListTemplate &wx_jres_template() {
  static const ListTemplate t{
      .template_id = 145,
      .width = 255,
      .height = 171,
      .caption = TSXR_XRT(2825),
      .intro_id = ID_LIST_INTRO_JRES,
      .intro_text = TSXR_XRT(2826),
      .group_text = TSXR_XRT(2827),
      .label_text = TSXR_XRT(2828),
      .list_id = ID_JRE_LIST,
      .horizontal_scroll = true,
      .help = GUI_HELP_JRE_LIST,
  };
  return t;
}
