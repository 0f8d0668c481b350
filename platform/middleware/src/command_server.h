// The queue manager's command server: runs an administration bag's command.
#pragma once

#include "bag_store.h"
#include "qm_store.h"

namespace xrm {

// Runs a command (inquire queue, create queue) and fills the response bag with one nested
// bag per object or failure. Returns 0, or 3008 when the command failed. Needs bag_mutex().
XRINT32 execute_command(XRINT32 command, const Bag &admin, Bag &response, QueueStore &store);

}  // namespace xrm
