// Mapping request 0x1001: certificate subject DN to user DN through the mapping library.
#include <string.h>

#include <memory>

#include "trace/tsxr_svc.h"
#include "tsxrd/Dispatcher.h"
#include "util/mapping/tsxr_map.h"

namespace {

// The library writes the user DN into a buffer of this size; one guard byte more keeps
// the text terminated whatever it writes.
#define USER_DN_BUFFER TSXR_MAP_USER_BUFSIZE

tsxr_u32 ztsxr_map_cert_get_user(const Frame &frame, ReplyBuffer *reply) {
  FrameArgs args(frame);
  const char *registry = nullptr, *extra1 = nullptr, *extra2 = nullptr, *cert_dn = nullptr;
  if (!args.next_text(&registry) || !args.next_text(&extra1) || !args.next_text(&extra2) || !args.next_text(&cert_dn))
    return TSXRD_BAD_FRAME;

  // A DN longer than any real one is refused before the directory is asked, and logged by its
  // length alone.
  if (cert_dn && strnlen(cert_dn, TSXRD_MAX_DN_LENGTH + 1) > TSXRD_MAX_DN_LENGTH) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, TSXR_XRD(237), "%d%d",
             static_cast<int>(strlen(cert_dn)), static_cast<int>(TSXRD_MAX_DN_LENGTH));
    tsxrd_write_reply(reply, ORSK_CMD_MAP_CERT_GET_USER, TSXR_MAP_INVALID_CERT_DN);
    return 0;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[USER_DN_BUFFER + 1]());
  if (!buffer) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, TSXRD_NO_MEMORY, "");
    return TSXRD_NO_MEMORY;
  }
  char *user = buffer.get();
  int reason = tsxrd_map_cert_get_user(registry, extra1, extra2, cert_dn, &user);
  if (reason != 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, TSXR_XRD(448), "%s%x", cert_dn ? cert_dn : "",
             static_cast<unsigned>(reason));
    tsxrd_write_reply(reply, ORSK_CMD_MAP_CERT_GET_USER, static_cast<tsxr_u32>(reason));
    return 0;
  }
  buffer[USER_DN_BUFFER] = '\0';
  const char *dn = user == buffer.get() ? buffer.get() : nullptr;
  ReplyArg result{dn, dn && dn[0] ? static_cast<tsxr_u32>(strlen(dn) + 1) : 0};
  tsxrd_write_reply(reply, ORSK_CMD_MAP_CERT_GET_USER, 0, &result, 1);
  return 0;
}

}  // namespace

tsxr_u32 ztsxr_map_handler(const Frame &frame, ReplyBuffer *reply) {
  if (frame.code() == ORSK_CMD_MAP_CERT_GET_USER) return ztsxr_map_cert_get_user(frame, reply);
  return tsxrd_invalid_command(frame.code());
}
