// Start-up of serviceability: registration, routing file, message and trace
// routing, install-path driven log locations, and the debug print.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/getregval.h"
#include "trace/tsxr_svc.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "xreg.h"

namespace {

using tsxr_test::read_file;

// Drives start-up against a fresh sandbox per test and checks what can be seen from outside: the
// status, the text on stderr, the global handles and the log files. Registration, routing and
// environment variables are state of the whole process, so SetUp clears what a shell may have
// passed on and TearDown undoes what a test has registered. Tests that need an install path call
// set_install_path() before the start, and tests of debug output set TS_SVC_DEBUG before it.
// Starts that succeed through tsxr_svc_init_program run in a child process; the refused ones run
// in the test process itself.
class SvcSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The umask is inherited from whoever runs the tests; a fixed one keeps the permissions of
    // created files the same everywhere.
    umask(022);
    // The install path is set by the tests that want one.
    tsxr_test::InstallOptions options;
    // Both stay off so that a test can also see a start without an install path, as
    // ProgramStartWithoutInstallPathFails does.
    options.runtime_key = false;
    options.install_path = false;
    // A fatal failure inside create() returns from create() alone; the wrapper ends SetUp too,
    // before the paths of a half-made sandbox are copied.
    ASSERT_NO_FATAL_FAILURE(box_.create("tsxr-svcsetup", options));
    dir_ = box_.dir().string();
    install_ = box_.install().string();
    // Some tests expect this variable to be unset after the start, so a value from the calling
    // shell would make them fail.
    unsetenv("TS_SVC_ROUTING_FILE");
    unsetenv("TS_SVC_DEBUG");
    unsetenv("TS_COMMON_LOG_DIR");
  }

  // Handles and routing outlive the fixture object. Without this the next test would find the
  // component names taken and the previous routing file still set.
  void TearDown() override {
    tsxr_svc_unregister_all();
    ts_svc_set_routing_file(nullptr);
    unsetenv("TS_SVC_ROUTING_FILE");
    unsetenv("TS_SVC_DEBUG");
  }

  // Registers the present value of install_, so a test that wants another path assigns install_
  // first. The key is created before the value is written under it.
  void set_install_path() {
    xreg_key *key = nullptr;
    ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, &key), XREG_OK);
    xreg_close_key(key);
    // Success is 1 here, unlike the xreg calls above, which answer XREG_OK.
    ASSERT_EQ(tsxr_reg_set_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE, install_.c_str()), 1);
  }

  // Starts without a routing file and then sends the trace to the given path. Callers set
  // TS_SVC_DEBUG beforehand. An ASSERT failing in here leaves this helper but not the calling
  // test.
  void init_with_trace_to(const std::string &trace) {
    // Starting from -1 tells a call that stored 0 from one that never wrote the status.
    int st = -1;
    tsxr_svc_init(nullptr, &st);
    ASSERT_EQ(st, 0);
    tsxr_svc_route_trace(trace.c_str(), 0, 0, &st);
    ASSERT_EQ(st, 0);
  }

  // Held as a member so that the sandbox lives as long as the test; the strings below are copies
  // for building paths.
  tsxr_test::InstallSandbox box_;
  std::string dir_, install_;
};

