// Who this process is, and whether a process recorded earlier still runs.
#pragma once

#include <string>

namespace xrm {

int current_pid();
// "<pid>.<start time>": survives pid reuse, since a new process has another start time.
std::string process_identity();
bool process_alive(const std::string &identity);
// "<identity>:<connection>", the owner of a connection's unit of work and dynamic queues.
std::string connection_owner(int connection);
bool owner_alive(const std::string &owner);
// Last component of the executable's path.
std::string program_name();
std::string user_name();

}  // namespace xrm
