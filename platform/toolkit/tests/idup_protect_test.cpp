// Protect and unprotect round trips, QoPs, tampering and trust.
#include "idup_party.h"
#include "toolkit_fixture.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <thread>

namespace trm_test {
namespace {

// These must equal the names that make_user puts into the certificates, because recipients are
// looked up by them and alice's is compared with the reported signer.
const std::string kAliceDn = "CN=alice,OU=Test,O=Norvane,C=ZZ";
const std::string kBobDn = "CN=bob,OU=Test,O=Norvane,C=ZZ";
const std::string kCarolDn = "CN=carol,OU=Test,O=Norvane,C=ZZ";

// Hands out carol's certificate as a directory would, and counts the calls.
struct Directory {
  // Borrowed, so the bytes must outlive the lookups; null makes the callback answer with no
  // certificate and a length of 0.
  const Bytes *cert = nullptr;
  int calls = 0;
};
// The context must be the Directory that was handed to Targets. The answer points straight into
// its vector, so the const_cast holds only as long as the receiver neither writes to the bytes nor
// frees them. The result is 0 even without a certificate; the null pointer and zero length tell
// that case.
int directory_callback(void *context, veld_authenticator_t, gss_buffer_t, void *, unsigned char **cert,
                       OM_uint32 *length) {
  auto *dir = static_cast<Directory *>(context);
  ++dir->calls;
  *cert = dir->cert ? const_cast<unsigned char *>(dir->cert->data()) : nullptr;
  *length = dir->cert ? static_cast<OM_uint32>(dir->cert->size()) : 0;
  return 0;
}

// QopTest derives from this class and runs as a suite of its own, so setup and teardown happen
// again on the same three pointers. That works because googletest tears one suite down before it
// sets up the next. Tests must leave the shared parties usable; one that has to damage a party
// makes its own.
class ProtectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const TestPki &pki = TestPki::get();
    alice_ = new Party(pki.alice, "alice");
    bob_ = new Party(pki.bob, "bob");
    carol_ = new Party(pki.carol, "carol");
  }
  static void TearDownTestSuite() {
    delete alice_;
    delete bob_;
    delete carol_;
  }
  static Party *alice_, *bob_, *carol_;
};
Party *ProtectTest::alice_, *ProtectTest::bob_, *ProtectTest::carol_;

TEST_F(ProtectTest, SignRoundTripFillsProtectionInformation) {
  const std::string message(1000, 'm');
  Bytes token;
  // Signing alone addresses nobody, so the targets may be null and the encryption QoP 0.
  ASSERT_EQ(protect(*alice_, IDUP_SERVICE_SIGN, VELD_SIGN_DEFAULT, 0, nullptr, message, token).major, 0u);
  time_t before = time(nullptr);
  Unprotected u = unprotect(*bob_, token);
  ASSERT_EQ(u.status.major, 0u) << u.status.minor;
  EXPECT_EQ(u.data, message);
  EXPECT_EQ(u.protection.prot_operation, IDUP_SERVICE_SIGN);
  EXPECT_EQ(u.protection.sign_qop, VELD_SIGN_DEFAULT);
  EXPECT_EQ(u.protection.enc_qop, VELD_ENC_NONE);
  EXPECT_EQ(u.signer, kAliceDn);
  // Compared in both directions: a time up to 120 seconds before or after the clock reading
  // passes, so a slow run does not fail.
  EXPECT_LE(std::llabs(u.time - before), 120);
  // A signed token is readable by anybody who trusts the CA, the signer too.
  EXPECT_EQ(unprotect(*alice_, token).data, message);
}

TEST_F(ProtectTest, EmptyAndBinaryDataSurvive) {
  // The explicit length 5 keeps the embedded NUL bytes. Built from the literal alone, the string
  // would stop at the first of them and merely repeat the empty case.
  for (const std::string &message : {std::string(), std::string("\0\r\n\xff\0", 5)}) {
    Bytes token;
    ASSERT_EQ(protect(*alice_, IDUP_SERVICE_SIGN, VELD_SIGN_DEFAULT, 0, nullptr, message, token).major, 0u);
    Unprotected u = unprotect(*bob_, token);
    ASSERT_EQ(u.status.major, 0u);
    EXPECT_EQ(u.data, message);
  }
}

