/*
 * Turns an outgoing message into its protected form and later gives the caller's own buffer back.
 * The put walks the leading headers, fills a protection header, has the toolkit sign or encrypt
 * the body, and builds a new message of leading headers, protection header, token and one pad
 * byte. The put record then owns that message and the protect options. The restore must run while
 * the caller's buffer and descriptor still exist; the options are released by a separate call.
 */
#include "util/protect/orsk_protect.h"

#include <stdint.h>
#include <string.h>

#include "common/tsxr_fixed_name.h"
#include "common/tsxr_proto.h"
#include "trace/tsxr_svc.h"
#include "util/idup/orsk_owned.h"
#include "util/protect/orsk_fields.h"
#include "util/xr/orsk_util.h"

namespace {

// The pointer is cleared even when the release fails or its entry is absent, so a second call does
// nothing.
void release_options(idup_se_protect_options **options) {
  if (!*options) return;
  OM_uint32 minor = 0;
  if (!orsk_idup_table.idup_se_release_protect_options ||
      orsk_idup_table.idup_se_release_protect_options(&minor, options) != GSS_S_COMPLETE)
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_WARNING, TSXR_XRM(1003), "%s%d", "prot_options",
             (int)minor);
  *options = nullptr;
}

// Protect options owned until the put record takes them; a failed release is logged.
struct OptionsRelease {
  void operator()(idup_se_protect_options *options) const { release_options(&options); }
};
using OptionsPtr = std::unique_ptr<idup_se_protect_options, OptionsRelease>;

tsxr_i32 prot_type_of(tsxr_i32 level) {
  switch (level) {
    case ORSK_PROT_LEVEL_NONE:
      return ORSKH_PROT_NONE;
    case ORSK_PROT_LEVEL_INTEGRITY:
      return ORSKH_PROT_INTEGRITY;
    case ORSK_PROT_LEVEL_PRIVACY:
      return ORSKH_PROT_PRIVACY;
    default:
      // No header value is negative for a known level, so the put can refuse an unknown one by its
      // sign.
      return -1;
  }
}

// DynamicQueue and its model when the reply-to queue is a dynamic queue of this process on
// this queue manager (a blank reply-to queue manager is this one). Names compare as cut at
// their first blank, whether the fields are blank- or NUL-padded.
void note_reply_to(const char *qmgr_name, const XRMD *md, ORSKH *header) {
  const std::string_view reply_qmgr = tsxr_fixed_name(md->ReplyToQMgr, XR_NAME_LENGTH);
  if (!reply_qmgr.empty() && reply_qmgr != qmgr_name) return;
  // The extra byte ends a name that fills its whole field, which need not hold a NUL itself.
  char queue[XR_NAME_LENGTH + 1] = {0}, model[XR_NAME_LENGTH + 1] = {0};
  memcpy(queue, md->ReplyToQ, XR_NAME_LENGTH);
  if (orsk_util_dynq_find(qmgr_name, queue, model) != 0) return;
  header->DynamicQueue = 1;
  memcpy(header->DynamicQueueInfo, model, ORSKH_DYNQ_INFO_LENGTH);  // NUL-padded
}

}  // namespace

