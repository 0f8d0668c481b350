// A child for the runner and library tests. First argument: what to do.
//   args <out>                 writes its arguments after <out>, each ended by a NUL byte
//   fds <out>                  writes the numbers of its open descriptors, one a line
//   echo <text>                writes "out:<text>" on standard output, "err:<text>" on error
//   startup <out>              runs the tool start-up, writes its result, TSXRDIR, the
//                              install path and TSXR_AM_CONFIG, each on a line
//   exit <n>                   exits with status n
//   die                        ends itself with SIGKILL
//   secret <option> <out>      takes the handed-over secret of option and writes it, then
//                              its command line, its descriptors and whether the
//                              hand-over variable is still set, each on a line
//   prompt <out>               asks for a secret on its terminal and writes what it got
//   load <library> <ready> [stubborn]
//                              maps the library, creates <ready>, waits for a signal;
//                              stubborn ignores SIGTERM
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tools/tsxrcfg/common/cfg_secret.h"
#include "tools/tsxrcfg/common/cfg_tool.h"
#include "tsxr_test_fds.h"

namespace {

std::string own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "args" && argc >= 3) {
    std::ofstream out(argv[2], std::ios::binary);
    for (int i = 3; i < argc; ++i) out << argv[i] << '\0';
    return 0;
  }
  if (mode == "fds" && argc == 3) {
    std::string open_now = tsxr_test::open_descriptors();  // before the output file adds one
    std::ofstream(argv[2]) << open_now << "\n";
    return 0;
  }
  if (mode == "echo" && argc == 3) {
    printf("out:%s\n", argv[2]);
    fprintf(stderr, "err:%s\n", argv[2]);
    return 0;
  }
  if (mode == "startup" && argc == 3) {
    int rc = cfg_init_serviceability();
    const char *dir = getenv("TSXRDIR");
    const char *am_config = getenv("TSXR_AM_CONFIG");
    std::ofstream(argv[2]) << rc << "\n"
                           << (dir ? dir : "<unset>") << "\n"
                           << cfg_install_path() << "\n"
                           << (am_config ? am_config : "<unset>") << "\n";
    return 0;
  }
  if (mode == "exit" && argc == 3) return atoi(argv[2]);
  if (mode == "die") raise(SIGKILL);
  if (mode == "secret" && argc == 4) {
    std::string value;
    bool taken = cfg_secret_take(argv[2], &value);
    std::string line = own_command_line();
    for (char &ch : line)
      if (ch == '\0') ch = ' ';
    std::string open_now = tsxr_test::open_descriptors();
    std::ofstream out(argv[3], std::ios::binary);
    out << (taken ? value : "<none>") << "\n"
        << line << "\n"
        << open_now << "\n"
        << (getenv(CFG_SECRET_FD_ENV) ? "set" : "unset") << "\n";
    return 0;
  }
  if (mode == "prompt" && argc == 3) {
    std::string value;
    bool got = cfg_secret_prompt("Password: ", &value);
    std::ofstream(argv[2]) << (got ? value : "<none>") << "\n";
    return 0;
  }
  if (mode == "load" && argc >= 4) {
    if (argc == 5 && strcmp(argv[4], "stubborn") == 0) signal(SIGTERM, SIG_IGN);
    if (!dlopen(argv[2], RTLD_NOW)) return 3;
    std::ofstream(argv[3]) << getpid() << "\n";
    for (;;) pause();
  }
  return 2;
}
