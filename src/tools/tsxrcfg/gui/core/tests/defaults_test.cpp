// The policy-server defaults: which file each value comes from, and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tsxrcfg/gui/core/gui_defaults.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace {

// Small configuration files are written into a fresh temporary folder and their paths go to
// gui_read_defaults, together with a flag for a registered machine. The call fills a GuiDefaults,
// where domain, host and port each pair a value with a mark for the registration file as its
// source, and a GuiMessage when it fails. One test runs a table of reads that succeed, the other
// checks what a failed read leaves behind and which message it gives.
class GuiDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(dir_.create("gui-defaults")); }
  std::string write(const char *name, const std::string &text) {
    tsxr_test::write_file(dir_.file(name), text);
    return dir_.file(name);
  }
  tsxr_test::TempDir dir_;
};

const char *kTsConf = "[ssl]\nssl-local-domain = Default\n[manager]\nmaster-host = ts-host\nmaster-port = 7135\n";

TEST_F(GuiDefaultsTest, EachValueFromTheRegistrationFileWhenItHasItElseFromTsConf) {
  struct Case {
    const char *name;
    bool registered;
    const char *azn;  // nullptr: no file
    std::string domain, host, port;
    bool domain_reg, host_reg, port_reg;
  };
  // The first row has a host in the registration file, yet ts-host wins because the flag is false.
  // In the last row "master-port =" counts as an entry, so the port becomes empty and registered
  // instead of falling back to 7135.
  const std::vector<Case> cases = {
      {"not registered: ts.conf only", false, "[manager]\nmaster-host = azn-host\n", "Default", "ts-host", "7135",
       false, false, false},
      {"registered, host only", true, "[manager]\nmaster-host = azn-host\n", "Default", "azn-host", "7135", false, true,
       false},
      {"registered, all three", true,
       "[ssl]\nssl-local-domain = dom1\n[manager]\nmaster-host = h2\nmaster-port = 999\n", "dom1", "h2", "999", true,
       true, true},
      {"registered, entry without value", true, "[manager]\nmaster-port =\n", "Default", "ts-host", "", false, false,
       true},
  };
  const std::string ts = write("ts.conf", kTsConf);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row overwrites the same file, and the unregistered row writes it too, so there the flag
    // decides and not a missing file.
    const std::string azn = write("tsxrazn.conf", c.azn);
    GuiDefaults d;
    GuiMessage m;
    ASSERT_TRUE(gui_read_defaults(c.registered, azn, ts, &d, &m));
    EXPECT_EQ(d.domain.value, c.domain);
    EXPECT_EQ(d.host.value, c.host);
    EXPECT_EQ(d.port.value, c.port);
    EXPECT_EQ(d.domain.registered, c.domain_reg);
    EXPECT_EQ(d.host.registered, c.host_reg);
    EXPECT_EQ(d.port.registered, c.port_reg);
  }
}

TEST_F(GuiDefaultsTest, AMissingFileOrEntryIsReportedAndEarlierValuesStay) {
  const std::string ts = write("ts.conf", "[ssl]\nssl-local-domain = dom9\n[manager]\nmaster-host = h9\n");
  GuiDefaults d;
  // Neither the value nor the mark could come from this read, so finding both afterwards proves
  // the port was left alone.
  d.port = {"1234", true};
  GuiMessage m;
  EXPECT_FALSE(gui_read_defaults(false, "", ts, &d, &m));
  EXPECT_EQ(m, (GuiMessage{TSXR_XRT(2416), {"master-port", "manager", ts}}));
  EXPECT_EQ(d.domain.value, "dom9");  // read before the missing one: replaced
  EXPECT_EQ(d.host.value, "h9");
  EXPECT_EQ(d.port.value, "1234");  // kept
  EXPECT_TRUE(d.port.registered);

  const std::string missing = dir_.file("none.conf");
  // A registered machine needs its registration file: when that is missing, the read fails with
  // its path and does not fall back to ts.conf.
  EXPECT_FALSE(gui_read_defaults(true, missing, ts, &d, &m));
  EXPECT_EQ(m, (GuiMessage{TSXR_XRT(2415), {missing}}));
  EXPECT_FALSE(gui_read_defaults(false, missing, missing, &d, &m));
  EXPECT_EQ(m, (GuiMessage{TSXR_XRT(2415), {missing}}));
}

}  // namespace
