// API exits: definitions from the registry, the hook protocol around each verb, and the
// exit's own calls passing by the hooks.
#include "xrm_control.h"
#include "xrm_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// Loads a test exit into the connections under test and compares the lines it logs with the hooks
// expected. An exit is defined in the registry before the connect, since connecting is what starts
// it. The first word of its data labels its lines, and further words choose special behaviour such
// as skipping a put. Tests read the log once to drop the connect and open lines, and then again
// after the call they are about.
class XrExits : public QmSandbox {
 protected:
  void SetUp() override {
    QmSandbox::SetUp();
    log_ = (sandbox_ / "exit.log").string();
    // The exit is loaded into this process, so it finds the log's path in the environment. It must
    // be set before the first connect.
    setenv("XRM_TEST_EXIT_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XRM_TEST_EXIT_LOG");
    QmSandbox::TearDown();
  }

  // Using a key again overwrites that exit's values, so one test can try several variants in turn.
  void define_exit(const std::string &key, bool global, const std::string &sequence, const std::string &data,
                   const std::string &module = XRM_TEST_EXIT_PATH) {
    define_api_exit(key, global, module, "TestExitInit", sequence, data);
  }

  // Returns the lines written since the last call and deletes the file, so each call starts a new
  // stretch of the log. Without a file the result is empty.
  std::vector<std::string> log_lines() {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::remove(log_.c_str());
    return lines;
  }

  std::string log_;
};

TEST_F(XrExits, HooksRunBeforeAndAfterEachVerbAndKeepTheUserArea) {
  define_exit("A", true, "10", "A");
  XrCodes c;
  XRHCONN hconn = xr_connect(kQm, &c);
  ASSERT_EQ(c.cc, XRCC_OK) << c.rc;
  XRHOBJ hobj = xr_open(hconn, kQueue, XROO_INPUT_AS_Q_DEF | XROO_OUTPUT, &c);
  xr_put(hconn, hobj, "hello", &c);
  EXPECT_EQ(xr_get(hconn, hobj, 0, &c), "hello");
  // The queue is empty by now, which shows the hooks around a get that fails.
  xr_get(hconn, hobj, 0, &c);
  EXPECT_EQ(c.rc, XRRC_NO_MSG_AVAILABLE);
  XRCLOSE(hconn, &hobj, XRCO_NONE, &c.cc, &c.rc);
  XRDISC(&hconn, &c.cc, &c.rc);
  // The number n counts the hook calls of this connection and rises from 1 to 16 without a gap, so
  // the exit's user area survives from verb to verb. The data conversion hook runs inside the get,
  // between before and after, even if there is no message.
  const std::vector<std::string> expected = {
      "A init env=0",
      "A conn.before n=1 cc=0",
      "A conn.after n=2 cc=0",
      "A open.before n=3 cc=0",
      "A open.after n=4 cc=0",
      "A put.before n=5 cc=0",
      "A put.after n=6 cc=0",
      "A get.before n=7 cc=0",
      "A dataconv n=8 cc=0",
      "A dataconv rc=0 length=5",
      "A get.after n=9 cc=0",
      "A get.before n=10 cc=0",
      "A dataconv n=11 cc=2",
      "A dataconv rc=2033 length=-1",
      "A get.after n=12 cc=2",
      "A close.before n=13 cc=0",
      "A close.after n=14 cc=0",
      "A disc.before n=15 cc=0",
      "A disc.after n=16 cc=0",
  };
  EXPECT_EQ(log_lines(), expected);
}

TEST_F(XrExits, ChainRunsInSequenceOrderAndAfterHooksInReverse) {
  // Sequences are strings in the registry but order as numbers: 5 comes before 20, though as text
  // it would come after. The order also holds between a global exit and one of QM1's own.
  define_exit("LATE", true, "20", "LATE");
  define_exit("EARLY", false, "5", "EARLY suppress");
  XrCodes c;
  XRHCONN hconn = xr_connect(kQm, &c);
  ASSERT_EQ(c.cc, XRCC_OK);
  XRHOBJ hobj = xr_open(hconn, kQueue, XROO_OUTPUT, &c);
  log_lines();
  xr_put(hconn, hobj, "x", &c);
  // EARLY ends the chain at its put-before hook, so LATE sees neither side of the put.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"EARLY put.before n=5 cc=0", "EARLY put.after n=6 cc=0"}));
  XRDISC(&hconn, &c.cc, &c.rc);
  // Each exit has its own count. EARLY was called for the put and is at 7, while LATE missed it
  // and goes on at 5.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"EARLY disc.before n=7 cc=0", "LATE disc.before n=5 cc=0",
                                                   "LATE disc.after n=6 cc=0", "EARLY disc.after n=8 cc=0"}));
}

TEST_F(XrExits, SkippedPutFailsWithTheExitsReasonAndStillRunsTheAfterHook) {
  define_exit("A", true, "1", "A skipput");
  XrCodes c;
  XRHCONN hconn = xr_connect(kQm, &c);
  XRHOBJ hobj = xr_open(hconn, kQueue, XROO_INPUT_AS_Q_DEF | XROO_OUTPUT, &c);
  log_lines();
  xr_put(hconn, hobj, "refused", &c);
  EXPECT_EQ(c.cc, XRCC_FAILED);
  EXPECT_EQ(c.rc, XRRC_NOT_AUTHORIZED);
  // The after hook sees the failure that the skipped put reports to the application.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"A put.before n=5 cc=0", "A put.after n=6 cc=2"}));
  // The refused message never reached the queue.
  xr_get(hconn, hobj, 0, &c);
  EXPECT_EQ(c.rc, XRRC_NO_MSG_AVAILABLE);
  XRDISC(&hconn, &c.cc, &c.rc);
}

