// Routing of message and debug records to files, file naming and creation,
// debug levels, and whole records under concurrent writers.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "svc_sandbox.h"
#include "ts_svc.h"
#include "tsxr_test_plant.h"

namespace {

constexpr uint32_t kMsgSay = 0x7B000001;
constexpr uint32_t kMsgPad = 0x7B000002;
constexpr uint32_t kMsgEnded = 0x7B000003;
const ts_msg_entry_t kTable[] = {
    {kMsgSay, "KLXDM0001E   said %s"},
    {kMsgPad, "pad %s %d"},
    {kMsgEnded, "option %s was not entered.\n"},
};

const ts_svc_subcomp_t kSubcomps[] = {
    {"main", "Main", 1, 0},
    {"other", "Other", 2, 0},
    {nullptr, nullptr, 0, 0},
};

class SvcLog : public SvcSandbox {
 protected:
  void SetUp() override {
    SvcSandbox::SetUp();
    int st = -1;
    ts_msg_define_msg_table(kTable, 3, &st);
    ASSERT_EQ(st, 0);
  }

  void route(const std::string &statement) {
    int st = -1;
    ts_svc_routing(statement.c_str(), &st);
    ASSERT_EQ(st, 0) << statement;
  }

  void debug_route(const std::string &statement) {
    int st = -1;
    ts_svc_debug_routing(statement.c_str(), &st);
    ASSERT_EQ(st, 0) << statement;
  }

  ts_svc_handle_t register_with_levels(const std::string &name, const std::string &levels) {
    setenv("TS_SVC_DEBUG", levels.c_str(), 1);
    int st = -1;
    ts_svc_handle_t h = ts_svc_register(kSubcomps, name.c_str(), &st);
    unsetenv("TS_SVC_DEBUG");
    EXPECT_EQ(st, 0);
    return h;
  }

  void say(const char *what, unsigned severity = 0x20) {
    ts_svc_printf_withfile(nullptr, "/src/some/module.c", 77, "%s", 0, severity, kMsgSay, what);
  }
};

TEST_F(SvcLog, MessagesGoToTheRoutedFileCreatedWithItsFolder) {
  std::string templ = path("new/folder/msg__prog-%ld.log");
  route("FATAL:FILE:" + templ);
  route("ERROR:GOESTO:FATAL");
  route("WARNING:GOESTO:FATAL");
  say("hello");
  say("careful", 0x30);
  say("noted", 0x40);  // informational follows WARNING unless routed itself

  std::string file = path("new/folder/msg__prog-1.log");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 3u);
  std::regex record(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \d+:\d+ \S+ ERROR module\.c:77 KLXDM0001E   said hello)");
  EXPECT_TRUE(std::regex_match(lines[0], record)) << lines[0];
  EXPECT_NE(lines[1].find(" WARNING module.c:77 KLXDM0001E   said careful"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" INFO module.c:77 KLXDM0001E   said noted"), std::string::npos) << lines[2];
}

TEST_F(SvcLog, OnlyPercentLdIsExpandedInFileNames) {
  route("FATAL:FILE:" + path("a%sb%d%%/m-%ld-%ld.log"));
  route("ERROR:GOESTO:FATAL");
  say("x");
  EXPECT_NE(read_file(path("a%sb%d%%/m-1-1.log")).find("said x"), std::string::npos);
}

TEST_F(SvcLog, NumberedFormRotatesAmongItsFiles) {
  route("FATAL:FILE.2.1:" + path("r-%ld.log"));
  route("ERROR:GOESTO:FATAL");
  std::string chunk(300, 'z');
  for (int i = 0; i < 4; ++i) say(chunk.c_str());  // ~1.4 KiB: fills file 1, moves to 2
  std::string one = read_file(path("r-1.log"));
  std::string two = read_file(path("r-2.log"));
  EXPECT_LE(one.size(), 1024u);
  EXPECT_FALSE(two.empty());
  EXPECT_EQ(lines_of(one).size() + lines_of(two).size(), 4u);
}

