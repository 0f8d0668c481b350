#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/orsk_config.h"
#include "config/orsk_config_internal.h"
#include "config/orsk_config_query.h"
#include "config/orsk_config_update.h"
#include "trace/tsxr_svc.h"
#include "tsxr_test_install.h"
#include "util/azn/orsk_azn_cred.h"
#include "util/azn/tests/fake_azn.h"

namespace {

namespace fs = std::filesystem;

// The clock map.conf's change time is compared with: the test's. A file written before the
// time set has settled two seconds after it; one written later has not, however long it took.
std::atomic<int64_t> g_map_clock_ns{0};
timespec map_clock() { return timespec{g_map_clock_ns / 1'000'000'000, g_map_clock_ns % 1'000'000'000}; }
int64_t real_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * int64_t{1'000'000'000} + now.tv_nsec;
}
constexpr int64_t kSettledNs = 3'000'000'000;  // beyond the two seconds a change takes to settle

class ConfigCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every map.conf written has settled, unless a test stops the clock.
    g_map_clock_ns = real_now_ns() + 3600 * int64_t{1'000'000'000};
    orsk_config_set_map_clock(map_clock);
    ASSERT_NO_FATAL_FAILURE(box_.create("config-cache"));
    install_ = box_.install();
    fs::create_directories(install_ / "etc");
    write_map("alice,/keys/alice,alice-key\nBob,/keys/bob,\n");
    fake_azn::reset();
    orsk_config_update_time = 0;
    orsk_creds_cache_destroy();
    orsk_creds_cache_init(nullptr);
    orsk_settings_record_defaults(&settings_);
    settings_.host_name = "testhost";
    fake_azn::set_object("/TSXR",
                         {{"PKI-system", "VELD"}, {"PKI-enc-strength", "AES128"}, {"PKI-sig-algorithm", "SHA1"}});
    fake_azn::set_object("/TSXR/Queue/QM1", {{"Error-handling-Q", "ERRQ"}});
    fake_azn::set_object("/TSXR/Queue/QM1/Q1", {{"Q-recipients", "cn=a"}, {"Q-recipients", "cn=b"}});
    fake_azn::set_object("/TSXR/Queue/QM1/Q2", {{"Q-sig-algorithm", "MD5"}, {"Q-enc-strength", "WEAK"}});
    ASSERT_EQ(orsk_config_cache_init(&settings_, install_.c_str()), 0);
  }
  void TearDown() override {
    orsk_config_cache_cleanup();
    orsk_creds_cache_destroy();
    orsk_config_set_map_clock(nullptr);
  }
  void write_map(const std::string &text) { std::ofstream(install_ / "etc" / "map.conf") << text; }
  // The key label of user as a lookup answers it, "(none)" when it fails.
  static std::string key_of(const char *user) {
    char *prof = nullptr, *key = nullptr;
    std::string found = orskd_config_get_user_profile_and_key(nullptr, user, &prof, &key) == 0 ? key : "(none)";
    free(prof);
    free(key);
    return found;
  }
  void request_update() { orsk_config_update_time = static_cast<tsxr_u32>(time(nullptr)); }
  std::string errorq(const char *qmgr, tsxr_u32 expected = 0) {
    char *q = nullptr;
    EXPECT_EQ(orskd_config_get_qmgr_errorq(qmgr, &q), expected);
    std::string s = q ? q : "";
    free(q);
    return s;
  }
  std::vector<std::string> recipients(const char *qmgr, const char *queue) {
    int32_t n = -1;
    EXPECT_EQ(orskd_config_get_queue_recipients_number(qmgr, queue, &n), 0u);
    std::vector<std::string> names;
    for (int32_t i = 0; i < n; ++i) {
      char *name = nullptr;
      EXPECT_EQ(orskd_config_get_queue_recipient_name(qmgr, queue, i, &name), 0u);
      names.push_back(name ? name : "");
      free(name);
    }
    return names;
  }
  std::string dump() {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    orsk_config_write_dump(out);
    fclose(out);
    std::string s(text, size);
    free(text);
    return s;
  }

  tsxr_test::InstallSandbox box_;
  fs::path install_;
  ConfigSettings settings_{};
};

