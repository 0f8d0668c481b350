// The API-exit definition check over definitions in a sandbox registry, with stand-in exit
// modules: one that loads, one whose start-up code aborts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/zchk/kiro_axe_zchk.h"
#include "tools/zchk/tests/zchk_test_support.h"

namespace {

namespace fs = std::filesystem;
using zchk_test::add_global_exit;
using zchk_test::add_qmgr;
using zchk_test::add_qmgr_exit;
using zchk_test::Console;
using zchk_test::ExitDef;
using zchk_test::Installation;

// The prefix selects the base: "0x10" is 16 and "010" is 8, while "09" is rejected because 9 is no
// octal digit. Either sign, an empty text, trailing characters and a bare "0x" are rejected, and
// so is 4294967296, one more than 32 bits can hold.
TEST(CheckerExitSequence, DecimalHexOctalAndRejects) {
  struct Case {
    const char *text;
    bool valid;
    unsigned long value;
  } cases[] = {{"5", true, 5},   {"0x10", true, 16},       {"010", true, 8},  {"0", true, 0},
               {"-1", false, 0}, {"", false, 0},           {"12a", false, 0}, {"0x", false, 0},
               {"+3", false, 0}, {"4294967296", false, 0}, {"09", false, 0}};
  for (const auto &c : cases) {
    // No row expects 99, so a parser that reports success without storing a value is caught. After
    // a rejection the value is not examined.
    unsigned long value = 99;
    EXPECT_EQ(checker_parse_exit_sequence(c.text, &value), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// Each test gets a sandbox with a loadable module in the product's default place; the tests add
// definitions and then call check().
class CheckerExits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(inst.create("zchk-exits"));
    // The path the check compares a definition's module with. Tests use it both to define the
    // product exit and to build the expected messages.
    expected = (inst.install() / "lib/kiro_axe.so").string();
    install_module(ZCHK_TEST_EXIT, expected);
  }
  // Overwriting lets a test swap the file in place. The mode is set after the copy, because the
  // copy may bring along the mode of the built file, and the check refuses modules that the group
  // or others may write.
  static void install_module(const std::string &from, const std::string &to, fs::perms mode = fs::perms(0755)) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, mode);
  }
  ExitDef product(const std::string &module, const std::string &sequence = "10") const {
    return ExitDef{"kiro_axe", "kiro_axe_init", module, sequence};
  }
  // Runs the check; the console's text.
  std::string check(bool verbose = true) {
    Console console(verbose);
    checker_check_api_exits();
    // Kept in the fixture so that a test can compare it once this Console is gone; it belongs to
    // the latest call only.
    count = g_zchk.count;
    return console.text();
  }
  Installation inst;
  std::string expected;
  int count = 0;
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The full text is compared, so any additional line fails the test. The two messages are
// information and leave the count at 0.
TEST_F(CheckerExits, ProductExitInItsDefaultPlaceIsClean) {
  add_global_exit("tsxr", product(expected));
  // The queue manager has no exit of its own; the global definition covers it.
  add_qmgr("QM1");
  std::string text = check();
  EXPECT_EQ(text,
            "KLXDZ3814I   The Norvane Kestova Tessaral for Verolune API exit is enabled for all queue managers.\n"
            "KLXDZ3816I   The Norvane Kestova Tessaral for Verolune API exit loads successfully.\n");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(check(false), "") << "a clean definition shows nothing without -verbose";
}

TEST_F(CheckerExits, BareModuleNameUnderTheDefaultPath) {
  std::string exits = (inst.dir() / "exits").string();
  // The module exists in two places now, the default one and the exits folder. The definition
  // gives only a file name, which is resolved through ExitsDefaultPath.
  install_module(ZCHK_TEST_EXIT, exits + "/kiro_axe.so");
  ASSERT_NO_FATAL_FAILURE(
      tsxr_test::set_string((zchk_test::kXrConfig + "\\ClientExitPath").c_str(), "ExitsDefaultPath", exits));
  add_global_exit("tsxr", product("kiro_axe.so"));
  std::string text = check();
  EXPECT_TRUE(has(text, "KLXDZ3814I"));
  EXPECT_TRUE(has(text, "KLXDZ3816I")) << "loaded from the default folder\n" << text;
  // Loading succeeds, yet the field differs as text from the full default path, so a warning
  // remains and is the one finding counted.
  EXPECT_TRUE(has(text,
                  "KLXDZ3806W   The 'Module' field in the Norvane Kestova Tessaral for Verolune API exit "
                  "specifies a location different from the default, 'kiro_axe.so' instead of '" +
                      expected + "', in the Norvane Selvane XR global configuration."))
      << text;
  EXPECT_EQ(count, 1);
}

// Each row fills a new sandbox and states which texts must appear, which must not, and how many
// findings are counted. The absent texts matter as much as the present ones, since they show which
// later checks are skipped.
TEST_F(CheckerExits, DefinitionsAcrossGlobalAndQueueManagers) {
  struct Case {
    const char *what;
    // Run after the row's sandbox is created. The lambdas capture by reference, so they see the
    // value that expected has then and not the one it had when the table was built.
    std::function<void()> setup;
    std::vector<std::string> present, absent;
    int count;
  };
  auto other = [](const std::string &sequence, const std::string &module = "/opt/exits/other.so") {
    return ExitDef{"other", "other_init", module, sequence};
  };
  std::vector<Case> cases = {
      {"defined globally and again for a queue manager",
       [&] {
         // The global definition counts as the first and the queue manager's as the second, as the
         // message says. The duplicate is the only finding.
         add_global_exit("tsxr", product(expected));
         add_qmgr_exit("QM1", "tsxr", product(expected));
       },
       {"KLXDZ3802E   A second definition of the Kestova Tessaral for Verolune API exit was encountered in the "
        "Norvane Selvane XR configuration for queue manager QM1. The first definition occurs in the Norvane "
        "Selvane XR global configuration."},
       {"KLXDZ3817I", "KLXDZ3815I"},
       1},
      {"one queue manager with it, one without",
       [&] {
         // QM2's exit has a lower sequence number than the product's 10, but the product exit does
         // not run there, so no order warning is due. The count of 1 is the KLXDZ3817I for QM2:
         // this information message is counted.
         add_qmgr_exit("QM1", "tsxr", product(expected));
         add_qmgr_exit("QM2", "other", other("1"));
       },
       {"KLXDZ3815I   The Kestova Tessaral for Verolune API exit is enabled for queue manager QM1.",
        "KLXDZ3817I   The Norvane Kestova Tessaral for Verolune API exit is not enabled for queue manager QM2."},
       {"KLXDZ3802E", "KLXDZ3809W"},
       1},
      {"another exit with the same sequence number",
       [&] {
         // Equal numbers are enough for the warning; the other exit needs a higher one, as the
         // next row shows with 6 after 5.
         add_global_exit("tsxr", product(expected, "5"));
         add_global_exit("zother", other("5"));
       },
       {"KLXDZ3809W   The API exit 'other', defined in the Norvane Selvane XR global configuration, has a sequence "
        "number lower than or equal to"},
       {},
       1},
      {"another exit after it",
       [&] {
         add_global_exit("tsxr", product(expected, "5"));
         add_global_exit("zother", other("6"));
       },
       {"KLXDZ3814I"},
       {"KLXDZ3809W"},
       0},
      {"a queue manager's exit before the global product exit (hex and octal)",
       [&] {
         // Both numbers are 16, one in hex and one in octal, so they tie and the warning is due.
         // Read as decimal, "020" would be 20 and would wrongly pass. The row also shows that a
         // queue manager's exits are compared with the global product exit.
         add_global_exit("tsxr", product(expected, "0x10"));
         add_qmgr_exit("QM1", "other", other("020"));
       },
       {"KLXDZ3809W   The API exit 'other', defined in the Norvane Selvane XR configuration for queue manager QM1"},
       {},
       1},
      {"middleware below 5.3",
       [&] {
         // With this release the exit is reported as unsupported, and neither the load nor the
         // "not enabled" message follows.
         ASSERT_NO_FATAL_FAILURE(zchk_test::set_dword(zchk_test::kXrKey, "XRServerRelease", 20));
         add_qmgr_exit("QM1", "tsxr", product(expected));
       },
       {"KLXDZ3811E   The Norvane Kestova Tessaral for Verolune API exit is not supported for the installed "
        "version of Norvane Selvane XR. You must disable the API exit in the Norvane Selvane XR configuration for "
        "queue manager QM1."},
       {"KLXDZ3817I", "KLXDZ3816I"},
       1},
      {"missing fields",
       [&] {
         // An exit without a name is shown as '<unknown>'. Each incomplete definition is one
         // finding, and neither makes the product exit count as enabled.
         add_global_exit("a", ExitDef{"kiro_axe", "", expected, "1"});
         add_global_exit("b", ExitDef{"", "kiro_axe_init", expected, "1"});
       },
       {"KLXDZ3800E   A required field, 'Function', is missing from the API exit 'kiro_axe', in the Norvane Selvane "
        "XR global configuration.",
        "KLXDZ3800E   A required field, 'Name', is missing from the API exit '<unknown>'"},
       {"KLXDZ3814I"},
       2},
      {"invalid sequence numbers",
       [&] {
         // The count of 2 also shows that a definition with a bad number is not taken as a first
         // or second definition of the product exit.
         add_global_exit("a", product(expected, "12a"));
         add_global_exit("b", product(expected, "-1"));
       },
       {"KLXDZ3801E   The sequence number '12a', which is invalid, was found for the API exit 'kiro_axe'",
        "KLXDZ3801E   The sequence number '-1'"},
       {"KLXDZ3814I"},
       2},
      {"another exit in the product's module",
       [&] { add_global_exit("other", other("1", "KIRO_AXE.SO")); },
       {"KLXDZ3808W   The 'Module' field in API exit 'other' has the same value as the default path"},
       {},
       1},
      {"wrong name",
       [&] {
         // The exit is still recognized as the product's although its name differs, and it is
         // still loaded; the name alone gives the warning.
         add_global_exit("tsxr", ExitDef{"tsxr_exit", "kiro_axe_init", expected, "1"});
       },
       {"KLXDZ3803W   The 'Name' field in the Norvane Kestova Tessaral for Verolune API exit definition needs to be "
        "'kiro_axe' instead of 'tsxr_exit', in the Norvane Selvane XR global configuration",
        "KLXDZ3816I"},
       {},
       1},
      {"middleware server not installed",
       [&] {
         // The definition below lacks its function, module and sequence, so it would be reported
         // if it were examined. Silence shows that the check ends before the definitions when the
         // server is not installed.
         ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string((std::string(zchk_test::kXrKey) + "\\Components").c_str(),
                                                       "Server", "Not installed"));
         add_global_exit("a", ExitDef{"kiro_axe", "", "", ""});
       },
       {},
       {"KLXDZ"},
       0},
      {"middleware level unknown",
       [&] {
         xreg_key *key = nullptr;
         // A fatal failure inside this lambda leaves only the lambda; the loop below goes on with
         // the row.
         ASSERT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, zchk_test::kXrKey, XREG_ACCESS_ALL, &key), XREG_OK);
         // Without the version the level cannot be determined: one warning is given, and the
         // incomplete definition added below is not examined.
         xreg_delete_value(key, "XRServerVersion");
         xreg_close_key(key);
         add_global_exit("a", ExitDef{"kiro_axe", "", "", ""});
       },
       {"KLXDT2090W"},
       {"KLXDZ3800E"},
       1},
  };
  for (const auto &c : cases) {
    // A sandbox per row keeps definitions of one row out of the next.
    Installation fresh;
    ASSERT_NO_FATAL_FAILURE(fresh.create("zchk-exits"));
    std::string module = (fresh.install() / "lib/kiro_axe.so").string();
    install_module(ZCHK_TEST_EXIT, module);
    // Must be set before setup runs, because the rows build their definitions from it.
    expected = module;
    c.setup();
    std::string text = check();
    for (const auto &p : c.present) EXPECT_TRUE(has(text, p)) << c.what << ": " << p << "\n" << text;
    for (const auto &a : c.absent) EXPECT_FALSE(has(text, a)) << c.what << ": " << a << "\n" << text;
    EXPECT_EQ(count, c.count) << c.what << "\n" << text;
  }
}

