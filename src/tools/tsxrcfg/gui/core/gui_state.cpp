/*
 * Reloads the state when stat shows another identity, size or time than at the last load attempt,
 * when the file appears or disappears, or after a failed load.
 */
#include "tools/tsxrcfg/gui/core/gui_state.h"

namespace {

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

tsxr_u32 StateWatcher::refresh(bool *reloaded) {
  struct stat now {};
  const bool exists = stat(cfg_state_path().c_str(), &now) == 0;
  const bool changed = !loaded_ || exists != existed_ || (exists && !same_file(now, seen_));
  if (reloaded) *reloaded = changed;
  if (!changed) return 0;
  // The stat comes before the load, so seen_ never describes a file newer than the one that was
  // read.
  const tsxr_u32 rc = cfg_state_load();
  // A failed load is tried again at the next refresh.
  loaded_ = rc == 0;
  existed_ = exists;
  seen_ = now;
  return rc;
}
