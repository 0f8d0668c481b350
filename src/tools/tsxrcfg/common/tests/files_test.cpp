// Group entries in access lists, template copies, the tool start-up and catalog texts.
#include "tools/tsxrcfg/common/cfg_files.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tools/tsxrcfg/common/cfg_tool.h"
#include "tools/tsxrcfg/common/tests/cfg_test_logs.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_process.h"
#include "tsxr_test_tempdir.h"

namespace fs = std::filesystem;
using tsxr_test::read_file;
using tsxr_test::write_file;

namespace {

// The access list in short text form ("user::rw-,group::---,group:4242:r-x,mask::r-x,...").
std::string acl_text(const std::string &path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return "<none>";
  // Numeric ids keep the text independent of whether the machine has a name for a group such as
  // 4242. The text is a separate allocation, so it is released as well as the list.
  char *text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
  std::string out = text ? text : "<none>";
  acl_free(text);
  acl_free(acl);
  return out;
}

class FileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tmp_.create("cfgacl"));
    path_ = tmp_.file("tsxrazn.conf");
    write_file(path_, "x\n");
    // Sets the mode whatever the umask was, so each test starts from
    // "user::rw-,group::---,other::---", a list without a mask.
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  }
  tsxr_test::TempDir tmp_;
  std::string path_;
};

TEST_F(FileAccess, GroupEntryIsAddedWithTheMaskRecomputed) {
  // The mask becomes the union of the owning group's entry (---) and the new one (r-x). Without it
  // the named group's rights would have no effect.
  ASSERT_EQ(cfg_add_file_ace(path_.c_str(), 4242, ACL_READ | ACL_EXECUTE), 1);
  EXPECT_EQ(acl_text(path_), "user::rw-,group::---,group:4242:r-x,mask::r-x,other::---");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0650u);  // the group bits show the mask
  // A second grant, and a grant to a group that already has an entry, change nothing.
  EXPECT_EQ(cfg_add_file_ace(path_.c_str(), 4242, ACL_READ | ACL_WRITE | ACL_EXECUTE), 1);
  EXPECT_EQ(acl_text(path_), "user::rw-,group::---,group:4242:r-x,mask::r-x,other::---");
}

TEST_F(FileAccess, ExistingEntryWithoutRightsIsLeftAlone) {
  // The form of a deny entry here: the group's entry grants nothing.
  ASSERT_EQ(cfg_add_file_ace(path_.c_str(), 4343, 0), 1);
  // Returns 1 although nothing is granted: an existing entry counts as success, and its empty
  // rights are not widened.
  EXPECT_EQ(cfg_add_file_ace(path_.c_str(), 4343, ACL_READ | ACL_EXECUTE), 1);
  EXPECT_EQ(acl_text(path_), "user::rw-,group::---,group:4343:---,mask::---,other::---");
  // A file that does not exist gives 0, the failure result.
  EXPECT_EQ(cfg_add_file_ace(tmp_.file("absent").c_str(), 4242, ACL_READ), 0);
}

TEST_F(FileAccess, MiddlewareGroupGrant) {
  // The group need not exist on the machine that runs the test, so both outcomes are covered: a
  // grant where it exists, else a result of 0 and an unchanged list.
  struct group *xrm = getgrnam(CFG_XRM_GROUP);
  EXPECT_EQ(cfg_grant_xrm_group_access(path_.c_str()), xrm ? 1 : 0);
  if (xrm)
    EXPECT_NE(acl_text(path_).find("group:" + std::to_string(xrm->gr_gid) + ":r-x"), std::string::npos);
  else
    EXPECT_EQ(acl_text(path_), "user::rw-,group::---,other::---");
}

class Templates : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(box_.create("cfgtpl"));
    etc_ = box_.install() / "etc";
    fs::create_directories(etc_);
  }
  // Captures standard error for this one call and keeps it in err_, so a test sees only the
  // messages of its latest copy. Both names are relative to the sandbox's etc directory.
  int copy(const char *target, const char *tpl) {
    ::testing::internal::CaptureStderr();
    int rc = cfg_copy_config_template(target, tpl);
    err_ = ::testing::internal::GetCapturedStderr();
    return rc;
  }
  tsxr_test::InstallSandbox box_;
  fs::path etc_;
  std::string err_;
};

