// The configurators' command lines: help requests, the prefix-matching parser and the
// validators, each as a table of cases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tsxrcfg/cli/cli_programs.h"
#include "trace/tsxr_svc.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace {

// Brings the tracing service up once for the whole test program and takes it down after the last
// test. Googletest runs SetUp before the first test and TearDown after the last, so each test here
// can parse and validate without initialising the service itself.
class Serviceability : public ::testing::Environment {
 public:
  void SetUp() override {
    int status = 0;
    tsxr_svc_init(nullptr, &status);
    // A nonzero status is a fatal failure, so a broken setup is reported here and not as puzzling
    // mismatches in the tables below.
    ASSERT_EQ(status, 0);
  }
  void TearDown() override { tsxr_svc_unregister_all(); }
};
// Registration has to happen before RUN_ALL_TESTS, which a namespace-scope initialiser achieves.
// Googletest owns the object from then on and deletes it, so nothing here may delete it.
const auto *const kServiceability = ::testing::AddGlobalTestEnvironment(new Serviceability);

// A command line as the program gets it.
struct Argv {
  // Fills strings completely before taking any pointer: a later insertion could reallocate the
  // vector and leave the pointers dangling. The first string stands in for the program name, so
  // the arguments under test start at index 1.
  explicit Argv(const std::vector<std::string> &args) : strings{"configurator"} {
    strings.insert(strings.end(), args.begin(), args.end());
    for (auto &s : strings) pointers.push_back(s.data());
    // Ends the array with a null pointer, as main's argv does. It is not counted by argc(): for
    // {"-config"} argc() is 2 while pointers holds 3 entries.
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings.size()); }
  std::vector<std::string> strings;
  // These point into the buffers of strings. A copied Argv would still point into the original's
  // strings, so pass it by reference and leave strings alone once it is built.
  std::vector<char *> pointers;
};

// What one run left behind. The run keeps pointers to the program and to the Argv's array, so both
// must outlive any use of it.
struct Parsed {
  int rc = -1;
  CliRun run;
  std::string out;
};