// A routing file that does not exist is a notice, not an error: status 0, a line on stderr and all
// six handles set.
TEST_F(SvcSetup, MissingRoutingFileStillRegistersEverything) {
  std::string missing = dir_ + "/etc/tsxr_routing";
  testing::internal::CaptureStderr();
  int st = -1;
  tsxr_svc_init(missing.c_str(), &st);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(st, 0);
  // The whole text is compared, including the blank before the line feed.
  EXPECT_EQ(err, "KIRO routing file " + missing + " does not exist, VQ routing file will be used. \n");
  EXPECT_EQ(std::getenv("TS_SVC_ROUTING_FILE"), nullptr);
  for (ts_svc_handle_t h : {tsxr_svc_handle_xrm, tsxr_svc_handle_xrt, tsxr_svc_handle_xrd, tsxr_svc_handle_dlh,
                            tsxr_svc_handle_klx, tsxr_svc_handle_zhk})
    EXPECT_NE(h, nullptr);
  // Eleven subcomponents make index 10 the last one, which the next line checks by name to catch a
  // shifted table.
  EXPECT_EQ(tsxr_svc_handle_xrm->subcomp_count, 11u);
  EXPECT_STREQ(tsxr_svc_handle_xrm->subcomps[10].name, "clientspecific");
  EXPECT_EQ(tsxr_svc_handle_zhk->subcomps[3].description_msgid, TSXR_ZHK(3823));
  char *text = ts_msg_get_msg(TSXR_XRM(1000), &st);
  EXPECT_EQ(st, 0);
  EXPECT_STREQ(text, "KLXDM1000E   Norvane Kestova Tessaral for Verolune internal error: could not allocate memory");
  // The message text belongs to the caller and goes back through ts_free, not free.
  ts_free(text);

  // Unregistering must also reset the global handles to null. TearDown then calls it a second time
  // with nothing registered.
  tsxr_svc_unregister_all();
  EXPECT_EQ(tsxr_svc_handle_xrm, nullptr);
  EXPECT_EQ(tsxr_svc_handle_zhk, nullptr);
}

// The file asks for klx:debug.3, so level 3 on the first klx subcomponent proves that the file was
// read and applied.
TEST_F(SvcSetup, ReadableRoutingFileIsHandedToTheLayer) {
  std::string file = dir_ + "/tsxr_routing";
  std::ofstream(file) << "debug klx:debug.3\n";
  int st = -1;
  tsxr_svc_init(file.c_str(), &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(tsxr_svc_handle_klx->subcomps[0].debug_level, 3u);
  EXPECT_EQ(std::getenv("TS_SVC_ROUTING_FILE"), nullptr) << "the host's environment is left as it was";
}

// Occupies the name "dlh" so that registration fails midway. The handles show the order: xrm, xrt
// and xrd come before dlh and stay registered, while dlh and klx remain null.
TEST_F(SvcSetup, FailedRegistrationKeepsTheEarlierComponents) {
  // The row of null pointers ends the table.
  static const ts_svc_subcomp_t squatter[] = {{"x", "x", 1, 0}, {nullptr, nullptr, 0, 0}};
  int st = -1;
  ts_svc_handle_t taken = ts_svc_register(squatter, "dlh", &st);
  ASSERT_EQ(st, 0);
  testing::internal::CaptureStderr();
  tsxr_svc_init(nullptr, &st);
  std::string err = testing::internal::GetCapturedStderr();
  // The status travels as a signed int while the constant is compared unsigned, hence the cast;
  // the message below prints the signed form.
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_ALREADY_REGISTERED);
  EXPECT_EQ(err, "TSXR: Couldn't register servicability messages: " + std::to_string(st) +
                     ": Serviceability: component already registered\n");
  EXPECT_NE(tsxr_svc_handle_xrm, nullptr);
  EXPECT_NE(tsxr_svc_handle_xrt, nullptr);
  EXPECT_NE(tsxr_svc_handle_xrd, nullptr);
  EXPECT_EQ(tsxr_svc_handle_dlh, nullptr);
  EXPECT_EQ(tsxr_svc_handle_klx, nullptr);
  // This handle is none of the tsxr globals, so the test gives it back itself. Left registered,
  // "dlh" would make later starts in this process fail.
  ts_svc_unregister(taken, &st);
}