TEST_F(Templates, CopiedOnceAndNeverOverwritten) {
  write_file(etc_ / "map.conf.template", "# template\n");
  EXPECT_EQ(copy("map.conf", "map.conf.template"), 0);
  EXPECT_EQ(read_file(etc_ / "map.conf"), "# template\n");
  // Template and target now both differ from the first copy, so a second copy that wrote anything
  // would show in the target.
  write_file(etc_ / "map.conf.template", "# changed template\n");
  write_file(etc_ / "map.conf", "user1 /keys/a.kdb label\n");
  EXPECT_EQ(copy("map.conf", "map.conf.template"), 0);
  EXPECT_EQ(read_file(etc_ / "map.conf"), "user1 /keys/a.kdb label\n");
  EXPECT_EQ(err_, "");
  // Only the template and its copy may remain; a leftover temporary file would make the count 3.
  EXPECT_EQ(std::distance(fs::directory_iterator(etc_), fs::directory_iterator()), 2);
}

TEST_F(Templates, FailuresAreReportedOnStandardError) {
  std::string tpl = (etc_ / "tsxrazn.conf.template").string();
  // The directory exists but holds no template yet, so this failure comes from the template alone.
  EXPECT_EQ(copy("tsxrazn.conf", "tsxrazn.conf.template"), 1);
  EXPECT_EQ(err_, "can't find " + tpl + " file\n");
  EXPECT_FALSE(fs::exists(etc_ / "tsxrazn.conf"));

  write_file(tpl, "[tsxr]\n");
  // Without write permission on the directory the template can still be read, but no target can be
  // created. That separates this message from the one above.
  ASSERT_EQ(chmod(etc_.c_str(), 0555), 0);
  if (geteuid() != 0) {  // root writes anyway
    EXPECT_EQ(copy("tsxrazn.conf", "tsxrazn.conf.template"), 1);
    EXPECT_EQ(err_, "can't copy file " + tpl + " to " + (etc_ / "tsxrazn.conf").string() + "\n");
  }
  // Write permission is needed again for cleaning up the sandbox.
  ASSERT_EQ(chmod(etc_.c_str(), 0755), 0);

  // The install path is looked up through this registry file. With it gone the copy fails before
  // it can form either file name, so the message names none.
  fs::remove(box_.dir() / "registry" / "machine.reg");
  EXPECT_EQ(copy("tsxrazn.conf", "tsxrazn.conf.template"), 1);
  EXPECT_EQ(err_, "can't find Tessaral for Verolune inst all path\n");
}

// body run in a child that may write at most 16 MiB and is killed when it has not ended after
// 30 seconds; what it prints goes to err (tsxr_test::run_bounded).
int run_bounded(const std::function<int()> &body, const fs::path &err) {
  // 16 << 20 is 16777216 bytes. The limit stops an endless copy from /dev/zero, and the time limit
  // ends a wait on the FIFO.
  return tsxr_test::run_bounded(body, err, 16 << 20, std::chrono::seconds(30));
}

