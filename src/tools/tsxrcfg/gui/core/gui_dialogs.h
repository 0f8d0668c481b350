// What the tasks ask of the windows: show a page modally with its fields, show a message,
// show the queue-manager list. The window layer implements it; tests use a fake.
#pragma once

#include <string>

#include "gui_message.h"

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

struct PageFields {
  std::string host, port, domain, admin_id, password, jre_path, qmgr, error_queue;
  // Fields whose values the SSL registration fixed: shown, not editable.
  bool lock_host = false, lock_port = false, lock_domain = false;
};

class QmgrList;

class GuiDialogs {
 public:
  virtual ~GuiDialogs() = default;
  // Shows the page with the fields; the page edits them. Shown again, with the texts as
  // typed, after a check refused them.
  virtual GuiButton show_page(GuiPage page, PageFields *fields) = 0;
  virtual void show_error(const GuiMessage &m) = 0;
  virtual void show_info(const GuiMessage &m) = 0;
  // Runs the queue-manager list dialog over the list until Finish, Back or Cancel.
  virtual GuiButton show_qmgr_list(QmgrList *list) = 0;
};
