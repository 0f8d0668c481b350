// The checks before a configure wizard, as functions of what the system answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/gui/core/gui_precheck.h"
#include "tools/tsxrcfg/gui/core/tests/gui_test_windows.h"

namespace {

// A table drives gui_configure_prechecks for the server, client and JMS components without
// touching the system. Two callbacks in ConfigureFacts stand in for the process walk and the state
// load: they return the row's codes and note that they were called. Each row then compares the
// decision, the library path asked about, the error ids, the debug notes and the number of loads,
// so a check that is skipped or run needlessly shows up as well.
TEST(GuiPrecheck, LibraryVersionGateDebugNoteAndStateLoad) {
  constexpr tsxr_u32 kLoadFailed = TSXR_XRT(2096);
  struct Case {
    const char *name;
    GuiComponent component;
    bool level_5300, debug;
    // 0 means the library is free and 1 that it is in use; the CFG_MODULE_ codes say why the
    // question could not be answered.
    tsxr_u32 in_use;  // what the process walk answers
    tsxr_u32 load;    // what the state load answers
    bool go;
    std::optional<std::string> asked;  // the library asked about, none when no walk
    std::vector<tsxr_u32> errors;
    std::vector<std::string> notes;
  };
  // The folder must equal f.middleware_path below, since the checks build the library path from
  // it.
  const std::string server_lib = "/opt/xr/" GUI_XR_SERVER_LIBRARY, client_lib = "/opt/xr/" GUI_XR_CLIENT_LIBRARY;
  // Rows whose walk should be skipped answer 1, in use, so a walk made by mistake would be caught.
  // The failed walk appears for both components because it stops the server's wizard but lets the
  // client's go on.
  const std::vector<Case> cases = {
      {"server library in use", GuiComponent::server, false, false, 1, 0, false, server_lib, {TSXR_XRT(2101)}, {}},
      {"server walk failed",
       GuiComponent::server,
       false,
       false,
       CFG_MODULE_WALK_FAILED,
       0,
       false,
       server_lib,
       {CFG_MODULE_WALK_FAILED},
       {}},
      {"server library a link",
       GuiComponent::server,
       false,
       false,
       CFG_MODULE_IS_LINK,
       0,
       false,
       server_lib,
       {CFG_MODULE_IS_LINK},
       {}},
      {"server library outside the own view",
       GuiComponent::server,
       false,
       false,
       CFG_MODULE_OUTSIDE_OWN_VIEW,
       0,
       false,
       server_lib,
       {CFG_MODULE_OUTSIDE_OWN_VIEW},
       {}},
      {"server library free, debug",
       GuiComponent::server,
       false,
       true,
       0,
       0,
       true,
       server_lib,
       {},
       {GUI_DEBUG_LIBRARY_FREE}},
      {"server at 5.3: no walk", GuiComponent::server, true, true, 1, 0, true, std::nullopt, {}, {GUI_DEBUG_NO_SWAP}},
      {"server state unreadable",
       GuiComponent::server,
       true,
       false,
       0,
       kLoadFailed,
       false,
       std::nullopt,
       {kLoadFailed},
       {}},
      {"client library in use", GuiComponent::client, true, true, 1, 0, false, client_lib, {TSXR_XRT(2841)}, {}},
      // a failed walk counts as a library nobody uses; no debug note for the client
      {"client walk failed", GuiComponent::client, true, true, CFG_MODULE_WALK_FAILED, 0, true, client_lib, {}, {}},
      {"client state unreadable",
       GuiComponent::client,
       false,
       false,
       0,
       kLoadFailed,
       false,
       client_lib,
       {kLoadFailed},
       {}},
      {"jms loads the state only", GuiComponent::jms, false, true, 1, 0, true, std::nullopt, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NullDialogs dialogs;
    std::optional<std::string> asked;
    int loads = 0;
    ConfigureFacts f;
    f.middleware_path = "/opt/xr";
    f.debug = c.debug;
    f.level_5300 = c.level_5300;
    // Stays nullopt unless the callback runs, which tells "no walk" apart from a walk on a wrong
    // path.
    f.module_in_use = [&](const char *path) {
      asked = path;
      return c.in_use;
    };
    f.load_state = [&] {
      ++loads;
      return c.load;
    };
    EXPECT_EQ(gui_configure_prechecks(c.component, f, &dialogs), c.go);
    EXPECT_EQ(asked, c.asked);
    std::vector<tsxr_u32> errors;
    for (const GuiMessage &m : dialogs.errors) errors.push_back(m.id);
    EXPECT_EQ(errors, c.errors);
    // A refused path is named.
    for (const GuiMessage &m : dialogs.errors) {
      // Comparing with the server's path is enough, as no client row answers with a link or an
      // outside-view code.
      if (cfg_module_path_refused(m.id)) {
        EXPECT_EQ(m.args, std::vector<std::string>{server_lib});
      }
    }
    EXPECT_EQ(dialogs.debug_notes, c.notes);
    // The state is loaded last, and only when the library checks let the task go on.
    EXPECT_EQ(loads, c.go || c.load ? 1 : 0);
  }
}

}  // namespace
