/*
 * Sends request frames straight to zorsk_config_handler, with no socket between, and checks the
 * reply it leaves in a ReplyBuffer. The fixture fills a fake directory and a map file, then starts
 * the credential and configuration caches over them; TearDown takes both down again. Two kinds of
 * result are kept apart: the handler's return value tells whether the frame was processed, while a
 * refusal or failed lookup travels as the status inside a reply. The last test runs without the
 * fixture, to see the answers when no cache exists.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "config/orsk_config.h"
#include "tsxr_test_install.h"
#include "tsxrd/ConfigHandler.h"
#include "tsxrd/daemon_config.h"
#include "tsxrd/tests/policy_frames.h"
#include "util/azn/orsk_azn_cred.h"
#include "util/azn/tests/fake_azn.h"

namespace {

namespace fs = std::filesystem;

class ConfigQueryHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(box_.create("config-query"));
    install_ = box_.install();
    fs::create_directories(install_ / "etc");
    std::ofstream(install_ / "etc" / "map.conf") << "alice,/keys/alice,alice-key\n";
    fake_azn::reset();
    orsk_creds_cache_destroy();
    orsk_creds_cache_init(nullptr);
    fake_azn::set_object("/TSXR", {{"PKI-system", "VELD"}});
    // QM1, Q1 and the 48-character name are the ones the tests look up; NOQM is left out on
    // purpose. The two Q-recipients keep their order: index 0 is cn=a, index 1 is cn=b.
    fake_azn::set_object("/TSXR/Queue/QM1", {{"Error-handling-Q", "ERRQ"}});
    fake_azn::set_object("/TSXR/Queue/QM1/Q1", {{"Q-recipients", "cn=a"}, {"Q-recipients", "cn=b"}});
    fake_azn::set_object("/TSXR/Queue/" + name48_, {{"Error-handling-Q", "E48"}});
    orsk_settings_record_defaults(&settings_);
    settings_.host_name = "testhost";
    // Comes last, once the directory objects, the map file and the host name are in place.
    ASSERT_EQ(orsk_config_cache_init(&settings_, install_.c_str()), 0);
  }
  void TearDown() override {
    orsk_config_cache_cleanup();
    orsk_creds_cache_destroy();
  }
  // Asks as root, so that 0x80E is answered too. A return value of 0 is expected even for
  // refusals, which show in the parsed status. EXPECT is used because ASSERT cannot stand in a
  // function that returns a value.
  ParsedReply ask(tsxr_u32 code, RequestFrame request) {
    EXPECT_EQ(zorsk_config_handler(request.frame(code, &kRootPeer), &reply_), 0u);
    return parse_reply(reply_);
  }

  tsxr_test::InstallSandbox box_;
  fs::path install_;
  ConfigSettings settings_{};
  ReplyBuffer reply_;
  const std::string name48_ = std::string(48, 'M');
};

TEST_F(ConfigQueryHandler, ReplyLengthsPerCode) {
  struct Case {
    tsxr_u32 code;
    RequestFrame request;
    tsxr_u32 status, argc, length;
  };
  // A reply with only a status takes 28 bytes: a 20-byte header, a 4-byte argument length and the
  // 4-byte status. Each further argument adds 4 bytes plus its data, and text counts its ending
  // NUL: "ERRQ" gives 28 + 4 + 5 = 37. For 0x80A, the path (11) and label (9) with two NULs give
  // 36 + 22 = 58.
  const Case cases[] = {
      {0x801, RequestFrame().text("QM1"), 0, 2, 32 + 5},
      {0x801, RequestFrame().text(name48_), 0, 2, 32 + 4},
      {0x801, RequestFrame().text("NOQM"), 1, 1, 28},
      {0x802, RequestFrame(), 0, 2, 36},
      {0x803, RequestFrame().text("QM1").text("Q1"), 0, 2, 36},
      {0x806, RequestFrame().text("QM1").text("Q1"), 0, 2, 36},
      {0x807, RequestFrame().text("QM1").text("Q1").integer(1), 0, 2, 32 + 5},
      {0x807, RequestFrame().text("QM1").text("Q1").integer(2), 1, 1, 28},
      {0x807, RequestFrame().text("QM1").text("Q1").integer(-1), 1, 1, 28},
      {0x80A, RequestFrame().text("anyhost").text("ALICE"), 0, 3, 36 + 11 + 9 + 2},
      {0x80B, RequestFrame().text("QM1").text("Q1"), 0, 3, 44},
      {0x80C, RequestFrame(), 0, 4, 52},
      {0x80D, RequestFrame().empty().empty().empty(), 0x34d830e5, 1, 28},
      // A DN longer than any real one: refused before the directory (which is not set up here).
      {0x80D, RequestFrame().text(std::string(TSXRD_MAX_DN_LENGTH + 1, 'a')).empty().empty(), 0x34d830ed, 1, 28},
      {0x80E, RequestFrame(), 0, 5, 48},
  };
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << std::dec << c.length);
    ParsedReply r = ask(c.code, c.request);
    EXPECT_EQ(r.header.code, c.code);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(r.header.argc, c.argc);
    EXPECT_EQ(r.header.total_length, c.length);
  }
}

TEST_F(ConfigQueryHandler, Values) {
  // Argument 0 is the status, so the values start at argument 1.
  EXPECT_EQ(ask(0x801, RequestFrame().text("QM1")).text(1), "ERRQ");
  EXPECT_EQ(ask(0x803, RequestFrame().text("QM1").text("Q1")).u32(1), 1u);
  EXPECT_EQ(ask(0x807, RequestFrame().text("QM1").text("Q1").integer(1)).text(1), "cn=b");
  ParsedReply user = ask(0x80A, RequestFrame().empty().text("alice"));
  EXPECT_EQ(user.text(1), "/keys/alice");
  EXPECT_EQ(user.text(2), "alice-key");
}

TEST_F(ConfigQueryHandler, RefusalsAndNoOperations) {
  // 49 characters is one more than the longest name the table above gets an answer for.
  ParsedReply r = ask(0x801, RequestFrame().text(name48_ + "X"));
  EXPECT_EQ(r.header.total_length, 28u);
  EXPECT_NE(r.status(), 0u);
  for (tsxr_u32 code : {0x804u, 0x805u, 0x808u, 0x809u}) {
    // A new buffer for each code, so that the length of an earlier reply cannot be mistaken for
    // one written now.
    ReplyBuffer fresh;
    EXPECT_EQ(zorsk_config_handler(RequestFrame().frame(code), &fresh), 0u);
    EXPECT_EQ(tsxrd_reply_length(fresh), 0u) << "no reply written";
  }
  EXPECT_EQ(zorsk_config_handler(RequestFrame().frame(0x80F), &reply_), TSXRD_INVALID_COMMAND);
  // 0x807 needs two texts and an integer: first the later arguments are absent, then the third has
  // 2 bytes where an integer takes 4.
  EXPECT_EQ(zorsk_config_handler(RequestFrame().text("QM1").frame(0x807), &reply_), TSXRD_BAD_FRAME);
  EXPECT_EQ(zorsk_config_handler(RequestFrame().text("QM1").text("Q1").raw("ab", 2).frame(0x807), &reply_),
            TSXRD_BAD_FRAME);
}

TEST_F(ConfigQueryHandler, PkcsDataIsRefusedToASenderOfUnknownUser) {
  ReplyBuffer reply;
  // No peer is given to frame(), which leaves the sender's user unknown; the table above gets
  // status 0 for the same code from root.
  ASSERT_EQ(zorsk_config_handler(RequestFrame().frame(0x80E), &reply), 0u);
  ParsedReply r = parse_reply(reply);
  EXPECT_EQ(r.header.total_length, 28u);
  EXPECT_EQ(r.status(), ORSK_CONFIG_ACCESS_DENIED);
}

TEST(ConfigQueryUninitialised, CacheQueriesAnswerNotInitialised) {
  for (tsxr_u32 code : {0x801u, 0x802u, 0x803u, 0x806u, 0x80Bu, 0x80Cu, 0x80Eu}) {
    ReplyBuffer reply;
    // One request serves all the codes, though 0x802, 0x80C and 0x80E are asked without arguments
    // elsewhere.
    RequestFrame request = RequestFrame().text("QM1").text("Q1");
    ASSERT_EQ(zorsk_config_handler(request.frame(code, &kRootPeer), &reply), 0u);
    ParsedReply r = parse_reply(reply);
    EXPECT_EQ(r.header.total_length, 28u) << std::hex << code;
    EXPECT_EQ(r.status(), 0x34d830c9u) << std::hex << code;
  }
}

}  // namespace
