// The channel security exit: peer-name rewriting and the admission table, against the
// policy daemon of the exit's tests.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "axe/kiro_axe.h"
#include "axe/kiro_axe_secexit.h"
#include "axe/kiro_axe_secexit_dn.h"
#include "axe/tests/axe_sandbox.h"
#include "common/tsxr_fixed_name.h"
#include "util/get/orsk_get_engine.h"
#include "util/version/tsxr_version.h"

namespace {

using axe_test::kAliceDn;
using axe_test::kDeny;
using axe_test::kPermit;

// The function under test may write into its argument, so it gets a private copy. It returns
// either that same buffer, when the name stays as it is, or a new allocation the caller must free.
// The text is copied into result before the free, and comparing the pointers keeps free away from
// the string's own storage.
std::string reformat(const std::string &dn) {
  std::string copy = dn;
  char *out = kiro_secexit_reformat_dn(copy.data());
  std::string result = out;
  if (out != copy.data()) free(out);
  return result;
}

TEST(SecexitDn, RewritesIntoShortNamesInReverseOrder) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"CN=app1,OU=Sales,O=Shipping Ltd,S=North", "st=North,O=Shipping Ltd,OU=Sales,CN=app1"},
      {"cn=a, ST=b ,E=x@y.z", "mail=x@y.z,st=b,CN=a"},
      {"OID.2.5.4.3=z,2.5.4.11=u,OID.1.2.3=w", "OID.1.2.3=w,OU=u,CN=z"},
      {"CN=a\\,b,O=\"c, d\"", "O=c\\, d,CN=a\\,b"},
      // Each value keeps its escaping: a value never reads as more attributes or lines.
      {"CN=getter\\,OU=Demo\\,O=Norvane\\,C=ZZ", "CN=getter\\,OU=Demo\\,O=Norvane\\,C=ZZ"},
      {"CN=\"getter,OU=Demo,O=Norvane,C=ZZ\"", "CN=getter\\,OU=Demo\\,O=Norvane\\,C=ZZ"},
      {"CN=a\\0D\\0AOU=x\\+y\\;z,O=\\ \\#q\\ ", "O=\\ #q\\ ,CN=a\\0D\\0AOU=x\\+y\\;z"},
      {"CN=\\#lead,O=\\<x\\>\\\\", "O=\\<x\\>\\\\,CN=\\#lead"},
      {"CN=a+OU=b,C=ZZ", "C=ZZ,CN=a OU=b"},
      {"streetAddress=1 Main St,CN=\\41", "CN=A,STREET=1 Main St"},
  };
  for (const Case &c : cases) EXPECT_EQ(reformat(c.in), c.out) << c.in;
}

TEST(SecexitDn, UnreadableNamesStayAsTheyCame) {
  for (const char *dn : {"CN=a,FOO=b", "CN=#0403616263", "CN=a,=b", "CN=\"open", "CN=a\\q", "CN"}) {
    std::string copy = dn;
    // Both sides are char pointers, so this compares addresses: getting the caller's own buffer
    // back is how the function reports a name it could not read. One unreadable attribute is
    // enough, as in "CN=a,FOO=b", where the first one is fine.
    EXPECT_EQ(kiro_secexit_reformat_dn(copy.data()), copy.data()) << dn;
  }
}

// A type is matched whole and by exact case: "s" and "S" become "st" but "sx" is left alone, and
// "commonName" becomes "cn" while "CN" keeps its capitals.
TEST(SecexitDn, RenameTableAndSemicolonForm) {
  struct Case {
    const char *in, *out;
  } renames[] = {
      {"s=North", "st=North"},     {"S=North", "st=North"},    {"e=a@b", "mail=a@b"}, {"EMAIL=a@b", "mail=a@b"},
      {"str=Main", "street=Main"}, {"OID.2.5.4.6=ZZ", "c=ZZ"}, {"CN=x", "CN=x"},      {"sx=1", "sx=1"},
      {"commonName=x", "cn=x"},
  };
  for (const Case &c : renames) {
    char *out = kiro_secexit_rename_attr(c.in);
    EXPECT_STREQ(out, c.out) << c.in;
    // Freed even where nothing was renamed, as for "CN=x": unlike the reformatting function, this
    // one hands back an allocation each time.
    free(out);
  }
  // Only a comma that separates two attributes turns into a semicolon. An escaped comma belongs to
  // its value and stays, and so does a comma at the very start.
  struct Case2 {
    const char *in, *out;
  } forms[] = {{"CN=a,O=b", "CN=a;O=b"}, {",CN=a", ",CN=a"}, {"CN=a\\,b,O=c", "CN=a\\,b;O=c"}, {"", ""}};
  for (const Case2 &c : forms) {
    char *out = orsk_semicolon_dn(c.in);
    EXPECT_STREQ(out, c.out) << c.in;
    free(out);
  }
}

