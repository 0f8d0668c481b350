// Request frames of the stubs, byte for byte, and the policy cache behind them.
#include <stdlib.h>

#include "util/stubs/orsk_stubs.h"
#include "util/stubs/tests/orsk_stubs_fake_daemon.h"

namespace {

// Each test scripts the fake daemon's replies, calls a stub, then compares both the returned
// values and the exact request bytes the daemon recorded. The request count separates an answer
// from the cache from one the daemon gave. A request without a scripted reply gets its connection
// closed, so a lookup that should have been cached fails instead of passing unnoticed.
class StubsTest : public DaemonSandbox {
 protected:
  void SetUp() override {
    // The base set-up comes first because it creates the sandbox, the transport and daemon_, which
    // StartAndConnect uses. The test body then begins on an open connection with no request
    // recorded yet.
    DaemonSandbox::SetUp();
    StartAndConnect();
    // The cache lives for the process: each test uses queue managers of its own.
    qm_ = std::string("QM") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Gives an empty Bytes when nothing was sent, so a comparison with an expected frame fails
  // cleanly instead of calling back() on an empty vector.
  Bytes LastRequest() {
    auto requests = daemon_->Requests();
    return requests.empty() ? Bytes{} : requests.back();
  }
  std::string qm_;
};

TEST_F(StubsTest, ErrorQueueIsAskedOncePerQueueManagerAndNeverAnsweredForAnother) {
  // One name is a prefix of the other, so a cache that compared only the shorter length would
  // answer the second lookup with the first one's queue.
  std::string qm1 = qm_ + "1", qm10 = qm_ + "10";
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x801, 0, {text_field("ERRQ.ONE")})));
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x801, 0, {text_field("ERRQ.TEN")})));
  std::string q;
  ASSERT_EQ(orsk_config_get_qmgr_errorq(qm1.c_str(), &q), 0u);
  EXPECT_EQ(q, "ERRQ.ONE");
  EXPECT_EQ(LastRequest(), frame(0x801, 1, {text_field(qm1)}));
  ASSERT_EQ(orsk_config_get_qmgr_errorq(qm10.c_str(), &q), 0u);
  EXPECT_EQ(q, "ERRQ.TEN");
  // Only two replies were scripted and both are used, so this answer can come only from the record
  // made by the first call.
  ASSERT_EQ(orsk_config_get_qmgr_errorq(qm1.c_str(), &q), 0u);
  EXPECT_EQ(q, "ERRQ.ONE");
  EXPECT_EQ(daemon_->RequestCount(), 2u);
  EXPECT_EQ(orsk_stubs_find_qmgr(qm1.c_str()) == orsk_stubs_find_qmgr(qm10.c_str()), false);
}

// Three calls for one queue manager must make three requests: a refusal and an empty answer both
// leave the cache unfilled, so a queue configured later is still picked up.
TEST_F(StubsTest, ErrorQueueRefusedOrEmptyIsNotKept) {
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x801, TSXR_XRD(230))));
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x801, 0, {empty_field()})));
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x801, 0, {text_field("DLQ")})));
  std::string q;
  EXPECT_EQ(orsk_config_get_qmgr_errorq(qm_.c_str(), &q), TSXR_XRD(230));
  // A non-empty value shows that a successful but empty answer clears the output string instead of
  // leaving the caller's old text in it.
  q = "left over";
  EXPECT_EQ(orsk_config_get_qmgr_errorq(qm_.c_str(), &q), 0u);
  EXPECT_EQ(q, "");
  ASSERT_EQ(orsk_config_get_qmgr_errorq(qm_.c_str(), &q), 0u);
  EXPECT_EQ(q, "DLQ");
  EXPECT_EQ(daemon_->RequestCount(), 3u);
}

