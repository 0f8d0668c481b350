// Reading stanza files: the line syntax, the walk over stanzas and entries, open statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/tests/stanza_test_support.h"

namespace {

// Checks what a handle reports after stanza text is opened and walked: the stanza and entry it
// stands on, the value, the recorded error text and the line of a fault. The tables drive one
// search per text on a fresh file, while the walk tests move one handle step by step, so there
// each call depends on the position left by the call before it. A missed search leaves the error
// text empty, whereas a fault also drops the position until a new search starts from the top. The
// last tests open paths directly and compare the status, without needing a parsed position.
struct ParseCase {
  const char *name;
  std::string text;
  const char *stanza;
  const char *key;
  bool found;
  const char *value;  // expected stzEntryValue when found
};

class StanzaParse : public StanzaFile, public ::testing::WithParamInterface<ParseCase> {};

// A miss and a fault both give 0 from the move, so the error text has to be compared as well. It
// must stay empty even for the cases with found set to false, because an absent key is an ordinary
// answer.
TEST_P(StanzaParse, FindsEntry) {
  const ParseCase &c = GetParam();
  StzHandle *h = Open(c.text, STZ_MODE_READ);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(stzMoveEntry(h, c.stanza, c.key), c.found ? 1 : 0) << ErrorText(h);
  if (c.found) {
    EXPECT_STREQ(stzEntryValue(h), c.value);
  }
  EXPECT_EQ(ErrorText(h), "");
}

// Kept at namespace scope because the case stores only a pointer from c_str(), which must stay
// valid while the tests run. With "k = " in front, the line has 4 + 250 = 254 characters before
// its line end, and it must still be read whole.
const std::string kLongValue(250, 'x');

// Backslashes are doubled for C++: the file holds a\#b, which reads as a#b, while C:\dir\x stays
// as it is because no '#' follows its backslashes. An empty value counts as found and gives "",
// not a miss. Of two [s] stanzas the search looks into the first one, so key b in the second is a
// miss. The case names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Lines, StanzaParse,
    ::testing::Values(ParseCase{"Plain", "[s]\nk = v\n", "s", "k", true, "v"},
                      ParseCase{"CommentBehindValue", "[s]\nk = some value   # note\n", "s", "k", true, "some value"},
                      ParseCase{"EscapedHashKept", "[s]\nk = a\\#b\n", "s", "k", true, "a#b"},
                      ParseCase{"OtherBackslashKept", "[s]\nk = C:\\dir\\x\n", "s", "k", true, "C:\\dir\\x"},
                      ParseCase{"EmptyValue", "[s]\nk =\n", "s", "k", true, ""},
                      ParseCase{"ValueStartsWithHash", "[s]\nk = #x\n", "s", "k", true, ""},
                      ParseCase{"CrLfLineEnds", "[s]\r\nk = v\r\n", "s", "k", true, "v"},
                      ParseCase{"LastLineWithoutLineEnd", "[s]\nk = value", "s", "k", true, "value"},
                      ParseCase{"BlanksCommentsIndentation", "  # c\n\n   [s]\n\t# c\n\n\t k\t=  v \n", "s", "k", true,
                                "v"},
                      ParseCase{"KeyTrailingBlanksRemoved", "[s]\nkey   = v\n", "s", "key", true, "v"},
                      ParseCase{"TextBehindBracketIgnored", "[s] more\nk = v\n", "s", "k", true, "v"},
                      ParseCase{"NameKeepsBlanks", "[ s ]\nk = v\n", " s ", "k", true, "v"},
                      ParseCase{"NameWithBlanksIsAnother", "[ s ]\nk = v\n", "s", "k", false, nullptr},
                      ParseCase{"KeysCaseSensitive", "[s]\nK = v\n", "s", "k", false, nullptr},
                      ParseCase{"EntriesAboveFirstHeaderInvisible", "k = top\n[s]\nj = 1\n", "s", "k", false, nullptr},
                      ParseCase{"DuplicateKeyFirstWins", "[s]\nk = 1\nk = 2\n", "s", "k", true, "1"},
                      ParseCase{"DuplicateStanzaFirstSearched", "[s]\na = 1\n[s]\nb = 2\n", "s", "b", false, nullptr},
                      ParseCase{"LaterStanza", "[a]\nk = 1\n[b]\nk = 2\n", "b", "k", true, "2"},
                      ParseCase{"LongestLine", "[s]\nk = " + kLongValue + "\n", "s", "k", true, kLongValue.c_str()},
                      ParseCase{"ByteOrderMarkBeforeFirstHeader", "\xEF\xBB\xBF[s]\nk = v\n", "s", "k", true, "v"},
                      ParseCase{"ByteOrderMarkBeforeComment", "\xEF\xBB\xBF# c\r\n[s]\r\nk = v\r\n", "s", "k", true,
                                "v"}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

struct ErrorCase {
  const char *name;
  std::string text;
  int status;
  const char *error_text;
};

class StanzaParseError : public StanzaFile, public ::testing::WithParamInterface<ErrorCase> {};

// The search for "bad" fails even where its header is well formed, because moving to a stanza also
// reads on to its first entry and meets the fault there. Stanza and entry are then both NULL, so a
// caller cannot go on working with half a position.
TEST_P(StanzaParseError, LeavesNoCurrentStanzaAndRestarts) {
  const ErrorCase &c = GetParam();
  StzHandle *h = Open("[ok]\nk = 1\n" + c.text, STZ_MODE_READ);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(stzMoveStanza(h, "bad"), 0);
  EXPECT_EQ(h->stanza, nullptr);
  EXPECT_EQ(h->entry, nullptr);
  EXPECT_EQ(ErrorText(h), c.error_text);
  EXPECT_EQ(h->error_line, 3 + (c.status != STZ_NO_BRACKET)) << "the line the failure is on";
  // The result 1 does not mean that a stanza was found. Callers have to look at h->stanza to learn
  // whether the walk has ended.
  EXPECT_EQ(stzMoveNextStanza(h), 1);  // nothing is read behind the failure
  EXPECT_EQ(h->stanza, nullptr);

  // A fresh search starts from the top again.
  ASSERT_EQ(stzMoveEntry(h, "ok", "k"), 1);
  EXPECT_STREQ(stzEntryValue(h), "1");
  EXPECT_EQ(ErrorText(h), "");
  // A search that succeeds clears the old fault completely, line number included.
  EXPECT_EQ(h->error_line, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, StanzaParseError,
                         ::testing::Values(ErrorCase{"MissingBracket", "[bad\nk = v\n", STZ_NO_BRACKET,
                                                     "No terminating bracket on stanza name"},
                                           ErrorCase{"MissingSeparator", "[bad]\njust words\n", STZ_NO_SEPARATOR,
                                                     "No separator between stanza entry and value"},
                                           ErrorCase{"LeadingSeparator", "[bad]\n  = v\n", STZ_NO_SEPARATOR,
                                                     "No separator between stanza entry and value"},
                                           // Longer lines are refused whole, never split into two entries.
                                           ErrorCase{"LineTooLong", "[bad]\nk = " + std::string(252, 'x') + "\n",
                                                     STZ_READ_FAILED, "Stanza file could not be read."},
                                           // A NUL never cuts a value short or hides a header.
                                           ErrorCase{"NulInsideValue", std::string("[bad]\nhost = 127.0.0.1\0garbage\n", 31),
                                                     STZ_NUL_IN_LINE, "Stanza file line holds a NUL character."},
                                           ErrorCase{"NulBeforeHeader", std::string("[x]\n\0[bad]\nk = v\n", 17),
                                                     STZ_NUL_IN_LINE, "Stanza file line holds a NUL character."},
                                           // A mark further down is no mark: that line is text.
                                           ErrorCase{"ByteOrderMarkLaterInTheFile", "[bad]\n\xEF\xBB\xBFk v\n",
                                                     STZ_NO_SEPARATOR, "No separator between stanza entry and value"}),
                         [](const ::testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

using StanzaWalk = StanzaFile;

// Walks from the first entry until h->entry is NULL and copies each key on the way. Afterwards the
// handle has no current entry, so a caller that needs its old position must search again. A fault
// ends the loop in the same way and would show up as a shorter list.
std::vector<std::string> EntriesOfCurrentStanza(StzHandle *h) {
  std::vector<std::string> keys;
  for (stzMoveFirstEntry(h); h->entry; stzMoveNextEntry(h)) keys.push_back(h->entry);
  return keys;
}

TEST_F(StanzaWalk, OpenMakesFirstStanzaAndEntryCurrent) {
  // The entry k0 stands above the first header and belongs to no stanza, so opening skips it. The
  // tab in front of the '=' is not part of key b.
  StzHandle *h = Open("# head\nk0 = hidden\n[first]\n# c\na = 1\nb\t=2\n[second]\nc = 3\n", STZ_MODE_READ);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->stanza, "first");
  EXPECT_STREQ(h->entry, "a");
  EXPECT_EQ(EntriesOfCurrentStanza(h), (std::vector<std::string>{"a", "b"}));

  // The entry walk above ran to the end of [first] without leaving that stanza, so one step leads
  // to [second] and does not skip it.
  stzMoveNextStanza(h);
  EXPECT_STREQ(h->stanza, "second");
  EXPECT_STREQ(h->entry, "c");
  stzMoveNextStanza(h);
  EXPECT_EQ(h->stanza, nullptr);
}

TEST_F(StanzaWalk, EmptyStanzaHasNoEntries) {
  StzHandle *h = Open("[empty]\n# only a comment\n[full]\na = 1\n", STZ_MODE_READ);
  // The stanza itself is found although it holds just a comment; the search must not run on into
  // [full] to look for an entry.
  ASSERT_EQ(stzMoveStanza(h, "empty"), 1);
  EXPECT_EQ(h->entry, nullptr);
  // Without a current entry the value is NULL, which differs from the "" of an entry whose value
  // is empty.
  EXPECT_EQ(stzEntryValue(h), nullptr);
  EXPECT_EQ(stzCountEntries(h), 0);
  EXPECT_EQ(ErrorText(h), "");
}

TEST_F(StanzaWalk, CountEntriesKeepsCurrentEntry) {
  StzHandle *h = Open("[s]\na = 1\nb = 2\nc = 3\n[t]\nd = 4\n", STZ_MODE_READ);
  ASSERT_EQ(stzMoveEntry(h, "s", "b"), 1);
  // Counting takes in a, b and c and stops at [t], so d is left out.
  EXPECT_EQ(stzCountEntries(h), 3);
  EXPECT_STREQ(h->entry, "b");
  // Stepping on proves that the read position was restored too, not just the entry name: from b
  // the next entry is c.
  stzMoveNextEntry(h);
  EXPECT_STREQ(h->entry, "c");
}

// Counting stops at a fault like any move, and says so: the fault stays on the handle.
TEST_F(StanzaWalk, CountEntriesKeepsTheFaultItMet) {
  StzHandle *h = Open(std::string("[s]\na = 1\nb = 2\0x\nc = 3\n", 24), STZ_MODE_READ);
  ASSERT_NE(h, nullptr);
  ASSERT_STREQ(h->entry, "a");
  // The count holds the entries passed before the fault, here a alone. The number looks ordinary,
  // so a caller must check the error text to know that it is incomplete.
  EXPECT_EQ(stzCountEntries(h), 1);
  EXPECT_EQ(ErrorText(h), "Stanza file line holds a NUL character.");
  EXPECT_EQ(h->error_line, 3);
  EXPECT_EQ(h->stanza, nullptr);
}

TEST_F(StanzaWalk, NextNamedEntryVisitsEveryStanzaOfThatName) {
  StzHandle *h = Open("[s]\nk = 1\n[t]\nk = 2\n[s]\nk = 3\n", STZ_MODE_READ);
  ASSERT_STREQ(h->stanza, "s");
  // The first [s] has no entry behind k = 1, so the move passes over [t] and lands on k = 3 in the
  // second [s]. A search by name would have stopped at the first [s] again.
  ASSERT_EQ(stzMoveNextNamedEntry(h, "s"), 1);
  EXPECT_STREQ(h->stanza, "s");
  EXPECT_STREQ(stzEntryValue(h), "3");
  // Running out of stanzas with that name still returns 1; the end shows in h->stanza being NULL.
  EXPECT_EQ(stzMoveNextNamedEntry(h, "s"), 1);
  EXPECT_EQ(h->stanza, nullptr);
}

TEST_F(StanzaWalk, NullArgumentsAreRecorded) {
  StzHandle *h = Open("[s]\nk = 1\n", STZ_MODE_READ);
  // A NULL name counts as a failure, unlike a name that is not found: it records a text and drops
  // the current stanza that opening had set.
  EXPECT_EQ(stzMoveStanza(h, nullptr), 0);
  EXPECT_EQ(ErrorText(h), "Unexpected NULL argument in routine");
  EXPECT_EQ(h->stanza, nullptr);
  EXPECT_EQ(stzMoveEntry(h, "s", nullptr), 0);
  EXPECT_EQ(stzMoveEntryInStanza(h, nullptr), 0);
  EXPECT_EQ(stzMoveNextNamedEntry(h, nullptr), 0);

  // A NULL handle does nothing.
  EXPECT_EQ(stzMoveFirstStanza(nullptr), 0);
  EXPECT_EQ(stzMoveEntry(nullptr, "s", "k"), 0);
  EXPECT_EQ(stzEntryValue(nullptr), nullptr);
  EXPECT_EQ(stzCountEntries(nullptr), 0);
  EXPECT_EQ(stzAddEntry(nullptr, "k", "v"), 0);
  stzClose(nullptr);
}

TEST_F(StanzaWalk, ColonSyntax) {
  StzHandle *h = Open("first:\nk = a\\#b # c\nurl = http://x\nsecond :\nj = 2\n", STZ_MODE_READ, STZ_SYNTAX_COLON);
  ASSERT_EQ(stzMoveEntry(h, "first", "k"), 1);
  EXPECT_STREQ(stzEntryValue(h), "a\\");          // no escape rule in this syntax
  ASSERT_EQ(stzMoveEntry(h, "first", "url"), 1);  // a ':' behind the '=' is no header
  EXPECT_STREQ(stzEntryValue(h), "http://x");
  // The blank between the name and its ':' is not part of the stanza name.
  ASSERT_EQ(stzMoveEntry(h, "second", "j"), 1);
  EXPECT_STREQ(stzEntryValue(h), "2");
}

using StanzaOpen = StanzaFile;

TEST_F(StanzaOpen, Statuses) {
  int status = -1;
  // Must exist before the first open, since it directs the error records to the file that is read
  // back below.
  ErrorLog log(dir_ + "/errors.log");
  EXPECT_EQ(stzOpen((dir_ + "/missing.conf").c_str(), STZ_MODE_READ, &status), nullptr);
  EXPECT_EQ(status, STZ_NOT_FOUND);
  EXPECT_EQ(log.Text(), "");  // a missing file is an answer, not a failure
  // A directory exists but cannot be read as a stanza file, so it gives the general failure and a
  // log record, not the "not found" status.
  EXPECT_EQ(stzOpen(dir_.c_str(), STZ_MODE_READ, &status), nullptr);
  EXPECT_EQ(status, STZ_OPEN_FAILED);
  EXPECT_TRUE(log.Has("34D8C652", "KLXDM1618E")) << log.Text();

  // The file has to exist from here on, so that the refusals below come from the arguments and not
  // from a missing file.
  Write("[s]\n");
  for (int mode : {0, 4, 7, -1}) {
    EXPECT_EQ(stzOpen(path_.c_str(), mode, &status), nullptr);
    EXPECT_EQ(status, STZ_INVALID_ARGS) << mode;
  }
  EXPECT_EQ(stzOpenWithSyntax(path_.c_str(), 3, STZ_MODE_READ, &status), nullptr);
  EXPECT_EQ(status, STZ_INVALID_ARGS);
  EXPECT_EQ(stzOpen(nullptr, STZ_MODE_READ, &status), nullptr);
  EXPECT_EQ(status, STZ_INVALID_ARGS);

  // Both flags together are accepted, but such a handle refuses the writers just like one opened
  // for reading.
  StzHandle *both = stzOpen(path_.c_str(), STZ_MODE_READ | STZ_MODE_WRITE, &status);
  EXPECT_NE(both, nullptr);
  EXPECT_EQ(status, STZ_OK);
  // Closed by hand because the fixture closes only the handle kept in handle_.
  stzClose(both);
}

// Opening never waits on what stands under the name nor reads without end: a FIFO or a link
// to an endless device is refused at once, and logged.
TEST_F(StanzaOpen, RegularFilesOnly) {
  // Nobody has the other end of the FIFO open, so a plain blocking open for reading would hang the
  // test here.
  ASSERT_EQ(mkfifo((dir_ + "/fifo.conf").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir_ + "/zero.conf").c_str()), 0);
  Write("[s]\nk = v\n");
  ASSERT_EQ(symlink(path_.c_str(), (dir_ + "/link.conf").c_str()), 0);
  for (int mode : {STZ_MODE_READ, STZ_MODE_WRITE}) {
    for (const char *name : {"/fifo.conf", "/zero.conf"}) {
      SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
      ErrorLog log(dir_ + "/errors.log");
      int status = -1;
      EXPECT_EQ(stzOpen((dir_ + name).c_str(), mode, &status), nullptr);
      EXPECT_EQ(status, STZ_OPEN_FAILED);
      EXPECT_TRUE(log.Has("34D8C652", "KLXDM1618E")) << log.Text();
    }
    int status = -1;
    StzHandle *linked = stzOpen((dir_ + "/link.conf").c_str(), mode, &status);
    ASSERT_NE(linked, nullptr) << "a link to a regular file is followed";
    EXPECT_EQ(stzMoveEntry(linked, "s", "k"), 1);
    stzClose(linked);
  }
}

TEST_F(StanzaOpen, AccessDenied) {
  // Root may open a file whatever its mode bits say, so the expected status could not appear.
  if (RunningAsRoot()) GTEST_SKIP() << "permissions do not apply to root";
  Write("[s]\n");
  chmod(path_.c_str(), 0);
  int status = -1;
  EXPECT_EQ(stzOpen(path_.c_str(), STZ_MODE_READ, &status), nullptr);
  EXPECT_EQ(status, STZ_ACCESS_DENIED);
}

// STZ_NO_BRACKET is a parse status, not an open status, so this table answers with the fallback
// text. Parse faults bring their own text on the handle.
TEST(StanzaErrorText, OpenStatuses) {
  const std::pair<int, const char *> table[] = {
      {STZ_OK, "File open succeeded"},         {STZ_NO_MEMORY, "Out of memory"},
      {STZ_INVALID_ARGS, "Invalid arguments"}, {STZ_ACCESS_DENIED, "File permission denied"},
      {STZ_NOT_FOUND, "File not found"},       {STZ_OPEN_FAILED, "File open failed"},
      {STZ_LOCK_FAILED, "File lock failed"},   {STZ_NO_BRACKET, "Unknown error"}};
  for (auto &[status, text] : table) EXPECT_STREQ(stzErrorText(status), text) << status;
}

}  // namespace
