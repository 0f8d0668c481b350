// Installation data, queue-manager definitions, status and API-exit definitions as the
// middleware keeps them in the machine registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xrm {

// Root key of the middleware's installation data.
inline constexpr const char *kXrRootKey = "SOFTWARE\\Norvane\\Dravix\\CurrentVersion";

// Registry form of a queue-manager name: '.' becomes '!', '/' becomes '&'.
std::string mapped_qm_name(const std::string &name);
// Inverse of mapped_qm_name.
std::string unmapped_qm_name(const std::string &mapped);

// A string value below kXrRootKey ("" path for the root key itself).
std::optional<std::string> reg_get_string(const std::string &subpath, const char *value);
std::optional<uint32_t> reg_get_dword(const std::string &subpath, const char *value);
bool reg_set_string(const std::string &subpath, const char *value, const std::string &text);
bool reg_set_dword(const std::string &subpath, const char *value, uint32_t number);
bool reg_delete_key(const std::string &subpath);
// Names of the subkeys of a key below kXrRootKey, in registry order.
std::vector<std::string> reg_subkeys(const std::string &subpath);

// Middleware installation folder (value FilePath); empty when not installed.
std::string install_dir();
// Folder that holds one queue manager's data.
std::string qm_data_dir(const std::string &qm);
// File of the queue manager's queues and messages.
std::string qm_db_path(const std::string &qm);

bool qm_defined(const std::string &qm);
std::string default_qm();
std::vector<std::string> defined_qms();

// Status as the tools read it: Status\QueueManager\<mapped>\QueueManagerStatus.
bool qm_running(const std::string &qm);
bool command_server_running(const std::string &qm);
bool set_qm_running(const std::string &qm, bool running);
bool set_command_server_running(const std::string &qm, bool running);

// One API-exit definition of the registry.
struct ExitDefinition {
  std::string name;
  std::string function;
  std::string module;  // absolute path after resolution against the default exit path
  std::string data;
  long sequence = 0;
};

// Global then local definitions of a queue manager, ordered by sequence number (stable).
// Definitions that lack a field or carry an unreadable sequence are left out and reported
// through problems.
std::vector<ExitDefinition> exit_definitions(const std::string &qm, std::vector<std::string> *problems);

}  // namespace xrm
