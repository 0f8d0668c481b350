// The object contexts of the server interceptor library: one record of an opened queue
// (OrskOpenedQueue, or a route's extension of it) per open, kept under (connection handle,
// object handle) in a process-wide list. A context is shared: a call that
// found one keeps it alive until it lets go of it, whatever another thread closes meanwhile,
// and it is destroyed (what it holds given back) when its last holder lets go.
#pragma once

#include <memory>
#include <utility>

#include "common/tsxr.h"
#include "util/stubs/orsk_calls.h"
#include "xrc.h"

#define ORSK_CTX_NOT_FOUND TSXR_XRM(1800)  // 0x34d8c708

struct OrskOpenedQueue;  // util/route/orsk_opened_queue.h

namespace orsk_detail {
tsxr_u32 ctx_record(XRHCONN hconn, XRHOBJ hobj, std::shared_ptr<OrskOpenedQueue> context);
std::shared_ptr<OrskOpenedQueue> ctx_lookup(XRHCONN hconn, XRHOBJ hobj);
}  // namespace orsk_detail

// Records context under the pair in place of one recorded there before (which lives on for
// the calls still using it); 0, or ORSK_NO_MEMORY.
template <typename T>
tsxr_u32 orsk_util_ctx_add(XRHCONN hconn, XRHOBJ hobj, std::shared_ptr<T> context) {
  return orsk_detail::ctx_record(hconn, hobj, std::move(context));
}

// The context recorded under the pair, or empty. T: the record the route recorded there.
template <typename T>
std::shared_ptr<T> orsk_util_ctx_find(XRHCONN hconn, XRHOBJ hobj) {
  return std::static_pointer_cast<T>(orsk_detail::ctx_lookup(hconn, hobj));
}

// Takes the pair's context out of the list, only when it is context (NULL: whichever is
// there). 0, or ORSK_CTX_NOT_FOUND.
tsxr_u32 orsk_util_ctx_remove(XRHCONN hconn, XRHOBJ hobj, const void *context);
// Takes every context of the connection out of the list.
void orsk_util_ctx_remove_connection(XRHCONN hconn);
