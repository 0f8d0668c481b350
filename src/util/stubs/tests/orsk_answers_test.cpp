// Answers of the daemon kept by the interceptor process: only while the daemon's policy
// generation stays, never with a credentials handle, never a failure, at most a minute.
#include <stdlib.h>
#include <sys/stat.h>

#include "util/stubs/orsk_stubs.h"
#include "util/stubs/orsk_stubs_answers.h"
#include "util/stubs/tests/orsk_stubs_fake_daemon.h"

namespace {

// Moved only by the tests, so an answer ages without any waiting. It is not set back between
// tests; SetUp clears the answers instead.
long long g_now_ms = 0;
long long test_clock() { return g_now_ms; }

// The fields stand in the order in which ask_decision reads them, so a change there has to be made
// here too. The code must equal that of the request, or the reply is refused before its fields are
// read.
Bytes decision_reply(uint64_t creds, uint32_t flags, const char *aux) {
  return reply_frame(0x401, 0,
                     {u32_field(0), u64_field(creds), u32_field(flags), text_field("obj"), text_field(aux),
                      u32_field(1), u32_field(0)});
}
Bytes mapping_reply(const char *user) { return reply_frame(0x1001, 0, {text_field(user)}); }

class AnswersTest : public DaemonSandbox {
 protected:
  // A question that was answered from memory shows only in the daemon's request count, so the
  // tests script replies and compare that count. The generation file has to be attached before the
  // first question, or nothing would be kept.
  void SetUp() override {
    DaemonSandbox::SetUp();
    StartAndConnect();
    ASSERT_TRUE(generation_.attach(generation_file().string()));
    // Kept answers belong to the process, so those of an earlier test could otherwise answer this
    // one.
    orsk_answers_clear();
    orsk_answers_set_clock(test_clock);
  }
  void TearDown() override {
    orsk_answers_set_clock(nullptr);
    generation_.detach();
    DaemonSandbox::TearDown();
  }
  std::filesystem::path generation_file() const { return install_ / "ipc" / TSXR_GENERATION_FILE_NAME; }

  // The decision's aux text, or the failure status as text.
  std::string Decide(const char *principal, const char *queue = "Q") {
    // Expects no credentials handle, so a test of answers with one calls the stub itself. The
    // texts are freed after a kept answer too, since each caller gets its own copy.
    AznInfo info{};
    tsxr_u32 status = orsk_azn_check_azninfo(principal, "QM1", queue, "E", &info);
    if (status) return "status " + std::to_string(status);
    std::string aux = info.aux_text ? info.aux_text : "";
    EXPECT_EQ(info.creds, 0u);
    EXPECT_STREQ(info.object_name, "obj");
    free(info.object_name);
    free(info.aux_text);
    return aux;
  }
  std::string Map(const char *dn) {
    std::string user;
    tsxr_u32 status = tsxr_map_cert_get_user("default", nullptr, nullptr, dn, &user);
    return status ? "status " + std::to_string(status) : user;
  }

  PolicyGenerationWriter generation_;
};

// Five questions lead to three requests: the first for Q, the first for Q2, and the first for Q
// after the generation was raised. The repeats take no scripted reply.
TEST_F(AnswersTest, DecisionIsAskedOnceUntilThePolicyGenerationMoves) {
  daemon_->Script(FakeDaemon::Reply(decision_reply(0, 2, "first")));
  daemon_->Script(FakeDaemon::Reply(decision_reply(0, 2, "other queue")));
  daemon_->Script(FakeDaemon::Reply(decision_reply(0, 4, "after update")));
  EXPECT_EQ(Decide("alice"), "first");
  EXPECT_EQ(Decide("alice"), "first");
  EXPECT_EQ(daemon_->RequestCount(), 1u);
  EXPECT_EQ(Decide("alice", "Q2"), "other queue");  // another question
  generation_.raise();
  EXPECT_EQ(Decide("alice"), "after update");
  EXPECT_EQ(Decide("alice"), "after update");
  EXPECT_EQ(daemon_->RequestCount(), 3u);
}

// Six questions use up the six replies in order, so a reuse anywhere would shift the later answers
// as well as the count.
TEST_F(AnswersTest, AnswersWithAHandleOrAFailureAreNeverReused) {
  daemon_->Script(FakeDaemon::Reply(decision_reply(7, 2, "")));
  daemon_->Script(FakeDaemon::Reply(decision_reply(8, 2, "")));
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x401, TSXR_XRD(400))));
  daemon_->Script(FakeDaemon::Reply(decision_reply(0, 2, "answered")));
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x1001, 0x12)));
  daemon_->Script(FakeDaemon::Reply(mapping_reply("cn=bob")));
  std::set<uint64_t> held;
  for (int asked = 0; asked < 2; ++asked) {
    AznInfo info{};
    ASSERT_EQ(orsk_azn_check_azninfo("audited", "QM1", "Q", "E", &info), 0u);
    EXPECT_NE(info.creds, 0u);
    // The caller sees numbers of this process, not the daemon's 7 and 8, so the test checks only
    // that they are nonzero and differ.
    held.insert(info.creds);  // each handle is handed out once
    free(info.object_name);
    free(info.aux_text);
  }
  EXPECT_EQ(held.size(), 2u);
  EXPECT_EQ(Decide("bob"), "status " + std::to_string(TSXR_XRD(400)));
  EXPECT_EQ(Decide("bob"), "answered");
  // The scripted status 0x12 is 18 in decimal. Asking the same again must reach the daemon, as a
  // failure is not kept.
  EXPECT_EQ(Map("CN=bob"), "status 18");
  EXPECT_EQ(Map("CN=bob"), "cn=bob");
  EXPECT_EQ(daemon_->RequestCount(), 6u);
}

