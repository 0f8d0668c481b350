// Administration bags and the command server, used the way the queue-object synchroniser
// uses them: inquire queues by type, read the nested response bags, create a local queue.
#include "xrm_sandbox.h"

#include <set>

namespace {

// Tests administration bags and the commands sent with them. A command test fills admin_,
// xrExecute sends it through the connection to the command server, and the answers come back as
// nested bags inside response_. The server therefore has to be running before a command is
// executed. codes_ keeps the outcome of the command, while answers are read with local codes so
// that it is not overwritten. The round-trip test uses plain bags of its own and sends no command.
class XrBags : public QmSandbox {
 protected:
  void SetUp() override {
    QmSandbox::SetUp();
    std::string error;
    ASSERT_EQ(xrm::start_command_server(kQm, &error), xrm::kAdminOk) << error;
    hconn_ = xr_connect(kQm, &codes_);
    ASSERT_EQ(codes_.cc, XRCC_OK);
    xrCreateBag(XRCBO_ADMIN_BAG, &admin_, &codes_.cc, &codes_.rc);
    xrCreateBag(XRCBO_ADMIN_BAG, &response_, &codes_.cc, &codes_.rc);
    ASSERT_EQ(codes_.cc, XRCC_OK);
  }
  void TearDown() override {
    xrDeleteBag(&admin_, &codes_.cc, &codes_.rc);
    xrDeleteBag(&response_, &codes_.cc, &codes_.rc);
    XRDISC(&hconn_, &codes_.cc, &codes_.rc);
    QmSandbox::TearDown();
  }

  // Inquire-queue for one type, as the synchroniser asks it; returns the trimmed names.
  std::set<std::string> inquire(XRINT32 type, XRINT32 extra_inquiry, std::vector<XRINT32> *extras = nullptr) {
    // The bag is reused from call to call, and items left from the previous inquiry would
    // otherwise become part of this one.
    xrClearBag(admin_, &codes_.cc, &codes_.rc);
    char all[] = "*";
    xrAddString(admin_, XRCA_Q_NAME, XRBL_NULL_TERMINATED, all, &codes_.cc, &codes_.rc);
    xrAddInteger(admin_, XRIA_Q_TYPE, type, &codes_.cc, &codes_.rc);
    xrAddInquiry(admin_, extra_inquiry, &codes_.cc, &codes_.rc);
    xrExecute(hconn_, XRCMD_INQUIRE_Q, XRHB_NONE, admin_, response_, XRHO_NONE, XRHO_NONE, &codes_.cc, &codes_.rc);
    std::set<std::string> names;
    // A failed command gives an empty set, and the caller finds the reason in codes_.
    if (codes_.cc != XRCC_OK) return names;
    XrCodes c;
    XRINT32 count = 0;
    // Each queue found is one nested bag under the same selector, told apart by an index from 0 to
    // count - 1.
    xrCountItems(response_, XRHA_BAG_HANDLE, &count, &c.cc, &c.rc);
    for (XRINT32 i = 0; i < count; ++i) {
      XRHBAG nested = XRHB_UNUSABLE_HBAG;
      xrInquireBag(response_, XRHA_BAG_HANDLE, i, &nested, &c.cc, &c.rc);
      // The extra byte leaves room for a terminating null after a name of full length, since the
      // trimmed name is read below as a C string.
      char name[XR_NAME_LENGTH + 1];
      XRINT32 length = 0;
      xrInquireString(nested, XRCA_Q_NAME, 0, XR_NAME_LENGTH, name, &length, nullptr, &c.cc, &c.rc);
      EXPECT_EQ(c.cc, XRCC_OK);
      xrTrim(XR_NAME_LENGTH, name, name, &c.cc, &c.rc);
      names.insert(name);
      if (extras) {
        XRINT32 value = -1;
        // Only selectors below 2000 are read as integers; for others, extras stays empty and the
        // caller reads response_ itself. Values are added in response order while the set sorts
        // the names, so the two must not be paired by position.
        if (extra_inquiry < 2000) {
          xrInquireInteger(nested, extra_inquiry, XRIND_NONE, &value, &c.cc, &c.rc);
          extras->push_back(c.cc == XRCC_OK ? value : -1);
        }
      }
    }
    return names;
  }

