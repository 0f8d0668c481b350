#include <gtest/gtest.h>
#include <locale.h>

#include <string>
#include <thread>
#include <vector>

#include "util/mapping/tsxr_map_cache.h"

namespace {

tsxr_i64 g_now = 1000;
tsxr_i64 fake_clock() { return g_now; }

class MapCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    tsxr_map_cache_set_clock(fake_clock);
    tsxr_map_cache_init();
  }
  void TearDown() override {
    tsxr_map_cache_shutdown();
    tsxr_map_cache_set_clock(nullptr);
  }
  static void put(const std::string &cert, const std::string &user) {
    tsxr_map_cache_put("default", user.c_str(), nullptr, nullptr, cert.c_str());
  }
  // The cached user for a certificate DN, or "" on a miss.
  static std::string get(const std::string &cert) {
    char buf[2048] = {};
    char *p = buf;
    return tsxr_map_cache_get("default", nullptr, nullptr, cert.c_str(), &p, sizeof buf) == TSXR_MAP_CACHE_HIT
               ? std::string(buf)
               : std::string();
  }
};

TEST_F(MapCacheTest, EntryLivesSixtySecondsAndIsRemovedWhenFoundExpired) {
  put("cn=alice", "uid=alice");
  g_now += 59;
  EXPECT_EQ(get("cn=alice"), "uid=alice");
  g_now += 1;
  EXPECT_EQ(get("cn=alice"), "");
  EXPECT_EQ(tsxr_map_cache_count(), 0);
}

TEST_F(MapCacheTest, CertificateDnMatchesWithoutRegardToCaseButNotAsPrefix) {
  put("CN=Alice,O=Example", "uid=alice");
  EXPECT_EQ(get("cn=alice,o=example"), "uid=alice");
  EXPECT_EQ(get("cn=alice,o=exampl"), "");
  EXPECT_EQ(get("cn=alice,o=example2"), "");
}

// Two DNs are one cache entry only where the directory's matching would also make them one:
// ASCII letters without regard to case, everything else exactly. A letter that upper-cases
// to an ASCII one (dotless i, long s, Kelvin sign) or a non-ASCII case pair is a miss, which
// then goes to the directory; so is a different composition of the same accented letter.
TEST_F(MapCacheTest, DnsAreOneEntryOnlyWhereTheDirectoryMakesThemOne) {
  struct Case {
    const char *cached, *asked;
    bool hit;
  } const cases[] = {
      {"CN=admin,O=Demo", "cn=ADMIN,o=demo", true},
      {"CN=admin,O=Demo", "CN=adm\xc4\xb1n,O=Demo", false},          // dotless i
      {"CN=adm\xc4\xb1n,O=Demo", "CN=ADMIN,O=Demo", false},          // the other way round
      {"CN=sam", "CN=\xc5\xbf""am", false},                          // long s
      {"CN=kim", "CN=\xe2\x84\xaa""im", false},                     // Kelvin sign
      {"CN=\xc3\xa9mile", "CN=e\xcc\x81mile", false},              // precomposed against combining acute
      {"CN=\xc3\x89MILE,O=Z\xc3\x9cRICH", "cn=\xc3\xa9mile,o=z\xc3\xbcrich", false},
      {"CN=\xc3\xa9mile,O=Z\xc3\xbcrich", "cn=\xc3\xa9MILE,o=z\xc3\xbcRICH", true},
      {"CN=alice", "CN=alice ", false},
  };
  // The host's locale plays no part; it is left as the process started it.
  ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.cached) + " / " + c.asked);
    put(c.cached, "uid=someone");
    EXPECT_EQ(get(c.asked), c.hit ? "uid=someone" : "");
    EXPECT_EQ(tsxr_map_mbs_equal_nocase(c.asked, c.cached), c.hit) << "the same both ways";
    tsxr_map_cache_shutdown();
    tsxr_map_cache_init();
  }
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
}

TEST_F(MapCacheTest, NewCertificateForCachedUserReplacesTheOlderNode) {
  put("cn=old", "uid=bob");
  put("cn=other", "uid=carol");
  put("cn=new", "UID=BOB");
  EXPECT_EQ(tsxr_map_cache_count(), 2);
  EXPECT_EQ(get("cn=old"), "");
  EXPECT_EQ(get("cn=new"), "UID=BOB");
  EXPECT_EQ(get("cn=other"), "uid=carol");
}

TEST_F(MapCacheTest, OverflowEvictsTheTailWhenNothingExpired) {
  for (int i = 0; i < TSXR_MAP_CACHE_MAX; ++i) put("cn=" + std::to_string(i), "uid=" + std::to_string(i));
  EXPECT_EQ(tsxr_map_cache_count(), TSXR_MAP_CACHE_MAX);
  put("cn=extra", "uid=extra");
  EXPECT_EQ(tsxr_map_cache_count(), TSXR_MAP_CACHE_MAX);
  EXPECT_EQ(get("cn=0"), "");  // the oldest
  EXPECT_EQ(get("cn=1"), "uid=1");
  EXPECT_EQ(get("cn=extra"), "uid=extra");
}

TEST_F(MapCacheTest, OverflowEvictsTheLastExpiredNodeInListOrder) {
  // Oldest two nodes expire; the one nearer the tail in the walk is met last and goes.
  put("cn=a", "uid=a");
  put("cn=b", "uid=b");
  g_now += 30;
  for (int i = 0; i < TSXR_MAP_CACHE_MAX - 2; ++i) put("cn=" + std::to_string(i), "uid=" + std::to_string(i));
  g_now += 31;  // a and b expired, the rest alive
  put("cn=extra", "uid=extra");
  EXPECT_EQ(tsxr_map_cache_count(), TSXR_MAP_CACHE_MAX);
  EXPECT_EQ(get("cn=0"), "uid=0");
  // "a" is the tail and the last expired node met: it went; "b" is still linked (expired).
  EXPECT_EQ(tsxr_map_cache_count(), TSXR_MAP_CACHE_MAX);
  EXPECT_EQ(get("cn=b"), "");  // found expired and removed now
  EXPECT_EQ(tsxr_map_cache_count(), TSXR_MAP_CACHE_MAX - 1);
  EXPECT_EQ(get("cn=a"), "");
  EXPECT_EQ(tsxr_map_cache_count(), TSXR_MAP_CACHE_MAX - 1);
}

TEST_F(MapCacheTest, UserDnLongerThanTheCallersBufferIsAMiss) {
  put("cn=long", std::string(100, 'x'));
  char buf[16] = {};
  char *p = buf;
  EXPECT_EQ(tsxr_map_cache_get("default", nullptr, nullptr, "cn=long", &p, sizeof buf), TSXR_MAP_CACHE_MISS);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(MapCacheTest, DisabledCacheMissesAndIgnoresInserts) {
  put("cn=alice", "uid=alice");
  tsxr_map_cache_shutdown();
  EXPECT_EQ(get("cn=alice"), "");
  put("cn=bob", "uid=bob");
  EXPECT_EQ(tsxr_map_cache_count(), 0);
  tsxr_map_cache_init();  // for TearDown
}

TEST_F(MapCacheTest, ConcurrentLookupsAndInsertsStayConsistent) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 400; ++i) {
        std::string cert = "cn=" + std::to_string((t * 7 + i) % 300);
        std::string got = get(cert);
        if (!got.empty()) {
          EXPECT_EQ(got, "uid" + cert.substr(2));
        }
        put(cert, "uid" + cert.substr(2));
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_LE(tsxr_map_cache_count(), TSXR_MAP_CACHE_MAX);
}

}  // namespace
