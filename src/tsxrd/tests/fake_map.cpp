// A scripted stand-in for the mapping library: "CN=known" maps to a user, "CN=empty" maps to
// no text, "CN=held" waits at the gate (fake_map.h) and then has no user like every other DN
// (reason 13).
#include "tsxrd/tests/fake_map.h"

#include <string.h>

#include <condition_variable>
#include <mutex>

#include "util/mapping/tsxr_map.h"

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = true;
  unsigned waiting = 0;
};

Gate &gate() {
  static Gate g;
  return g;
}

}  // namespace

namespace fake_map {

void close_gate() {
  std::lock_guard<std::mutex> lock(gate().mutex);
  gate().open = false;
}

void open_gate() {
  {
    std::lock_guard<std::mutex> lock(gate().mutex);
    gate().open = true;
  }
  gate().opened.notify_all();
}

unsigned waiting() {
  std::lock_guard<std::mutex> lock(gate().mutex);
  return gate().waiting;
}

}  // namespace fake_map

extern "C" {
int tsxr_map_init(int) { return 0; }
void tsxr_map_shutdown(void) {}
int tsxrd_map_cert_get_user(const char *, const char *, const char *, const char *cert_dn, char **user) {
  if (!cert_dn) return TSXR_MAP_INVALID_CERT_DN;
  if (strcmp(cert_dn, "CN=known") == 0) {
    strcpy(*user, "cn=alice,o=example");
    return TSXR_MAP_OK;
  }
  if (strcmp(cert_dn, "CN=empty") == 0) return TSXR_MAP_OK;
  if (strcmp(cert_dn, "CN=held") == 0) {
    std::unique_lock<std::mutex> lock(gate().mutex);
    ++gate().waiting;
    gate().opened.wait(lock, [] { return gate().open; });
    --gate().waiting;
  }
  return TSXR_MAP_USER_NOT_FOUND;
}
}
