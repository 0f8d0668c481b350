// The exit's rules on their own: hook registration and the "mcaonly" data, the gate and the
// exemption of system programs.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "axe/kiro_axe.h"
#include "axe/kiro_axe_testing.h"
#include "axe/tests/axe_sandbox.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"
#include "tsxr_test_users.h"
#include "util/route/orsk_sysprog.h"
#include "xreg_sandbox.h"

namespace {

// These tests drive the exit's entry points directly, with hand-built parameter blocks in place of
// a queue manager. The initialisation tests swap the registration call for a fake that records
// rows in a global list, so they can compare the rows or make a chosen one fail. The exemption
// tests vary paths, modes and owners; the gate tests vary the environment and the calling thread's
// identity. The list and the failing row are shared by the whole process: ExitCall::Init empties
// the list and InitTest::SetUp resets the row, so a test picks its failing row before calling
// Init.
struct Registration {
  XRINT32 reason, function;
  XRPFN entry;
};
std::vector<Registration> g_registered;
int g_fail_at_row = 0;  // 1-based; 0 never

void fake_register(XRHCONFIG, XRINT32 reason, XRINT32 function, XRPFN entry, void *, XRINT32 *cc, XRINT32 *rc) {
  // The row being offered is the list's size plus one. With g_fail_at_row = 7 six rows are stored
  // and the seventh call fails; a failed call stores nothing, so a further call would fail as
  // well. The sum is at least 1, so 0 matches no row.
  if ((int)g_registered.size() + 1 == g_fail_at_row) {
    *cc = XRCC_FAILED;
    *rc = XRRC_HCONFIG_ERROR;
    return;
  }
  g_registered.push_back({reason, function, entry});
  *cc = XRCC_OK;
  *rc = XRRC_NONE;
}

struct ExitCall {
  XrExitParms parms{};
  XrExitContext ctx{};
  // Start values unlike the codes the tests expect from the exit, so that codes left alone can be
  // told from codes set to success.
  XRINT32 cc = 77, rc = 88;
  ExitCall(XRINT32 environment, const char *data) {
    ctx.Environment = environment;
    // The field is blank-padded to its full length and has no terminator. The data is copied by
    // its own length without a check, so it must fit the field.
    memset(parms.ExitData, ' ', sizeof parms.ExitData);
    memcpy(parms.ExitData, data, strlen(data));
    // Filled with non-zero bytes, so that finding zeros after Init proves that the exit cleared
    // the area.
    memset(parms.ExitUserArea, 0xAB, sizeof parms.ExitUserArea);
  }
  void Init() {
    // Emptied for each call, so that a test making several calls counts the rows of the latest one
    // alone.
    g_registered.clear();
    kiro_axe_init(&parms, &ctx, &cc, &rc);
  }
};

// No daemon runs here: initialisation must not depend on it.
class InitTest : public RegistrySandbox {
 protected:
  void SetUp() override {
    RegistrySandbox::SetUp();
    kiro_axe_register_fn = fake_register;
    g_fail_at_row = 0;
  }
  void TearDown() override {
    // The pointer outlives the fixture; left on the fake, it would reach later tests in this
    // process.
    kiro_axe_register_fn = XRXEP;
    RegistrySandbox::TearDown();
  }
  // Not part of SetUp, because some tests need to start with no installation.
  void Install() { axe_test::install_product(sandbox_ / "install"); }
};

TEST_F(InitTest, McaonlyConfinesTheExitToChannelAgents) {
  Install();
  struct Case {
    XRINT32 environment;
    const char *data;
    size_t registered;
  };
  // The word counts only in lower case and at the very start of the data; more may follow it after
  // a comma. In capitals or behind a blank it is not recognised, and the exit registers all its
  // rows even outside a channel agent.
  const Case cases[] = {
      {XRXE_OTHER, "mcaonly", 0},  {XRXE_OTHER, "mcaonly,more", 0},
      {XRXE_MCA, "mcaonly", 15},   {XRXE_MCA_SVRCONN, "mcaonly", 15},
      {XRXE_OTHER, "MCAONLY", 15}, {XRXE_OTHER, " mcaonly", 15},
      {XRXE_OTHER, "", 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.data) + " in environment " + std::to_string(c.environment));
    ExitCall call(c.environment, c.data);
    call.Init();
    EXPECT_EQ(g_registered.size(), c.registered);
    if (c.registered == 0) {
      EXPECT_EQ(call.cc, 77);  // untouched
      EXPECT_EQ(call.rc, 88);
    } else {
      EXPECT_EQ(call.cc, XRCC_OK);
      const unsigned char zero[XR_EXIT_USER_AREA_LENGTH] = {0};
      EXPECT_EQ(memcmp(call.parms.ExitUserArea, zero, sizeof zero), 0);
    }
  }
}

