// Queue-manager status from the middleware's registry entries.
#include "tools/tsxrcfg/common/cfg_qmgr.h"

#include <gtest/gtest.h>

#include <string>

#include "tsxr_test_install.h"
#include "tsxr_test_registry.h"

namespace {

// Checks how a queue manager's name and its stored status text become the answer 1, 0 or -1. The
// tests write CurrentStatus entries into the sandbox's registry through set_status, then ask
// cfg_qmgr_is_running by plain name. set_status puts its argument into the key path unchanged, so
// a name with mapped characters must be given to it in its mapped form.
class QmgrStatus : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(box_.create("cfgqm")); }
  void set_status(const std::string &key_name, const std::string &status) {
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(
        (std::string(CFG_QMGR_STATUS_KEY) + key_name + "\\QueueManagerStatus").c_str(), "CurrentStatus", status));
  }
  tsxr_test::InstallSandbox box_;
};

TEST_F(QmgrStatus, NamesAreMappedAndMatchedExactly) {
  EXPECT_EQ(cfg_qmgr_key_name("QM.ONE/A"), "QM!ONE&A");
  ASSERT_NO_FATAL_FAILURE(set_status("QM!ONE&A", "Running"));
  ASSERT_NO_FATAL_FAILURE(set_status("QM2", "Ended normally"));
  const struct {
    const char *name;
    int expected;
  } cases[] = {
      {"QM.ONE/A", 1}, {"QM2", 0}, {"qm.one/a", -1},  // the name must match its key exactly
      {"QM3", -1},     {"", -1},   {"QM!ONE&A\\QueueManagerStatus", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(cfg_qmgr_is_running(c.name), c.expected) << c.name;
  EXPECT_EQ(cfg_qmgr_is_running(nullptr), -1);
}

TEST_F(QmgrStatus, ManyQueueManagersWithLongNames) {
  for (int i = 0; i < 30; ++i) {
    std::string name = "QUEUE.MANAGER.WITH.A.RATHER.LONG.NAME.NUMBER.00000" + std::to_string(i);
    // Odd numbers are stored as running, so i % 2 is also the answer expected below. All entries
    // exist before the first query, so mixing up names that differ only in their last digits would
    // show.
    ASSERT_NO_FATAL_FAILURE(set_status(cfg_qmgr_key_name(name), i % 2 ? "Running" : "Ended normally"));
  }
  for (int i = 0; i < 30; ++i) {
    std::string name = "QUEUE.MANAGER.WITH.A.RATHER.LONG.NAME.NUMBER.00000" + std::to_string(i);
    EXPECT_EQ(cfg_qmgr_is_running(name.c_str()), i % 2) << name;
  }
}

}  // namespace
