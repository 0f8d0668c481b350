// errqview driven through its console by scripted input, against a queue manager whose
// error queue the test fills with dead-letter messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qm_admin.h"
#include "tools/tsxrcfg/common/cfg_process.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "xrc.h"
#include "xrm_test_queues.h"

namespace {

namespace fs = std::filesystem;

// Default queue of errqview() and the target of put_raw(). Only the length and missing-queue tests
// name another one.
constexpr const char *kErrorQueue = "TSXR.ERRORS";

// A fixed-width field holding text, NUL-padded.
void set_field(char *field, size_t width, const char *text) {
  // Clearing the whole width first gives the NUL padding. A text as long as the field fills it and
  // leaves no terminator, so such a field must be read by width and not as a C string: "abc" in a
  // width of 8 leaves five NULs, and eight characters leave none.
  memset(field, 0, width);
  memcpy(field, text, strnlen(text, width));
}

// Each test gets an install and a queue manager of its own, puts messages with put_rejected(),
// runs the real program with errqview() and checks the console text left in output. The queue
// starts empty and numbering starts at 1, so tests can rely on exact message numbers.
class ErrqviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the middleware is installed below the sandbox's folder, and the queue is
    // defined on a queue manager that is already running. A fatal failure in a helper returns only
    // from that helper, so the macro is what makes SetUp stop as well.
    ASSERT_NO_FATAL_FAILURE(install.create("errqview"));
    std::string error;
    ASSERT_TRUE(xrm::install((install.dir() / "xr").string(), 5, 30, "", &error)) << error;
    ASSERT_EQ(xrm::create_qm("QM1", true, 819, "", &error), xrm::kAdminOk) << error;
    ASSERT_EQ(xrm::start_qm("QM1", &error), xrm::kAdminOk) << error;
    ASSERT_NO_FATAL_FAILURE(xrm_test::define_queue("QM1", kErrorQueue));
    // The browser's logged explanations go to a file, so standard output is the console alone.
    log = install.dir() / "msg.log";
    // The three other severities are routed to FATAL, whose target is the log file, so one file
    // collects them all and the browse test can look up message codes there.
    tsxr_test::write_file(
        install.install() / "etc/tsxr_routing",
        "FATAL:FILE:" + log.string() + "\nERROR:GOESTO:FATAL\nWARNING:GOESTO:FATAL\nNOTICE:GOESTO:FATAL\n");
    // The plain C locale makes the dumps independent of the locale the tests are started in. Tests
    // of multibyte text set C.UTF-8 over it before they run the program.
    setenv("LC_ALL", "C", 1);
  }
  // The environment belongs to the whole test process, so a locale left set here would carry over
  // into later tests.
  void TearDown() override { unsetenv("LC_ALL"); }

  // A rejected message: the dead-letter header, then body; a fixed descriptor context.
  void put_rejected(const std::string &body, XRINT32 reason, const char *dest_queue, const char *appl = "xrsput",
                    const char *date = "20261217", const char *time = "10300000",
                    const std::function<void(XrDeadLetterHeader &, XRMD &)> &change = {}) {
    XrDeadLetterHeader dlh;
    memset(&dlh, 0, sizeof dlh);
    // The structure's text fields have a fixed width and no terminator, hence memcpy with the
    // exact length.
    memcpy(dlh.StrucId, XRDLH_STRUC_ID, 4);
    dlh.Version = XRDLH_VERSION_1;
    dlh.Reason = reason;
    set_field(dlh.DestQName, sizeof dlh.DestQName, dest_queue);
    set_field(dlh.DestQMgrName, sizeof dlh.DestQMgrName, "QM1");
    dlh.Encoding = 546;
    dlh.CodedCharSetId = 819;
    // Names the format of the body behind the header. That a header comes first is said by the
    // descriptor's own Format, which put_raw() sets.
    memcpy(dlh.Format, XRFMT_STRING, 8);
    dlh.PutApplType = 6;
    set_field(dlh.PutApplName, sizeof dlh.PutApplName, appl);
    // Exactly eight bytes are read from date and from time, so a caller's text must hold at least
    // that many, its terminating NUL included: "\x1b[31m10" has seven characters and supplies the
    // NUL as its eighth byte.
    memcpy(dlh.PutDate, date, 8);
    memcpy(dlh.PutTime, time, 8);
    XRMD md = fixed_context();
    // Runs after the defaults and before the header is turned into bytes, so a test can override
    // any field of either structure, except md.Format, which put_raw() sets again.
    if (change) change(dlh, md);
    // The length is given explicitly because the header holds NUL bytes, at which a C-string
    // constructor would stop.
    std::string message(reinterpret_cast<const char *>(&dlh), sizeof dlh);
    put_raw(message + body, md);
  }
  // A descriptor with the fixed context of the tests' messages.
  static XRMD fixed_context() {
    // The golden files contain the descriptor's fields, so user, application, date and time are
    // constants. The texts are padded with blanks to the full field width: 12 bytes for the user,
    // 28 for the application.
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    memcpy(md.UserIdentifier, "tester      ", 12);
    md.PutApplType = 6;
    memcpy(md.PutApplName, "kiro_axe                    ", 28);
    memcpy(md.PutDate, "20261217", 8);
    memcpy(md.PutTime, "10300100", 8);
    return md;
  }
  // The message as it is, under the descriptor's context.
  void put_raw(const std::string &data, XRMD md = fixed_context()) {
    // The initializer fills the rest of the array with NULs, as the fixed-width name needs.
    XRCHAR qm[XR_NAME_LENGTH] = "QM1";
    XRHCONN hconn = XRHC_UNUSABLE_HCONN;
    XRINT32 cc = 0, rc = 0;
    XRCONN(qm, &hconn, &cc, &rc);
    ASSERT_EQ(cc, XRCC_OK) << rc;
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    set_field(od.ObjectName, XR_NAME_LENGTH, kErrorQueue);
    // Set on the copy of the descriptor, whatever the caller put there, so each message announces
    // a dead-letter header.
    memcpy(md.Format, XRFMT_DEAD_LETTER_HEADER, 8);
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    // Setting all context hands over the user, application, date and time of the descriptor as
    // given; without it the queue manager would fill in its own and the golden files would not
    // match. Outside a syncpoint the message is on the queue at once, with no commit.
    pmo.Options = XRPMO_SET_ALL_CONTEXT | XRPMO_NO_SYNCPOINT;
    XRPUT1(hconn, &od, &md, &pmo, (XRINT32)data.size(), const_cast<char *>(data.data()), &cc, &rc);
    ASSERT_EQ(cc, XRCC_OK) << rc;
    XRDISC(&hconn, &cc, &rc);
  }

  // Runs errqview with the console input; its exit status. Standard output lands in output.
  int errqview(const std::string &input, std::vector<std::string> args = {kErrorQueue, "QM1"}) {
    // The script is a file, so the program meets the end of input after the last line. A script
    // with too few lines therefore ends the run instead of leaving it waiting for a console.
    tsxr_test::write_file(install.dir() / "console.in", input);
    int in = open((install.dir() / "console.in").c_str(), O_RDONLY | O_CLOEXEC);
    // Truncated at each start, so output and count() refer to the latest run alone.
    int out = open((install.dir() / "console.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open((install.dir() / "console.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The program's path takes the place of argv[0]; an empty args thus starts it with no
    // parameter at all.
    args.insert(args.begin(), ERRQVIEW_PROGRAM);
    int status = -1;
    // The status stays -1 when the run does not deliver one, which matches no expected exit
    // status.
    EXPECT_EQ(cfg_run_and_wait(args, &status, CfgRunIo{&in, &out, &err}), 1);
    close(in);
    close(out);
    close(err);
    output = tsxr_test::read_file(install.dir() / "console.out");
    return status;
  }
  // Expected console texts are kept as files and compared byte for byte, so a change in the dump's
  // layout needs new golden files.
  std::string golden(const char *name) { return tsxr_test::read_file(fs::path(ERRQVIEW_GOLDEN_DIR) / name); }
  // The search resumes one character after each hit, so overlapping occurrences count too: "aa"
  // occurs twice in "aaa".
  size_t count(const std::string &what) {
    size_t n = 0;
    for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1)) ++n;
    return n;
  }

  tsxr_test::InstallSandbox install;
  fs::path log;
  // Replaced by each call of errqview(); checks must come before the next run.
  std::string output;
};

