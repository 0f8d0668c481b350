// Credentials, environment and single-buffer protection over the real mechanism library,
// with key databases made by the key tool and a scripted daemon for settings and mappings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "toolkit_fixture.h"
#include "tsxr_test_files.h"
#include "tsxr_test_registry.h"
#include "util/idup/orsk_idup.h"
#include "util/login/tests/tsxr_ilogin_stored.h"
#include "util/login/tsxr_ilogin.h"
#include "util/stubs/tests/orsk_stubs_fake_daemon.h"

namespace {

using tsxr_test::set_string;

// Runs the interceptor's credential, environment and buffer calls against the real toolkit, while
// a fake daemon answers from replies queued by the test. Each test starts connected; Acquire fills
// token_, auth_ and cred_, Establish builds env_ from them, and TearDown releases what is left. A
// reply has to be scripted before the call that asks for it. Interactive login plays a part only
// in tests that call LoginOn, and its state is process-wide, so TearDown resets it.
class IdupTest : public DaemonSandbox {
 protected:
  void SetUp() override {
    DaemonSandbox::SetUp();
    // The toolkit's path is stored before orsk_idup_init, whose success (1) the tests rely on when
    // they call through orsk_idup_table.
    set_string(XREG_LOCAL_MACHINE, TSXR_TOOLKIT_KEY, TSXR_INSTALL_PATH_VALUE, TOOLKIT_INSTALL_DIR);
    ASSERT_EQ(orsk_idup_init(), 1);
    pki_ = &trm_test::TestPki::get();
    StartAndConnect();
  }
  void TearDown() override {
    OM_uint32 minor = 0;
    tsxr_i32 system = 1;
    if (env_) orsk_idup_abolish_env(&system, &env_, &minor);
    if (cred_) orsk_idup_release_cred(&system, &auth_, &cred_, &minor);
    // Without these resets a login context, the login switch or a shortened wait limit would carry
    // over into the next test in this process.
    tsxr_ilogin_clear();
    tsxr_ilogin_term();
    tsxr_ilogin_set_wait_limit(TSXR_ILOGIN_WAIT_SECONDS);
    DaemonSandbox::TearDown();
  }
  // Interactive login on, with a login launcher that runs the given shell text.
  void LoginOn(const std::string &launcher_script) {
    // The switch and the launcher have to be in place before tsxr_ilogin_init, which takes up the
    // setting. Only the exact text "1" turns login on.
    set_string(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, TSXR_ILOGIN_SWITCH, "1");
    std::filesystem::create_directories(install_ / "bin");
    std::string launcher = (install_ / "bin" / "tsxrlogin").string();
    // The stream is a temporary and closes at the end of this statement, so the script is
    // complete, and no longer open for writing, when it is run.
    std::ofstream(launcher) << "#!/bin/sh\n" << launcher_script << "\n";
    chmod(launcher.c_str(), 0755);
    ASSERT_EQ(tsxr_ilogin_init(), 0);
  }
  void SetLoginContext(const std::string &label, const std::string &kdb, const std::string &password) {
    // All five values are needed for a login to count. A timestamp of now with a lifetime of 600
    // seconds keeps the context valid for the whole test.
    set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_LABEL, label);
    set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_KDB, kdb);
    set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_PASSWORD, tsxr_ilogin_older_form(password));
    set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_TIMESTAMP, std::to_string((long long)time(nullptr)));
    set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_TTL, "600");
  }
  int Acquire(const char *kdb, const char *label, const char *p11_lib = nullptr, const char *p11_label = nullptr,
              const char *p11_pin = nullptr) {
    tsxr_i32 system = 1;
    // Reset so that a test can tell whether this very call opened a token. auth_ and cred_ are not
    // reset: release an earlier credential before acquiring again.
    token_ = nullptr;
    return orsk_idup_acquire_cred_with_auth(&system, 0, kdb, label, p11_lib, p11_label, p11_pin, &token_, &auth_,
                                            &cred_);
  }
  void Establish() {
    // Queued first because establishing the environment asks the daemon for its settings.
    daemon_->Script(FakeDaemon::Reply(reply_frame(0x80C, 0, {u32_field(0), u32_field(0), u32_field(1)})));
    tsxr_i32 system = 1;
    ASSERT_EQ(orsk_idup_establish_env(&system, cred_, &token_, &env_), 0);
  }

  const trm_test::TestPki *pki_ = nullptr;
  trmveld_pkcs11_token_t token_ = nullptr;
  veld_authenticator_t auth_ = nullptr;
  gss_cred_id_t cred_ = nullptr;
  idup_env_t env_ = nullptr;
};

