// The daemon's settings: reading the three files (and the registry on old runtime levels),
// the checks, and the settings record built from them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "config/orsk_settings.h"
#include "config/tsxr_compat.h"
#include "trace/tsxr_svc.h"
#include "tsxr_test_registry.h"
#include "xreg.h"
#include "xreg_sandbox.h"

namespace {

using tsxr_test::set_string;

// Seven lines ending in a newline, so tests can append further stanzas directly; the line number
// expected in the broken-file test depends on this count.
const char kLdap[] =
    "[ldap]\nenabled = yes\nhost = ldap.example\nport = 3389\nssl-enabled = nossl\nbind-dn = cn=root\n"
    "bind-pwd = secret\n";
// Ends inside the tsxr stanza, so an entry appended right after it belongs to that stanza.
const char kTsxr[] = "[tsxr]\ntsxr_port = 7101-7103\n";
const char kTsConf[] = "[ssl]\nssl-keyfile = /keys/ts.kdb\nssl-keyfile-stash = /keys/ts.sth\n";

// Holds both ends of the path a setting takes: values_ receives the text read from the files, and
// record_ is built from it. Tests change one input after reset() and run load(), or call a single
// stage to see where a fault is reported.
class Settings : public RegistrySandbox {
 protected:
  void SetUp() override {
    RegistrySandbox::SetUp();
    reset();
  }
  // Defaults everywhere and the three files as complete settings.
  void reset() {
    orsk_settings_defaults(&values_);
    orsk_settings_record_defaults(&record_);
    // Only the stanza header: the directory settings these tests expect come from the ldap stanza
    // of tsxrazn.conf.
    set_file(ORSK_FILE_LDAP_CONF, "ldap.conf", "[ldap]\n");
    set_file(ORSK_FILE_TS_CONF, "ts.conf", kTsConf);
    set_file(ORSK_FILE_TSXRAZN_CONF, "tsxrazn.conf", std::string(kLdap) + kTsxr);
  }
  void TearDown() override {
    // One test locates a runtime, and its level changes where the server settings are read from,
    // so it must not carry over to the next test.
    tsxr_free_ts_runtime();
    RegistrySandbox::TearDown();
  }
  void set_file(int index, const char *name, const std::string &text) {
    std::string path = (sandbox_ / name).string();
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything reads it. An existing file is replaced, which lets a test override what reset()
    // wrote.
    std::ofstream(path) << text;
    snprintf(values_.files[index], sizeof values_.files[index], "%s", path.c_str());
  }
  // Reads, checks and assigns; the first non-zero result, or 0.
  tsxr_u32 load() {
    // Each stage runs only if the one before returned 0, so refused values are never assigned to
    // record_.
    if (int rc = orsk_config_read_settings(&values_)) return static_cast<tsxr_u32>(rc);
    if (tsxr_u32 rc = orsk_config_verify_sniff_values(&values_)) return rc;
    return static_cast<tsxr_u32>(orsk_config_assign_sniff_values(&values_, &record_));
  }