TEST_F(InitTest, FifteenHooksInTheirOrder) {
  Install();
  ExitCall call(XRXE_OTHER, "");
  call.Init();
  // Two rows break the pattern: the get's after-handler is hooked before data conversion, not
  // after the get, and disconnect has an after-hook only. CONN and CONNX share their handlers.
  const Registration expected[] = {
      {XRXR_BEFORE, XRXF_CONN, reinterpret_cast<XRPFN>(kiro_axe_conn_before)},
      {XRXR_AFTER, XRXF_CONN, reinterpret_cast<XRPFN>(kiro_axe_conn_after)},
      {XRXR_BEFORE, XRXF_CONNX, reinterpret_cast<XRPFN>(kiro_axe_conn_before)},
      {XRXR_AFTER, XRXF_CONNX, reinterpret_cast<XRPFN>(kiro_axe_conn_after)},
      {XRXR_BEFORE, XRXF_OPEN, reinterpret_cast<XRPFN>(kiro_axe_open_before)},
      {XRXR_AFTER, XRXF_OPEN, reinterpret_cast<XRPFN>(kiro_axe_open_after)},
      {XRXR_BEFORE, XRXF_PUT, reinterpret_cast<XRPFN>(kiro_axe_put_before)},
      {XRXR_AFTER, XRXF_PUT, reinterpret_cast<XRPFN>(kiro_axe_put_after)},
      {XRXR_BEFORE, XRXF_PUT1, reinterpret_cast<XRPFN>(kiro_axe_put1_before)},
      {XRXR_AFTER, XRXF_PUT1, reinterpret_cast<XRPFN>(kiro_axe_put1_after)},
      {XRXR_BEFORE, XRXF_GET, reinterpret_cast<XRPFN>(kiro_axe_get_before)},
      {XRXR_BEFORE, XRXF_DATA_CONV_ON_GET, reinterpret_cast<XRPFN>(kiro_axe_get_after)},
      {XRXR_BEFORE, XRXF_CLOSE, reinterpret_cast<XRPFN>(kiro_axe_close_before)},
      {XRXR_AFTER, XRXF_CLOSE, reinterpret_cast<XRPFN>(kiro_axe_close_after)},
      {XRXR_AFTER, XRXF_DISC, reinterpret_cast<XRPFN>(kiro_axe_disc_after)},
  };
  // Fatal on a mismatch, because the loop below would read past the end of a shorter list.
  ASSERT_EQ(g_registered.size(), 15u);
  for (size_t i = 0; i < 15; ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(g_registered[i].reason, expected[i].reason);
    EXPECT_EQ(g_registered[i].function, expected[i].function);
    EXPECT_EQ(g_registered[i].entry, expected[i].entry);
  }
}

TEST_F(InitTest, RegistrationFailureKeepsTheRowsBeforeIt) {
  Install();
  g_fail_at_row = 7;
  ExitCall call(XRXE_OTHER, "");
  call.Init();
  EXPECT_EQ(g_registered.size(), 6u);
  EXPECT_EQ(call.cc, XRCC_FAILED);
  // The exit reports its own reason here, not the XRRC_HCONFIG_ERROR that the fake returned.
  EXPECT_EQ(call.rc, KIRO_AXE_RC_EXIT_ERROR);
}

