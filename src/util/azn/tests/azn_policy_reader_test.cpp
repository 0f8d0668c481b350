/*
 * Checks how policy objects are turned into product, queue manager and queue settings, with the
 * fake runtime serving the attributes. A test scripts an object under "/TSXR", calls one
 * orsk_azn_get_*_info reader and compares the filled structure or the returned status. Structures
 * are released with the matching free function after failed reads as well, and the base fixture's
 * teardown then checks that no credentials or attribute lists remain. Calls need settings prepared
 * in SetUp; one test leaves them out to see the refusal.
 */
#include <string>

#include "util/azn/tests/azn_test_support.h"

namespace {

// The base SetUp must run first, as it resets the scripted runtime and the credential cache before
// the settings get their defaults.
class PolicyReader : public AznFixture {
 protected:
  void SetUp() override {
    AznFixture::SetUp();
    orsk_settings_record_defaults(&settings_);
  }
  ConfigSettings settings_{};
};

// The numeric columns are compared only when status is 0; for a failing row the status alone is
// checked.
struct ProductCase {
  std::vector<std::pair<std::string, std::string>> attrs;
  tsxr_u32 status;
  int32_t pki, enc, sig, resolution;
};

TEST_F(PolicyReader, ProductAttributesTable) {
  // Names and values match without regard to case: "pki-SYSTEM" with "veld" gives pki 1 just as
  // the exact spelling does. Attributes that are not known, such as "Unrelated", are skipped
  // without failing the read.
  const ProductCase cases[] = {
      {{}, 0, 0, 0, 0, 0},
      {{{"PKI-system", "VELD"},
        {"PKI-enc-strength", "aes256"},
        {"PKI-sig-algorithm", "sha1"},
        {"Qname-resolution", "Remote"}},
       0,
       1,
       0x800,
       0x300,
       1},
      {{{"pki-SYSTEM", "veld"}, {"PKI-sig-algorithm", "MD2"}}, 0, 1, 0, 0x200, 0},
      {{{"PKI-enc-strength", "NONE"}, {"PKI-sig-algorithm", "none"}, {"Unrelated", "x"}}, 0, 0, 0x1F00, 0xF00, 0},
      // A bad value fails the read even when a good attribute follows it.
      {{{"PKI-enc-strength", "STRONGEST"}, {"PKI-system", "VELD"}}, ORSK_AZN_BAD_VALUE, 1, 0, 0, 0},
      {{{"PKI-system", "OTHER"}}, ORSK_AZN_BAD_VALUE, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.attrs));
    fake_azn::set_object("/TSXR", c.attrs);
    ProductPolicyInfo info{};
    EXPECT_EQ(orsk_azn_get_product_info(&settings_, &info), c.status);
    if (c.status == 0) {
      EXPECT_STREQ(info.object_name, "/TSXR");
      EXPECT_EQ(info.pki_system, c.pki);
      EXPECT_EQ(info.enc_strength, c.enc);
      EXPECT_EQ(info.sig_algorithm, c.sig);
      EXPECT_EQ(info.resolution_type, c.resolution);
    }
    orsk_azn_free_product_info(&info);
  }
}

TEST_F(PolicyReader, MissingObjectFails) {
  QmgrPolicyInfo qm{};
  EXPECT_NE(orsk_azn_get_qmgr_info(&settings_, "NOPE", &qm), 0u);
  orsk_azn_free_qmgr_info(&qm);
  QueuePolicyInfo q{};
  EXPECT_NE(orsk_azn_get_queue_info(&settings_, "NOPE", "Q", &q), 0u);
  orsk_azn_free_queue_info(&q);
}

TEST_F(PolicyReader, QueueManagerWithAndWithoutErrorQueue) {
  // The object is stored as "A?B" while the reader is asked for "A/B": a slash inside a queue
  // manager name has to be replaced for the lookup, as it would otherwise split the path. The
  // reported object_name keeps the real slash.
  fake_azn::set_object("/TSXR/Queue/A?B", {{"Error-handling-Q", "ERRQ"}, {"PKI-ini-file", "x.ini"}});
  fake_azn::set_object("/TSXR/Queue/QM2", {});
  QmgrPolicyInfo info{};
  ASSERT_EQ(orsk_azn_get_qmgr_info(&settings_, "A/B", &info), 0u);
  EXPECT_STREQ(info.object_name, "/TSXR/Queue/A/B");
  EXPECT_STREQ(info.errorq, "ERRQ");
  EXPECT_STREQ(info.pki_ini_file, "x.ini");
  orsk_azn_free_qmgr_info(&info);
  ASSERT_EQ(orsk_azn_get_qmgr_info(&settings_, "QM2", &info), 0u);
  EXPECT_EQ(info.errorq, nullptr);
  orsk_azn_free_qmgr_info(&info);
}