TEST_F(ConfigCache, NoVersionQueryBeforeDueAndOneAfterUpdate) {
  EXPECT_EQ(errorq("QM1"), "ERRQ");
  int queries = fake_azn::version_queries();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(errorq("QM1"), "ERRQ");
  EXPECT_EQ(fake_azn::version_queries(), queries);
  request_update();
  EXPECT_EQ(errorq("QM1"), "ERRQ");
  EXPECT_EQ(errorq("QM1"), "ERRQ");
  EXPECT_EQ(fake_azn::version_queries(), queries + 1);
}

TEST_F(ConfigCache, StaleQueueReloadsOnItsNextLookupOnly) {
  EXPECT_EQ(recipients("QM1", "Q1"), (std::vector<std::string>{"cn=a", "cn=b"}));
  int32_t sig, enc;
  ASSERT_EQ(orskd_config_get_queue_sig_and_enc_qop("QM1", "Q2", &sig, &enc), 0u);
  fake_azn::set_object("/TSXR/Queue/QM1/Q1", {{"Q-recipients", "cn=c"}});
  fake_azn::set_object("/TSXR/Queue/QM1", {{"Error-handling-Q", "ERRQ2"}});
  fake_azn::bump_version();
  EXPECT_EQ(recipients("QM1", "Q1"), (std::vector<std::string>{"cn=a", "cn=b"})) << "not due yet";
  request_update();
  int reads = fake_azn::entitlement_queries();
  EXPECT_EQ(errorq("QM1"), "ERRQ2");
  EXPECT_EQ(fake_azn::entitlement_queries(), reads + 2) << "queue manager and /TSXR, no queue";
  EXPECT_EQ(recipients("QM1", "Q1"), (std::vector<std::string>{"cn=c"}));
  EXPECT_EQ(fake_azn::entitlement_queries(), reads + 3) << "Q1 alone";
  ASSERT_EQ(orskd_config_get_queue_sig_and_enc_qop("QM1", "Q2", &sig, &enc), 0u);
  EXPECT_EQ(fake_azn::entitlement_queries(), reads + 4);
}

TEST_F(ConfigCache, QueueBeingReloadedKeepsItsOldEntryForReaders) {
  EXPECT_EQ(recipients("QM1", "Q1"), (std::vector<std::string>{"cn=a", "cn=b"}));
  fake_azn::set_object("/TSXR/Queue/QM1/Q1", {{"Q-recipients", "cn=c"}});
  fake_azn::bump_version();
  request_update();
  // What a reader under the queue manager's read hold sees while Q1 is read again.
  std::vector<std::pair<int32_t, int32_t>> seen;  // {recipient count, signature algorithm}
  fake_azn::on_attribute_read([&](const std::string &object) {
    if (object != "/TSXR/Queue/QM1/Q1") return;
    QmgrCacheEntry *e = orsk_config_qmgr_at(0);
    ASSERT_NE(e, nullptr);
    MonitorReadHold hold(e->monitor);
    for (const auto &q : e->queues)
      if (q->name == "Q1") seen.emplace_back(q->recipient_count, q->sig_algorithm);
  });
  EXPECT_EQ(recipients("QM1", "Q1"), (std::vector<std::string>{"cn=c"}));
  fake_azn::on_attribute_read(nullptr);
  const std::vector<std::pair<int32_t, int32_t>> old_entry = {{2, 0x300}};
  EXPECT_EQ(seen, old_entry);
}

TEST_F(ConfigCache, QueueWithoutOwnAlgorithmTakesProductDefault) {
  int32_t sig = 0, enc = 0;
  ASSERT_EQ(orskd_config_get_queue_sig_and_enc_qop("QM1", "Q1", &sig, &enc), 0u);
  EXPECT_EQ(sig, 0x300);
  EXPECT_EQ(enc, 0x700);
  ASSERT_EQ(orskd_config_get_queue_sig_and_enc_qop("QM1", "Q2", &sig, &enc), 0u);
  EXPECT_EQ(sig, 0x200);
  EXPECT_EQ(enc, 0x300);
}

TEST_F(ConfigCache, InvalidPolicyValueFailsTheQueue) {
  fake_azn::set_object("/TSXR/Queue/QM1/BAD", {{"Q-enc-strength", "STRONGISH"}, {"Q-sig-algorithm", "SHA1"}});
  int32_t sig = -7, enc = -7;
  EXPECT_EQ(orskd_config_get_queue_sig_and_enc_qop("QM1", "BAD", &sig, &enc), 1u);
  EXPECT_EQ(sig, -7) << "out arguments untouched on failure";
}

