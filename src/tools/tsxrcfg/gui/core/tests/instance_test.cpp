// One GUI per user and display, between real processes: a later start brings the first
// forward and ends; the files a killed instance left are taken over; an unsafe folder is
// not used.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "tools/tsxrcfg/gui/core/gui_instance.h"
#include "tsxr_test_files.h"
#include "tsxr_test_process.h"
#include "tsxr_test_tempdir.h"

namespace {

// Claims on one folder are made both in this process and in a helper program, so that two real
// processes compete for the same key. The helper reports through an output file: start_holder
// leaves one running that keeps its claim, and claim_in_child runs one to its end and returns what
// it printed. SetUp only names the run folder, so a test either lets the first claim create it or
// prepares a bad one itself.
class GuiInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tmp_.create("gui-instance"));
    dir_ = tmp_.file("run");
  }
  // Starts the helper holding the instance and waits until it says so.
  pid_t start_holder(const std::string &out) {
    const pid_t pid = tsxr_test::start_process({TEST_CHILD, dir_, "disp_0", "hold"}, {"/dev/null", out});
    // The helper flushes "first" once its claim succeeded, so seeing it means the key is held. The
    // loop gives up after 500 waits of 10 ms, about 5 seconds, and the check below then reports
    // the failure.
    for (int i = 0; i < 500 && tsxr_test::read_file(out).find("first") == std::string::npos; ++i) usleep(10000);
    EXPECT_NE(tsxr_test::read_file(out).find("first"), std::string::npos);
    return pid;
  }
  std::string claim_in_child(const std::string &key) {
    const std::string out = tmp_.file("claim.out");
    EXPECT_EQ(tsxr_test::run_process({TEST_CHILD, dir_, key, "claim"}, {"/dev/null", out}), 0);
    return tsxr_test::read_file(out);
  }

  tsxr_test::TempDir tmp_;
  std::string dir_;
};

TEST_F(GuiInstanceTest, ALaterStartBringsTheFirstForwardAndEnds) {
  const std::string out = tmp_.file("holder.out");
  const pid_t holder = start_holder(out);

  SingleInstance second;
  int raised_here = 0;
  EXPECT_EQ(second.claim(dir_, "disp_0", [&] { ++raised_here; }), SingleInstance::Claim::another);
  EXPECT_TRUE(second.raised());
  // The helper exits with 0 only after its callback ran, and with 2 when nobody asked. Waiting
  // here also makes sure "raised" is in the file before it is read.
  EXPECT_EQ(tsxr_test::wait_process(holder), 0);
  EXPECT_NE(tsxr_test::read_file(out).find("raised"), std::string::npos);
  EXPECT_EQ(raised_here, 0);

  // The folder is the user's alone.
  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(GuiInstanceTest, AKilledInstanceIsTakenOverAndEachDisplayHasItsOwn) {
  const pid_t holder = start_holder(tmp_.file("holder.out"));
  // SIGKILL cannot be caught, so the holder gets no chance to remove its socket file.
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  EXPECT_EQ(tsxr_test::wait_process(holder), -1);
  ASSERT_TRUE(std::filesystem::exists(dir_ + "/disp_0.sock"));  // left behind

  // Atomic because the callback has to run while this thread is blocked waiting for the child in
  // claim_in_child.
  std::atomic<int> raised{0};
  {
    // The inner block ends this claim by destroying the object; the last check of the test depends
    // on that.
    SingleInstance first;
    ASSERT_EQ(first.claim(dir_, "disp_0", [&] { ++raised; }), SingleInstance::Claim::first);
    EXPECT_EQ(claim_in_child("disp_0"), "another raised\n");
    EXPECT_EQ(raised.load(), 1);
    EXPECT_EQ(claim_in_child("disp_1"), "first\n");
  }
  // Ended: the next start is first again.
  EXPECT_EQ(claim_in_child("disp_0"), "first\n");
}

TEST_F(GuiInstanceTest, AFolderOthersCanEnterOrALinkIsNotUsed) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  // The umask can strip bits from the mkdir mode: with 077 the folder would end up 0700 and the
  // refusal would not be tested.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  SingleInstance open_folder;
  EXPECT_EQ(open_folder.claim(dir_, "disp_0", [] {}), SingleInstance::Claim::unavailable);

  const std::string target = tmp_.file("elsewhere"), link = tmp_.file("link");
  // The target has the accepted mode 0700, which leaves the link as the one reason to refuse.
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  SingleInstance linked;
  EXPECT_EQ(linked.claim(link, "disp_0", [] {}), SingleInstance::Claim::unavailable);
}

TEST(GuiInstanceNames, DisplayKeyNamesAFile) {
  // Slash and colon become underscores and dots stay, so the key holds no path separator and ".."
  // cannot lead out of the folder.
  setenv("DISPLAY", "host/../x:0.1", 1);
  EXPECT_EQ(gui_display_key(), "host_.._x_0.1");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(gui_display_key(), "none");
}

}  // namespace
