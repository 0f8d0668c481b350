// Put and put1 through a queue manager that loads the exit: the stored message is the
// caller's headers, ORSKH and a token the recipients' keys open; the caller gets its own
// buffer and format back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "axe/tests/axe_sandbox.h"
#include "util/idup/orsk_idup.h"
#include "util/stubs/orsk_calls.h"
#include "util/stubs/orsk_stubs.h"

namespace {

using axe_test::QueuePolicy;
using Bytes = std::vector<unsigned char>;

// Serves both sides of the comparison: chain headers declare it, and ORSKH must carry it at offset
// 20 even when the message descriptor says 500.
constexpr XRINT32 kQmCcsid = 819;

// A chain header {StrucId, Version, StrucLength, Encoding, CCSID, Format} and padding.
Bytes chain_header(const char *id, XRINT32 length, const char *next_format) {
  // Zero fill supplies the padding after the 28 bytes of fixed fields, so length must be at least
  // 28. A length of 44 leaves 16 zero bytes.
  Bytes h((size_t)length, 0);
  memcpy(h.data(), id, 4);
  XRINT32 fields[4] = {2, length, XRENC_NATIVE, kQmCcsid};
  // The four integers go in native byte order at offsets 4, 8, 12 and 16, which puts the next
  // format at 20. Tests patch the length at 8 and the format at 20 by these offsets.
  memcpy(h.data() + 4, fields, sizeof fields);
  memcpy(h.data() + 20, next_format, 8);
  return h;
}

// The 104 bytes the exit must write, field by field.
Bytes golden_orskh(XRINT32 prot_type, XRINT32 orig_size, const char *orig_format, unsigned char flag) {
  // Bytes not set below stay zero, so comparing the whole array also requires the exit to leave
  // everything from offset 41 to 103 zero.
  Bytes h(104, 0);
  memcpy(h.data(), "TSXR", 4);
  h[4] = 2;
  h[5] = 0;
  h[6] = 2;
  h[7] = 0;
  // These land at offsets 8 to 31. The original size sits at 24, just before the zero that
  // precedes the format at 32.
  const XRINT32 ints[6] = {104, 104, prot_type, kQmCcsid, orig_size, 0};
  memcpy(h.data() + 8, ints, sizeof ints);
  memcpy(h.data() + 32, orig_format, 8);
  h[40] = flag;
  return h;
}

// A credential and environment of one of the test users, from the test's own toolkit binding.
struct Reader {
  tsxr_i32 system = ORSK_PKI_VELD;
  trmveld_pkcs11_token_t token = nullptr;
  veld_authenticator_t auth = nullptr;
  gss_cred_id_t cred = nullptr;
  idup_env_t env = nullptr;
  // The credential comes first because the environment is built from it and from the token handle.
  // Failures here are only recorded, so a later Open reports them again as false. The binding must
  // already be initialized, which SetUp does.
  Reader(const std::string &kdb, const char *label) {
    EXPECT_EQ(orsk_idup_acquire_cred_with_auth(&system, 0, kdb.c_str(), label, nullptr, nullptr, nullptr, &token, &auth,
                                               &cred),
              0);
    EXPECT_EQ(orsk_idup_establish_env(&system, cred, &token, &env), 0);
  }
  // Releases in reverse order of creation, the environment before the credential it was built on.
  // The null checks cover a constructor that got only part of the way.
  ~Reader() {
    OM_uint32 minor = 0;
    if (env) orsk_idup_abolish_env(&system, &env, &minor);
    if (cred) orsk_idup_release_cred(&system, &auth, &cred, &minor);
  }
  // Opens a token (with its pad byte); false when it cannot.
  bool Open(const unsigned char *token_bytes, size_t length, Bytes *out, std::string *signer) {
    // The length includes the pad byte. The cast is needed because the GSS buffer has a non-const
    // pointer even for input.
    gss_buffer_desc in{(OM_uint32)length, const_cast<unsigned char *>(token_bytes)}, plain{0, nullptr};
    OM_uint32 minor = 0;
    idup_se_pidu_information *info = orsk_idup_table.idup_se_alloc_pidu_information(&minor);
    OM_uint32 major = orsk_idup_se_singlebuffer_unprotect(&system, env, &in, nullptr, &minor, &plain, info, 0);
    // The plaintext belongs to the toolkit, so it is copied before its buffer is released. On
    // failure out and signer keep their old values.
    if (major == GSS_S_COMPLETE) {
      const unsigned char *p = static_cast<const unsigned char *>(plain.value);
      out->assign(p, p + plain.length);
      signer->assign(static_cast<const char *>(info->originator.value), info->originator.length);
      orsk_idup_table.gss_release_buffer(&minor, &plain);
    }
    // Released on both paths, and only after the signer's name has been copied out of it. The
    // result is judged by major, which these cleanup calls don't touch.
    orsk_idup_table.idup_se_release_pidu_information(&minor, &info);
    return major == GSS_S_COMPLETE;
  }
};

class PutTest : public AxeSandbox {
 protected:
  void SetUp() override {
    AxeSandbox::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so this check is what
    // stops the fixture from going on with a half-built sandbox.
    if (HasFatalFailure()) return;
    define("PRIV.Q");
    define("INTEG.Q");
    define("CLEAR.Q");
    QueuePolicy privacy;
    privacy.level = 2;
    // Only this policy names recipients. The connecting user signs and is not among them.
    privacy.recipients = {axe_test::kBobDn, axe_test::kCarolDn};
    daemon_->SetQueue("PRIV.Q", privacy);
    QueuePolicy integrity;
    integrity.level = 1;
    daemon_->SetQueue("INTEG.Q", integrity);
    daemon_->SetQueue("CLEAR.Q", QueuePolicy{});
    XrCodes codes;
    hconn_ = Connect(&codes);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    // The test's own binding, to open what the exit protected.
    ASSERT_EQ(orsk_idup_init(), 1);
    // Success is 0 for this call and the next, but 1 for the toolkit initialization above.
    ASSERT_EQ(orsk_calls_init(), 0);
    ASSERT_EQ(orsk_connect_server(), 0u);
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that failed early, when there may be no connection to drop.
    if (hconn_ != XRHC_UNUSABLE_HCONN) Disconnect(&hconn_);
    orsk_calls_term();
    AxeSandbox::TearDown();
  }
  // Opens, puts and closes; md and data are the caller's and are checked afterwards.
  XrCodes Put(const std::string &queue, XRMD *md, Bytes *data) {
    // Holds the results of the open and the close, while the put has its own pair. A failed open
    // is returned as it is; otherwise the caller sees the put's codes, not overwritten by the
    // close.
    XrCodes codes;
    XRHOBJ hobj = xr_open(hconn_, queue, XROO_OUTPUT, &codes);
    if (codes.cc != XRCC_OK) return codes;
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    XrCodes put;
    XRPUT(hconn_, hobj, md, &pmo, (XRINT32)data->size(), data->data(), &put.cc, &put.rc);
    XRCLOSE(hconn_, &hobj, 0, &codes.cc, &codes.rc);
    return put;
  }
  static XRMD Md(const char *format) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    // Copies exactly 8 bytes without a terminator, so the format must be blank-padded to 8
    // characters.
    memcpy(md.Format, format, 8);
    return md;
  }
  XRHCONN hconn_ = XRHC_UNUSABLE_HCONN;
};

