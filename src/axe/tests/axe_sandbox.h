// A queue manager whose API-exit definition loads the built kiro_axe, with the product
// installed in the same sandbox, the toolkit's mechanism from the build tree, key databases
// made with the key tool and a policy daemon answering from a table. The putting user is
// alice; bob and carol are recipients (carol's certificate only through the daemon).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "axe/tests/axe_fake_daemon.h"
#include "axe/tests/getter_habits.h"
#include "common/tsxr.h"
#include "common/tsxr_orskh.h"
#include "toolkit_fixture.h"
#include "util/login/tsxr_ilogin.h"
#include "xrm_control.h"
#include "xrm_odd_calls.h"
#include "xrm_sandbox.h"

namespace axe_test {

inline const char *kAliceDn = "CN=alice,OU=Test,O=Norvane,C=ZZ";
inline const char *kBobDn = "CN=bob,OU=Test,O=Norvane,C=ZZ";
inline const char *kCarolDn = "CN=carol,OU=Test,O=Norvane,C=ZZ";

// The outage test of the three routes: the daemon goes away while it answers one request of an
// open (AxeFakeDaemon::DieAt), in turn where the caller's keys are, how queue names resolve and
// the access decision (in this order: the keys are asked for only until a credential is had).
// two_opens makes the route's first open, which meets the daemon dying, and its second, which
// finds nothing listening, in one process; both must be left undecided (2102), neither
// refused (2035) nor failed as the application's own fault (2195). The daemon comes back after
// each.
void expect_daemon_outages_leave_opens_undecided(AxeFakeDaemon &daemon,
                                                  const std::function<std::vector<XrCodes>()> &two_opens);

// Sets a REG_SZ value under the machine root, creating the key.
void set_machine_value(const char *key, const char *name, const std::string &text);

// The product's install tree and registry values, and the toolkit's; used by every exit test.
void install_product(const std::filesystem::path &install);

// The product installed under install (see install_product) and a policy daemon publishing
// its port there: alice's key database for every user, carol's certificate on request.
std::unique_ptr<AxeFakeDaemon> install_with_daemon(const std::filesystem::path &install, const trm_test::TestPki &pki);

// Raw bytes of a message read by a connection the exit leaves alone (a channel agent's).
struct RawMessage {
  XrCodes codes;
  XRMD md;
  std::vector<unsigned char> data;
};

// Takes the next message off the queue through the connection.
RawMessage take_message(XRHCONN hconn, const std::string &queue);

// The ways an application's get may run: outside any unit of work, with the default options,
// under syncpoint (committed after each get), or first with a buffer too short for the
// message without accepting truncation (which leaves the message where it is), then with one
// for it.
struct GetMode {
  const char *name;
  XRINT32 options;
  XRINT32 short_buffer = 0;  // the length of the first try's buffer; 0: no such try
};
inline constexpr GetMode kGetModes[] = {{"no syncpoint", XRGMO_NO_SYNCPOINT},
                                        {"default options", XRGMO_NONE},
                                        {"syncpoint", XRGMO_SYNCPOINT},
                                        {"short buffer, truncation not accepted", XRGMO_NONE, 4}};

// A message a getter delivered: its body and id (its bytes).
struct Delivery {
  std::string body;
  std::string msg_id;
};

// Getters on threads of their own, each with a connection of its own made through xr, all
// starting at once, get from queue of qm as mode says (committing each get under syncpoint)
// until it is empty. What they delivered.
std::vector<Delivery> compete_for_messages(const xrm_test::XrVerbs &xr, decltype(&::XRCMIT) commit, const char *qm,
                                           const std::string &queue, const GetMode &mode, int getters);

// The messages put were delivered once each, and the records of successful gets the daemon
// received after the first records_before are those of the deliveries: one for each message
// delivered, naming it, from this process.
void expect_delivered_and_recorded_once(AxeFakeDaemon &daemon, size_t records_before, std::vector<std::string> put,
                                        const std::vector<Delivery> &delivered);

// A message that fails its checks and cannot be moved to the error-handling queue blocks no
// getter, whatever the getter does after a failed get. Every route runs the same table: each
// way the move fails of kUnmovable with each getter of kGetterHabits.

// Why the move fails: the error-handling queue (SYSTEM.DEAD.LETTER.QUEUE, every route's here)
// is full or missing, or the queue manager refuses the connections the interceptor makes of
// its own (a route that can make it do so only); or the message is empty, which a get takes
// by its first read, inside the getter's unit of work when one is in progress: a move made
// there is undone when the getter backs its unit out.
struct Unmovable {
  const char *name;
  int max_depth;  // of the error-handling queue; -1: there is no such queue
  bool own_connections_refused;
  bool empty = false;  // the bad message is empty; else it is 900 bytes without a protection header
};
inline constexpr Unmovable kUnmovable[] = {{"error-handling queue full", 0, false},
                                           {"error-handling queue missing", -1, false},
                                           {"the interceptor's own connections refused", 1000, true},
                                           {"an empty message, the error-handling queue working", 1000, false, true}};

inline constexpr GetterHabit kGetterHabits[] = {
    {"syncpoint, a failed get backed out", XRGMO_SYNCPOINT, true},
    {"syncpoint, every get committed", XRGMO_SYNCPOINT, false},
    {"no syncpoint", XRGMO_NO_SYNCPOINT, false},
    {"syncpoint, batches of two, a batch with a failed get backed out", XRGMO_SYNCPOINT, true, 2},
    {"syncpoint, batches of two, each committed", XRGMO_SYNCPOINT, false, 2},
    {"syncpoint, batches of two, a batch with a get that failed or warned backed out", XRGMO_SYNCPOINT, true, 2, true},
    {"batches of two, the second without syncpoint inside the unit, one that failed or warned backs it out",
     XRGMO_SYNCPOINT, true, 2, true, true}};

// A getter on a connection of its own made through xr: gets that many times from queue of qm
// with habit's options, ending its units of work under syncpoint as habit says.
std::vector<GetAnswer> run_getter(const xrm_test::XrVerbs &xr, decltype(&::XRCMIT) commit, decltype(&::XRBACK) back,
                                  const char *qm, const std::string &queue, const GetterHabit &habit, int gets);

// One route's part in the table.
struct UnmovableRoute {
  // Puts bad as it is, past the interceptor.
  std::function<void(const std::vector<unsigned char> &bad)> put_bad;
  // Puts a valid message through the route.
  std::function<void(const std::string &valid)> put_valid;
  // Runs a getter of that habit through the route for that many gets.
  std::function<std::vector<GetAnswer>(const GetterHabit &habit, int gets)> get;
  // Takes the next message off a queue, past the interceptor.
  std::function<RawMessage(const std::string &queue)> take;
  // The product's message logs, all in one text.
  std::function<std::string()> logs;
  // Makes the queue manager refuse the connections the interceptor makes of its own, or not;
  // empty for a route that cannot.
  std::function<void(bool refused)> refuse_own_connections;
};

// Runs the table on queue of qm, whose protection is checked on get: in each row a valid
// message, one that fails its checks and two more valid ones, in this order. Each row
// delivers the three valid ones once each, in order, within the gets of the row. A get that
// meets the bad message fails with 2 and the check's reason (2063) at most once a minute: the
// gets of the process pass over it until its move is tried again (a get that finds nothing
// else answers 2033), so that the check's record (KLXDM1503E) and the failed move's
// (KLXDM1519E) are not written again either. The bad message stays once, as it was put, on
// its queue or, when only the interceptor's own connections failed or it is empty, on the
// error-handling queue behind its dead-letter header; it is never delivered. An empty one
// moved inside the getter's unit of work is moved again after the getter's back-out at most
// once a minute.
void expect_unmovable_rejection_blocks_no_getter(const char *qm, const std::string &queue, const UnmovableRoute &route);

}  // namespace axe_test

class AxeSandbox : public QmSandbox {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The exit's definition data; set before the first connect.
  virtual std::string ExitData() const { return ""; }

  XRHCONN Connect(XrCodes *codes, XRINT32 environment = XRXE_OTHER);
  void Disconnect(XRHCONN *hconn);
  // Gets (destructively) the next message of the queue through a channel-agent connection.
  axe_test::RawMessage ReadRaw(const std::string &queue);
  // The product's message logs, all in one text.
  std::string Logs() const;
  // A protected message as a writer signs it: the header, the token of body signed by alice
  // (binding the header's trusted fields unless bind is false) and the pad byte.
  std::vector<unsigned char> Signed(const ORSKH &header, const std::string &body, bool bind = true);

  std::filesystem::path install_;
  std::unique_ptr<axe_test::AxeFakeDaemon> daemon_;
  const trm_test::TestPki *pki_ = nullptr;
};
