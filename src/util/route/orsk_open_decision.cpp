/*
 * Decides whether an open may go ahead and, for a privacy queue, gathers the recipients.
 * orsk_decide_open calls orsk_decide_access for output, then for input; both rounds share one
 * AznInfo, the audit flags and the credentials handle, so the second sees what the first left.
 * orsk_collect_recipients imports each recipient through the toolkit, which calls
 * orsk_recipient_cert_cb back for the certificate; the two sides meet in an OrskRecipientRequest.
 * A failed access check or recipient count goes through orsk_undecided_outcome, which keeps a
 * question that could not be asked apart from a refusal.
 */
#include "util/route/orsk_open_decision.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "trace/tsxr_svc.h"
#include "util/idup/orsk_credential.h"
#include "util/stubs/orsk_stubs.h"

namespace {

// Name given to a second import when the toolkit cannot decode the recipient's own; the
// certificate is still looked up by the recipient's DN.
const char kPlaceholderDn[] = "OU=ZENRO,O=Norvane,C=ZZ";
// At most this much of each recipient's DN goes into the list.
constexpr size_t kRecipientDnMax = 4096;
// Any one of these bits, browse included, makes the open ask for Get.
constexpr XRINT32 kInputOptions = XROO_INPUT_AS_Q_DEF | XROO_INPUT_SHARED | XROO_INPUT_EXCLUSIVE | XROO_BROWSE;

// A ';' between attributes of a DN becomes ','; an escaped one stays.
void commas_for_semicolons(std::string &dn) {
  // Starts at 1 so that dn[i - 1] exists, which leaves a leading ';' as it is. "CN=a;O=b" becomes
  // "CN=a,O=b", while "CN=a\;b" keeps its semicolon.
  for (size_t i = 1; i < dn.size(); ++i)
    if (dn[i] == ';' && dn[i - 1] != '\\') dn[i] = ',';
}

tsxr_u32 audit_access(const AznInfo &info, const char *qmgr, const char *queue, OrskAccess access, bool remote) {
  AuditRecord audit{};
  audit.creds = info.creds;
  audit.qmgr = qmgr;
  audit.queue = queue;
  audit.operation = (access == OrskAccess::Put ? AUDIT_OP_PUT : AUDIT_OP_GET) | AUDIT_KIND_DECISION;
  audit.decision = info.flags;
  audit.prot_level = remote ? 0 : info.qop;
  audit.pid = (tsxr_i32)getpid();
  return orsk_audit(&audit, remote ? AUDIT_ACTION_REMOTE_XROPEN : AUDIT_ACTION_XROPEN, 0);
}

}  // namespace

XRINT32 orsk_identity_outcome(tsxr_u32 credential_status) {
  return credential_status == ORSK_CREDENTIAL_UNDECIDED ? XRRC_RESOURCE_PROBLEM : 0;
}

XRINT32 orsk_undecided_outcome(tsxr_u32 status, XRINT32 otherwise) {
  return orsk_not_asked(status) ? XRRC_RESOURCE_PROBLEM : otherwise;
}

