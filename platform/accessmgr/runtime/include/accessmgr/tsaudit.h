// Audit interface of the access-management runtime (C linkage). Events go to the audit file
// named by [aznapi-configuration] auditlog of the settings file given to azn_initialize,
// one record per committed event; "no" (or no value) switches auditing off, and then
// TSAuditEventStart hands out no event and reports status 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ts_audit_sink_t;
typedef uint32_t ts_audit_event_t;

#define TS_AUDIT_S_OK 0u
#define TS_AUDIT_S_NOT_INITIALIZED 1u  // the authorization runtime is not initialised
#define TS_AUDIT_S_INVALID_HANDLE 2u
#define TS_AUDIT_S_INVALID_ARGUMENT 3u
#define TS_AUDIT_S_WRITE_FAILED 4u

// Common data of an event; the reserved words are kept 0.
typedef struct ts_audit_common {
  uint32_t reserved0;
  uint32_t event_kind;
  const char *host;
  uint32_t outcome;  // 1 failed, 0 otherwise
  uint32_t creds;    // low 32 bits of the credentials handle
  const char *object;
  uint32_t reserved[11];
} ts_audit_common;

ts_audit_sink_t TSAuditAttachSink(const char *name, int flags, int options, unsigned *status);
ts_audit_event_t TSAuditEventStart(ts_audit_sink_t sink, int flags, int outcome, unsigned *status);
void TSAuditEventAddCommon(ts_audit_event_t event, const ts_audit_common *common, unsigned *status);
// Appends the formatted text, cut to limit - 1 characters, to the event's application data.
void TSAuditEventAddText(ts_audit_event_t event, unsigned *status, size_t limit, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Writes the event and releases it; *event becomes 0 either way. The audit file is opened as
// root's logs are (xfile_open_reclaiming): nothing planted under its name in a folder others
// may write takes the event. TS_AUDIT_S_WRITE_FAILED when the record is not wholly written.
void TSLogEventCommit(ts_audit_event_t *event, int flags, unsigned *status);
void TSAuditDetachSink(ts_audit_sink_t *sink, unsigned *status);

#ifdef __cplusplus
}
#endif
