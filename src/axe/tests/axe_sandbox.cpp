/*
 * Sets up an installation, a fake daemon and a queue manager for the exit's tests, and holds the
 * longer checks that several tests share. AxeSandbox builds the parts in SetUp, each step relying
 * on the one before, and stops the daemon before the queue manager's own teardown. The shared
 * checks take the verbs or a route as parameters, run getters through them, and compare what was
 * delivered with the daemon's recorded requests, the queue depths and the logs. Many helpers
 * report by gtest assertions, so a fatal failure ends only the helper and the caller has to look
 * for it.
 */
#include "axe/tests/axe_sandbox.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <thread>

#include "axe/kiro_axe.h"
#include "idup_party.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_registry.h"

namespace axe_test {

void set_machine_value(const char *key_path, const char *name, const std::string &text) {
  tsxr_test::set_string(key_path, name, text);
}

void install_product(const std::filesystem::path &install) {
  tsxr_test::InstallOptions options;
  options.runtime_key = false;
  ASSERT_NO_FATAL_FAILURE(tsxr_test::lay_out_install(install.parent_path(), options));
  for (const char *dir : {"bin", "etc", "ipc", "log"}) std::filesystem::create_directories(install / dir);
  set_machine_value(TSXR_TOOLKIT_KEY, TSXR_INSTALL_PATH_VALUE, KIRO_AXE_TOOLKIT_DIR);
}

// The ipc directory made by install_product has to exist before the daemon writes its port file
// there, and the user and certificate are set before Start so that the first request already finds
// them. The daemon is returned even when the installation failed; the caller checks
// HasFatalFailure.
std::unique_ptr<AxeFakeDaemon> install_with_daemon(const std::filesystem::path &install, const trm_test::TestPki &pki) {
  install_product(install);
  auto daemon = std::make_unique<AxeFakeDaemon>(install / "ipc" / "TSXRdaemon.port");
  daemon->SetUser(pki.alice, "alice", "alice");
  daemon->SetCertificate(kCarolDn, pki.carol_der);
  daemon->Start();
  return daemon;
}

void expect_daemon_outages_leave_opens_undecided(AxeFakeDaemon &daemon,
                                                  const std::function<std::vector<XrCodes>()> &two_opens) {
  const struct {
    const char *what;
    uint32_t dies_at;
  } outages[] = {
      {"the daemon dies answering where the caller's keys are", 0x80A},
      {"the daemon dies answering how queue names resolve", 0x802},
      {"the daemon dies answering the access decision", 0x401},
  };
  for (const auto &outage : outages) {
    SCOPED_TRACE(outage.what);
    // Recorded requests outlast Stop and Start, so only the growth since this point belongs to the
    // current outage.
    const size_t asked = daemon.Requests(outage.dies_at).size();
    daemon.DieAt(outage.dies_at);
    // The first open meets the dying daemon, the second one that no longer listens. Both must fail
    // as a resource problem rather than as a refusal, since no decision was made.
    const std::vector<XrCodes> opened = two_opens();
    ASSERT_EQ(opened.size(), 2u);
    for (size_t n = 0; n < opened.size(); ++n) {
      SCOPED_TRACE(n == 0 ? "first open" : "second open");
      EXPECT_EQ(opened[n].cc, XRCC_FAILED);
      EXPECT_EQ(opened[n].rc, XRRC_RESOURCE_PROBLEM);
    }
    // Exactly one more request proves that the daemon died at the intended step: none would mean
    // the opens never got that far, two that something still answered.
    EXPECT_EQ(daemon.Requests(outage.dies_at).size(), asked + 1) << "the daemon went away there";
    daemon.Stop();
    // Brings the daemon back with its tables for the next row; DieAt holds for one death only.
    daemon.Start();
  }
}

namespace {

// A getter's connection of its own to qm, made through xr, with queue open for input.
class GetterConnection {
 public:
  // A constructor cannot use ASSERT, so failures are only recorded and the handles may stay
  // unusable. xr is kept by reference for the destructor and must outlive the object.
  GetterConnection(const xrm_test::XrVerbs &xr, const char *qm, const std::string &queue) : xr_(xr) {
    XrCodes codes;
    XRCHAR name[XR_NAME_LENGTH];
    xr_name(name, qm);
    xr.conn(name, &hconn, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    xr_name(od.ObjectName, queue);
    xr.open(hconn, &od, XROO_INPUT_SHARED, &hobj, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
  }
  // A copy would close the same handles a second time.
  GetterConnection(const GetterConnection &) = delete;
  GetterConnection &operator=(const GetterConnection &) = delete;
  ~GetterConnection() {
    XrCodes codes;
    xr_.close(hconn, &hobj, XRCO_NONE, &codes.cc, &codes.rc);
    xr_.disc(&hconn, &codes.cc, &codes.rc);
  }

  XRHCONN hconn = XRHC_UNUSABLE_HCONN;
  XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;

 private:
  const xrm_test::XrVerbs &xr_;
};

// Counts occurrences that do not overlap. what must not be empty, or the position would never move
// on.
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

std::vector<Delivery> compete_for_messages(const xrm_test::XrVerbs &xr, decltype(&::XRCMIT) commit, const char *qm,
                                           const std::string &queue, const GetMode &mode, int getters) {
  // Each thread writes only to its own entry, so no lock is needed; the entries are merged after
  // all threads have been joined.
  std::vector<std::vector<Delivery>> delivered((size_t)getters);
  std::latch start(getters);
  std::vector<std::thread> threads;
  for (size_t g = 0; g < (size_t)getters; ++g)
    threads.emplace_back([&, g] {
      GetterConnection getter(xr, qm, queue);
      const XRHCONN hconn = getter.hconn;
      XrCodes codes;
      // Every getter is connected and has the queue open before the first get, so that they really
      // compete instead of the first one emptying the queue alone.
      start.arrive_and_wait();
      for (;;) {
        XRMD md;
        XRGMO gmo;
        std::vector<char> buffer(1024);
        XRINT32 length = 0;
        auto get = [&](XRINT32 room) {
          // Set up afresh for each call, so that nothing the previous get wrote into these
          // structures carries over into the next.
          xr_init_md(&md, XRMD_VERSION_2);
          xr_init_gmo(&gmo, XRGMO_VERSION_2);
          gmo.Options = mode.options;
          xr.get(hconn, getter.hobj, &md, &gmo, room, buffer.data(), &length, &codes.cc, &codes.rc);
        };
        // The first read is meant to fail for lack of room and must leave the message on the
        // queue; the full read then takes one. Another getter may get in between the two, in which
        // case the full read finds the next message or none.
        if (mode.short_buffer > 0) {
          get(mode.short_buffer);
          if (codes.cc == XRCC_FAILED) break;
          EXPECT_EQ(codes.rc, XRRC_TRUNCATED_MSG_FAILED) << "the message stays for a buffer too short";
        }
        get((XRINT32)buffer.size());
        if (codes.cc != XRCC_OK) break;
        // Commits each message on its own before it is counted as delivered.
        if (mode.options & XRGMO_SYNCPOINT) commit(hconn, &codes.cc, &codes.rc);
        delivered[g].push_back({std::string(buffer.data(), (size_t)std::min<XRINT32>(length, (XRINT32)buffer.size())),
                                std::string(reinterpret_cast<const char *>(md.MsgId), XR_MSG_ID_LENGTH)});
      }
      EXPECT_EQ(codes.rc, XRRC_NO_MSG_AVAILABLE);
    });
  for (std::thread &thread : threads) thread.join();
  std::vector<Delivery> all;
  for (const std::vector<Delivery> &of_one : delivered) all.insert(all.end(), of_one.begin(), of_one.end());
  return all;
}

// Both sides are sorted because the threads deliver in no fixed order; put is taken by value for
// that. Comparing whole sorted lists also shows duplicates: a message delivered twice makes bodies
// longer than put.
void expect_delivered_and_recorded_once(AxeFakeDaemon &daemon, size_t records_before, std::vector<std::string> put,
                                        const std::vector<Delivery> &delivered) {
  std::vector<std::string> bodies;
  std::vector<GetRecord> deliveries;
  for (const Delivery &d : delivered) {
    bodies.push_back(d.body);
    // The getters are threads of this process, so every expected record carries the same process
    // id.
    deliveries.push_back({d.msg_id, (uint32_t)getpid()});
  }
  std::sort(bodies.begin(), bodies.end());
  std::sort(put.begin(), put.end());
  EXPECT_EQ(bodies, put) << "each message delivered once";
  std::vector<GetRecord> records = successful_get_records(daemon);
  // Drops the records that were there before the getters ran; min keeps the range valid if there
  // are fewer than the caller said.
  records.erase(records.begin(), records.begin() + (long)std::min(records_before, records.size()));
  std::sort(records.begin(), records.end());
  std::sort(deliveries.begin(), deliveries.end());
  EXPECT_EQ(records.size(), deliveries.size());
  EXPECT_TRUE(records == deliveries) << "one record for each message delivered, naming it";
}

// Makes all the gets on one connection, so what the exit remembers between calls can show. The two
// lambdas hide the verbs from get_as_habit, which decides when to get and how each unit ends.
std::vector<GetAnswer> run_getter(const xrm_test::XrVerbs &xr, decltype(&::XRCMIT) commit, decltype(&::XRBACK) back,
                                  const char *qm, const std::string &queue, const GetterHabit &habit, int gets) {
  GetterConnection getter(xr, qm, queue);
  const auto get = [&](XRINT32 options) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    XRGMO gmo;
    xr_init_gmo(&gmo, XRGMO_VERSION_2);
    gmo.Options = options;
    std::vector<char> buffer(4096);
    XRINT32 length = 0;
    GetAnswer answer;
    xr.get(getter.hconn, getter.hobj, &md, &gmo, (XRINT32)buffer.size(), buffer.data(), &length, &answer.cc,
           &answer.rc);
    // A failed get leaves the body empty. The length is held between 0 and the buffer size,
    // because the reported length may be larger than what was copied.
    if (answer.cc != XRCC_FAILED)
      answer.body.assign(buffer.data(), (size_t)std::clamp<XRINT32>(length, 0, (XRINT32)buffer.size()));
    return answer;
  };
  const auto end_unit = [&](bool commits) {
    XrCodes codes;
    (commits ? commit : back)(getter.hconn, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK) << codes.rc;
  };
  return get_as_habit(habit, gets, get, end_unit);
}

// Runs every getter habit against every way in which moving the bad message can go wrong, with one
// bad message between valid ones. The getter must receive all valid messages in order, while
// failures and log records stay rare and the bad message exists exactly once afterwards, on its
// queue or on the error queue.
void expect_unmovable_rejection_blocks_no_getter(const char *qm, const std::string &queue,
                                                 const UnmovableRoute &route) {
  constexpr const char *kErrorQueue = "SYSTEM.DEAD.LETTER.QUEUE";
  // Enough for every habit to reach each valid message with the bad one met on the way.
  constexpr int kGets = 12;
  const std::vector<std::string> valid = {"valid in front of it", "valid behind it 1", "valid behind it 2"};
  for (const Unmovable &unmovable : kUnmovable) {
    if (unmovable.own_connections_refused && !route.refuse_own_connections) continue;
    // No protection header either way; an empty message is taken by the first read of a get.
    const std::vector<unsigned char> bad =
        unmovable.empty ? std::vector<unsigned char>{} : std::vector<unsigned char>(900, 'p');
    for (const GetterHabit &habit : kGetterHabits) {
      SCOPED_TRACE(std::string(unmovable.name) + ", " + habit.name);
      // The error queue is rebuilt for each row, since its depth decides the case: below 0 it does
      // not exist, 0 leaves it full from the start, and above 0 it can take the message.
      if (xrm_test::queue_exists(qm, kErrorQueue)) {
        ASSERT_NO_FATAL_FAILURE(xrm_test::delete_queue(qm, kErrorQueue));
      }
      if (unmovable.max_depth >= 0) {
        xrm::QueueDef error_queue;
        error_queue.name = kErrorQueue;
        error_queue.max_depth = unmovable.max_depth;
        ASSERT_NO_FATAL_FAILURE(xrm_test::define_queue(qm, error_queue));
      }
      // The final depth check expects just one message, so whatever a failed earlier row left
      // behind has to go first.
      for (size_t left = xrm_test::queue_depth(qm, queue); left > 0; --left) route.take(queue);  // an earlier row's
      ASSERT_NO_FATAL_FAILURE(route.put_valid(valid[0]));
      ASSERT_NO_FATAL_FAILURE(route.put_bad(bad));
      for (size_t n = 1; n < valid.size(); ++n) ASSERT_NO_FATAL_FAILURE(route.put_valid(valid[n]));
      const std::string logs_before = route.logs();
      // The logs grow over all rows, so each is counted before the gets and only the difference is
      // judged.
      const size_t checked_before = count_of(logs_before, "KLXDM1503E");
      const size_t failed_moves_before = count_of(logs_before, "KLXDM1519E");
      // Refused only while the getter runs, and turned off again before the checks and the next
      // row.
      if (unmovable.own_connections_refused) route.refuse_own_connections(true);
      const auto start = std::chrono::steady_clock::now();
      const std::vector<GetAnswer> answers = route.get(habit, kGets);
      // Whole minutes, rounded down: a run of 59 seconds counts 0 and allows one failure, a run of
      // 61 seconds counts 1 and allows two. The limits thus hold on a slow machine too.
      const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - start);
      if (unmovable.own_connections_refused) route.refuse_own_connections(false);

      ASSERT_EQ(answers.size(), (size_t)kGets);
      const bool movable = unmovable.max_depth > 0;  // the error-handling queue takes it
      std::vector<std::string> delivered;
      size_t failed = 0, moved_by_get = 0;  // gets that judged the bad message
      for (const GetAnswer &answer : answers) {
        if (answer.cc == XRCC_OK) {
          // A message whose unit was backed out comes back and is delivered again, so counting it
          // here would make it appear twice.
          if (!answer.backed_out) delivered.push_back(answer.body);
          continue;
        }
        // Expected: there are more gets than messages, so some find the queue empty.
        if (answer.cc == XRCC_FAILED && answer.rc == XRRC_NO_MSG_AVAILABLE) continue;
        // Moved by a get whose unit was on the getter's own connection, or by one whose unit
        // the getter then backed out.
        if (movable && answer.cc == XRCC_WARNING && answer.rc == XRRC_SUPPRESSED_BY_EXIT) {
          // Kept apart from failed, since a warning that suppresses the message means the move
          // worked. Without a movable row the same answer falls through and fails the checks
          // below.
          ++moved_by_get;
          continue;
        }
        ++failed;
        EXPECT_EQ(answer.cc, XRCC_FAILED);
        EXPECT_EQ(answer.rc, XRRC_SECURITY_ERROR) << "the check's reason";
      }
      EXPECT_EQ(delivered, valid) << "each valid message delivered once, in its order";
      // In a run shorter than a minute the 12 gets may fail once in all, although the bad message
      // may stay ahead of valid ones.
      EXPECT_LE(failed, 1u + (size_t)minutes.count()) << "a get fails on the bad message at most once a minute";
      // A move undone by the getter's back-out is made again at most once a minute.
      EXPECT_LE(moved_by_get, 1u + (unmovable.empty ? 1u + (size_t)minutes.count() : 0u));
      // Both depths are read before route.take below, which removes messages. A sum of 0 would
      // mean the bad message was lost, 2 that it was copied but not removed.
      const size_t kept = xrm_test::queue_depth(qm, queue);
      const size_t moved = unmovable.max_depth >= 0 ? xrm_test::queue_depth(qm, kErrorQueue) : 0;
      EXPECT_EQ(kept + moved, 1u) << "the bad message, once";
      if (!movable) {
        EXPECT_EQ(kept, 1u) << "the error-handling queue took nothing";
      }
      if (kept == 1) {
        EXPECT_EQ(route.take(queue).data, bad) << "as it was put";
      }
      if (moved == 1) {
        const RawMessage dead_letter = route.take(kErrorQueue);
        // Fatal, because the lines below read at fixed offsets. With the 900-byte message the size
        // is XRDLH_LENGTH + 900, with the empty one just the header.
        ASSERT_EQ(dead_letter.data.size(), (size_t)XRDLH_LENGTH + bad.size());
        EXPECT_EQ(std::string(dead_letter.data.begin(), dead_letter.data.begin() + 4), XRDLH_STRUC_ID);
        EXPECT_TRUE(std::equal(bad.begin(), bad.end(), dead_letter.data.begin() + XRDLH_LENGTH))
            << "as it was put, behind its dead-letter header";
      }
      if (unmovable.max_depth < 0) {
        EXPECT_FALSE(xrm_test::queue_exists(qm, kErrorQueue));
      }
      const std::string logs = route.logs();
      // Ties the records to the answers: the getter must have seen an outcome for each time the
      // check logged.
      EXPECT_LE(count_of(logs, "KLXDM1503E") - checked_before, failed + moved_by_get)
          << "the check's record, once for each get that judged the message";
      EXPECT_LE(count_of(logs, "KLXDM1519E") - failed_moves_before, 1u + (size_t)minutes.count())
          << "the failed move, logged at most once a minute";
    }
  }
  // Each cause was logged.
  const std::string logs = route.logs();
  // Looked for after all rows, since a row sets up a single cause: a full error queue gives
  // XRRC_Q_FULL, a missing one XRRC_UNKNOWN_OBJECT_NAME. Rows of both kinds have to stay in
  // kUnmovable.
  for (XRINT32 reason : {XRRC_Q_FULL, XRRC_UNKNOWN_OBJECT_NAME})
    EXPECT_NE(logs.find(std::string("error handling queue ") + kErrorQueue + ". XR reason code (" +
                        std::to_string(reason) + ")"),
              std::string::npos)
        << reason;
}

}  // namespace axe_test

void AxeSandbox::SetUp() {
  QmSandbox::SetUp();
  // A fatal failure in the base class only returns from there, so it is checked before anything is
  // built on the sandbox. The exit is defined last, when its installation and daemon are ready.
  if (HasFatalFailure()) return;
  install_ = sandbox_ / "install";
  pki_ = &trm_test::TestPki::get();
  daemon_ = axe_test::install_with_daemon(install_, *pki_);
  if (HasFatalFailure()) return;
  define_api_exit("kiro_axe", false, KIRO_AXE_MODULE, "kiro_axe_init", "1", ExitData());
}

void AxeSandbox::TearDown() {
  // daemon_ is null when SetUp gave up early. The daemon's port file lies inside the sandbox, so
  // it is stopped before the base class cleans up.
  if (daemon_) daemon_->Stop();
  QmSandbox::TearDown();
}

// The environment applies to this connect alone; afterwards it is set to XRXE_OTHER, whatever it
// was before.
XRHCONN AxeSandbox::Connect(XrCodes *codes, XRINT32 environment) {
  xrmSetExitEnvironment(environment);
  XRHCONN hconn = xr_connect(kQm, codes);
  xrmSetExitEnvironment(XRXE_OTHER);
  return hconn;
}

void AxeSandbox::Disconnect(XRHCONN *hconn) {
  XRINT32 cc, rc;
  XRDISC(hconn, &cc, &rc);
}

// Connects in the XRXE_MCA environment and takes the message off the queue, so a second call
// returns the next one.
axe_test::RawMessage AxeSandbox::ReadRaw(const std::string &queue) {
  XrCodes codes;
  XRHCONN hconn = Connect(&codes, XRXE_MCA);
  EXPECT_EQ(codes.cc, XRCC_OK);
  axe_test::RawMessage raw = axe_test::take_message(hconn, queue);
  Disconnect(&hconn);
  return raw;
}

// The directory is walked in no fixed order, so the result suits searching and counting but not
// comparing positions between files.
std::string AxeSandbox::Logs() const {
  std::string log;
  for (const auto &file : std::filesystem::directory_iterator(install_ / "log"))
    if (file.path().filename().string().rfind("msg__", 0) == 0) log += tsxr_test::read_file(file.path());
  return log;
}

axe_test::RawMessage axe_test::take_message(XRHCONN hconn, const std::string &queue) {
  RawMessage raw;
  XrCodes codes;
  XRHOBJ hobj = xr_open(hconn, queue, XROO_INPUT_SHARED, &codes);
  EXPECT_EQ(codes.cc, XRCC_OK);
  xr_init_md(&raw.md, XRMD_VERSION_2);
  XRGMO gmo;
  xr_init_gmo(&gmo, XRGMO_VERSION_2);
  raw.data.resize(1 << 16);
  XRINT32 length = 0;
  XRGET(hconn, hobj, &raw.md, &gmo, (XRINT32)raw.data.size(), raw.data.data(), &length, &raw.codes.cc, &raw.codes.rc);
  // Data is empty after a failed get as well as for an empty message; raw.codes tells them apart.
  // The open and close use their own codes, so the close cannot overwrite the get's result.
  raw.data.resize(raw.codes.cc == XRCC_FAILED ? 0 : (size_t)length);
  XRCLOSE(hconn, &hobj, 0, &codes.cc, &codes.rc);
  return raw;
}

std::vector<unsigned char> AxeSandbox::Signed(const ORSKH &header, const std::string &body, bool bind) {
  unsigned char binding[ORSK_BINDING_LENGTH];
  EXPECT_EQ(orsk_header_binding(XRHC_UNUSABLE_HCONN, &header, binding), 0);
  trm_test::Party alice(pki_->alice, "alice");
  std::vector<unsigned char> token;
  // With bind false the token is made without the header's binding, which gives tests a message
  // whose signature does not cover its header.
  const std::string bound = bind ? std::string(reinterpret_cast<char *>(binding), sizeof binding) : std::string();
  EXPECT_EQ(trm_test::protect(alice, IDUP_SERVICE_SIGN, VELD_SIGN_DEFAULT, 0, nullptr, body, token, bound).major, 0u);
  // The header, the token and the pad byte, which stays 0.
  std::vector<unsigned char> message(ORSKH_SIZE + token.size() + 1, 0);
  memcpy(message.data(), &header, ORSKH_SIZE);
  // A failed protect is only recorded and may leave the token empty; the result is then the header
  // and one zero byte. A token of 500 bytes gives ORSKH_SIZE + 501.
  if (!token.empty()) memcpy(message.data() + ORSKH_SIZE, token.data(), token.size());
  return message;
}
