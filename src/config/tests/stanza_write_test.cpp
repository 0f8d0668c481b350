// Editing stanza files: exact results of each writer, refused input, atomic replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "config/tests/stanza_test_support.h"

namespace {

using StanzaEdit = StanzaFile;

// Runs the writers on a real file and compares its full bytes with the expected text, so a change
// to a neighbouring line shows up as well. A handle is first moved to a stanza or entry, the
// writer works from that position, and the handle must then agree with the file. Refused or failed
// writes have to leave the old bytes in place and no extra file in the folder. The later tests
// cover the replacement itself: file mode, symlinks, a folder that has gone, and a reader working
// at the same time.
const std::string kConfig =
    "# settings\n"
    "[ldap]\n"
    "  host = example   # the server\n"
    "port = 389\n"
    "# end of ldap\n"
    "[tsxr]\n"
    "a = 1\n"
    "b = 2\n";

// The changed line is written afresh as "key = value", so its indentation and trailing comment are
// lost while the other lines keep their bytes.
TEST_F(StanzaEdit, ChangeValueRewritesOnlyThatLine) {
  StzHandle *h = Open(kConfig);
  ASSERT_EQ(stzMoveEntry(h, "ldap", "host"), 1);
  ASSERT_EQ(stzChangeValue(h, "a-much-longer-host-name"), 1) << ErrorText(h);
  EXPECT_STREQ(stzEntryValue(h), "a-much-longer-host-name");
  std::string expected = kConfig;
  // The replaced length leaves out the line end, which stays as it was in the expected text.
  expected.replace(expected.find("  host"), strlen("  host = example   # the server"),
                   "host = a-much-longer-host-name");
  EXPECT_EQ(Contents(), expected);

  // Shorter again: the file shrinks, nothing is left over at its end.
  ASSERT_EQ(stzChangeValue(h, "h"), 1);
  expected.replace(expected.find("host = "), strlen("host = a-much-longer-host-name"), "host = h");
  EXPECT_EQ(Contents(), expected);

  // The position is just after the changed line.
  stzMoveNextEntry(h);
  EXPECT_STREQ(h->entry, "port");

  // A NULL value is stored as an empty one: the line becomes "port = " with its trailing blank and
  // reads back as "".
  ASSERT_EQ(stzChangeValue(h, nullptr), 1);
  EXPECT_NE(Contents().find("\nport = \n"), std::string::npos);
  EXPECT_STREQ(stzEntryValue(h), "");
}

struct AddEntryCase {
  const char *name;
  std::string before;
  const char *stanza;
  std::string after;
};

class StanzaAddEntry : public StanzaFile, public ::testing::WithParamInterface<AddEntryCase> {};

// Adding first walks the stanza to see whether the key exists, and the new line goes in where that
// walk ended. The place therefore depends on what follows the stanza, as the cases below show.
TEST_P(StanzaAddEntry, InsertsWhereTheWalkStopped) {
  const AddEntryCase &c = GetParam();
  StzHandle *h = Open(c.before);
  ASSERT_EQ(stzMoveStanza(h, c.stanza), 1);
  ASSERT_EQ(stzAddEntry(h, "new", "v"), 1) << ErrorText(h);
  EXPECT_STREQ(h->entry, "new");
  EXPECT_STREQ(stzEntryValue(h), "v");
  EXPECT_EQ(Contents(), c.after);

  // Seen at once through the same handle, and by a fresh reader.
  ASSERT_EQ(stzMoveEntry(h, c.stanza, "new"), 1);
  // Reopening closes the old handle, so h must not be used from here on; handle_ is the new one.
  Reopen(STZ_MODE_READ);
  ASSERT_EQ(stzMoveEntry(handle_, c.stanza, "new"), 1);
  EXPECT_STREQ(stzEntryValue(handle_), "v");
}

// With another header behind it, the stanza gets the new line directly above that header, below
// its closing comment. In the last stanza of kConfig the line lands between a and b. A header that
// ends the file without a line end gets one first; otherwise the entry would be glued to the
// bracket and ignored as text behind it.
INSTANTIATE_TEST_SUITE_P(
    Positions, StanzaAddEntry,
    ::testing::Values(
        AddEntryCase{"BeforeNextHeader", kConfig, "ldap",
                     "# settings\n[ldap]\n  host = example   # the server\nport = 389\n# end of ldap\nnew = v\n"
                     "[tsxr]\na = 1\nb = 2\n"},
        AddEntryCase{"LastStanzaBeforeItsLastEntry", kConfig, "tsxr",
                     "# settings\n[ldap]\n  host = example   # the server\nport = 389\n# end of ldap\n"
                     "[tsxr]\na = 1\nnew = v\nb = 2\n"},
        AddEntryCase{"EmptyLastStanza", "[s]\n", "s", "[s]\nnew = v\n"},
        AddEntryCase{"HeaderWithoutLineEnd", "[a]\nk = 1\n[s]", "s", "[a]\nk = 1\n[s]\nnew = v\n"}),
    [](const ::testing::TestParamInfo<AddEntryCase> &info) { return std::string(info.param.name); });

TEST_F(StanzaEdit, AddEntryOfExistingKeyChangesIt) {
  StzHandle *h = Open(kConfig);
  ASSERT_EQ(stzMoveStanza(h, "tsxr"), 1);
  ASSERT_EQ(stzAddEntry(h, "a", "10"), 1);
  EXPECT_EQ(Contents(),
            "# settings\n[ldap]\n  host = example   # the server\nport = 389\n# end of ldap\n"
            "[tsxr]\na = 10\nb = 2\n");
  // Still two entries: a second line for a would be hidden from searches, because the first of two
  // equal keys wins.
  EXPECT_EQ(stzCountEntries(h), 2);
}

TEST_F(StanzaEdit, AddStanza) {
  StzHandle *h = Open("[a]\nk = 1");
  ASSERT_EQ(stzAddStanza(h, "a"), 1);  // exists: nothing written
  EXPECT_EQ(Contents(), "[a]\nk = 1");

  ASSERT_EQ(stzAddStanza(h, "b"), 1);  // the last line first gets its line end
  EXPECT_EQ(Contents(), "[a]\nk = 1\n[b]\n");
  // The new stanza becomes current at once, so an entry can be added without a search in between.
  EXPECT_STREQ(h->stanza, "b");
  EXPECT_EQ(h->entry, nullptr);
  ASSERT_EQ(stzAddEntry(h, "x", "y"), 1);
  EXPECT_EQ(Contents(), "[a]\nk = 1\n[b]\nx = y\n");
}

TEST_F(StanzaEdit, DeleteEntry) {
  StzHandle *h = Open(kConfig);
  // The whole line goes, with its indentation, comment and line end, so no empty line stays
  // behind.
  ASSERT_EQ(stzDeleteEntry(h, "ldap", "host"), 1) << ErrorText(h);
  std::string expected = kConfig;
  expected.erase(expected.find("  host"), strlen("  host = example   # the server\n"));
  EXPECT_EQ(Contents(), expected);
  // The position is where the deleted line was, so the next step gives port and does not skip it.
  stzMoveNextEntry(h);
  EXPECT_STREQ(h->entry, "port");

  // Deleting a missing entry records an error text, whereas a search that misses leaves it empty.
  EXPECT_EQ(stzDeleteEntry(h, "ldap", "host"), 0);
  EXPECT_EQ(ErrorText(h), "The entry does not exist in the stanza file.");
  EXPECT_EQ(Contents(), expected);
}

TEST_F(StanzaEdit, HashInValueRoundTrips) {
  StzHandle *h = Open("[s]\n");
  // The value is #a#b\#c. Each '#' gets a backslash in front and the existing backslash is left
  // alone, so the file holds \#a\#b\\#c. On reading, the first of the two backslashes is kept
  // because no '#' follows it, and the second is taken away with its '#'.
  ASSERT_EQ(stzAddEntry(h, "k", "#a#b\\#c"), 1);
  EXPECT_EQ(Contents(), "[s]\nk = \\#a\\#b\\\\#c\n");
  Reopen(STZ_MODE_READ);
  ASSERT_EQ(stzMoveEntry(handle_, "s", "k"), 1);
  EXPECT_STREQ(stzEntryValue(handle_), "#a#b\\#c");
}

// Headers are written in the handle's own syntax, so the file stays readable with it.
TEST_F(StanzaEdit, ColonSyntaxWrites) {
  StzHandle *h = Open("first:\nk = 1\n", STZ_MODE_WRITE, STZ_SYNTAX_COLON);
  ASSERT_EQ(stzAddStanza(h, "second"), 1);
  ASSERT_EQ(stzAddEntry(h, "url", "http://x"), 1);
  EXPECT_EQ(stzAddEntry(h, "k", "a#b"), 0);  // this syntax has no escape for '#'
  EXPECT_EQ(Contents(), "first:\nk = 1\nsecond:\nurl = http://x\n");
  // The syntax is not stored in the file, so it must be passed again; the helper's default is the
  // bracket form.
  Reopen(STZ_MODE_READ, STZ_SYNTAX_COLON);
  ASSERT_EQ(stzMoveEntry(handle_, "second", "url"), 1);
  EXPECT_STREQ(stzEntryValue(handle_), "http://x");
}

struct RefusedCase {
  const char *name;
  const char *key;
  std::string value;
};

class StanzaRefused : public StanzaFile, public ::testing::WithParamInterface<RefusedCase> {};

// Input that would break the file or read back as something else is refused, and nothing is written.
TEST_P(StanzaRefused, LeavesFileUnchanged) {
  const RefusedCase &c = GetParam();
  StzHandle *h = Open(kConfig);
  ASSERT_EQ(stzMoveStanza(h, "tsxr"), 1);
  // The position is valid and the handle may write, so the refusal can come only from the key or
  // value.
  EXPECT_EQ(stzAddEntry(h, c.key, c.value.c_str()), 0);
  EXPECT_EQ(ErrorText(h), "invalid arguments for stanza file");
  EXPECT_EQ(Contents(), kConfig);
  // The count would rise if a refused write had left a temporary file behind.
  EXPECT_EQ(FilesInDir(), 1u);
}

// The value "one\n[evil]" would add a stanza of its own, the key "a=b" would be split at its first
// '=', "#k" would turn into a comment and " k" would read back without its blank. The last case
// makes a line of 4 + 251 = 255 characters before its line end, one more than the longest line the
// read tests accept.
INSTANTIATE_TEST_SUITE_P(
    Input, StanzaRefused,
    ::testing::Values(RefusedCase{"LineFeedInValue", "k", "one\n[evil]"},
                      RefusedCase{"CarriageReturnInValue", "k", "one\r"},
                      RefusedCase{"LineFeedInKey", "k\n[evil]", "v"}, RefusedCase{"EmptyKey", "", "v"},
                      RefusedCase{"SeparatorInKey", "a=b", "v"}, RefusedCase{"KeyLooksLikeHeader", "[k", "v"},
                      RefusedCase{"KeyLooksLikeComment", "#k", "v"}, RefusedCase{"KeyWithBlanks", " k", "v"},
                      RefusedCase{"LineTooLong", "k", std::string(251, 'x')}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST_F(StanzaEdit, RefusedChangeAndStanzaName) {
  StzHandle *h = Open(kConfig);
  ASSERT_EQ(stzMoveEntry(h, "tsxr", "a"), 1);
  EXPECT_EQ(stzChangeValue(h, "x\ny"), 0);
  // Written as [a]b] this name would read back as a, because text behind the first closing bracket
  // is ignored.
  EXPECT_EQ(stzAddStanza(h, "a]b"), 0);
  EXPECT_EQ(stzAddStanza(h, "a\nb"), 0);
  EXPECT_EQ(ErrorText(h), "invalid arguments for stanza file");
  EXPECT_EQ(Contents(), kConfig);
}

TEST_F(StanzaEdit, ReadOnlyHandlesRefuseEveryWriter) {
  const std::function<int(StzHandle *)> writers[] = {
      [](StzHandle *h) { return stzChangeValue(h, "x"); },
      [](StzHandle *h) { return stzAddStanza(h, "new"); },
      [](StzHandle *h) { return stzAddEntry(h, "new", "x"); },
      [](StzHandle *h) { return stzDeleteEntry(h, "tsxr", "a"); },
  };
  // A handle opened with both flags counts as read-only too; the writers work only on one opened
  // for writing alone.
  for (int mode : {STZ_MODE_READ, STZ_MODE_READ | STZ_MODE_WRITE}) {
    for (const auto &write : writers) {
      // Each writer gets a new file and handle, because a refusal may cost the handle its
      // position.
      StzHandle *h = Open(kConfig, mode);
      // Makes an entry current, so that the refusal cannot be blamed on a missing position.
      ASSERT_EQ(stzMoveEntry(h, "tsxr", "a"), 1);
      EXPECT_EQ(write(h), 0);
      EXPECT_EQ(ErrorText(h), "Stanza file was opened in read-only mode.");
      EXPECT_EQ(Contents(), kConfig);
    }
  }
}

TEST_F(StanzaEdit, WritersNeedACurrentPosition) {
  StzHandle *h = Open("[s]\n");
  EXPECT_EQ(stzChangeValue(h, "x"), 0);  // no current entry
  EXPECT_EQ(ErrorText(h), "Unexpected NULL argument in routine");
  EXPECT_EQ(stzAddEntry(h, "k", "v"), 0);  // the failure left no current stanza
  EXPECT_EQ(stzAddEntry(h, nullptr, "v"), 0);
  EXPECT_EQ(Contents(), "[s]\n");
}

TEST_F(StanzaEdit, ReplacementKeepsModeAndLeavesNoTemporaryFile) {
  StzHandle *h = Open(kConfig);
  // Set after the handle was opened, so the replacement has to take the mode the file has now, not
  // one remembered from opening.
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  ASSERT_EQ(stzMoveEntry(h, "tsxr", "b"), 1);
  ASSERT_EQ(stzChangeValue(h, "3"), 1);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(StanzaEdit, WritingThroughSymlinkUpdatesTarget) {
  Write(kConfig);
  std::string link = dir_ + "/link.conf";
  ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
  int status = -1;
  // Stored in handle_ so that the fixture closes it at the end of the test.
  handle_ = stzOpen(link.c_str(), STZ_MODE_WRITE, &status);
  ASSERT_NE(handle_, nullptr);
  ASSERT_EQ(stzMoveEntry(handle_, "tsxr", "a"), 1);
  ASSERT_EQ(stzChangeValue(handle_, "9"), 1);
  // Renaming a new file over the link's own name would turn the link into a regular file and leave
  // the target with its old text.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(Contents().find("\na = 9\n"), std::string::npos);
}

// The new file cannot be made beside the old one: nothing changes.
TEST_F(StanzaEdit, ReplacementFailureLeavesFileUnchanged) {
  StzHandle *h = Open(kConfig);
  ASSERT_EQ(stzMoveEntry(h, "tsxr", "a"), 1);
  const std::string moved = dir_ + ".moved";
  // The open handle survives the rename, but its path no longer leads anywhere, so the new file
  // cannot be created.
  ASSERT_EQ(rename(dir_.c_str(), moved.c_str()), 0);
  int result = stzChangeValue(h, "2");
  // The folder is moved back before the result is checked, because the checks below and the
  // clean-up need it at its old name.
  ASSERT_EQ(rename(moved.c_str(), dir_.c_str()), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ErrorText(h), "The text in the stanza file could not be replaced.");
  EXPECT_EQ(Contents(), kConfig);
  EXPECT_EQ(FilesInDir(), 1u);
}

// A reader that opens the file while it is being rewritten sees the old or the new file, never a mix.
TEST_F(StanzaEdit, ConcurrentReaderNeverSeesHalfWrittenFile) {
  // The two texts have 2011 and 2210 bytes, so a truncated or partly written file equals neither
  // of them.
  const std::string short_file = "[s]\nk = 1\n" + std::string(2000, '#') + "\n";
  const std::string long_value(200, 'v');
  const std::string long_file = "[s]\nk = " + long_value + "\n" + std::string(2000, '#') + "\n";
  StzHandle *h = Open(short_file);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  // Reads the file by its path and leaves h to the writing thread; the two threads share just the
  // atomic flag and counter.
  std::thread reader([&] {
    while (!done) {
      std::string seen = Contents();
      if (seen != short_file && seen != long_file) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(stzMoveEntry(h, "s", "k"), 1);
    // Even passes write the long value and odd ones the short. The last pass is i = 199, which is
    // odd, so the file must end up equal to short_file.
    ASSERT_EQ(stzChangeValue(h, i % 2 ? "1" : long_value.c_str()), 1);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(Contents(), short_file);
}

}  // namespace
