// Serviceability for a test program: registered once, messages and the debug trace of the
// tools' component written to files that the tests read.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "trace/tsxr_svc.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace cfg_test {

class Logs : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tmp_.create("cfglogs"));
    dir_ = tmp_.path();
    setenv("TS_SVC_DEBUG", "xrt:cfg.9", 1);
    int status = 0;
    tsxr_svc_init(nullptr, &status);
    ASSERT_EQ(status, 0);
    tsxr_svc_route_messages(messages().c_str(), 0, 0, &status);
    ASSERT_EQ(status, 0);
    ts_svc_debug_routing(("xrt:*.9:FILE:" + trace().string()).c_str(), &status);
    ASSERT_EQ(status, 0);
  }
  void TearDown() override { tsxr_svc_unregister_all(); }
  static std::filesystem::path messages() { return dir_ / "messages.log"; }
  static std::filesystem::path trace() { return dir_ / "trace.log"; }

 private:
  tsxr_test::TempDir tmp_;
  static inline std::filesystem::path dir_;
};

// Registers the environment when a test file includes this header.
inline ::testing::Environment *const kLogs = ::testing::AddGlobalTestEnvironment(new Logs);

// What was logged so far.
inline std::string logged_messages() { return tsxr_test::read_file(Logs::messages()); }
inline std::string logged_trace() { return tsxr_test::read_file(Logs::trace()); }

}  // namespace cfg_test
