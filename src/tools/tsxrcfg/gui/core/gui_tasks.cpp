/*
 * Turns a chosen task into pages, a tool run and a message. configure and unconfigure pick a
 * WizardRow, gather the fields through collect, copy them into the shared GuiValues and pass the
 * row to run_and_report; toggle goes straight to the run. queue_managers queries the tool for each
 * local queue manager and hands the registered ones to a QmgrList, whose steps use the same
 * runner, values and dialogs. Commands are built from GuiValues, so the values must be stored
 * before a run is made.
 */
#include "tools/tsxrcfg/gui/core/gui_tasks.h"

#include <utility>

#include "tools/tsxrcfg/common/cfg_qmgr.h"
#include "tools/tsxrcfg/gui/core/gui_validate.h"

tsxr_u32 gui_list_local_qmgrs(std::vector<LocalQmgr> *qmgrs) {
  qmgrs->clear();
  std::vector<std::string> keys;
  if (!cfg_qmgr_status_names(&keys)) return TSXR_XRT(2113);
  for (const std::string &key : keys) {
    // Both names start as the key and are changed in place, one character for one, so the index
    // fits all three strings. The key "A!B&C" gives display "A.B/C" and object "A.B?C".
    LocalQmgr q{key, key};
    for (size_t i = 0; i < key.size(); ++i) {
      if (key[i] == '!') q.display[i] = q.object[i] = '.';
      if (key[i] == '&') q.display[i] = '/', q.object[i] = '?';
    }
    qmgrs->push_back(std::move(q));
  }
  return 0;
}

// When a wizard's success message is shown: the server's appears in API-exit mode only.
enum class SuccessShown { always, in_api_exit_mode };

// One wizard or switch: its second page, its run, and its messages.
struct WizardRow {
  GuiPage page;  // the second page
  // Called only when the tool is about to run, so the command sees the values the pages have just
  // stored.
  ToolRun (*run)(const GuiValues &);
  // Shown for every exit code other than success; the code itself is not told apart.
  tsxr_u32 failure;
  tsxr_u32 success = 0;  // 0: none
  SuccessShown shown = SuccessShown::always;
};

namespace {

constexpr SuccessShown kApiExit = SuccessShown::in_api_exit_mode;

WizardRow configure_row(GuiComponent c) {
  switch (c) {
    case GuiComponent::server:
      return {.page = GuiPage::express_config,
              .run = gui_svr_config,
              .failure = TSXR_XRT(2808),
              .success = TSXR_XRT(2527),
              .shown = kApiExit};
    case GuiComponent::jms:
      return {.page = GuiPage::express_config_jms,
              .run = gui_jms_config,
              .failure = TSXR_XRT(2842),
              .success = TSXR_XRT(2705)};
    case GuiComponent::client:
      // With no success id the row keeps 0, and a successful run ends without a message.
      return {.page = GuiPage::express_config, .run = gui_client_config, .failure = TSXR_XRT(2810)};
  }
  // A value outside the enum gets an empty row whose run is null, so callers must pass a real
  // component.
  return {};
}

WizardRow unconfigure_row(GuiComponent c) {
  switch (c) {
    case GuiComponent::server:
      return {.page = GuiPage::express_unconfig,
              .run = gui_svr_unconfig,
              .failure = TSXR_XRT(2809),
              .success = TSXR_XRT(2528),
              .shown = kApiExit};
    case GuiComponent::jms:
      return {.page = GuiPage::express_unconfig, .run = gui_jms_unconfig, .failure = TSXR_XRT(2843)};
    case GuiComponent::client:
      return {.page = GuiPage::express_unconfig, .run = gui_client_unconfig, .failure = TSXR_XRT(2811)};
  }
  return {};
}

// Enabling the server or JMS reports success with the same message as configuring it, but each
// failure has an id of its own.
WizardRow toggle_row(GuiComponent c, bool disable) {
  constexpr GuiPage kPage = GuiPage::server_port;
  switch (c) {
    case GuiComponent::server:
      return disable ? WizardRow{.page = kPage,
                                 .run = gui_svr_disable,
                                 .failure = TSXR_XRT(2028),
                                 .success = TSXR_XRT(2528),
                                 .shown = kApiExit}
                     : WizardRow{.page = kPage,
                                 .run = gui_svr_enable,
                                 .failure = TSXR_XRT(2026),
                                 .success = TSXR_XRT(2527),
                                 .shown = kApiExit};
    case GuiComponent::jms:
      return disable ? WizardRow{.page = kPage,
                                 .run = gui_jms_disable,
                                 .failure = TSXR_XRT(2712),
                                 .success = TSXR_XRT(2709)}
                     : WizardRow{
                           .page = kPage, .run = gui_jms_enable, .failure = TSXR_XRT(2711), .success = TSXR_XRT(2705)};
    case GuiComponent::client:
      return disable ? WizardRow{.page = kPage, .run = gui_client_disable, .failure = TSXR_XRT(2605)}
                     : WizardRow{.page = kPage, .run = gui_client_enable, .failure = TSXR_XRT(2603)};
  }
  return {};
}

// A page text that is empty clears the stored value.
void store(std::string *target, const std::string &text) { *target = gui_has_text(text) ? text : std::string(); }

}  // namespace