// The queue manager and its exit stay the same throughout; only the library file at one path
// changes, and with it the verdict.
TEST_F(CheckerExits, AQueueManagerServedByTheServerLibraryNeedsNoExit) {
  // QM2 has an exit, but not the product's, so its protection can come only from the server
  // library.
  add_qmgr_exit("QM2", "other", ExitDef{"other", "other_init", "/opt/exits/other.so", "1"});
  const fs::path library = inst.dir() / "middleware/lib/libxrm.so.1";
  // The middleware's own server library: the queue manager is not protected.
  install_module(ZCHK_TEST_EXIT, library.string());
  // The exit module stands in for the middleware's library here: a file at that path is not
  // enough, it must be the product's server library.
  std::string text = check();
  EXPECT_TRUE(has(text, "KLXDZ3817I")) << text;
  EXPECT_FALSE(has(text, "KLXDZ3824I")) << text;
  // KLXDZ3817I is counted, while the KLXDZ3824I of the second half is not, although both are
  // information.
  EXPECT_EQ(count, 1);
  // The product's server library in its place protects the queue manager's applications.
  install_module(ZCHK_TEST_SERVER_LIBRARY, library.string());
  text = check();
  EXPECT_EQ(text,
            "KLXDZ3824I   The Norvane Kestova Tessaral for Verolune API exit is not enabled for queue manager QM2, "
            "whose applications are protected through the server library " +
                library.string() + ".\n");
  EXPECT_EQ(count, 0);
  // With protection through the library, nothing is left to show without verbose output.
  EXPECT_EQ(check(false), "");
}