TEST_F(StubsTest, WrongReplyCodeOrTruncatedFieldsAreWrongReplies) {
  // The stub asks with code 0x801 and this well-formed reply carries 0x802, so the code alone
  // makes it a wrong reply.
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x802, 0, {text_field("Q")})));
  Bytes overrun = reply_frame(0x801, 0, {text_field("Q")});
  // The header takes bytes 0 to 19 and the status field 20 to 27, so byte 28 is the low byte of
  // the text's length. It goes from 2 ("Q" and its terminator) to 200, while the whole frame has
  // only 34 bytes.
  overrun[28] = 200;  // the text's length runs past the frame
  daemon_->Script(FakeDaemon::Reply(overrun));
  std::string q;
  EXPECT_EQ(orsk_config_get_qmgr_errorq(qm_.c_str(), &q), ORSK_RECEIVE_FAILED);
  EXPECT_EQ(orsk_config_get_qmgr_errorq(qm_.c_str(), &q), ORSK_RECEIVE_FAILED);
}

TEST_F(StubsTest, OverlongRequestIsNeverSent) {
  // The frame would need 20 header bytes, 4 for the length and 1101 for the terminated name, 1125
  // in all. This stub refuses it before sending and makes no cache record for the name. The limit
  // is not common to all stubs: the audit request further down exceeds 5000 bytes.
  std::string long_name(1100, 'Q');
  std::string q;
  EXPECT_EQ(orsk_config_get_qmgr_errorq(long_name.c_str(), &q), ORSK_MEMORY_CORRUPTION);
  EXPECT_EQ(daemon_->RequestCount(), 0u);
  EXPECT_EQ(orsk_stubs_find_qmgr(long_name.c_str()), -1);
}

TEST_F(StubsTest, DaemonDownFailsEveryStubAndTheFirstCallAfterItsReturnIsAnswered) {
  daemon_->Stop();
  // With the port file gone as well, a reconnect finds no port to try. The stub reports
  // ORSK_CALL_FAILED here, not one of the transport's own connect or send codes.
  std::filesystem::remove(port_file());
  tsxr_i32 type = -1;
  EXPECT_EQ(orsk_config_get_resolution_type(&type), ORSK_CALL_FAILED);
  // A new object starts with an empty request list and script, and nothing is published until
  // Start writes the port file. The test makes no explicit connect afterwards, so the stub call
  // itself has to restore the link.
  daemon_ = std::make_unique<FakeDaemon>(port_file());
  daemon_->Start();
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x802, 0, {u32_field(1)})));
  EXPECT_EQ(orsk_config_get_resolution_type(&type), 0u);  // reconnects and asks
  EXPECT_EQ(type, 1);
  EXPECT_EQ(LastRequest(), frame(0x802, 0, {}));
}

TEST_F(StubsTest, RecipientNamesNeedTheCountAndAreAskedOncePerSlot) {
  const char *queue = "PRIV.Q";
  std::optional<std::string> name;
  // Until the recipient count is known no index can be checked, so the stub returns 1 without
  // asking the daemon. The total of two requests checked later confirms that this call sent none.
  EXPECT_EQ(orsk_config_get_queue_recipient_name(qm_.c_str(), queue, 0, &name), 1u);
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x806, 0, {u32_field(2)})));
  tsxr_i32 count = 0;
  ASSERT_EQ(orsk_config_get_queue_recipients_number(qm_.c_str(), queue, &count), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(LastRequest(), frame(0x806, 2, {text_field(qm_), text_field(queue)}));
  // The first question about a new queue manager made both records.
  int m = orsk_stubs_find_qmgr(qm_.c_str());
  ASSERT_GE(m, 0);
  EXPECT_GE(orsk_stubs_find_queue(m, queue), 0);

  // With a count of 2 the valid indexes are 0 and 1. Both 2 and -1 are turned down locally, again
  // with 1 and without a request.
  EXPECT_EQ(orsk_config_get_queue_recipient_name(qm_.c_str(), queue, 2, &name), 1u);
  EXPECT_EQ(orsk_config_get_queue_recipient_name(qm_.c_str(), queue, -1, &name), 1u);
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x807, 0, {text_field("CN=bob,O=x")})));
  ASSERT_EQ(orsk_config_get_queue_recipient_name(qm_.c_str(), queue, 1, &name), 0u);
  EXPECT_EQ(name, "CN=bob,O=x");
  EXPECT_EQ(LastRequest(), frame(0x807, 3, {text_field(qm_), text_field(queue), u32_field(1)}));
  std::optional<std::string> again;
  // Slot 1 is now filled, so the name comes from the cache and the count stays at two requests:
  // one for the number, one for this slot.
  ASSERT_EQ(orsk_config_get_queue_recipient_name(qm_.c_str(), queue, 1, &again), 0u);
  EXPECT_EQ(again, name);
  EXPECT_EQ(daemon_->RequestCount(), 2u);
  // The count is cached as well.
  ASSERT_EQ(orsk_config_get_queue_recipients_number(qm_.c_str(), queue, &count), 0u);
  EXPECT_EQ(daemon_->RequestCount(), 2u);
}

