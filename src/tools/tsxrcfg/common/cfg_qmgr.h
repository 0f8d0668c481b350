// Whether a queue manager runs, as the middleware records it in the registry.
#pragma once

#include <string>

// The middleware's key of queue-manager status entries (one subkey per queue manager).
#define CFG_QMGR_STATUS_KEY "SOFTWARE\\Norvane\\Dravix\\CurrentVersion\\Status\\QueueManager\\"

// The name as the middleware names its keys: '.' becomes '!' and '/' becomes '&'.
std::string cfg_qmgr_key_name(const std::string &qmgr);

// 1 running, 0 not running, -1 no status entry for the queue manager, or a failure.
int cfg_qmgr_is_running(const char *qmgr);
