// The audit interface: events collected in memory and appended to the audit file with one
// write each, so records of concurrent threads and processes do not interleave.
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "accessmgr/tsaudit.h"
#include "handle_table.h"
#include "runtime.h"
#include "xfile.h"

namespace am {
namespace {

struct Sink {
  std::string name;
};

// One record being built. sink, file and outcome are set before the handle is given out; mu guards
// common and data, which several threads may add to.
struct Event {
  std::mutex mu;
  std::string sink, file;
  int outcome = 0;
  std::string common;
  std::string data;
};

HandleTable<Sink> g_sinks;
HandleTable<Event> g_events;

// Callers may pass a null status when they do not want the result.
void set(unsigned *status, unsigned v) {
  if (status) *status = v;
}

// Makes text fit between double quotes: a<b becomes a&lt;b, and a line feed becomes &#10; so the
// attribute stays on one line. A null pointer is written as (null).
std::string escape_attr(const char *text) {
  std::string out;
  for (const char *p = text ? text : "(null)"; *p; ++p) {
    switch (*p) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "&#10;";
        break;
      default:
        out += *p;
    }
  }
  return out;
}

bool auditing_off(const std::string &file) { return file.empty() || strcasecmp(file.c_str(), "no") == 0; }

}  // namespace
}  // namespace am

using namespace am;

extern "C" {

ts_audit_sink_t TSAuditAttachSink(const char *name, int, int, unsigned *status) {
  if (!current_runtime()) {
    set(status, TS_AUDIT_S_NOT_INITIALIZED);
    return 0;
  }
  if (!name || !*name) {
    set(status, TS_AUDIT_S_INVALID_ARGUMENT);
    return 0;
  }
  set(status, TS_AUDIT_S_OK);
  return g_sinks.add(std::make_shared<Sink>(Sink{name}));
}

// With auditing off the result is 0 although the status is OK, so callers must tell failure by the
// status, not by the handle. The sink's name and the file path are copied, so the event no longer
// depends on the sink or the runtime.
ts_audit_event_t TSAuditEventStart(ts_audit_sink_t sink, int, int outcome, unsigned *status) {
  auto s = g_sinks.get(sink);
  if (!s) {
    set(status, TS_AUDIT_S_INVALID_HANDLE);
    return 0;
  }
  auto rt = current_runtime();
  if (!rt) {
    set(status, TS_AUDIT_S_NOT_INITIALIZED);
    return 0;
  }
  set(status, TS_AUDIT_S_OK);
  if (auditing_off(rt->settings.audit_log)) return 0;
  auto ev = std::make_shared<Event>();
  ev->sink = s->name;
  ev->file = rt->settings.audit_log;
  ev->outcome = outcome;
  return g_events.add(std::move(ev));
}

void TSAuditEventAddCommon(ts_audit_event_t event, const ts_audit_common *common, unsigned *status) {
  auto ev = g_events.get(event);
  if (!ev) return set(status, TS_AUDIT_S_INVALID_HANDLE);
  if (!common) return set(status, TS_AUDIT_S_INVALID_ARGUMENT);
  std::lock_guard<std::mutex> lock(ev->mu);
  // Replaces what an earlier call set. Its outcome takes the place of the one given at the start,
  // since the commit writes only one of them.
  ev->common = " kind=\"" + std::to_string(common->event_kind) + "\" host=\"" + escape_attr(common->host) +
               "\" outcome=\"" + std::to_string(common->outcome) + "\" creds=\"" + std::to_string(common->creds) +
               "\" object=\"" + escape_attr(common->object) + "\"";
  set(status, TS_AUDIT_S_OK);
}

void TSAuditEventAddText(ts_audit_event_t event, unsigned *status, size_t limit, const char *format, ...) {
  auto ev = g_events.get(event);
  if (!ev) return set(status, TS_AUDIT_S_INVALID_HANDLE);
  if (!format || limit == 0) return set(status, TS_AUDIT_S_INVALID_ARGUMENT);
  // limit counts the closing NUL: with limit 5, "abcdef" is cut to "abcd" and the call still
  // succeeds. Formatting is done before the lock is taken.
  std::vector<char> buf(limit);
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf.data(), limit, format, ap);
  va_end(ap);
  if (n < 0) return set(status, TS_AUDIT_S_INVALID_ARGUMENT);
  std::lock_guard<std::mutex> lock(ev->mu);
  ev->data += buf.data();
  set(status, TS_AUDIT_S_OK);
}

void TSLogEventCommit(ts_audit_event_t *event, int, unsigned *status) {
  if (!event) return set(status, TS_AUDIT_S_INVALID_ARGUMENT);
  auto ev = g_events.get(*event);
  // The handle is given up before anything can fail, so a failed commit cannot be repeated with
  // it; ev keeps the event alive until the record is written.
  g_events.remove(*event);
  *event = 0;
  if (!ev) return set(status, TS_AUDIT_S_INVALID_HANDLE);
  // The UTC time takes 20 characters and a NUL.
  char when[32];
  time_t now = time(nullptr);
  struct tm tm;
  strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&now, &tm));
  std::string record;
  {
    std::lock_guard<std::mutex> lock(ev->mu);
    // The data starts on its own line and gets a line feed only if it lacks one, so the closing
    // tag starts a line as well.
    record = "<event sink=\"" + escape_attr(ev->sink.c_str()) + "\" time=\"" + when + "\" pid=\"" +
             std::to_string(getpid()) + "\"" +
             (ev->common.empty() ? " outcome=\"" + std::to_string(ev->outcome) + "\"" : ev->common) + ">\n" + ev->data +
             (ev->data.empty() || ev->data.back() == '\n' ? "" : "\n") + "</event>\n";
  }
  // The trail's folder may be one that applications write: it is opened as root's logs are,
  // never through what another user planted under its name.
  int fd = xfile_open_reclaiming(ev->file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640);
  if (fd < 0) return set(status, TS_AUDIT_S_WRITE_FAILED);
  ssize_t written;
  // Repeated only when interrupted before any byte was written. A short write is not continued, as
  // the rest could land behind another process's record; it is reported as failed below.
  do {
    written = ::write(fd, record.data(), record.size());
  } while (written < 0 && errno == EINTR);
  // A record not wholly on its way to the trail is a failed commit.
  const bool closed = ::close(fd) == 0;
  set(status, closed && written == static_cast<ssize_t>(record.size()) ? TS_AUDIT_S_OK : TS_AUDIT_S_WRITE_FAILED);
}

// Events already started from the sink can still be committed, as they hold their own copy of its
// name.
void TSAuditDetachSink(ts_audit_sink_t *sink, unsigned *status) {
  if (!sink || !g_sinks.remove(*sink)) return set(status, TS_AUDIT_S_INVALID_HANDLE);
  *sink = 0;
  set(status, TS_AUDIT_S_OK);
}

}  // extern "C"