TEST_F(ProtectTest, SignAndEncryptForOneRecipient) {
  Targets targets(*alice_, {kBobDn});
  Bytes token;
  ASSERT_EQ(
      protect(*alice_, IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_DEFAULT, VELD_ENC_AES256, targets.info, "secret", token)
          .major,
      0u);
  Unprotected u = unprotect(*bob_, token);
  ASSERT_EQ(u.status.major, 0u) << u.status.minor;
  EXPECT_EQ(u.data, "secret");
  EXPECT_EQ(u.protection.prot_operation, IDUP_SERVICE_SIGN_AND_ENCRYPT);
  EXPECT_EQ(u.signer, kAliceDn);

  // Neither a third party nor the sender, who is not among the recipients, can read it.
  Unprotected other = unprotect(*carol_, token);
  // The minor code tells a reader who was left out of the recipients from one who got a damaged
  // token or an invalid signer.
  EXPECT_NE(other.status.major, 0u);
  EXPECT_EQ(other.status.minor, static_cast<OM_uint32>(VELD_R_NOT_A_RECIPIENT));
  EXPECT_EQ(unprotect(*alice_, token).status.minor, static_cast<OM_uint32>(VELD_R_NOT_A_RECIPIENT));
}

TEST_F(ProtectTest, SignAndEncryptForSeveralRecipients) {
  Directory dir{&TestPki::get().carol_der};
  // Recipients are resolved while Targets is constructed, which is why the calls can be counted
  // before protect runs. Alice names herself here, and that is what lets her read the token below.
  Targets targets(*alice_, {kBobDn, kCarolDn, kAliceDn}, directory_callback, &dir);
  EXPECT_EQ(dir.calls, 1);  // bob and alice are in alice's key database, carol is not
  Bytes token;
  ASSERT_EQ(protect(*alice_, IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_SHA1, VELD_ENC_DEFAULT, targets.info, "for three",
                    token)
                .major,
            0u);
  for (Party *reader : {bob_, carol_, alice_}) {
    Unprotected u = unprotect(*reader, token);
    ASSERT_EQ(u.status.major, 0u) << u.status.minor;
    EXPECT_EQ(u.data, "for three");
  }
}

// One combination to protect with, and at the same time the result that unprotect must report.
struct QopCase {
  OM_uint32 service, sign_qop, enc_qop;
};

class QopTest : public ProtectTest, public ::testing::WithParamInterface<QopCase> {};

TEST_P(QopTest, ComesBackExactlyAsUsed) {
  const QopCase c = GetParam();
  // The targets are passed for the sign-only cases too, where they must do no harm.
  Targets targets(*alice_, {kBobDn});
  Bytes token;
  Status s = protect(*alice_, c.service, c.sign_qop, c.enc_qop, targets.info, "qop", token);
  ASSERT_EQ(s.major, 0u) << s.minor;
  Unprotected u = unprotect(*bob_, token);
  ASSERT_EQ(u.status.major, 0u) << u.status.minor;
  EXPECT_EQ(u.protection.prot_operation, c.service);
  EXPECT_EQ(u.protection.sign_qop, c.sign_qop);
  EXPECT_EQ(u.protection.enc_qop, c.service == IDUP_SERVICE_SIGN ? VELD_ENC_NONE : c.enc_qop);
}