// Printed before the arguments are looked at, so it also opens the output of a refused start. The
// blank after the last line end belongs to it.
const std::string kStart = "\nERRQVIEW - starts here\n\n**********************\n ";
const std::string kChoose =
    "Please choose one of the following actions:\n\t Browse(b), Store(s), Search(r) or Exit(q):\n";
const std::string kNoMore = "\nThere are no more messages in the Error handling queue.";
const std::string kInvalid = "Invalid input. Please try again...\n";

// The empty argument list leaves argc at 1, which ends the program with 4 before any prompt.
TEST_F(ErrqviewTest, WithoutQueueNameShowsUsage) {
  EXPECT_EQ(errqview("", {}), 4);
  EXPECT_EQ(output, kStart + "Required parameter 'QNAME' is missing.\n\n  Usage: errqview QName [ QMgrName ]\n");
}

TEST_F(ErrqviewTest, PromptLoopKeepsThePreviousCommandAndEndsWithTheInput) {
  // An empty line before any command is invalid; after one it repeats it; "B" is no command.
  EXPECT_EQ(errqview("\nb\n\nB\nq\nb\n"), 1);
  // Five prompts for five lines read: empty, "b", empty, "B", "q". The empty line leaves the
  // stored command unchanged, which is 0 the first time and "b" the second. The "b" behind "q" is
  // never read, or a third browse would show here.
  EXPECT_EQ(output, kStart + kChoose + kInvalid + kChoose + "\n " + kNoMore + "\n" + kChoose + "\n " + kNoMore + "\n" +
                        kChoose + kInvalid + kChoose);
  EXPECT_EQ(errqview("b\n"), 1);  // the end of input ends it as "q" does
  EXPECT_EQ(count(kNoMore), 1u);
}