TEST_F(AnswersTest, MappingIsKeptForAMinuteAtMost) {
  daemon_->Script(FakeDaemon::Reply(mapping_reply("cn=alice,o=users")));
  daemon_->Script(FakeDaemon::Reply(mapping_reply("cn=alice,o=moved")));
  EXPECT_EQ(Map("CN=alice"), "cn=alice,o=users");
  // At 59,000 ms the mapping is still used; one second later, at exactly 60,000 ms, it is asked
  // for again. The limit itself is thus already too old.
  g_now_ms += 59 * 1000;
  EXPECT_EQ(Map("CN=alice"), "cn=alice,o=users");
  EXPECT_EQ(daemon_->RequestCount(), 1u);
  g_now_ms += 1000;
  EXPECT_EQ(Map("CN=alice"), "cn=alice,o=moved");
  EXPECT_EQ(daemon_->RequestCount(), 2u);
}

TEST_F(AnswersTest, AnswerGivenWhileThePolicyMovedIsNotKept) {
  // The generation is raised after the question was sent and before its reply, so the generation
  // noted with the question is out of date when the answer arrives. The caller still gets that
  // answer, but the next question goes to the daemon. Three questions make two requests.
  daemon_->Script([this](int sock, const Bytes &request) {
    generation_.raise();
    FakeDaemon::Reply(decision_reply(0, 2, "during update"))(sock, request);
  });
  daemon_->Script(FakeDaemon::Reply(decision_reply(0, 4, "fresh")));
  EXPECT_EQ(Decide("carol"), "during update");
  EXPECT_EQ(Decide("carol"), "fresh");
  EXPECT_EQ(Decide("carol"), "fresh");
  EXPECT_EQ(daemon_->RequestCount(), 2u);
}

TEST_F(AnswersTest, NothingIsKeptWithoutATrustworthyGenerationFile) {
  generation_.detach();
  // Writable by others: anyone could hold the generation still.
  ASSERT_EQ(chmod(generation_file().c_str(), 0666), 0);
  orsk_answers_set_generation_file(generation_file().string());
  // Both replies carry the same text, so only the request count can tell a fresh answer from a
  // kept one.
  for (int i = 0; i < 2; ++i) daemon_->Script(FakeDaemon::Reply(decision_reply(0, 2, "asked")));
  EXPECT_EQ(Decide("dave"), "asked");
  EXPECT_EQ(Decide("dave"), "asked");
  EXPECT_EQ(daemon_->RequestCount(), 2u);

  std::filesystem::remove(generation_file());
  // The link puts a device that reads as endless zeros in the file's place. Two more questions
  // must take the count from 2 to 4.
  std::filesystem::create_symlink("/dev/zero", generation_file());
  orsk_answers_set_generation_file(generation_file().string());
  for (int i = 0; i < 2; ++i) daemon_->Script(FakeDaemon::Reply(decision_reply(0, 2, "asked")));
  EXPECT_EQ(Decide("dave"), "asked");
  EXPECT_EQ(Decide("dave"), "asked");
  EXPECT_EQ(daemon_->RequestCount(), 4u);
}

TEST_F(AnswersTest, DaemonRestartOnTheSameFileDropsWhatWasKept) {
  daemon_->Script(FakeDaemon::Reply(decision_reply(0, 2, "before")));
  daemon_->Script(FakeDaemon::Reply(decision_reply(0, 2, "after")));
  EXPECT_EQ(Decide("erin"), "before");
  generation_.detach();
  PolicyGenerationWriter restarted;
  // Nothing calls raise() here: attaching a new writer to the same path must by itself be enough
  // to make the kept answer stale.
  ASSERT_TRUE(restarted.attach(generation_file().string()));
  EXPECT_EQ(Decide("erin"), "after");
  EXPECT_EQ(daemon_->RequestCount(), 2u);
}

}  // namespace
