// The configuration tasks: the wizards that collect values page by page, the tool run they
// end with, and what its exit code leads to; the enable/disable switches; the
// queue-manager wizard and list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/tsxrcfg/common/cfg_tool.h"
#include "tools/tsxrcfg/gui/core/gui_command.h"
#include "tools/tsxrcfg/gui/core/gui_defaults.h"
#include "tools/tsxrcfg/gui/core/gui_dialogs.h"
#include "tools/tsxrcfg/gui/core/gui_runner.h"

enum class GuiComponent { server, jms, client };

// The synchroniser's answers to its existence query besides success: the queue manager is not
// registered; the login failed (KLXDT2400E). Any other answer is a failed query (KLXDT2858E).
constexpr tsxr_u32 GUI_QMGR_NOT_REGISTERED = 2;
#define GUI_MSG_LOGIN_FAILED TSXR_XRT(2400)

struct WizardRow;

// A local queue manager: its own name and the name the synchroniser's objects use.
struct LocalQmgr {
  std::string display;  // '/' as it is
  std::string object;   // '/' as '?'
};

// The local queue managers from the middleware's registry key names ('!' for '.', '&' for
// '/'). 0, or KLXDT2113E when the key cannot be read.
tsxr_u32 gui_list_local_qmgrs(std::vector<LocalQmgr> *qmgrs);

struct GuiEnvironment {
  bool api_exit_mode = true;  // the middleware takes the product as an API exit
  // The policy-server defaults as the pages read them when they open.
  std::function<GuiDefaults()> defaults = [] { return GuiDefaults{}; };
  // The local queue managers (gui_list_local_qmgrs).
  std::function<tsxr_u32(std::vector<LocalQmgr> *)> local_qmgrs = gui_list_local_qmgrs;
  // Whether the debug switch file exists, asked at each removal.
  std::function<bool()> debug = [] { return false; };
  // Whether the user may configure this machine (cfg_is_admin).
  std::function<bool()> is_admin = [] { return cfg_is_admin() != 0; };
  // Refreshes the main window after a successful add.
  std::function<void()> refresh_main = [] {};
};

class GuiTasks {
 public:
  GuiTasks(GuiDialogs *dialogs, ToolRunner *runner, GuiValues *values, GuiEnvironment env);

  // Every task, the log view and the help included, starts here: false, after
  // KLXDT2510E, when the user is not an administrator.
  bool admin_gate();

  // The configure and unconfigure wizards: 0 done or cancelled, 1 failed (message shown).
  int configure(GuiComponent c);
  int unconfigure(GuiComponent c);
  // Enables the component, or disables it when enabled is set. 0 done, 1 failed.
  int toggle(GuiComponent c, bool enabled);
  // The queue-manager wizard.
  void queue_managers();

  // The wizard's domain for messages: the stored one, else "default".
  std::string domain_for_messages() const;
  GuiDialogs *dialogs() { return dialogs_; }
  ToolRunner *runner() { return runner_; }
  GuiValues *values() { return values_; }
  const GuiEnvironment &env() const { return env_; }

  // Shows the page until its fields pass its checks (the lengths, the required fields, then
  // more, when given) or it ends otherwise; a refusal keeps the page open.
  GuiButton run_page(GuiPage page, PageFields *fields, const PageCheck &more = {});

 private:
  tsxr_u32 check_page(GuiPage page, const PageFields &f);
  // Runs the tool and shows the failure or success message. 0 done, 1 failed.
  int run_and_report(const WizardRow &row);
  // Whether page 1 lets the user change a host and port that the SSL registration fixed:
  // configure shows them locked, unconfigure lets them be edited.
  enum class RegisteredFields { locked, editable };
  // Page 1 and page 2 of a configure or unconfigure wizard; false when cancelled.
  bool collect(GuiPage second, RegisteredFields registered, PageFields *second_fields);

  GuiDialogs *dialogs_;
  ToolRunner *runner_;
  GuiValues *values_;
  GuiEnvironment env_;
};

// The names a list dialog shows, with their selection.
class SelectableNames {
 public:
  explicit SelectableNames(std::vector<std::string> names);

  const std::vector<std::string> &names() const { return names_; }
  const std::vector<bool> &selected() const { return selected_; }
  void select(size_t index, bool on);
  // Update and Remove are offered when something is selected.
  bool any_selected() const;

 protected:
  // What becomes of a selected name whose step succeeded.
  enum class AfterStep { keep, remove };
  // Runs step on each selected name in list order, stopping at the first that fails (the
  // failed name and those after it stay selected). With AfterStep::remove, each name whose
  // step succeeded leaves the list.
  void for_selected(AfterStep after, const std::function<bool(const std::string &)> &step);
  void append(std::string name);

 private:
  std::vector<std::string> names_;
  std::vector<bool> selected_;
};

// The queue-manager list dialog's model: the registered names and the add, update and
// remove steps that run the server configurator.
class QmgrList : public SelectableNames {
 public:
  QmgrList(GuiTasks *tasks, std::vector<std::string> names);

  void remove_selected();
  void update_selected();
  // Runs the add page and adds the queue manager it names.
  void add();

 private:
  // Runs the server configurator for qmgr; on failure shows its message.
  bool run_for(const ToolRun &run, const std::string &qmgr);

  GuiTasks *tasks_;
};
