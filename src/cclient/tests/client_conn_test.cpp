// The connection records and the queue manager's part around the hooks: one secured call per
// connection at a time, with the middleware's handle-sharing answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cclient/axe_emu.h"
#include "cclient/cclient.h"
#include "xrm_control.h"
#include "xrm_sandbox.h"

namespace {

// Exercises the connection records and tsxr_client_run_secured with lambdas in place of the hooks,
// then the real connect and disconnect against a sandbox queue manager. A record is created,
// inserted under a handle, acquired for the length of a call, and either released or invalidated.
// The first fixture makes records without a queue manager; its Holder keeps one busy on another
// thread while Call tries the same handle. The second fixture checks that a record's life follows
// connect and disconnect.
struct Codes {
  // Starts at -1 so that codes a call never set do not pass for success.
  XRINT32 cc = -1, rc = -1;
};

// Records stay in the process-wide list, as in the library; each test uses handles of its own.
class ClientConnTest : public ::testing::Test {
 protected:
  // Puts a new record in the list under hconn, as a connect would, without any queue manager
  // behind the handle.
  ClientConnRecord *Linked(XRHCONN hconn, XRINT32 options) {
    ClientConnRecord *record = nullptr;
    Codes codes;
    tsxr_hconn_create("QM1", options, &record, &codes.cc, &codes.rc);
    EXPECT_EQ(codes.cc, XRCC_OK);
    tsxr_hconn_insert(hconn, record, &codes.cc, &codes.rc);
    return record;
  }

