// What the tasks ask of the windows: show a page modally with its fields, show a message,
// show the list dialogs, the viewers and the progress window. The window layer implements
// it; tests use a fake. Every call is made on the GUI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tools/tsxrcfg/gui/core/gui_message.h"

enum class GuiPage {
  server_port,         // policy server host and port
  express_config,      // domain, administrator, password
  express_config_jms,  // the same and the JRE path
  express_unconfig,    // administrator, password
  qmgrs_sec,           // administrator, password, domain (may stay empty)
  qmgr_add,            // queue-manager name, error queue
  jre_add,             // JRE path
};

// How a page ended. Finish stands for Finish and Next; Back on a first page and the
// close box are reported as cancel by the page.
enum class GuiButton { finish, back, cancel };

// The edit fields of the pages. gui_field_max gives the most characters each takes.
enum class GuiField { host, port, domain, admin_id, password, jre_path, qmgr, error_queue };

struct PageFields {
  std::string host, port, domain, admin_id, password, jre_path, qmgr, error_queue;
  // Fields whose values the SSL registration fixed: shown, not editable.
  bool lock_host = false, lock_port = false, lock_domain = false;
  // The field that has the focus after a refused check.
  std::optional<GuiField> focus;
};

// Why a page's check refused what was typed: the message, and the field to correct.
struct PageRefusal {
  GuiMessage message;
  std::optional<GuiField> focus;
};
// A page's check of Finish (or Next): a refusal, or nothing when the page may close.
using PageCheck = std::function<std::optional<PageRefusal>(const PageFields &)>;

class QmgrList;
class JreList;
class LogViewer;
struct HelpView;
class ProgressSession;

class GuiDialogs {
 public:
  virtual ~GuiDialogs() = default;
  // Shows the page with the fields; the page edits them. Finish (or Next) runs check: a
  // refusal is shown in an error box over the page, which stays open with the texts as typed
  // and the focus on the field named. The page's Help button calls GuiApp::help with
  // gui_page_help(page).
  virtual GuiButton show_page(GuiPage page, PageFields *fields, const PageCheck &check) = 0;
  virtual void show_error(const GuiMessage &m) = 0;
  virtual void show_info(const GuiMessage &m) = 0;
  // The box of the debug switch: caption "debug", error icon, the text as it is.
  virtual void show_debug(const std::string &text) = 0;
  // Runs the queue-manager list dialog over the list until Finish, Back or Cancel.
  virtual GuiButton show_qmgr_list(QmgrList *list) = 0;
  // Runs the JRE list dialog over the list until Finish, Back or Cancel.
  virtual GuiButton show_jre_list(JreList *list) = 0;
  // The log viewer over its model, until the user closes it.
  virtual void show_log(LogViewer *viewer) = 0;
  // The help viewer, until OK, Enter or Esc.
  virtual void show_help(const HelpView &help) = 0;
  // Shows the progress window (session->text(), no buttons) modally while a tool runs;
  // see ProgressSession for the rules. Returns when the session ends it.
  virtual void show_progress(ProgressSession *session) = 0;
};