TEST_F(InitTest, FailedInitialisationIsRetriedByTheNextConnection) {
  ExitCall first(XRXE_OTHER, "");  // nothing installed: serviceability cannot start
  first.Init();
  EXPECT_EQ(first.cc, XRCC_FAILED);
  EXPECT_EQ(first.rc, KIRO_AXE_RC_EXIT_ERROR);
  EXPECT_TRUE(g_registered.empty());
  // The installation is what changes between the two calls, so success now shows that the first
  // failure was not kept for the life of the process.
  Install();
  ExitCall second(XRXE_OTHER, "");
  second.Init();
  EXPECT_EQ(second.cc, XRCC_OK);
  EXPECT_EQ(g_registered.size(), 15u);
}

TEST(ExemptionTest, ProvisioningToolAndMiddlewareProgramsAreExempt) {
  struct Case {
    const char *exe, *install;
    int exempt;
    const char *name;
  };
  // Folders match whatever their case and with or without a trailing slash, but the program's name
  // must match whole: xr2ts.old is not xr2ts. The name is reported for programs that are not
  // exempt too. Below a bin folder it is the rest of the path, so sub/strxrm keeps its folder and
  // fails to match; elsewhere it is the last component.
  const Case cases[] = {
      {"/opt/tsxr/bin/xr2ts", "/opt/tsxr", 1, "xr2ts"},         {"/OPT/TSXR/BIN/XR2TS", "/opt/tsxr/", 1, "xr2ts"},
      {"/opt/tsxr/bin/xr2ts.old", "/opt/tsxr", 0, "xr2ts.old"}, {"/opt/xr/bin/strxrm", "/opt/tsxr", 1, "strxrm"},
      {"/opt/xr/BIN/EndXrm", "/opt/tsxr", 1, "EndXrm"},         {"/opt/xr/bin/xrsput", "/opt/tsxr", 0, "xrsput"},
      {"/opt/xr/bin/sub/strxrm", "/opt/tsxr", 0, "sub/strxrm"}, {"/usr/local/bin/strxrm", "/opt/tsxr", 0, "strxrm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exe);
    char name[64] = "";
    EXPECT_EQ(orsk_classify_program(c.exe, c.install, "/opt/xr", name, sizeof name), c.exempt);
    EXPECT_STREQ(name, c.name);
  }
}

TEST(ExemptionTest, AProgramOthersCouldReplaceIsNotExempt) {
  tsxr_test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(dir.create("exempt"));
  // Others need to pass through this folder: the last checks run as nobody and must reach the
  // program below it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::filesystem::path xr = dir.path() / "xr", bin = xr / "bin", program = bin / "endxrcsv";
  tsxr_test::write_file(program, "#!/bin/true\n");
  // Set outright, so that the umask does not decide the modes the test starts from.
  for (const auto &folder : {xr, bin}) ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  EXPECT_EQ(orsk_exempt_program_guarded(program.c_str(), xr.c_str()), 1);
  // Writable by others, or in a folder others may write: anyone could have replaced it.
  const std::pair<std::filesystem::path, mode_t> opened[] = {{program, 0757}, {program, 0775}, {bin, 0777}, {xr, 0775}};
  // One path is opened at a time and then closed again, so each refusal has a single cause. Write
  // permission for the group is enough: 0775 is refused on the program and on the top folder.
  for (const auto &[path, mode] : opened) {
    SCOPED_TRACE(path.string());
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(orsk_exempt_program_guarded(program.c_str(), xr.c_str()), 0);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  // Changing owners needs root, so for other users the test ends here.
  if (geteuid() != 0) return;
  // Another user's program is not the middleware's, unless that user owns the middleware.
  ASSERT_EQ(chown(program.c_str(), 65534, 65534), 0);
  EXPECT_EQ(orsk_exempt_program_guarded(program.c_str(), xr.c_str()), 0);
  // The program and the top folder now have the same owner while bin still belongs to root, and
  // this mixture is accepted.
  ASSERT_EQ(chown(xr.c_str(), 65534, 65534), 0);
  EXPECT_EQ(orsk_exempt_program_guarded(program.c_str(), xr.c_str()), 1);
  // Whoever runs a program can load code of his own into it (a preloaded library, a library
  // path of his): only root and the middleware's owner run it exempt.
  ASSERT_TRUE(tsxr_test::can_switch_users());
  const auto exempt_as_nobody = [&] {
    return tsxr_test::run_as_nobody([&] { return orsk_exempt_program_guarded(program.c_str(), xr.c_str()); });
  };
  EXPECT_EQ(exempt_as_nobody(), 1);  // nobody owns this middleware
  for (const auto &path : {program, bin, xr}) ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  // The files now all belong to root with their modes unchanged, so the refusal comes from who
  // runs the program.
  EXPECT_EQ(exempt_as_nobody(), 0);
}

TEST_F(InitTest, ExemptionTestSurvivesAMissingInstallation) {
  // Nothing in the registry: the test must answer, not end this process.
  EXPECT_EQ(is_system_program(), 0);
  // Asked again because the second call meets whatever the first one left behind; a failed first
  // lookup must not change the answer.
  EXPECT_EQ(is_system_program(), 0);
}

// The gate over a connection state in the exit user area.
class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiro_axe_set_state(&parms_, &state_);
    // The value belongs to the thread, not to the fixture, so one left by an earlier test on this
    // thread would pass for an admitted user.
    pthread_setspecific(kiro_axe_identity_key(), nullptr);
  }
  void TearDown() override {
    state_.identity.reset();
    pthread_setspecific(kiro_axe_identity_key(), nullptr);
  }
  int Applies(XRINT32 environment) {
    ctx_.Environment = environment;
    return kiro_axe_control_applies(&parms_, &ctx_);
  }
  XrExitParms parms_{};
  XrExitContext ctx_{};
  AxeConnState state_{};
};