TEST_F(SvcLog, StatementsThatCannotWorkAreRefused) {
  const char *bad[] = {
      "FATAL",
      "LOUD:FILE:/tmp/x.log",
      "FATAL:FILE:relative/x.log",
      "FATAL:FILE:",
      "FATAL:FILE.x.1:/tmp/x.log",
      "FATAL:FILE.2:/tmp/x.log",
      "FATAL:GOESTO:FATAL",
      "FATAL:GOESTO:LOUD",
      "FATAL:PIPE:/tmp/x",
  };
  for (const char *s : bad) {
    int st = 0;
    ts_svc_routing(s, &st);
    EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_BAD_ROUTING) << s;
  }
  const char *bad_debug[] = {"klx:debug:FILE:/tmp/t.log", "klx:debug.10:FILE:/tmp/t.log", "klx.9:FILE:/tmp/t.log",
                             ":debug.9:FILE:/tmp/t.log", "klx:debug.9:GOESTO:FATAL"};
  for (const char *s : bad_debug) {
    int st = 0;
    ts_svc_debug_routing(s, &st);
    EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_BAD_ROUTING) << s;
  }
}

TEST_F(SvcLog, GoestoCircleIsRefusedAndTheOldRoutingStays) {
  route("FATAL:FILE:" + path("c.log"));
  route("ERROR:GOESTO:WARNING");
  route("WARNING:GOESTO:FATAL");
  int st = 0;
  ts_svc_routing("WARNING:GOESTO:ERROR", &st);
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_BAD_ROUTING);
  say("still routed");
  EXPECT_NE(read_file(path("c.log")).find("still routed"), std::string::npos);
}

TEST_F(SvcLog, RecordsStayOneLineAndUnknownIdsShowTheirHexId) {
  route("FATAL:FILE:" + path("one.log"));
  route("ERROR:GOESTO:FATAL");
  say("two\nlines\x01");
  ts_svc_printf_withfile(nullptr, "f.c", 1, "%d", 0, 0x20, 0x7B0000EE, 5);
  // A catalog text's own line end ends the record, never shown; an argument's stays in sight.
  ts_svc_printf_withfile(nullptr, "f.c", 2, "%s", 0, 0x20, kMsgEnded, "password");
  say("line end\n");
  auto lines = lines_of(read_file(path("one.log")));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("said two\\nlines\\x01"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("f.c:1 message 0x7B0000EE"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].substr(lines[2].find("f.c:2 ")), "f.c:2 option password was not entered.");
  EXPECT_EQ(lines[3].substr(lines[3].find("said ")), "said line end\\n");
}

TEST_F(SvcLog, LongRecordsAreCutToTheTextLimit) {
  route("FATAL:FILE:" + path("long.log"));
  route("ERROR:GOESTO:FATAL");
  std::string big(3 * TS_SVC_MAX_TEXT, 'w');
  say(big.c_str());
  auto lines = lines_of(read_file(path("long.log")));
  ASSERT_EQ(lines.size(), 1u);
  size_t text_at = lines[0].find("KLXDM0001E");
  ASSERT_NE(text_at, std::string::npos);
  EXPECT_EQ(lines[0].size() - text_at, static_cast<size_t>(TS_SVC_MAX_TEXT));
  EXPECT_EQ(lines[0].substr(lines[0].size() - 4), "w...");
}

// Nothing is written through a link planted under the log's name. A program of root's puts a
// log of its own in its place; any other program writes to standard error.
TEST_F(SvcLog, SymlinkedLogFileIsNeverWrittenThrough) {
  std::string victim = path("victim");
  std::ofstream(victim) << "keep\n";
  ASSERT_EQ(symlink(victim.c_str(), path("link.log").c_str()), 0);
  route("FATAL:FILE:" + path("link.log"));
  route("ERROR:GOESTO:FATAL");
  testing::internal::CaptureStderr();
  say("diverted");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(victim), "keep\n");
  if (geteuid() == 0) {
    EXPECT_EQ(err, "");
    EXPECT_NE(read_file(path("link.log")).find("said diverted"), std::string::npos);
  } else {
    EXPECT_NE(err.find("cannot open log file"), std::string::npos);
    EXPECT_NE(err.find("said diverted"), std::string::npos);
  }
}

// What another user may plant in a shared log folder is never written into nor waited on: the
// record goes at once to a log root's program puts in its place, else to standard error.
TEST_F(SvcLog, PlantedFifoOrForeignFileIsNeverWrittenOrWaitedOn) {
  ASSERT_EQ(mkfifo(path("fifo.log").c_str(), 0666), 0);
  std::ofstream(path("foreign.log")) << "theirs\n";
  const bool root = geteuid() == 0;
  const bool foreign = root && chown(path("foreign.log").c_str(), 65534, 65534) == 0;
  for (const char *name : {"fifo.log", "foreign.log"}) {
    if (std::string(name) == "foreign.log" && !foreign) continue;
    SCOPED_TRACE(name);
    route(std::string("FATAL:FILE:") + path(name));
    route("ERROR:GOESTO:FATAL");
    testing::internal::CaptureStderr();
    say("elsewhere");
    std::string err = testing::internal::GetCapturedStderr();
    if (root) {
      struct stat st{};
      ASSERT_EQ(lstat(path(name).c_str(), &st), 0);
      // Read only once it is no FIFO: a read would wait for a writer.
      ASSERT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0) << "a log of root's took the name";
      EXPECT_NE(read_file(path(name)).find("said elsewhere"), std::string::npos);
      EXPECT_EQ(read_file(path(name)).find("theirs"), std::string::npos);
    } else {
      EXPECT_NE(err.find("said elsewhere"), std::string::npos);
    }
  }
}