TEST(SecexitDn, FieldsAndReasonNames) {
  // Eight characters and the closing NUL. The copy ends at the first blank or NUL, or after all
  // eight as for "ABCDEFGH", which needs the ninth byte.
  char out[9];
  EXPECT_STREQ(tsxr_copy_fixed_name("AB CD   ", 8, out), "AB");
  EXPECT_STREQ(tsxr_copy_fixed_name("AB\0CD   ", 8, out), "AB");
  EXPECT_STREQ(tsxr_copy_fixed_name("ABCDEFGH", 8, out), "ABCDEFGH");
  size_t rows = 0;
  const KiroSecexitReasonName *table = kiro_secexit_reason_table(&rows);
  EXPECT_STREQ(kiro_secexit_reason_name(XRXR_INIT_SEC, table, rows), "XRXR_INIT_SEC");
  EXPECT_STREQ(kiro_secexit_reason_name(99, table, rows), "<unknown>");
}

// The exit as a channel agent calls it, with the exit's tests' daemon behind it.
class SecurityExitTest : public AxeSandbox {
 protected:
  // A fatal failure in the base SetUp only returns from that function, hence the check before
  // going on. The level is read here and not in a constructor, so that a derived fixture's
  // override takes effect.
  void SetUp() override {
    AxeSandbox::SetUp();
    if (HasFatalFailure()) return;
    axe_test::set_machine_value(TSXR_XR_VERSION_KEY "\\" TSXR_XR_CSDS_SUBKEY, MaintenanceLevel(), "installed");
  }

  // The middleware's maintenance level: from 5.3.0.10 on, peer names come in the mapped form.
  virtual const char *MaintenanceLevel() const { return "CSD10"; }

  // The connect decision ("R" on the queue manager) and its audit level.
  void SetConnectPolicy(uint32_t flags, uint32_t audit) {
    axe_test::QueuePolicy policy;
    policy.flags_d = flags;
    policy.audit = audit;
    daemon_->SetQueue("", policy);
  }

  XRINT32 Call(XRINT32 reason, const std::string &peer = kAliceDn, XRINT32 client_auth = XRSCA_REQUIRED) {
    XrChannelExitParms parms{};
    memcpy(parms.StrucId, XRCXP_STRUC_ID, 4);
    parms.ExitReason = reason;
    // Preset to a value no test expects, so that an exit which returns without answering fails the
    // comparison.
    parms.ExitResponse = 12345;
    XrChannelDefinition channel{};
    // The field is padded with blanks and has no closing NUL. The copy reads as many bytes as the
    // field holds, so the literal must not be shorter than that.
    memcpy(channel.ChannelName, "APP.SVRCONN         ", sizeof channel.ChannelName);
    xr_name(channel.QMgrName, kQm);
    memcpy(channel.SSLCipherSpec, "TLS_AES_256_GCM_SHA384", 22);
    // The name travels as pointer and length, so a NUL inside peer reaches the exit and is
    // counted. An empty peer becomes a null pointer with length 0.
    channel.SSLPeerNamePtr = peer.empty() ? nullptr : peer.data();
    channel.SSLPeerNameLength = (XRINT32)peer.size();
    channel.SSLClientAuth = client_auth;
    securityExit(&parms, &channel, nullptr, nullptr, nullptr, nullptr, nullptr);
    return parms.ExitResponse;
  }

  // The exit keeps the admitted user in thread-specific data, which is readable here because Call
  // runs it on the test's own thread. An empty result means that no user is set.
  std::string Identity() {
    const char *user = static_cast<const char *>(pthread_getspecific(kiro_axe_identity_key()));
    return user ? user : "";
  }

  // The tests use three codes: 0x1001 maps a peer name to a user, 0x401 asks for the connect
  // decision and 0x201 writes an audit record.
  size_t Count(uint32_t code) { return daemon_->Requests(code).size(); }
};