// A queue manager that loads the exit while the product's server library stands in the
// middleware's place (left from a level below the exit's) is protected twice: an error, for
// the queue manager's own exit and for the global one.
TEST_F(CheckerExits, AQueueManagerWithTheExitAndTheServerLibraryIsAnError) {
  const fs::path library = inst.dir() / "middleware/lib/libxrm.so.1";
  install_module(ZCHK_TEST_SERVER_LIBRARY, library.string());
  const std::string error =
      "KLXDZ3825E   The Norvane Kestova Tessaral for Verolune API exit is enabled for queue "
      "manager QM3, and the server library " +
      library.string() + " in the middleware's place is the server interceptor too";
  // The product exit is defined for this queue manager alone, so one error is expected and the
  // messages about enabling and loading add nothing to the count.
  add_qmgr_exit("QM3", "tsxr", product(expected));
  std::string text = check();
  EXPECT_TRUE(has(text, error)) << text;
  EXPECT_EQ(count, 1) << text;

  // The exit for every queue manager: each is named.
  ASSERT_EQ(
      xreg_delete_key(XREG_LOCAL_MACHINE, (zchk_test::kXrConfig + "\\QueueManager\\QM3\\ApiExitLocal\\tsxr").c_str()),
      XREG_OK);
  // The queue manager's own definition was deleted just before; with both in place the check would
  // also find a second definition.
  add_global_exit("tsxr", product(expected));
  // Sequence 20 comes after the product's default of 10, so these exits cause no order warning and
  // the count below holds the double protection only.
  add_qmgr_exit("QM3", "other", ExitDef{"other", "other_init", "/opt/exits/other.so", "20"});
  add_qmgr_exit("QM4", "other", ExitDef{"other", "other_init", "/opt/exits/other.so", "20"});
  text = check();
  for (const char *qm : {"QM3", "QM4"})
    EXPECT_TRUE(has(text, std::string("API exit is enabled for queue manager ") + qm + ", and the server library " +
                              library.string()))
        << qm << "\n"
        << text;
  // One global definition gives one error per queue manager.
  EXPECT_EQ(count, 2) << text;

  // The middleware's own library back in its place: nothing to say.
  install_module(ZCHK_TEST_EXIT, library.string());
  // The definitions are unchanged, so replacing the library alone clears both errors.
  text = check();
  EXPECT_FALSE(has(text, "KLXDZ3825E")) << text;
  EXPECT_EQ(count, 0) << text;
}