TEST_F(SvcLog, ConcurrentWritersGiveWholeRecords) {
  route("FATAL:FILE:" + path("mt.log"));
  route("ERROR:GOESTO:FATAL");
  constexpr int kThreads = 8, kEach = 200;
  std::string payload(700, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        ts_svc_printf_withfile(nullptr, "mt.c", t, "%s%d", 0, 0x20, kMsgPad, payload.c_str(), i);
    });
  for (auto &th : threads) th.join();
  auto lines = lines_of(read_file(path("mt.log")));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  std::regex record(R"(\S+ \d+:\d+ \S+ ERROR mt\.c:\d pad p{700} \d+)");
  for (const auto &l : lines) ASSERT_TRUE(std::regex_match(l, record)) << l.substr(0, 120);
}

// The head of a record names the current second and the writing process and thread, also in
// the child of a fork and in a thread that logged before.
TEST_F(SvcLog, RecordHeadNamesTheTimeProcessAndThread) {
  route("FATAL:FILE:" + path("ids.log"));
  route("ERROR:GOESTO:FATAL");
  auto utc = [](time_t t) {
    char text[32];
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(text);
  };
  auto ids = [](pid_t pid, pid_t tid) { return " " + std::to_string(pid) + ":" + std::to_string(tid) + " "; };
  const time_t before = time(nullptr);
  say("main");
  pid_t thread_tid = 0;
  std::thread([&] {
    thread_tid = gettid();
    say("thread");
  }).join();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    say("child");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  say("main again");
  const time_t after = time(nullptr);

  auto lines = lines_of(read_file(path("ids.log")));
  ASSERT_EQ(lines.size(), 4u);
  const std::string expected[] = {ids(getpid(), gettid()), ids(getpid(), thread_tid), ids(child, child),
                                  ids(getpid(), gettid())};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    std::string second = lines[i].substr(0, 19);
    EXPECT_TRUE(second >= utc(before) && second <= utc(after)) << lines[i];
  }
}

TEST_F(SvcLog, DebugRecordsAreGatedByTheSubcomponentLevel) {
  std::string comp = unique_component("gate");
  ts_svc_handle_t h = register_with_levels(comp, comp + ":main.2");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ts_svc__debug_fillin2(h, 0), 2u);
  EXPECT_EQ(ts_svc__debug_fillin2(h, 1), 0u);
  EXPECT_TRUE(h->filled_in);
  EXPECT_EQ(h->subcomps[0].debug_level, 2u);
  debug_route(comp + ":*.9:FILE:" + path("trace-%ld.log"));

  ts_svc__debug(h, 0, 3, "too deep %d", 3);
  ts_svc__debug(h, 1, 1, "other is off");
  ts_svc__debug(h, 0, 2, "kept %s\nsecond line\n", "one");
  ts_svc__debug(h, 0, 0, "level zero always");
  ts_svc__debug(h, 7, 0, "no such subcomponent");

  auto lines = lines_of(read_file(path("trace-1.log")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" DEBUG " + comp + ":main.2 kept one"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "    second line");
  EXPECT_NE(lines[2].find("level zero always"), std::string::npos);
  int st;
  ts_svc_unregister(h, &st);
}

TEST_F(SvcLog, DebugRouteAdmitsLevelsUpToItsMaximum) {
  std::string comp = unique_component("cap");
  ts_svc_handle_t h = register_with_levels(comp, comp + ":*.9");
  debug_route(comp + ":main.3:FILE:" + path("low.log"));
  debug_route(comp + ":*.9:DISCARD");
  debug_route(comp + ":main.3:FILE:" + path("low.log"));  // restated: tried first again
  testing::internal::CaptureStderr();
  ts_svc__debug(h, 0, 3, "three");
  ts_svc__debug(h, 0, 5, "five");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::string low = read_file(path("low.log"));
  EXPECT_NE(low.find("three"), std::string::npos);
  EXPECT_EQ(low.find("five"), std::string::npos);  // beyond this route's maximum: discarded
  int st;
  ts_svc_unregister(h, &st);
}

