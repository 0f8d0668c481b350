// The policy generation file between the daemon that raises it and the readers that map it.
#include "common/tsxr_policy_generation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tsxr_test_tempdir.h"

namespace {

class PolicyGenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(dir_.create("generation"));
    path_ = (dir_.path() / TSXR_GENERATION_FILE_NAME).string();
  }
  // What a fresh reader of the path sees.
  PolicyGeneration Read() {
    reader_.set_path(path_);
    return reader_.current();
  }
  tsxr_test::TempDir dir_;
  std::string path_;
  PolicyGenerationReader reader_;
};

TEST_F(PolicyGenerationTest, ReadersSeeEveryRaiseAcrossDaemonRestarts) {
  EXPECT_FALSE(Read().usable());  // no daemon yet
  PolicyGenerationWriter daemon;
  ASSERT_TRUE(daemon.attach(path_));
  const PolicyGeneration started = Read();
  ASSERT_TRUE(started.usable());
  EXPECT_EQ(reader_.current(), started);
  daemon.raise();
  const PolicyGeneration raised = reader_.current();
  EXPECT_EQ(raised.attachment, started.attachment);
  EXPECT_GT(raised.counter, started.counter);
  daemon.detach();  // a stopping daemon raises it a last time
  EXPECT_GT(reader_.current().counter, raised.counter);

  // The next daemon opens the same file in place: the reader's mapping keeps seeing it.
  const uint64_t stopped = reader_.current().counter;
  PolicyGenerationWriter next;
  ASSERT_TRUE(next.attach(path_));
  EXPECT_GT(reader_.current().counter, stopped);
  EXPECT_EQ(reader_.current().attachment, started.attachment);
}

TEST_F(PolicyGenerationTest, FilesAnyoneMayHoldStillAreNotTrusted) {
  {
    PolicyGenerationWriter daemon;
    ASSERT_TRUE(daemon.attach(path_));
  }
  ASSERT_EQ(chmod(path_.c_str(), 0664), 0);
  EXPECT_FALSE(Read().usable());
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  EXPECT_TRUE(Read().usable());
  std::filesystem::resize_file(path_, 4);  // too short to hold the counter
  EXPECT_FALSE(Read().usable());

  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  EXPECT_FALSE(Read().usable());
  std::filesystem::remove(path_);
  const std::string elsewhere = (dir_.path() / "elsewhere").string();
  std::filesystem::create_symlink(elsewhere, path_);
  PolicyGenerationWriter daemon;
  EXPECT_FALSE(daemon.attach(path_));  // the daemon follows no link either
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_FALSE(Read().usable());
}

TEST_F(PolicyGenerationTest, AReplacedFileIsANewAttachment) {
  PolicyGenerationWriter daemon;
  ASSERT_TRUE(daemon.attach(path_));
  const PolicyGeneration first = Read();
  daemon.detach();
  std::filesystem::remove(path_);
  PolicyGenerationWriter other;
  ASSERT_TRUE(other.attach(path_));
  const PolicyGeneration second = Read();
  ASSERT_TRUE(second.usable());
  // Counters of two files are not comparable; the attachments tell them apart.
  EXPECT_NE(second.attachment, first.attachment);
  EXPECT_NE(second, first);
}

}  // namespace