// Three rows sign only and six also encrypt. This is not a full cross product: each signing QoP in
// the table appears with and without encryption, and each named encryption QoP appears once. A new
// QoP needs a row of its own.
INSTANTIATE_TEST_SUITE_P(AllQops, QopTest,
                         ::testing::Values(QopCase{IDUP_SERVICE_SIGN, VELD_SIGN_DEFAULT, 0},
                                           QopCase{IDUP_SERVICE_SIGN, VELD_SIGN_MD5, 0},
                                           QopCase{IDUP_SERVICE_SIGN, VELD_SIGN_SHA1, 0},
                                           QopCase{IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_MD5, VELD_ENC_DEFAULT},
                                           QopCase{IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_DEFAULT, VELD_ENC_STRONG},
                                           QopCase{IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_DEFAULT, VELD_ENC_MEDIUM},
                                           QopCase{IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_DEFAULT, VELD_ENC_WEAK},
                                           QopCase{IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_SHA1, VELD_ENC_AES128},
                                           QopCase{IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_DEFAULT, VELD_ENC_AES256}));

TEST_F(ProtectTest, RefusesQopsWithoutAnAlgorithm) {
  Targets targets(*alice_, {kBobDn});
  // A refused signing QoP and a refused encryption QoP share the major code but differ in the
  // minor one, so a caller can tell which of the two was wrong. The last row has an acceptable
  // signing QoP and a refused service, and therefore expects a general failure.
  const struct {
    OM_uint32 service, sign_qop, enc_qop, major, minor;
  } cases[] = {
      {IDUP_SERVICE_SIGN, VELD_SIGN_MD2, 0, GSS_S_BAD_QOP, VELD_R_BAD_SIGN_QOP},
      {IDUP_SERVICE_SIGN, VELD_SIGN_NO_INTEGRITY, 0, GSS_S_BAD_QOP, VELD_R_BAD_SIGN_QOP},
      {IDUP_SERVICE_SIGN, 0x400, 0, GSS_S_BAD_QOP, VELD_R_BAD_SIGN_QOP},
      {IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_DEFAULT, VELD_ENC_NONE, GSS_S_BAD_QOP, VELD_R_BAD_QOP},
      {IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_DEFAULT, 0x900, GSS_S_BAD_QOP, VELD_R_BAD_QOP},
      {2, VELD_SIGN_DEFAULT, 0, GSS_S_FAILURE, VELD_R_BAD_PARAMETER},
  };
  for (const auto &c : cases) {
    Bytes token;
    Status s = protect(*alice_, c.service, c.sign_qop, c.enc_qop, targets.info, "x", token);
    EXPECT_EQ(s.major, c.major) << c.sign_qop << "/" << c.enc_qop;
    EXPECT_EQ(s.minor, c.minor) << c.sign_qop << "/" << c.enc_qop;
    // A refused call must not leave a partial token behind.
    EXPECT_TRUE(token.empty());
  }
}

TEST_F(ProtectTest, EncryptionNeedsRecipients) {
  OM_uint32 minor;
  idup_target_info *empty = idup_alloc_target_info(&minor);
  // A null list and a list without entries must be refused alike. The cast is needed because the
  // elements of a braced list must agree on one type, and a bare nullptr has a type of its own.
  for (idup_target_info *targets : {static_cast<idup_target_info *>(nullptr), empty}) {
    Bytes token;
    Status s = protect(*alice_, IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_DEFAULT, VELD_ENC_AES128, targets, "x", token);
    EXPECT_EQ(s.minor, static_cast<OM_uint32>(VELD_R_NO_RECIPIENTS));
  }
  idup_release_target_info(&minor, &empty);
}

TEST_F(ProtectTest, ToleratesOnePadByteOnly) {
  Bytes token;
  ASSERT_EQ(protect(*alice_, IDUP_SERVICE_SIGN, VELD_SIGN_DEFAULT, 0, nullptr, "pad", token).major, 0u);
  // For a token of n bytes, n+1 ending in 0 is read, while n+1 ending in 7, n+2 ending in two
  // zeros and n-1 are all defective. Both the value and the number of extra bytes count.
  Bytes padded = token;
  padded.push_back(0);
  EXPECT_EQ(unprotect(*bob_, padded).data, "pad");
  Bytes nonzero_pad = token;
  nonzero_pad.push_back(7);
  EXPECT_EQ(unprotect(*bob_, nonzero_pad).status.major, GSS_S_DEFECTIVE_TOKEN);
  Bytes two_pads = padded;
  two_pads.push_back(0);
  EXPECT_EQ(unprotect(*bob_, two_pads).status.major, GSS_S_DEFECTIVE_TOKEN);
  Bytes truncated(token.begin(), token.end() - 1);
  EXPECT_EQ(unprotect(*bob_, truncated).status.major, GSS_S_DEFECTIVE_TOKEN);
}

