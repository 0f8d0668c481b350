// The XR verbs without API exits: connections, objects, messages and units of work.
// Both libraries build their exported entry points on these; nothing here calls an export,
// so an interposer installed in a library's place is never re-entered.
#pragma once

#include "xrc.h"

#include <functional>
#include <string>

namespace xrm {

void core_conn(const XRCHAR *qm_name, XRHCONN *hconn, XRINT32 *cc, XRINT32 *rc);
void core_disc(XRHCONN *hconn, XRINT32 *cc, XRINT32 *rc);
void core_open(XRHCONN hconn, XROD *od, XRINT32 options, XRHOBJ *hobj, XRINT32 *cc, XRINT32 *rc);
void core_close(XRHCONN hconn, XRHOBJ *hobj, XRINT32 options, XRINT32 *cc, XRINT32 *rc);
void core_put(XRHCONN hconn, XRHOBJ hobj, XRMD *md, XrPutMsgOptions *pmo, XRINT32 length, const void *buffer,
              XRINT32 *cc, XRINT32 *rc);
void core_put1(XRHCONN hconn, XROD *od, XRMD *md, XrPutMsgOptions *pmo, XRINT32 length, const void *buffer, XRINT32 *cc,
               XRINT32 *rc);
// The get's pointer arguments are taken by reference: before_convert (the data-conversion
// hook) may replace them, and the conversion then works on what it left.
void core_get(XRHCONN hconn, XRHOBJ hobj, XRMD *&md, XRGMO *&gmo, XRINT32 &buffer_length, void *&buffer,
              XRINT32 *&data_length, XRINT32 *cc, XRINT32 *rc, const std::function<void()> &before_convert);
void core_inq(XRHCONN hconn, XRHOBJ hobj, XRINT32 selector_count, const XRINT32 *selectors, XRINT32 int_count,
              XRINT32 *int_attrs, XRINT32 char_length, XRCHAR *char_attrs, XRINT32 *cc, XRINT32 *rc);
void core_set(XRHCONN hconn, XRHOBJ hobj, XRINT32 selector_count, const XRINT32 *selectors, XRINT32 int_count,
              const XRINT32 *int_attrs, XRINT32 char_length, const XRCHAR *char_attrs, XRINT32 *cc, XRINT32 *rc);
void core_begin(XRHCONN hconn, XRINT32 *cc, XRINT32 *rc);
void core_cmit(XRHCONN hconn, XRINT32 *cc, XRINT32 *rc);
void core_back(XRHCONN hconn, XRINT32 *cc, XRINT32 *rc);

// Name of the connection's queue manager; empty for an unknown handle.
std::string connection_qm(XRHCONN hconn);
class QueueStore;
// Runs work on the connection's store under the connection's lock; false for an unknown handle.
bool with_connection_store(XRHCONN hconn, const std::function<void(QueueStore &, const std::string &qm)> &work);

// The queue manager's character set, or 0 for an unknown handle.
XRINT32 connection_ccsid(XRHCONN hconn);

// A name field of a record: up to the first NUL, trailing blanks removed.
std::string field_text(const XRCHAR *field, size_t width);
// Writes a name into a field, padded with blanks.
void set_field(XRCHAR *field, size_t width, const std::string &text);

// Default character set of new queue managers.
inline constexpr XRINT32 kDefaultCcsid = 819;

}  // namespace xrm
