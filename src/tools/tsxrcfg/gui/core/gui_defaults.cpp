/*
 * Looks up the policy-server domain, host and port, each on its own, first in the registration's
 * settings file and then in the runtime's. Both files are opened before any value is stored, so a
 * failed open leaves *d untouched.
 */
#include "tools/tsxrcfg/gui/core/gui_defaults.h"

#include <memory>

#include "config/stanza.h"

namespace {

struct StzClose {
  void operator()(StzHandle *h) const { stzClose(h); }
};
using Stz = std::unique_ptr<StzHandle, StzClose>;

Stz open_read(const std::string &path) {
  int status = 0;
  // The status is dropped; callers take a null handle as the failure.
  return Stz(stzOpen(path.c_str(), STZ_MODE_READ, &status));
}

// The entry's value ("" for an entry without one); false when the file lacks it.
bool entry(StzHandle *h, const char *stanza, const char *key, std::string *value) {
  // A null handle counts as a missing entry, so without a registration every lookup falls through
  // to ts.
  if (!h || !stzMoveEntry(h, stanza, key)) return false;
  const char *v = stzEntryValue(h);
  *value = v ? v : "";
  return true;
}

}  // namespace

bool gui_read_defaults(bool registered, const std::string &azn_conf, const std::string &ts_conf, GuiDefaults *d,
                       GuiMessage *message) {
  Stz azn;
  if (registered) {
    azn = open_read(azn_conf);
    if (!azn) {
      *message = {TSXR_XRT(2415), {azn_conf}};
      return false;
    }
  }
  Stz ts = open_read(ts_conf);
  if (!ts) {
    *message = {TSXR_XRT(2415), {ts_conf}};
    return false;
  }
  struct Item {
    GuiDefault *target;
    const char *stanza, *key;
  };
  const Item items[] = {{&d->domain, "ssl", "ssl-local-domain"},
                        {&d->host, "manager", "master-host"},
                        {&d->port, "manager", "master-port"}};
  // The sources can mix: if azn has only master-host, the host is marked registered while domain
  // and port come from ts unmarked.
  for (const Item &item : items) {
    std::string value;
    if (entry(azn.get(), item.stanza, item.key, &value)) {
      *item.target = {value, true};
    } else if (entry(ts.get(), item.stanza, item.key, &value)) {
      *item.target = {value, false};
    } else {
      *message = {TSXR_XRT(2416), {item.key, item.stanza, ts_conf}};
      return false;
    }
  }
  return true;
}