TEST_F(IdupTest, EveryEntryPointIsBound) {
  int bound = 0;
// Each comparison adds 0 or 1, so the sum reaches the entry count only when no name in the list is
// unbound.
#define COUNT_BOUND(name) bound += orsk_idup_table.name != nullptr;
  ORSK_IDUP_ENTRY_POINTS(COUNT_BOUND)
#undef COUNT_BOUND
  EXPECT_EQ(bound, ORSK_IDUP_ENTRY_COUNT);
}

TEST_F(IdupTest, StashFileAcquisitionNeedsAKeyDatabaseAndALabel) {
  EXPECT_EQ(Acquire(pki_->alice.c_str(), "alice"), 0);
  EXPECT_NE(cred_, nullptr);
  tsxr_i32 system = 1;
  OM_uint32 minor = 0;
  EXPECT_EQ(orsk_idup_release_cred(&system, &auth_, &cred_, &minor), 0u);
  // Nulled by hand so that TearDown does not release the credential a second time, since the
  // acquisitions that follow fail.
  cred_ = nullptr;
  // Each refusal returns 1: no label, a label the database lacks, an empty path, and a database
  // that does not exist.
  EXPECT_EQ(Acquire(pki_->alice.c_str(), nullptr), 1);
  EXPECT_EQ(Acquire(pki_->alice.c_str(), "nobody"), 1);
  EXPECT_EQ(Acquire("", "alice"), 1);
  EXPECT_EQ(Acquire((sandbox_ / "missing").c_str(), "alice"), 1);
}