TEST_F(StubsTest, QopsJoinTheQueueRecordAndAreNotAskedAgain) {
  // Zero recipients is a valid answer and still creates the queue's record, which the protection
  // values fetched next must join instead of adding a second one.
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x806, 0, {u32_field(0)})));
  tsxr_i32 count = -1;
  ASSERT_EQ(orsk_config_get_queue_recipients_number(qm_.c_str(), "Q", &count), 0u);
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x80B, 0, {u32_field(0x300), u32_field(0x800)})));
  tsxr_i32 sig = 0, enc = 0;
  // One reply is scripted for three rounds: the first asks, the other two must find both values in
  // the record.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(orsk_config_get_queue_sig_and_enc_qop(qm_.c_str(), "Q", &sig, &enc), 0u);
    EXPECT_EQ(sig, 0x300);
    EXPECT_EQ(enc, 0x800);
  }
  EXPECT_EQ(daemon_->RequestCount(), 2u);
  EXPECT_EQ(LastRequest(), frame(0x80B, 2, {text_field(qm_), text_field("Q")}));
  int m = orsk_stubs_find_qmgr(qm_.c_str());
  // Index 0 shows that the two kinds of question share the first record, and the miss on "Q2"
  // shows that names are compared whole.
  EXPECT_EQ(orsk_stubs_find_queue(m, "Q"), 0);
  EXPECT_EQ(orsk_stubs_find_queue(m, "Q2"), -1);
}

TEST_F(StubsTest, ThousandsOfLookupsKeepOneRecordPerQueue) {
  // A signature value of 0 is an ordinary answer and must count as cached; if 0 were taken for
  // "not yet known", the second of the 5000 calls would ask again and find no reply.
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x80B, 0, {u32_field(0), u32_field(0x700)})));
  tsxr_i32 sig = -1, enc = -1;
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(orsk_config_get_queue_sig_and_enc_qop(qm_.c_str(), "Q", &sig, &enc), 0u);
  int m = orsk_stubs_find_qmgr(qm_.c_str());
  EXPECT_EQ(orsk_stubs_find_queue(m, "Q"), 0);
  EXPECT_EQ(orsk_stubs_add_queue(m, "OTHER"), 1);  // the next index: only one record before it
  EXPECT_EQ(daemon_->RequestCount(), 1u);
}

TEST_F(StubsTest, ExchangesOfManyThreadsDoNotInterleave) {
  constexpr int kThreads = 4, kCalls = 25;
  // All 100 replies (4 threads times 25 calls) are queued before any thread starts, because a
  // request that found the script empty would have its connection closed.
  for (int i = 0; i < kThreads * kCalls; ++i) {
    daemon_->Script(FakeDaemon::Reply(reply_frame(0x802, 0, {u32_field(1)})));
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < kCalls; ++i) {
        tsxr_i32 type = 0;
        // If two threads mixed their bytes on the shared connection, a frame would be misread and
        // show up as an error or a wrong value. The threads only count failures, and the main
        // thread checks the total after joining them.
        if (orsk_config_get_resolution_type(&type) != 0 || type != 1) ++failures;
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Exactly 100 requests means that nothing was resent, and also that the resolution type is asked
  // for on every call, not cached.
  EXPECT_EQ(daemon_->RequestCount(), (size_t)(kThreads * kCalls));
}

TEST_F(StubsTest, PkiSystemIsCachedPerQueueManager) {
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x803, 0, {u32_field(1)})));
  tsxr_i32 pki = -1;
  ASSERT_EQ(orsk_config_get_pki_system(qm_.c_str(), "A", &pki), 0u);
  // The queue name travels in the request but is not part of the cache key: "B" gets the answer
  // fetched for "A", and the last request recorded is still the one for "A".
  ASSERT_EQ(orsk_config_get_pki_system(qm_.c_str(), "B", &pki), 0u);
  EXPECT_EQ(pki, 1);
  EXPECT_EQ(daemon_->RequestCount(), 1u);
  EXPECT_EQ(LastRequest(), frame(0x803, 2, {text_field(qm_), text_field("A")}));
}

