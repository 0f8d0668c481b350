// xr2ts: registers a queue manager's queues as protected objects, resynchronises them,
// removes them, or tells whether the queue manager is registered.
#include <cstdio>
#include <new>

#include "config/tsxr_compat.h"
#include "tools/tsxrcfg/common/tool_exit.h"
#include "tools/xr2ts/objsync.h"
#include "trace/tsxr_svc.h"

namespace {

int objsync_main(int argc, const char *const *argv) {
  if (!objtool_start(argc, argv, OBJSYNC_MSG_USAGE)) return OBJSYNC_EXIT_FAILED;
  tsxr_u32 code = OBJSYNC_EXIT_FAILED;
  switch (objtool_parse_action(argc, argv, ObjtoolVerbs::with_existsqm)) {
    case ObjtoolAction::unconfig:
      code = objsync_unconfig(argc, argv);
      if (code == OBJSYNC_EXIT_OK) OBJTOOL_LOG(TSXR_SEV_INFO, OBJTOOL_MSG_UNCONFIG_OK, "");
      if (code != OBJSYNC_EXIT_OK && code != OBJSYNC_EXIT_NOT_REGISTERED)
        OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_UNCONFIG_FAILED, "");
      // Nothing registered, nothing to remove.
      if (code == OBJSYNC_EXIT_NOT_REGISTERED) code = OBJSYNC_EXIT_OK;
      break;
    case ObjtoolAction::config:
      code = objsync_config(argc, argv);
      if (code == OBJSYNC_EXIT_OK)
        OBJTOOL_LOG(TSXR_SEV_INFO, OBJTOOL_MSG_CONFIG_OK, "");
      else
        OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_CONFIG_FAILED, "");
      break;
    case ObjtoolAction::existsqm:
      code = objsync_exists(argc, argv);
      break;
    case ObjtoolAction::none:
      OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_COMMAND_INVALID, "");
      OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_NO_ACTION, "");
      break;
  }
  tsxr_free_ts_runtime();
  return cfg_exit_status_of(code);
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return objsync_main(argc, argv);
  } catch (const std::bad_alloc &) {
    // Everything held is released on the way out; the process ends with the code of its kind.
    TSXR_LOG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_TSXRCFG, TSXR_SEV_ERROR, OBJTOOL_MSG_NO_MEMORY, "");
    return OBJSYNC_EXIT_NO_MEMORY;
  }
}
