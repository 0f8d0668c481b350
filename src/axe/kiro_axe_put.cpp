// Put hooks: the caller's data is replaced by its protected form (caller's headers in
// clear, ORSKH, token, pad byte) for the middleware's put, and given back afterwards.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "kiro_axe.h"
#include "orsk_idup.h"
#include "orsk_owned.h"
#include "orsk_stubs.h"
#include "orsk_util.h"
#include "tsxr_svc.h"

namespace {

void release_options(idup_se_protect_options **options) {
  if (!*options) return;
  OM_uint32 minor = 0;
  if (!orsk_idup_table.idup_se_release_protect_options ||
      orsk_idup_table.idup_se_release_protect_options(&minor, options) != GSS_S_COMPLETE)
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_WARNING, TSXR_XRM(1003), "%s%d", "prot_options",
             (int)minor);
  *options = nullptr;
}

// Protect options owned until the record takes them; a failed release is logged.
struct OptionsRelease {
  void operator()(idup_se_protect_options *options) const { release_options(&options); }
};
using OptionsPtr = std::unique_ptr<idup_se_protect_options, OptionsRelease>;

tsxr_i32 prot_type_of(tsxr_i32 level) {
  switch (level) {
    case ORSK_PROT_LEVEL_NONE: return ORSKH_PROT_NONE;
    case ORSK_PROT_LEVEL_INTEGRITY: return ORSKH_PROT_INTEGRITY;
    case ORSK_PROT_LEVEL_PRIVACY: return ORSKH_PROT_PRIVACY;
    default: return -1;
  }
}

// DynamicQueue and its model when the reply-to queue is a dynamic queue of this process on
// this queue manager (a blank reply-to queue manager is this one). Names compare as cut at
// their first blank, whether the fields are blank- or NUL-padded.
void note_reply_to(const AxeConnState *state, const XRMD *md, ORSKH *header) {
  char *reply_qmgr = kiro_axe_dup_fixed_field(md->ReplyToQMgr, XR_NAME_LENGTH);
  const bool here = reply_qmgr && (!reply_qmgr[0] || strcmp(reply_qmgr, state->qmgr_name) == 0);
  free(reply_qmgr);
  if (!here) return;
  char queue[XR_NAME_LENGTH + 1] = {0}, model[XR_NAME_LENGTH + 1] = {0};
  memcpy(queue, md->ReplyToQ, XR_NAME_LENGTH);
  if (orsk_util_dynq_find(state->qmgr_name, queue, model) != 0) return;
  header->DynamicQueue = 1;
  memcpy(header->DynamicQueueInfo, model, ORSKH_DYNQ_INFO_LENGTH);  // NUL-padded
}