// Observed through the layer: the numbered form rotates among file indexes,
// the plain form always writes index 1.
TEST_F(SvcSetup, NumberedRoutingOnlyForMissingOrRegularTargets) {
  // One routing request: the file name, the two numbers passed with it, what already exists under
  // that name, and whether a file with index 2 is expected.
  struct Case {
    const char *name;
    unsigned first, second;
    enum { Missing, Regular, Directory } target;
    bool numbered;
  } cases[] = {
      {"zero-%ld.log", 0, 2, Case::Missing, false},
      {"missing-%ld.log", 1, 2, Case::Missing, true},
      {"regular-%ld.log", 1, 2, Case::Regular, true},
      {"folder-%ld.log", 1, 2, Case::Directory, false},
  };
  // A catalog entry of its own, so that the test controls the length of each logged message.
  static const ts_msg_entry_t pad[] = {{0x7D000001, "pad %s"}};
  int st = -1;
  tsxr_svc_init(nullptr, &st);
  ASSERT_EQ(st, 0);
  ts_msg_define_msg_table(pad, 1, &st);
  ASSERT_EQ(st, 0);
  // Four messages of over 300 characters per case give a rotating route reason to move on to index
  // 2.
  std::string chunk(300, 'c');
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The name keeps its literal "%ld". The file or directory made below carries that unexpanded
    // name, since that is the target the routing looks at.
    std::string templ = dir_ + "/" + c.name;
    if (c.target == Case::Regular) std::ofstream(templ) << "";
    if (c.target == Case::Directory) std::filesystem::create_directory(templ);
    tsxr_svc_route_messages(templ.c_str(), c.first, c.second, &st);
    ASSERT_EQ(st, 0);
    for (int i = 0; i < 4; ++i) TSXR_LOG(tsxr_svc_handle_xrm, 0, TSXR_SEV_WARNING, 0x7D000001, "%s", chunk.c_str());
    std::string stem = templ.substr(0, templ.size() - 7);  // without "%ld.log"
    EXPECT_TRUE(std::filesystem::exists(stem + "1.log"));
    // Index 1 exists in each case, so index 2 is what tells the numbered form from the plain one.
    EXPECT_EQ(std::filesystem::exists(stem + "2.log"), c.numbered);
  }
}

// A relative path is refused for messages and for trace alike, with the layer's status passed on
// and a line on stderr.
TEST_F(SvcSetup, RefusedRoutingIsReported) {
  int st = -1;
  testing::internal::CaptureStderr();
  tsxr_svc_route_messages("relative/msg.log", 0, 0, &st);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_BAD_ROUTING);
  // rfind with start 0 matches at the beginning alone, so this is a prefix test; the rest of the
  // line is left open.
  EXPECT_EQ(err.rfind("TSXR: Couldn't set routing of the log: ", 0), 0u) << err;
  testing::internal::CaptureStderr();
  tsxr_svc_route_trace("relative/trace.log", 0, 0, &st);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_BAD_ROUTING);
  EXPECT_EQ(err.rfind("TSXR: Couldn't set routing of the log: ", 0), 0u) << err;
}