// Every byte of a token matters: each single flipped byte must make unprotect fail.
void expect_every_flip_fails(const Party &reader, const Bytes &token, size_t stride) {
  // XOR with 0xFF inverts all eight bits, so the byte always changes: 0x30 becomes 0xCF. Each
  // round damages a fresh copy, which keeps the damage to one byte. The reader must be able to
  // open the intact token, or the checks would pass for the wrong reason, and the stride must not
  // be 0, or the loop would not end.
  for (size_t i = 0; i < token.size(); i += stride) {
    Bytes damaged = token;
    damaged[i] ^= 0xFF;
    EXPECT_NE(unprotect(reader, damaged).status.major, 0u) << "flipped byte " << i << " of " << token.size();
  }
}

TEST_F(ProtectTest, AnyFlippedByteOfASignedTokenFails) {
  Bytes token;
  ASSERT_EQ(protect(*alice_, IDUP_SERVICE_SIGN, VELD_SIGN_DEFAULT, 0, nullptr, "integrity", token).major, 0u);
  expect_every_flip_fails(*bob_, token, 1);
}

TEST_F(ProtectTest, AnyFlippedByteOfAnEncryptedTokenFails) {
  // Encrypted for bob, who reads it below, so that a failure comes from the damage and not from a
  // missing key.
  Targets targets(*alice_, {kBobDn});
  Bytes token;
  ASSERT_EQ(protect(*alice_, IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_DEFAULT, VELD_ENC_AES128, targets.info, "privacy",
                    token)
                .major,
            0u);
  expect_every_flip_fails(*bob_, token, 1);
}

// A token with a further certificate beside the signer's, as another writer may send it.
Bytes with_extra_certificate(const Bytes &token, const std::vector<unsigned char> &cert_der) {
  // The d2i functions advance the pointer they are given, so p is a separate cursor that is set
  // again before the certificate is parsed.
  const unsigned char *p = token.data();
  CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size()));
  p = cert_der.data();
  X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
  Bytes out;
  // The certificate list of CMS signed data lies outside the signature, so the token stays valid
  // with one more in it. CMS_add1_cert takes its own reference, which leaves cert to be freed
  // here.
  if (cms != nullptr && cert != nullptr && CMS_add1_cert(cms, cert)) {
    // A null der makes the i2d call allocate the buffer, hence OPENSSL_free. If parsing, adding or
    // encoding fails, out stays empty, and that is how the caller learns of it.
    unsigned char *der = nullptr;
    int length = i2d_CMS_ContentInfo(cms, &der);
    if (length > 0) out.assign(der, der + length);
    OPENSSL_free(der);
  }
  X509_free(cert);
  CMS_ContentInfo_free(cms);
  return out;
}

