// errqview: browses a queue manager's error-handling queue, where rejected messages lie
// behind a dead-letter header, without taking anything off it.
#pragma once

#include <cstddef>
#include <string>

#include "common/tsxr.h"
#include "xrc.h"

// Catalog texts of the browser (component dlh).
#define DLQ_MSG_QOP_MISMATCH TSXR_DLH(3000)
#define DLQ_MSG_NOT_UNPROTECTED TSXR_DLH(3001)
#define DLQ_MSG_UNKNOWN_REASON TSXR_DLH(3002)
#define DLQ_MSG_STARTS TSXR_DLH(3003)
#define DLQ_MSG_QNAME_MISSING TSXR_DLH(3004)
#define DLQ_MSG_USAGE TSXR_DLH(3005)
#define DLQ_MSG_CHOOSE_ACTION TSXR_DLH(3006)
#define DLQ_MSG_ENTER_NUMBER TSXR_DLH(3007)
#define DLQ_MSG_ENTER_FILE TSXR_DLH(3008)
#define DLQ_MSG_SEARCH_OPTIONS TSXR_DLH(3009)
#define DLQ_MSG_ENTER_REASON TSXR_DLH(3010)
#define DLQ_MSG_ENTER_APPLICATION TSXR_DLH(3011)
#define DLQ_MSG_APPL_NAME TSXR_DLH(3012)
#define DLQ_MSG_APPL_DATE TSXR_DLH(3013)
#define DLQ_MSG_APPL_TIME TSXR_DLH(3014)
#define DLQ_MSG_ENTER_DESTINATION TSXR_DLH(3015)
#define DLQ_MSG_DEST_QMGR TSXR_DLH(3016)
#define DLQ_MSG_DEST_QUEUE TSXR_DLH(3017)
#define DLQ_MSG_INVALID_INPUT TSXR_DLH(3018)
#define DLQ_MSG_FILE_NOT_OPENED TSXR_DLH(3019)
#define DLQ_MSG_NO_FILE_NAME TSXR_DLH(3020)
#define DLQ_MSG_NO_MEMORY TSXR_DLH(3021)
#define DLQ_MSG_STORED TSXR_DLH(3022)
#define DLQ_MSG_NOT_FOUND TSXR_DLH(3023)
#define DLQ_MSG_NO_MORE TSXR_DLH(3024)
#define DLQ_MSG_CALL_FAILED TSXR_DLH(3025)

// The browse buffer: a longer message is shown cut to it (and marked so).
#define DLQ_BUFFER_SIZE 32767
// Longest file path taken for the store command.
#define DLQ_PATH_MAX 260

// Widths of the search inputs.
#define DLQ_APPL_NAME_LEN XR_APPL_NAME_LENGTH
#define DLQ_DATE_LEN XR_PUT_DATE_LENGTH
#define DLQ_TIME_LEN XR_PUT_TIME_LENGTH

// Dumps, on standard output.
void dlq_dump_dlh(const XrDeadLetterHeader *dlh);
void dlq_dump_md(const XRMD *md);
// The hex dump of length bytes at data (data[length] must be readable and is set to NUL),
// with the locale's multibyte characters whole in the character column; then waits for the
// user to press Enter. Returns 0.
int dlq_hex_dump(char *data, XRINT32 length);
// Logs what a dead-letter reason means.
void dlq_explain_reason(XRINT32 reason);

// Search predicates over the header. Entered texts are taken up to the field's width.
int dlq_match_reason(const XrDeadLetterHeader *dlh, XRINT32 reason);
int dlq_match_application(const XrDeadLetterHeader *dlh, const char *name, const char *date, const char *time);
int dlq_match_destination(const XrDeadLetterHeader *dlh, const char *qmgr, const char *queue);

// The commands. Each connects, browses the whole queue and disconnects; 0, or the
// completion code of the middleware call that failed.
struct DlqNames {
  std::string qmgr, queue;
};
XRINT32 dlq_browse_all(const DlqNames &names);
XRINT32 dlq_store_message(const DlqNames &names, int number, const std::string &path);
XRINT32 dlq_search_reason(const DlqNames &names, XRINT32 reason);
XRINT32 dlq_search_application(const DlqNames &names, const char *name, const char *date, const char *time);
XRINT32 dlq_search_destination(const DlqNames &names, const char *qmgr, const char *queue);
