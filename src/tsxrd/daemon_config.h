// The configuration step of the daemon's start: the runtime's location, the install path,
// the settings record and the local host name; the last-update time that request 0x2001
// sets; and the configuration dump. The policy cache extends these when it joins.
#pragma once

#include <string>

#include "common/tsxr.h"
#include "common/tsxr_proto.h"  // ORSK_CONFIG_ACCESS_DENIED

// Statuses of orsk_config_init.
#define ORSK_CONFIG_NO_SETTINGS TSXR_XRD(206)  // 0x34d830ce
#define ORSK_CONFIG_NO_HOST TSXR_XRD(211)      // 0x34d830d3
#define ORSK_CONFIG_DUMP_FAILED TSXR_XRD(222)  // 0x34d830de

extern "C" {
// 0; 1 (runtime or install path missing); ORSK_CONFIG_NO_SETTINGS; ORSK_CONFIG_NO_HOST.
tsxr_u32 orsk_config_init(void);
void orsk_config_cleanup(void);
// Writes the cache as text into a new file that replaces path; 0 or ORSK_CONFIG_DUMP_FAILED.
tsxr_u32 orsk_config_display(const char *path);
}

// <install>/log/tsxr.dump: the only file the dump request writes. Empty before
// orsk_config_init succeeded.
std::string tsxrd_dump_path();
// <install>/etc/tsxrazn.conf, the settings file the daemon read; empty before orsk_config_init
// succeeded.
std::string tsxrd_settings_path();

// Opens a file of the ipc or log folder for reading without following a link or waiting on
// a FIFO: the descriptor of a regular file, or -1 with errno.
int tsxrd_open_for_reading(const std::string &path);

// Joins install path and parts with '/'.
std::string tsxrd_install_file(const std::string &install, const char *folder, const char *name);

// The product's install path from the registry; empty when missing (KLXDD0204E logged).
std::string tsxrd_read_install_path();
