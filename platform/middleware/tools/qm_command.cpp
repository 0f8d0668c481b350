// strxrm, endxrm, strxrcsv and endxrcsv: start and stop a queue manager or its command server.
// Exit codes: 0 done, 5 already running (strxrm), 16 no such queue manager,
// 20 command server already in that state, 40 queue manager not running, 1 other failures.
#include "qm_admin.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  const std::string command = XRM_COMMAND;
  std::string qm;
  for (int i = 1; i < argc; ++i) {
    // endxrm's mode switches (-z quiet, -i immediate, -w wait, -c controlled) change nothing here.
    if (argv[i][0] == '-' && command == "endxrm" && std::strchr("ziwc", argv[i][1]) && argv[i][2] == '\0') continue;
    if (argv[i][0] == '-' || !qm.empty()) {
      std::fprintf(stderr, "usage: %s%s <queue manager>\n", command.c_str(),
                   command == "endxrm" ? " [-z] [-i|-w|-c]" : "");
      return xrm::kAdminFailed;
    }
    qm = argv[i];
  }
  if (qm.empty()) {
    std::fprintf(stderr, "usage: %s <queue manager>\n", command.c_str());
    return xrm::kAdminFailed;
  }
  std::string error;
  int rc;
  if (command == "strxrm")
    rc = xrm::start_qm(qm, &error);
  else if (command == "endxrm")
    rc = xrm::end_qm(qm, &error);
  else if (command == "strxrcsv")
    rc = xrm::start_command_server(qm, &error);
  else
    rc = xrm::end_command_server(qm, &error);
  if (!error.empty()) std::fprintf(stderr, "%s: %s\n", command.c_str(), error.c_str());
  return rc;
}
