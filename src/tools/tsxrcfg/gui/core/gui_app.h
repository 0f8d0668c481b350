// The configuration GUI without its windows: start-up, the main window's model, the tasks
// behind its buttons, tool runs on a worker thread behind the progress window, the log and
// help viewers, and the single instance.
//
// The window layer implements GuiShell and drives one GuiApp, on the GUI thread only:
//   1. main: cfg_init_serviceability(); on failure the box GUI_TEXT_NO_SERVICEABILITY with
//      the caption "error", and the program ends.
//   2. GuiApp app(&shell); app.start(): run → show the main window (view()) and run the
//      event loop; another_instance or failed → end (failed has shown its message).
//   3. The main window's events: select(row) / clear_selection() on the list, refresh() on
//      paint, configure(), unconfigure(), toggle(), third_task(), view_log(),
//      help(GUI_HELP_MAIN) on its buttons; Close and Esc end the program when may_close().
//      After a call that may have changed the state, GuiShell::main_changed() asks it to
//      show view() again.
//   4. A page's or list dialog's Help button: help(gui_page_help(page)), help(GUI_HELP_...).
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/common/cfg_tool.h"
#include "tools/tsxrcfg/gui/core/gui_dialogs.h"
#include "tools/tsxrcfg/gui/core/gui_instance.h"
#include "tools/tsxrcfg/gui/core/gui_log.h"
#include "tools/tsxrcfg/gui/core/gui_main.h"
#include "tools/tsxrcfg/gui/core/gui_precheck.h"
#include "tools/tsxrcfg/gui/core/gui_progress.h"
#include "tools/tsxrcfg/gui/core/gui_startup.h"
#include "tools/tsxrcfg/gui/core/gui_tasks.h"
#include "tools/tsxrcfg/gui/core/gui_viewers.h"

// The box of a failed serviceability start, before any catalog text can be had.
#define GUI_TEXT_NO_SERVICEABILITY "Error initializing serviceability."
#define GUI_TEXT_NO_SERVICEABILITY_CAPTION "error"

// What the window layer provides: the dialogs, the poster, and the main window.
class GuiShell : public GuiDialogs, public GuiPoster {
 public:
  // Brings the main window to the front: restored when minimized, and its open pop-up,
  // if any, raised above it. GUI thread.
  virtual void bring_forward() = 0;
  // The main window shows GuiApp::view() again. GUI thread.
  virtual void main_changed() = 0;
};

enum class GuiStartResult { run, another_instance, failed };

// What start-up and the tasks ask of the system; tests replace them.
struct GuiAppFacts {
  std::function<tsxr_u32(GuiStartup *)> read_startup = gui_read_startup;
  std::function<bool()> is_admin = [] { return cfg_is_admin() != 0; };
  std::function<bool()> xr_level_5300 = gui_xr_level_5300;
  std::function<tsxr_u32(const char *)> module_in_use = [](const char *path) { return cfg_module_in_use(path); };
  std::function<tsxr_u32(std::vector<LocalQmgr> *)> local_qmgrs = gui_list_local_qmgrs;
  // The catalog text of an id, for help texts and progress texts.
  std::function<std::string(const GuiMessage &)> text_of = gui_message_text;
  // The time of the log's banners and stamps.
  GuiClock clock = [] { return std::time(nullptr); };
  // The log's folder; empty: the common log folder, else <install>/log.
  std::string log_dir;
  // The single instance; empty folder and key: gui_instance_dir(), gui_display_key().
  bool single_instance = true;
  std::string instance_dir;
  std::string instance_key;
  // How the tool runs' worker threads start.
  BackgroundToolRunner::StartWorker start_worker = gui_start_thread;
};

class GuiApp {
 public:
  explicit GuiApp(GuiShell *shell, GuiAppFacts facts = {});
  ~GuiApp();
  GuiApp(const GuiApp &) = delete;
  GuiApp &operator=(const GuiApp &) = delete;

  // Start-up: the single instance, the middleware, runtime and product, the debug switch,
  // the log, the state file, the policy-server defaults. A failure has shown its message.
  GuiStartResult start();

  // The main window; every call below only after start() returned run.
  const MainView &view() const { return main_->view(); }
  const MainView &refresh() { return main_->refresh(); }
  const MainView &select(GuiRow row) { return main_->select(row); }
  void clear_selection() { main_->clear_selection(); }

  // The task buttons: each acts on the selected row, and does nothing without one.
  void configure();
  void unconfigure();
  void toggle();
  void third_task();  // queue managers (server row), Java runtimes (JMS row)
  void view_log();
  // Shows a help text (after the administrator check).
  void help(tsxr_u32 help_id);

  // Close and Esc of the main window: refused while a tool runs.
  bool may_close() const { return !runner_ || !runner_->busy(); }

  const GuiStartup &startup() const { return startup_; }
  const ConfigLog &log() const { return log_; }

 private:
  void on_raise();
  GuiDefaults read_defaults();
  std::string install_file(const char *relative) const;
  bool run_configure(GuiComponent c);
  void after_task();

  GuiShell *shell_;
  GuiAppFacts facts_;
  GuiStartup startup_;
  ConfigLog log_;
  GuiValues values_;
  GuiDefaults defaults_;
  bool debug_ = false;
  std::unique_ptr<ProcessToolRunner> process_runner_;
  std::unique_ptr<BackgroundToolRunner> runner_;
  std::unique_ptr<MainModel> main_;
  std::unique_ptr<GuiTasks> tasks_;
  // Posted work checks it: nothing runs on an application that is gone.
  std::shared_ptr<GuiApp *> self_;
  SingleInstance instance_;
};
