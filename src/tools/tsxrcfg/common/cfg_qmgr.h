// Whether a queue manager runs, as the middleware records it in the registry.
#pragma once

#include <string>
#include <vector>

// The middleware's machine key; its value FilePath is the middleware's install folder.
#define CFG_XR_KEY "SOFTWARE\\Norvane\\Dravix\\CurrentVersion"

// The middleware's key of queue-manager status entries (one subkey per queue manager).
#define CFG_QMGR_STATUS_KEY "SOFTWARE\\Norvane\\Dravix\\CurrentVersion\\Status\\QueueManager\\"

// The name as the middleware names its keys: '.' becomes '!' and '/' becomes '&'.
std::string cfg_qmgr_key_name(const std::string &qmgr);

// The names of the status key's subkeys, in the middleware's key form, in registry
// order. false when the key cannot be read.
bool cfg_qmgr_status_names(std::vector<std::string> *names);

// 1 running, 0 not running, -1 no status entry for the queue manager, or a failure.
int cfg_qmgr_is_running(const char *qmgr);
