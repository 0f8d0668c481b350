// Test helpers of the checker: its console captured, a fresh run state, and a sandbox
// install with the middleware's and the runtime's registry values.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/tsxr.h"
#include "tools/zchk/zchk.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_registry.h"
#include "util/version/tsxr_version.h"
#include "xreg.h"

namespace zchk_test {

namespace fs = std::filesystem;

// The checker's console for the life of the object, and a fresh run state.
class Console {
 public:
  explicit Console(bool verbose = true) {
    checker_free_config();
    checker_free_mappings();
    g_zchk = ZchkRun{};
    g_zchk.verbose = verbose;
    stream_ = open_memstream(&buffer_, &size_);
    g_zchk.out = stream_;
  }
  ~Console() {
    checker_close_log();
    g_zchk.out = stdout;
    fclose(stream_);
    free(buffer_);
  }
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  std::string text() {
    fflush(stream_);
    return std::string(buffer_, size_);
  }
  bool has(const std::string &part) { return text().find(part) != std::string::npos; }
  size_t occurrences(const std::string &part) {
    std::string all = text();
    size_t n = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
    return n;
  }

 private:
  char *buffer_ = nullptr;
  size_t size_ = 0;
  FILE *stream_ = nullptr;
};

// A REG_DWORD value, creating the key.
inline void set_dword(const char *key, const char *name, uint32_t value) {
  xreg_key *k = nullptr;
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, key, &k), XREG_OK) << key;
  unsigned char data[4];
  xreg_dword_encode(XREG_DWORD, value, data);
  ASSERT_EQ(xreg_set_value(k, name, XREG_DWORD, data, sizeof data), XREG_OK);
  xreg_close_key(k);
}

constexpr const char *kXrKey = TSXR_XR_VERSION_KEY;
const std::string kXrConfig = std::string(TSXR_XR_VERSION_KEY) + "\\Configuration";

// A sandbox install: product, runtime and middleware 5.3.0 in the registry, and the
// checker's paths pointing into it.
class Installation {
 public:
  void create(const std::string &prefix) {
    ASSERT_NO_FATAL_FAILURE(sandbox.create(prefix));
    // The load test runs without privileges: it must reach the modules in here.
    fs::permissions(sandbox.dir(), fs::perms(0755));
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(kXrKey, "FilePath", (sandbox.dir() / "middleware").string()));
    ASSERT_NO_FATAL_FAILURE(set_dword(kXrKey, "XRServerVersion", 5));
    ASSERT_NO_FATAL_FAILURE(set_dword(kXrKey, "XRServerRelease", 30));
    ASSERT_NO_FATAL_FAILURE(
        tsxr_test::set_string((std::string(kXrKey) + "\\Components").c_str(), "Server", "Installed"));
    fs::create_directories(install() / "ipc");
    fs::create_directories(install() / "etc");
    fs::create_directories(install() / "lib");
    fs::create_directories(sandbox.dir() / "logs");
  }
  // Points the checker's paths into the install.
  void use_paths() const {
    ZchkRun &run = g_zchk;
    run.install = install().string();
    run.settings_file = (install() / "etc/tsxrazn.conf").string();
    run.mapping_file = (install() / "etc/map.conf").string();
    run.log_file = (sandbox.dir() / "logs/msg__tsxrzchk.log").string();
    run.state_file = (install() / ".configure/TSXRRTEConfigured").string();
    run.pid_file = (install() / "ipc/TSXRdaemon.pid").string();
    run.port_file = (install() / "ipc/TSXRdaemon.port").string();
  }
  fs::path install() const { return sandbox.install(); }
  fs::path dir() const { return sandbox.dir(); }
  void write(const std::string &relative, const std::string &text) const {
    tsxr_test::write_file(install() / relative, text);
  }

  tsxr_test::InstallSandbox sandbox;
};

// An API-exit definition in the registry; an empty field is left out.
struct ExitDef {
  std::string name, function, module, sequence;
};

inline void add_exit(const std::string &list_key, const std::string &subkey, const ExitDef &def) {
  std::string key = list_key + "\\" + subkey;
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, key.c_str(), nullptr), XREG_OK);
  const std::pair<const char *, const std::string *> fields[] = {
      {"Name", &def.name}, {"Function", &def.function}, {"Module", &def.module}, {"Sequence", &def.sequence}};
  for (const auto &[value, text] : fields)
    if (!text->empty()) {
      ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(key.c_str(), value, *text));
    }
  ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(key.c_str(), "Data", ""));
}

inline void add_global_exit(const std::string &subkey, const ExitDef &def) {
  add_exit(kXrConfig + "\\ApiExitCommon", subkey, def);
}

inline void add_qmgr(const std::string &qmgr) {
  ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string((kXrConfig + "\\QueueManager\\" + qmgr).c_str(), "Name", qmgr));
}

inline void add_qmgr_exit(const std::string &qmgr, const std::string &subkey, const ExitDef &def) {
  add_qmgr(qmgr);
  add_exit(kXrConfig + "\\QueueManager\\" + qmgr + "\\ApiExitLocal", subkey, def);
}

}  // namespace zchk_test