TEST_F(StubsTest, CcsidIsLocal) {
  tsxr_i32 ccsid = 0;
  // Before a value has been set the getter returns 1, and it does not turn to the daemon for one.
  EXPECT_EQ(orsk_config_get_qmgr_ccsid(qm_.c_str(), &ccsid), 1u);
  ASSERT_EQ(orsk_config_set_qmgr_ccsid(qm_.c_str(), 1208), 0u);
  ASSERT_EQ(orsk_config_get_qmgr_ccsid(qm_.c_str(), &ccsid), 0u);
  EXPECT_EQ(ccsid, 1208);
  EXPECT_EQ(daemon_->RequestCount(), 0u);
}

TEST_F(StubsTest, UncachedRequestsCarryTheirFieldsAndResults) {
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x80A, 0, {text_field("/keys/alice"), text_field("alice")})));
  std::string profile, label;
  ASSERT_EQ(orsk_config_get_user_profile_and_key("host", "alice", &profile, &label), 0u);
  EXPECT_EQ(profile, "/keys/alice");
  EXPECT_EQ(label, "alice");
  EXPECT_EQ(LastRequest(), frame(0x80A, 2, {text_field("host"), text_field("alice")}));

  daemon_->Script(FakeDaemon::Reply(reply_frame(0x80C, 0, {u32_field(2), u32_field(0), u32_field(1)})));
  tsxr_i32 acc = 0, mode = 0, blinding = 0;
  ASSERT_EQ(orsk_config_get_accelerator_id(&acc, &mode, &blinding), 0u);
  EXPECT_EQ(acc, 2);
  EXPECT_EQ(blinding, 1);
  EXPECT_EQ(LastRequest(), frame(0x80C, 0, {}));

  daemon_->Script(FakeDaemon::Reply(
      reply_frame(0x80E, 0, {text_field("/lib/p11.so"), text_field("tok"), empty_field(), text_field("/keys/2nd")})));
  OrskPkcs11Data pkcs11;
  // The third reply field is empty, so the old text must be replaced by an empty string, not kept.
  pkcs11.pin = "left over";
  ASSERT_EQ(orsk_config_get_pkcs11_data(&pkcs11), 0u);
  EXPECT_EQ(pkcs11.library, "/lib/p11.so");
  EXPECT_EQ(pkcs11.token_label, "tok");
  EXPECT_EQ(pkcs11.pin, "");
  EXPECT_EQ(pkcs11.secondary_kdb, "/keys/2nd");

  daemon_->Script(FakeDaemon::Reply(reply_frame(0x1001, 0, {text_field("cn=alice,o=users")})));
  std::string user;
  // A null argument goes out as a field of length 0. That differs from an empty string, which
  // text_field would encode with length 1 for its terminator.
  ASSERT_EQ(tsxr_map_cert_get_user("default", nullptr, nullptr, "CN=alice", &user), 0u);
  EXPECT_EQ(user, "cn=alice,o=users");
  EXPECT_EQ(LastRequest(),
            frame(0x1001, 4, {text_field("default"), empty_field(), empty_field(), text_field("CN=alice")}));
}