TEST_F(IdupTest, TokenThatCannotBeOpenedFallsBackToTheKeyDatabase) {
  std::string missing_lib = (sandbox_ / "no-pkcs11.so").string();
  // All three token settings are given, so the token is tried. Its library is missing, and the
  // acquisition goes on with the stash file and leaves token_ null.
  EXPECT_EQ(Acquire(pki_->alice.c_str(), "alice", missing_lib.c_str(), "token", "1234"), 0);
  EXPECT_EQ(token_, nullptr);
  EXPECT_NE(cred_, nullptr);
  tsxr_i32 system = 1;
  OM_uint32 minor = 0;
  orsk_idup_release_cred(&system, &auth_, &cred_, &minor);
  // Only part of the token settings: no token call at all.
  EXPECT_EQ(Acquire(pki_->alice.c_str(), "alice", missing_lib.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(token_, nullptr);
}

TEST_F(IdupTest, InteractiveLoginContextSuppliesKeyDatabaseLabelAndPassword) {
  ServiceabilityCapture trace(sandbox_ / "trace.log");
  LoginOn("exit 0");
  // Stored with ".kdb" here and without it below; the suffix is cut off when the context is read,
  // so both name the same database.
  SetLoginContext("bob", pki_->bob + ".kdb", trm_test::kPassword);
  // With neither database nor label passed in, success can only come from the login context.
  EXPECT_EQ(Acquire(nullptr, nullptr), 0);
  ASSERT_NE(cred_, nullptr);
  // The context's password is really used: a wrong one fails although a stash file exists.
  tsxr_i32 system = 1;
  OM_uint32 minor = 0;
  orsk_idup_release_cred(&system, &auth_, &cred_, &minor);
  cred_ = nullptr;
  // A valid context is kept in memory and the store is not read again, so without this the first,
  // correct password would still be used.
  tsxr_ilogin_clear();
  SetLoginContext("bob", pki_->bob, "wrong password");
  // Alice's arguments would succeed through her stash file. The failure shows that an existing
  // context takes precedence and that its bad password does not lead to a fallback.
  EXPECT_EQ(Acquire(pki_->alice.c_str(), "alice"), 1);
  // Failures are traced, passwords never.
  EXPECT_NE(trace.Count("veld_establish_creds failed"), 0u);
  EXPECT_EQ(trace.Count(trm_test::kPassword), 0u);
  EXPECT_EQ(trace.Count("wrong password"), 0u);
}

TEST_F(IdupTest, InteractiveLoginWithoutAContextFallsBackToTheStashFile) {
  std::string marker = (sandbox_ / "launched").string();
  LoginOn("touch '" + marker + "'");
  EXPECT_EQ(Acquire(nullptr, nullptr), 1);  // nothing to log on with
  // The file proves that the launcher ran. It stored no context, so the next acquisition depends
  // on its arguments alone.
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(Acquire(pki_->alice.c_str(), "alice"), 0);
}

TEST_F(IdupTest, LoginProgramInheritsNoFilesOfTheHostProcess) {
  // A descriptor of the host application without close-on-exec.
  int inheritable = open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  // A fixed number can be searched for in the listing, and dup2 leaves close-on-exec off on the
  // copy.
  ASSERT_EQ(dup2(inheritable, 77), 77);
  close(inheritable);
  std::string listing = (sandbox_ / "fds").string();
  // $$ stays the pid of the launcher's shell, so the listing shows what the launcher inherited and
  // not the descriptors of ls.
  LoginOn("ls /proc/$$/fd > '" + listing + "'");
  // The result does not matter here; the call is made only to start the launcher.
  Acquire(nullptr, nullptr);
  close(77);
  std::string fds = tsxr_test::read_file(listing);
  ASSERT_FALSE(fds.empty());
  // Newlines on both sides make this match a whole line: 177 or 770 does not count, and the one
  // put in front covers an entry on the first line.
  EXPECT_EQ(("\n" + fds).find("\n77\n"), std::string::npos) << fds;
}

// A launcher that hangs is ended after the wait limit, and with it what it started: the
// acquisition goes on with the stash file.
TEST_F(IdupTest, LoginProgramThatDoesNotEndIsEndedWithItsChildren) {
  const std::string child_pid = (sandbox_ / "child.pid").string();
  // The script leaves one sleeping child, notes its pid, and then turns into a second sleep
  // itself, so both the launcher and its child would run for 60 seconds.
  LoginOn("sleep 60 & echo $! > '" + child_pid + "'\nexec sleep 60");
  ServiceabilityCapture log(sandbox_ / "svc.log");
  tsxr_ilogin_set_wait_limit(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Acquire(pki_->alice.c_str(), "alice"), 0);
  // The limit is 1 second and the sleeps last 60, so staying under 30 proves that they were not
  // waited out, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(log.Count("KLXDM1329E"), 1u) << log.Text();
  const std::string pid = tsxr_test::read_file_trimmed(child_pid);
  ASSERT_FALSE(pid.empty());
  // Gone, or dead and waiting for its new parent to take its status.
  const std::string stat_file = "/proc/" + pid + "/stat";
  // Up to 100 rounds of 20 ms, about 2 seconds, for the kill to take effect.
  for (int i = 0; i < 100 && std::filesystem::exists(stat_file); ++i) {
    const std::string stat = tsxr_test::read_file(stat_file);
    // In /proc the state letter follows the program name in parentheses, as in "4711 (sleep) Z 1";
    // Z is a process that has ended but is not yet reaped.
    if (stat.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (std::filesystem::exists(stat_file)) {
    EXPECT_NE(tsxr_test::read_file(stat_file).find(") Z"), std::string::npos) << "the launcher's child lives on";
  }
}

TEST_F(IdupTest, ProtectAndUnprotectOneBuffer) {
  ASSERT_EQ(Acquire(pki_->alice.c_str(), "alice"), 0);
  Establish();
  const IdupEntryTable &t = orsk_idup_table;
  OM_uint32 minor = 0;
  idup_se_protect_options *options = t.idup_se_alloc_protect_options(&minor);
  ASSERT_NE(options, nullptr);
  options->protection_service = IDUP_SERVICE_SIGN;
  options->sign_qop = VELD_SIGN_SHA1;
  std::string message = "a message to protect";
  // The descriptor points into message and counts its characters without the NUL, so message has
  // to outlive the call.
  gss_buffer_desc input = {(OM_uint32)message.size(), message.data()};
  gss_buffer_desc token = {0, nullptr};
  tsxr_i32 system = 1;
  ASSERT_EQ(orsk_idup_se_singlebuffer_protect(&system, env_, options, nullptr, &input, 0, &minor, &token, nullptr), 0u);
  ASSERT_GT(token.length, 0u);

  idup_se_pidu_information *info = t.idup_se_alloc_pidu_information(&minor);
  gss_buffer_desc output = {0, nullptr};
  ASSERT_EQ(orsk_idup_se_singlebuffer_unprotect(&system, env_, &token, nullptr, &minor, &output, info, 0), 0u);
  EXPECT_EQ(std::string(static_cast<char *>(output.value), output.length), message);
  EXPECT_NE(std::string(static_cast<char *>(info->originator.value)).find("CN=alice"), std::string::npos);

  // A damaged token is refused with the toolkit's status.
  gss_buffer_desc damaged = {0, nullptr};
  // Works on a copy: the real token stays intact, and the damaged bytes belong to the string,
  // which is why damaged is not among the buffers released below.
  std::string bytes(static_cast<char *>(token.value), token.length);
  // XOR with a nonzero mask is certain to change the byte, for example 0x30 becomes 0x65.
  bytes[bytes.size() / 2] ^= 0x55;
  damaged.length = (OM_uint32)bytes.size();
  damaged.value = bytes.data();
  gss_buffer_desc rejected = {0, nullptr};
  EXPECT_NE(orsk_idup_se_singlebuffer_unprotect(&system, env_, &damaged, nullptr, &minor, &rejected, info, 0), 0u);

  t.gss_release_buffer(&minor, &token);
  t.gss_release_buffer(&minor, &output);
  // Started out empty, so it can be released whether or not the refused call put anything in it.
  t.gss_release_buffer(&minor, &rejected);
  t.idup_se_release_pidu_information(&minor, &info);
  t.idup_se_release_protect_options(&minor, &options);
}

TEST_F(IdupTest, ProtectionSystemSelectsTheToolkitOrNothing) {
  OM_uint32 minor = 0;
  std::string message = "m";
  gss_buffer_desc input = {1, message.data()};
  gss_buffer_desc token = {0, nullptr};
  // Neither value selects the toolkit, which is why null environment and options will do. 0 means
  // no protection and succeeds without output; 5 is refused with 0xD0000, the GSS-API general
  // failure (13 << 16).
  tsxr_i32 none = 0, unknown = 5;
  EXPECT_EQ(orsk_idup_se_singlebuffer_protect(&none, nullptr, nullptr, nullptr, &input, 0, &minor, &token, nullptr),
            0u);
  EXPECT_EQ(token.value, nullptr);
  EXPECT_EQ(orsk_idup_se_singlebuffer_protect(&unknown, nullptr, nullptr, nullptr, &input, 0, &minor, &token, nullptr),
            0xD0000u);
  EXPECT_EQ(orsk_idup_se_singlebuffer_unprotect(&unknown, nullptr, &input, nullptr, &minor, &token, nullptr, 0),
            0xD0000u);
  veld_authenticator_t auth = nullptr;
  gss_cred_id_t cred = nullptr;
  EXPECT_EQ(orsk_idup_release_cred(&none, &auth, &cred, &minor), 0u);
}

TEST_F(IdupTest, CredentialIsMappedFirstWithCommasThenAsGiven) {
  constexpr tsxr_u32 kNoUser = 13, kDirectoryNotAsked = 11;
  ASSERT_EQ(Acquire(pki_->alice.c_str(), "alice"), 0);
  // Replies are used in the order queued: the first form of the DN finds no user, the second one
  // does.
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x1001, kNoUser)));
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x1001, 0, {text_field("cn=alice,o=users")})));
  char *user = nullptr;
  ASSERT_EQ(orsk_idup_map_id(cred_, &user), 0);
  EXPECT_STREQ(user, "cn=alice,o=users");
  free(user);
  user = nullptr;
  auto requests = daemon_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string dn = "CN=alice,OU=Test,O=Norvane,C=ZZ";
  EXPECT_EQ(requests[0], frame(0x1001, 4, {text_field("default"), empty_field(), empty_field(), text_field(dn)}));
  // Alice's DN is already written with commas, so both forms are the same text and the two
  // requests are equal byte for byte.
  EXPECT_EQ(requests[1], requests[0]);

  // Neither form has a user: that is the answer.
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x1001, kNoUser)));
  // Two replies are needed, since "no user" for the first form leads to a second question; the
  // status of the last answer is returned.
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x1001, kNoUser)));
  EXPECT_EQ(orsk_idup_map_id(cred_, &user), static_cast<int>(kNoUser));
  // An answer that says nothing about the DN (the directory, or the daemon, could not be
  // asked) is handed back as it is, without asking again for the other form.
  for (tsxr_u32 failure : {kDirectoryNotAsked, TSXR_XRD(600)}) {
    // Counted before the call, so that exactly one more request shows there was no second attempt.
    // For "no user" it would be two.
    const size_t asked = daemon_->Requests().size();
    daemon_->Script(FakeDaemon::Reply(reply_frame(0x1001, failure)));
    EXPECT_EQ(orsk_idup_map_id(cred_, &user), static_cast<int>(failure));
    EXPECT_EQ(daemon_->Requests().size(), asked + 1);
  }
  // None of the failed mappings set the pointer, so there is nothing to free.
  EXPECT_EQ(user, nullptr);
}

}  // namespace