// Sets up a run as the parser expects it, parses, and on request validates. The Argv comes in by
// reference because the returned run still points into it; a temporary would be gone by the time
// the caller looks.
Parsed parse(const CliProgram &program, Argv &argv, bool validate = false) {
  Parsed p;
  p.run.program = &program;
  p.run.options = program.options;
  p.run.argc = argv.argc();
  p.run.argv = argv.pointers.data();
  testing::internal::CaptureStdout();
  p.rc = cli_parse_options(p.run);
  // The validator runs only on a command line that parsed, and its result then replaces the
  // parser's. Both print within the same capture, so out holds the messages of whichever stage
  // refused.
  if (p.rc == 0 && validate) p.rc = program.validate(p.run);
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

struct ParseCase {
  const char *what;
  const CliProgram &(*program)();
  std::vector<std::string> args;
  int rc;
  // Numbers are per program: 4 is -add for the server configurator but -disable for the JMS one.
  // -1 means no action was chosen. It is checked for refused lines too, so a second -config gives
  // rc 1 with action still 1.
  int action;
  std::string shown;      // part of the output
  std::string not_shown;  // never part of the output
  const char *option;     // a row to look at, with its expected value ("" when not given)
  std::string value;
};

TEST(CliParser, TableOfCommandLines) {
  const ParseCase cases[] = {
      {"a second switch",
       cli_svr_program,
       {"-config", "-config"},
       1,
       1,
       "Check command usage.\nUsage:",
       "",
       nullptr,
       ""},
      {"-action after a switch replaces it",
       cli_svr_program,
       {"-config", "-action", "unconfig"},
       0,
       2,
       "",
       "",
       "-action",
       "unconfig"},
      {"a verb by its prefix", cli_svr_program, {"-action", "up"}, 0, 3, "", "", nullptr, ""},
      {"a verb that starts none",
       cli_svr_program,
       {"-action", "xyz"},
       1,
       -1,
       "KLXDT2005E   Command line option 'xyz' is not valid.\n",
       "",
       nullptr,
       ""},
      {"-action twice",
       cli_svr_program,
       {"-action", "config", "-action", "unconfig"},
       1,
       2,
       "Command line option -action has been specified more than once.",
       "",
       nullptr,
       ""},
      {"an option with values twice",
       cli_svr_program,
       {"-add", "-qm", "A", "-qm", "B"},
       1,
       4,
       "Command line option -qm has been specified more than once.",
       "",
       nullptr,
       ""},
      {"an option without value before a switch", cli_svr_program, {"-domain", "-config"}, 0, 1, "", "", "-domain", ""},
      {"longer than every name", cli_svr_program, {"-configure"}, 1, -1, "'-configure' is not valid", "", nullptr, ""},
      {"the first row wins: -ad is -add", cli_svr_program, {"-ad"}, 0, 4, "", "", nullptr, ""},
      {"a default value stays without a value", cli_svr_program, {"-add", "-errorq"}, 0, 4, "", "", "-errorq", ""},
      {"a value replaces the default", cli_svr_program, {"-add", "-errorq", "ERRQ"}, 0, 4, "", "", "-errorq", "ERRQ"},
      {"jms: -d is -disable", cli_jms_program, {"-d"}, 0, 4, "", "", nullptr, ""},
      {"jms: -do is -domain, -a is -action",
       cli_jms_program,
       {"-do", "dom", "-a", "config"},
       0,
       1,
       "",
       "",
       "-domain",
       "dom"},
      {"client: prefixes of the switches", cli_client_program, {"-un"}, 0, 2, "", "", nullptr, ""},
      {"no action at all parses",
       cli_client_program,
       {"-admin_id", "sec_master"},
       0,
       -1,
       "",
       "",
       "-admin_id",
       "sec_master"},
      // A password that looks like an option is never shown back.
      {"a password such as -abc",
       cli_client_program,
       {"-config", "-admin_pwd", "-abc"},
       1,
       1,
       "Command line option '*****' is not valid.",
       "-abc",
       nullptr,
       ""},
      {"a password with a value",
       cli_client_program,
       {"-config", "-admin_pwd", "s3cret"},
       0,
       1,
       "",
       "s3cret",
       "-admin_pwd",
       "s3cret"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Argv argv(c.args);
    Parsed p = parse(c.program(), argv);
    EXPECT_EQ(p.rc, c.rc) << p.out;
    EXPECT_EQ(p.run.action, c.action);
    if (!c.shown.empty()) {
      EXPECT_NE(p.out.find(c.shown), std::string::npos) << p.out;
    }
    // The emptiness test is essential here: find("") returns 0, not npos, so an empty not_shown
    // would fail every case that leaves it blank.
    if (!c.not_shown.empty()) {
      EXPECT_EQ(p.out.find(c.not_shown), std::string::npos) << p.out;
    }
    if (c.option) {
      EXPECT_EQ(p.run.value(c.option), c.value);
      // An option typed without a value counts as not given: "-domain -config" expects an empty
      // value and given() false, and so does a bare -errorq.
      EXPECT_EQ(p.run.given(c.option), !c.value.empty());
    }
  }
}

// Passes only -enable, so the rows that were never typed must come out satisfied as well, for each
// of the three programs.
TEST(CliParser, EveryRowIsOptionalAndSatisfiedAfterParsing) {
  for (auto program : {cli_svr_program, cli_client_program, cli_jms_program}) {
    Argv argv({"-enable"});
    Parsed p = parse(program(), argv);
    ASSERT_EQ(p.rc, 0);
    for (const auto &o : p.run.options) EXPECT_TRUE(o.satisfied) << o.name;
  }
}

TEST(CliHelp, TableOfRequests) {
  // The flag says whether the line asks for help. Prefixes such as -hel count, and so does a
  // request after another switch, but matching is case-sensitive and a word longer than the name,
  // such as -usages, is refused.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{}, true},           {{"?"}, true},      {{"-?"}, true},
      {{"-u"}, true},       {{"-usage"}, true}, {{"-h"}, true},
      {{"-hel"}, true},     {{"-help"}, true},  {{"-config", "-h"}, true},
      {{"-HELP"}, false},   {{"-hx"}, false},   {{"-config"}, false},
      {{"-usages"}, false},
  };
  for (const auto &[args, help] : cases) {
    Argv argv(args);
    // The result is inverted against the flag: 0 means help was requested, 1 that it was not.
    EXPECT_EQ(cli_check_help_request(argv.argc(), argv.pointers.data()), help ? 0 : 1) << testing::PrintToString(args);
  }
}

struct ValidateCase {
  const char *what;
  const CliProgram &(*program)();
  std::vector<std::string> args;
  // The result of the parser if it refuses the line, otherwise that of the validator.
  int rc;
  std::string shown;
};

TEST(CliValidators, TableOfRules) {
  const ValidateCase cases[] = {
      {"svr config needs the password",
       cli_svr_program,
       {"-config", "-admin_id", "a"},
       1,
       "KLXDT2007E   Required option -admin_pwd not found in the command line.\n"},
      {"svr config", cli_svr_program, {"-config", "-admin_id", "a", "-admin_pwd", "p"}, 0, ""},
      {"svr add needs -qm",
       cli_svr_program,
       {"-add", "-admin_id", "a", "-admin_pwd", "p"},
       1,
       "Required option -qm not found"},
      {"svr enable takes nothing more",
       cli_svr_program,
       {"-enable", "-qm", "QM1"},
       1,
       "Check command usage.\nUsage:\n tsxrsvrcfg"},
      {"svr enable", cli_svr_program, {"-enable"}, 0, ""},
      {"client without an action",
       cli_client_program,
       {"-admin_id", "a"},
       1,
       "The validation of data passed in the command line failed."},
      {"client unconfig needs the id",
       cli_client_program,
       {"-unconfig", "-admin_pwd", "p"},
       1,
       "Required option -admin_id not found"},
      {"client disable with options", cli_client_program, {"-action", "disable", "-domain", "x"}, 1, "Usage:"},
      {"jms config needs -java_home",
       cli_jms_program,
       {"-config", "-admin_id", "a", "-admin_pwd", "p"},
       1,
       "Required option -java_home not found"},
      {"jms config for all runtimes",
       cli_jms_program,
       {"-config", "-admin_id", "a", "-admin_pwd", "p", "-java_home", "All"},
       0,
       ""},
      {"jms config with no runtime home",
       cli_jms_program,
       {"-config", "-admin_id", "a", "-admin_pwd", "p", "-java_home", "/nonexistent/jre"},
       1,
       "KLXDT2713E   The path /nonexistent/jre is not a valid value"},
      {"jms addjre refuses ALL",
       cli_jms_program,
       {"-addjre", "-java_home", "ALL"},
       1,
       "ALL is not a valid value for the -java_home option for the requested action\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Argv argv(c.args);
    Parsed p = parse(c.program(), argv, true);
    EXPECT_EQ(p.rc, c.rc) << p.out;
    if (!c.shown.empty()) {
      EXPECT_NE(p.out.find(c.shown), std::string::npos) << p.out;
    }
  }
}

// The command lines a usage shows, one a line (" <program> <action> <options>"), with what
// stands in brackets left out and each placeholder given a value: <jre_home> the JRE home
// given, "all|<jre_home>..." all, anything else a word.
std::vector<std::vector<std::string>> usage_command_lines(const CliProgram &program, const std::string &jre_home) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream usage(cli_text(program.usage_id));
  // The space on either side of the name keeps out the "Usage:" heading and any program whose name
  // merely begins with this one.
  const std::string start = std::string(" ") + program.name + " ";
  for (std::string line; std::getline(usage, line);) {
    if (line.rfind(start, 0) != 0) continue;
    std::istringstream words(line.substr(start.size()));
    std::vector<std::string> args;
    int depth = 0;
    for (std::string word; words >> word;) {
      // Decided before depth is updated, so the word that closes a bracket is still left out. For
      // "[-domain <name>] -config", the first word opens to depth 1, the second is dropped and
      // returns depth to 0, and -config is kept.
      const bool optional = depth > 0 || word[0] == '[';
      for (char c : word) depth += c == '[' ? 1 : c == ']' ? -1 : 0;
      if (optional) continue;
      if (word[0] == '-')
        args.push_back(word);
      else if (word.rfind("all|", 0) == 0)
        args.push_back("all");
      else if (word.rfind("<jre_home>", 0) == 0)
        args.push_back(jre_home);
      else
        args.push_back("x");
    }
    lines.push_back(args);
  }
  return lines;
}

// Each line of a configurator's usage is a command line its parser and validator take as it
// stands, and none of the options it shows without brackets may be left out: the usage shows
// what the tool requires.
TEST(CliUsage, EachLineShowsWhatItsActionRequires) {
  tsxr_test::TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(tmp.create("cli-usage"));
  // The JMS validator refuses a path with no runtime home, as the /nonexistent/jre case shows, so
  // a small one is built here with an executable bin/java and a lib folder.
  const std::filesystem::path jre = tmp.path() / "jre";
  tsxr_test::write_file(jre / "bin/java", "#!/bin/sh\n");
  ASSERT_EQ(chmod((jre / "bin/java").c_str(), 0755), 0);
  std::filesystem::create_directories(jre / "lib");
  for (const CliProgram &(*program)() : {cli_svr_program, cli_client_program, cli_jms_program}) {
    const auto lines = usage_command_lines(program(), jre.string());
    // Guards against an extraction that finds nothing, in which case the loop below would pass
    // without checking a line.
    EXPECT_GE(lines.size(), 4u) << program().name;
    for (const auto &line : lines) {
      SCOPED_TRACE(std::string(program().name) + " " + testing::PrintToString(line));
      Argv whole(line);
      Parsed p = parse(program(), whole, true);
      EXPECT_EQ(p.rc, 0) << p.out;
      // Drops one option at a time, the action included. From "-config -admin_id x" the first try
      // leaves "-admin_id x" and the next leaves "-config"; the value x is skipped as a start of
      // its own.
      for (size_t i = 0; i < line.size(); ++i) {
        if (line[i][0] != '-') continue;
        std::vector<std::string> without = line;
        // Number of words to erase: the option and its value, or the option alone when it is last
        // or followed by another option. The bounds check must come first, as line[i + 1] does not
        // exist for the last word.
        const size_t values = i + 1 < line.size() && line[i + 1][0] != '-' ? 2 : 1;
        without.erase(without.begin() + static_cast<std::ptrdiff_t>(i),
                      without.begin() + static_cast<std::ptrdiff_t>(i + values));
        Argv shorter(without);
        // Either stage may refuse, but the result must be exactly 1. Without its action a line can
        // still parse, and then it is left to the validator to turn it down.
        EXPECT_EQ(parse(program(), shorter, true).rc, 1) << line[i] << " was not needed";
      }
    }
  }
}

}  // namespace