TEST_F(PolicyReader, QueueRecipientsAndAlgorithms) {
  fake_azn::set_object(
      "/TSXR/Queue/QM/Q1",
      {{"Q-recipients", "cn=a"}, {"Q-recipients", "cn=b"}, {"Q-recipients", "cn=c"}, {"Q-sig-algorithm", "md5"}});
  QueuePolicyInfo info{};
  ASSERT_EQ(orsk_azn_get_queue_info(&settings_, "QM", "Q1", &info), 0u);
  // Repeated attributes with one name add up to a list in stored order, so index 2 is "cn=c".
  ASSERT_EQ(info.recipient_count, 3u);
  EXPECT_STREQ(info.recipients[0], "cn=a");
  EXPECT_STREQ(info.recipients[2], "cn=c");
  EXPECT_EQ(info.sig_algorithm, 0x200);
  EXPECT_EQ(info.enc_strength, -1) << "not set on the queue";
  orsk_azn_free_queue_info(&info);

  fake_azn::set_object("/TSXR/Queue/QM/Q2", {{"Q-enc-strength", "bogus"}, {"Q-sig-algorithm", "SHA1"}});
  // The structure is used again after its release, so the reader has to set enc_strength back to
  // -1 itself.
  EXPECT_EQ(orsk_azn_get_queue_info(&settings_, "QM", "Q2", &info), ORSK_AZN_BAD_VALUE);
  EXPECT_EQ(info.enc_strength, -1);
  EXPECT_EQ(info.sig_algorithm, 0x300) << "later attributes are still interpreted";
  orsk_azn_free_queue_info(&info);
}

TEST_F(PolicyReader, UnreadableAttributeFailsTheObjectWhateverFollows) {
  fake_azn::set_object("/TSXR", {{"PKI-system", "VELD"}});
  // The unreadable entry lands in front of PKI-system, so a good attribute read later must not
  // hide the failure.
  fake_azn::set_unreadable_attribute("/TSXR", "PKI-enc-strength");
  ProductPolicyInfo product{};
  EXPECT_NE(orsk_azn_get_product_info(&settings_, &product), 0u);
  orsk_azn_free_product_info(&product);

  fake_azn::set_object("/TSXR/Queue/QM", {{"PKI-ini-file", "x.ini"}});
  fake_azn::set_unreadable_attribute("/TSXR/Queue/QM", "Error-handling-Q");
  QmgrPolicyInfo qmgr{};
  EXPECT_NE(orsk_azn_get_qmgr_info(&settings_, "QM", &qmgr), 0u);
  orsk_azn_free_qmgr_info(&qmgr);

  fake_azn::set_object("/TSXR/Queue/QM/Q", {{"Q-sig-algorithm", "SHA1"}});
  fake_azn::set_unreadable_attribute("/TSXR/Queue/QM/Q", "Q-recipients");
  QueuePolicyInfo queue{};
  EXPECT_NE(orsk_azn_get_queue_info(&settings_, "QM", "Q", &queue), 0u);
  orsk_azn_free_queue_info(&queue);
}

TEST_F(PolicyReader, MissingServiceOrNames) {
  // These settings skip orsk_settings_record_defaults, which is what makes the reader answer
  // ORSK_AZN_NO_SERVICE.
  ConfigSettings none{};
  ProductPolicyInfo p{};
  EXPECT_EQ(orsk_azn_get_product_info(&none, &p), ORSK_AZN_NO_SERVICE);
  QueuePolicyInfo q{};
  EXPECT_EQ(orsk_azn_get_queue_info(&settings_, "QM", nullptr, &q), ORSK_AZN_NO_NAME);
}

}  // namespace