TEST_F(SecurityExitTest, OtherReasonsPassWithoutAskingTheDaemon) {
  for (XRINT32 reason : {XRXR_INIT, XRXR_MSG, XRXR_TERM}) EXPECT_EQ(Call(reason), XRXCC_OK) << reason;
  EXPECT_EQ(Count(0x1001) + Count(0x401), 0u);
}

TEST_F(SecurityExitTest, ChannelWithoutRequiredClientAuthenticationEnds) {
  EXPECT_EQ(Call(XRXR_INIT_SEC, kAliceDn, XRSCA_OPTIONAL), XRXCC_SUPPRESS_FUNCTION);
  EXPECT_EQ(Call(XRXR_INIT_SEC, ""), XRXCC_SUPPRESS_FUNCTION);
  EXPECT_EQ(Count(0x1001), 0u);
}

// Audit level 1 records permitted connects and 2 records denied ones. A permit whose audit record
// fails is turned into a refusal. An answer that neither permits nor denies is refused without a
// record, even at level 3.
TEST_F(SecurityExitTest, AdmissionTable) {
  struct Case {
    const char *name;
    uint32_t flags, audit, audit_status;
    XRINT32 response;
    size_t audits;
  } cases[] = {
      {"permitted, no audit", kPermit, 0, 0, XRXCC_OK, 0},
      {"permitted, only denials audited", kPermit, 2, 0, XRXCC_OK, 0},
      {"permitted, audited", kPermit, 1, 0, XRXCC_OK, 1},
      {"permitted, audit fails", kPermit, 1, 0x34d8c000u + 1999, XRXCC_SUPPRESS_FUNCTION, 1},
      {"denied, audited", kDeny, 2, 0, XRXCC_SUPPRESS_FUNCTION, 1},
      {"denied, not audited", kDeny, 1, 0, XRXCC_SUPPRESS_FUNCTION, 0},
      {"neither permitted nor denied", 0, 3, 0, XRXCC_SUPPRESS_FUNCTION, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetConnectPolicy(c.flags, c.audit);
    daemon_->SetAuditStatus(c.audit_status);
    // The daemon keeps its requests across the cases, so each case is measured from the counts at
    // its start.
    const size_t audits = Count(0x201), maps = Count(0x1001), decisions = Count(0x401);
    EXPECT_EQ(Call(XRXR_INIT_SEC), c.response);
    EXPECT_EQ(Count(0x1001) - maps, 1u);
    EXPECT_EQ(Count(0x401) - decisions, 1u);
    EXPECT_EQ(Count(0x201) - audits, c.audits);
    if (c.response == XRXCC_OK) {
      EXPECT_EQ(Identity(), "alice");
    }
    // The decision's handle went back with the audit record or by itself.
    EXPECT_EQ(daemon_->LiveHandles(), 0u);
  }
  std::vector<axe_test::Request> decisions = daemon_->Requests(0x401);
  ASSERT_FALSE(decisions.empty());
  EXPECT_EQ(decisions.back().text(1), kQm);
  EXPECT_EQ(decisions.back().text(2), "");
  EXPECT_EQ(decisions.back().text(3), "R");
}

// The agent's thread goes on to other channels: the user stays only while its channel runs.
TEST_F(SecurityExitTest, AdmittedUserLastsOnlyForItsChannel) {
  SetConnectPolicy(kPermit, 0);
  ASSERT_EQ(Call(XRXR_INIT_SEC), XRXCC_OK);
  EXPECT_EQ(Identity(), "alice");
  EXPECT_EQ(Call(XRXR_TERM), XRXCC_OK);
  EXPECT_EQ(Identity(), "");

  // No XRXR_TERM comes between the two starts this time: the refused one must itself clear the
  // user left by the admitted one.
  ASSERT_EQ(Call(XRXR_INIT_SEC), XRXCC_OK);
  SetConnectPolicy(kDeny, 0);
  EXPECT_EQ(Call(XRXR_INIT_SEC), XRXCC_SUPPRESS_FUNCTION);
  EXPECT_EQ(Identity(), "");
}

TEST_F(SecurityExitTest, PeerMappedOnlyInSemicolonForm) {
  SetConnectPolicy(kPermit, 0);
  // Only the semicolon spelling is known, so the first request, with the name as it came, finds no
  // user and the exit asks again. The escaped comma in "a\,b" stays in both spellings.
  daemon_->SetMapping("CN=a\\,b;OU=Test;O=Norvane;C=ZZ", "ab");
  EXPECT_EQ(Call(XRXR_INIT_SEC, "CN=a\\,b,OU=Test,O=Norvane,C=ZZ"), XRXCC_OK);
  std::vector<axe_test::Request> maps = daemon_->Requests(0x1001);
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].text(3), "CN=a\\,b,OU=Test,O=Norvane,C=ZZ");
  EXPECT_EQ(maps[1].text(3), "CN=a\\,b;OU=Test;O=Norvane;C=ZZ");
  EXPECT_EQ(Identity(), "ab");

  EXPECT_EQ(Call(XRXR_INIT_SEC, "CN=nobody,O=Norvane"), XRXCC_SUPPRESS_FUNCTION);
}