// Message channel agents pass; a server-connection agent is controlled, as the user the
// security exit admitted on its thread, or as nobody (its opens are refused).
TEST_F(GateTest, ServerConnectionAgentsAreControlledWithTheUserTheSecurityExitAdmitted) {
  EXPECT_EQ(Applies(XRXE_OTHER), 1);
  EXPECT_EQ(Applies(XRXE_MCA), 0);
  EXPECT_EQ(Applies(XRXE_MCA_SVRCONN), 1);
  EXPECT_EQ(state_.identity, nullptr);

  // Set by another thread: not seen here.
  std::thread([] { pthread_setspecific(kiro_axe_identity_key(), strdup("mallory")); }).join();
  EXPECT_EQ(Applies(XRXE_MCA_SVRCONN), 1);
  EXPECT_EQ(state_.identity, nullptr);

  char *admitted = strdup("alice");
  pthread_setspecific(kiro_axe_identity_key(), admitted);
  EXPECT_EQ(Applies(XRXE_MCA_SVRCONN), 1);
  ASSERT_NE(state_.identity, nullptr);
  EXPECT_STREQ(state_.identity.get(), "alice");
  EXPECT_NE(state_.identity.get(), admitted);  // a copy: the thread may drop its own
  pthread_setspecific(kiro_axe_identity_key(), nullptr);
  // Setting the key to null does not run a destructor for the old value, so the string still has
  // to be freed here.
  free(admitted);
  // With the thread's value gone the server-connection agent is still controlled, and a message
  // channel agent still passes after an identity has been stored in the same state.
  EXPECT_EQ(Applies(XRXE_MCA_SVRCONN), 1);
  EXPECT_EQ(Applies(XRXE_MCA), 0);
}

}  // namespace