TEST_F(ConfigCache, GlobalValues) {
  int32_t pki = -1, resolution = -1;
  ASSERT_EQ(orskd_config_get_pki_system("QM1", "Q1", &pki), 0u);
  EXPECT_EQ(pki, 1);
  ASSERT_EQ(orskd_config_get_resolution_type(&resolution), 0u);
  EXPECT_EQ(resolution, 0);
}

TEST_F(ConfigCache, NamesOutsideTheObjectSpaceAddNoEntries) {
  for (int i = 0; i < 50; ++i) {
    std::string name = "NOPE" + std::to_string(i);
    errorq(name.c_str(), 1);
    int32_t n;
    EXPECT_EQ(orskd_config_get_queue_recipients_number("QM1", name.c_str(), &n), 1u);
  }
  EXPECT_EQ(orsk_config_find_qmgr("NOPE1"), -1);
  EXPECT_EQ(dump().find("NOPE"), std::string::npos);
  EXPECT_EQ(dump().find("queues["), std::string::npos);
}

TEST_F(ConfigCache, QueueManagerWithoutErrorQueue) {
  fake_azn::set_object("/TSXR/Queue/QM2", {});
  EXPECT_EQ(errorq("QM2", 1), "");
  EXPECT_GE(orsk_config_find_qmgr("QM2"), 0);
}

TEST_F(ConfigCache, ConcurrentFirstLookupsAddOneEntry) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 20; ++i) {
        char *q = nullptr, *r = nullptr;
        EXPECT_EQ(orskd_config_get_qmgr_errorq("QM1", &q), 0u);
        EXPECT_EQ(orskd_config_get_queue_recipient_name("QM1", "Q1", 1, &r), 0u);
        free(q);
        free(r);
        if (i % 5 == 0) orsk_config_update_time = static_cast<tsxr_u32>(time(nullptr));
      }
    });
  for (auto &th : threads) th.join();
  std::string text = dump();
  EXPECT_NE(text.find("qmgrs[0].qmname: QM1"), std::string::npos);
  EXPECT_EQ(text.find("qmgrs[1]"), std::string::npos);
  EXPECT_EQ(text.find("queues[1]"), std::string::npos);
}

TEST_F(ConfigCache, UsersFromMapFile) {
  char *prof = nullptr, *key = nullptr;
  ASSERT_EQ(orskd_config_get_user_profile_and_key("ignored", "ALICE", &prof, &key), 0u);
  EXPECT_STREQ(prof, "/keys/alice");
  EXPECT_STREQ(key, "alice-key");
  free(prof);
  free(key);
  EXPECT_EQ(orskd_config_get_user_profile_and_key(nullptr, "bob", &prof, &key), 1u) << "no key label";
  // A user added later is found by the first request, and the file is held once.
  write_map("alice,/keys/alice,alice-key\nalice,/other,other\ncarol,/keys/carol,carol-key\n");
  ASSERT_EQ(orskd_config_get_user_profile_and_key(nullptr, "carol", &prof, &key), 0u);
  EXPECT_STREQ(key, "carol-key");
  free(prof);
  free(key);
  ASSERT_EQ(orskd_config_get_user_profile_and_key(nullptr, "alice", &prof, &key), 0u);
  EXPECT_STREQ(prof, "/keys/alice") << "the first line wins";
  free(prof);
  free(key);
  std::string text = dump();
  EXPECT_EQ(text.find("users[3]"), std::string::npos);
  EXPECT_NE(text.find("users[2].userid:carol"), std::string::npos);
}

TEST_F(ConfigCache, BadMapLineFailsTheReload) {
  write_map("alice,/keys/alice,alice-key\nbroken line\n");
  char *prof = nullptr, *key = nullptr;
  EXPECT_EQ(orskd_config_get_user_profile_and_key(nullptr, "dave", &prof, &key), 1u);
}