// Protects the message of a put on a protected queue; 0 or the refusal's reason.
XRINT32 protect(AxeConnState *state, AxeObjectRecord *record, XRHCONN hconn, XRMD *md,
                XRINT32 *pBufferLength, void **ppBuffer, bool channel_agent) {
  unsigned char *data = static_cast<unsigned char *>(*ppBuffer);
  HeaderChainInfo chain;
  tsxr_i32 format_ccsid = 0;
  char data_format[XR_FORMAT_LENGTH];
  XRINT32 reason = 0;
  if (kiro_axe_walk_headers(hconn, state->qmgr_ccsid, md, data, *pBufferLength, &chain, &format_ccsid, data_format,
                            0, nullptr, &reason) != 0)
    return reason;

  ORSKH header;
  memset(&header, 0, sizeof header);
  memcpy(header.StructID, ORSKH_STRUCT_ID, ORSKH_STRUCT_ID_LENGTH);
  header.MajorVersion = ORSKH_MAJOR_VERSION;
  header.MinorVersion = ORSKH_MINOR_VERSION;
  header.HeaderEncoding = ORSKH_ENCODING;
  header.HeaderSize = ORSKH_SIZE;
  header.DataOffset = ORSKH_SIZE;
  header.HeaderCCSID = state->qmgr_ccsid;
  header.OrigSize = chain.data_length;
  memcpy(header.OrigFormat, data_format, ORSKH_FORMAT_LENGTH);
  header.ProtType = prot_type_of(record->prot_level);
  if (header.ProtType < 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1403), "%d%s", (int)record->prot_level,
             record->name);
    return KIRO_AXE_RC_NOT_AUTHORIZED;
  }
  note_reply_to(state, md, &header);
  if (channel_agent || record->prot_level == ORSK_PROT_LEVEL_NONE) {
    memcpy(state->saved_format, chain.format, XR_FORMAT_LENGTH);
    return 0;
  }

  const PkiContext *pki = kiro_axe_pki();
  OM_uint32 minor = 0;
  OptionsPtr options(
      orsk_idup_table.idup_se_alloc_protect_options ? orsk_idup_table.idup_se_alloc_protect_options(&minor) : nullptr);
  if (!options || minor != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1002), "%s%d", "IDUP_Protect_Options",
             (int)minor);
    return KIRO_AXE_RC_NOT_AUTHORIZED;
  }
  options->protection_service =
      record->prot_level == ORSK_PROT_LEVEL_INTEGRITY ? IDUP_SERVICE_SIGN : IDUP_SERVICE_SIGN_AND_ENCRYPT;
  options->sign_qop = (OM_uint32)record->sig_alg;
  options->enc_qop = (OM_uint32)record->enc_alg;

  gss_buffer_desc input{(OM_uint32)chain.data_length, chain.data};
  if (chain.data_length == 0) {
    header.OrigSize = ORSKH_SIZE;
    header.Flag = ORSKH_FLAG_EMPTY_BODY;
    input.length = ORSKH_SIZE;
    input.value = &header;
  }
  // The header's trusted fields are signed with the data, so that no reader takes a changed one.
  unsigned char binding[KIRO_AXE_BINDING_LENGTH];
  XRINT32 bind_reason = kiro_axe_header_binding(hconn, &header, binding);
  if (bind_reason != 0) return bind_reason;
  options->bound_data = {KIRO_AXE_BINDING_LENGTH, binding};
  orsk::ToolkitBuffer token;
  tsxr_i32 pki_system = ORSK_PKI_VELD;
  OM_uint32 major = pki ? orsk_idup_se_singlebuffer_protect(&pki_system, pki->env, options.get(), record->target_info,
                                                            &input, 0, &minor, token.get(), nullptr)
                        : GSS_S_NO_CRED;
  options->bound_data = {0, nullptr};
  if (major != GSS_S_COMPLETE) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "protect failed (%u/%u) for queue %s on %s",
               (unsigned)major, (unsigned)minor, record->name, record->resolved_qmgr);
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1410), "%d%d", (int)major, (int)minor);
    return KIRO_AXE_RC_NOT_AUTHORIZED;
  }

  char blank_format[XR_FORMAT_LENGTH];
  memcpy(blank_format, XRFMT_NONE, XR_FORMAT_LENGTH);
  if (format_ccsid != state->qmgr_ccsid) {
    XRINT32 rc = kiro_axe_convert(hconn, state->qmgr_ccsid, XRFMT_NONE, XR_FORMAT_LENGTH, format_ccsid, blank_format);
    if (rc != 0) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "XRXCNVC on format string failed");
      return rc;
    }
  }

  const size_t header_bytes = data ? (size_t)(chain.data - data) : 0;
  const size_t total = header_bytes + ORSKH_SIZE + token->length + 1;
  unsigned char *message = static_cast<unsigned char *>(malloc(total));
  if (!message || total > (size_t)INT32_MAX) {
    free(message);
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
    return KIRO_AXE_RC_RESOURCE;
  }
  memcpy(state->saved_format, chain.format, XR_FORMAT_LENGTH);
  memcpy(chain.format, blank_format, XR_FORMAT_LENGTH);
  if (header_bytes) memcpy(message, data, header_bytes);
  memcpy(message + header_bytes, &header, ORSKH_SIZE);
  memcpy(message + header_bytes + ORSKH_SIZE, token->value, token->length);
  message[total - 1] = 0;
  token.reset();

  state->saved_buffer_length = *pBufferLength;
  state->saved_buffer = *ppBuffer;
  state->protected_message = message;
  *ppBuffer = message;
  *pBufferLength = (XRINT32)total;
  state->chain = chain;
  state->prot_options = options.release();
  return 0;
}

}  // namespace

