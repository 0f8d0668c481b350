// The checks of the wizard pages' fields. Each check gives 0 when the fields pass, else the
// catalog id of the message the page shows while it stays open.
#pragma once

#include <initializer_list>
#include <string>

#include "common/tsxr.h"
#include "tools/tsxrcfg/gui/core/gui_dialogs.h"
#include "tools/tsxrcfg/gui/core/gui_message.h"

#define GUI_MSG_REQUIRED TSXR_XRT(2098)   // a required field is empty
#define GUI_MSG_BAD_PORT TSXR_XRT(2824)   // the port is not a number
#define GUI_MSG_BAD_QUEUE TSXR_XRT(2512)  // a queue-manager or error-queue name is not valid

// A field over its page's limit: the page's standard length message, "Please enter no
// more than <n> characters.", n its only argument. Not a catalog id.
constexpr tsxr_u32 GUI_MSG_TOO_LONG = 0xffffff01u;
#define GUI_TEXT_TOO_LONG "Please enter no more than %s characters."

// The longest queue-manager and error-queue names, and JRE path, that a page accepts.
constexpr size_t GUI_QUEUE_NAME_MAX = 48;
constexpr size_t GUI_JRE_PATH_MAX = 1024;

// The most characters (not bytes) the page's field takes (the edit refuses more), 0 for no limit:
// the queue-manager and error-queue names of the add-queue-manager page, and the path of
// the add-JRE page.
size_t gui_field_max(GuiPage page, GuiField field);

// The first field of the page that is over its limit, tested in field order: 0, or
// GUI_MSG_TOO_LONG (its argument the limit) with *field set.
tsxr_u32 gui_check_lengths(GuiPage page, const PageFields &fields, GuiField *field, GuiMessage *message);

// A field counts as filled when something other than leading blanks remains. Only the
// blank counts: a tab is text.
bool gui_has_text(const std::string &text);

// The text without its leading blanks.
std::string gui_skip_blanks(const std::string &text);

// 0 when every field is filled (tested in the order given), else GUI_MSG_REQUIRED.
tsxr_u32 gui_check_required(std::initializer_list<const std::string *> fields);

// A port: leading blanks, then only decimal digits, 1 to 65535.
bool gui_is_valid_port(const std::string &text);

// The policy-server page: host and port filled, then the port valid.
tsxr_u32 gui_check_server_port(const std::string &host, const std::string &port);

// A queue-manager or error-queue name: after leading blanks, only ASCII letters and
// digits, '.', '/' and '_'.
bool gui_is_valid_queue_name(const std::string &text);

// The add-queue-manager page after its length check: both filled, then both valid names.
tsxr_u32 gui_check_queue_names(const std::string &qmgr, const std::string &error_queue);