TEST_F(StubsTest, CertificatesComeAsExactBytesOrNotAtAll) {
  char *none = nullptr;
  std::vector<unsigned char> cert;
  // A null name is refused before any exchange, so no reply is scripted for it.
  EXPECT_EQ(orsk_config_get_user_cert(none, nullptr, nullptr, &cert), ORSK_NO_DN);
  EXPECT_EQ(daemon_->RequestCount(), 0u);

  // The zero bytes inside the certificate would cut a copy made as a C string after two bytes. All
  // five must arrive, matching the length in the second result.
  Bytes der = {0x30, 0x82, 0x00, 0x00, 0x01};
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x80D, 0, {bytes_field(der), u32_field(5)})));
  ASSERT_EQ(orsk_config_get_user_cert("CN=carol", nullptr, nullptr, &cert), 0u);
  EXPECT_EQ(Bytes(cert.begin(), cert.end()), der);
  EXPECT_EQ(LastRequest(), frame(0x80D, 3, {text_field("CN=carol"), empty_field(), empty_field()}));

  daemon_->Script(FakeDaemon::Reply(reply_frame(0x80D, 0, {empty_field(), u32_field(0)})));
  // The vector still holds the five bytes of the previous call; success with an empty certificate
  // has to clear it.
  ASSERT_EQ(orsk_config_get_user_cert("CN=carol", nullptr, nullptr, &cert), 0u);
  EXPECT_TRUE(cert.empty());
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x80D, TSXR_XRD(999))));
  EXPECT_EQ(orsk_config_get_user_cert("CN=carol", nullptr, nullptr, &cert), TSXR_XRD(999));
}

TEST_F(StubsTest, AccessDecisionFillsTheRecordOnlyOnSuccess) {
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x401, 0,
                                                {u32_field(0), u64_field(0x1122334455667788ull), u32_field(0x20),
                                                 empty_field(), text_field("aux"), u32_field(2), u32_field(3)})));
  AznInfo info = {};
  // The seven results after the status fill authtype, creds, flags, object_name, aux_text, qop and
  // audit_level in that order. The null user becomes an empty field in the request, and the empty
  // object name in the reply becomes a null pointer.
  ASSERT_EQ(orsk_azn_check_azninfo(nullptr, qm_.c_str(), "Q", "E", &info), 0u);
  EXPECT_EQ(LastRequest(), frame(0x401, 4, {empty_field(), text_field(qm_), text_field("Q"), text_field("E")}));
  EXPECT_EQ(info.authtype, 0);
  // The caller holds a number of the process's own for the daemon's handle, which goes back.
  EXPECT_NE(info.creds, 0u);
  EXPECT_LE(info.creds, 0x7FFFFFFFu) << "kept in 32 bits";
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x202, 0)));
  // Release translates the local number back, so the daemon receives its own full 64-bit handle.
  ASSERT_EQ(orsk_release_creds(info.creds), 0u);
  EXPECT_EQ(LastRequest(), frame(0x202, 1, {u64_field(0x1122334455667788ull)}));
  EXPECT_EQ(info.flags, 0x20u);
  EXPECT_EQ(info.object_name, nullptr);
  EXPECT_STREQ(info.aux_text, "aux");
  EXPECT_EQ(info.qop, 2u);
  EXPECT_EQ(info.audit_level, 3u);
  // The text is allocated for the caller, who must release it with free.
  free(info.aux_text);

  daemon_->Script(FakeDaemon::Reply(reply_frame(0x401, TSXR_XRD(400))));
  AznInfo untouched = {};
  // A marker value shows that a refused decision leaves the caller's record as it was.
  untouched.flags = 77;
  EXPECT_EQ(orsk_azn_check_azninfo("alice", qm_.c_str(), nullptr, "D", &untouched), TSXR_XRD(400));
  EXPECT_EQ(untouched.flags, 77u);
}

