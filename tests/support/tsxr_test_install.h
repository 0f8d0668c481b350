// A sandbox install for tests: a temporary folder that the registry store and the common log
// folder point into, the access-management runtime's key and ts.conf, and the product's
// install path. Everything is undone when the object goes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/tsxr.h"
#include "tsxr_test_files.h"
#include "tsxr_test_registry.h"

namespace tsxr_test {

// What a test leaves out or changes of the usual install.
struct InstallOptions {
  bool runtime_key = true;   // the runtime's Path and MajorVersion
  bool install_path = true;  // the product's InstallPath
  std::string ts_conf = "[ssl]\nssl-keyfile = /keys/ts.kdb\nssl-keyfile-stash = /keys/ts.sth\n";
};

// Lays the install out in dir ("<dir>/install", "<dir>/runtime") under the registry root in
// force; for fixtures that own their folder and registry root already (a queue manager's
// sandbox). A fatal failure otherwise: call through ASSERT_NO_FATAL_FAILURE.
inline void lay_out_install(const std::filesystem::path &dir, const InstallOptions &options = {}) {
  const std::filesystem::path runtime = dir / "runtime", install = dir / "install";
  if (options.runtime_key) {
    ASSERT_NO_FATAL_FAILURE(set_string("SOFTWARE\\Kestova\\Pelladon Runtime\\", "Path", runtime.string()));
    ASSERT_NO_FATAL_FAILURE(set_string("SOFTWARE\\Kestova\\Pelladon Runtime\\", "MajorVersion", "5"));
  }
  if (options.install_path) {
    ASSERT_NO_FATAL_FAILURE(set_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE, install.string()));
  }
  write_file(runtime / "etc/ts.conf", options.ts_conf);
}

class InstallSandbox {
 public:
  InstallSandbox() = default;
  ~InstallSandbox() {
    if (dir_.empty()) return;
    unsetenv("TSXR_REGISTRY_ROOT");
    unsetenv("TS_COMMON_LOG_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  InstallSandbox(const InstallSandbox &) = delete;
  InstallSandbox &operator=(const InstallSandbox &) = delete;

  // Makes the folder "<tmp>/<prefix>-XXXXXX" and the install in it; a fatal failure otherwise.
  // Call through ASSERT_NO_FATAL_FAILURE.
  void create(const std::string &prefix, const InstallOptions &options = {}) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    dir_ = pattern;
    setenv("TSXR_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    setenv("TS_COMMON_LOG_DIR", (dir_ / "logs").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(lay_out_install(dir_, options));
  }

  const std::filesystem::path &dir() const { return dir_; }
  std::filesystem::path install() const { return dir_ / "install"; }
  std::filesystem::path runtime() const { return dir_ / "runtime"; }

 private:
  std::filesystem::path dir_;
};

}  // namespace tsxr_test