TEST_F(SvcLog, RoutingFileSetsRoutesAndLevels) {
  std::string comp = unique_component("rf");
  std::string file = path("routing");
  std::ofstream(file) << "# comment\n\n"
                      << "  FATAL:FILE:" << path("rf-msg.log") << "\n"
                      << "ERROR:GOESTO:FATAL\n"
                      << comp << ":main.9:FILE:" << path("rf-trace.log") << "\n"
                      << "debug " << comp << ":main.4, " << comp << ":other.1\n"
                      << "this is not a statement\n";
  setenv("TS_SVC_ROUTING_FILE", file.c_str(), 1);
  testing::internal::CaptureStderr();
  int st = -1;
  ts_svc_handle_t h = ts_svc_register(kSubcomps, comp.c_str(), &st);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("TS_SVC_ROUTING_FILE");
  ASSERT_EQ(st, 0);
  EXPECT_NE(err.find(file + ":7: routing statement not understood"), std::string::npos) << err;
  EXPECT_EQ(h->subcomps[0].debug_level, 4u);
  EXPECT_EQ(h->subcomps[1].debug_level, 1u);
  say("via file");
  ts_svc__debug(h, 0, 4, "traced");
  EXPECT_NE(read_file(path("rf-msg.log")).find("said via file"), std::string::npos);
  EXPECT_NE(read_file(path("rf-trace.log")).find("traced"), std::string::npos);
  ts_svc_unregister(h, &st);
}

// A library names its routing file without touching its host process's environment; the
// choice goes before the variable.
TEST_F(SvcLog, ChosenRoutingFileGoesBeforeTheEnvironment) {
  std::string comp = unique_component("chosen");
  std::string chosen = path("chosen"), named = path("named");
  std::ofstream(chosen) << "debug " << comp << ":main.6\n";
  std::ofstream(named) << "debug " << comp << ":main.2\n";
  setenv("TS_SVC_ROUTING_FILE", named.c_str(), 1);
  ts_svc_set_routing_file(chosen.c_str());
  int st = -1;
  ts_svc_handle_t h = ts_svc_register(kSubcomps, comp.c_str(), &st);
  ts_svc_set_routing_file(nullptr);
  EXPECT_STREQ(getenv("TS_SVC_ROUTING_FILE"), named.c_str());
  unsetenv("TS_SVC_ROUTING_FILE");
  ASSERT_EQ(st, 0);
  EXPECT_EQ(h->subcomps[0].debug_level, 6u);
  ts_svc_unregister(h, &st);
}