// Checks the whole chain in a child: the install path read from the registry, the script path
// derived from it, and one record each in the message and the trace log. The child prints both
// logs to stderr so that a failure can be understood.
TEST_F(SvcSetup, ProgramStartLogsUnderTheInstallPath) {
  set_install_path();
  // Set in the parent before the child exists, so the child inherits it.
  setenv("TS_SVC_DEBUG", "klx:debug.1", 1);
  // tsxr_svc_log_dir answers once per process: run the start in a child.
  EXPECT_EXIT(
      {
        int st = -1;
        tsxr_svc_init_program("tsxr_routing", "svcprog", &st);
        if (st != 0) std::exit(2);
        TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
        TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "traced %d", 7);
        bool ok = tsxr_install_path && std::string(tsxr_install_path) == install_ &&
                  std::string(tsxr_trace_start_script) == install_ + "/sbin/start_twctl.bat";
        std::string msgs = read_file(install_ + "/log/msg__svcprog-1.log");
        std::string trace = read_file(install_ + "/log/trace__svcprog-1.log");
        ok = ok && msgs.find(" ERROR svc_setup_test.cpp:") != std::string::npos &&
             msgs.find(" KLXDM1000E   Norvane Kestova") != std::string::npos &&
             trace.find("DEBUG klx:debug.1 ") != std::string::npos &&
             trace.find("svc_setup_test.cpp-") != std::string::npos && trace.find("traced 7") != std::string::npos;
        std::fprintf(stderr, "messages:\n%s\ntrace:\n%s\n", msgs.c_str(), trace.c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A C++ program begins in the "C" locale whatever LC_ALL says, until something calls setlocale
// with an empty name. The child compares the locale before and after the start; querying with
// nullptr changes nothing, and the answers are copied because a later call may overwrite them.
TEST_F(SvcSetup, ProgramStartLeavesTheLocaleAndTheEnvironmentAlone) {
  set_install_path();
  EXPECT_EXIT(
      {
        // A host whose environment asks for another locale than the one it runs in.
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("TSXRDIR");
        const std::string before = setlocale(LC_ALL, nullptr);
        int st = -1;
        tsxr_svc_init_program("tsxr_routing", "svcprog", &st);
        const std::string after = setlocale(LC_ALL, nullptr);
        const bool ok = st == 0 && before == "C" && after == before && std::getenv("TSXRDIR") == nullptr;
        std::fprintf(stderr, "locale %s -> %s, TSXRDIR %s\n", before.c_str(), after.c_str(),
                     std::getenv("TSXRDIR") ? std::getenv("TSXRDIR") : "(unset)");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// TS_COMMON_LOG_DIR moves the message log alone; the trace stays under the install path, and no
// second message log may appear there.
TEST_F(SvcSetup, ProgramStartPutsMessagesInTheCommonLogDirectory) {
  set_install_path();
  // The test does not create this directory itself.
  std::string common = dir_ + "/common/logs";
  setenv("TS_COMMON_LOG_DIR", common.c_str(), 1);
  setenv("TS_SVC_DEBUG", "klx:debug.1", 1);
  EXPECT_EXIT(
      {
        int st = -1;
        tsxr_svc_init_program(nullptr, "svcprog", &st);
        if (st != 0) std::exit(2);
        TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
        TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "traced");
        bool ok = read_file(common + "/msg__svcprog-1.log").find("KLXDM1000E") != std::string::npos &&
                  !std::filesystem::exists(install_ + "/log/msg__svcprog-1.log") &&
                  read_file(install_ + "/log/trace__svcprog-1.log").find("traced") != std::string::npos;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // TearDown does not clear this variable, so it is removed here.
  unsetenv("TS_COMMON_LOG_DIR");
}

// Without an install path the start ends before registration: status 1 and a handle that is still
// null.
TEST_F(SvcSetup, ProgramStartWithoutInstallPathFails) {
  testing::internal::CaptureStderr();
  int st = -1;
  tsxr_svc_init_program("tsxr_routing", "svcprog", &st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot find Tessaral for Verolune install path\n");
  EXPECT_EQ(st, 1);
  EXPECT_EQ(tsxr_svc_handle_xrm, nullptr);
}

// A registry that cannot be read, or an install path that is not one whole string, is named
// as what it is, not as a missing install path.
TEST_F(SvcSetup, ProgramStartNamesWhyTheInstallPathCannotBeRead) {
  set_install_path();
  xreg_key *key = nullptr;
  ASSERT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, XREG_ACCESS_ALL, &key), XREG_OK);
  // Gives "/tmp", a NUL and then the real path. The NUL needs the count constructor, because a
  // "\0" literal would be taken as an empty string.
  const std::string cut = "/tmp" + std::string(1, '\0') + install_;
  // The size is passed explicitly, so the bytes after the inner NUL are stored too; the added 1
  // covers the terminator.
  ASSERT_EQ(xreg_set_value(key, TSXR_INSTALL_PATH_VALUE, XREG_SZ, cut.data(), cut.size() + 1), XREG_OK);
  xreg_close_key(key);
  testing::internal::CaptureStderr();
  int st = -1;
  tsxr_svc_init_program("tsxr_routing", "svcprog", &st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot read Tessaral for Verolune install path (registry key " TSXR_PRODUCT_KEY
            ", value InstallPath): string value holds a NUL character before its end\n");
  EXPECT_EQ(st, 1);
  EXPECT_EQ(tsxr_svc_handle_xrm, nullptr);

  const char *root = getenv("TSXR_REGISTRY_ROOT");
  ASSERT_NE(root, nullptr);
  // Overwrites the registry file of the sandbox, so that the next start meets a registry it cannot
  // parse.
  tsxr_test::write_file(std::string(root) + "/machine.reg", "this is no registry file\n");
  testing::internal::CaptureStderr();
  tsxr_svc_init_program("tsxr_routing", "svcprog", &st);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("registry file is corrupt"), std::string::npos) << said;
  // A corrupt registry must not be reported as a missing install path.
  EXPECT_EQ(said.find("Cannot find"), std::string::npos) << said;
  EXPECT_EQ(st, 1);
}

TEST_F(SvcSetup, TooLongInstallPathIsRefused) {
  // The folder name alone has TSXR_PATH_MAX characters, so the full path exceeds the limit by the
  // length of dir_ and a slash. It is never created; it exists as a registry string.
  install_ = dir_ + "/" + std::string(TSXR_PATH_MAX, 'i');
  set_install_path();
  testing::internal::CaptureStderr();
  int st = -1;
  tsxr_svc_init_program("tsxr_routing", "svcprog", &st);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("install path too long"), std::string::npos);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(tsxr_svc_handle_xrm, nullptr);
}

// Slashes in the base name become underscores: "../../escape" gives msg__.._.._escape-1.log inside
// the log folder instead of a file two levels up.
TEST_F(SvcSetup, LogBaseNameStaysInsideTheLogFolder) {
  set_install_path();
  EXPECT_EXIT(
      {
        int st = -1;
        tsxr_svc_init_program(nullptr, "../../escape", &st);
        TSXR_LOG(tsxr_svc_handle_xrm, 0, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
        std::exit(st == 0 && std::filesystem::exists(install_ + "/log/msg__.._.._escape-1.log") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Four calls that must write nothing come first: a level above the enabled 1, a text that is empty
// once formatted, a subcomponent that does not exist, and a null handle.
TEST_F(SvcSetup, DebugPrintIsGatedByLevelAndSkipsEmptyTexts) {
  setenv("TS_SVC_DEBUG", "klx:debug.1", 1);
  std::string trace = dir_ + "/trace.log";
  init_with_trace_to(trace);
  TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 2, "too deep");
  TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "%s", "");
  TSXR_DEBUG(tsxr_svc_handle_klx, 5, 1, "no such subcomponent");
  TSXR_DEBUG(nullptr, 0, 0, "no handle");
  // The trace file is created with the first record, so its absence proves that none of the four
  // calls wrote one.
  EXPECT_FALSE(std::filesystem::exists(trace));
  TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "value %d", 42);
  std::string text = read_file(trace);
  EXPECT_NE(text.find("DEBUG klx:debug.1 svc_setup_test.cpp-"), std::string::npos) << text;
  // The text stands on a line of its own, indented by four blanks, below the record's header line.
  EXPECT_NE(text.find("\n    value 42\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("too deep"), std::string::npos);
}

TEST_F(SvcSetup, LongDebugTextsAreCut) {
  setenv("TS_SVC_DEBUG", "klx:debug.1", 1);
  std::string trace = dir_ + "/trace.log";
  init_with_trace_to(trace);
  // Far beyond the limit: the trace must keep a run of at least 4000 characters but fewer than
  // 4096.
  std::string big(10000, 'b');
  TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "%s", big.c_str());
  std::string text = read_file(trace);
  EXPECT_NE(text.find(std::string(4000, 'b')), std::string::npos);
  EXPECT_EQ(text.find(std::string(4096, 'b')), std::string::npos);
}

// The filter answers 0 and leaves a fixed note in the trace, here with klx:debug enabled at level
// 1.
TEST_F(SvcSetup, ExceptionFilterWritesItsNote) {
  setenv("TS_SVC_DEBUG", "klx:debug.1", 1);
  std::string trace = dir_ + "/trace.log";
  init_with_trace_to(trace);
  EXPECT_EQ(tsxr_svc_exception_filter("/opt/tsxr/log/KIRO.1.vosk"), 0);
  EXPECT_NE(read_file(trace).find(
                "Exception raised from daemon, please turn on Tellwave and check the VOSK file for details."),
            std::string::npos);
}

}  // namespace