TEST_F(XrExits, PutBufferSwappedByTheExitIsWhatGetsStored) {
  define_exit("A", true, "1", "A swap");
  XrCodes c;
  XRHCONN hconn = xr_connect(kQm, &c);
  XRHOBJ hobj = xr_open(hconn, kQueue, XROO_INPUT_AS_Q_DEF | XROO_OUTPUT, &c);
  std::string body = "original";
  xr_put(hconn, hobj, body, &c);
  ASSERT_EQ(c.cc, XRCC_OK);
  // xr_put hands over the string's own memory, so an exit writing into the caller's buffer would
  // show here. The exit pointed the call at another buffer instead.
  EXPECT_EQ(body, "original");
  EXPECT_EQ(xr_get(hconn, hobj, 0, &c), "SWAPPED");
  auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "A restored original"), lines.end());
  XRDISC(&hconn, &c.cc, &c.rc);
}

TEST_F(XrExits, CallsAnExitMakesDoNotReenterTheHooks) {
  define_exit("A", true, "1", "A reenter");
  XrCodes c;
  XRHCONN hconn = xr_connect(kQm, &c);
  XRHOBJ hobj = xr_open(hconn, kQueue, XROO_OUTPUT, &c);
  log_lines();
  xr_put(hconn, hobj, "x", &c);
  // The exit's open and close log no hook lines of their own, and the count goes straight from 5
  // to 6.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"A put.before n=5 cc=0", "A reentered open cc=0 close cc=0",
                                                   "A put.after n=6 cc=0"}));
  XRDISC(&hconn, &c.cc, &c.rc);
}

TEST_F(XrExits, ContextEnvironmentIsSettablePerConnection) {
  define_exit("A", true, "1", "A");
  // The environment is set before connecting because the exit is told of it when it starts.
  xrmSetExitEnvironment(XRXE_MCA_SVRCONN);
  XrCodes c;
  XRHCONN hconn = xr_connect(kQm, &c);
  ASSERT_EQ(c.cc, XRCC_OK);
  EXPECT_EQ(log_lines().at(0), "A init env=2");
  XRDISC(&hconn, &c.cc, &c.rc);
  // Put back so that the setting does not carry over into later tests.
  xrmSetExitEnvironment(XRXE_OTHER);
}

// An application is no channel agent because it says so: only the installation's owner,
// whose account runs the channel programs, may set the environment.
TEST_F(XrExits, OnlyTheInstallationsOwnerSetsTheEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the installation to another user";
  define_exit("A", true, "1", "A");
  // The folder the fixture installed into; its owner is what decides whether the call below takes
  // effect.
  const std::string installation = (sandbox_ / "xr").string();
  struct stat st {};
  ASSERT_EQ(stat(installation.c_str(), &st), 0);
  for (const bool owner : {false, true}) {
    SCOPED_TRACE(owner);
    // In the first round the folder belongs to a different user, so the setting is ignored and the
    // exit sees 0. In the second it belongs to this process's user and the exit sees 1.
    ASSERT_EQ(chown(installation.c_str(), owner ? geteuid() : geteuid() + 1, st.st_gid), 0);
    xrmSetExitEnvironment(XRXE_MCA);
    XrCodes c;
    XRHCONN hconn = xr_connect(kQm, &c);
    ASSERT_EQ(c.cc, XRCC_OK);
    EXPECT_EQ(log_lines().at(0), owner ? "A init env=1" : "A init env=0");
    XRDISC(&hconn, &c.cc, &c.rc);
    // Drops the disconnect lines, so that the first line of the next round is again the init line.
    log_lines();
    xrmSetExitEnvironment(XRXE_OTHER);
  }
  ASSERT_EQ(chown(installation.c_str(), st.st_uid, st.st_gid), 0);
}

// No call passes a configuration handle, yet each gets a different reason. A bad exit reason or
// function is therefore reported ahead of the missing handle.
TEST_F(XrExits, RegistrationChecksItsArguments) {
  XrCodes c;
  XRXEP(nullptr, XRXR_BEFORE, XRXF_PUT, nullptr, nullptr, &c.cc, &c.rc);
  EXPECT_EQ(c.rc, XRRC_HCONFIG_ERROR);
  XRXEP(nullptr, 7, XRXF_PUT, nullptr, nullptr, &c.cc, &c.rc);
  EXPECT_EQ(c.rc, XRRC_EXIT_REASON_ERROR);
  XRXEP(nullptr, XRXR_AFTER, 99, nullptr, nullptr, &c.cc, &c.rc);
  EXPECT_EQ(c.rc, XRRC_FUNCTION_ERROR);
}

// The three causes are an exit whose start function fails, a module file that is missing, and a
// module given without a full path. The application sees the same reason for each.
TEST_F(XrExits, ExitsThatCannotStartFailTheConnect) {
  struct Case {
    const char *data;
    std::string module;
  } cases[] = {
      {"A failinit", XRM_TEST_EXIT_PATH},
      {"A", (sandbox_ / "missing.so").string()},
      {"A", "relative.so"},
  };
  for (const Case &t : cases) {
    SCOPED_TRACE(t.module + " " + t.data);
    define_exit("A", true, "1", t.data, t.module);
    XrCodes c;
    xr_connect(kQm, &c);
    EXPECT_EQ(c.cc, XRCC_FAILED);
    EXPECT_EQ(c.rc, XRRC_API_EXIT_ERROR);
  }
}

}  // namespace
