// tsxrcfg0: provisions (-config) or removes (-unconfig) the product's base objects on the
// policy server. Exits 0, 1, or a catalog id through the exit-status table.
#include <cstdio>
#include <new>

#include "config/tsxr_compat.h"
#include "tools/tsxrcfg/common/tool_exit.h"
#include "tools/tsxrcfg0/objspace.h"
#include "trace/tsxr_svc.h"

namespace {

// objspace_main() chooses one of the two actions from the command line, logs how it ended and
// returns its code, which main() maps to an exit status. The code starts as failure, so a command
// line that names no action ends with that after its message.
tsxr_u32 objspace_main(int argc, const char *const *argv) {
  if (!objtool_start(argc, argv, OBJSPACE_MSG_USAGE)) return TOOL_EXIT_FAILURE;
  tsxr_u32 code = TOOL_EXIT_FAILURE;
  switch (objtool_parse_action(argc, argv, ObjtoolVerbs::config_unconfig)) {
    case ObjtoolAction::unconfig:
      code = objspace_unconfig(argc, argv);
      OBJTOOL_LOG(code == 0 ? TSXR_SEV_INFO : TSXR_SEV_ERROR,
                  code == 0 ? OBJTOOL_MSG_UNCONFIG_OK : OBJTOOL_MSG_UNCONFIG_FAILED, "");
      break;
    case ObjtoolAction::config:
      code = objspace_config(argc, argv);
      OBJTOOL_LOG(code == 0 ? TSXR_SEV_INFO : TSXR_SEV_ERROR,
                  code == 0 ? OBJTOOL_MSG_CONFIG_OK : OBJTOOL_MSG_CONFIG_FAILED, "");
      break;
    default:
      OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_NO_ACTION, "");
      break;
  }
  // Reached after success, failure and a missing action alike, but not when objtool_start() ends
  // the run.
  tsxr_free_ts_runtime();
  return code;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return cfg_exit_status_of(objspace_main(argc, argv));
  } catch (const std::bad_alloc &) {
    // Without this handler a failed allocation would end the process through std::terminate, with
    // no message and no orderly status.
    TSXR_LOG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_TSXRCFG, TSXR_SEV_ERROR, OBJTOOL_MSG_NO_MEMORY, "");
    return TOOL_EXIT_FAILURE;
  }
}
