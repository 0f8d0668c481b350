// What the configurators' tests share: running a configurator, and what the enable and disable
// steps need in a test installation: the real
// dllswap under <install>/bin, two small test libraries for the middleware's libraries under
// <FilePath>/lib and the interceptor libraries under <install>/lib, the swap state values of
// the product key, and the daemon's service as a program that holds its pid file.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/tsxr.h"
#include "tools/tsxrcfg/common/cfg_service.h"
#include "tsxr_test_files.h"
#include "tsxr_test_process.h"
#include "tsxr_test_registry.h"
#include "xsvc.h"

namespace cli_test {

struct RunResult {
  int rc = -1;
  std::string out;
};

// Runs a configurator of the build with stdin_text as its standard input; files in dir.
inline RunResult run_configurator(const std::filesystem::path &dir, const std::string &program,
                                  const std::vector<std::string> &args, const std::string &stdin_text) {
  static int runs = 0;
  std::filesystem::path in = dir / ("stdin-" + std::to_string(++runs)), out = dir / ("stdout-" + std::to_string(runs));
  tsxr_test::write_file(in, stdin_text);
  std::vector<std::string> argv = {(std::filesystem::path(CLI_BIN_DIR) / program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r;
  r.rc = tsxr_test::run_process(argv, {in.string(), out.string()});
  r.out = tsxr_test::read_file(out);
  return r;
}

inline void lay_out_swap(const std::filesystem::path &install, const std::filesystem::path &xr) {
  namespace fs = std::filesystem;
  fs::create_directories(xr / "lib");
  fs::create_directories(install / "lib");
  fs::create_directories(install / "bin");
  for (const char *name : {"libxrm.so.1", "libxric32.so.1"}) fs::copy_file(SWAP_MIDDLEWARE, xr / "lib" / name);
  for (const char *name : {"libsecxrm.so.1", "libsecxric32.so.1"})
    fs::copy_file(SWAP_INTERCEPTOR, install / "lib" / name);
  fs::create_symlink(DLLSWAP, install / "bin/dllswap");
  for (const char *value : {"enabled", "cclient"})
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(TSXR_PRODUCT_KEY, value, "no"));
}

// The daemon's service, disabled until a configurator starts it.
inline void register_daemon_service(const std::filesystem::path &pid_file) {
  XsvcConfig service;
  service.program = XSVC_HOLDER;
  service.args = {pid_file.string()};
  service.pid_file = pid_file.string();
  service.start_type = XSVC_START_DISABLED;
  ASSERT_EQ(xsvc_create(CFG_DAEMON_SERVICE, service), XSVC_OK);
}

// Ends the service's program if it runs.
inline void kill_daemon_service() {
  pid_t pid = 0;
  if (xsvc_query_status(CFG_DAEMON_SERVICE, nullptr, &pid) == XSVC_OK && pid > 0) kill(pid, SIGKILL);
}

}  // namespace cli_test