GuiTasks::GuiTasks(GuiDialogs *dialogs, ToolRunner *runner, GuiValues *values, GuiEnvironment env)
    : dialogs_(dialogs), runner_(runner), values_(values), env_(std::move(env)) {}

// The task methods below do not call this themselves, so the caller has to ask first and stop on
// false.
bool GuiTasks::admin_gate() {
  if (env_.is_admin()) return true;
  dialogs_->show_error({TSXR_XRT(2510), {}});
  return false;
}

std::string GuiTasks::domain_for_messages() const {
  return values_->domain.empty() ? std::string("default") : values_->domain;
}

// For the add-queue-manager page this tests only that both names are filled; their characters are
// tested in QmgrList::add once the page has closed. The queue-manager wizard's administrator page
// may leave the domain empty, which messages then show as "default".
tsxr_u32 GuiTasks::check_page(GuiPage page, const PageFields &f) {
  switch (page) {
    case GuiPage::server_port:
      return gui_check_server_port(f.host, f.port);
    case GuiPage::express_config:
      return gui_check_required({&f.domain, &f.admin_id, &f.password});
    case GuiPage::express_config_jms:
      return gui_check_required({&f.admin_id, &f.domain, &f.password, &f.jre_path});
    case GuiPage::express_unconfig:
    case GuiPage::qmgrs_sec:
      return gui_check_required({&f.admin_id, &f.password});
    case GuiPage::qmgr_add:
      return gui_check_required({&f.qmgr, &f.error_queue});
    case GuiPage::jre_add:
      return gui_check_required({&f.jre_path});
  }
  return 0;
}

GuiButton GuiTasks::run_page(GuiPage page, PageFields *fields, const PageCheck &more) {
  // The check holds more by reference, so it must not be used after this call returns. The length
  // test comes first and names the field to focus; a missing required field is refused without
  // one.
  const PageCheck check = [this, page, &more](const PageFields &f) -> std::optional<PageRefusal> {
    GuiField over = GuiField::host;
    GuiMessage too_long;
    if (gui_check_lengths(page, f, &over, &too_long)) return PageRefusal{.message = too_long, .focus = over};
    if (tsxr_u32 msg = check_page(page, f)) return PageRefusal{.message = {msg, {}}};
    return more ? more(f) : std::nullopt;
  };
  GuiButton b = dialogs_->show_page(page, fields, check);
  // A focus left over from a refusal is dropped, so a caller that shows the same fields again does
  // not start from it.
  fields->focus.reset();
  return b;
}

bool GuiTasks::collect(GuiPage second, RegisteredFields registered, PageFields *out) {
  // Back on the second page starts again from the first, with fresh defaults.
  for (;;) {
    const GuiDefaults d = env_.defaults();
    PageFields first;
    first.host = d.host.value;
    first.port = d.port.value;
    // A field is locked only when both hold: the wizard asks for locking and the default comes
    // from the registration. An unregistered host stays editable even in configure.
    const bool lock = registered == RegisteredFields::locked;
    first.lock_host = lock && d.host.registered;
    first.lock_port = lock && d.port.registered;
    // Back on the first page leaves the task.
    if (run_page(GuiPage::server_port, &first) != GuiButton::finish) return false;
    // Host and port are stored as soon as the first page finishes, so they stay in the values even
    // when the second page is cancelled.
    store(&values_->host, first.host);
    // The port loses its leading blanks here, "  7135" becoming "7135"; the host is stored as
    // typed.
    store(&values_->port, gui_skip_blanks(first.port));

    PageFields fields;
    if (second != GuiPage::express_unconfig) {
      // The defaults are read again because the first page may have been open for a while. A
      // registered domain is locked here whatever the registered argument says.
      const GuiDefaults again = env_.defaults();
      fields.domain = again.domain.value;
      fields.lock_domain = again.domain.registered;
    }
    GuiButton b = run_page(second, &fields);
    if (b == GuiButton::back) continue;
    if (b != GuiButton::finish) return false;
    *out = std::move(fields);
    return true;
  }
}

