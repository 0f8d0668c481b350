// The entry table made from the list: bound by name from the middleware library, it holds
// the very functions the program is linked with; a library without them binds nothing past
// the first missing name; the pass-throughs reach the table's entries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "util/xr/orsk_xr_passthrough.h"

namespace {

struct DlHandle {
  explicit DlHandle(const char *path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~DlHandle() {
    if (handle) dlclose(handle);
  }
  void *handle;
};

TEST(XrEntries, BoundByNameInListOrderTheyAreTheLinkedFunctions) {
  DlHandle xrm(XRM_LIBRARY);
  ASSERT_NE(xrm.handle, nullptr) << dlerror();
  OrskXrEntries bound{};
  ASSERT_EQ(orsk_xr_bind_entries(xrm.handle, &bound), 0);
  OrskXrEntries linked = orsk_xr_linked_entries();
#define CHECK(name) EXPECT_EQ(reinterpret_cast<void *>(bound.name), reinterpret_cast<void *>(linked.name)) << #name;
#define ORSK_XR_API(order, name, argc, alias) CHECK(name)
#define ORSK_XR_SERVICE(order, name, argc) CHECK(name)
#include "util/xr/orsk_xr_entries.def"
#undef ORSK_XR_API
#undef ORSK_XR_SERVICE
#undef CHECK
  EXPECT_STREQ(orsk_xr_entry_name(1), "XROPEN");
  EXPECT_STREQ(orsk_xr_entry_name(ORSK_XR_API_COUNT), "xrTruncateBag");
  EXPECT_STREQ(orsk_xr_entry_name(ORSK_XR_ENTRY_COUNT), "XRXDX");
  EXPECT_EQ(orsk_xr_entry_name(0), nullptr);
  EXPECT_EQ(orsk_xr_entry_name(ORSK_XR_ENTRY_COUNT + 1), nullptr);
}

TEST(XrEntries, ALibraryWithoutTheNamesStopsAtTheFirst) {
  DlHandle other(OTHER_LIBRARY);
  ASSERT_NE(other.handle, nullptr) << dlerror();
  OrskXrEntries bound{};
  EXPECT_EQ(orsk_xr_bind_entries(other.handle, &bound), 1);
  EXPECT_EQ(bound.XROPEN, nullptr);
}

// Stand-ins for two entries, so that a pass-through can be seen handing over its arguments.
XRINT32 g_seen_options = 0;
void fake_open(XRHCONN hconn, XROD *, XRINT32 options, XRHOBJ *hobj, XRINT32 *cc, XRINT32 *rc) {
  g_seen_options = options;
  *hobj = hconn + 1;
  *cc = 0;
  *rc = 7;
}
XRINT32 g_seen_selector = 0;
void fake_inq(XRHCONN, XRHOBJ, XRINT32, XRINT32 *selectors, XRINT32, XRINT32 *, XRINT32, XRCHAR *, XRINT32 *cc,
              XRINT32 *rc) {
  g_seen_selector = selectors[0];
  *cc = 1;
  *rc = 9;
}

TEST(XrEntries, PassThroughsHandTheirArgumentsToTheTable) {
  OrskXrEntries entries{};
  entries.XROPEN = fake_open;
  entries.XRINQ = fake_inq;
  orsk_xr_set_entries(&entries);
  XRHOBJ hobj = 0;
  XRINT32 cc = -1, rc = -1;
  orsk_xr_pass::XROPEN(41, nullptr, 0x2020, &hobj, &cc, &rc);
  EXPECT_EQ(g_seen_options, 0x2020);
  EXPECT_EQ(hobj, 42);
  EXPECT_EQ(rc, 7);
  XRINT32 selector = 13;
  orsk_xr_pass::XRINQ(1, 2, 1, &selector, 0, nullptr, 0, nullptr, &cc, &rc);
  EXPECT_EQ(g_seen_selector, 13);
  EXPECT_EQ(cc, 1);
  EXPECT_EQ(rc, 9);
  orsk_xr_set_entries(nullptr);
}

}  // namespace