void kiro_axe_put_before(XrExitParms *parms, XrExitContext *ctx, XRHCONN *pHconn, XRHOBJ *pHobj, XRMD **ppMsgDesc,
                         XrPutMsgOptions **, XRINT32 *pBufferLength, void **ppBuffer, XRINT32 *cc, XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (!kiro_axe_control_applies(parms, ctx)) {
    if (state) state->before_failed = 0;
    return;
  }
  if (!state) {
    kiro_axe_refuse(parms, state, cc, rc, KIRO_AXE_RC_UNEXPECTED);
    return;
  }
  state->before_failed = 1;
  state->current = nullptr;
  AxeObjectRecord *record = nullptr;
  if (kiro_axe_find_object(state, pHobj ? *pHobj : XRHO_UNUSABLE_HOBJ, &record) != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1400), "%lx", 1ul);
    kiro_axe_refuse(parms, state, cc, rc, KIRO_AXE_RC_HOBJ);
    return;
  }
  state->current = record;
  if (record->unprotected) {
    state->before_failed = 0;
    return;
  }
  if (*pBufferLength < 0) {
    kiro_axe_refuse(parms, state, cc, rc, KIRO_AXE_RC_BUFFER_LENGTH);
    return;
  }
  // The hooks run before the middleware checks the call; without a descriptor there is
  // nothing to protect.
  if (!ppMsgDesc || !*ppMsgDesc) {
    kiro_axe_refuse(parms, state, cc, rc, XRRC_MD_ERROR);
    return;
  }
  XRINT32 refusal = protect(state, record, pHconn ? *pHconn : XRHC_UNUSABLE_HCONN, *ppMsgDesc, pBufferLength,
                            ppBuffer, kiro_axe_is_channel_agent(state, ctx));
  if (refusal) {
    state->current = nullptr;
    kiro_axe_refuse(parms, state, cc, rc, refusal);
    return;
  }
  state->before_failed = 0;
}

void kiro_axe_put_after(XrExitParms *parms, XrExitContext *ctx, XRHCONN *, XRHOBJ *, XRMD **ppMsgDesc,
                        XrPutMsgOptions **ppPmo, XRINT32 *pBufferLength, void **ppBuffer, XRINT32 *cc, XRINT32 *rc) {
  AxeConnState *state = kiro_axe_state(parms);
  if (!state) return;
  if (state->before_failed) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 3,
               "Error in kiro_axe_put_before detected, skipping kiro_axe_put_after");
    state->before_failed = 0;
    return;
  }
  if (kiro_axe_control_applies(parms, ctx) && state->current) {
    AxeObjectRecord *record = state->current;
    state->current = nullptr;
    const bool channel_agent = kiro_axe_is_channel_agent(state, ctx);
    const bool in_clear = record->unprotected || record->prot_level == ORSK_PROT_LEVEL_NONE || channel_agent;
    XRMD *md = ppMsgDesc ? *ppMsgDesc : nullptr;
    if (!in_clear && state->protected_message) {
      free(state->protected_message);
      state->protected_message = nullptr;
      *ppBuffer = state->saved_buffer;
      *pBufferLength = state->saved_buffer_length;
      memcpy(state->chain.format, state->saved_format, XR_FORMAT_LENGTH);
    }
    if (*cc == XRCC_FAILED) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "put failed with reason %d on queue %s of %s", (int)*rc,
                 record->name ? record->name : "", record->resolved_qmgr ? record->resolved_qmgr : "");
    } else if (!in_clear || channel_agent || !record->unprotected) {
      const tsxr_u32 message = in_clear ? TSXR_XRM(1412)
                               : record->prot_level == ORSK_PROT_LEVEL_INTEGRITY ? TSXR_XRM(1413)
                                                                                 : TSXR_XRM(1414);
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_INFO, message, "%s", record->name);
      if (record->audit_flags & ORSK_AUDIT_SUCCESS) {
        const char *format = record->unprotected && md ? md->Format : state->saved_format;
        tsxr_u32 status = kiro_axe_audit_put(record, state, state->prot_options, md, ppPmo ? *ppPmo : nullptr,
                                             format, *cc, *rc);
        if (status != 0) {
          TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "write to audit record failed, error 0x %x",
                     (unsigned)status);
          TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRPUT, TSXR_SEV_ERROR, TSXR_XRM(1411), "%lx",
                   (unsigned long)status);
          // The message is on the queue: a warning, so the caller does not put it again.
          *cc = XRCC_WARNING;
          *rc = KIRO_AXE_RC_NOT_AUTHORIZED;
        }
      }
    }
  }
  release_options(&state->prot_options);
}