int GuiTasks::run_and_report(const WizardRow &row) {
  if (runner_->run(row.run(*values_)) != TOOL_EXIT_SUCCESS) {
    dialogs_->show_error({row.failure, {}});
    return 1;
  }
  // Success is silent when the row has no message, or when its message belongs to API-exit mode
  // and that mode is off.
  if (row.success && (row.shown == SuccessShown::always || env_.api_exit_mode)) dialogs_->show_info({row.success, {}});
  return 0;
}

int GuiTasks::configure(GuiComponent c) {
  const WizardRow row = configure_row(c);
  PageFields f;
  // A cancelled wizard gives 0 like a finished one, and leaves the domain and login values as they
  // were.
  if (!collect(row.page, RegisteredFields::locked, &f)) return 0;
  values_->domain = f.domain;
  values_->admin_id = f.admin_id;
  values_->password = f.password;
  // Only the JMS page collects a JRE path; the other wizards keep the stored one.
  if (row.page == GuiPage::express_config_jms) values_->jre_path = f.jre_path;
  return run_and_report(row);
}

int GuiTasks::unconfigure(GuiComponent c) {
  const WizardRow row = unconfigure_row(c);
  PageFields f;
  if (!collect(row.page, RegisteredFields::editable, &f)) return 0;
  values_->admin_id = f.admin_id;  // the stored domain stays
  values_->password = f.password;
  return run_and_report(row);
}

int GuiTasks::toggle(GuiComponent c, bool enabled) {
  // The argument is the component's present state, so true selects the disable row. No page is
  // shown: the command uses the values as they stand.
  const WizardRow row = toggle_row(c, enabled);
  return run_and_report(row);
}

void GuiTasks::queue_managers() {
  // Back in the list dialog starts again from the administrator page.
  for (;;) {
    PageFields f;
    // The domain is only a suggestion here and is not locked, even when it is registered.
    f.domain = env_.defaults().domain.value;
    if (run_page(GuiPage::qmgrs_sec, &f) != GuiButton::finish) return;
    // These have to be stored before the loop below, since each existence query is built from the
    // values.
    values_->admin_id = f.admin_id;
    values_->password = f.password;
    values_->domain = f.domain;

    std::vector<LocalQmgr> local;
    // A failed listing is reported but does not end the wizard. gui_list_local_qmgrs leaves the
    // vector empty on failure, so no query runs and the list dialog opens without names.
    if (tsxr_u32 rc = env_.local_qmgrs(&local)) dialogs_->show_error({rc, {}});
    std::vector<std::string> registered;
    for (const LocalQmgr &q : local) {
      // One tool run per local queue manager: the query takes the object form of the name, the
      // list and the messages take the display form.
      tsxr_u32 code = runner_->run(gui_qmgr_exists(values_, q.object));
      if (code == TOOL_EXIT_SUCCESS) {
        registered.push_back(q.display);
      } else if (code == GUI_QMGR_NOT_REGISTERED) {
        continue;
      } else if (code == GUI_MSG_LOGIN_FAILED) {
        // A query that could not log in tells nothing of the queue manager.
        dialogs_->show_error({GUI_MSG_LOGIN_FAILED, {domain_for_messages()}});
        return;
      } else {
        // Any other answer also ends the wizard, so a list that was only partly queried is not
        // shown.
        dialogs_->show_error({TSXR_XRT(2858), {q.display, domain_for_messages()}});
        return;
      }
    }
    QmgrList list(this, std::move(registered));
    if (dialogs_->show_qmgr_list(&list) != GuiButton::back) return;
  }
}

// selected_ is sized from names_, not from the moved-from parameter. This relies on names_ being
// declared before selected_ in the class.
SelectableNames::SelectableNames(std::vector<std::string> names)
    : names_(std::move(names)), selected_(names_.size(), false) {}

