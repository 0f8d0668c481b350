// The windows' templates: control ids, catalog ids of the texts, and sizes and positions in
// dialog units, converted to pixels with the window's font when a window is built.
#pragma once

#include <vector>

#include "common/tsxr.h"
#include "tools/tsxrcfg/gui/core/gui_dialogs.h"

// Control ids shared by several windows.
enum WxControlId {
  ID_FINISH = 3,
  ID_CANCEL = 2,
  ID_OK = 1,
  ID_CLOSE = 8,
  ID_HELP = 9,
  ID_BACK = 1044,
  ID_NEXT = 1045,
  // main window
  ID_MAIN_INTRO = 1039,
  ID_MAIN_LIST = 1064,
  ID_MAIN_CONFIGURE = 1065,
  ID_MAIN_UNCONFIGURE = 1066,
  ID_MAIN_THIRD = 1010,
  ID_MAIN_TOGGLE = 1069,
  ID_MAIN_VIEW_LOG = 1121,
  // progress
  ID_PROGRESS_TEXT = 1016,
  // list dialogs
  ID_LIST_INTRO_QMGRS = 1029,
  ID_LIST_INTRO_JRES = 1053,
  ID_LIST_GROUP = 1033,
  ID_LIST_LABEL = 1034,
  ID_QMGR_LIST = 1025,
  ID_JRE_LIST = 1055,
  ID_LIST_UPDATE = 1066,
  ID_LIST_REMOVE = 1089,
  ID_LIST_ADD = 1090,
  // viewers
  ID_LOG_EDIT = 1020,
  ID_HELP_EDIT = 1057,
};

// A rectangle in dialog units.
struct Dlu {
  int x, y, w, h;
};

constexpr tsxr_u32 kTextBack = TSXR_XRT(2816);
constexpr tsxr_u32 kTextFinish = TSXR_XRT(2817);
constexpr tsxr_u32 kTextNext = TSXR_XRT(2819);
constexpr tsxr_u32 kTextCancel = TSXR_XRT(2054);
constexpr tsxr_u32 kTextHelp = TSXR_XRT(2818);
constexpr tsxr_u32 kCaptionError = TSXR_XRT(2042);
constexpr tsxr_u32 kCaptionInformation = TSXR_XRT(2856);

struct PageField {
  int edit_id;
  int label_id;  // wxID_ANY: a label without an id of its own
  tsxr_u32 label_text;
  GuiField field;
  bool password = false;
};

struct PageButton {
  int id;
  tsxr_u32 text;
};

// A wizard page: its template number, size, texts, fields and buttons (left to right).
struct PageTemplate {
  GuiPage page;
  int template_id;
  int width, height;  // dialog units
  tsxr_u32 caption;
  int intro_id;
  tsxr_u32 intro_text;
  std::vector<PageField> fields;
  std::vector<PageButton> buttons;
  int default_button;  // 0: none
  bool back_cancels;   // Back ends the page as Cancel (a first page)
};

const PageTemplate &wx_page_template(GuiPage page);

// Main window (template 114).
constexpr int kMainWidth = 407, kMainHeight = 179;
struct MainControl {
  int id;
  Dlu at;
  tsxr_u32 text;  // 0: none
};
const std::vector<MainControl> &wx_main_controls();  // the static text and the buttons
constexpr Dlu kMainListAt{5, 35, 242, 93};
constexpr int kMainColumnWidth = 170;  // pixels
constexpr tsxr_u32 kMainCaption = TSXR_XRT(2044);
constexpr tsxr_u32 kMainColumns[3] = {TSXR_XRT(2055), TSXR_XRT(2057), TSXR_XRT(2058)};
constexpr tsxr_u32 kMainRows[3] = {TSXR_XRT(2056), TSXR_XRT(2800), TSXR_XRT(2801)};

// Progress window (template 105).
constexpr int kProgressWidth = 297, kProgressHeight = 38;

// List dialogs (templates 138 and 145).
struct ListTemplate {
  int template_id;
  int width, height;
  tsxr_u32 caption;
  int intro_id;
  tsxr_u32 intro_text;
  tsxr_u32 group_text;
  tsxr_u32 label_text;
  int list_id;
  bool horizontal_scroll;
  tsxr_u32 help;  // the help text (catalog id)
};
const ListTemplate &wx_qmgrs_template();
const ListTemplate &wx_jres_template();
constexpr tsxr_u32 kTextUpdate = TSXR_XRT(2083);
constexpr tsxr_u32 kTextRemove = TSXR_XRT(2084);
constexpr tsxr_u32 kTextAdd = TSXR_XRT(2860);

// Viewers (templates 122 and 147).
constexpr int kLogWidth = 307, kLogHeight = 210;
constexpr int kHelpWidth = 232, kHelpHeight = 221;
