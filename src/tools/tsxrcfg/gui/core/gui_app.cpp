/*
 * Brings the GUI up in start() and carries the main window's buttons to the tasks. start() works
 * in dependency order: the install path locates the log, state and settings files, and the loaded
 * state decides where the policy-server defaults may come from. configure(), unconfigure() and
 * toggle() take the selected row, pass the administrator gate, run the task and refresh the model
 * before the window. Raise requests come from the listener thread as posted closures that check
 * self_.
 */
#include "tools/tsxrcfg/gui/core/gui_app.h"

#include <sys/stat.h>

#include <utility>

#include "tools/tsxrcfg/gui/core/gui_jres.h"
#include "tools/tsxrcfg/nstate/cfg_state.h"
#include "trace/tsxr_svc.h"

namespace {

GuiComponent component_of(GuiRow row) {
  switch (row) {
    case GuiRow::server:
      return GuiComponent::server;
    case GuiRow::jms:
      return GuiComponent::jms;
    case GuiRow::client:
      return GuiComponent::client;
  }
  return GuiComponent::server;
}

int state_component(GuiComponent c) {
  switch (c) {
    case GuiComponent::server:
      return CFG_COMP_SERVER;
    case GuiComponent::jms:
      return CFG_COMP_JMS;
    case GuiComponent::client:
      return CFG_COMP_CLIENT;
  }
  return CFG_COMP_SERVER;
}

// Any stat failure counts as absent, a folder that may not be searched included; a directory of
// that name counts as present.
bool file_exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// facts_ is declared before log_, so the clock comes from the filled member; the parameter has
// been moved from by then.
GuiApp::GuiApp(GuiShell *shell, GuiAppFacts facts)
    : shell_(shell), facts_(std::move(facts)), log_(facts_.clock), self_(std::make_shared<GuiApp *>(this)) {}

GuiApp::~GuiApp() {
  // Work posted by the listener or a worker finds nothing to act on from now on.
  *self_ = nullptr;
}

void GuiApp::on_raise() {
  // Listener thread: the main window is the GUI thread's.
  std::weak_ptr<GuiApp *> weak = self_;
  // The closure may outlive the application: lock() then fails, or *self is null during
  // destruction. A raise that runs before start() has created main_ is dropped.
  shell_->post([weak] {
    auto self = weak.lock();
    if (self && *self && (*self)->main_) (*self)->shell_->bring_forward();
  });
}

std::string GuiApp::install_file(const char *relative) const { return startup_.install_path + "/" + relative; }

GuiStartResult GuiApp::start() {
  if (facts_.single_instance) {
    const std::string dir = facts_.instance_dir.empty() ? gui_instance_dir() : facts_.instance_dir;
    const std::string key = facts_.instance_key.empty() ? gui_display_key() : facts_.instance_key;
    // Claimed before anything is read, so a second start ends without opening the log or loading
    // the state.
    if (instance_.claim(dir, key, [this] { on_raise(); }) == SingleInstance::Claim::another)
      return GuiStartResult::another_instance;
  }

  if (const tsxr_u32 rc = facts_.read_startup(&startup_)) {
    // The runtime that was not found cannot be named in a box: its message goes to the
    // serviceability log only.
    if (rc == TSXR_XRT(2401))
      TSXR_LOG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, TSXR_SEV_ERROR, rc, "");
    else
      shell_->show_error({rc, {}});
    return GuiStartResult::failed;
  }
  values_.install_path = startup_.install_path;
  // Read once, for the configure prechecks; env.debug below looks for the file again on each call.
  debug_ = file_exists(install_file("etc/debug"));

  std::string log_dir = facts_.log_dir;
  if (log_dir.empty()) {
    const char *common = tsxr_svc_log_dir();
    log_dir = common ? common : install_file("log");
  }
  log_.open(log_dir);  // without a log the GUI works and tools run without redirection

  cfg_state_set_path(install_file(".configure/" CFG_STATE_FILE_NAME));
  process_runner_ = std::make_unique<ProcessToolRunner>(&log_, facts_.text_of);
  // The runners hold plain pointers. The declaration order in the class destroys tasks_, then
  // runner_, then process_runner_, then log_, so keep it when adding members.
  runner_ = std::make_unique<BackgroundToolRunner>(process_runner_.get(), shell_, shell_, facts_.start_worker);
  main_ = std::make_unique<MainModel>(startup_);
  if (const tsxr_u32 rc = cfg_state_load()) {
    shell_->show_error({rc, {}});
    return GuiStartResult::failed;
  }

