// The key tool: the command flows, and that it never damages what exists.
#include "keytool.h"
#include "cert_factory.h"
#include "dn_text.h"
#include "toolkit_fixture.h"
#include "trmkm.h"
#include "tsxr_test_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace trm_test {
namespace {

namespace fs = std::filesystem;

// The structure starts zeroed, so a file that cannot be examined yields mode 0 and fails the
// comparison. The mask drops the file type: a regular file's 0100600 becomes 0600.
mode_t mode_of(const std::string &path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(KeyTool, BuildsCaAndUsersWithPrivateFiles) {
  const TestPki &pki = TestPki::get();
  for (const std::string &base : {pki.ca, pki.alice, pki.bob}) {
    EXPECT_EQ(mode_of(base + ".kdb"), 0600u) << base;
    EXPECT_EQ(mode_of(base + ".sth"), 0600u) << base;
    EXPECT_EQ(fs::file_size(base + ".sth"), static_cast<uintmax_t>(TRMKM_STASH_SIZE));
  }
  std::string out;
  ASSERT_EQ(keytool({"list", "-db", pki.alice, "-stashed"}, &out), 0);
  // A line holds the label, three marks and the name, separated by tabs, with a dash for a mark
  // that does not apply. Alice has a key and a certificate, the CA a certificate marked as a CA,
  // and bob just a certificate.
  EXPECT_NE(out.find("alice\tkey cert -\tCN=alice,OU=Test,O=Norvane,C=ZZ"), std::string::npos) << out;
  EXPECT_NE(out.find("ca\t- cert ca\tCN=Test CA,O=Norvane,C=ZZ"), std::string::npos) << out;
  EXPECT_NE(out.find("bob\t- cert -"), std::string::npos) << out;
}

TEST(KeyTool, RefusesWithoutChangingAnything) {
  const TestPki &pki = TestPki::get();
  std::string dir = scratch_dir("refusals");
  std::string db = dir + "/db";
  ASSERT_EQ(keytool({"create", "-db", db}), 0);
  // This leaves a key under "me" that still waits for its certificate, the state several of the
  // rows below depend on.
  ASSERT_EQ(keytool({"certreq", "-db", db, "-label", "me", "-dn", "CN=me", "-file", dir + "/me.csr"}), 0);
  // Taken after the setup and before the first refusal, so the comparison at the end covers all
  // rows together.
  const auto before = read_bytes(db + ".kdb");

  // The rows run in turn against the same database. It was created without -stash, which is why
  // the -stashed row finds none, and the row that adds me.csr offers a request where a certificate
  // is expected.
  const struct {
    std::vector<std::string> args;
    int rc;
  } cases[] = {
      {{"create", "-db", db}, TRMKM_ERR_ALREADY_EXISTS},
      {{"certreq", "-db", db, "-label", "me", "-dn", "CN=again", "-file", dir + "/x.csr"}, TRMKM_ERR_ALREADY_EXISTS},
      {{"selfsign", "-db", db, "-label", "x", "-dn", "no dn"}, TRMKM_ERR_BAD_PARAMETER},
      {{"sign", "-db", db, "-label", "me", "-file", dir + "/me.csr", "-target", dir + "/x.pem"},
       TRMKM_ERR_BAD_PARAMETER},
      // bob's certificate does not belong to the waiting key "me".
      {{"import", "-db", db, "-label", "me", "-file", pki.dir + "/bob.pem"}, TRMKM_ERR_BAD_PARAMETER},
      {{"import", "-db", db, "-label", "none", "-file", pki.dir + "/bob.pem"}, TRMKM_ERR_LABEL_NOT_FOUND},
      {{"add", "-db", db, "-label", "me", "-file", pki.dir + "/ca.pem"}, TRMKM_ERR_ALREADY_EXISTS},
      {{"add", "-db", db, "-label", "x", "-file", dir + "/me.csr"}, TRMKM_ERR_KDB_CORRUPT},
      {{"list", "-db", db, "-stashed"}, TRMKM_ERR_STASH_NOT_FOUND},
      {{"list", "-db", dir + "/missing"}, TRMKM_ERR_KDB_NOT_FOUND},
      {{"frobnicate", "-db", db}, TRMKM_ERR_BAD_PARAMETER},
      {{"list"}, TRMKM_ERR_BAD_PARAMETER},
  };
  for (const auto &c : cases) {
    std::string err;
    EXPECT_EQ(keytool(c.args, nullptr, &err), c.rc) << c.args[0] << ": " << err;
    // Each refusal must also explain itself on the error stream.
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(read_bytes(db + ".kdb"), before);
  EXPECT_FALSE(fs::exists(dir + "/x.pem"));
  // No temporary file may stay behind after a refused command.
  for (const auto &entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(KeyTool, PasswordFromEnvironmentOrInput) {
  // Fetched before the variable is set: the first call may build the databases through keytool(),
  // which would overwrite the wrong password with the right one. For the same reason the test
  // calls run_keytool directly.
  const std::string db = TestPki::get().alice;
  setenv("TRM_KDB_PASSWORD", "not the password", 1);
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(trm::run_keytool({"list", "-db", db}, in, out, err), TRMKM_ERR_BAD_PASSWORD);
  EXPECT_TRUE(out.str().empty());
  // Without the variable the password is the first line of standard input.
  unsetenv("TRM_KDB_PASSWORD");
  std::istringstream typed(std::string(kPassword) + "\n");
  EXPECT_EQ(trm::run_keytool({"list", "-db", db}, typed, out, err), TRMKM_OK);
  EXPECT_NE(out.str().find("alice"), std::string::npos);
}

// The program itself, started the way scripts start it; the password comes from the stash.
int run_program(std::vector<std::string> args) {
  args.insert(args.begin(), TRM_TEST_KEYTOOL);
  return tsxr_test::run_process(args);
}

TEST(KeyTool, ProgramReportsThroughItsExitCode) {
  const TestPki &pki = TestPki::get();
  // Must follow TestPki::get(), since keytool() leaves the variable set; otherwise the run without
  // a stash could find the password there.
  unsetenv("TRM_KDB_PASSWORD");
  EXPECT_EQ(run_program({"list", "-db", pki.alice, "-stashed"}), TRMKM_OK);
  EXPECT_EQ(run_program({"list", "-db", pki.alice}), TRMKM_ERR_BAD_PASSWORD);  // empty standard input
  EXPECT_EQ(run_program({}), TRMKM_ERR_BAD_PARAMETER);
}

TEST(KeyTool, ImportsKeyAndCertificateFiles) {
  // A key and certificate made elsewhere, as PEM files, go in under a new label.
  const TestPki &pki = TestPki::get();
  std::string dir = scratch_dir("import-files");
  trm::EvpPkeyPtr key = trm::generate_rsa_key();
  ASSERT_TRUE(key);
  trm::X509NamePtr name = trm::dn_to_name(*trm::parse_dn("CN=outside"));
  // The same key is certified and signs, and no issuer certificate is given, so the result is
  // self-signed.
  trm::X509Ptr cert = trm::issue_certificate(name.get(), key.get(), nullptr, key.get(), 10, false);
  ASSERT_TRUE(cert);
  {
    // The inner block closes both files before the key tool reads them; until then part of the
    // text may still sit in the stdio buffers.
    std::unique_ptr<FILE, int (*)(FILE *)> k(std::fopen((dir + "/k.pem").c_str(), "w"), std::fclose);
    std::unique_ptr<FILE, int (*)(FILE *)> c(std::fopen((dir + "/c.pem").c_str(), "w"), std::fclose);
    // Without a cipher the key is written unencrypted, so the import needs no passphrase for it.
    ASSERT_TRUE(PEM_write_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr));
    ASSERT_TRUE(PEM_write_X509(c.get(), cert.get()));
  }
  std::string db = dir + "/db";
  ASSERT_EQ(keytool({"create", "-db", db}), 0);
  // The key does not belong to alice's certificate.
  EXPECT_EQ(keytool({"import", "-db", db, "-label", "a", "-file", pki.dir + "/alice.pem", "-key", dir + "/k.pem"}),
            TRMKM_ERR_BAD_PARAMETER);
  ASSERT_EQ(keytool({"import", "-db", db, "-label", "mine", "-file", dir + "/c.pem", "-key", dir + "/k.pem"}), 0);
  std::string out;
  ASSERT_EQ(keytool({"list", "-db", db}, &out), 0);
  // A search limited to position 0 matches only at the very start, so nothing may be listed ahead
  // of "mine", not even a leftover of the refused import "a".
  EXPECT_EQ(out.rfind("mine\tkey cert -\tCN=outside\t", 0), 0u) << out;
}

}  // namespace
}  // namespace trm_test