// Certificates decoded from earlier tokens serve later ones: every outcome stays what a
// first sight of the token gives, whatever came before it.
TEST_F(ProtectTest, CertificatesSeenBeforeChangeNoOutcome) {
  Party mallory(TestPki::mallory(), "mallory");
  Bytes from_alice, from_mallory;
  ASSERT_EQ(protect(*alice_, IDUP_SERVICE_SIGN, VELD_SIGN_DEFAULT, 0, nullptr, "alice", from_alice).major, 0u);
  ASSERT_EQ(protect(mallory, IDUP_SERVICE_SIGN, VELD_SIGN_DEFAULT, 0, nullptr, "mallory", from_mallory).major, 0u);
  const Bytes with_carol = with_extra_certificate(from_alice, TestPki::get().carol_der);
  ASSERT_FALSE(with_carol.empty());
  struct Case {
    const char *name;
    // Held by reference, so the tokens must outlive the table.
    const Bytes &token;
    OM_uint32 major;
    const char *signer;
  };
  const Case cases[] = {
      {"alice", from_alice, 0, "CN=alice,OU=Test,O=Norvane,C=ZZ"},
      {"alice with carol's certificate beside", with_carol, 0, "CN=alice,OU=Test,O=Norvane,C=ZZ"},
      {"mallory", from_mallory, GSS_S_FAILURE, ""},
  };
  // By the second round bob has met all these certificates, so a result that depended on an
  // earlier sight would differ between the rounds. The signer must be alice even with carol's
  // certificate beside hers, and empty for the refused token.
  for (int round = 0; round < 2; ++round) {
    for (const Case &c : cases) {
      Unprotected u = unprotect(*bob_, c.token);
      EXPECT_EQ(u.status.major, c.major) << c.name << ", round " << round;
      EXPECT_EQ(u.signer, c.signer) << c.name << ", round " << round;
    }
  }
  // mallory's certificate, decoded and kept above, still vouches for nothing in bob's eyes,
  // and in her own key database her token verifies.
  EXPECT_EQ(unprotect(mallory, from_mallory).data, "mallory");
  EXPECT_EQ(unprotect(*bob_, from_mallory).status.minor, static_cast<OM_uint32>(VELD_R_SIGNER_NOT_VALID));
}

TEST_F(ProtectTest, SignerMustChainToATrustedCa) {
  // Her certificate comes from a second CA that is never added to bob's key database, so the
  // signature is sound and the chain alone is at fault.
  Party mallory(TestPki::mallory(), "mallory");
  Bytes token;
  ASSERT_EQ(protect(mallory, IDUP_SERVICE_SIGN, VELD_SIGN_DEFAULT, 0, nullptr, "forged", token).major, 0u);
  Unprotected u = unprotect(*bob_, token);
  EXPECT_EQ(u.status.major, GSS_S_FAILURE);
  EXPECT_EQ(u.status.minor, static_cast<OM_uint32>(VELD_R_SIGNER_NOT_VALID));
  // mallory's own key database trusts the rogue CA, so there it verifies.
  EXPECT_EQ(unprotect(mallory, token).data, "forged");
}

TEST_F(ProtectTest, SelfSignedSignerFailsEvenWhenTrusted) {
  // The CA's certificate is a trust anchor in bob's key database, but a
  // self-signed certificate cannot vouch for a message.
  Party ca(TestPki::get().ca, "ca");
  Bytes token;
  ASSERT_EQ(protect(ca, IDUP_SERVICE_SIGN, VELD_SIGN_DEFAULT, 0, nullptr, "from the CA", token).major, 0u);
  EXPECT_EQ(unprotect(*bob_, token).status.minor, static_cast<OM_uint32>(VELD_R_SIGNER_NOT_VALID));
}

