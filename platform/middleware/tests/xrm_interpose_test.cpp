// The library's own calls stay inside it: with the program interposing the exported verbs,
// put-one and the bag calls do not come back through them.
#include "xrm_sandbox.h"

#include <dlfcn.h>

namespace {

// Defines four of the verbs in the test program itself, so that calls bound by name reach these
// counters first and are then passed on to the library. The test makes one open of its own to
// prove that the counting works. It then uses library calls that need opens, puts, gets and closes
// inside, and expects the counts not to move.
int g_opens = 0, g_puts = 0, g_closes = 0, g_gets = 0;

// Looks up the definition that follows the program's own in search order, which is the library's.
// Calling the verb by name would come straight back to the interposer and recurse without end. F
// must be the verb's exact pointer type, since nothing checks the cast.
template <typename F>
F next_definition(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Interposers in the program, found before the library's exports; each counts and forwards.
extern "C" {

void XROPEN(XRHCONN h, XROD *od, XRINT32 options, XRHOBJ *hobj, XRINT32 *cc, XRINT32 *rc) {
  ++g_opens;
  next_definition<decltype(&XROPEN)>("XROPEN")(h, od, options, hobj, cc, rc);
}

void XRPUT(XRHCONN h, XRHOBJ o, XRMD *md, XrPutMsgOptions *pmo, XRINT32 n, void *b, XRINT32 *cc, XRINT32 *rc) {
  ++g_puts;
  next_definition<decltype(&XRPUT)>("XRPUT")(h, o, md, pmo, n, b, cc, rc);
}

void XRCLOSE(XRHCONN h, XRHOBJ *o, XRINT32 options, XRINT32 *cc, XRINT32 *rc) {
  ++g_closes;
  next_definition<decltype(&XRCLOSE)>("XRCLOSE")(h, o, options, cc, rc);
}

void XRGET(XRHCONN h, XRHOBJ o, XRMD *md, XRGMO *gmo, XRINT32 n, void *b, XRINT32 *len, XRINT32 *cc, XRINT32 *rc) {
  ++g_gets;
  next_definition<decltype(&XRGET)>("XRGET")(h, o, md, gmo, n, b, len, cc, rc);
}

}  // extern "C"

namespace {

using XrInterpose = QmSandbox;

TEST_F(XrInterpose, InternalCallsDoNotGoThroughTheExports) {
  XrCodes c;
  XRHCONN hconn = xr_connect(kQm, &c);
  XRHOBJ hobj = xr_open(hconn, kQueue, XROO_INPUT_AS_Q_DEF | XROO_OUTPUT, &c);
  // Without this check the zero counts at the end could also mean that the interposers were never
  // reached.
  ASSERT_EQ(g_opens, 1) << "the program's own call reaches the interposer";

  XROD od;
  xr_init_od(&od, XROD_VERSION_1);
  xr_name(od.ObjectName, kQueue);
  XRMD md;
  xr_init_md(&md, XRMD_VERSION_2);
  XrPutMsgOptions pmo;
  xr_init_pmo(&pmo, XRPMO_VERSION_1);
  char body[] = "one";
  XRPUT1(hconn, &od, &md, &pmo, 3, body, &c.cc, &c.rc);
  ASSERT_EQ(c.cc, XRCC_OK);

  XRHBAG bag = XRHB_UNUSABLE_HBAG;
  xrCreateBag(0, &bag, &c.cc, &c.rc);
  xrAddInteger(bag, 1, 7, &c.cc, &c.rc);
  xr_init_md(&md, XRMD_VERSION_2);
  xrPutBag(hconn, hobj, &md, &pmo, bag, &c.cc, &c.rc);
  ASSERT_EQ(c.cc, XRCC_OK);
  XRGMO gmo;
  xr_init_gmo(&gmo, XRGMO_VERSION_2);
  xr_init_md(&md, XRMD_VERSION_2);
  xrGetBag(hconn, hobj, &md, &gmo, bag, &c.cc, &c.rc);  // the put-one message is first
  // This second get overwrites the codes of the first, so the check below is about the bag message
  // only.
  xrGetBag(hconn, hobj, &md, &gmo, bag, &c.cc, &c.rc);
  ASSERT_EQ(c.cc, XRCC_OK);
  XRINT32 value = 0;
  xrInquireInteger(bag, 1, XRIND_NONE, &value, &c.cc, &c.rc);
  // The value comes back through the queue, so the bag calls did real work while the counters
  // stood still.
  EXPECT_EQ(value, 7);
  xrDeleteBag(&bag, &c.cc, &c.rc);

  // The one open is the test's own. It calls no put, get or close directly, so any count there
  // would come from inside the library.
  EXPECT_EQ(g_opens, 1);
  EXPECT_EQ(g_puts, 0);
  EXPECT_EQ(g_closes, 0);
  EXPECT_EQ(g_gets, 0);
  XRDISC(&hconn, &c.cc, &c.rc);
}

}  // namespace