// What the requests of clients cause is written once per message, client and minute; what no
// client causes is always written.
TEST_F(SvcLog, RecordsAClientCausesAreWrittenOncePerMessageAndMinute) {
  route("FATAL:FILE:" + path("clients.log"));
  route("ERROR:GOESTO:FATAL");
  const struct {
    int64_t client;
    uint32_t msgid;
  } floods[] = {{7001, kMsgSay}, {7001, kMsgPad}, {7002, kMsgSay}};
  for (const auto &flood : floods) {
    ts_svc_set_client(flood.client);
    for (int i = 0; i < 500; ++i)
      ts_svc_printf_withfile(nullptr, "c.c", 1, "%s%d", 0, 0x20, flood.msgid, "flood", i);
  }
  ts_svc_set_client(TS_SVC_NO_CLIENT);
  for (int i = 0; i < 5; ++i) say("by the program itself");

  auto lines = lines_of(read_file(path("clients.log")));
  ASSERT_EQ(lines.size(), 3u + 5u);
  EXPECT_NE(lines[0].find("said flood"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("pad flood 0"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("said flood"), std::string::npos) << lines[2];
  for (size_t i = 3; i < lines.size(); ++i) EXPECT_NE(lines[i].find("said by the program itself"), std::string::npos);
}

// A program of root's finds a file another user planted under its log's name while the log was
// absent: the name is taken back for a log of root's, which the records reach.
TEST_F(SvcLog, PlantedLogNameIsTakenBackByRoot) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user's";
  const std::string log = path("planted.log");
  std::ofstream(log) << "theirs\n";
  ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
  route("FATAL:FILE:" + log);
  route("ERROR:GOESTO:FATAL");
  testing::internal::CaptureStderr();
  say("first");
  say("second");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  struct stat st{};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  auto lines = lines_of(read_file(log));
  ASSERT_EQ(lines.size(), 2u) << read_file(log);
  EXPECT_NE(lines[0].find("said first"), std::string::npos);
  EXPECT_NE(lines[1].find("said second"), std::string::npos);
}

// A local user without rights plants the name of root's log again and again, in several
// processes, while a program of root's writes its records: whatever he plants, whatever he
// holds on what he planted, and however often, every record reaches a log of root's at that
// name, in order, and none goes to standard error.
TEST_F(SvcLog, NamePlantedAgainAndAgainHoldsNoRecordOffRootsLog) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  const std::string target = path("root-only");
  std::ofstream(target) << "root's own\n";
  constexpr int kRecords = 50;
  std::vector<tsxr_test::PlantCase> cases(std::begin(tsxr_test::kPlantCases), std::end(tsxr_test::kPlantCases));
  cases.insert(cases.end(), std::begin(tsxr_test::kHeldPlantCases), std::end(tsxr_test::kHeldPlantCases));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A log of its own per case: the layer opens a file once, at its first record.
    const std::string log = path("planted-" + std::to_string(static_cast<int>(c.kind)) + ".log");
    tsxr_test::PlantingLoop planter(log, c.kind, target, 4);
    ASSERT_TRUE(planter.started());
    route("FATAL:FILE:" + log);
    route("ERROR:GOESTO:FATAL");
    testing::internal::CaptureStderr();
    for (int n = 1; n <= kRecords; ++n) say(("record " + std::to_string(n)).c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    planter.stop();
    EXPECT_EQ(err, "");
    tsxr_test::expect_taken_back(log, target, "root's own\n");
    struct stat st{};
    // A FIFO is never read, nor what is not root's log.
    if (lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) continue;
    const auto lines = lines_of(read_file(log));
    EXPECT_EQ(lines.size(), static_cast<size_t>(kRecords)) << read_file(log);
    for (int n = 1; n <= kRecords && n <= static_cast<int>(lines.size()); ++n) {
      const std::string said = "said record " + std::to_string(n);
      EXPECT_TRUE(lines[n - 1].ends_with(said)) << lines[n - 1];
    }
  }
  // What was planted is gone, and nothing else is left beside the logs.
  size_t names = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
    ++names;
    EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(names, cases.size() + 1);
}

// A program of another user's cannot take the name of its log from root's file in a folder all
// may write: the records go to standard error with one note saying why, and to the log again
// once the name is free.
TEST_F(SvcLog, LogThatCannotBeOpenedIsTriedAgainLater) {
  if (getuid() != 0 || !getpwnam("nobody")) GTEST_SKIP() << "needs root and the account nobody";
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  const std::string log = path("held.log");
  std::ofstream(log) << "root's\n";
  int err_pipe[2], ready[2], go[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const passwd *nobody = getpwnam("nobody");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0 || dup2(err_pipe[1], STDERR_FILENO) < 0) _exit(125);
    int st = 0;
    ts_svc_routing(("FATAL:FILE:" + log).c_str(), &st);
    if (st == 0) ts_svc_routing("ERROR:GOESTO:FATAL", &st);
    if (st != 0) _exit(2);
    say("first");
    say("second");
    char byte = 'x';
    if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(3);
    for (int i = 0; i < 3; ++i) say("later");
    _exit(0);
  }
  close(err_pipe[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(read_file(log), "root's\n");
  ASSERT_EQ(unlink(log.c_str()), 0);
  ASSERT_EQ(write(go[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string err;
  char chunk[4096];
  for (ssize_t n; (n = read(err_pipe[0], chunk, sizeof chunk)) > 0;) err.append(chunk, static_cast<size_t>(n));
  for (int fd : {err_pipe[0], ready[0], ready[1], go[0], go[1]}) close(fd);

  EXPECT_NE(err.find("said first"), std::string::npos) << err;
  EXPECT_NE(err.find("said second"), std::string::npos) << err;
  size_t notes = 0;
  for (size_t at = err.find("cannot open log file"); at != std::string::npos; at = err.find("cannot open", at + 1))
    ++notes;
  EXPECT_EQ(notes, 1u) << err;
  EXPECT_NE(err.find("Permission denied"), std::string::npos) << "the note says why: " << err;
  EXPECT_EQ(err.find("said later"), std::string::npos) << err;
  EXPECT_EQ(lines_of(read_file(log)).size(), 3u);
}

}  // namespace