// The wrong function name has two effects: a message that shows only in verbose output, although
// its id ends in E, and a failed load that shows in both.
TEST_F(CheckerExits, WrongFunctionIsInformationAndFailsTheLoad) {
  add_global_exit("tsxr", ExitDef{"kiro_axe", "kiro_axe_start", expected, "1"});
  std::string quiet = check(false);
  EXPECT_FALSE(has(quiet, "KLXDZ3804E"));
  EXPECT_TRUE(has(quiet, "KLXDZ3805E")) << quiet;
  std::string verbose = check(true);
  EXPECT_TRUE(has(verbose,
                  "KLXDZ3804E   The 'Function' field in the Norvane Kestova Tessaral for Verolune API exit "
                  "definition needs to be kiro_axe_init instead of kiro_axe_start"));
  EXPECT_TRUE(has(verbose, "kiro_axe_start")) << verbose;
  EXPECT_FALSE(has(verbose, "KLXDZ3816I")) << "nothing was loaded";
  // Only the failed load is counted; the message about the name is not.
  EXPECT_EQ(count, 1);
}

// Each row spoils the module or its folder in one way and expects one load error. The first row
// also shows that an abort in a module's start-up code ends a separate process, since the test
// goes on and reads the signal from the message.
TEST_F(CheckerExits, ModulesThatMustNotLoad) {
  const std::string lib = (inst.install() / "lib").string();
  struct Case {
    const char *what;
    const char *source;  // nullptr: a file that is no module
    // Applied to the module after it is installed, or to its folder.
    std::function<void()> change;
    // Left empty where the words are the dynamic loader's own; the row then checks only the fixed
    // part of the message.
    std::string error;  // what follows "<module>: " in KLXDZ3805E
    // Giving a file to another user takes root, so the row is skipped for anyone else.
    bool needs_root;
  } cases[] = {
      {"start-up code aborts", ZCHK_TEST_ABORT_EXIT, [] {}, "loading the module ended the process with signal 6",
       false},
      {"not a module", nullptr, [] {}, "", false},
      {"writable by group", ZCHK_TEST_EXIT, [&] { fs::permissions(expected, fs::perms(0775)); },
       "the module was not loaded: " + expected + " may be written by its group", false},
      {"writable by others", ZCHK_TEST_EXIT, [&] { fs::permissions(expected, fs::perms(0757)); },
       "the module was not loaded: " + expected + " may be written by every user", false},
      {"in a folder others may write", ZCHK_TEST_EXIT, [&] { fs::permissions(lib, fs::perms(0777)); },
       "the module was not loaded: " + lib + " may be written by every user", false},
      {"another user's module", ZCHK_TEST_EXIT, [&] { ASSERT_EQ(chown(expected.c_str(), 65534, 0), 0); },
       "the module was not loaded: " + expected + " belongs to user 65534", true},
  };
  for (const auto &c : cases) {
    if (c.needs_root && geteuid() != 0) continue;
    // An earlier row may have left the folder open to every user, which would refuse the module
    // for the wrong reason.
    fs::permissions(lib, fs::perms(0755));
    // Removed and not just overwritten, because overwriting keeps the file's owner.
    fs::remove(expected);
    if (c.source)
      install_module(c.source, expected);
    else
      tsxr_test::write_file(expected, "not a shared object\n");
    // Must follow the installation, which sets the mode to 0755 and would undo the change.
    c.change();
    // Clears the previous row's definition. The result is ignored because the first row has
    // nothing to delete.
    xreg_delete_key(XREG_LOCAL_MACHINE, (zchk_test::kXrConfig + "\\ApiExitCommon").c_str());
    add_global_exit("tsxr", product(expected));
    std::string text = check();
    // The expected text up to the module name and colon is the same for each row; the row's own
    // error follows it.
    const std::string said =
        "KLXDZ3805E   Failed to load the Norvane Kestova Tessaral for Verolune API exit. The "
        "error message from the dynamic loader was '" +
        expected + ": ";
    EXPECT_TRUE(has(text, said + c.error)) << c.what << "\n" << text;
    // The loader's message names the module once, in front.
    EXPECT_FALSE(has(text, said + expected)) << c.what << "\n" << text;
    EXPECT_FALSE(has(text, "KLXDZ3816I")) << c.what;
    EXPECT_EQ(count, 1) << c.what;
  }
  // Puts the folder back in order, so that the direct calls below are judged by the module path
  // alone.
  fs::permissions(lib, fs::perms(0755));
  std::string error;
  // The direct calls show the return value and the error text without a definition in the
  // registry. A path with no file behind it gives the system's own words.
  EXPECT_EQ(checker_try_load_exit((inst.dir() / "absent.so").c_str(), "kiro_axe_init", &error), ZchkLoad::not_loaded);
  EXPECT_TRUE(has(error, "No such file")) << error;
  // A file name without a folder is refused before any search, so the module used cannot depend on
  // the loader's search path. This is the function's own rule; a bare name in a definition is
  // completed first, as the default path test shows.
  EXPECT_EQ(checker_try_load_exit("kiro_axe.so", "kiro_axe_init", &error), ZchkLoad::not_loaded);
  EXPECT_EQ(error, "the module was not loaded: kiro_axe.so is not an absolute path");
  // The last row may have left the file with another owner; a new copy gets the current user's.
  fs::remove(expected);
  install_module(ZCHK_TEST_EXIT, expected);
  // The counterpart to the refusals: the same path loads once owner, modes and content are in
  // order.
  EXPECT_EQ(checker_try_load_exit(expected.c_str(), "kiro_axe_init", &error), ZchkLoad::loaded) << error;
}

}  // namespace