TEST_F(ConfigCache, BadMapFileKeepsTheUsersItHad) {
  write_map("alice,/keys/alice,alice-key\nbroken line\n");
  orsk_config_note_update();
  char *prof = nullptr, *key = nullptr;
  ASSERT_EQ(orskd_config_get_user_profile_and_key(nullptr, "alice", &prof, &key), 0u);
  EXPECT_STREQ(key, "alice-key");
  free(prof);
  free(key);
}

// Lookups from many threads while map.conf is read again and again: each finds its user, in
// the old set or the new one.
TEST_F(ConfigCache, LookupsDuringMapReloadsAlwaysFindTheirUser) {
  std::string users;
  for (int i = 0; i < 50; ++i) users += "user" + std::to_string(i) + ",/keys/u" + std::to_string(i) + ",label\n";
  fs::path map = install_ / "etc" / "map.conf", next = install_ / "etc" / "map.conf.next";
  std::ofstream(map) << users;
  std::atomic<bool> done{false};
  std::atomic<int> found{0}, missing{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 16; ++t)
    readers.emplace_back([&, t] {
      for (int i = 0; !done.load(); ++i) {
        char *prof = nullptr, *key = nullptr;
        std::string user = "user" + std::to_string((t + i) % 50);
        (orskd_config_get_user_profile_and_key(nullptr, user.c_str(), &prof, &key) == 0 ? found : missing)++;
        free(prof);
        free(key);
      }
    });
  for (int i = 0; i < 200; ++i) {
    std::ofstream(next) << users;  // replaced whole, as the configurators replace it
    fs::rename(next, map);
    orsk_config_note_update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done = true;
  for (auto &reader : readers) reader.join();
  EXPECT_EQ(missing.load(), 0) << "of " << found.load() + missing.load() << " lookups";
  EXPECT_GT(found.load(), 0);
}

// What map.conf must not slip into the users: each of these is refused with the file and the
// line (or, for what is no regular file, the file and why) named, and the users read before
// are kept.
TEST_F(ConfigCache, MapFileFaultsAreRefusedByNameAndLineKeepingTheUsers) {
  using namespace std::string_literals;
  const fs::path map = install_ / "etc" / "map.conf";
  struct Case {
    const char *what;
    std::string text;  // the file's text; "" with a special kind below
    const char *special;
    std::string logged;  // the message's tail after the path
  } const cases[] = {
      {"NUL inside a field", "alice,/keys/alice,alice-key\nputter\0,extra,field\n"s, nullptr,
       ", line 2: holds a NUL character)"},
      {"NUL before a comma", "dave\0,,\n"s, nullptr, ", line 1: holds a NUL character)"},
      {"line longer than 255 characters", "alice,/keys/alice,alice-key\n#\n" + std::string(300, 'x') + "\n", nullptr,
       ", line 3: longer than 255 characters)"},
      {"two commas too many", "alice,/keys/alice,alice-key\r\nputter,a,b,c\r\n", nullptr,
       ", line 2: not three fields of at most 255 characters in all)"},
      {"a FIFO", "", "fifo", ": Invalid argument)"},
      {"a link to an endless device", "", "zero", ": Invalid argument)"},
  };
  int st = 0;
  tsxr_svc_init(nullptr, &st);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(map);
    if (!c.special) {
      std::ofstream(map, std::ios::binary) << c.text;
    } else if (std::string(c.special) == "fifo") {
      ASSERT_EQ(mkfifo(map.c_str(), 0644), 0);
    } else {
      fs::create_symlink("/dev/zero", map);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(orsk_config_load_map_file("testhost"), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(map.string() + c.logged), std::string::npos) << log;
    char *prof = nullptr, *key = nullptr;
    ASSERT_EQ(orskd_config_get_user_profile_and_key(nullptr, "alice", &prof, &key), 0u) << "the users read before";
    EXPECT_STREQ(key, "alice-key");
    free(prof);
    free(key);
    EXPECT_EQ(orskd_config_get_user_profile_and_key(nullptr, "putter", &prof, &key), 1u);
  }
  tsxr_svc_unregister_all();
}

// A byte-order mark is no part of the first user id; CRLF line ends are line ends.
TEST_F(ConfigCache, MapFileByteOrderMarkAndCrLfAreNoPartOfTheFields) {
  write_map("\xEF\xBB\xBF" "daemon,/keys/daemon,daemon-key\r\n\xEF\xBB\xBF" "later,/keys/later,k\r\n");
  ASSERT_EQ(orsk_config_load_map_file("testhost"), 0);
  char *prof = nullptr, *key = nullptr;
  ASSERT_EQ(orskd_config_get_user_profile_and_key(nullptr, "daemon", &prof, &key), 0u);
  EXPECT_STREQ(prof, "/keys/daemon");
  EXPECT_STREQ(key, "daemon-key");
  free(prof);
  free(key);
  EXPECT_EQ(orskd_config_get_user_profile_and_key(nullptr, "later", &prof, &key), 1u) << "a mark further down is text";
}

// map.conf written in place while it is read: the part read is not taken. The reader reads
// the file again once it stopped changing, or keeps the users it had and tries again at the
// next lookup.
int g_map_writes = 0;
bool g_map_keeps_changing = false;
std::string g_map_path;
void append_in_place(const std::string &text) {
  std::ofstream(g_map_path, std::ios::app) << text;
}
void finish_writing_once() {
  if (g_map_writes++ == 0) append_in_place("alice,/keys/alice2,alice-key2\n");
}
void keep_writing() {
  ++g_map_writes;
  if (g_map_keeps_changing) append_in_place("#\n");
}

TEST_F(ConfigCache, MapFileWrittenWhileReadIsTakenOnlyOnceItStoppedChanging) {
  g_map_path = (install_ / "etc" / "map.conf").string();

  // Read while half written: the writer finishes behind the reader, who reads the whole file.
  write_map("carol,/keys/carol,carol-key\n");
  g_map_writes = 0;
  orsk_config_set_map_read_hook(finish_writing_once);
  orsk_config_note_update();
  EXPECT_EQ(key_of("alice"), "alice-key2");
  EXPECT_EQ(key_of("carol"), "carol-key");
  EXPECT_EQ(g_map_writes, 2) << "read once more after the change";

  // Still being written at every read: the users stay, and the next lookup reads again.
  g_map_writes = 0;
  g_map_keeps_changing = true;
  orsk_config_set_map_read_hook(keep_writing);
  write_map("dave,/keys/dave,dave-key\n");
  orsk_config_note_update();
  EXPECT_EQ(key_of("alice"), "alice-key2");
  EXPECT_EQ(key_of("dave"), "(none)");
  const int reads = g_map_writes;
  EXPECT_GT(reads, 1);
  g_map_keeps_changing = false;
  EXPECT_EQ(key_of("dave"), "dave-key") << "read again without a new update request";
  EXPECT_EQ(key_of("alice"), "(none)");
  EXPECT_GT(g_map_writes, reads);
  orsk_config_set_map_read_hook(nullptr);
}

// An editor that rewrites map.conf in place truncates it, pauses and writes it again: what a
// lookup meets meanwhile (an empty file, part of it) is never taken. The users in force stay
// until the file has stood unchanged for the settling time; then the whole file is taken.
TEST_F(ConfigCache, MapFileRewrittenInPlaceIsTakenOnlyOnceItSettled) {
  const fs::path map = install_ / "etc" / "map.conf";
  auto append = [&](const std::string &text) { std::ofstream(map, std::ios::app) << text; };
  write_map("alice,/keys/alice,alice-key\nbob,/keys/bob,bob-key\n");
  ASSERT_EQ(orsk_config_load_map_file("testhost"), 0);
  ASSERT_EQ(key_of("bob"), "bob-key");
  orsk_config_cache.interval = 0;  // every lookup looks at the file again
  g_map_clock_ns = real_now_ns();  // time stands: nothing written from here settles

  struct Step {
    const char *what;
    std::function<void()> write;
  } const steps[] = {
      {"truncated", [&] { std::ofstream(map, std::ios::trunc); }},
      {"first line written", [&] { append("alice,/keys/alice,alice-key\n"); }},
      {"half of the second line", [&] { append("bob,/keys/b"); }},
      {"written whole", [&] { append("ob,bob-key\ncarol,/keys/carol,carol-key\n"); }},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    step.write();
    for (int lookup = 0; lookup < 3; ++lookup) {
      EXPECT_EQ(key_of("alice"), "alice-key");
      EXPECT_EQ(key_of("bob"), "bob-key");
      EXPECT_EQ(key_of("carol"), "(none)") << "not taken before it settled";
    }
  }
  g_map_clock_ns = real_now_ns() + kSettledNs;
  EXPECT_EQ(key_of("carol"), "carol-key");
  EXPECT_EQ(key_of("bob"), "bob-key");
}

// At the start there are no users to keep: a file written just before is taken at once, and
// looked at again once it settled, so that one caught while being written is not kept.
TEST_F(ConfigCache, MapFileWrittenJustBeforeTheStartIsTakenAtOnceAndAgainOnceSettled) {
  orsk_config_cache_cleanup();
  g_map_clock_ns = real_now_ns();
  write_map("alice,/keys/alice,alice-old-key\n");
  ASSERT_EQ(orsk_config_cache_init(&settings_, install_.c_str()), 0);
  EXPECT_EQ(key_of("alice"), "alice-old-key");
  write_map("alice,/keys/alice,alice-key\n");
  EXPECT_EQ(key_of("alice"), "alice-old-key") << "the change has not settled";
  g_map_clock_ns = real_now_ns() + kSettledNs;
  EXPECT_EQ(key_of("alice"), "alice-key") << "read again without an update request, the interval not run out";
}

// A client asking again and again about a queue the policy does not know: its errors are
// logged once per name and minute.
TEST_F(ConfigCache, UnknownQueueIsLoggedOncePerNameAndMinute) {
  auto error_records = [](const std::string &log) {
    size_t count = 0;
    for (size_t at = log.find(" ERROR "); at != std::string::npos; at = log.find(" ERROR ", at + 1)) ++count;
    return count;
  };
  int32_t n = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(orskd_config_get_queue_recipients_number("QM1", "NOQ", &n), 1u);
  size_t first = error_records(testing::internal::GetCapturedStderr());
  EXPECT_GT(first, 0u);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(orskd_config_get_queue_recipients_number("QM1", "NOQ", &n), 1u);
  EXPECT_EQ(error_records(testing::internal::GetCapturedStderr()), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(orskd_config_get_queue_recipients_number("QM1", "NOQ2", &n), 1u);
  EXPECT_EQ(error_records(testing::internal::GetCapturedStderr()), first) << "another name is logged";
}

TEST_F(ConfigCache, DumpMatchesGolden) {
  fake_azn::set_object("/TSXR/Queue/QM2", {});
  EXPECT_EQ(errorq("QM1"), "ERRQ");
  recipients("QM1", "Q1");
  int32_t sig, enc;
  orskd_config_get_queue_sig_and_enc_qop("QM1", "Q2", &sig, &enc);
  errorq("QM2", 1);
  std::ifstream golden(fs::path(TSXR_CONFIG_TEST_DIR) / "config_dump.golden");
  std::stringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(dump(), expected.str());
}

TEST(ConfigCacheUninitialised, GettersAnswerNotInitialised) {
  char *s = nullptr, *t = nullptr, *u = nullptr, *v = nullptr;
  int32_t n = 0, m = 0;
  EXPECT_EQ(orskd_config_get_qmgr_errorq("QM1", &s), ORSK_CONFIG_NOT_INITIALIZED);
  EXPECT_EQ(orskd_config_get_resolution_type(&n), ORSK_CONFIG_NOT_INITIALIZED);
  EXPECT_EQ(orskd_config_get_pki_system("a", "b", &n), ORSK_CONFIG_NOT_INITIALIZED);
  EXPECT_EQ(orskd_config_get_queue_recipients_number("a", "b", &n), ORSK_CONFIG_NOT_INITIALIZED);
  EXPECT_EQ(orskd_config_get_queue_sig_and_enc_qop("a", "b", &n, &m), ORSK_CONFIG_NOT_INITIALIZED);
  EXPECT_EQ(orskd_config_get_user_profile_and_key("h", "u", &s, &t), ORSK_CONFIG_NOT_INITIALIZED);
  EXPECT_EQ(orskd_config_get_accelerator_id(&n), ORSK_CONFIG_NOT_INITIALIZED);
  EXPECT_EQ(orskd_config_get_pkcs11_data(&s, &t, &u, &v), ORSK_CONFIG_NOT_INITIALIZED);
  EXPECT_EQ(s, nullptr);
}

}  // namespace