void SelectableNames::select(size_t index, bool on) {
  if (index < selected_.size()) selected_[index] = on;
}

bool SelectableNames::any_selected() const {
  for (bool s : selected_)
    if (s) return true;
  return false;
}

// The index moves on only past a name that stays, because an erase shifts the next name into its
// place. With A, B, C and A and C selected for removal: A goes, B at 0 is skipped, C at 1 goes,
// and B is left.
void SelectableNames::for_selected(AfterStep after, const std::function<bool(const std::string &)> &step) {
  for (size_t i = 0; i < names_.size();) {
    if (!selected_[i]) {
      ++i;
      continue;
    }
    // The step receives a reference into names_, so it must not add or remove names itself.
    if (!step(names_[i])) return;
    if (after == AfterStep::keep) {
      ++i;
      continue;
    }
    // Both vectors lose the same index, which keeps each flag beside its name.
    names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(i));
    selected_.erase(selected_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void SelectableNames::append(std::string name) {
  names_.push_back(std::move(name));
  selected_.push_back(false);
}

// The list borrows tasks, which must outlive it.
QmgrList::QmgrList(GuiTasks *tasks, std::vector<std::string> names)
    : SelectableNames(std::move(names)), tasks_(tasks) {}

bool QmgrList::run_for(const ToolRun &run, const std::string &qmgr) {
  tsxr_u32 code = tasks_->runner()->run(run);
  if (code == TOOL_EXIT_SUCCESS) return true;
  // The plain failure code has a message naming the queue manager and the domain; other codes are
  // turned into a message by gui_run_failure from the run and its code.
  if (code == TOOL_EXIT_FAILURE)
    tasks_->dialogs()->show_error({TSXR_XRT(2021), {qmgr, tasks_->domain_for_messages()}});
  else
    tasks_->dialogs()->show_error(gui_run_failure(run, code));
  return false;
}

void QmgrList::remove_selected() {
  // Each name leaves the list right after its own run succeeds, so when a later one fails the
  // earlier removals already show.
  for_selected(AfterStep::remove, [this](const std::string &qmgr) {
    if (!run_for(gui_svr_delete_qmgr(*tasks_->values(), qmgr), qmgr)) return false;
    if (tasks_->env().debug()) tasks_->dialogs()->show_info({TSXR_XRT(2063), {}});
    return true;
  });
}

void QmgrList::update_selected() {
  // Updated names stay selected, so the same update can be repeated.
  for_selected(AfterStep::keep,
               [this](const std::string &qmgr) { return run_for(gui_svr_update_qmgr(*tasks_->values(), qmgr), qmgr); });
}

void QmgrList::add() {
  GuiDialogs *dialogs = tasks_->dialogs();
  PageFields f;
  f.error_queue = "DEAD.QUEUE";
  // Only a queue manager known to be registered keeps the page open; a failed query lets the
  // add report its own failure.
  const PageCheck not_registered = [this](const PageFields &typed) -> std::optional<PageRefusal> {
    // The query uses the name without leading blanks, as the add does later, while the refusal
    // shows it as typed.
    const ToolRun query = gui_qmgr_exists(tasks_->values(), gui_skip_blanks(typed.qmgr));
    if (tasks_->runner()->run(query) != TOOL_EXIT_SUCCESS) return std::nullopt;
    return PageRefusal{.message = {TSXR_XRT(2104), {typed.qmgr, tasks_->domain_for_messages()}},
                       .focus = GuiField::qmgr};
  };
  if (tasks_->run_page(GuiPage::qmgr_add, &f, not_registered) != GuiButton::finish) return;
  // The page has already closed at this point, so a name such as "QM-1", refused for its '-', ends
  // the add instead of keeping the page open.
  if (!gui_is_valid_queue_name(f.qmgr) || !gui_is_valid_queue_name(f.error_queue)) {
    dialogs->show_error({GUI_MSG_BAD_QUEUE, {}});
    return;
  }
  // The names reach the tool as one argument each: the leading blanks the page allows
  // are not part of them.
  const std::string qmgr = gui_skip_blanks(f.qmgr);
  if (!run_for(gui_svr_add_qmgr(*tasks_->values(), qmgr, gui_skip_blanks(f.error_queue)), qmgr)) return;
  // Reached only after the tool succeeded; the new name goes to the end of the list, unselected.
  append(qmgr);
  tasks_->env().refresh_main();
}
