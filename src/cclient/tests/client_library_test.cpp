// The client library as applications meet it: swapped in for the middleware's client library,
// with the original beside it, a queue manager whose exit protects the server route, and a
// policy daemon. In-process cases load the library by its path; end-to-end cases run the
// sample programs against the swapped folder.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "axe/tests/axe_sandbox.h"
#include "common/tsxr_orskh.h"
#include "common/tsxr_proto.h"
#include "qm_admin.h"
#include "qm_store.h"
#include "tsxr_test_process.h"
#include "tsxr_test_swap.h"
#include "xrm_odd_calls.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The named export of a loaded library, as its type in the middleware's header.
#define CLIENT_ENTRY(handle, name) reinterpret_cast<decltype(&::name)>(dlsym(handle, #name))

class ClientLibraryTest : public AxeSandbox {
 protected:
  void SetUp() override {
    AxeSandbox::SetUp();
    if (HasFatalFailure()) return;
    lib_ = sandbox_ / "xr" / "lib";
    std::string error;
    ASSERT_TRUE(xrm::install_libraries((sandbox_ / "xr").string(), CCLIENT_MIDDLEWARE_LIB_DIR, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(tsxr_test::swap_in_library(lib_, "xric32", CCLIENT_LIBRARY));
    define("PRIV.Q");
    axe_test::QueuePolicy privacy;
    privacy.level = 2;
    privacy.recipients = {axe_test::kAliceDn};
    daemon_->SetQueue("PRIV.Q", privacy);
  }
  // The library stays loaded, as in an application: its state lives as long as the process.
  void TearDown() override {
    unsetenv("LD_LIBRARY_PATH");
    AxeSandbox::TearDown();
  }

  void *Load() {
    client_ = dlopen(tsxr_test::library_file(lib_, "xric32").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(client_, nullptr) << dlerror();
    return client_;
  }
  // The middleware's own client library beside it (the one this library loads).
  void *LoadOriginal() {
    void *original = dlopen(tsxr_test::original_library_file(lib_, "xric32").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(original, nullptr) << dlerror();
    return original;
  }
  static xrm_test::XrVerbs Verbs(void *library) {
    return xrm_test::XrVerbs{CLIENT_ENTRY(library, XRCONN), CLIENT_ENTRY(library, XRDISC),
                             CLIENT_ENTRY(library, XROPEN), CLIENT_ENTRY(library, XRCLOSE),
                             CLIENT_ENTRY(library, XRPUT),  CLIENT_ENTRY(library, XRPUT1),
                             CLIENT_ENTRY(library, XRGET)};
  }

  // XROPEN of the library; its codes.
  XrCodes Open(XRHCONN hconn, const char *queue, XRINT32 options, XRHOBJ *hobj) {
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    xr_name(od.ObjectName, queue);
    XrCodes codes;
    CLIENT_ENTRY(client_, XROPEN)(hconn, &od, options, hobj, &codes.cc, &codes.rc);
    return codes;
  }
  // Loads the library and connects to QM1 through it.
  XRHCONN LoadAndConnect() {
    XRHCONN hconn = 0;
    if (!Load()) return hconn;
    XrCodes codes;
    CLIENT_ENTRY(client_, XRCONN)(const_cast<char *>(kQm), &hconn, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    return hconn;
  }
  XrCodes OpenForOutput(XRHCONN hconn, const char *queue) {
    XRHOBJ hobj = 0;
    return Open(hconn, queue, XROO_OUTPUT, &hobj);
  }

  // A sample program through the swapped folder; its exit code and output.
  int RunSample(const std::string &program, const std::string &qm, const std::string &input, std::string *output) {
    const fs::path in = sandbox_ / "sample.in", out = sandbox_ / "sample.out";
    std::ofstream(in) << input;
    setenv("LD_LIBRARY_PATH", lib_.c_str(), 1);
    const int code =
        tsxr_test::run_process({fs::path(CCLIENT_SAMPLES_DIR) / program, "PRIV.Q", qm}, {in.string(), out.string()});
    unsetenv("LD_LIBRARY_PATH");
    *output = read_file(out);
    return code;
  }

  // Puts bytes as they are, described by md, through hconn (the test's own connection).
  static void PutAsIs(XRHCONN hconn, const char *queue, const XRMD &md, const std::vector<unsigned char> &data) {
    XrCodes codes;
    XRHOBJ hobj = xr_open(hconn, queue, XROO_OUTPUT, &codes);
    ASSERT_EQ(codes.cc, XRCC_OK);
    XRMD copy = md;
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    XRPUT(hconn, hobj, &copy, &pmo, (XRINT32)data.size(), const_cast<unsigned char *>(data.data()), &codes.cc,
          &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XRCLOSE(hconn, &hobj, 0, &codes.cc, &codes.rc);
  }

  fs::path lib_;
  void *client_ = nullptr;
};

TEST_F(ClientLibraryTest, WithoutTheOriginalEveryCallFailsAndALaterCallBindsIt) {
  fs::rename(tsxr_test::original_library_file(lib_, "xric32"), lib_ / "kept");
  void *lib = Load();
  ASSERT_NE(lib, nullptr);
  auto conn = CLIENT_ENTRY(lib, XRCONN);
  auto disc = CLIENT_ENTRY(lib, XRDISC);
  auto back = CLIENT_ENTRY(lib, XRBACK);
  XRHCONN hconn = 0;
  XrCodes codes;
  testing::internal::CaptureStderr();
  conn(const_cast<char *>(kQm), &hconn, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_FAILED);
  EXPECT_EQ(codes.rc, XRRC_SUPPRESSED_BY_EXIT);
  EXPECT_EQ(OpenForOutput(hconn, "PRIV.Q").rc, XRRC_SUPPRESSED_BY_EXIT);
  back(hconn, &codes.cc, &codes.rc);  // a pass-through export fails the same way
  EXPECT_EQ(codes.rc, XRRC_SUPPRESSED_BY_EXIT);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("can't load " + tsxr_test::original_library_file(lib_, "xric32").string() + " : error 2"),
            std::string::npos)
      << said;
  // Each call tried again; once the original is there, the next call goes through.
  fs::rename(lib_ / "kept", tsxr_test::original_library_file(lib_, "xric32"));
  conn(const_cast<char *>(kQm), &hconn, &codes.cc, &codes.rc);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  disc(&hconn, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_OK);
}

// An interposer in the original's place, the server library's or this one, marked or not, is
// refused before it is loaded: each call fails saying why, and the application lives on to
// bind the real original once it is back.
TEST_F(ClientLibraryTest, InterposerAsTheOriginalIsRefusedUnloaded) {
  const fs::path original = tsxr_test::original_library_file(lib_, "xric32");
  fs::rename(original, lib_ / "kept");
  void *lib = Load();
  ASSERT_NE(lib, nullptr);
  auto conn = CLIENT_ENTRY(lib, XRCONN);
  XRHCONN hconn = 0;
  XrCodes codes;
  // An interposer of a release without the mark is told by the entries only interposers export.
  for (const auto &[interposer, why] : {std::pair{CCLIENT_SERVER_LIBRARY, "the interposer library secxrm"},
                                        {CCLIENT_LIBRARY, "the interposer library secxric32"},
                                        {CCLIENT_SERVER_UNMARKED_LIBRARY, "an interposer library without its mark"}}) {
    SCOPED_TRACE(interposer);
    fs::remove(original);
    fs::copy_file(interposer, original);
    testing::internal::CaptureStderr();
    conn(const_cast<char *>(kQm), &hconn, &codes.cc, &codes.rc);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(codes.cc, XRCC_FAILED);
    EXPECT_EQ(codes.rc, XRRC_SUPPRESSED_BY_EXIT);
    EXPECT_NE(said.find("can't load " + original.string() + " : error 40\n" + why + ", not the middleware's"),
              std::string::npos)
        << said;
    EXPECT_EQ(dlopen(original.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "never loaded";
  }
  fs::remove(original);
  fs::rename(lib_ / "kept", original);
  conn(const_cast<char *>(kQm), &hconn, &codes.cc, &codes.rc);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  CLIENT_ENTRY(lib, XRDISC)(&hconn, &codes.cc, &codes.rc);
}

TEST_F(ClientLibraryTest, WithTheDaemonStoppedTheApplicationStillConnects) {
  daemon_->Stop();
  void *lib = Load();
  ASSERT_NE(lib, nullptr);
  XRHCONN hconn = 0;
  XrCodes codes;
  CLIENT_ENTRY(lib, XRCONN)(const_cast<char *>(""), &hconn, &codes.cc, &codes.rc);  // the default queue manager
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  // An open that needs a decision cannot have one.
  EXPECT_EQ(OpenForOutput(hconn, "PRIV.Q").cc, XRCC_FAILED);
  CLIENT_ENTRY(lib, XRDISC)(&hconn, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_OK);
  std::string logs;
  for (const auto &entry : fs::directory_iterator(install_ / "log")) logs += read_file(entry.path());
  EXPECT_NE(logs.find("KLXDM1819E"), std::string::npos);
}

// An application that started while the daemon was away: the first open after the daemon
// is back is decided, not failed.
TEST_F(ClientLibraryTest, FirstOpenAfterTheDaemonReturnsIsDecided) {
  daemon_->SetQueue(kQueue, axe_test::QueuePolicy{});
  daemon_->Stop();
  XRHCONN hconn = LoadAndConnect();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(OpenForOutput(hconn, kQueue).cc, XRCC_FAILED);
  daemon_->Start();
  XRHOBJ hobj = 0;
  XrCodes codes = Open(hconn, kQueue, XROO_OUTPUT, &hobj);
  EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
  CLIENT_ENTRY(client_, XRCLOSE)(hconn, &hobj, 0, &codes.cc, &codes.rc);
  CLIENT_ENTRY(client_, XRDISC)(&hconn, &codes.cc, &codes.rc);
}

// A daemon that goes away leaves every open of the application undecided, the first and the
// next.
TEST_F(ClientLibraryTest, DaemonOutageLeavesEveryOpenUndecided) {
  daemon_->SetQueue(kQueue, axe_test::QueuePolicy{});
  XRHCONN hconn = LoadAndConnect();
  ASSERT_FALSE(HasFailure());
  axe_test::expect_daemon_outages_leave_opens_undecided(*daemon_, [&] {
    return std::vector<XrCodes>{OpenForOutput(hconn, kQueue), OpenForOutput(hconn, kQueue)};
  });
  XrCodes codes;
  CLIENT_ENTRY(client_, XRDISC)(&hconn, &codes.cc, &codes.rc);
}

// A system name passes only when the queue it really opens is a system queue: an alias under
// a system name is refused as its base queue is.
TEST_F(ClientLibraryTest, SystemNameIsDecidedOnTheQueueItReallyOpens) {
  define("SYSTEM.X.ALIAS", XRQT_ALIAS, "PRIV.Q");
  define("SYSTEM.SYS.ALIAS", XRQT_ALIAS, "SYSTEM.ADMIN.COMMAND.QUEUE");
  axe_test::QueuePolicy refused;
  refused.flags_e = refused.flags_d = axe_test::kDeny;
  daemon_->SetQueue("PRIV.Q", refused);
  XRHCONN hconn = LoadAndConnect();
  ASSERT_FALSE(HasFailure());
  XrCodes codes;
  for (XRINT32 options : {XROO_OUTPUT, XROO_INPUT_SHARED}) {
    SCOPED_TRACE(options);
    XRHOBJ hobj = 0;
    codes = Open(hconn, "SYSTEM.X.ALIAS", options, &hobj);
    EXPECT_EQ(codes.cc, XRCC_FAILED);
    EXPECT_EQ(codes.rc, 2035);
  }
  XRHOBJ hobj = 0;
  codes = Open(hconn, "SYSTEM.SYS.ALIAS", XROO_OUTPUT, &hobj);
  EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
  CLIENT_ENTRY(client_, XRCLOSE)(hconn, &hobj, 0, &codes.cc, &codes.rc);
  CLIENT_ENTRY(client_, XRDISC)(&hconn, &codes.cc, &codes.rc);
  std::vector<std::string> decided;
  for (const auto &r : daemon_->Requests(0x401)) decided.push_back(r.text(2));
  EXPECT_EQ(decided, (std::vector<std::string>{"PRIV.Q", "PRIV.Q"}));
}

TEST_F(ClientLibraryTest, UnsecuredExtendedConnectionHasNoRecord) {
  void *lib = Load();
  ASSERT_NE(lib, nullptr);
  XRCNO cno;
  xr_init_cno(&cno, XRCNO_VERSION_1);
  XRHCONN hconn = 0;
  XrCodes codes;
  CLIENT_ENTRY(lib, zrtXRCONNX)(const_cast<char *>(kQm), &cno, &hconn, &codes.cc, &codes.rc);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  codes = OpenForOutput(hconn, "PRIV.Q");
  EXPECT_EQ(codes.cc, XRCC_FAILED);
  EXPECT_EQ(codes.rc, XRRC_HCONN_ERROR);
  CLIENT_ENTRY(lib, XRDISC)(&hconn, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_OK);
}

// Conversion on get through the library, on a queue without protection: the middleware hands
// the message over unconverted and the library converts it as the caller asks.
TEST_F(ClientLibraryTest, GetConvertsAsTheCallerAsks) {
  define("CLEAR.Q");
  daemon_->SetQueue("CLEAR.Q", axe_test::QueuePolicy{});
  struct Case {
    const char *what;
    const char *format;
    XRINT32 room;
    XRINT32 cc, rc;
    std::string data;  // as the caller receives it
    XRINT32 ccsid;     // in the caller's descriptor afterwards
  };
  const std::string latin = "caf\xe9!";
  const Case cases[] = {
      {"converted", XRFMT_STRING, 64, XRCC_OK, XRRC_NONE, "caf\xc3\xa9!", 1208},
      {"converted but longer than the buffer", XRFMT_STRING, 5, XRCC_WARNING, XRRC_CONVERTED_MSG_TOO_BIG, "caf\xc3\xa9",
       1208},
      {"a format the library does not convert", "USERFMT ", 64, XRCC_WARNING, XRRC_FORMAT_ERROR, latin, 819},
  };
  // The messages, put through a connection the exit leaves alone.
  XrCodes codes;
  XRHCONN putter = Connect(&codes, XRXE_MCA);
  ASSERT_EQ(codes.cc, XRCC_OK);
  for (const Case &c : cases) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    memcpy(md.Format, c.format, XR_FORMAT_LENGTH);
    md.CodedCharSetId = 819;
    ASSERT_NO_FATAL_FAILURE(PutAsIs(putter, "CLEAR.Q", md, std::vector<unsigned char>(latin.begin(), latin.end())));
  }
  Disconnect(&putter);
  void *lib = Load();
  ASSERT_NE(lib, nullptr);
  XRHCONN hconn = 0;
  CLIENT_ENTRY(lib, XRCONN)(const_cast<char *>(kQm), &hconn, &codes.cc, &codes.rc);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  XRHOBJ hobj = 0;
  codes = Open(hconn, "CLEAR.Q", XROO_INPUT_SHARED, &hobj);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  for (const Case &c : cases) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    md.CodedCharSetId = 1208;
    XRGMO gmo;
    xr_init_gmo(&gmo, XRGMO_VERSION_2);
    gmo.Options = XRGMO_CONVERT | XRGMO_ACCEPT_TRUNCATED_MSG;
    std::vector<char> buffer(80, '#');
    XRINT32 length = 0;
    CLIENT_ENTRY(lib, XRGET)(hconn, hobj, &md, &gmo, c.room, buffer.data(), &length, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, c.cc) << c.what;
    EXPECT_EQ(codes.rc, c.rc) << c.what;
    EXPECT_EQ(std::string(buffer.data(), std::min<size_t>((size_t)length, (size_t)c.room)), c.data) << c.what;
    EXPECT_EQ(md.CodedCharSetId, c.ccsid) << c.what;
    EXPECT_EQ(buffer[(size_t)c.room], '#') << c.what << ": written past the buffer";
    EXPECT_EQ(gmo.Options & XRGMO_CONVERT, XRGMO_CONVERT) << c.what << ": the caller's options changed";
  }
  CLIENT_ENTRY(lib, XRCLOSE)(hconn, &hobj, XRCO_NONE, &codes.cc, &codes.rc);
  CLIENT_ENTRY(lib, XRDISC)(&hconn, &codes.cc, &codes.rc);
}

// A get inside a unit of work the application already has in progress leaves on the queue
// what the same calls leave through the middleware's own client library: under syncpoint it
// joins the unit; without, its message is gone however the unit ends.
TEST_F(ClientLibraryTest, GetInsideTheApplicationsUnitLeavesWhatTheMiddlewareAloneLeaves) {
  void *secured = Load();
  void *original = LoadOriginal();
  ASSERT_TRUE(secured && original);
  const std::string first = "AAAA", second(3000, 'B');  // the first is read whole at once, the second twice
  // Puts both to the privacy queue, gets the first under syncpoint, then the second, ends the
  // unit and reads what is left; each message as its first letter and length.
  auto run = [&](void *lib, XRINT32 second_options, bool commit) {
    std::vector<std::string> seen;
    XrCodes codes;
    XRHCONN hconn = 0;
    CLIENT_ENTRY(lib, XRCONN)(const_cast<char *>(kQm), &hconn, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    xr_name(od.ObjectName, "PRIV.Q");
    XRHOBJ hobj = 0;
    CLIENT_ENTRY(lib, XROPEN)(hconn, &od, XROO_OUTPUT | XROO_INPUT_SHARED, &hobj, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    for (const std::string *body : {&first, &second}) {
      XRMD md;
      xr_init_md(&md, XRMD_VERSION_2);
      memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
      XrPutMsgOptions pmo;
      xr_init_pmo(&pmo, XRPMO_VERSION_1);
      CLIENT_ENTRY(lib, XRPUT)
      (hconn, hobj, &md, &pmo, (XRINT32)body->size(), const_cast<char *>(body->data()), &codes.cc, &codes.rc);
      EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    }
    auto get = [&](XRINT32 options) {
      XRMD md;
      xr_init_md(&md, XRMD_VERSION_2);
      XRGMO gmo;
      xr_init_gmo(&gmo, XRGMO_VERSION_2);
      gmo.Options = options;
      std::vector<char> buffer(4096);
      XRINT32 length = 0;
      CLIENT_ENTRY(lib, XRGET)
      (hconn, hobj, &md, &gmo, (XRINT32)buffer.size(), buffer.data(), &length, &codes.cc, &codes.rc);
      return codes.cc == XRCC_OK ? std::string(1, buffer[0]) + std::to_string(length) : std::to_string(codes.rc);
    };
    seen.push_back("got " + get(XRGMO_SYNCPOINT));
    seen.push_back("got " + get(second_options));
    if (commit)
      CLIENT_ENTRY(lib, XRCMIT)(hconn, &codes.cc, &codes.rc);
    else
      CLIENT_ENTRY(lib, XRBACK)(hconn, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    for (std::string left = get(XRGMO_NONE); codes.cc == XRCC_OK; left = get(XRGMO_NONE))
      seen.push_back("left " + left);
    EXPECT_EQ(codes.rc, XRRC_NO_MSG_AVAILABLE);
    CLIENT_ENTRY(lib, XRCLOSE)(hconn, &hobj, XRCO_NONE, &codes.cc, &codes.rc);
    CLIENT_ENTRY(lib, XRDISC)(&hconn, &codes.cc, &codes.rc);
    return seen;
  };
  for (XRINT32 second_options : {XRGMO_SYNCPOINT, XRGMO_NO_SYNCPOINT, XRGMO_NONE}) {
    for (bool commit : {true, false}) {
      SCOPED_TRACE(std::to_string(second_options) + (commit ? " commit" : " back out"));
      const std::vector<std::string> alone = run(original, second_options, commit);
      EXPECT_EQ(run(secured, second_options, commit), alone);
      EXPECT_EQ(depth("SYSTEM.DEAD.LETTER.QUEUE"), 0u);
    }
  }
}

// Both routes by library on a queue manager that runs no API exit: the server library secxrm
// protects what the unchanged xrsput puts, the client library reads it for xrsgetc.
TEST_F(ClientLibraryTest, ProtectedByTheServerLibraryReadInClearByTheClientLibraryAndATamperedOneRejected) {
  const char *qm = "QM2";
  std::string error;
  ASSERT_EQ(xrm::create_qm(qm, false, 819, "", &error), xrm::kAdminOk) << error;
  ASSERT_EQ(xrm::start_qm(qm, &error), xrm::kAdminOk) << error;
  {
    auto store = xrm::open_qm_store(qm, &error);
    ASSERT_TRUE(store) << error;
    xrm::QueueDef def;
    def.name = "PRIV.Q";
    def.type = XRQT_LOCAL;
    ASSERT_EQ(store->define_queue(def, false), xrm::StoreStatus::Ok);
  }
  ASSERT_NO_FATAL_FAILURE(tsxr_test::swap_in_library(lib_, "xrm", CCLIENT_SERVER_LIBRARY));
  auto depth_of = [&](const char *queue) {
    auto store = xrm::open_qm_store(qm, &error);
    return store ? (size_t)store->depth(queue) : (size_t)-1;
  };

  std::string output;
  ASSERT_EQ(RunSample("xrsput", qm, "hello\n", &output), 0) << output;
  // The test's own connections reach QM2 through the middleware's library: no exit, no interceptor.
  XrCodes codes;
  XRHCONN hconn = xr_connect(qm, &codes);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  axe_test::RawMessage raw = axe_test::take_message(hconn, "PRIV.Q");
  ASSERT_EQ(raw.codes.cc, XRCC_OK) << raw.codes.rc;
  ASSERT_GT(raw.data.size(), (size_t)ORSKH_SIZE + 1);
  EXPECT_EQ(memcmp(raw.data.data(), "TSXR", 4), 0);
  EXPECT_EQ(std::string(raw.data.begin(), raw.data.end()).find("hello"), std::string::npos) << "stored in clear";

  ASSERT_NO_FATAL_FAILURE(PutAsIs(hconn, "PRIV.Q", raw.md, raw.data));
  ASSERT_EQ(RunSample("xrsgetc", qm, "", &output), 0) << output;
  EXPECT_NE(output.find("Body      : 'hello'"), std::string::npos) << output;

  // One token byte changed: the getter is told 1/2109 and the message lies on the
  // error-handling queue, not on its own.
  std::vector<unsigned char> tampered = raw.data;
  tampered[ORSKH_SIZE + (tampered.size() - ORSKH_SIZE) / 2] ^= 0x01;
  ASSERT_NO_FATAL_FAILURE(PutAsIs(hconn, "PRIV.Q", raw.md, tampered));
  ASSERT_EQ(RunSample("xrsgetc", qm, "", &output), 0) << output;
  EXPECT_NE(output.find("Warning   : reason 2109"), std::string::npos) << output;
  EXPECT_EQ(output.find("hello"), std::string::npos) << output;
  EXPECT_EQ(depth_of("PRIV.Q"), 0u);
  EXPECT_EQ(depth_of("SYSTEM.DEAD.LETTER.QUEUE"), 1u);
  XRDISC(&hconn, &codes.cc, &codes.rc);
}

// The provisioning tool passes through the library untouched: a message in clear on a privacy
// queue reaches it with no request to the daemon, while any other program has it rejected.
TEST_F(ClientLibraryTest, ExemptProgramPassesThroughWithoutTheDaemon) {
  const fs::path tool = install_ / "bin" / "xr2ts";
  fs::create_directories(tool.parent_path());
  fs::copy_file(fs::path(CCLIENT_SAMPLES_DIR) / "xrsgetc", tool);
  struct Case {
    const char *what;
    std::string program;  // a sample's name or an absolute path
    const char *said;     // in its output
    bool asked;           // the daemon was asked something
  } cases[] = {
      {"exempt", tool.string(), "Body      : 'hello'", false},
      {"any other program", "xrsgetc", "Warning   : reason 2109", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    XrCodes codes;
    XRHCONN putter = Connect(&codes, XRXE_MCA);
    ASSERT_EQ(codes.cc, XRCC_OK);
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
    ASSERT_NO_FATAL_FAILURE(PutAsIs(putter, "PRIV.Q", md, {'h', 'e', 'l', 'l', 'o'}));
    Disconnect(&putter);
    const size_t before = daemon_->Requests().size();
    std::string output;
    ASSERT_EQ(RunSample(c.program, kQm, "", &output), 0) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    EXPECT_EQ(daemon_->Requests().size() > before, c.asked);
    EXPECT_EQ(ReadRaw("PRIV.Q").codes.rc, XRRC_NO_MSG_AVAILABLE) << "taken by the getter";
  }
}

// Two threads on one shared connection: while one is inside a call, the other waits for it
// (block) or is told 2219 at once (no-block).
TEST_F(ClientLibraryTest, SharedConnectionWaitsOrRefusesTheSecondThread) {
  define("CLEAR.Q");
  daemon_->SetQueue("CLEAR.Q", axe_test::QueuePolicy{});
  void *lib = Load();
  ASSERT_NE(lib, nullptr);
  struct Case {
    XRINT32 options;
    XRINT32 rc;  // of the second thread's open
    bool waited;
  } cases[] = {
      {XRCNO_HANDLE_SHARE_BLOCK, XRRC_NONE, true},
      {XRCNO_HANDLE_SHARE_NO_BLOCK, XRRC_CALL_IN_PROGRESS, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    XRCNO cno;
    xr_init_cno(&cno, XRCNO_VERSION_1);
    cno.Options = c.options;
    XRHCONN hconn = 0;
    XrCodes codes;
    CLIENT_ENTRY(lib, XRCONNX)(const_cast<char *>(kQm), &cno, &hconn, &codes.cc, &codes.rc);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XRHOBJ hobj = 0;
    codes = Open(hconn, "CLEAR.Q", XROO_INPUT_SHARED, &hobj);
    ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
    // The first thread waits in a get on the empty queue.
    std::atomic<bool> got{false};
    XrCodes first;
    std::thread getter([&] {
      XRMD md;
      xr_init_md(&md, XRMD_VERSION_2);
      XRGMO gmo;
      xr_init_gmo(&gmo, XRGMO_VERSION_2);
      gmo.Options = XRGMO_WAIT;
      gmo.WaitInterval = 1500;
      char buffer[16];
      XRINT32 length = 0;
      CLIENT_ENTRY(lib, XRGET)(hconn, hobj, &md, &gmo, sizeof buffer, buffer, &length, &first.cc, &first.rc);
      got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(got) << "the get must still be waiting";
    XRHOBJ second = 0;
    const auto asked = std::chrono::steady_clock::now();
    codes = Open(hconn, "CLEAR.Q", XROO_OUTPUT, &second);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(codes.rc, c.rc);
    // The getter marks its return only after the connection is free again, so a waiting call
    // is told by how long it took: the rest of the get's 1.5 seconds.
    if (c.waited)
      EXPECT_GE(took, std::chrono::milliseconds(1000)) << "the second call must return after the get";
    else
      EXPECT_FALSE(got) << "the second call must return while the get still waits";
    getter.join();
    EXPECT_EQ(first.rc, XRRC_NO_MSG_AVAILABLE);
    if (codes.cc == XRCC_OK) CLIENT_ENTRY(lib, XRCLOSE)(hconn, &second, XRCO_NONE, &codes.cc, &codes.rc);
    CLIENT_ENTRY(lib, XRCLOSE)(hconn, &hobj, XRCO_NONE, &codes.cc, &codes.rc);
    CLIENT_ENTRY(lib, XRDISC)(&hconn, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK);
  }
}

// Calls an application gets wrong, on a protected queue: answered as the middleware's own
// client library answers them, and the message put first comes back as it was put.
TEST_F(ClientLibraryTest, OddCallsAnswerAsTheMiddlewareDoes) {
  axe_test::QueuePolicy integrity;
  integrity.level = 1;
  daemon_->SetQueue(kQueue, integrity);
  void *original = LoadOriginal();
  void *lib = Load();
  ASSERT_TRUE(original && lib);
  const auto own = xrm_test::odd_calls(Verbs(original), kQm, kQueue);
  const auto secured = xrm_test::odd_calls(Verbs(lib), kQm, kQueue);
  EXPECT_EQ(secured, own);
  EXPECT_EQ(depth(kQueue), 0u);
}

// A message that does not fit the caller's buffer is not converted: the caller learns 1/2080
// and the length the middleware reports, and the message stays for a buffer of that length.
// Every answer is the one the middleware's own client library gives to the same gets.
TEST_F(ClientLibraryTest, MessageThatDoesNotFitIsNotConverted) {
  define("CLEAR.Q");
  daemon_->SetQueue("CLEAR.Q", axe_test::QueuePolicy{});
  struct Case {
    const char *what;
    XRINT32 ccsid;
    std::string text;
    XRINT32 room;
  } cases[] = {
      {"EUC-JP into five bytes", 954, "\xa4\xb3\xa4\xf3\xa4\xcb\xa4\xc1\xa4\xcf", 5},
      {"longer once converted", 819, std::string(35, 'a') + "\xe9\xe9\xe9\xe9\xe9", 20},
  };
  void *original = LoadOriginal();
  void *lib = Load();
  ASSERT_TRUE(original && lib);
  // What each get answered, the data it handed over and what stayed on the queue.
  auto gets = [&](void *library, const Case &c) {
    XrCodes codes;
    XRHCONN putter = Connect(&codes, XRXE_MCA);
    XRMD put_md;
    xr_init_md(&put_md, XRMD_VERSION_2);
    memcpy(put_md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
    put_md.CodedCharSetId = c.ccsid;
    PutAsIs(putter, "CLEAR.Q", put_md, std::vector<unsigned char>(c.text.begin(), c.text.end()));
    Disconnect(&putter);
    const xrm_test::XrVerbs xr = Verbs(library);
    XRHCONN hconn = 0;
    xr.conn(const_cast<char *>(kQm), &hconn, &codes.cc, &codes.rc);
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    xr_name(od.ObjectName, "CLEAR.Q");
    XRHOBJ hobj = 0;
    xr.open(hconn, &od, XROO_INPUT_SHARED, &hobj, &codes.cc, &codes.rc);
    std::vector<std::string> seen;
    XRINT32 room = c.room;
    for (int i = 0; i < 2; ++i) {
      XRMD md;
      xr_init_md(&md, XRMD_VERSION_2);
      md.CodedCharSetId = 1208;
      XRGMO gmo;
      xr_init_gmo(&gmo, XRGMO_VERSION_2);
      gmo.Options = XRGMO_CONVERT;
      std::vector<char> buffer((size_t)room);
      XRINT32 length = -1;
      xr.get(hconn, hobj, &md, &gmo, room, buffer.data(), &length, &codes.cc, &codes.rc);
      seen.push_back(std::to_string(codes.cc) + " " + std::to_string(codes.rc) + " " + std::to_string(length) + " " +
                     std::to_string(md.CodedCharSetId) + " [" +
                     std::string(buffer.data(), (size_t)std::clamp<XRINT32>(length, 0, room)) + "] left " +
                     std::to_string(depth("CLEAR.Q")));
      room = length;  // again, with the room the answer asks for
    }
    xr.close(hconn, &hobj, XRCO_NONE, &codes.cc, &codes.rc);
    xr.disc(&hconn, &codes.cc, &codes.rc);
    return seen;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto own = gets(original, c);
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].substr(0, 7), "1 2080 ") << own[0];
    EXPECT_NE(own[0].find("left 1"), std::string::npos) << own[0];
    EXPECT_EQ(gets(lib, c), own);
  }
}

// Getter threads, each on a connection of its own through the library, compete for the
// messages of a queue whose successful gets are audited: every message is delivered once, and
// the records of successful gets are those of the deliveries, one for each message delivered,
// whatever the get's options.
TEST_F(ClientLibraryTest, CompetingGettersAuditOnlyWhatEachDelivered) {
  axe_test::QueuePolicy policy;
  policy.level = 1;
  policy.audit = ORSK_AUDIT_SUCCESS;
  daemon_->SetQueue(kQueue, policy);
  void *lib = Load();
  ASSERT_NE(lib, nullptr);
  const xrm_test::XrVerbs xr = Verbs(lib);
  constexpr int kMessages = 24, kGetters = 4;
  for (const axe_test::GetMode &mode : axe_test::kGetModes) {
    SCOPED_TRACE(mode.name);
    std::vector<std::string> put;
    {
      XrCodes codes;
      XRHCONN hconn = 0;
      xr.conn(const_cast<char *>(kQm), &hconn, &codes.cc, &codes.rc);
      XRHOBJ out = 0;
      ASSERT_EQ(Open(hconn, kQueue, XROO_OUTPUT, &out).cc, XRCC_OK);
      for (int i = 0; i < kMessages; ++i) {
        put.push_back(std::string(mode.name) + " message " + std::to_string(i));
        XRMD md;
        xr_init_md(&md, XRMD_VERSION_2);
        memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
        XrPutMsgOptions pmo;
        xr_init_pmo(&pmo, XRPMO_VERSION_1);
        xr.put(hconn, out, &md, &pmo, (XRINT32)put.back().size(), put.back().data(), &codes.cc, &codes.rc);
        ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
      }
      xr.close(hconn, &out, XRCO_NONE, &codes.cc, &codes.rc);
      xr.disc(&hconn, &codes.cc, &codes.rc);
    }
    const size_t records_before = axe_test::successful_get_records(*daemon_).size();
    const std::vector<axe_test::Delivery> delivered =
        axe_test::compete_for_messages(xr, CLIENT_ENTRY(lib, XRCMIT), kQm, kQueue, mode, kGetters);
    axe_test::expect_delivered_and_recorded_once(*daemon_, records_before, put, delivered);
    EXPECT_EQ(depth(kQueue), 0u);
    EXPECT_EQ(depth("SYSTEM.DEAD.LETTER.QUEUE"), 0u);
  }
}

// A message that fails its checks while the error-handling queue is full stays on its queue;
// the caller learns the check's reason, not the move's (the error-handling queue is none of
// its queues), and the log names the error-handling queue and what stopped the move.
TEST_F(ClientLibraryTest, RejectedMessageThatCannotBeMovedAnswersTheChecksReason) {
  axe_test::QueuePolicy integrity;
  integrity.level = 1;
  daemon_->SetQueue(kQueue, integrity);
  xrm::QueueDef full;  // full from the start: it takes no message at all
  full.name = "FULL.ERRORS";
  full.max_depth = 0;
  ASSERT_NO_FATAL_FAILURE(xrm_test::define_queue(kQm, full));
  daemon_->SetErrorQueue(full.name);
  XrCodes codes;
  XRHCONN putter = Connect(&codes, XRXE_MCA);
  XRMD put_md;
  xr_init_md(&put_md, XRMD_VERSION_2);
  const std::vector<unsigned char> unprotected(900, 'p');  // no protection header
  PutAsIs(putter, kQueue, put_md, unprotected);
  Disconnect(&putter);

  const XRHCONN hconn = LoadAndConnect();
  const xrm_test::XrVerbs xr = Verbs(client_);
  XRHOBJ in = 0;
  ASSERT_EQ(Open(hconn, kQueue, XROO_INPUT_SHARED, &in).cc, XRCC_OK);
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  XRGMO gmo;
  xr_init_gmo(&gmo, XRGMO_VERSION_2);
  std::vector<char> buffer(1024);
  XRINT32 length = -1;
  xr.get(hconn, in, &md, &gmo, (XRINT32)buffer.size(), buffer.data(), &length, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_FAILED);
  EXPECT_EQ(codes.rc, XRRC_SECURITY_ERROR) << "the check's reason";
  EXPECT_EQ(length, 0);
  EXPECT_EQ(depth(kQueue), 1u) << "nothing lost";
  EXPECT_EQ(ReadRaw(kQueue).data, unprotected);

  const std::string log = Logs();
  EXPECT_NE(log.find("error handling queue FULL.ERRORS. XR reason code (2053)"), std::string::npos) << log;
}

// Nor does it block a getter through the library that backs out each failed get under
// syncpoint, one that commits each get, or one without syncpoint: each is handed the valid
// messages behind the bad one.
TEST_F(ClientLibraryTest, UnmovableRejectionBlocksNoGetter) {
  axe_test::QueuePolicy integrity;
  integrity.level = 1;
  daemon_->SetQueue(kQueue, integrity);
  void *lib = Load();
  ASSERT_NE(lib, nullptr);
  axe_test::UnmovableRoute route;
  route.put_bad = [&](const std::vector<unsigned char> &bad) {
    XrCodes codes;
    XRHCONN putter = Connect(&codes, XRXE_MCA);
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    PutAsIs(putter, kQueue, md, bad);
    Disconnect(&putter);
  };
  route.put_valid = [&](const std::string &body) {
    XrCodes codes;
    XRHCONN app = Connect(&codes);
    XRHOBJ out = xr_open(app, kQueue, XROO_OUTPUT, &codes);
    xr_put(app, out, body, &codes);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XRCLOSE(app, &out, XRCO_NONE, &codes.cc, &codes.rc);
    Disconnect(&app);
  };
  route.get = [&](const axe_test::GetterHabit &habit, int gets) {
    return axe_test::run_getter(Verbs(lib), CLIENT_ENTRY(lib, XRCMIT), CLIENT_ENTRY(lib, XRBACK), kQm, kQueue, habit,
                                gets);
  };
  route.take = [&](const std::string &queue) { return ReadRaw(queue); };
  route.logs = [&] { return Logs(); };
  axe_test::expect_unmovable_rejection_blocks_no_getter(kQm, kQueue, route);
}

}  // namespace
