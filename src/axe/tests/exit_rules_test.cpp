// The exit's rules on their own: hook registration and the "mcaonly" data, the gate, the
// exemption of system programs, and the header walk's bounds.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "axe_sandbox.h"
#include "kiro_axe.h"
#include "kiro_axe_testing.h"
#include "xreg_sandbox.h"

namespace {

struct Registration {
  XRINT32 reason, function;
  XRPFN entry;
};
std::vector<Registration> g_registered;
int g_fail_at_row = 0;  // 1-based; 0 never

void fake_register(XRHCONFIG, XRINT32 reason, XRINT32 function, XRPFN entry, void *, XRINT32 *cc, XRINT32 *rc) {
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
  XRINT32 cc = 77, rc = 88;
  ExitCall(XRINT32 environment, const char *data) {
    ctx.Environment = environment;
    memset(parms.ExitData, ' ', sizeof parms.ExitData);
    memcpy(parms.ExitData, data, strlen(data));
    memset(parms.ExitUserArea, 0xAB, sizeof parms.ExitUserArea);
  }
  void Init() {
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
    kiro_axe_register_fn = XRXEP;
    RegistrySandbox::TearDown();
  }
  void Install() { axe_test::install_product(sandbox_ / "install"); }
};

TEST_F(InitTest, McaonlyConfinesTheExitToChannelAgents) {
  Install();
  struct Case {
    XRINT32 environment;
    const char *data;
    size_t registered;
  };
  const Case cases[] = {
      {XRXE_OTHER, "mcaonly", 0},       {XRXE_OTHER, "mcaonly,more", 0}, {XRXE_MCA, "mcaonly", 15},
      {XRXE_MCA_SVRCONN, "mcaonly", 15}, {XRXE_OTHER, "MCAONLY", 15},     {XRXE_OTHER, " mcaonly", 15},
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
  EXPECT_EQ(call.rc, KIRO_AXE_RC_EXIT_ERROR);
}

TEST_F(InitTest, FailedInitialisationIsRetriedByTheNextConnection) {
  ExitCall first(XRXE_OTHER, "");  // nothing installed: serviceability cannot start
  first.Init();
  EXPECT_EQ(first.cc, XRCC_FAILED);
  EXPECT_EQ(first.rc, KIRO_AXE_RC_EXIT_ERROR);
  EXPECT_TRUE(g_registered.empty());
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
  const Case cases[] = {
      {"/opt/tsxr/bin/xr2ts", "/opt/tsxr", 1, "xr2ts"},
      {"/OPT/TSXR/BIN/XR2TS", "/opt/tsxr/", 1, "xr2ts"},
      {"/opt/tsxr/bin/xr2ts.old", "/opt/tsxr", 0, "xr2ts.old"},
      {"/opt/xr/bin/strxrm", "/opt/tsxr", 1, "strxrm"},
      {"/opt/xr/BIN/EndXrm", "/opt/tsxr", 1, "EndXrm"},
      {"/opt/xr/bin/xrsput", "/opt/tsxr", 0, "xrsput"},
      {"/opt/xr/bin/sub/strxrm", "/opt/tsxr", 0, "sub/strxrm"},
      {"/usr/local/bin/strxrm", "/opt/tsxr", 0, "strxrm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exe);
    char name[64] = "";
    EXPECT_EQ(orsk_classify_program(c.exe, c.install, "/opt/xr", name, sizeof name), c.exempt);
    EXPECT_STREQ(name, c.name);
  }
}

TEST_F(InitTest, ExemptionTestSurvivesAMissingInstallation) {
  // Nothing in the registry: the test must answer, not end this process.
  EXPECT_EQ(is_system_program(), 0);
  EXPECT_EQ(is_system_program(), 0);
}

// The gate over a connection state in the exit user area.
class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kiro_axe_set_state(&parms_, &state_);
    pthread_setspecific(kiro_axe_identity_key(), nullptr);
  }
  void TearDown() override {
    free(state_.identity);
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

TEST_F(GateTest, ChannelAgentsPassUnlessTheSecurityExitAdmittedAUser) {
  EXPECT_EQ(Applies(XRXE_OTHER), 1);
  EXPECT_EQ(Applies(XRXE_MCA), 0);
  EXPECT_EQ(Applies(XRXE_MCA_SVRCONN), 0);
  EXPECT_EQ(state_.identity, nullptr);

  // Set by another thread: not seen here.
  std::thread([] { pthread_setspecific(kiro_axe_identity_key(), strdup("mallory")); }).join();
  EXPECT_EQ(Applies(XRXE_MCA_SVRCONN), 0);

  char *admitted = strdup("alice");
  pthread_setspecific(kiro_axe_identity_key(), admitted);
  EXPECT_EQ(Applies(XRXE_MCA_SVRCONN), 1);
  ASSERT_NE(state_.identity, nullptr);
  EXPECT_STREQ(state_.identity, "alice");
  EXPECT_NE(state_.identity, admitted);  // a copy: the thread may drop its own
  pthread_setspecific(kiro_axe_identity_key(), nullptr);
  free(admitted);
  EXPECT_EQ(Applies(XRXE_MCA_SVRCONN), 1);
  EXPECT_EQ(Applies(XRXE_MCA), 0);
}

// Header chains: each header is {"HDR ", version, StrucLength, Encoding, CCSID, Format}.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xr_init_md(&md_, XRMD_VERSION_2);
    md_.CodedCharSetId = 819;
  }
  void Header(const char *md_or_prev_format, XRINT32 length, const char *next_format, bool reversed = false) {
    if (data_.empty()) memcpy(md_.Format, md_or_prev_format, 8);
    size_t at = data_.size();
    data_.resize(at + (size_t)std::max<XRINT32>(length, 28), 0);
    memcpy(&data_[at], "HDR ", 4);
    XRINT32 fields[3] = {length, reversed ? 0x111 : XRENC_NATIVE, 819};
    if (reversed)
      for (XRINT32 &f : fields) kiro_axe_reverse_bytes(&f, 4);
    memcpy(&data_[at + 8], fields, sizeof fields);
    memcpy(&data_[at + 20], next_format, 8);
  }
  int Walk(XRINT32 length) {
    reason_ = 0;
    return kiro_axe_walk_headers(XRHC_UNUSABLE_HCONN, 819, &md_, data_.data(), length, &chain_, &format_ccsid_,
                                 format_, 0, &needed_, &reason_);
  }
  XRMD md_;
  std::vector<unsigned char> data_;
  HeaderChainInfo chain_{};
  tsxr_i32 format_ccsid_ = 0, needed_ = 0;
  XRINT32 reason_ = 0;
  char format_[8] = {0};
};

TEST_F(WalkTest, DataBeginsBehindTheLastHeader) {
  memcpy(md_.Format, "XRSTR   ", 8);
  data_ = {'a', 'b', 'c'};
  ASSERT_EQ(Walk(3), 0);
  EXPECT_EQ(chain_.data, data_.data());
  EXPECT_EQ(chain_.data_length, 3);
  EXPECT_EQ(chain_.format, md_.Format);
  EXPECT_EQ(memcmp(format_, "XRSTR   ", 8), 0);

  data_.clear();
  Header("XRHMDE  ", 72, "XRHRF2  ");
  Header(nullptr, 44, "XRSTR   ");
  data_.insert(data_.end(), {'h', 'i'});
  ASSERT_EQ(Walk((XRINT32)data_.size()), 0);
  EXPECT_EQ(chain_.mde, &data_[0]);
  EXPECT_EQ(chain_.rfh2, &data_[72]);
  EXPECT_EQ(chain_.data, &data_[116]);
  EXPECT_EQ(chain_.data_length, 2);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(chain_.format), &data_[72 + 20]);
  EXPECT_EQ(memcmp(format_, "XRSTR   ", 8), 0);
  EXPECT_EQ(format_ccsid_, 819);
}

TEST_F(WalkTest, ForeignEncodingIsReadByteReversed) {
  md_.Encoding = 0x111;
  Header("XRHRF   ", 32, "XRSTR   ", true);
  data_.push_back('x');
  ASSERT_EQ(Walk((XRINT32)data_.size()), 0);
  EXPECT_EQ(chain_.data_length, 1);
  EXPECT_EQ(needed_, 1);
}

TEST_F(WalkTest, HeadersThatDoNotFitAreRefused) {
  struct Case {
    const char *what;
    XRINT32 struc_length;
    XRINT32 given_length;
  };
  const Case cases[] = {
      {"length beyond the message", 200, 60},
      {"length shorter than a header", 0, 60},
      {"negative length", -28, 60},
      {"message shorter than a header", 36, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    data_.clear();
    Header("XRHRF2  ", c.struc_length, "XRSTR   ");
    data_.resize(60, 0);
    EXPECT_EQ(Walk(c.given_length), 1);
    EXPECT_EQ(reason_, XRRC_FORMAT_ERROR);
  }
}

}  // namespace
