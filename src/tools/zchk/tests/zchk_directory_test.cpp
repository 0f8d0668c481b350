// The checks that talk to servers, against the test directory server (TSXR_SLAPD_DIR): the
// object-space walk after an administrator login, the PKI directory, and the mapping of a
// key's certificate to a user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "toolkit_fixture.h"
#include "tools/zchk/objsp.h"
#include "tools/zchk/tests/zchk_directory_support.h"
#include "tsxr_test_directory.h"
#include "tsxr_test_ports.h"
#include "tsxr_test_slapd.h"

namespace {

using zchk_test::Console;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The findings (lines with a message id) of a transcript, in order.
std::vector<std::string> findings(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    // The last line may lack a line break; find then gives npos, the rest of the text is taken and
    // the loop ends after it.
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only a line that starts with the prefix counts, so an id quoted inside a line is passed
    // over. Ten characters are the whole id: "KLXDZ3702W   Extended..." gives "KLXDZ3702W".
    if (line.rfind("KLXD", 0) == 0) out.push_back(line.substr(0, 10));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The rows pin down three rules. A name is valid only at its level: PKI-system passes for the
// product and is a bad name for a queue manager. Names and algorithm values ignore case, as in
// "pki-sig-algorithm" with "Sha1". In a recipient DN, only the attribute names must be upper case:
// "CN=Smith,ou=Sales" fails on its second part, while "CN=Smith\, john;O=shop" passes, because the
// escaped comma belongs to the value and a semicolon also separates parts.
TEST(CheckerAttributes, ValidationTable) {
  struct Case {
    int level;
    // Either pointer may be null; the last two rows expect ZCHK_ATTR_MISSING for that.
    const char *name, *value;
    int result;
  } cases[] = {
      {ZCHK_LEVEL_PRODUCT, "PKI-system", "veld", ZCHK_ATTR_VALID},
      {ZCHK_LEVEL_PRODUCT, "PKI-system", "OTHER", ZCHK_ATTR_BAD_VALUE},
      {ZCHK_LEVEL_PRODUCT, "PKI-sig-algorithm", "md2", ZCHK_ATTR_BAD_VALUE},
      {ZCHK_LEVEL_PRODUCT, "pki-sig-algorithm", "Sha1", ZCHK_ATTR_VALID},
      {ZCHK_LEVEL_PRODUCT, "Q-enc-strength", "aes256", ZCHK_ATTR_VALID},
      {ZCHK_LEVEL_PRODUCT, "PKI-enc-strength", "AES512", ZCHK_ATTR_BAD_VALUE},
      {ZCHK_LEVEL_PRODUCT, "Qname-resolution", "Remote", ZCHK_ATTR_VALID},
      {ZCHK_LEVEL_PRODUCT, "Q-recipients", "CN=x", ZCHK_ATTR_BAD_NAME},
      {ZCHK_LEVEL_QMGR, "Error-handling-Q", "anything at all", ZCHK_ATTR_VALID},
      {ZCHK_LEVEL_QMGR, "PKI-system", "VELD", ZCHK_ATTR_BAD_NAME},
      {ZCHK_LEVEL_QUEUE, "Q-recipients", "cn=Clerk,o=Shop", ZCHK_ATTR_LOWERCASE_DN},
      {ZCHK_LEVEL_QUEUE, "Q-recipients", "CN=Clerk,O=Shop", ZCHK_ATTR_VALID},
      {ZCHK_LEVEL_QUEUE, "Q-recipients", "CN=Clerk, O=Shop", ZCHK_ATTR_VALID},
      {ZCHK_LEVEL_QUEUE, "Q-recipients", "CN=Smith\\, John,O=Shop", ZCHK_ATTR_VALID},
      {ZCHK_LEVEL_QUEUE, "Q-recipients", "CN=Smith\\, john;O=shop", ZCHK_ATTR_VALID},
      {ZCHK_LEVEL_QUEUE, "Q-recipients", "CN=Smith,ou=Sales", ZCHK_ATTR_LOWERCASE_DN},
      {ZCHK_LEVEL_QUEUE, "Q-sig-algorithm", "MD2", ZCHK_ATTR_BAD_VALUE},
      {ZCHK_LEVEL_QUEUE, "Q-enc-strength", "weak", ZCHK_ATTR_VALID},
      {ZCHK_LEVEL_QUEUE, "Error-handling-Q", "Q", ZCHK_ATTR_BAD_NAME},
      {ZCHK_LEVEL_QUEUE, nullptr, "x", ZCHK_ATTR_MISSING},
      {ZCHK_LEVEL_QUEUE, "Q-recipients", nullptr, ZCHK_ATTR_MISSING},
  };
  for (const auto &c : cases)
    EXPECT_EQ(checker_validate_attribute(c.level, c.name, c.value), c.result)
        << c.level << " " << (c.name ? c.name : "(none)") << " = " << (c.value ? c.value : "(none)");
}

class CheckerObjectSpace : public zchk_test::DirectoryTest {};

// Builds one tree with a mix of good and bad objects and walks it twice, quietly and verbosely.
// The expected ids are in walk order, so adding, renaming or moving an object can change the list
// as well as the count.
TEST_F(CheckerObjectSpace, WalkReportsEachObjectsFindings) {
  Admin admin = login();
  ASSERT_TRUE(admin.ok());
  // Two findings come from here: md2 is not an accepted value, and Q-recipients is not a name for
  // this level. "Sha1" passes because case is ignored.
  admin.object(
      "/TSXR",
      {{"PKI-system", "VELD"}, {"PKI-sig-algorithm", "md2"}, {"Q-sig-algorithm", "Sha1"}, {"Q-recipients", "CN=X"}});
  admin.object("/TSXR/Queue");
  admin.object("/TSXR/Queue/QM0");
  // The same key twice is intended, which is why attributes are passed as a list of pairs and not
  // as a map.
  admin.object("/TSXR/Queue/QM1", {{"Error-handling-Q", "ERR1"}, {"Error-handling-Q", "ERR2"}});
  // Queues below without a POP of their own take this one over: ZNORECIP is later reported as set
  // to privacy although nothing is attached to it.
  admin.pop("/TSXR/Queue/QM1", "privacy");
  admin.object("/TSXR/Queue/QM1/LOWER", {{"Q-recipients", "cn=Clerk,o=Shop"}});
  // The backslash keeps the comma inside the CN value, so this queue yields no finding, and the
  // transcript shows the value with its backslash.
  admin.object("/TSXR/Queue/QM1/SMITH", {{"Q-recipients", "CN=Smith\\, John,O=Shop"}, {"Q-enc-strength", "AES128"}});
  admin.object("/TSXR/Queue/QM1/UPPER", {{"Q-recipients", "CN=Clerk, O=Shop"}});
  // The recipient is there so that the unknown name is this queue's only finding; without one it
  // would also be reported for privacy without recipients, as ZNORECIP is.
  admin.object("/TSXR/Queue/QM1/ZBADNAME", {{"Colour", "red"}, {"Q-recipients", "CN=A"}});
  admin.object("/TSXR/Queue/QM1/ZNORECIP");
  admin.object("/TSXR/Queue/QM1/ZOWNPOP");
  // Its own POP takes precedence over the queue manager's privacy, so a queue without recipients
  // gives no finding here.
  admin.pop("/TSXR/Queue/QM1/ZOWNPOP", "none");
  // The entry causes no finding; it is there for the "clerk : ([TSXR]E)" line checked below.
  admin.acl("/TSXR/Queue/QM1/UPPER", "clerk", "[TSXR]E");

  Console console(false);
  checker_check_object_space(admin.context());
  std::string text = console.text();
  // The first two ids belong to "/TSXR", and the last three to LOWER, ZBADNAME and ZNORECIP.
  // SMITH, UPPER and ZOWNPOP are correct and must not appear.
  EXPECT_EQ(findings(text), (std::vector<std::string>{"KLXDZ3702W", "KLXDZ3701W", "KLXDZ3707W", "KLXDZ3700W",
                                                      "KLXDZ3722E", "KLXDZ3701W", "KLXDZ3709W"}))
      << text;
  EXPECT_TRUE(has(text,
                  "KLXDZ3702W   Extended attribute 'PKI-sig-algorithm' for object '/TSXR' is assigned an "
                  "invalid value 'md2'."));
  EXPECT_TRUE(has(text, "KLXDZ3701W   Extended attribute 'Q-recipients' is invalid for object '/TSXR'."));
  EXPECT_TRUE(has(text,
                  "KLXDZ3722E   The program found queue object '/TSXR/Queue/QM1/LOWER' has lowercase attribute "
                  "names for Q-recipient Distinguished Name 'cn=Clerk,o=Shop'"));
  EXPECT_TRUE(has(text, "KLXDZ3701W   Extended attribute 'Colour' is invalid for object '/TSXR/Queue/QM1/ZBADNAME'."));
  EXPECT_TRUE(has(text, "KLXDZ3709W   Quality of protection for queue '/TSXR/Queue/QM1/ZNORECIP' is set to privacy"));
  // Without -verbose the names, values and ACL entries show; headings and ids only in the log.
  EXPECT_TRUE(has(text, "\t\tPKI-system\t\nVELD\n\n"));
  EXPECT_TRUE(has(text, "/TSXR/Queue/QM1/SMITH\nQ-recipients\nCN=Smith\\, John,O=Shop\nQ-enc-strength\nAES128\n"))
      << text;
  EXPECT_TRUE(has(text, "\t\tclerk : ([TSXR]E)\n"));
  EXPECT_FALSE(has(text, "extended attributes"));
  EXPECT_FALSE(has(text, "POP ID"));
  // The program's own counter agrees with the seven ids listed above, warnings and errors alike.
  EXPECT_EQ(g_zchk.count, 7);

  Console verbose(true);
  checker_check_object_space(admin.context());
  std::string all = verbose.text();
  EXPECT_TRUE(has(all, "List of queues for Queue Manager '/TSXR/Queue/QM1'."));
  EXPECT_TRUE(has(all, "\n\textended attributes\n"));
  EXPECT_TRUE(has(all, "\tPOP Quality of privacy\n"));
  // Only the ids are compared, so the extra headings of the verbose run do not matter.
  EXPECT_EQ(findings(all), findings(text)) << "-verbose adds no findings";
}

// Two stages on one session: without "/TSXR/Queue" the walk ends with a single finding, and once
// the container exists but is empty the finding is a different one. PKI-system has a valid value,
// so "/TSXR" adds nothing of its own.
TEST_F(CheckerObjectSpace, MissingContainerStopsTheWalk) {
  Admin admin = login();
  ASSERT_TRUE(admin.ok());
  admin.object("/TSXR", {{"PKI-system", "VELD"}});
  Console console(false);
  checker_check_object_space(admin.context());
  EXPECT_EQ(findings(console.text()), std::vector<std::string>{"KLXDZ3705W"}) << console.text();
  EXPECT_TRUE(console.has("KLXDZ3705W   Error in getting '/TSXR/Queue' object from protected object space."));

  admin.object("/TSXR/Queue");
  Console empty(false);
  checker_check_object_space(admin.context());
  EXPECT_EQ(findings(empty.text()), std::vector<std::string>{"KLXDZ3706W"}) << empty.text();
}

class CheckerPkiDirectory : public zchk_test::DirectoryTest {
 protected:
  // Starts from a fresh structure, so no field of an earlier call survives. The given port goes
  // into the slot that ssl selects and the other slot gets the usual LDAP or LDAPS port, so a
  // check that read the wrong slot would miss the test server. Returns 0 when the directory
  // answers and 1 when it does not.
  int check(const std::string &port, bool ssl, const std::string &keyfile) {
    g_zchk.pki = ZchkPkiDirectory{};
    ZchkPkiDirectory &pki = g_zchk.pki;
    pki.host = "127.0.0.1";
    pki.port = ssl ? "389" : port;
    pki.ssl_port = ssl ? port : "636";
    pki.ssl = ssl;
    pki.keyfile = keyfile;
    pki.bind_dn = slapd.manager_dn;
    pki.bind_pwd = slapd.manager_pwd;
    return checker_check_pki_ldap();
  }
};

// Each block has its own Console, so the exact comparisons see the output of one check only.
TEST_F(CheckerPkiDirectory, AnswersRefusalsAndWrongCertificates) {
  {
    Console console;
    EXPECT_EQ(check(std::to_string(slapd.port), false, ""), 0);
    EXPECT_EQ(console.text(), "");
  }
  {
    Console console;
    EXPECT_EQ(check(std::to_string(slapd.ldaps_port), true, slapd.ca_pem().string()), 0) << console.text();
  }
  {
    Console console;
    // Port and login are those of the block before; only the CA file differs, so the failure can
    // come only from verifying the server's certificate.
    EXPECT_EQ(check(std::to_string(slapd.ldaps_port), true, slapd.other_ca_pem().string()), 1);
    EXPECT_EQ(console.text(),
              "KLXDZ3551W   The program cannot initialize the SSL connection with PKI LDAP server "
              "'127.0.0.1'.\n")
        << "a server whose certificate the CA does not vouch for";
  }
  {
    Console console;
    // A CA file that cannot be read ends in the same message as a certificate that does not
    // verify.
    EXPECT_EQ(check(std::to_string(slapd.ldaps_port), true, "/nonexistent/ca.pem"), 1);
    EXPECT_TRUE(console.has("KLXDZ3551W"));
  }
  {
    Console console;
    // Nothing is expected to listen on port 1, so the connection itself fails.
    EXPECT_EQ(check("1", false, ""), 1);
    EXPECT_EQ(console.text(), "KLXDZ3552W   The program cannot connect to PKI LDAP server '127.0.0.1'.\n");
  }
  {
    Console console;
    // Filled by hand because check() puts in the right password. The server is reachable here, so
    // the connect message also covers a refused login.
    g_zchk.pki = ZchkPkiDirectory{};
    g_zchk.pki.host = "127.0.0.1";
    g_zchk.pki.port = std::to_string(slapd.port);
    g_zchk.pki.bind_dn = slapd.manager_dn;
    g_zchk.pki.bind_pwd = "not the password";
    EXPECT_EQ(checker_check_pki_ldap(), 1);
    EXPECT_TRUE(console.has("KLXDZ3552W")) << "a refused bind";
  }
}

// The kernel completes the connection from the backlog although accept is never called, so the
// client connects and then waits for a reply. Only a time limit in the check lets this test end.
TEST_F(CheckerPkiDirectory, ServerThatNeverAnswersIsGivenUpAfterTheTimeout) {
  // A listener that accepts connections into its backlog and never answers.
  int sock = tsxr_test::bound_loopback_socket();
  ASSERT_EQ(listen(sock, 4), 0);
  Console console;
  EXPECT_EQ(check(std::to_string(tsxr_test::bound_port(sock)), false, ""), 1);
  EXPECT_EQ(console.text(), "KLXDZ3552W   The program cannot connect to PKI LDAP server '127.0.0.1'.\n");
  // Closed only after the check, since closing earlier would turn the silence into a refused
  // connection.
  close(sock);
}

class CheckerCertificateMapping : public zchk_test::DirectoryTest {};

// A first run finds the user for a certificate; a second, with the user removed, shows the name in
// the form it was built. Together they show that the match came from the comma form.
TEST_F(CheckerCertificateMapping, SubjectIsMappedWithTheCommaFormRetried) {
  // The process id keeps the entry apart from those of other runs against the same directory.
  std::string cn = "clerk-" + std::to_string(getpid());
  std::string keys = trm_test::scratch_dir(cn);
  ASSERT_EQ(trm_test::keytool({"create", "-db", keys + "/clerk", "-stash"}), 0);
  // The subject must be the same text as the one given to add_user below, or the lookup has
  // nothing to match.
  ASSERT_EQ(trm_test::keytool({"selfsign", "-db", keys + "/clerk", "-label", "Clerk Key", "-dn",
                               "CN=" + cn + ",OU=Sales,O=Shop,C=ZZ", "-days", "30"}),
            0);
  tsxr_test::DirectoryManager directory(slapd);
  ASSERT_TRUE(directory.bound());
  std::string user = directory.add_user(cn, "cn=" + cn + ",o=shop", "CN=" + cn + ",OU=Sales,O=Shop,C=ZZ");
  // Both rows name the same key database without a file extension; the second asks for a label
  // that was not created, to get an error beside the success.
  inst.write("etc/map.conf", "clerk, " + keys +
                                 "/clerk, Clerk Key\n"
                                 "other, " +
                                 keys + "/clerk, no such label\n");
  Console console;
  // Must come before g_zchk.mapping_file is read, and is called again after the second Console is
  // made. Reading the mapping file then has to precede the check of its key databases.
  inst.use_paths();
  ASSERT_EQ(checker_read_mapping_file(g_zchk.mapping_file.c_str()), 0);
  checker_check_key_databases(g_zchk.mapping_file.c_str());
  EXPECT_TRUE(console.has("KLXDZ3619I   PKI Sender label 'Clerk Key', DN 'CN=" + cn +
                          ",OU=Sales,O=Shop,C=ZZ'  maps to "
                          "Norvane Kestova Tessaral user 'cn=" +
                          cn + ",o=shop'."))
      << console.text();
  EXPECT_TRUE(console.has("KLXDZ3610E   PKI Sender label 'no such label'"));
  // Only the missing label counts; the successful mapping is information.
  EXPECT_EQ(g_zchk.count, 1);
  // The entries of the first read are released before the file is read again.
  checker_free_mappings();

  // Key database and mapping file stay as they are, so the missing user is the only difference
  // from the first run.
  directory.remove(user);
  Console unmapped;
  inst.use_paths();
  ASSERT_EQ(checker_read_mapping_file(g_zchk.mapping_file.c_str()), 0);
  checker_check_key_databases(g_zchk.mapping_file.c_str());
  // Semicolons stand between the later parts here, while the directory entry had commas
  // throughout.
  EXPECT_TRUE(unmapped.has("KLXDZ3618E   The program could NOT find PKI label 'Clerk Key', DN 'CN=" + cn +
                           ",OU=Sales;O=Shop;C=ZZ' mapped"))
      << "the name as built is shown\n"
      << unmapped.text();
}

}  // namespace