TEST_F(StubsTest, AuditFrameKeepsSixteenCountedFieldsAndGrowsForLongRecipientLists) {
  daemon_->Script(FakeDaemon::Reply(reply_frame(
      0x401, 0,
      {u32_field(0), u64_field(9), u32_field(0x2), empty_field(), empty_field(), u32_field(1), u32_field(3)})));
  AznInfo info = {};
  // The decision comes first because the audit needs a local number that stands for a handle of
  // the daemon, here 9.
  ASSERT_EQ(orsk_azn_check_azninfo("alice", qm_.c_str(), "Q", "E", &info), 0u);
  AuditRecord record = {};
  record.creds = info.creds;  // the daemon's 9
  record.qmgr = qm_.c_str();
  record.queue = "Q";
  record.operation = 0x105;
  record.decision = 2;
  record.prot_level = 1;
  record.format = "XRSTR";
  record.pid = 4242;
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x201, 0)));
  ASSERT_EQ(orsk_audit(&record, 1, 0), 0u);
  Bytes creds(8);
  // The handle travels as eight bytes with the lowest first, so 9 is the first byte and the rest
  // are zero.
  creds[0] = 9;
  // Without protection info one empty field takes the place of its three values, and the message
  // id is empty too. The header's count stays 16 although 14 fields follow. The format is sent as
  // five bytes without a terminator, and the last two arguments of orsk_audit come just before the
  // recipients.
  EXPECT_EQ(LastRequest(),
            frame(0x201, 16,
                  {bytes_field(creds), text_field(qm_), text_field("Q"), u32_field(0x105), u32_field(2), u32_field(1),
                   empty_field(), empty_field(), empty_field(), bytes_field(Bytes{'X', 'R', 'S', 'T', 'R'}),
                   u32_field(4242), u32_field(1), u32_field(0), empty_field()}));

  AuditProtInfo prot = {3, 0x300, 0x800};
  // With its terminator the list alone takes 5001 bytes, so the request buffer has to grow to hold
  // it.
  std::string recipients(5000, 'r');
  unsigned char msg_id[24] = {1, 2, 3};
  record.prot_info = &prot;
  record.msg_id = msg_id;
  record.recipients = recipients.c_str();
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x201, 0)));
  ASSERT_EQ(orsk_audit(&record, 2, 1), 0u);
  Bytes sent = LastRequest();
  EXPECT_GT(sent.size(), 5000u);
  // With protection info present its three values are written as separate fields, and the frame
  // really holds 16. The message id goes as all 24 bytes, zeros included.
  EXPECT_EQ(sent, frame(0x201, 16,
                        {bytes_field(creds), text_field(qm_), text_field("Q"), u32_field(0x105), u32_field(2),
                         u32_field(1), u32_field(3), u32_field(0x300), u32_field(0x800), empty_field(),
                         bytes_field(Bytes(msg_id, msg_id + 24)), bytes_field(Bytes{'X', 'R', 'S', 'T', 'R'}),
                         u32_field(4242), u32_field(2), u32_field(1), text_field(recipients)}));
}