TEST_F(PutTest, PrivacyMessageIsHeadersThenOrskhThenTokenForEveryRecipient) {
  const std::string body = "the quarterly figures";
  const Bytes rfh2 = chain_header("RFH ", 44, "XRSTR   ");
  // Each format names what follows: the descriptor names this header, this one names the 44-byte
  // header, and that one names the string body. With both headers the body starts at 72 + 44 =
  // 116.
  Bytes mde = chain_header("MDE ", 72, "XRHRF2  ");
  struct Case {
    const char *what;
    const char *md_format;
    std::vector<Bytes> headers;
    std::string body;
  };
  const Case cases[] = {
      {"no header", "XRSTR   ", {}, body},
      {"one header", "XRHRF2  ", {rfh2}, body},
      {"two headers", "XRHMDE  ", {mde, rfh2}, body},
      {"empty body", "XRSTR   ", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes data;
    for (const Bytes &h : c.headers) data.insert(data.end(), h.begin(), h.end());
    const size_t header_bytes = data.size();
    data.insert(data.end(), c.body.begin(), c.body.end());
    // Kept because the put receives the caller's buffer as writable memory; the copy shows whether
    // the exit restored it.
    const Bytes original = data;
    XRMD md = Md(c.md_format);
    XrCodes codes = Put("PRIV.Q", &md, &data);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    // The caller's message and descriptor are as they were.
    EXPECT_EQ(data, original);
    EXPECT_EQ(std::string(md.Format, 8), c.md_format);

    axe_test::RawMessage raw = ReadRaw("PRIV.Q");
    ASSERT_EQ(raw.codes.cc, XRCC_OK) << raw.codes.rc;
    ASSERT_GT(raw.data.size(), header_bytes + 104 + 1);
    // Headers in clear, the format naming the data now blank.
    Bytes expected_headers(original.begin(), original.begin() + (long)header_bytes);
    // The 44-byte header is last in both cases that have headers, so its format field is at 44 -
    // 44 + 20 = 20 with one header and 116 - 44 + 20 = 92 with two.
    if (header_bytes) memcpy(&expected_headers[header_bytes - rfh2.size() + 20], "        ", 8);
    EXPECT_EQ(Bytes(raw.data.begin(), raw.data.begin() + (long)header_bytes), expected_headers);
    // With headers the descriptor still names the first of them. Without any, its format named the
    // data itself, so that is the one blanked.
    EXPECT_EQ(std::string(raw.md.Format, 8), header_bytes ? c.md_format : "        ");

    const bool empty = c.body.empty();
    // An empty body leaves nothing to protect, so the exit protects the ORSKH itself: the size
    // becomes 104, the flag 1, and the token must open to these same 104 bytes.
    const Bytes golden = golden_orskh(8, empty ? 104 : (XRINT32)c.body.size(), "XRSTR   ", empty ? 1 : 0);
    const unsigned char *orskh = raw.data.data() + header_bytes;
    EXPECT_EQ(Bytes(orskh, orskh + 104), golden);
    EXPECT_EQ(raw.data.back(), 0);  // pad byte
    // Searching for an empty sequence matches at the beginning, so the check would fail for the
    // empty body.
    if (!empty) {
      EXPECT_EQ(std::search(raw.data.begin(), raw.data.end(), c.body.begin(), c.body.end()), raw.data.end())
          << "plaintext on the queue";
    }

    const unsigned char *token = orskh + 104;
    // Everything after ORSKH, with the pad byte counted in, as Open expects.
    const size_t token_length = raw.data.size() - header_bytes - 104;
    for (auto [kdb, label] : {std::pair{pki_->bob, "bob"}, std::pair{pki_->carol, "carol"}}) {
      SCOPED_TRACE(label);
      Reader reader(kdb, label);
      Bytes plain;
      std::string signer;
      ASSERT_TRUE(reader.Open(token, token_length, &plain, &signer));
      EXPECT_EQ(plain, empty ? golden : Bytes(c.body.begin(), c.body.end()));
      EXPECT_EQ(signer, axe_test::kAliceDn);
    }
  }
}

TEST_F(PutTest, IntegrityMessageIsSignedButNotEncrypted) {
  Bytes data = {'s', 'i', 'g', 'n', 'e', 'd'};
  XRMD md = Md("XRSTR   ");
  ASSERT_EQ(Put("INTEG.Q", &md, &data).cc, XRCC_OK);
  axe_test::RawMessage raw = ReadRaw("INTEG.Q");
  ASSERT_GT(raw.data.size(), 105u);
  EXPECT_EQ(Bytes(raw.data.begin(), raw.data.begin() + 104), golden_orskh(4, 6, "XRSTR   ", 0));
  // The policy of this queue lists no recipients, yet this user's credential must open the token.
  Reader reader(pki_->bob, "bob");
  Bytes plain;
  std::string signer;
  ASSERT_TRUE(reader.Open(raw.data.data() + 104, raw.data.size() - 104, &plain, &signer));
  EXPECT_EQ(plain, data);
  EXPECT_EQ(signer, axe_test::kAliceDn);
}

TEST_F(PutTest, HeaderInAnotherCharacterSetGetsItsOwnBlanks) {
  const unsigned char ebcdic_string_format[8] = {0xE7, 0xD9, 0xE2, 0xE3, 0xD9, 0x40, 0x40, 0x40};  // "XRSTR   "
  Bytes data = chain_header("RFH ", 44, "        ");
  // The descriptor says the header is in character set 500, so its format field has to be EBCDIC.
  // The call above only reserves the place with ASCII blanks.
  memcpy(data.data() + 20, ebcdic_string_format, 8);
  data.insert(data.end(), {'a', 'b', 'c'});
  const Bytes original = data;
  XRMD md = Md("XRHRF2  ");
  md.CodedCharSetId = 500;
  ASSERT_EQ(Put("INTEG.Q", &md, &data).cc, XRCC_OK);
  EXPECT_EQ(data, original);

  axe_test::RawMessage raw = ReadRaw("INTEG.Q");
  ASSERT_GT(raw.data.size(), 44u + 105u);
  EXPECT_EQ(Bytes(raw.data.begin() + 20, raw.data.begin() + 28), Bytes(8, 0x40));  // EBCDIC blanks
  // OrigFormat is in the queue manager's character set.
  EXPECT_EQ(Bytes(raw.data.begin() + 44, raw.data.begin() + 44 + 104), golden_orskh(4, 3, "XRSTR   ", 0));
}

TEST_F(PutTest, LevelZeroAndExemptQueuesKeepTheMessageInClear) {
  // The first queue has an explicit default policy, while the fixture sets none for the second.
  // That one passes by its name, whereas an ordinary queue without a policy is refused in the put1
  // test.
  for (const char *queue : {"CLEAR.Q", "SYSTEM.DEAD.LETTER.QUEUE"}) {
    SCOPED_TRACE(queue);
    Bytes data = {'p', 'l', 'a', 'i', 'n'};
    XRMD md = Md("XRSTR   ");
    ASSERT_EQ(Put(queue, &md, &data).cc, XRCC_OK);
    axe_test::RawMessage raw = ReadRaw(queue);
    EXPECT_EQ(raw.data, data);
    EXPECT_EQ(std::string(raw.md.Format, 8), "XRSTR   ");
  }
}

TEST_F(PutTest, Put1IsAnOpenPutAndCloseOfItsOwn) {
  daemon_->SetQueue("AUDITED.Q", [] {
    QueuePolicy p;
    p.level = 1;
    p.audit = 8;
    return p;
  }());
  define("AUDITED.Q");
  struct Case {
    const char *queue;
    XRINT32 cc, rc;
    bool protected_message;
  };
  const Case cases[] = {
      {"PRIV.Q", XRCC_OK, 0, true},
      {"AUDITED.Q", XRCC_OK, 0, true},
      {"CLEAR.Q", XRCC_OK, 0, false},
      {kQueue, XRCC_FAILED, 2035, false},  // no policy: denied
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.queue);
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    xr_name(od.ObjectName, c.queue);
    XRMD md = Md("XRSTR   ");
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    std::string body = "one shot";
    XrCodes codes;
    // The daemon keeps the records of earlier calls, so new ones are found by position from this
    // count.
    const size_t audits_before = daemon_->Requests(0x201).size();
    XRPUT1(hconn_, &od, &md, &pmo, (XRINT32)body.size(), body.data(), &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, c.cc);
    EXPECT_EQ(codes.rc, c.rc);
    EXPECT_EQ(std::string(md.Format, 8), "XRSTR   ");
    // The descriptor is checked for the refused put as well, but there is no stored message to
    // read.
    if (c.cc != XRCC_OK) continue;
    axe_test::RawMessage raw = ReadRaw(c.queue);
    ASSERT_EQ(raw.codes.cc, XRCC_OK);
    // The size test comes first so that the comparison never reads past a short message.
    const bool has_orskh = raw.data.size() > 4 && memcmp(raw.data.data(), "TSXR", 4) == 0;
    EXPECT_EQ(has_orskh, c.protected_message);
    if (std::string(c.queue) == "AUDITED.Q") {
      // open, put and close, each a call-result record
      auto audits = daemon_->Requests(0x201);
      ASSERT_EQ(audits.size() - audits_before, 3u);
      EXPECT_EQ(audits[audits_before].u32(3), 0x405u);
      EXPECT_EQ(audits[audits_before + 1].u32(3), 0x105u);
      EXPECT_EQ(audits[audits_before + 2].u32(3), 0x405u);
    }
  }
}