XRINT32 orsk_decide_access(const char *principal, const char *qmgr, const char *queue, OrskAccess access,
                           OrskOpener opener, tsxr_u32 *audit_flags, tsxr_i32 *creds, AznInfo *info) {
  const bool remote = opener == OrskOpener::ChannelAgent;
  char action[128] = {0};
  action[0] = static_cast<char>(access);
  // The second decision of an open reuses info, so the texts of the first are freed here. Clearing
  // both pointers keeps a later round from freeing the same text again if the check sets neither.
  free(info->object_name);
  free(info->aux_text);
  info->object_name = info->aux_text = nullptr;
  tsxr_u32 status = orsk_azn_check_azninfo(principal, qmgr, queue, action, info);
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1308), "%lx", (unsigned long)status);
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "authorization check failed: %s %s %s %s", principal, qmgr,
               queue, action);
    return orsk_undecided_outcome(status, XRRC_NOT_AUTHORIZED);
  }
  // A level of 0 leaves the flags as they came in, so a get decision without a level is audited by
  // the level the put decision before it set.
  if (info->audit_level != 0) *audit_flags = info->audit_level;
  // A handle handed out with an answer that ends the open goes back at once.
  const auto refuse = [info] {
    orsk_release_creds(info->creds);
    return XRRC_NOT_AUTHORIZED;
  };
  // An answer with both flags counts as denied, and so does one with neither.
  const bool permitted = (info->flags & AZN_FLAG_PERMITTED) && !(info->flags & AZN_FLAG_DENIED);
  const bool denied = !permitted;
  // The audit comes before the outcome is acted on, and a record that cannot be written refuses
  // even a permitted access.
  if (((*audit_flags & ORSK_AUDIT_PERMIT) && permitted) || ((*audit_flags & ORSK_AUDIT_DENY) && denied)) {
    tsxr_u32 audit = audit_access(*info, qmgr, queue, access, remote);
    if (audit != 0) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "write to audit record failed, error 0x %x",
                 (unsigned)audit);
      return refuse();
    }
  }
  if (denied) return refuse();
  if ((info->flags & AZN_FLAG_QOP) && (info->flags & AZN_FLAG_UNAUTH)) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1317), "");
    return refuse();
  }
  // The object keeps the handle of its latest decision; an earlier one (an open for output
  // and input asks twice) goes back.
  if (*creds != 0 && *creds != (tsxr_i32)info->creds) orsk_release_creds((tsxr_u64)(tsxr_i64)*creds);
  *creds = (tsxr_i32)info->creds;
  return 0;
}

XRINT32 orsk_decide_open(const char *principal, const char *qmgr, const char *queue, XRINT32 open_options,
                         OrskOpener opener, tsxr_u32 *audit_flags, tsxr_i32 *creds, AznInfo *info) {
  const struct {
    OrskAccess access;
    bool asked;
  } decisions[] = {{OrskAccess::Put, (open_options & XROO_OUTPUT) != 0},
                   {OrskAccess::Get, (open_options & kInputOptions) != 0}};
  // Options with neither output nor input ask nothing: the result is 0 and *creds stays as it was.
  for (const auto &decision : decisions) {
    if (!decision.asked) continue;
    if (XRINT32 refusal = orsk_decide_access(principal, qmgr, queue, decision.access, opener, audit_flags, creds, info))
      return refusal;
  }
  return 0;
}

