// The mapping file map.conf and the key databases it names, with key databases made by the
// toolkit's key tool. Without a directory here, the mapping library cannot start, so each
// certificate that gets as far as the mapping ends in KLXDZ3616E.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "toolkit_fixture.h"
#include "tools/zchk/tests/zchk_test_support.h"
#include "trmkm.h"

namespace {

namespace fs = std::filesystem;
using zchk_test::Console;
using zchk_test::Installation;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(CheckerMappingFile, LinesCommentsDuplicatesAndSyntaxErrors) {
  Installation inst;
  ASSERT_NO_FATAL_FAILURE(inst.create("zchk-map"));
  Console console;
  inst.use_paths();
  // Rows 4, 5 and 6 of this text are the malformed ones: two fields, four fields, and a third
  // field that is blank once trimmed. Row 7 repeats clerk in capitals, so user names match in any
  // case; it draws the duplicate warning and the first mapping stands. The pkcs11 row draws no
  // syntax error and no mapping line in the report. The opening comment counts in the numbering,
  // which is why the first error is at 4.
  inst.write("etc/map.conf",
             "# user, key database, label\n"
             "clerk, /keys/clerk ,Clerk Key\n"
             "boss,   /keys/boss,    Boss  \t\n"
             "one, comma\n"
             "a,b,c,d\n"
             "x, /keys/x,   \n"
             "CLERK, /keys/other, Other\n"
             "token, pkcs11, Token Key\n"
             "\n"
             "   \n"
             "last,/keys/last,L\n");
  const std::string &path = g_zchk.mapping_file;
  // Bad rows do not make the read fail: they come out as messages and the result is still 0. The
  // result 1 is expected further down, for a file that cannot be opened.
  ASSERT_EQ(checker_read_mapping_file(path.c_str()), 0);
  checker_report_mappings();
  // The whole text is compared, so order counts too: messages from the read come first, then the
  // report. Blanks and tabs around a field are gone, while the blank inside 'Clerk Key' stays.
  EXPECT_EQ(
      console.text(),
      "KLXDZ3601E   Syntax error at line number 4 in mapping file " + path +
          ".\n"
          "KLXDZ3601E   Syntax error at line number 5 in mapping file " +
          path +
          ".\n"
          "KLXDZ3601E   Syntax error at line number 6 in mapping file " +
          path +
          ".\n"
          "KLXDZ3603W   User 'CLERK' is mapped in more than one line in mapping file '" +
          path +
          "'.\n"
          "KLXDZ3604I   User mapping :\tOS user 'clerk', KDB file '/keys/clerk', PKI certificate label 'Clerk Key'.\n"
          "KLXDZ3604I   User mapping :\tOS user 'boss', KDB file '/keys/boss', PKI certificate label 'Boss'.\n"
          "KLXDZ3604I   User mapping :\tOS user 'last', KDB file '/keys/last', PKI certificate label 'L'.\n");
  EXPECT_EQ(g_zchk.count, 4);

  // A second console keeps the messages of the missing file apart from those compared above.
  Console missing;
  std::string nowhere = (inst.dir() / "no-map.conf").string();
  EXPECT_EQ(checker_read_mapping_file(nowhere.c_str()), 1);
  // Mappings were loaded earlier in this test, yet KLXDZ3605E is expected here, so a read that
  // fails must leave no older mappings behind.
  checker_check_key_databases(nowhere.c_str());
  EXPECT_EQ(missing.text(), "KLXDZ3600E   Mapping file '" + nowhere +
                                "' cannot be opened for reading.\n"
                                "KLXDZ3605E   No mappings are defined in mapping file " +
                                nowhere + "\n");
}

// A key and a self-signed certificate as PEM files; subject_cn empty gives an empty subject.
void make_pem(const std::string &dir, const std::string &subject_cn, bool expired) {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *x = X509_new();
  // X.509 counts versions from zero, so 2 makes a version 3 certificate.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  // The offsets are seconds from now. An expired certificate ran from three days ago until one day
  // ago; the other kind runs from now until this time tomorrow.
  X509_gmtime_adj(X509_getm_notBefore(x), expired ? -3 * 86400 : 0);
  X509_gmtime_adj(X509_getm_notAfter(x), expired ? -86400 : 86400);
  // This pointer belongs to the certificate, so entries added through it change the subject in
  // place and it must not be freed separately.
  X509_NAME *name = X509_get_subject_name(x);
  if (!subject_cn.empty())
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(subject_cn.c_str()),
                               -1, -1, 0);
  // Issuer equal to subject is what makes the certificate self-signed. It has to follow the
  // subject entry, because the name is copied as it stands at this moment.
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, key);
  // The signature covers the fields set above, so signing has to come after the last of them.
  X509_sign(x, key, EVP_sha256());
  // The file names are fixed, so a second call with the same directory replaces the first pair. A
  // caller must import one pair before making the next.
  FILE *f = fopen((dir + "/key.pem").c_str(), "w");
  // With no cipher and no passphrase the key is written unencrypted, so importing it needs no
  // passphrase.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  f = fopen((dir + "/cert.pem").c_str(), "w");
  PEM_write_X509(f, x);
  fclose(f);
  X509_free(x);
  EVP_PKEY_free(key);
}

