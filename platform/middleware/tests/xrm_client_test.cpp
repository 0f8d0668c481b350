// The client library reaches the same queue managers and runs no API exits.
#include "xrm_sandbox.h"

namespace {

using XrClient = QmSandbox;

TEST_F(XrClient, ConnectsWithoutLoadingTheQueueManagersExits) {
  // An exit the server library could not load would fail its connects.
  define_api_exit("Broken", true, "/nonexistent/exit.so", "Init", "1", "");
  XrCodes c;
  XRHCONN hconn = xr_connect(kQm, &c);
  ASSERT_EQ(c.cc, XRCC_OK) << c.rc;
  XRHOBJ hobj = xr_open(hconn, kQueue, XROO_INPUT_AS_Q_DEF | XROO_OUTPUT, &c);
  xr_put(hconn, hobj, "client", &c);
  EXPECT_EQ(xr_get(hconn, hobj, 0, &c), "client");
  XRDISC(&hconn, &c.cc, &c.rc);
  EXPECT_EQ(c.cc, XRCC_OK);
}

}  // namespace