namespace {

XRINT32 collect_recipients(veld_authenticator_t authenticator, const char *qmgr, const char *queue,
                           orsk::TargetInfoPtr *target_info, std::string *recipients) {
  OM_uint32 minor = 0;
  // The table's entries can be null, so the ones used below are checked before the first call.
  if (!orsk_idup_table.idup_alloc_target_info || !orsk_idup_table.trmveld_import_recipient_cert ||
      !orsk_idup_table.idup_add_name_set_member || !orsk_idup_table.gss_release_name) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1002), "%s%d", "Target_Info", 0);
    return XRRC_NOT_AUTHORIZED;
  }
  target_info->reset(orsk_idup_table.idup_alloc_target_info(&minor));
  if (!*target_info || minor != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1002), "%s%d", "Target_Info",
             (int)minor);
    return XRRC_NOT_AUTHORIZED;
  }
  (*target_info)->reserved2 = nullptr;
  tsxr_i32 count = 0;
  tsxr_u32 status = orsk_config_get_queue_recipients_number(qmgr, queue, &count);
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1404), "%s%lx", queue,
             (unsigned long)status);
    return orsk_undecided_outcome(status, XRRC_NOT_AUTHORIZED);
  }
  if (count <= 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1405), "%s", queue);
    return XRRC_NOT_AUTHORIZED;
  }
  recipients->clear();
  int added = 0;
  for (tsxr_i32 index = 0; index < count; ++index) {
    std::optional<std::string> name;
    // A recipient whose name cannot be had is skipped, whereas one that fails to import ends the
    // collection. With a count of 3 and no name at index 1, two are added.
    if (orsk_config_get_queue_recipient_name(qmgr, queue, index, &name) != 0 || !name) {
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "no recipient %d for queue %s", (int)index, queue);
      continue;
    }
    std::string dn = name->substr(0, kRecipientDnMax);
    commas_for_semicolons(dn);
    *recipients += dn;
    *recipients += '\n';

    // Points into dn, so dn must not change until the imports are over. The length leaves out the
    // terminating zero, but c_str() supplies one, and the callback relies on it when it reads the
    // value as a C string.
    gss_buffer_desc dn_buffer{(OM_uint32)dn.size(), const_cast<char *>(dn.c_str())};
    OrskRecipientRequest request{0, &dn_buffer, nullptr};
    gss_name_t imported = nullptr;
    OM_uint32 rc = orsk_idup_table.trmveld_import_recipient_cert(authenticator, &dn_buffer, nullptr, &request,
                                                                 orsk_recipient_cert_cb, &imported);
    // Tried again only if the toolkit failed to decode the name before it asked for a certificate.
    // request.dn still points to the real DN, so the callback fetches this recipient's certificate
    // and not one for the placeholder.
    if (rc == VELD_R_DECODING && !request.called) {
      gss_buffer_desc placeholder{(OM_uint32)strlen(kPlaceholderDn), const_cast<char *>(kPlaceholderDn)};
      rc = orsk_idup_table.trmveld_import_recipient_cert(authenticator, &placeholder, nullptr, &request,
                                                         orsk_recipient_cert_cb, &imported);
    }
    // Freed once for both attempts and before rc is looked at, so the error return below does not
    // leak it.
    free(request.cert);
    if (rc != 0) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1415), "%s%d", dn.c_str(), (int)rc);
      return XRRC_NOT_AUTHORIZED;
    }
    orsk::NamePtr owned_name(imported);
    OM_uint32 major = orsk_idup_table.idup_add_name_set_member(&minor, imported, (*target_info)->targ_names);
    if (major != GSS_S_COMPLETE) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1408), "%d%d", (int)major,
               (int)minor);
      return XRRC_NOT_AUTHORIZED;
    }
    ++added;
  }
  // Reached when the count was positive but every name was skipped.
  if (added == 0) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Recipient list is empty!");
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1405), "%s", queue);
    return XRRC_NOT_AUTHORIZED;
  }
  return 0;
}

}  // namespace

XRINT32 orsk_collect_recipients(veld_authenticator_t authenticator, const char *qmgr, const char *queue,
                                orsk::TargetInfoPtr *target_info, std::string *recipients) {
  // The strings built for each recipient can throw; running out of memory becomes a reason code
  // here, so the caller need not handle that exception.
  try {
    return collect_recipients(authenticator, qmgr, queue, target_info, recipients);
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
    return XRRC_RESOURCE_PROBLEM;
  }
}

// Returns 0 even when it has no certificate to give: *cert then stays null and *cert_length 0.
// called is set before anything can fail, so a decoding error that follows a lookup does not lead
// to the placeholder import.
int orsk_recipient_cert_cb(void *context, veld_authenticator_t, gss_buffer_t, void *, unsigned char **cert,
                           OM_uint32 *cert_length) {
  OrskRecipientRequest *request = static_cast<OrskRecipientRequest *>(context);
  request->called = 1;
  *cert = nullptr;
  *cert_length = 0;
  const char *dn = static_cast<const char *>(request->dn->value);
  std::vector<unsigned char> der;
  if (orsk_config_get_user_cert(dn, nullptr, nullptr, &der) != 0 || der.empty()) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1,
               "Failed to get certificate for %s from LDAP.Check daemon's log for error.", dn ? dn : "");
    return 0;
  }
  // The toolkit takes the certificate as a C buffer, which the request frees.
  unsigned char *bytes = static_cast<unsigned char *>(malloc(der.size()));
  if (!bytes) return 0;
  memcpy(bytes, der.data(), der.size());
  const tsxr_u32 length = static_cast<tsxr_u32>(der.size());
  // If the toolkit asks twice within one request, the earlier copy is freed here, and the request
  // owns only the latest.
  free(request->cert);
  request->cert = bytes;
  *cert = bytes;
  *cert_length = length;
  return 0;
}
