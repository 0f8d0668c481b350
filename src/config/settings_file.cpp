/*
 * Looks a key up through the stanza reader and tells the two kinds of failed move apart by the
 * handle's error text.
 */
#include "config/settings_file.h"

#include "trace/tsxr_svc.h"

SettingRead tsxr_settings_entry(StzHandle *stz, const char *path, const char *stanza, const char *key,
                                const char **value) {
  if (stzMoveEntry(stz, stanza, key) == 1) {
    // The text stays the handle's, and a later move or stzClose may free it.
    const char *found = stzEntryValue(stz);
    *value = found ? found : "";
    return SettingRead::Found;
  }
  if (!stz->error_text) return SettingRead::Absent;
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(233), "%s%d%s", path, stz->error_line,
           stz->error_text);
  return SettingRead::Unreadable;
}