TEST_F(PutTest, FailedPut1AuditsTheFailedPutAndNoClose) {
  {  // a queue that holds one message
    xrm::QueueDef def;
    def.name = "FULL.Q";
    // The first put1 fills the queue, so every later one passes the open and fails in the put.
    def.max_depth = 1;
    ASSERT_NO_FATAL_FAILURE(xrm_test::define_queue(kQm, def));
  }
  QueuePolicy policy;
  policy.level = 1;
  policy.audit = ORSK_AUDIT_SUCCESS | ORSK_AUDIT_FAILURE;
  daemon_->SetQueue("FULL.Q", policy);
  auto put1 = [&] {
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    xr_name(od.ObjectName, "FULL.Q");
    XRMD md = Md("XRSTR   ");
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    std::string body = "one shot";
    XrCodes codes;
    XRPUT1(hconn_, &od, &md, &pmo, (XRINT32)body.size(), body.data(), &codes.cc, &codes.rc);
    return codes;
  };
  ASSERT_EQ(put1().cc, XRCC_OK);
  // The second round shows that a failed put1 leaves nothing behind that changes the result or the
  // records of the next.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const size_t audits_before = daemon_->Requests(0x201).size();
    XrCodes codes = put1();
    EXPECT_EQ(codes.cc, XRCC_FAILED);
    EXPECT_EQ(codes.rc, XRRC_Q_FULL);
    // The open, then the put that failed: {operation, action, failed} of each record.
    std::vector<std::vector<uint32_t>> seen;
    auto audits = daemon_->Requests(0x201);
    for (size_t i = audits_before; i < audits.size(); ++i) {
      // The action and failure fields are addressed from the end of the record, the operation from
      // its start.
      const size_t n = audits[i].fields.size();
      seen.push_back({audits[i].u32(3), audits[i].u32(n - 3), audits[i].u32(n - 2)});
    }
    // Comparing the whole list also proves there is no third record: the open succeeded, the put
    // failed, and no close was reported.
    const std::vector<std::vector<uint32_t>> expected = {{0x405u, 0u, 0u}, {0x105u, 1u, (uint32_t)XRCC_FAILED}};
    EXPECT_EQ(seen, expected);
  }
  // Reading takes the message off, so the second read finds the queue empty and only the first
  // put1 was stored.
  EXPECT_EQ(ReadRaw("FULL.Q").codes.cc, XRCC_OK);
  EXPECT_EQ(ReadRaw("FULL.Q").codes.rc, 2033);
}