// A NUL inside the stated length would cut the name to what comes before it.
TEST_F(SecurityExitTest, PeerNameWithANulIsRefusedUnmapped) {
  SetConnectPolicy(kPermit, 0);
  // The NUL stands in the middle, at the end and at the start. The explicit lengths are needed,
  // since a string built from a plain literal would stop at the NUL.
  for (const std::string &peer : {std::string(kAliceDn) + std::string("\0,CN=mallory", 12),
                                  std::string(kAliceDn) + std::string(1, '\0'), std::string("\0", 1) + kAliceDn}) {
    EXPECT_EQ(Call(XRXR_INIT_SEC, peer), XRXCC_SUPPRESS_FUNCTION);
    EXPECT_EQ(Identity(), "");
  }
  EXPECT_EQ(Count(0x1001), 0u);
}

// Fifty channel starts, admitted or not, audited or not, leave no credentials handle behind.
TEST_F(SecurityExitTest, ChannelStartsLeaveNoCredentialsHandle) {
  const uint32_t audits[] = {0, 1, 2, 3};
  for (int i = 0; i < 50; ++i) {
    // Every third start is denied while the audit level goes round in fours, so any twelve starts
    // in a row cover both outcomes at all four levels.
    SetConnectPolicy(i % 3 ? kPermit : kDeny, audits[i % 4]);
    Call(XRXR_INIT_SEC);
    Call(XRXR_TERM);
  }
  EXPECT_EQ(daemon_->LiveHandles(), 0u);
}

class OlderMiddlewareTest : public SecurityExitTest {
 protected:
  // Level 9 must count as older than 10, which holds only when the digits are compared as a
  // number: as text, "CSD9" sorts after "CSD10".
  const char *MaintenanceLevel() const override { return "CSD9"; }
};

// A single value that spells a whole name is still one value after the rewrite: its peer is
// not admitted as the user of that name.
TEST_F(OlderMiddlewareTest, ValueThatSpellsAnotherNameStaysOneValue) {
  SetConnectPolicy(kPermit, 0);
  daemon_->SetMapping("C=ZZ,O=Norvane,OU=Test,CN=alice", "alice");
  // This is the name the single value would spell if its commas lost their escaping, so such a
  // rewrite would admit the peer as getter.
  daemon_->SetMapping("CN=getter,OU=Demo,O=Norvane,C=ZZ", "getter");
  for (const char *peer : {"CN=getter\\,OU=Demo\\,O=Norvane\\,C=ZZ", "CN=\"getter,OU=Demo,O=Norvane,C=ZZ\""}) {
    SCOPED_TRACE(peer);
    EXPECT_EQ(Call(XRXR_INIT_SEC, peer), XRXCC_SUPPRESS_FUNCTION);
    EXPECT_EQ(Identity(), "");
    for (const axe_test::Request &map : daemon_->Requests(0x1001))
      EXPECT_EQ(map.text(3), "CN=getter\\,OU=Demo\\,O=Norvane\\,C=ZZ");
  }
}

TEST_F(OlderMiddlewareTest, PeerNameIsRewrittenBeforeMapping) {
  SetConnectPolicy(kPermit, 0);
  daemon_->SetMapping("C=ZZ,O=Norvane,OU=Test,CN=alice", "alice");
  EXPECT_EQ(Call(XRXR_INIT_SEC), XRXCC_OK);
  std::vector<axe_test::Request> maps = daemon_->Requests(0x1001);
  // A single request shows that the name as it came was not tried first and that no semicolon form
  // followed.
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].text(3), "C=ZZ,O=Norvane,OU=Test,CN=alice");
}

}  // namespace
