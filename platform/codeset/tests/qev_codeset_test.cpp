/*
 * Checks the conversion library against known byte sequences in both directions, at the edge of
 * the output room, and with one handle shared by threads. The two string helpers turn a returned
 * length into a string, so a failed conversion shows up as an empty one.
 */
#include "qev_codeset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CodeSetDeleter {
  void operator()(qev_cs_t *cs) const { qev_cs_free(cs); }
};
using CodeSet = std::unique_ptr<qev_cs_t, CodeSetDeleter>;

std::string to_utf8(qev_cs_t *cs, const std::string &in, int room) {
  std::string out(room > 0 ? (size_t)room : 1, '\0');
  int n = qev_to_utf8(cs, in.data(), (int)in.size(), out.data(), room);
  return out.substr(0, (size_t)n);
}

std::string from_utf8(qev_cs_t *cs, const std::string &in, int room) {
  std::string out(room > 0 ? (size_t)room : 1, '\0');
  int n = qev_from_utf8(cs, in.data(), (int)in.size(), out.data(), room);
  return out.substr(0, (size_t)n);
}

TEST(CodeSet, NamesAndRoundTrips) {
  struct Case {
    const char *name;
    std::string native;
    std::string utf8;
  };
  const Case cases[] = {
      {"819", "caf\xe9", "caf\xc3\xa9"},
      {"500", "\xc8\x85\x93\x93\x96", "Hello"},
      {"37", "\xc1\xc2\xc3", "ABC"},
      {"EUCJP", "\xa4\xa2", "\xe3\x81\x82"},  // hiragana A
      {"1208", "abc", "abc"},
  };
  for (const Case &c : cases) {
    CodeSet cs(qev_cs_new(c.name));
    ASSERT_TRUE(cs) << c.name;
    EXPECT_EQ(to_utf8(cs.get(), c.native, 64), c.utf8) << c.name;
    EXPECT_EQ(from_utf8(cs.get(), c.utf8, 64), c.native) << c.name;
  }
  EXPECT_EQ(qev_cs_new("99999"), nullptr);
  EXPECT_EQ(qev_cs_new(""), nullptr);
  EXPECT_EQ(qev_cs_new(nullptr), nullptr);
}

TEST(CodeSet, OutputStaysWithinTheRoomAndNothingIsSubstituted) {
  CodeSet latin(qev_cs_new("819"));
  // Eight bytes are allocated but only four offered, so out[4] is the first byte past the room and
  // must keep its '#'.
  std::vector<char> out(8, '#');
  // "caf\xe9" needs five bytes of UTF-8: four bytes of room convert nothing.
  EXPECT_EQ(qev_to_utf8(latin.get(), "caf\xe9", 4, out.data(), 4), 0);
  EXPECT_EQ(out[4], '#');
  // Three ASCII bytes plus two for the accented letter fill the room of 5 exactly.
  EXPECT_EQ(qev_to_utf8(latin.get(), "caf\xe9", 4, out.data(), 5), 5);
  // A character Latin-1 lacks, and a truncated UTF-8 sequence.
  EXPECT_EQ(from_utf8(latin.get(), "\xe3\x81\x82", 16), "");
  // \xc3 opens a two-byte sequence whose second byte is absent. The result is empty although "ab"
  // alone would convert.
  EXPECT_EQ(from_utf8(latin.get(), "ab\xc3", 16), "");
  // The descriptor starts clean after a failure.
  EXPECT_EQ(from_utf8(latin.get(), "ok", 16), "ok");
}

TEST(CodeSet, OneHandleServesSeveralThreads) {
  CodeSet cs(qev_cs_new("500"));
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread touches just its own element, so the counters
  // need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i)
        if (to_utf8(cs.get(), "\xc8\x85\x93\x93\x96", 16) != "Hello") ++failures[t];
    });
  // Joining comes before the counters are read and before cs is freed at the end of the test.
  for (std::thread &t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