XRINT32 orsk_protect_put(const OrskProtectRequest *request, XRMD *md, XRINT32 *buffer_length, void **buffer,
                         OrskProtectedPut *put) {
  const OrskProtectRequest &q = *request;
  unsigned char *data = static_cast<unsigned char *>(*buffer);
  OrskHeaderChain chain;
  tsxr_i32 format_ccsid = 0;
  char data_format[XR_FORMAT_LENGTH];
  XRINT32 reason = 0;
  if (orsk_walk_headers(q.hconn, q.qmgr_ccsid, md, data, *buffer_length, &chain, &format_ccsid, data_format, 0, nullptr,
                        &reason) != 0)
    return reason;

  ORSKH header;
  // DynamicQueue, its model and Flag are set only in some cases below; zero is their value in the
  // others.
  memset(&header, 0, sizeof header);
  memcpy(header.StructID, ORSKH_STRUCT_ID, ORSKH_STRUCT_ID_LENGTH);
  header.MajorVersion = ORSKH_MAJOR_VERSION;
  header.MinorVersion = ORSKH_MINOR_VERSION;
  header.HeaderEncoding = ORSKH_ENCODING;
  header.HeaderSize = ORSKH_SIZE;
  header.DataOffset = ORSKH_SIZE;
  header.HeaderCCSID = q.qmgr_ccsid;
  header.OrigSize = chain.data_length;
  memcpy(header.OrigFormat, data_format, ORSKH_FORMAT_LENGTH);
  header.ProtType = prot_type_of(q.prot_level);
  if (header.ProtType < 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1403), "%d%s", (int)q.prot_level,
             q.queue);
    return XRRC_NOT_AUTHORIZED;
  }
  note_reply_to(q.qmgr_name, md, &header);
  // An unknown level has been refused by now, even for a put in clear. Here the buffer and
  // put->message stay untouched, so the restore does nothing provided the caller started the
  // record with a null message.
  if (q.in_clear || q.prot_level == ORSK_PROT_LEVEL_NONE) {
    memcpy(put->saved_format, chain.format, XR_FORMAT_LENGTH);
    return 0;
  }

  OM_uint32 minor = 0;
  OptionsPtr options(
      orsk_idup_table.idup_se_alloc_protect_options ? orsk_idup_table.idup_se_alloc_protect_options(&minor) : nullptr);
  if (!options || minor != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1002), "%s%d", "IDUP_Protect_Options",
             (int)minor);
    return XRRC_NOT_AUTHORIZED;
  }
  // Only integrity and privacy get this far, so whatever is not integrity is signed and encrypted.
  options->protection_service =
      q.prot_level == ORSK_PROT_LEVEL_INTEGRITY ? IDUP_SERVICE_SIGN : IDUP_SERVICE_SIGN_AND_ENCRYPT;
  options->sign_qop = (OM_uint32)q.sig_alg;
  options->enc_qop = (OM_uint32)q.enc_alg;

  gss_buffer_desc input{(OM_uint32)chain.data_length, chain.data};
  // With no body the protection header itself becomes the input. OrigSize and Flag must be final
  // before the binding is computed, since it covers both.
  if (chain.data_length == 0) {
    header.OrigSize = ORSKH_SIZE;
    header.Flag = ORSKH_FLAG_EMPTY_BODY;
    input.length = ORSKH_SIZE;
    input.value = &header;
  }
  // The header's trusted fields are signed with the data, so that no reader takes a changed one.
  unsigned char binding[ORSK_BINDING_LENGTH];
  XRINT32 bind_reason = orsk_header_binding(q.hconn, &header, binding);
  if (bind_reason != 0) return bind_reason;
  options->bound_data = {ORSK_BINDING_LENGTH, binding};
  orsk::ToolkitBuffer token;
  tsxr_i32 pki_system = ORSK_PKI_VELD;
  // Without an environment the toolkit is not called, and the put fails along the same path as a
  // toolkit error.
  OM_uint32 major = q.env ? orsk_idup_se_singlebuffer_protect(&pki_system, q.env, options.get(), q.target_info, &input,
                                                              0, &minor, token.get(), nullptr)
                          : GSS_S_NO_CRED;
  // The binding is a local array and the options outlive this call in the put record, so the
  // pointer to it must go.
  options->bound_data = {0, nullptr};
  if (major != GSS_S_COMPLETE) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "protect failed (%u/%u) for queue %s on %s", (unsigned)major,
               (unsigned)minor, q.queue, q.resolved_qmgr);
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1410), "%d%d", (int)major, (int)minor);
    return XRRC_NOT_AUTHORIZED;
  }

  char blank_format[XR_FORMAT_LENGTH];
  memcpy(blank_format, XRFMT_NONE, XR_FORMAT_LENGTH);
  // The format field may be in another character set than the queue manager's: a blank is 0x20 in
  // ASCII but 0x40 in EBCDIC.
  if (format_ccsid != q.qmgr_ccsid) {
    XRINT32 rc = orsk_xr_convert(q.hconn, q.qmgr_ccsid, XRFMT_NONE, XR_FORMAT_LENGTH, format_ccsid, blank_format);
    if (rc != 0) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "XRXCNVC on format string failed");
      return rc;
    }
  }

  const size_t header_bytes = data ? (size_t)(chain.data - data) : 0;
  // For example, 100 bytes of leading headers and a 500-byte token give 601 bytes plus ORSKH_SIZE.
  const size_t total = header_bytes + ORSKH_SIZE + token->length + 1;
  // The length goes back as a signed 32-bit number, so a larger total is treated like a failed
  // allocation.
  orsk::MallocPtr<unsigned char> message(total <= (size_t)INT32_MAX ? static_cast<unsigned char *>(malloc(total))
                                                                    : nullptr);
  if (!message) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
    return XRRC_RESOURCE_PROBLEM;
  }
  // Nothing can fail from here on, so an earlier error leaves the format field as it was. It is
  // blanked before the headers are copied, so that the copy carries the blank when the field lies
  // inside them.
  memcpy(put->saved_format, chain.format, XR_FORMAT_LENGTH);
  memcpy(chain.format, blank_format, XR_FORMAT_LENGTH);
  unsigned char *at = message.get();
  if (header_bytes) memcpy(at, data, header_bytes);
  memcpy(at + header_bytes, &header, ORSKH_SIZE);
  memcpy(at + header_bytes + ORSKH_SIZE, token->value, token->length);
  at[total - 1] = 0;  // the pad byte

  put->caller_buffer = *buffer;
  put->caller_length = *buffer_length;
  put->format_field = chain.format;
  put->message = message.release();
  put->options = options.release();
  *buffer = put->message;
  *buffer_length = (XRINT32)total;
  return 0;
}

// A null message marks a put that was not protected or is already restored. The format returns as
// its saved bytes, with no conversion.
void orsk_protect_put_restore(OrskProtectedPut *put, XRINT32 *buffer_length, void **buffer) {
  if (!put->message) return;
  free(put->message);
  put->message = nullptr;
  *buffer = put->caller_buffer;
  *buffer_length = put->caller_length;
  memcpy(put->format_field, put->saved_format, XR_FORMAT_LENGTH);
}

void orsk_protect_release_options(OrskProtectedPut *put) { release_options(&put->options); }
