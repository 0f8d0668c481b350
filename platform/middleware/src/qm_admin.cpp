/*
 * Carries out installation and queue manager administration by changing the registry, the
 * installation's folders and the queue managers' stores. Whether a queue manager exists or runs is
 * read back from the registry, so create_qm has to come before start_qm, and a command server
 * starts only while its queue manager is marked as running. Starting and ending a queue manager
 * here means writing its status, with a recovery of the store at start; no process is launched.
 * Failures come back as an AdminCode or false, often with a text in error.
 */
#include "qm_admin.h"

#include "api_core.h"
#include "process_identity.h"
#include "qm_config.h"

#include <filesystem>
#include <system_error>

namespace xrm {
namespace {

namespace fs = std::filesystem;

// kAdminOk is 0, so callers can return any non-zero result straight away.
int must_exist(const std::string &qm, std::string *error) {
  if (qm_defined(qm)) return kAdminOk;
  *error = "queue manager " + qm + " does not exist";
  return kAdminNotExists;
}

}  // namespace

bool install(const std::string &dir, unsigned version, unsigned release, const std::string &programs,
             std::string *error) {
  std::error_code ec;
  fs::create_directories(fs::path(dir) / "qmgrs", ec);
  if (!ec && !programs.empty()) fs::create_directories(fs::path(dir) / "bin", ec);
  if (ec) {
    *error = "cannot create " + dir + ": " + ec.message();
    return false;
  }
  if (!programs.empty()) {
    for (const char *name : {"strxrm", "endxrm", "strxrcsv", "endxrcsv", "xrmadmin", "xrsput", "xrsget", "xrsbrowse",
                             "xrsputc", "xrsgetc"}) {
      const fs::path from = fs::path(programs) / name, to = fs::path(dir) / "bin" / name;
      // A command missing from the folder is skipped. symlink_status does not follow links, so a
      // link whose target is gone still counts as present and is left alone; create_symlink would
      // fail on it.
      if (!fs::exists(from) || fs::exists(fs::symlink_status(to))) continue;
      // The target is made absolute because a relative one would be resolved from the bin folder,
      // not from the working directory.
      fs::create_symlink(fs::absolute(from), to, ec);
      if (ec) {
        *error = "cannot link " + to.string() + ": " + ec.message();
        return false;
      }
    }
  }
  const std::string components = "Components";
  // The first failed write stops the chain, and values written before it stay.
  bool ok = reg_set_string("", "FilePath", dir) && set_level(version, release) &&
            reg_set_string(components, "Server", "Installed") &&
            reg_set_string(components, "Local Clients\\Windows NT Client", "Installed") &&
            reg_set_string(components, "JavaMsg", "Installed");
  if (!ok) *error = "cannot write the installation data to the registry";
  return ok;
}

bool install_libraries(const std::string &dir, const std::string &libraries, std::string *error) {
  std::error_code ec;
  fs::create_directories(fs::path(dir) / "lib", ec);
  if (ec) {
    *error = "cannot create " + (fs::path(dir) / "lib").string() + ": " + ec.message();
    return false;
  }
  for (const char *name : {"libxrm.so.1", "libxric32.so.1"}) {
    const fs::path from = fs::path(libraries) / name, to = fs::path(dir) / "lib" / name;
    // A new file in place of the old one: a process that has the old one mapped keeps it.
    fs::remove(to, ec);
    // Removing a library that is not there is no error, so a first installation goes on to the
    // copy.
    if (!ec) fs::copy_file(from, to, ec);  // follows a link to the real file
    if (ec) {
      *error = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

bool set_level(unsigned version, unsigned release) {
  return reg_set_dword("", "XRServerVersion", version) && reg_set_dword("", "XRServerRelease", release);
}

bool valid_object_name(const std::string &name) {
  if (name.empty() || name.size() > XR_NAME_LENGTH) return false;
  // The ranges are spelled out, so the locale has no influence on what counts as a letter.
  for (unsigned char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '/' || c == '_' || c == '%';
    if (!allowed) return false;
  }
  return true;
}

std::unique_ptr<QueueStore> open_qm_store(const std::string &qm, std::string *error) {
  if (must_exist(qm, error) != kAdminOk) return nullptr;
  return QueueStore::open(qm_db_path(qm), false, error);
}

int create_qm(const std::string &qm, bool make_default, int ccsid, const std::string &dead_letter_q,
              std::string *error) {
  // The name becomes part of a registry path, where a backslash separates the levels.
  if (qm.empty() || qm.size() > XR_NAME_LENGTH || qm.find_first_of(" \\") != std::string::npos) {
    *error = "queue manager name '" + qm + "' is not valid";
    return kAdminFailed;
  }
  // Without FilePath, qm_data_dir would yield a path directly under the root, such as /qmgrs/QM1.
  if (install_dir().empty()) {
    *error = "the middleware is not installed (no FilePath)";
    return kAdminFailed;
  }
  if (qm_defined(qm)) {
    *error = "queue manager " + qm + " exists already";
    return kAdminFailed;
  }
  std::error_code ec;
  fs::create_directories(qm_data_dir(qm), ec);
  if (ec) {
    *error = "cannot create " + qm_data_dir(qm) + ": " + ec.message();
    return kAdminFailed;
  }
  // The store is opened before any registry key is written, so a failure up to here leaves the
  // queue manager undefined.
  auto store = QueueStore::open(qm_db_path(qm), true, error);
  if (!store) return kAdminFailed;
  // A ccsid of zero or less selects the default.
  store->set_attribute("CodedCharSetId", std::to_string(ccsid > 0 ? ccsid : kDefaultCcsid));
  store->set_attribute("DeadLetterQName", dead_letter_q);
  // The system queues every queue manager has.
  QueueDef dlq;
  dlq.name = XR_DEAD_LETTER_Q_NAME;
  // Copied before the header length is added, so the command queue keeps the default message
  // length; the model queue is copied afterwards and gets the longer one.
  QueueDef command = dlq;
  // A message of the longest default length still fits behind its dead-letter header.
  dlq.max_msg_length += XRDLH_LENGTH;
  command.name = "SYSTEM.ADMIN.COMMAND.QUEUE";
  QueueDef model = dlq;
  model.name = "SYSTEM.DEFAULT.MODEL.QUEUE";
  model.type = XRQT_MODEL;
  for (const QueueDef &def : {dlq, command, model}) store->define_queue(def, true);
  // The key uses the mapped name, while the Name value holds the real one, which qm_defined
  // compares. Both states are written as not running.
  const std::string key = "Configuration\\QueueManager\\" + mapped_qm_name(qm);
  bool ok = reg_set_string(key, "Name", qm) && reg_set_string(key, "Directory", mapped_qm_name(qm)) &&
            set_qm_running(qm, false) && set_command_server_running(qm, false);
  // The default changes only once the queue manager's own keys are written.
  if (ok && make_default) ok = reg_set_string("Configuration\\DefaultQueueManager", "Name", qm);
  if (!ok) {
    *error = "cannot write the queue manager's registry keys";
    return kAdminFailed;
  }
  return kAdminOk;
}

int delete_qm(const std::string &qm, std::string *error) {
  if (int rc = must_exist(qm, error)) return rc;
  if (qm_running(qm)) {
    *error = "queue manager " + qm + " is running";
    return kAdminInUse;
  }
  reg_delete_key("Status\\QueueManager\\" + mapped_qm_name(qm));
  reg_delete_key("Configuration\\QueueManager\\" + mapped_qm_name(qm));
  // A default entry that names another queue manager stays.
  if (default_qm() == qm) reg_delete_key("Configuration\\DefaultQueueManager");
  std::error_code ec;
  fs::remove_all(qm_data_dir(qm), ec);
  if (ec) {
    *error = "cannot remove " + qm_data_dir(qm) + ": " + ec.message();
    return kAdminFailed;
  }
  return kAdminOk;
}

int start_qm(const std::string &qm, std::string *error) {
  if (int rc = must_exist(qm, error)) return rc;
  // Returns before the store is opened, so recovery runs only when the queue manager goes from
  // stopped to running.
  if (qm_running(qm)) return kAdminAlreadyRunning;
  auto store = open_qm_store(qm, error);
  if (!store) return kAdminFailed;
  // Units of work of processes that died while it ran are backed out at start.
  store->recover(owner_alive);
  // Marked as running last, so a store that cannot be opened leaves the queue manager stopped.
  return set_qm_running(qm, true) ? kAdminOk : kAdminFailed;
}

int end_qm(const std::string &qm, std::string *error) {
  if (int rc = must_exist(qm, error)) return rc;
  if (!qm_running(qm)) return kAdminNotAvailable;
  // The command server is marked first. If that write fails, the queue manager still counts as
  // running and the command can be repeated.
  bool ok = set_command_server_running(qm, false) && set_qm_running(qm, false);
  return ok ? kAdminOk : kAdminFailed;
}

int start_command_server(const std::string &qm, std::string *error) {
  if (int rc = must_exist(qm, error)) return rc;
  if (!qm_running(qm)) return kAdminNotAvailable;
  if (command_server_running(qm)) return kAdminCmdServerState;
  return set_command_server_running(qm, true) ? kAdminOk : kAdminFailed;
}

int end_command_server(const std::string &qm, std::string *error) {
  if (int rc = must_exist(qm, error)) return rc;
  // Needs no check of the queue manager: end_qm marks the command server as stopped too, so after
  // it this returns kAdminCmdServerState.
  if (!command_server_running(qm)) return kAdminCmdServerState;
  return set_command_server_running(qm, false) ? kAdminOk : kAdminFailed;
}

}  // namespace xrm