  SniffValues values_;
  ConfigSettings record_;
};

TEST_F(Settings, CompleteFilesGiveTheRecord) {
  ASSERT_EQ(load(), 0u);
  EXPECT_EQ(record_.registry_type, 0);
  EXPECT_STREQ(record_.ldap.host, "ldap.example");
  EXPECT_STREQ(record_.ldap.port, "3389");
  EXPECT_EQ(record_.ldap.ssl, 0);
  EXPECT_EQ(record_.ldap.keyfile, nullptr);
  EXPECT_STREQ(record_.ldap.bind_dn, "cn=root");
  EXPECT_STREQ(record_.ldap.bind_pwd, "secret");
  EXPECT_STREQ(record_.port_range, "7101-7103");
  // None of the three files names an interval, so this is the default; the same holds for the
  // accelerator and the two crypto modes below.
  EXPECT_STREQ(record_.cache_interval, "20000000");
  EXPECT_STREQ(record_.ssl_keyfile, "/keys/ts.kdb");
  EXPECT_STREQ(record_.ssl_keyfile_stash, "/keys/ts.sth");
  EXPECT_EQ(record_.accelerator_id, ORSK_ACCEL_NONE);
  EXPECT_EQ(record_.ybc_mode, 0);
  EXPECT_EQ(record_.rsa_blinding, 1);
  // No PKI directory: its record keeps the initial contents.
  EXPECT_EQ(record_.pki.host, nullptr);
  EXPECT_STREQ(record_.pki.port, "443");
  EXPECT_STREQ(record_.pki.ssl_port, "636");
  EXPECT_STREQ(record_.pki.bind_dn, "tansy");
  EXPECT_STREQ(record_.pki.bind_pwd, "tansy");
}

// One tsxrazn.conf per case; ok says whether the whole load succeeds.
struct Case {
  const char *name;
  std::string tsxrazn;
  bool ok;
  // Called only for rows with ok set; null where the outcome of the load is all that matters.
  void (*check)(const ConfigSettings &);
};

TEST_F(Settings, DerivedValuesAndChecks) {
  const std::string ldap_ssl_off_upper =
      "[ldap]\nenabled = yes\nhost = h\nport = 389\nssl-enabled = NoSSL\nbind-dn = d\nbind-pwd = p\n";
  // Each row is a complete tsxrazn.conf. Only nossl, in any case, turns SSL off by its text: "no"
  // turns it on, and that row fails for want of a key file. The password rows have no ssl-enabled
  // entry, and the one with 127 characters loads without a key file, so an absent entry must leave
  // SSL off. A clear password may have 127 characters but not 128, and one given twice is refused
  // rather than the first or last being taken.
  const Case cases[] = {
      {"nossl in any case turns SSL off", ldap_ssl_off_upper + kTsxr, true,
       [](const ConfigSettings &s) { EXPECT_EQ(s.ldap.ssl, 0); }},
      {"any other text turns SSL on and needs the key file",
       "[ldap]\nenabled = yes\nhost = h\nport = 389\nssl-enabled = no\nbind-dn = d\nbind-pwd = p\n" +
           std::string(kTsxr),
       false, nullptr},
      {"SSL with a key file",
       "[ldap]\nenabled = yes\nhost = h\nport = 389\nssl-enabled = ssl\nssl-keyfile = k.kdb\nssl-port = 636\nbind-dn = "
       "d\n"
       "bind-pwd = p\n" +
           std::string(kTsxr),
       true,
       [](const ConfigSettings &s) {
         EXPECT_EQ(s.ldap.ssl, 1);
         EXPECT_STREQ(s.ldap.keyfile, "k.kdb");
         EXPECT_STREQ(s.ldap.ssl_port, "636");
       }},
      {"empty host", "[ldap]\nenabled = yes\nhost =\nport = 389\nbind-dn = d\nbind-pwd = p\n" + std::string(kTsxr),
       false, nullptr},
      {"no bind password", "[ldap]\nenabled = yes\nhost = h\nport = 389\nbind-dn = d\n" + std::string(kTsxr), false,
       nullptr},
      {"bind password given twice",
       "[ldap]\nenabled = yes\nhost = h\nport = 389\nbind-dn = d\nbind-pwd = p\nbind-pwd = q\n" + std::string(kTsxr),
       false, nullptr},
      {"clear password of 127 characters",
       "[ldap]\nenabled = yes\nhost = h\nport = 389\nbind-dn = d\nbind-pwd = " + std::string(127, 'p') + "\n" + kTsxr,
       true, [](const ConfigSettings &s) { EXPECT_EQ(std::string(s.ldap.bind_pwd), std::string(127, 'p')); }},
      {"clear password of 128 characters",
       "[ldap]\nenabled = yes\nhost = h\nport = 389\nbind-dn = d\nbind-pwd = " + std::string(128, 'p') + "\n" + kTsxr,
       false, nullptr},
      {"accelerator in lower case", std::string(kLdap) + kTsxr + "acceleratorid = ncipher_nf\n", true,
       [](const ConfigSettings &s) { EXPECT_EQ(s.accelerator_id, ORSK_ACCEL_NCIPHER_NF); }},
      {"second accelerator", std::string(kLdap) + kTsxr + "acceleratorid = RAINBOW_CS\n", true,
       [](const ConfigSettings &s) { EXPECT_EQ(s.accelerator_id, ORSK_ACCEL_RAINBOW_CS); }},
      {"unknown accelerator", std::string(kLdap) + kTsxr + "acceleratorid = none\n", false, nullptr},
      {"crypto modes", std::string(kLdap) + kTsxr + "YBC-mode = ON\nRSA-blinding = OFF\n", true,
       [](const ConfigSettings &s) {
         // Both values are the opposite of the defaults, 0 and 1, so the check cannot pass unless
         // the entries were really read.
         EXPECT_EQ(s.ybc_mode, 1);
         EXPECT_EQ(s.rsa_blinding, 0);
       }},
      {"PKI directory with its own password",
       std::string(kLdap) + "[pkildap]\nhost = pki.example\nbind-dn = cn=pki\nbind-pwd = pkisecret\n" + kTsxr, true,
       [](const ConfigSettings &s) {
         EXPECT_STREQ(s.pki.host, "pki.example");
         // Once a PKI host is given, a missing port becomes 389; the 443 of the initial record
         // remains only when there is no PKI directory.
         EXPECT_STREQ(s.pki.port, "389");
         EXPECT_STREQ(s.pki.bind_pwd, "pkisecret");
         // Both stanzas use the key bind-pwd, so this makes sure that the PKI password did not
         // replace the directory's own.
         EXPECT_STREQ(s.ldap.bind_pwd, "secret");
       }},
      {"PKI directory without bind DN", std::string(kLdap) + "[pkildap]\nhost = pki.example\nbind-pwd = x\n" + kTsxr,
       false, nullptr},
      {"PKI directory with an empty host", std::string(kLdap) + "[pkildap]\nhost =\n" + kTsxr, true,
       [](const ConfigSettings &s) { EXPECT_EQ(s.pki.host, nullptr); }},
      {"tsxr stanza without the port range", std::string(kLdap) + "[tsxr]\nacceleratorid =\n", false, nullptr},
      {"value longer than its buffer", std::string(kLdap) + "[tsxr]\ntsxr_port = " + std::string(30, '1') + "\n", false,
       nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what the previous row left in values_ and record_; it also rewrites tsxrazn.conf, so
    // the row's own text has to be written after it.
    reset();
    set_file(ORSK_FILE_TSXRAZN_CONF, "tsxrazn.conf", c.tsxrazn);
    // Compares success only; which stage refused the row is not checked.
    EXPECT_EQ(load() == 0, c.ok);
    if (c.ok && c.check) c.check(record_);
  }
}

TEST_F(Settings, RegistryTypeFollowsEnabled) {
  set_file(ORSK_FILE_TSXRAZN_CONF, "tsxrazn.conf",
           "[ldap]\nenabled = no\nhost = h\nport = 389\nbind-dn = d\nbind-pwd = p\n" + std::string(kTsxr));
  ASSERT_EQ(load(), 0u);
  // enabled = no gives type 1, and the host h from the file is then not carried into the record.
  EXPECT_EQ(record_.registry_type, 1);
  EXPECT_EQ(record_.ldap.host, nullptr);  // left for the caller to refuse
}

// A file that cannot be read to its end is reported with what is wrong and where, not as
// the entries behind the fault being missing.
TEST_F(Settings, BrokenFileIsReportedWithItsFaultAndLine) {
  int st = 0;
  // The messages are read back from captured stderr. Each test that starts the service this way
  // also unregisters it at its end.
  tsxr_svc_init(nullptr, &st);
  set_file(ORSK_FILE_TSXRAZN_CONF, "tsxrazn.conf", std::string(kLdap) + "[tsxr\ntsxr_port = 7101-7103\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(orsk_config_read_settings(&values_), 1);
  std::string log = testing::internal::GetCapturedStderr();
  tsxr_svc_unregister_all();
  EXPECT_NE(log.find("KLXDD0233E"), std::string::npos) << log;
  EXPECT_NE(log.find((sandbox_ / "tsxrazn.conf").string() + " has an error at line 8: No terminating bracket"),
            std::string::npos)
      << log;
  // The port range does stand in the file, so reporting it as missing would send the reader after
  // the wrong error.
  EXPECT_EQ(log.find("tsxr_port not found"), std::string::npos) << log;
}

// A value wider than its field stops the start with the key, the stanza and the file named.
TEST_F(Settings, ValueWiderThanItsFieldIsReportedWithKeyStanzaAndFile) {
  int st = 0;
  tsxr_svc_init(nullptr, &st);
  set_file(ORSK_FILE_TSXRAZN_CONF, "tsxrazn.conf",
           std::string(kLdap) + kTsxr + "acceleratorid = " + std::string(40, 'x') + "\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(orsk_config_read_settings(&values_), 1);
  std::string log = testing::internal::GetCapturedStderr();
  tsxr_svc_unregister_all();
  // The limit in the message is the field size less one byte for the terminating null, taken from
  // the field itself so that the test follows a change of its size.
  std::string expected = "KLXDD0234E   The value of acceleratorid in stanza tsxr of " +
                         (sandbox_ / "tsxrazn.conf").string() + " is longer than " +
                         std::to_string(sizeof values_.accelerator_id - 1) + " characters.";
  EXPECT_NE(log.find(expected), std::string::npos) << log;
}

// tsxr-cache-interval has one reading for every cache: decimal seconds up to the largest
// 32-bit signed number; anything else stops the start with the value and where it is named.
TEST_F(Settings, CacheIntervalIsWholeSecondsWithinRangeOrRefused) {
  // Hides the Case used by the table test above. The rows sit on both sides of the limit:
  // 2147483647 is accepted and 2147483648 refused. 4294967396 is 2^32 + 100, which would pass as
  // 100 if it were cut to 32 bits. Signs, trailing letters, exponents, hexadecimal and empty text
  // are refused too.
  struct Case {
    const char *text;
    int64_t seconds;  // -1: refused
  } const cases[] = {
      {"0", 0},           {"100", 100},       {"2147483647", 2147483647}, {"2147483648", -1},
      {"4294967396", -1}, {"-5", -1},         {"+5", -1},                 {"12abc", -1},
      {"1e6", -1},        {"0x10", -1},       {"", -1},
  };
  int st = 0;
  tsxr_svc_init(nullptr, &st);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects -7, so a parser that reports success without storing a number fails the
    // comparison below.
    int64_t parsed = -7;
    EXPECT_EQ(orsk_settings_parse_interval(c.text, &parsed), c.seconds >= 0 ? 1 : 0);
    if (c.seconds >= 0) {
      EXPECT_EQ(parsed, c.seconds);
    }

    // The same text now goes through a whole load, to show that the settings path agrees with the
    // parser called on its own.
    reset();
    set_file(ORSK_FILE_TSXRAZN_CONF, "tsxrazn.conf",
             std::string(kLdap) + kTsxr + "tsxr-cache-interval = " + c.text + "\n");
    testing::internal::CaptureStderr();
    tsxr_u32 rc = load();
    // Taken before any check, so that capturing has ended on both branches and a failure can print
    // the log.
    std::string log = testing::internal::GetCapturedStderr();
    if (c.seconds >= 0) {
      EXPECT_EQ(rc, 0u) << log;
      // The record keeps the interval as the text from the file, not as a number.
      EXPECT_STREQ(record_.cache_interval, c.text);
    } else {
      EXPECT_EQ(rc, ORSK_SETTINGS_NOT_INITIALIZED);
      // The value is quoted as it was given; for the empty row the message therefore has two
      // spaces between "value" and "of".
      EXPECT_NE(log.find("KLXDD0235E   The value " + std::string(c.text) + " of tsxr-cache-interval in stanza tsxr of " +
                         (sandbox_ / "tsxrazn.conf").string()),
                std::string::npos)
          << log;
    }
  }
  tsxr_svc_unregister_all();
}

// What stands as a settings file without being a regular one (a FIFO, a link to an endless
// device) stops the reading at once, named, before anything else could wait on it.
TEST_F(Settings, SettingsFileThatIsNoRegularFileStopsTheReading) {
  int st = 0;
  tsxr_svc_init(nullptr, &st);
  const std::string fifo = (sandbox_ / "fifo.conf").string(), zero = (sandbox_ / "zero.conf").string();
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end, so
  // a reader that did not turn them away would hang this test rather than fail it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  for (const std::string &path : {fifo, zero}) {
    SCOPED_TRACE(path);
    reset();
    // Sets the path directly because set_file would open it for writing, which is itself a wait on
    // a FIFO without a reader.
    snprintf(values_.files[ORSK_FILE_TSXRAZN_CONF], sizeof values_.files[0], "%s", path.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(orsk_config_read_settings(&values_), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("KLXDD0203E   Could not open stanza file " + path), std::string::npos) << log;
  }
  tsxr_svc_unregister_all();
}

// A missing ts.conf or ldap.conf does not fail the reading, which returns 0. The refusal comes
// from the check: tsxrazn.conf is still complete, so what is lacking are the key file entries that
// ts.conf would have supplied.
TEST_F(Settings, UnreadableFilesKeepDefaultsAndTheCheckFindsTheGap) {
  snprintf(values_.files[ORSK_FILE_TS_CONF], sizeof values_.files[0], "%s", (sandbox_ / "missing.conf").c_str());
  snprintf(values_.files[ORSK_FILE_LDAP_CONF], sizeof values_.files[0], "%s", (sandbox_ / "none.conf").c_str());
  EXPECT_EQ(orsk_config_read_settings(&values_), 0);
  EXPECT_EQ(orsk_config_verify_sniff_values(&values_), ORSK_SETTINGS_NOT_INITIALIZED);
}

TEST_F(Settings, OldRuntimeLevelsTakeTheServerFromTheRegistry) {
  set_string(TSXR_TS_BASE_KEY_38, "Path", sandbox_.string());
  // The runtime has to be located before the settings are read, since its level decides whether
  // the server comes from the registry. The result outlives the reset() below, which touches only
  // the files, values_ and record_.
  ASSERT_EQ(tsxr_find_ts_runtime(), 0);
  ASSERT_EQ(tsxr_ts_runtime_level, TSXR_TS_LEVEL_BASE_38);

  // LdapHost is required.
  EXPECT_EQ(orsk_config_read_settings(&values_), 1);

  // Written after the runtime was located and still picked up, so the server values are read from
  // the registry at load time and not kept from the lookup.
  set_string(TSXR_TS_BASE_KEY_38, "LdapHost", "registry.example");
  set_string(TSXR_TS_BASE_KEY_38, "LdapPort", "1389");
  reset();
  ASSERT_EQ(load(), 0u);
  EXPECT_STREQ(record_.ldap.host, "registry.example");  // [ldap] host of the file is ignored
  // The registry port also wins over the 3389 in the file.
  EXPECT_STREQ(record_.ldap.port, "1389");
}

}  // namespace