TEST_F(PutTest, StoredMessageWhoseAuditFailsIsAWarningNotAFailure) {
  QueuePolicy policy;
  policy.level = 1;
  policy.audit = 8;
  daemon_->SetQueue("INTEG.Q", policy);
  XrCodes codes;
  XRHOBJ hobj = xr_open(hconn_, "INTEG.Q", XROO_OUTPUT, &codes);
  ASSERT_EQ(codes.cc, XRCC_OK);
  // Set after the open, so that the open's own audit record is not affected and only the put meets
  // the failing status.
  daemon_->SetAuditStatus(0x34d83999);
  XRMD md = Md("XRSTR   ");
  XrPutMsgOptions pmo;
  xr_init_pmo(&pmo, XRPMO_VERSION_1);
  std::string body = "stored once";
  XRPUT(hconn_, hobj, &md, &pmo, (XRINT32)body.size(), body.data(), &codes.cc, &codes.rc);
  // The message is already on the queue at this point; reporting a failure would invite the caller
  // to put it a second time.
  EXPECT_EQ(codes.cc, XRCC_WARNING);
  EXPECT_EQ(codes.rc, 2035);
  EXPECT_EQ(ReadRaw("INTEG.Q").codes.cc, XRCC_OK);
  EXPECT_EQ(ReadRaw("INTEG.Q").codes.rc, 2033);  // exactly one message
}