  // Holds the connection in a secured call until released.
  struct Holder {
    std::atomic<bool> inside{false}, release{false};
    std::thread thread;
    // The handle must be linked first: on an unknown handle the call part never runs, and the wait
    // below would not end.
    Holder(XRHCONN hconn) {
      thread = std::thread([this, hconn] {
        Codes codes;
        tsxr_client_run_secured(
            hconn, &codes.cc, &codes.rc, [](XrExitParms *) {},
            [this](XrExitParms *) {
              // Set from inside the call part, so once the constructor returns the connection is
              // known to be in use.
              inside = true;
              while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            [](XrExitParms *) {});
      });
      while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The thread uses this object's flags, so it has to end before they are destroyed.
    ~Holder() {
      release = true;
      thread.join();
    }
  };

  // A secured call of its own on hconn; which parts ran.
  struct Run {
    Codes codes;
    bool before = false, call = false, after = false;
  };
  // With skip, the before part asks for the call to be left out through ExitResponse, as a real
  // hook can.
  Run Call(XRHCONN hconn, bool skip = false) {
    Run run;
    tsxr_client_run_secured(
        hconn, &run.codes.cc, &run.codes.rc,
        [&](XrExitParms *parms) {
          run.before = true;
          if (skip) parms->ExitResponse = XRXCC_SKIP_FUNCTION;
        },
        [&](XrExitParms *) { run.call = true; }, [&](XrExitParms *) { run.after = true; });
    return run;
  }
};

TEST_F(ClientConnTest, BusyConnectionAnswersByItsSharingOption) {
  struct Case {
    XRINT32 options;
    XRINT32 reason;
  };
  // With no sharing option a busy handle counts as a wrong one; with the no-block option the
  // caller learns that a call is in progress.
  const Case cases[] = {{0, XRRC_HCONN_ERROR}, {XRCNO_HANDLE_SHARE_NO_BLOCK, XRRC_CALL_IN_PROGRESS}};
  XRHCONN hconn = 10;
  for (const Case &c : cases) {
    // Handles 11 and 12: a fresh one for each case, as the earlier record is still in the list.
    Linked(++hconn, c.options);
    Holder holder(hconn);
    Run run = Call(hconn);
    EXPECT_EQ(run.codes.cc, XRCC_FAILED) << c.options;
    EXPECT_EQ(run.codes.rc, c.reason) << c.options;
    EXPECT_FALSE(run.before || run.call || run.after) << "no hook runs on a busy handle";
  }
}

TEST_F(ClientConnTest, SecondThreadWaitsWithBlockSharing) {
  Linked(20, XRCNO_HANDLE_SHARE_BLOCK);
  std::atomic<bool> done{false};
  Run run;
  {
    Holder holder(20);
    std::thread second([&] {
      run = Call(20);
      done = true;
    });
    // Gives the second thread time to reach the busy connection before done is looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done) << "the second call must wait for the first";
    // Released by hand, because the destructor would do it only after the join below, and that
    // join waits for the second call to finish.
    holder.release = true;
    second.join();
  }
  EXPECT_TRUE(done);
  // run is written by the second thread and is read here only after its join.
  EXPECT_EQ(run.codes.cc, XRCC_OK);
  EXPECT_TRUE(run.before && run.call && run.after);
}

TEST_F(ClientConnTest, UnknownHandleFailsWithoutHooks) {
  Linked(30, 0);
  Run run = Call(31);  // e.g. a connection made by the unsecured extended connect
  EXPECT_EQ(run.codes.cc, XRCC_FAILED);
  EXPECT_EQ(run.codes.rc, XRRC_HCONN_ERROR);
  EXPECT_FALSE(run.before || run.call || run.after);
}

TEST_F(ClientConnTest, SkippedCallStillRunsTheAfterHook) {
  Linked(40, 0);
  Run run = Call(40, true);
  EXPECT_TRUE(run.before);
  EXPECT_FALSE(run.call);
  EXPECT_TRUE(run.after);
}

TEST_F(ClientConnTest, InvalidatedRecordFailsItsWaiterAndIsFreedByTheLastUser) {
  // Counts are compared with this start value, since records of earlier tests are still in the
  // list.
  const int before = tsxr_hconn_count();
  Linked(50, XRCNO_HANDLE_SHARE_BLOCK);
  ASSERT_EQ(tsxr_hconn_count(), before + 1);
  ClientConnRecord *held = nullptr;
  Codes codes;
  tsxr_hconn_acquire(50, &held, &codes.cc, &codes.rc);
  ASSERT_EQ(codes.cc, XRCC_OK);
  Run waiting;
  std::thread second([&] { waiting = Call(50); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Takes the place of a release: held must not be used afterwards, and the waiter wakes with a
  // failure instead of getting the connection.
  tsxr_hconn_invalidate(held);  // as a disconnect does
  second.join();
  EXPECT_EQ(waiting.codes.cc, XRCC_FAILED);
  EXPECT_EQ(waiting.codes.rc, XRRC_HCONN_ERROR);
  EXPECT_FALSE(waiting.before);
  // Checked after the join, when neither the holder nor the waiter uses the record any more.
  EXPECT_EQ(tsxr_hconn_count(), before);
  Run later = Call(50);
  EXPECT_EQ(later.codes.rc, XRRC_HCONN_ERROR);
}

TEST_F(ClientConnTest, NewestRecordOfAReusedHandleComesFirst) {
  ClientConnRecord *old_record = Linked(60, 0);
  ClientConnRecord *found = nullptr;
  Codes codes;
  tsxr_hconn_acquire(60, &found, &codes.cc, &codes.rc);
  tsxr_hconn_invalidate(found);
  // Compares the pointer values only; the record was given up by the invalidation and must not be
  // read.
  EXPECT_EQ(found, old_record);
  ClientConnRecord *fresh = Linked(60, 0);
  tsxr_hconn_acquire(60, &found, &codes.cc, &codes.rc);
  // Finding the fresh record shows that an invalidated one does not shadow a new connection under
  // the same handle number.
  EXPECT_EQ(found, fresh);
  tsxr_hconn_release(found);
}

}  // namespace

namespace {

// The secured connect and disconnect against a queue manager of the middleware (no daemon:
// the hooks fall back to the default error-handling queue).
class ClientConnectTest : public QmSandbox {
 protected:
  void SetUp() override {
    QmSandbox::SetUp();
    // These tests call the secured verbs directly, so no export has run tsxr_client_init; the
    // entries the verbs call through are set here.
    const OrskXrEntries entries = orsk_xr_linked_entries();
    orsk_xr_set_entries(&entries);
  }

  // Reads the name while holding the record. The release matters: without it the connection would
  // stay busy and the disconnect that follows could not get it.
  std::string QMgrNameOf(XRHCONN hconn) {
    ClientConnRecord *record = nullptr;
    Codes codes;
    tsxr_hconn_acquire(hconn, &record, &codes.cc, &codes.rc);
    if (codes.cc != XRCC_OK) return "<none>";
    // The name field has a fixed width and may fill it without a terminator, hence the bounded
    // length.
    std::string name(record->ExitParms.QMgrName, strnlen(record->ExitParms.QMgrName, XR_NAME_LENGTH));
    tsxr_hconn_release(record);
    return name;
  }
};

// Run under the leak checker: the hooks' connection state freed with the record.
TEST_F(ClientConnectTest, DisconnectReleasesTheRecordAndTheHookState) {
  const int before = tsxr_hconn_count();
  XRHCONN hconn = 0;
  Codes codes;
  SEC_XRCONN_XRCONNX(0, const_cast<char *>(kQm), nullptr, &hconn, &codes.cc, &codes.rc);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  EXPECT_EQ(tsxr_hconn_count(), before + 1);
  EXPECT_EQ(QMgrNameOf(hconn), kQm);
  // tsxr_client_disc gets the handle's address and may overwrite it, so the old value is kept for
  // the lookup below.
  const XRHCONN old = hconn;
  tsxr_client_disc(&hconn, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_OK);
  EXPECT_EQ(tsxr_hconn_count(), before);
  EXPECT_EQ(QMgrNameOf(old), "<none>");
}

TEST_F(ClientConnectTest, EmptyNameTakesTheDefaultQueueManagersName) {
  XRHCONN hconn = 0;
  Codes codes;
  SEC_XRCONN_XRCONNX(0, const_cast<char *>(""), nullptr, &hconn, &codes.cc, &codes.rc);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  EXPECT_EQ(QMgrNameOf(hconn), kQm);
  tsxr_client_disc(&hconn, &codes.cc, &codes.rc);
}

TEST_F(ClientConnectTest, FailedConnectKeepsItsCodesAndLeavesNoRecord) {
  const int before = tsxr_hconn_count();
  XRHCONN hconn = 0;
  Codes codes;
  XRCNO cno;
  xr_init_cno(&cno, XRCNO_VERSION_1);
  // The first argument 1 selects the extended connect, which takes the options in cno.
  SEC_XRCONN_XRCONNX(1, const_cast<char *>("NO.SUCH.QM"), &cno, &hconn, &codes.cc, &codes.rc);
  EXPECT_EQ(codes.cc, XRCC_FAILED);
  // The middleware's own reason has to come through unchanged by the cleanup of the unused record.
  EXPECT_EQ(codes.rc, XRRC_Q_MGR_NAME_ERROR);
  EXPECT_EQ(tsxr_hconn_count(), before);
}

}  // namespace