// A template is judged and copied through one descriptor, of a regular file with one name: a
// link, a FIFO or a second name of another file at the template's name is no template, nothing
// is made of it and nothing waits on it.
TEST_F(Templates, OnlyARegularFileWithOneNameIsCopied) {
  const fs::path secret = box_.dir() / "secret", tpl = etc_ / "map.conf.template", target = etc_ / "map.conf";
  write_file(secret, "root's secret\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  // plant returns the result of symlink, mkfifo or link, each of which gives 0 on success.
  struct Case {
    const char *what;
    std::function<int()> plant;
  } const cases[] = {
      {"a link to a file only root may read", [&] { return symlink(secret.c_str(), tpl.c_str()); }},
      {"a FIFO", [&] { return mkfifo(tpl.c_str(), 0644); }},
      {"a link to /dev/zero", [&] { return symlink("/dev/zero", tpl.c_str()); }},
      {"a second name of a file only root may read", [&] { return link(secret.c_str(), tpl.c_str()); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the name itself, not what a link points to, so the secret outlives each round and
    // can be planted again.
    fs::remove(tpl);
    fs::remove(target);
    ASSERT_EQ(c.plant(), 0);
    const fs::path err = box_.dir() / "err";
    const int rc = run_bounded([] { return cfg_copy_config_template("map.conf", "map.conf.template"); }, err);
    // A result of -2 stands for a child that was stopped at the time limit, which the message
    // tells apart from a wrong return value.
    EXPECT_EQ(rc, 1) << (rc == -2 ? "the copy hung" : "");
    // A planted name is reported just like an absent template.
    EXPECT_EQ(read_file(err), "can't find " + tpl.string() + " file\n");
    // symlink_status does not follow links, so even a dangling link left at the target would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  }
  // The link cases share the secret's inode or path, so a write through the template's name would
  // have changed this text.
  EXPECT_EQ(read_file(secret), "root's secret\n");
}

TEST(ToolStartUp, SetsTheInstallPathForChildrenOrSaysItIsMissing) {
  tsxr_test::InstallSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create("cfgstart"));
  // The child inherits this environment; values left over from the caller would hide whether the
  // start-up sets them itself.
  unsetenv("TSXRDIR");
  unsetenv("TSXR_AM_CONFIG");
  std::string report = (box.dir() / "report").string(), out = (box.dir() / "out").string();
  EXPECT_EQ(tsxr_test::run_process({CFG_CHILD, "startup", report}, {"/dev/null", out}), 0);
  std::string install = box.install().string();
  // The administration interface is pointed at the runtime's configuration, unless named.
  const std::string ts_conf = (box.runtime() / "etc/ts.conf").string();
  // The report's lines are the result, TSXRDIR, the install path and TSXR_AM_CONFIG. The install
  // path appears twice because the start-up exports the path it found.
  EXPECT_EQ(read_file(report), "0\n" + install + "\n" + install + "\n" + ts_conf + "\n");
  // A configuration the caller has already named must be kept, not replaced by the runtime's.
  setenv("TSXR_AM_CONFIG", "/elsewhere/am.conf", 1);
  EXPECT_EQ(tsxr_test::run_process({CFG_CHILD, "startup", report}, {"/dev/null", out}), 0);
  EXPECT_EQ(read_file(report), "0\n" + install + "\n" + install + "\n/elsewhere/am.conf\n");
  // Cleared again so that the last run can show the variable staying unset when the start-up
  // fails.
  unsetenv("TSXR_AM_CONFIG");

  tsxr_test::InstallSandbox bare;
  // This sandbox has the runtime's key but no install path, so only the lookup of the install path
  // can fail.
  ASSERT_NO_FATAL_FAILURE(bare.create("cfgstart", {.runtime_key = true, .install_path = false}));
  EXPECT_EQ(tsxr_test::run_process({CFG_CHILD, "startup", report}, {"/dev/null", out}), 0);
  // A failed start-up returns 1, gives an empty install path and leaves both variables unset.
  EXPECT_EQ(read_file(report), "1\n<unset>\n\n<unset>\n");
  EXPECT_EQ(read_file(out), "can't find Tessaral for Verolune install path\n");
}

}  // namespace

namespace {

TEST(CatalogText, KnownIdAndTheFixedTextForAnUnknownOne) {
  EXPECT_STREQ(cfg_msg_text(TSXR_XRT(2502)),
               "KLXDT2502E   Norvane Kestova Tessaral for Verolune service cannot be stopped.");
  // An id without a catalog text still gives a printable string, so a caller can print the result
  // without a null check in this case.
  EXPECT_STREQ(cfg_msg_text(TSXR_XRT(4095)), "Program cannot get message from catalog.");
  EXPECT_STREQ(cfg_msg_text(TSXR_XRT(2094)),
               "Norvane Kestova Tessaral for Verolune Internal error : Error opening configuration state from state "
               "file.");
}

}  // namespace