// Gives each test a fresh installation and a directory of key databases, one for every way a key
// can be good or broken. The tests differ in the map.conf they write over these databases.
class CheckerKeyDatabases : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(inst.create("zchk-kdb"));
    const trm_test::TestPki &pki = trm_test::TestPki::get();
    // The process id keeps parallel test programs apart, and the serial number keeps the tests
    // within one program apart.
    keys = trm_test::scratch_dir("zchk-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    // Four copies of one good database under different names. What sets them apart is the stash
    // file written next to each; nostash gets none.
    for (const char *name : {"alice", "short", "wrong", "nostash"}) {
      fs::copy_file(pki.alice + ".kdb", keys + "/" + name + ".kdb");
    }
    fs::copy_file(pki.alice + ".sth", keys + "/alice.sth");
    // Ten bytes are fewer than a stash file should have, so the size alone makes this one invalid.
    tsxr_test::write_file(keys + "/short.sth", std::string(10, '\xF5' ^ 'x'));
    // A stash of the right size that holds the wrong password. Filling with the mask value stands
    // for zero bytes, since a byte XORed with itself is zero; the loop then masks the five letters
    // of "wrong" over the start, leaving a zero-terminated password.
    std::string wrong(TRMKM_STASH_SIZE, static_cast<char>(TRMKM_STASH_MASK));
    for (size_t i = 0; i < 5; ++i) wrong[i] = static_cast<char>("wrong"[i] ^ TRMKM_STASH_MASK);
    tsxr_test::write_file(keys + "/wrong.sth", wrong);
    // In these two databases the stash is good and the certificate is at fault. The name serves as
    // both database and label, so the expired certificate is found under label 'expired' in
    // expired.kdb.
    for (auto [db, cn, expired] : {std::tuple{"expired", "Old Timer", true}, {"nosubject", "", false}}) {
      std::string base = keys + "/" + db;
      ASSERT_EQ(trm_test::keytool({"create", "-db", base, "-stash"}), 0);
      make_pem(keys, cn, expired);
      ASSERT_EQ(trm_test::keytool(
                    {"import", "-db", base, "-label", db, "-file", keys + "/cert.pem", "-key", keys + "/key.pem"}),
                0);
    }
  }
  Installation inst;
  std::string keys;
  // Shared by the tests of this class and raised in each SetUp.
  static inline int serial = 0;
};

