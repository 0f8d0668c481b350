/*
 * Builds the main window's view from the start-up facts and the state file. refresh() rewrites the
 * texts of the rows, then the buttons of the selected one; select() goes through refresh() first.
 * Both return a reference to the same view_, so a later call changes what an earlier caller still
 * holds.
 */
#include "tools/tsxrcfg/gui/core/gui_main.h"

namespace {

int component_of(GuiRow row) {
  switch (row) {
    case GuiRow::server:
      return CFG_COMP_SERVER;
    case GuiRow::jms:
      return CFG_COMP_JMS;
    case GuiRow::client:
      return CFG_COMP_CLIENT;
  }
  return CFG_COMP_SERVER;
}

constexpr GuiRow kRows[] = {GuiRow::server, GuiRow::jms, GuiRow::client};

}  // namespace

MainModel::MainModel(const GuiStartup &startup) : startup_(startup) {}

RowFacts MainModel::facts(GuiRow row) const {
  RowFacts f;
  switch (row) {
    case GuiRow::server:
      f.installed = startup_.server_installed;
      break;
    case GuiRow::jms:
      f.installed = startup_.jms_installed;
      break;
    case GuiRow::client:
      f.installed = startup_.client_installed;
      break;
  }
  f.java_runtime = !startup_.java_runtime_path.empty();
  f.configured = cfg_state_is_configured(component_of(row)) != 0;
  // Only 1 counts as enabled, while any nonzero value counts as configured.
  f.enabled = cfg_state_is_enabled(component_of(row)) == 1;
  return f;
}

const MainView &MainModel::refresh() {
  state_.refresh();  // a failed read shows what the state holds
  for (GuiRow row : kRows) {
    const RowFacts f = facts(row);
    // The enum value is the array index, so the rows must keep the values 0 to 2.
    const auto i = static_cast<size_t>(row);
    view_.configured[i] = gui_yes_no(f.configured);
    view_.enabled[i] = gui_yes_no(f.enabled);
  }
  if (selected_) {
    view_.buttons = gui_row_buttons(*selected_, facts(*selected_));
    view_.buttons.unavailable_message = 0;
  }
  return view_;
}

const MainView &MainModel::select(GuiRow row) {
  selected_ = row;
  refresh();
  // refresh() has just zeroed the not-installed message, so the buttons are computed again to
  // bring it back.
  view_.buttons = gui_row_buttons(row, facts(row));
  return view_;
}