// The script is "b", one Enter for each of the two dumps, then "q". One Enter too few would let
// the browse swallow the "q".
TEST_F(ErrqviewTest, BrowseDumpsHeaderDescriptorAndMessage) {
  put_rejected("Pay 900 to account 12-345", 2035, "APP.SIGNED");
  put_rejected("\x01\x02tampered", 2063, "APP.PRIVATE", "getter");
  // Each dump waits for Enter before the next message.
  EXPECT_EQ(errqview("b\n\n\nq\n"), 1);
  EXPECT_EQ(output, golden("browse.txt"));
  std::string logged = tsxr_test::read_file(log);
  EXPECT_NE(logged.find("KLXDH3000E"), std::string::npos) << logged;
  EXPECT_NE(logged.find("KLXDH3001E"), std::string::npos) << logged;
  // Browsing takes nothing off the queue.
  EXPECT_EQ(errqview("b\n\n\nq\n"), 1);
  // An equal second dump shows that both messages are still there, unchanged and in the same
  // order.
  EXPECT_EQ(output, golden("browse.txt"));
}

// The three messages overlap on purpose: alpha and gamma share the reason, beta and gamma the
// destination, and each has its own name and date, so each search picks a different set.
TEST_F(ErrqviewTest, SearchesNumberEveryMessageAndDumpOnlyMatches) {
  put_rejected("first", 2035, "APP.SIGNED", "alpha", "20261201", "01000000");
  put_rejected("second", 2063, "APP.PRIVATE", "beta", "20261202", "02000000");
  put_rejected("third", 2035, "APP.PRIVATE", "gamma", "20261203", "03000000");
  struct Case {
    // The answers to the prompts, then one Enter for each expected dump; the closing "q" is added
    // in the loop. An empty answer leaves that criterion open: the second case gives no name, the
    // date 20261202 and no time, and finds beta alone. The last case shows that "APP" does not
    // match "APP.PRIVATE" as a prefix.
    std::string input;
    // Putting applications of the messages that must be dumped.
    std::vector<std::string> dumped;
  } cases[] = {
      {"r\n1\n2035\n\n\n", {"alpha", "gamma"}},
      {"r\n2\n\n20261202\n\n\n", {"beta"}},
      {"r\n2\ngamma\n\n\n\n", {"gamma"}},
      {"r\n3\nQM1\nAPP.PRIVATE\n\n\n", {"beta", "gamma"}},
      {"r\n3\nQM1\nAPP\n", {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(errqview(c.input + "q\n"), 1) << c.input;
    // Messages that do not match are numbered as well, so a number seen in a search can be used
    // with the store command.
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(count("\nMessage number " + std::to_string(n)), 1u) << c.input << n;
    // The number of dumps together with the names checked below pins down the exact set: no match
    // is missing and nothing else is dumped.
    EXPECT_EQ(count("****   Message      ****"), c.dumped.size()) << c.input;
    for (const auto &appl : c.dumped)
      EXPECT_NE(output.find("PutApplName    : '" + appl), std::string::npos) << c.input << appl;
    EXPECT_EQ(count(kNoMore), 1u) << c.input;
  }
  // Options other than 1 to 3 are refused, and the prompt loop goes on to read "q".
  EXPECT_EQ(errqview("r\n4\nq\n"), 1);
  EXPECT_EQ(count(kInvalid), 1u);
}

TEST_F(ErrqviewTest, StoreWritesTheBodyWithoutTheHeader) {
  // The distinct first five characters make a body that starts at the wrong offset, or still
  // carries header bytes, fail the comparison.
  std::string body(200, 'x');
  body.replace(0, 5, "start");
  put_rejected(body, 2035, "APP.SIGNED");
  put_rejected("other", 2063, "APP.SIGNED");
  fs::path file = install.dir() / "stored.bin";
  // There is no line for Enter in this script: a message that was stored is not dumped, so nothing
  // waits.
  EXPECT_EQ(errqview("s\n1\n" + file.string() + "\nq\n"), 1);
  EXPECT_EQ(tsxr_test::read_file(file), body);
  EXPECT_NE(output.find("\nMessage number 1 was stored in file " + file.string() + "."), std::string::npos) << output;
  EXPECT_EQ(count("Message number 2"), 0u);
  EXPECT_EQ(count("****   Message      ****"), 0u);

  // No file name: shown only; a file that cannot be opened: said so, and shown.
  EXPECT_EQ(errqview("s\n2\n\n\nq\n"), 1);
  EXPECT_NE(output.find("KLXDH3020I   File name was not specified.\n The message number 2 will only be displayed"),
            std::string::npos)
      << output;
  EXPECT_EQ(count("****   Message      ****"), 1u);
  EXPECT_EQ(count("was not found"), 0u);
  // The parent folders do not exist, so the file cannot be created and the message is dumped
  // instead, which costs one more Enter in the script.
  std::string bad = (install.dir() / "no/such/dir/x").string();
  EXPECT_EQ(errqview("s\n1\n" + bad + "\n\nq\n"), 1);
  EXPECT_NE(output.find("KLXDH3019I   File " + bad + " could not be opened to store the message number 1."),
            std::string::npos)
      << output;
  EXPECT_EQ(count("****   Message      ****"), 1u);

  // Only two messages are on the queue, so number 3 runs past its end and is reported as not
  // found.
  EXPECT_EQ(errqview("s\n3\n" + file.string() + "\nq\n"), 1);
  EXPECT_NE(output.find("\nMessage number 3 was not found."), std::string::npos) << output;
}

TEST_F(ErrqviewTest, LongMessageIsShownCutAndStoredWhole) {
  // Header and body together make 40000 bytes, more than the 32767 the browser shows. The
  // different last byte proves that the stored file reaches the true end of the body.
  std::string body(40000 - XRDLH_LENGTH, 'L');
  body.back() = 'E';
  put_rejected(body, 2035, "APP.SIGNED");
  put_rejected("after", 2063, "APP.SIGNED", "second.one");
  EXPECT_EQ(errqview("b\n\n\nq\n"), 1);
  EXPECT_NE(output.find("\n length - 32767 bytes\n"), std::string::npos);
  EXPECT_NE(output.find("(message of 40000 bytes; the first 32767 are shown)"), std::string::npos);
  EXPECT_NE(output.find("\n Message number 2"), std::string::npos) << "the browse goes on after the long message";
  EXPECT_NE(output.find("PutApplName    : 'second.one"), std::string::npos);
  EXPECT_EQ(count(kNoMore), 1u);

  fs::path file = install.dir() / "long.bin";
  // Storing is not bound by the display limit: the file must hold the complete body.
  EXPECT_EQ(errqview("s\n1\n" + file.string() + "\nq\n"), 1);
  EXPECT_EQ(tsxr_test::read_file(file), body);
}

TEST_F(ErrqviewTest, MultibyteCharacterRunsOnToTheNextLine) {
  // In the C locale of SetUp the three bytes would be three separate characters and nothing would
  // run on to the next line.
  setenv("LC_ALL", "C.UTF-8", 1);
  // The header is 172 bytes (10 lines and 12 bytes): the euro sign's three bytes start at
  // column 15 of line 0xA0 and run on into the next, which starts after them at 0xB2; a
  // control character of the upper range shows as dots.
  std::string body =
      "abc\xE2\x82\xAC"
      "def\xC2\x9B"
      "gh";
  put_rejected(body, 2035, "APP.SIGNED");
  EXPECT_EQ(errqview("b\n\nq\n"), 1);
  // Offsets are searched from the start of the dump and each from the previous one, so a like text
  // earlier in the output cannot be taken for a dump line.
  size_t dump = output.find("00000000: ");
  ASSERT_NE(dump, std::string::npos) << output;
  size_t line = output.find("\n000000A0: ", dump);
  ASSERT_NE(line, std::string::npos) << output;
  size_t next = output.find("\n000000B2: ", line);
  ASSERT_NE(next, std::string::npos) << output;
  // Cuts out both lines, with the line end before the first and without the one after the second;
  // the golden file has to have the same shape.
  size_t end = output.find("\n", next + 1);
  EXPECT_EQ(output.substr(line, end - line), golden("multibyte.txt"));
}

TEST_F(ErrqviewTest, TextFieldsOfThePutterReachTheTerminalWithoutTheirControls) {
  // Anyone may put to the error-handling queue: escape sequences and other controls in the
  // header's and the descriptor's text fields are shown as dots, as in the dump's column.
  put_rejected("body", 2035, "APP.SIGNED", "\x1b]0;owned\x07xrsput", "2026\x1b[2J", "\x1b[31m10",
               [](XrDeadLetterHeader &dlh, XRMD &md) {
                 // The literal is split because a hex escape takes every hex digit that follows:
                 // "\x9b1m" would be read as one escape, 9b1. The parts make exactly the eight
                 // bytes copied.
                 memcpy(dlh.Format,
                        "\x1b[8mX\x9b"
                        "1m",
                        8);
                 // Even the structure identifier is the putter's data and is shown with its
                 // controls replaced.
                 memcpy(dlh.StrucId, "DL\x1b\x07", 4);
                 set_field(md.UserIdentifier, sizeof md.UserIdentifier, "\x1b[1Aroot");
                 set_field(md.ReplyToQ, sizeof md.ReplyToQ, "\x1b[HREPLY");
                 set_field(md.ApplIdentityData, sizeof md.ApplIdentityData, "id\r\ndata");
                 set_field(md.PutApplName, sizeof md.PutApplName, "\x1b]2;title\x07");
               });
  EXPECT_EQ(errqview("b\n\nq\n"), 1);
  // The line feed is left out because the console's own lines end with it; the golden file covers
  // the exact place of each dot.
  for (char control : {'\x1b', '\x07', '\r'}) EXPECT_EQ(output.find(control), std::string::npos) << int(control);
  EXPECT_EQ(output, golden("controls.txt"));
}

TEST_F(ErrqviewTest, CharactersThatReorderOrHideTextShowAsDotsInBodyAndFields) {
  setenv("LC_ALL", "C.UTF-8", 1);
  // Each body starts a dump line of its own (four bytes after the 172-byte header); the same
  // character stands in the putter's application name. A character the terminal shows as
  // itself stays; a control, each bidirectional control, every other format character and
  // every default-ignorable one (each a way to hide or disguise text) is a dot per byte, as are
  // what the locale does not know as a character and a broken sequence.
  struct Case {
    // The name used in failure messages, the raw bytes put into the message, and the bytes
    // expected on the console: the same ones, or one dot for each byte, so a four-byte tag
    // character becomes "....".
    const char *what, *character, *shown;
  } cases[] = {
      {"e acute", "\xC3\xA9", "\xC3\xA9"},
      {"combining acute accent U+0301", "\xCC\x81", "\xCC\x81"},
      {"hangul choseong kiyeok U+1100", "\xE1\x84\x80", "\xE1\x84\x80"},
      {"no-break space U+00A0", "\xC2\xA0", "\xC2\xA0"},
      {"C1 control CSI", "\xC2\x9B", ".."},
      {"unassigned U+0378", "\xCD\xB8", ".."},
      {"a surrogate's encoding U+D800", "\xED\xA0\x80", "..."},
      {"arabic letter mark U+061C", "\xD8\x9C", ".."},
      {"left-to-right mark U+200E", "\xE2\x80\x8E", "..."},
      {"right-to-left mark U+200F", "\xE2\x80\x8F", "..."},
      {"left-to-right embedding U+202A", "\xE2\x80\xAA", "..."},
      {"right-to-left embedding U+202B", "\xE2\x80\xAB", "..."},
      {"pop directional formatting U+202C", "\xE2\x80\xAC", "..."},
      {"left-to-right override U+202D", "\xE2\x80\xAD", "..."},
      {"right-to-left override U+202E", "\xE2\x80\xAE", "..."},
      {"left-to-right isolate U+2066", "\xE2\x81\xA6", "..."},
      {"right-to-left isolate U+2067", "\xE2\x81\xA7", "..."},
      {"first strong isolate U+2068", "\xE2\x81\xA8", "..."},
      {"pop directional isolate U+2069", "\xE2\x81\xA9", "..."},
      {"zero width space U+200B", "\xE2\x80\x8B", "..."},
      {"zero width non-joiner U+200C", "\xE2\x80\x8C", "..."},
      {"zero width joiner U+200D", "\xE2\x80\x8D", "..."},
      {"word joiner U+2060", "\xE2\x81\xA0", "..."},
      {"invisible plus U+2064", "\xE2\x81\xA4", "..."},
      {"unassigned default-ignorable U+2065", "\xE2\x81\xA5", "..."},
      {"zero width no-break space U+FEFF", "\xEF\xBB\xBF", "..."},
      {"inhibit symmetric swapping U+206A", "\xE2\x81\xAA", "..."},
      {"nominal digit shapes U+206F", "\xE2\x81\xAF", "..."},
      {"soft hyphen U+00AD", "\xC2\xAD", ".."},
      {"combining grapheme joiner U+034F", "\xCD\x8F", ".."},
      {"mongolian free variation selector one U+180B", "\xE1\xA0\x8B", "..."},
      {"mongolian vowel separator U+180E", "\xE1\xA0\x8E", "..."},
      {"mongolian free variation selector four U+180F", "\xE1\xA0\x8F", "..."},
      {"variation selector-1 U+FE00", "\xEF\xB8\x80", "..."},
      {"variation selector-16 U+FE0F", "\xEF\xB8\x8F", "..."},
      {"variation selector-17 U+E0100", "\xF3\xA0\x84\x80", "...."},
      {"variation selector-256 U+E01EF", "\xF3\xA0\x87\xAF", "...."},
      {"interlinear annotation anchor U+FFF9", "\xEF\xBF\xB9", "..."},
      {"interlinear annotation terminator U+FFFB", "\xEF\xBF\xBB", "..."},
      {"arabic number sign U+0600", "\xD8\x80", ".."},
      {"arabic number mark above U+0605", "\xD8\x85", ".."},
      {"arabic end of ayah U+06DD", "\xDB\x9D", ".."},
      {"syriac abbreviation mark U+070F", "\xDC\x8F", ".."},
      {"arabic disputed end of ayah U+08E2", "\xE0\xA3\xA2", "..."},
      {"musical symbol begin beam U+1D173", "\xF0\x9D\x85\xB3", "...."},
      {"language tag U+E0001", "\xF3\xA0\x80\x81", "...."},
      {"tag space U+E0020", "\xF3\xA0\x80\xA0", "...."},
      {"tag latin capital letter a U+E0041", "\xF3\xA0\x81\x81", "...."},
      {"cancel tag U+E007F", "\xF3\xA0\x81\xBF", "...."},
      {"hangul choseong filler U+115F", "\xE1\x85\x9F", "..."},
      {"hangul jungseong filler U+1160", "\xE1\x85\xA0", "..."},
      {"hangul filler U+3164", "\xE3\x85\xA4", "..."},
      {"halfwidth hangul filler U+FFA0", "\xEF\xBE\xA0", "..."},
  };
  for (const auto &c : cases) {
    std::string appl = std::string("app") + c.character + "put";
    // The header's 172 bytes and the four dashes make 176, eleven full lines of 16, so "ab" opens
    // a new line. That lets the check below look for it right behind the quote that starts the
    // text column.
    put_rejected(std::string("----ab") + c.character + "cd", 2063, "APP.SIGNED", appl.c_str());
  }
  std::string input = "b\n";
  // One Enter for each message, so the script grows with the table.
  for (size_t i = 0; i < std::size(cases); ++i) input += "\n";
  EXPECT_EQ(errqview(input + "q\n"), 1);
  for (const auto &c : cases) {
    EXPECT_NE(output.find(std::string("PutApplName    : 'app") + c.shown + "put'"), std::string::npos) << c.what;
    EXPECT_NE(output.find(std::string(" 'ab") + c.shown + "cd"), std::string::npos) << c.what;
    // For a replaced character the raw bytes must be nowhere in the output, not just absent from
    // the two places checked above.
    if (std::string(c.character) != c.shown) {
      EXPECT_EQ(output.find(c.character), std::string::npos) << c.what << " reaches the terminal";
    }
  }
}

TEST_F(ErrqviewTest, NamesLongerThanTheMiddlewareTakesAreRefused) {
  // Cut to 48 characters, the name would be another queue's: this one.
  const std::string queue(48, 'Q');
  // The queue that a cut name would hit really exists. Without the refusal, 49 characters cut to
  // 48 would open it and the program would end with 1 instead of 4.
  ASSERT_NO_FATAL_FAILURE(xrm_test::define_queue("QM1", queue));
  const std::string refused = kStart + kInvalid + "\n  Usage: errqview QName [ QMgrName ]\n";
  EXPECT_EQ(errqview("b\nq\n", {queue + "Q", "QM1"}), 4);
  EXPECT_EQ(output, refused);
  // "QM1" and 46 letters make 49 characters, one more than the limit, this time for the queue
  // manager.
  EXPECT_EQ(errqview("b\nq\n", {kErrorQueue, "QM1" + std::string(46, 'M')}), 4);
  EXPECT_EQ(output, refused);
  // Exactly 48 characters are still accepted, which pins the limit from the other side.
  EXPECT_EQ(errqview("b\nq\n", {queue, "QM1"}), 1);
  EXPECT_EQ(count(kNoMore), 1u);

  // A destination typed longer than a name: no search.
  put_rejected("x", 2035, "APP.SIGNED");
  // Two searches, first with the queue name too long, then with the queue manager's. Any search
  // numbers the messages it passes, so the absence of "Message number" shows that neither was
  // started.
  EXPECT_EQ(errqview("r\n3\nQM1\n" + std::string(49, 'A') + "\nr\n3\n" + std::string(49, 'M') + "\nAPP\nq\n"), 1);
  EXPECT_EQ(count(kInvalid), 2u);
  EXPECT_EQ(count("Message number"), 0u);
}

TEST_F(ErrqviewTest, StoreNeverFollowsALinkOrWritesAnotherUsersFile) {
  put_rejected("body", 2035, "APP.SIGNED");
  const fs::path target = install.dir() / "target", link = install.dir() / "link";
  tsxr_test::write_file(target, "kept");
  fs::create_symlink(target, link);
  // The file name is refused, so the message is dumped and the script needs an Enter before "q".
  EXPECT_EQ(errqview("s\n1\n" + link.string() + "\n\nq\n"), 1);
  EXPECT_NE(output.find("KLXDH3019I   File " + link.string() + " could not be opened"), std::string::npos) << output;
  EXPECT_EQ(tsxr_test::read_file(target), "kept");
  const fs::path fifo = install.dir() / "fifo";
  // Opening a FIFO for writing normally waits for a reader, and there is none here; the run has to
  // come back with the refusal instead.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_EQ(errqview("s\n1\n" + fifo.string() + "\n\nq\n"), 1);  // does not block
  EXPECT_NE(output.find("KLXDH3019I   File " + fifo.string() + " could not be opened"), std::string::npos) << output;
  // Only root can give a file to another user. Root is also not held back by permission bits, so
  // the kept content shows that the owner itself is checked.
  if (geteuid() == 0) {
    const fs::path foreign = install.dir() / "foreign";
    tsxr_test::write_file(foreign, "theirs");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(errqview("s\n1\n" + foreign.string() + "\n\nq\n"), 1);
    EXPECT_EQ(tsxr_test::read_file(foreign), "theirs");
  }
}

TEST_F(ErrqviewTest, MissingQueueEndsTheCommandNotTheProgram) {
  // The prompt text right after the error shows that the loop goes on; "q" then ends the program
  // with its usual 1.
  EXPECT_EQ(errqview("b\nq\n", {"NO.SUCH.QUEUE", "QM1"}), 1);
  EXPECT_NE(output.find("KLXDH3025E   Dravix API call XROPEN failed with Reason 2085, Completion code 2.\n" + kChoose),
            std::string::npos)
      << output;
  // No queue manager QM9 exists, so the command already fails at the connect call, before any
  // queue is opened.
  EXPECT_EQ(errqview("b\nq\n", {kErrorQueue, "QM9"}), 1);
  EXPECT_NE(output.find("Dravix API call XRCONN failed with Reason 2058, Completion code 2."), std::string::npos)
      << output;
}

}  // namespace