// A credentials handle goes with the connection it was handed out on, as when the daemon
// closes a connection left idle: an audit on a later connection asks the same question again
// and carries the fresh handle, so that it records the application's credentials; what the
// daemon already let go is never released again, and a number the process does not hold is
// never sent as a handle.
TEST_F(StubsTest, AuditAfterTheDaemonClosedAnIdleConnectionCarriesAFreshHandle) {
  const auto decision = [](uint64_t handle) {
    return reply_frame(
        0x401, 0,
        {u32_field(0), u64_field(handle), u32_field(0x2), empty_field(), empty_field(), u32_field(1), u32_field(3)});
  };
  const Bytes question = frame(0x401, 4, {text_field("CN=alice"), text_field(qm_), text_field("Q"), text_field("E")});
  // Skips the 20-byte header and the first field's 4-byte length, so the handle is read from bytes
  // 24 to 31. A shorter request gives 0.
  const auto handle_sent = [](const Bytes &request) {
    uint64_t handle = 0;
    if (request.size() >= 20 + 4 + 8) memcpy(&handle, request.data() + 24, 8);
    return handle;
  };
  // The code follows the magic and the constant 1, four bytes each, hence offset 8.
  const auto code_of = [](const Bytes &request) {
    uint32_t code = 0;
    if (request.size() >= 12) memcpy(&code, request.data() + 8, 4);
    return code;
  };
  daemon_->Script(FakeDaemon::Reply(decision(0x501)));
  AznInfo info = {};
  ASSERT_EQ(orsk_azn_check_azninfo("CN=alice", qm_.c_str(), "Q", "E", &info), 0u);
  ASSERT_NE(info.creds, 0u);
  AuditRecord record = {};
  // Narrowing to a signed 32-bit value and widening again would set the upper half for anything
  // above 0x7FFFFFFF. Local numbers stay within that bound, so they come through unchanged.
  record.creds = (tsxr_u64)(tsxr_i64)(tsxr_i32)info.creds;  // as the routes keep it
  record.qmgr = qm_.c_str();
  record.queue = "Q";
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x201, 0)));
  ASSERT_EQ(orsk_audit(&record, AUDIT_ACTION_XROPEN, 0), 0u);
  EXPECT_EQ(handle_sent(LastRequest()), 0x501u) << "on the connection it came on";

  // Two rounds show that a renewed handle can itself be lost and renewed, while the application's
  // record keeps the same local number throughout.
  for (uint64_t fresh : {0x502u, 0x503u}) {
    SCOPED_TRACE(fresh);
    daemon_->CloseIdleConnection();
    const size_t before = daemon_->RequestCount();
    // The decision must be queued before the audit's reply, since one orsk_audit call now sends
    // two requests: the repeated question, then the audit with the handle just received.
    daemon_->Script(FakeDaemon::Reply(decision(fresh)));
    daemon_->Script(FakeDaemon::Reply(reply_frame(0x201, 0)));
    ASSERT_EQ(orsk_audit(&record, AUDIT_ACTION_XRPUT, 0), 0u);
    const std::vector<Bytes> requests = daemon_->Requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before], question) << "the same question on the new connection";
    EXPECT_EQ(code_of(requests[before + 1]), 0x201u);
    EXPECT_EQ(handle_sent(requests[before + 1]), fresh);
  }

  // The handle went with its connection: nothing to release.
  daemon_->CloseIdleConnection();
  const size_t before = daemon_->RequestCount();
  // Releasing still succeeds and drops the local number, but sends nothing, so no reply is
  // scripted.
  EXPECT_EQ(orsk_release_creds(record.creds), 0u);
  EXPECT_EQ(daemon_->RequestCount(), before);
  // A number not held (given back already) is no handle.
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x201, 0)));
  // The number is now unknown, so there is no question to repeat: the single scripted reply serves
  // the audit itself, which goes out with handle 0.
  ASSERT_EQ(orsk_audit(&record, AUDIT_ACTION_XRPUT, 0), 0u);
  EXPECT_EQ(code_of(LastRequest()), 0x201u);
  EXPECT_EQ(handle_sent(LastRequest()), 0u);
}

TEST_F(StubsTest, AuditRefusedByTheDaemonIsNotAFailureAndEachChangeIsLoggedOnce) {
  // Created before the first audit so that the messages of every status change land in the file
  // that Count reads.
  ServiceabilityCapture log(sandbox_ / "svc.log");
  AuditRecord record = {};
  record.qmgr = qm_.c_str();
  // Changes happen at the first, third and fifth status: refused, accepted, refused. That gives
  // two KLXDM1835W messages and one KLXDM1836I, while the repeats in second and fourth place add
  // none.
  for (uint32_t status : {ORSK_AUDIT_NOT_ENABLED, ORSK_AUDIT_NOT_ENABLED, 0u, 0u, ORSK_AUDIT_NOT_ENABLED}) {
    daemon_->Script(FakeDaemon::Reply(reply_frame(0x201, status)));
    EXPECT_EQ(orsk_audit(&record, 0, 0), 0u);
  }
  EXPECT_EQ(log.Count("KLXDM1835W"), 2u);
  EXPECT_EQ(log.Count("KLXDM1836I"), 1u);
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x201, TSXR_XRD(455))));
  // Only the "not enabled" status is turned into success; another refusal reaches the caller
  // unchanged.
  EXPECT_EQ(orsk_audit(&record, 0, 0), TSXR_XRD(455));
}

}  // namespace
