// The connection's object list and the end of a connection's state.

#include <algorithm>
#include <new>

#include "axe/kiro_axe.h"
#include "trace/tsxr_svc.h"

namespace {

// The newest record of the handle, or objects.end().
auto newest_of(std::vector<std::unique_ptr<AxeObjectRecord>> &objects, XRHOBJ hobj) {
  // The search runs from the back, so when a handle value occurs twice the later record wins.
  auto found =
      std::find_if(objects.rbegin(), objects.rend(), [hobj](const auto &record) { return record->hobj == hobj; });
  // base() points one element past the match: for a match at index 1 it points at index 2, and
  // prev brings it back. With no match there is nothing to step back to, so that case is settled
  // first.
  return found == objects.rend() ? objects.end() : std::prev(found.base());
}

}  // namespace

// Takes ownership in either case: on 1 the list is as it was and the record is destroyed with the
// parameter.
int kiro_axe_add_object(AxeConnState *state, std::unique_ptr<AxeObjectRecord> record) {
  try {
    state->objects.push_back(std::move(record));
  } catch (const std::bad_alloc &) {
    return 1;
  }
  return 0;
}

AxeObjectRecord *kiro_axe_find_object(AxeConnState *state, XRHOBJ hobj) {
  if (!state) return nullptr;
  auto found = newest_of(state->objects, hobj);
  return found == state->objects.end() ? nullptr : found->get();
}

int kiro_axe_remove_object(AxeConnState *state, XRHOBJ hobj) {
  auto found = newest_of(state->objects, hobj);
  if (found == state->objects.end()) return 1;
  // current only points into the list, so it is cleared before erase destroys the record it refers
  // to.
  if (state->current == found->get()) state->current = nullptr;
  state->objects.erase(found);
  return 0;
}

void kiro_axe_end_state(AxeConnState *state) {
  if (!state) return;
  while (!state->objects.empty()) {  // newest first
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Found unfreed qinfo (no XRCLOSE): %s",
               state->objects.back()->ResolvedQName.c_str());
    state->objects.pop_back();
  }
  delete state;
}
