#include "tools/tsxrcfg/gui/wx/wx_templates.h"

#include <wx/defs.h>

#include "tools/tsxrcfg/gui/core/gui_viewers.h"

namespace {

constexpr tsxr_u32 kCaptionConfig = TSXR_XRT(2059);
constexpr tsxr_u32 kCaptionUnconfig = TSXR_XRT(2060);
constexpr tsxr_u32 kIntroAdmin = TSXR_XRT(2514);

const PageField kDomain{1007, 1029, TSXR_XRT(2821), GuiField::domain};
const PageField kAdmin{1006, 1027, TSXR_XRT(2061), GuiField::admin_id};
const PageField kPassword{1005, 1028, TSXR_XRT(2062), GuiField::password, true};

const std::vector<PageButton> kBackFinishCancelHelp{
    {ID_BACK, kTextBack}, {ID_FINISH, kTextFinish}, {ID_CANCEL, kTextCancel}, {ID_HELP, kTextHelp}};
const std::vector<PageButton> kBackCancelNextHelp{
    {ID_BACK, kTextBack}, {ID_CANCEL, kTextCancel}, {ID_NEXT, kTextNext}, {ID_HELP, kTextHelp}};

const std::vector<PageTemplate> &templates() {
  static const std::vector<PageTemplate> all{
      {GuiPage::server_port,
       141,
       238,
       176,
       TSXR_XRT(2812),
       1046,
       TSXR_XRT(2813),
       {{1042, 1040, TSXR_XRT(2814), GuiField::host}, {1043, 1041, TSXR_XRT(2815), GuiField::port}},
       kBackCancelNextHelp,
       ID_NEXT,
       true},
      {GuiPage::express_config,
       131,
       234,
       224,
       kCaptionConfig,
       1032,
       kIntroAdmin,
       {kDomain, kAdmin, kPassword},
       kBackFinishCancelHelp,
       ID_FINISH,
       false},
      {GuiPage::express_config_jms,
       144,
       230,
       242,
       kCaptionConfig,
       1032,
       kIntroAdmin,
       {kDomain, kAdmin, kPassword, {1009, 1030, TSXR_XRT(2833), GuiField::jre_path}},
       kBackFinishCancelHelp,
       ID_FINISH,
       false},
      {GuiPage::express_unconfig,
       137,
       250,
       143,
       kCaptionUnconfig,
       1034,
       TSXR_XRT(2515),
       {{1006, 1031, TSXR_XRT(2061), GuiField::admin_id}, {1005, wxID_ANY, TSXR_XRT(2062), GuiField::password, true}},
       kBackFinishCancelHelp,
       ID_FINISH,
       false},
      {GuiPage::qmgrs_sec,
       142,
       235,
       224,
       kCaptionConfig,
       1032,
       kIntroAdmin,
       {kDomain, kAdmin, kPassword},
       kBackCancelNextHelp,
       ID_NEXT,
       false},
      {GuiPage::qmgr_add,
       143,
       255,
       131,
       TSXR_XRT(2823),
       1047,
       TSXR_XRT(2859),
       {{1008, 1036, TSXR_XRT(2086), GuiField::qmgr, false},
        {1012, 1011, TSXR_XRT(2087), GuiField::error_queue, false}},
       kBackFinishCancelHelp,
       ID_FINISH,
       true},
      {GuiPage::jre_add,
       146,
       255,
       106,
       TSXR_XRT(2834),
       1054,
       TSXR_XRT(2832),
       {{1052, 1051, TSXR_XRT(2833), GuiField::jre_path, false}},
       kBackFinishCancelHelp,
       0,
       true},
  };
  return all;
}

}  // namespace

const PageTemplate &wx_page_template(GuiPage page) {
  for (const PageTemplate &t : templates())
    if (t.page == page) return t;
  return templates().front();
}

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
  static const ListTemplate t{138,
                              255,
                              189,
                              TSXR_XRT(2079),
                              ID_LIST_INTRO_QMGRS,
                              TSXR_XRT(2516),
                              TSXR_XRT(2080),
                              TSXR_XRT(2081),
                              ID_QMGR_LIST,
                              false,
                              GUI_HELP_QMGR_LIST};
  return t;
}

const ListTemplate &wx_jres_template() {
  static const ListTemplate t{145,
                              255,
                              171,
                              TSXR_XRT(2825),
                              ID_LIST_INTRO_JRES,
                              TSXR_XRT(2826),
                              TSXR_XRT(2827),
                              TSXR_XRT(2828),
                              ID_JRE_LIST,
                              true,
                              GUI_HELP_JRE_LIST};
  return t;
}