TEST_F(PutTest, NegativeLengthAndUnknownHandleAreRefused) {
  XrCodes codes;
  XRHOBJ hobj = xr_open(hconn_, "INTEG.Q", XROO_OUTPUT, &codes);
  ASSERT_EQ(codes.cc, XRCC_OK);
  XRMD md = Md("XRSTR   ");
  XrPutMsgOptions pmo;
  xr_init_pmo(&pmo, XRPMO_VERSION_1);
  char byte = 'x';
  XRPUT(hconn_, hobj, &md, &pmo, -1, &byte, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.rc, 2005);
  // No open or connect returned this handle; the connection itself is valid.
  XRPUT(hconn_, 4242, &md, &pmo, 1, &byte, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.rc, 2019);
  // No message descriptor: the hooks run before the middleware's own checks.
  XRPUT(hconn_, hobj, nullptr, &pmo, 1, &byte, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_FAILED);
  EXPECT_EQ(codes.rc, XRRC_MD_ERROR);
  // A header that claims more bytes than the message has.
  Bytes data = chain_header("RFH ", 44, "XRSTR   ");
  // Overwrites the length field at offset 8. The message has 44 bytes, so following a claimed 400
  // would lead past the end of the buffer.
  XRINT32 too_long = 400;
  memcpy(data.data() + 8, &too_long, 4);
  // The descriptor must name the header format, or the data would count as a plain string and its
  // length field would not matter.
  md = Md("XRHRF2  ");
  XRPUT(hconn_, hobj, &md, &pmo, (XRINT32)data.size(), data.data(), &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_FAILED);
  EXPECT_EQ(codes.rc, XRRC_FORMAT_ERROR);
  // Covers all the refused puts above at once: none of them left a message on the queue.
  EXPECT_EQ(ReadRaw("INTEG.Q").codes.rc, 2033);
}

}  // namespace
