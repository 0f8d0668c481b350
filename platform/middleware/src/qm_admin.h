// Administration of the installation, queue managers and queues, as the commands run it.
#pragma once

#include "qm_store.h"

#include <string>

namespace xrm {

// Exit codes of the start and stop commands, as the configurators read them.
enum AdminCode : int {
  kAdminOk = 0,
  kAdminFailed = 1,
  kAdminAlreadyRunning = 5,   // strxrm: the queue manager runs already
  kAdminNotExists = 16,       // the queue manager does not exist
  kAdminCmdServerState = 20,  // strxrcsv / endxrcsv: the command server is already so
  kAdminNotAvailable = 40,    // the queue manager does not run
  kAdminInUse = 41,           // the queue manager must be stopped first
};

// Records the installation: FilePath, the level and the installed components. With a
// programs folder, <dir>/bin receives links to the middleware's commands found there, where
// the configurators look for them.
bool install(const std::string &dir, unsigned version, unsigned release, const std::string &programs,
             std::string *error);
bool set_level(unsigned version, unsigned release);
// Copies the server and client libraries (libxrm.so.1, libxric32.so.1) from a folder into
// <dir>/lib as real files, where applications find them through their library path and where
// an interposer can take their place. A library missing from the folder is an error.
bool install_libraries(const std::string &dir, const std::string &libraries, std::string *error);

int create_qm(const std::string &qm, bool make_default, int ccsid, const std::string &dead_letter_q,
              std::string *error);
int delete_qm(const std::string &qm, std::string *error);
int start_qm(const std::string &qm, std::string *error);
int end_qm(const std::string &qm, std::string *error);
int start_command_server(const std::string &qm, std::string *error);
int end_command_server(const std::string &qm, std::string *error);

// The middleware's rule for the names of queues and queue managers: 1 to 48 characters of
// A-Z a-z 0-9 . / _ %.
bool valid_object_name(const std::string &name);

// Opens a defined queue manager's store for administration.
std::unique_ptr<QueueStore> open_qm_store(const std::string &qm, std::string *error);

}  // namespace xrm