  XRHCONN hconn_ = XRHC_UNUSABLE_HCONN;
  XRHBAG admin_ = XRHB_UNUSABLE_HBAG, response_ = XRHB_UNUSABLE_HBAG;
  XrCodes codes_;
};

TEST_F(XrBags, InquireQueuesFiltersByTypeAndAnswersTheAskedAttributes) {
  define("ALIAS.Q", XRQT_ALIAS, kQueue);
  define("REMOTE.Q", XRQT_REMOTE, "", "RQM", "RQ");
  std::vector<XRINT32> usages;
  // Besides the test's own queue, a new queue manager already has two local system queues, so
  // three names and three usage values are expected.
  EXPECT_EQ(inquire(XRQT_LOCAL, XRIA_USAGE, &usages),
            (std::set<std::string>{kQueue, "SYSTEM.ADMIN.COMMAND.QUEUE", "SYSTEM.DEAD.LETTER.QUEUE"}));
  EXPECT_EQ(usages, (std::vector<XRINT32>{XRUS_NORMAL, XRUS_NORMAL, XRUS_NORMAL}));
  EXPECT_EQ(inquire(XRQT_ALIAS, XRIA_USAGE), (std::set<std::string>{"ALIAS.Q"}));
  EXPECT_EQ(inquire(XRQT_MODEL, XRIA_USAGE), (std::set<std::string>{"SYSTEM.DEFAULT.MODEL.QUEUE"}));

  EXPECT_EQ(inquire(XRQT_REMOTE, XRCA_REMOTE_Q_NAME), (std::set<std::string>{"REMOTE.Q"}));
  XRHBAG nested = XRHB_UNUSABLE_HBAG;
  XrCodes c;
  // response_ still holds the answer to the last inquiry, so this has to be read before another
  // command replaces it.
  xrInquireBag(response_, XRHA_BAG_HANDLE, 0, &nested, &c.cc, &c.rc);
  char remote[XR_NAME_LENGTH];
  XRINT32 length = 0;
  xrInquireString(nested, XRCA_REMOTE_Q_NAME, 0, sizeof remote, remote, &length, nullptr, &c.cc, &c.rc);
  EXPECT_EQ(c.cc, XRCC_OK);
  EXPECT_EQ(std::string(remote, (size_t)length), "RQ");
  EXPECT_EQ(remote[2], ' ') << "string items come back blank-padded";
  // length only serves as a spare integer to receive a value here; the reason code is what counts.
  xrInquireInteger(nested, XRIA_USAGE, XRIND_NONE, &length, &c.cc, &c.rc);
  EXPECT_EQ(c.rc, XRRC_SELECTOR_NOT_PRESENT) << "a remote definition has no usage";
}

TEST_F(XrBags, CreateLocalQueueAndReportAnExistingOne) {
  char name[] = "NEW.ERROR.Q";
  // The same create command runs twice: the first round makes the queue and the second finds it
  // there.
  for (XRINT32 expected_nested : {XRRC_NONE, XRRC_OBJECT_ALREADY_EXISTS}) {
    xrClearBag(admin_, &codes_.cc, &codes_.rc);
    xrAddString(admin_, XRCA_Q_NAME, XRBL_NULL_TERMINATED, name, &codes_.cc, &codes_.rc);
    xrAddInteger(admin_, XRIA_Q_TYPE, XRQT_LOCAL, &codes_.cc, &codes_.rc);
    xrExecute(hconn_, XRCMD_CREATE_Q, XRHB_NONE, admin_, response_, XRHO_NONE, XRHO_NONE, &codes_.cc, &codes_.rc);
    // The outer reason says only that the command failed. The specific cause, such as an object
    // that already exists, is in the nested bag, which is also present with reason 0 on success.
    EXPECT_EQ(codes_.rc, expected_nested ? XRRC_COMMAND_FAILED : XRRC_NONE);
    XRHBAG nested = XRHB_UNUSABLE_HBAG;
    XrCodes c;
    xrInquireBag(response_, XRHA_BAG_HANDLE, 0, &nested, &c.cc, &c.rc);
    XRINT32 reason = -1;
    xrInquireInteger(nested, XRIASY_REASON, XRIND_NONE, &reason, &c.cc, &c.rc);
    EXPECT_EQ(reason, expected_nested);
  }
  XrCodes c;
  // Opening the queue proves that the command really created it, beyond what the reply says.
  XRHOBJ hobj = xr_open(hconn_, name, XROO_OUTPUT, &c);
  EXPECT_EQ(c.cc, XRCC_OK);
  XRCLOSE(hconn_, &hobj, XRCO_NONE, &c.cc, &c.rc);
}

TEST_F(XrBags, NoMatchFailsWithTheNestedReasonAndStoppedServerGives2322) {
  // No remote queue is defined in this test, and an inquiry that matches nothing counts as a
  // failed command, not as a success with no answers.
  EXPECT_TRUE(inquire(XRQT_REMOTE, XRCA_REMOTE_Q_NAME).empty());
  EXPECT_EQ(codes_.rc, XRRC_COMMAND_FAILED);
  XRHBAG nested = XRHB_UNUSABLE_HBAG;
  XrCodes c;
  xrInquireBag(response_, XRHA_BAG_HANDLE, 0, &nested, &c.cc, &c.rc);
  XRINT32 comp = -1, reason = -1;
  xrInquireInteger(nested, XRIASY_COMP_CODE, XRIND_NONE, &comp, &c.cc, &c.rc);
  xrInquireInteger(nested, XRIASY_REASON, XRIND_NONE, &reason, &c.cc, &c.rc);
  EXPECT_EQ(comp, XRCC_FAILED);
  EXPECT_EQ(reason, XRRC_UNKNOWN_OBJECT_NAME);

  std::string error;
  ASSERT_EQ(xrm::end_command_server(kQm, &error), xrm::kAdminOk);
  // The connection is still good, but with the server ended the reason comes straight from
  // xrExecute and not from a nested bag.
  inquire(XRQT_LOCAL, XRIA_USAGE);
  EXPECT_EQ(codes_.cc, XRCC_FAILED);
  EXPECT_EQ(codes_.rc, XRRC_CMD_SERVER_NOT_AVAILABLE);
}

TEST_F(XrBags, ItemsCanBeSetDeletedAndRoundTripThroughABuffer) {
  XrCodes c;
  XRHBAG bag = XRHB_UNUSABLE_HBAG;
  xrCreateBag(0, &bag, &c.cc, &c.rc);
  char text[] = "value";
  // Items with the same selector are told apart by index: 10 is at index 0 and 11 at index 1. The
  // set below turns index 1 into 12, and index 2 does not exist.
  xrAddInteger(bag, 1, 10, &c.cc, &c.rc);
  xrAddInteger(bag, 1, 11, &c.cc, &c.rc);
  // The explicit length of 3 stores only "val" out of "value".
  xrAddString(bag, 2001, 3, text, &c.cc, &c.rc);
  xrSetInteger(bag, 1, 1, 12, &c.cc, &c.rc);
  XRINT32 value = 0, count = 0;
  xrInquireInteger(bag, 1, 1, &value, &c.cc, &c.rc);
  EXPECT_EQ(value, 12);
  xrInquireInteger(bag, 1, 2, &value, &c.cc, &c.rc);
  EXPECT_EQ(c.rc, XRRC_INDEX_NOT_PRESENT);
  xrInquireInteger(bag, 2001, XRIND_NONE, &value, &c.cc, &c.rc);
  EXPECT_EQ(c.rc, XRRC_SELECTOR_WRONG_TYPE);
  xrAddInquiry(bag, 12, &c.cc, &c.rc);
  EXPECT_EQ(c.rc, XRRC_HBAG_ERROR) << "inquiries belong in administration bags";

  char buffer[256];
  XRINT32 length = 0;
  xrBagToBuffer(XRHB_NONE, bag, sizeof buffer, buffer, &length, &c.cc, &c.rc);
  ASSERT_EQ(c.cc, XRCC_OK);
  XRHBAG copy = XRHB_UNUSABLE_HBAG;
  xrCreateBag(0, &copy, &c.cc, &c.rc);
  xrBufferToBag(XRHB_NONE, length, buffer, copy, &c.cc, &c.rc);
  ASSERT_EQ(c.cc, XRCC_OK);
  char out[8];
  XRINT32 out_length = 0;
  // With room for 2 characters the call returns "va" and still reports the stored length of 3, so
  // a caller can tell how much space it needs.
  xrInquireString(copy, 2001, 0, 2, out, &out_length, nullptr, &c.cc, &c.rc);
  EXPECT_EQ(c.rc, XRRC_STRING_TRUNCATED);
  EXPECT_EQ(out_length, 3);
  EXPECT_EQ(std::string(out, 2), "va");
  // Leaving off the last byte makes the buffer unreadable. The two integers already in the copy
  // must survive that.
  xrBufferToBag(XRHB_NONE, length - 1, buffer, copy, &c.cc, &c.rc);
  EXPECT_EQ(c.rc, XRRC_FORMAT_ERROR);
  xrCountItems(copy, 1, &count, &c.cc, &c.rc);
  EXPECT_EQ(count, 2) << "a buffer that does not parse changes nothing";

  xrDeleteItem(copy, 1, XRIND_ALL, &c.cc, &c.rc);
  xrCountItems(copy, 1, &count, &c.cc, &c.rc);
  EXPECT_EQ(count, 0);
  xrDeleteBag(&copy, &c.cc, &c.rc);
  EXPECT_EQ(copy, XRHB_UNUSABLE_HBAG);
  // Deleting a bag resets its handle to the unusable value, so a later call with it is refused.
  xrClearBag(copy, &c.cc, &c.rc);
  EXPECT_EQ(c.rc, XRRC_HBAG_ERROR);
  xrDeleteBag(&bag, &c.cc, &c.rc);
}

}  // namespace