  GuiMessage failure;
  // Needs the state loaded above: tlsenroll decides whether the registration's settings file is
  // consulted.
  if (!gui_read_defaults(cfg_state.tlsenroll == 1, install_file("etc/tsxrazn.conf"),
                         startup_.runtime_path + "/etc/ts.conf", &defaults_, &failure)) {
    shell_->show_error(failure);
    return GuiStartResult::failed;
  }

  GuiEnvironment env;
  env.api_exit_mode = startup_.api_exit_mode;
  env.defaults = [this] { return read_defaults(); };
  env.local_qmgrs = facts_.local_qmgrs;
  env.debug = [this] { return file_exists(install_file("etc/debug")); };
  env.is_admin = facts_.is_admin;
  env.refresh_main = [this] { after_task(); };
  tasks_ = std::make_unique<GuiTasks>(shell_, runner_.get(), &values_, std::move(env));
  main_->refresh();
  return GuiStartResult::run;
}

GuiDefaults GuiApp::read_defaults() {
  // A page's read: on failure its message, and the values it did not reach stay.
  GuiMessage failure;
  if (!gui_read_defaults(cfg_state.tlsenroll == 1, install_file("etc/tsxrazn.conf"),
                         startup_.runtime_path + "/etc/ts.conf", &defaults_, &failure))
    shell_->show_error(failure);
  return defaults_;
}

void GuiApp::after_task() {
  // The model goes first, because main_changed() makes the window show view() again and it would
  // otherwise show the old state.
  main_->refresh();
  shell_->main_changed();
}

// False means a precheck refused and no task ran, so configure() skips the refresh. True says only
// that the task was run, not that it succeeded.
bool GuiApp::run_configure(GuiComponent c) {
  ConfigureFacts f;
  f.middleware_path = startup_.middleware_path;
  f.debug = debug_;
  // The level is asked for the server alone; the other components pass as true.
  f.level_5300 = c == GuiComponent::server ? facts_.xr_level_5300() : true;
  f.module_in_use = facts_.module_in_use;
  f.load_state = cfg_state_load;
  if (!gui_configure_prechecks(c, f, shell_)) return false;
  tasks_->configure(c);
  return true;
}

void GuiApp::configure() {
  const auto row = main_->selected();
  if (!row || !tasks_->admin_gate()) return;
  if (run_configure(component_of(*row))) after_task();
}

void GuiApp::unconfigure() {
  const auto row = main_->selected();
  if (!row || !tasks_->admin_gate()) return;
  tasks_->unconfigure(component_of(*row));
  after_task();
}

// Only an exact 1 from the state counts as enabled; any other answer is passed on as false.
void GuiApp::toggle() {
  const auto row = main_->selected();
  if (!row || !tasks_->admin_gate()) return;
  const GuiComponent c = component_of(*row);
  // The direction follows the state as last loaded.
  tasks_->toggle(c, cfg_state_is_enabled(state_component(c)) == 1);
  after_task();
}

void GuiApp::third_task() {
  const auto row = main_->selected();
  if (!row || *row == GuiRow::client || !tasks_->admin_gate()) return;
  if (*row == GuiRow::server) {
    tasks_->queue_managers();  // the list dialog refreshes the main window after an add
    return;
  }
  std::vector<std::string> jres;
  gui_read_jre_list(install_file("etc/" GUI_JRE_LIST_FILE), &jres);  // a missing file is an empty list
  // The list can live on the stack because show_jre_list() returns only when the dialog has ended.
  JreList list(tasks_.get(), std::move(jres));
  shell_->show_jre_list(&list);
}

void GuiApp::view_log() {
  if (!tasks_->admin_gate()) return;
  LogViewer viewer(&log_);
  shell_->show_log(&viewer);
}

void GuiApp::help(tsxr_u32 help_id) {
  const HelpView view = gui_help_view(help_id, [this](tsxr_u32 id) { return facts_.text_of({id, {}}); });
  if (!tasks_->admin_gate()) return;
  shell_->show_help(view);
}
