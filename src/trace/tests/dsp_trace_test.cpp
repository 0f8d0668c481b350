// Dumps reach the trace through the serviceability layer, within the debug level.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "trace/tsxr_dsp.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace {

namespace fs = std::filesystem;

class DspTrace : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(dir_.create("dsp_trace"));
    trace_ = dir_.path() / "trace.log";
    // Level 3 for this test's own component; records go to a file of ours.
    setenv("TS_SVC_DEBUG", "dsptrace:*.3", 1);
    // Starts at -1 so that a call which leaves the status untouched fails the check.
    int status = -1;
    handle_ = ts_svc_register(kSubcomps, "dsptrace", &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(handle_, nullptr);
    // The route accepts levels up to 9, wider than the 3 set above, so the debug level alone keeps
    // the level-4 dump out of the file.
    ts_svc_debug_routing(("dsptrace:*.9:FILE:" + trace_.string()).c_str(), &status);
    ASSERT_EQ(status, 0);
  }

  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed assertion, and handle_ may then still be
    // null. The variable is removed so that later tests do not inherit it.
    int status = 0;
    if (handle_) ts_svc_unregister(handle_, &status);
    unsetenv("TS_SVC_DEBUG");
  }

  std::string trace() const { return tsxr_test::read_file(trace_); }

  // The entry with null names ends the table.
  static constexpr ts_svc_subcomp_t kSubcomps[] = {{"dump", "dumps", 0, 0}, {nullptr, nullptr, 0, 0}};
  tsxr_test::TempDir dir_;
  fs::path trace_;
  ts_svc_handle_t handle_ = nullptr;
};

TEST_F(DspTrace, WritesWithinTheLevelOnly) {
  // Level 3 is equal to the limit and still gets written.
  tsxr_dump_disc_parms(handle_, 0, 3, 42, 2, 2018);
  tsxr_dump_close_parms(handle_, 0, 4, 42, 77, 0, 0, 0);  // above the level: nothing
  const char data[] = "abc";
  tsxr_dump_buffer(handle_, 0, 1, data, 3);
  std::string text = trace();
  EXPECT_NE(text.find("XRDISC parameters"), std::string::npos) << text;
  EXPECT_NE(text.find("Hconn: 42"), std::string::npos) << text;
  EXPECT_EQ(text.find("XRCLOSE"), std::string::npos) << text;
  EXPECT_NE(text.find("00000000:  616263"), std::string::npos) << text;
  EXPECT_NE(text.find("Total size 3"), std::string::npos) << text;
}

}  // namespace
