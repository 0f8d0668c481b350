// The main window's model: the three component rows read from the state file, the
// selected row and the task buttons it allows.
#pragma once

#include <array>
#include <optional>

#include "tools/tsxrcfg/gui/core/gui_buttons.h"
#include "tools/tsxrcfg/gui/core/gui_startup.h"
#include "tools/tsxrcfg/gui/core/gui_state.h"

struct MainView {
  // "Configured" and "Enabled" of each row, in GuiRow order: GUI_TEXT_YES or GUI_TEXT_NO.
  std::array<tsxr_u32, 3> configured{GUI_TEXT_NO, GUI_TEXT_NO, GUI_TEXT_NO};
  std::array<tsxr_u32, 3> enabled{GUI_TEXT_NO, GUI_TEXT_NO, GUI_TEXT_NO};
  // The buttons of the selected row; all disabled before a row is selected.
  RowButtons buttons;
};

class MainModel {
 public:
  explicit MainModel(const GuiStartup &startup);

  // Reads the state file when it changed, and applies the selected row's rules without
  // its not-installed message (repaints and the ends of tasks).
  const MainView &refresh();
  // A row became selected: as refresh, and the row's not-installed message, if any, is in
  // buttons.unavailable_message this once.
  const MainView &select(GuiRow row);
  // Clicking beside the rows: the buttons keep their state, the tasks do nothing.
  void clear_selection() { selected_.reset(); }
  std::optional<GuiRow> selected() const { return selected_; }
  // The view as the last refresh or selection left it.
  const MainView &view() const { return view_; }

 private:
  RowFacts facts(GuiRow row) const;

  GuiStartup startup_;
  StateWatcher state_;
  std::optional<GuiRow> selected_;
  MainView view_;
};