// Bytes bound to the token beside the data come back from the signature; a token without
// them reports none, and they cannot be changed without breaking the signature.
TEST_F(ProtectTest, BoundDataTravelsAsASignedAttribute) {
  Targets targets(*alice_, {kBobDn});
  // A run of 76 equal bytes is very unlikely to occur elsewhere in the token, so the search
  // further down finds the attribute.
  const std::string bound(76, '\x5a');
  for (OM_uint32 service : {IDUP_SERVICE_SIGN, IDUP_SERVICE_SIGN_AND_ENCRYPT}) {
    SCOPED_TRACE(service);
    idup_target_info *to = service == IDUP_SERVICE_SIGN ? nullptr : targets.info;
    Bytes with, without;
    ASSERT_EQ(protect(*alice_, service, VELD_SIGN_DEFAULT, VELD_ENC_AES256, to, "data", with, bound).major, 0u);
    ASSERT_EQ(protect(*alice_, service, VELD_SIGN_DEFAULT, VELD_ENC_AES256, to, "data", without).major, 0u);
    Unprotected u = unprotect(*bob_, with);
    ASSERT_EQ(u.status.major, 0u);
    EXPECT_EQ(u.data, "data");
    EXPECT_EQ(u.bound, bound);
    EXPECT_EQ(unprotect(*bob_, without).bound, "");
  }
  Bytes token;
  // Sign-only, because encryption would hide the bytes from the search. The flip turns 0x5a into
  // 0x5b and leaves all lengths intact, so it is the signature that has to notice.
  ASSERT_EQ(protect(*alice_, IDUP_SERVICE_SIGN, VELD_SIGN_DEFAULT, 0, nullptr, "data", token, bound).major, 0u);
  const auto at = std::search(token.begin(), token.end(), bound.begin(), bound.end());
  ASSERT_NE(at, token.end());
  *at ^= 1;
  EXPECT_NE(unprotect(*bob_, token).status.major, 0u);
}

TEST_F(ProtectTest, RejectsGarbageAndBadHandles) {
  EXPECT_EQ(unprotect(*bob_, Bytes{0x30, 0x03, 0x02, 0x01, 0x01}).status.major, GSS_S_DEFECTIVE_TOKEN);
  EXPECT_EQ(unprotect(*bob_, Bytes{}).status.major, GSS_S_DEFECTIVE_TOKEN);
  OM_uint32 minor = 0;
  // The one-byte input is no token either, yet the missing handle must be what gets reported. The
  // output starts as null and has to be null still after both calls.
  gss_buffer_desc in = {1, const_cast<char *>("x")}, out = {0, nullptr};
  EXPECT_EQ(idup_se_singlebuffer_unprotect(nullptr, &in, nullptr, &minor, &out, nullptr), GSS_S_NO_CONTEXT);
  idup_se_protect_options options = {IDUP_SERVICE_SIGN, 0, 0, {0, nullptr}};
  EXPECT_EQ(idup_se_singlebuffer_protect(nullptr, &options, nullptr, &in, &minor, &out, nullptr), GSS_S_NO_CONTEXT);
  EXPECT_EQ(out.value, nullptr);
}

TEST_F(ProtectTest, EnvironmentServesThreadsConcurrently) {
  Targets targets(*alice_, {kBobDn});
  std::vector<std::thread> threads;
  // Elements of type int, since vector<bool> packs its elements together and writes from several
  // threads would then race. Here each thread writes an element of its own.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // The references stay valid because the threads are joined before the locals go away.
    threads.emplace_back([&, t] {
      const std::string message = "thread " + std::to_string(t);
      for (int i = 0; i < 3; ++i) {
        Bytes token;
        if (protect(*alice_, IDUP_SERVICE_SIGN_AND_ENCRYPT, VELD_SIGN_DEFAULT, VELD_ENC_AES256, targets.info, message,
                    token)
                .major != 0)
          return;
        if (unprotect(*bob_, token).data != message) return;
      }
      // Reached only after three matching round trips; an early return leaves the 0, which the
      // comparison after the joins reports.
      ok[t] = 1;
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

TEST_F(ProtectTest, EnvironmentOutlivesItsCredential) {
  const TestPki &pki = TestPki::get();
  // A party of its own, because the test takes its credential away and the shared alice_ must stay
  // usable.
  auto signer = std::make_unique<Party>(pki.alice, "alice");
  OM_uint32 minor;
  // Credential and authentication both go before the first protect, so the signing below has to
  // work from what the environment itself holds.
  gss_release_cred(&minor, &signer->cred);
  veld_abolish_creds(&signer->auth, &minor);
  Bytes token;
  ASSERT_EQ(protect(*signer, IDUP_SERVICE_SIGN, VELD_SIGN_DEFAULT, 0, nullptr, "still here", token).major, 0u);
  EXPECT_EQ(unprotect(*bob_, token).data, "still here");
}

}  // namespace
}  // namespace trm_test