TEST_F(CheckerKeyDatabases, EachKindOfBrokenKeyGetsItsFinding) {
  Console console;
  inst.use_paths();
  const std::string k = keys + "/";
  // u1 and u2 name the same database and label in different case, to show that the pair is checked
  // once. u3 and u4 vary the label within the good database, u5 to u7 vary the stash, and u8 and
  // u9 vary the certificate.
  inst.write("etc/map.conf", "u1, " + k +
                                 "alice, alice\n"
                                 "u2, " +
                                 k +
                                 "ALICE, Alice\n"
                                 "u3, " +
                                 k +
                                 "alice, ca\n"
                                 "u4, " +
                                 k +
                                 "alice, nobody\n"
                                 "u5, " +
                                 k +
                                 "short, alice\n"
                                 "u6, " +
                                 k +
                                 "wrong, alice\n"
                                 "u7, " +
                                 k +
                                 "nostash, alice\n"
                                 "u8, " +
                                 k +
                                 "expired, expired\n"
                                 "u9, " +
                                 k + "nosubject, nosubject\n");
  ASSERT_EQ(checker_read_mapping_file(g_zchk.mapping_file.c_str()), 0);
  checker_check_key_databases(g_zchk.mapping_file.c_str());
  std::string text = console.text();
  // Looks for an id and a detail in the same message. Searching the whole text for both would not
  // do, as KLXDZ3608E is reported for short and for nostash, and either could then satisfy the
  // other's check.
  auto line_for = [&](const std::string &id, const std::string &detail) {
    for (size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + 1)) {
      // For a last message without a newline the length comes out huge, and substr cuts it at the
      // end of the text.
      std::string line = text.substr(at, text.find('\n', at) - at);
      if (has(line, detail)) return true;
    }
    return false;
  };
  EXPECT_TRUE(line_for("KLXDZ3612I", "label 'alice' in KDB file '" + k + "alice.kdb'")) << text;
  EXPECT_TRUE(line_for("KLXDZ3611W", "label 'ca' in KDB file '" + k + "alice.kdb'")) << text;
  EXPECT_TRUE(line_for("KLXDZ3610E", "'nobody' is not found in KDB file '" + k + "alice.kdb'.  TRAMEL return code " +
                                         std::to_string(TRMKM_ERR_LABEL_NOT_FOUND)))
      << text;
  // Both stash faults share the id KLXDZ3608E, so the return code and the file name tell an
  // invalid stash from an absent one.
  EXPECT_TRUE(line_for("KLXDZ3608E",
                       "stash file " + k + "short.sth.  TRAMEL return code " + std::to_string(TRMKM_ERR_STASH_INVALID)))
      << "a short stash is told as such\n"
      << text;
  EXPECT_TRUE(line_for("KLXDZ3609E",
                       "KDB file " + k + "wrong.kdb.  TRAMEL return code " + std::to_string(TRMKM_ERR_BAD_PASSWORD)))
      << text;
  EXPECT_TRUE(
      line_for("KLXDZ3608E", k + "nostash.sth.  TRAMEL return code " + std::to_string(TRMKM_ERR_STASH_NOT_FOUND)))
      << text;
  EXPECT_TRUE(line_for("KLXDZ3613E", "label 'expired' is using an expired certificate")) << text;
  EXPECT_TRUE(line_for("KLXDZ3616E", "label 'expired'")) << "an expired certificate still goes to the mapping\n"
                                                         << text;
  EXPECT_TRUE(line_for("KLXDZ3614E", "label 'nosubject'")) << text;
  EXPECT_FALSE(line_for("KLXDZ3616E", "label 'nosubject'")) << "no subject, no mapping";
  std::string alice_check = "KLXDZ3612I   The private key exists for label 'alice' in KDB file '" + k + "alice.kdb'";
  // First and last position agree when the message occurs no more than once.
  EXPECT_EQ(text.find(alice_check), text.rfind(alice_check))
      << "the same database and label (in any case) is checked once";
  EXPECT_FALSE(has(text, trm_test::kPassword)) << "no password in any message";
}

// A mapping library that cannot start is tried once a run: the fault that stops it and the
// finding that it could not start are said once, and each certificate then has its own.
TEST_F(CheckerKeyDatabases, MappingLibraryThatCannotStartIsTriedOnce) {
  Console console;
  inst.use_paths();
  inst.write("etc/tsxrazn.conf", std::string("[ldap]\n# a NUL ") + '\0' + " here\nhost = 127.0.0.1\n");
  const std::string k = keys + "/";
  // Two certificates that both get as far as the mapping, so a second attempt to start the library
  // would show as a repeated fault.
  inst.write("etc/map.conf", "u1, " + k + "alice, alice\nu8, " + k + "expired, expired\n");
  ASSERT_EQ(checker_read_mapping_file(g_zchk.mapping_file.c_str()), 0);
  // The library's own fault is looked for on standard error, while the checker's findings are read
  // from the console. The capture therefore has to surround the check.
  testing::internal::CaptureStderr();
  checker_check_key_databases(g_zchk.mapping_file.c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string fault = "KLXDD0233E   Configuration file " + g_zchk.settings_file + " has an error at line 2";
  EXPECT_NE(err.find(fault), std::string::npos) << err;
  // Together with the expectation before it, this means exactly one occurrence.
  EXPECT_EQ(err.find(fault), err.rfind(fault)) << err;
  EXPECT_EQ(console.occurrences("KLXDZ3617E"), 1u) << console.text();
  EXPECT_TRUE(console.has("Reason code from mapping = 4")) << console.text();
  // One for alice and one for expired, against a single KLXDZ3617E for the failed start.
  EXPECT_EQ(console.occurrences("KLXDZ3616E"), 2u) << console.text();
}

}  // namespace
