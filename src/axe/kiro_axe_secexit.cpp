// Channel security exit: maps an SSL channel's peer to a user through the daemon, asks
// whether that user may connect to the queue manager, audits, and admits or ends the
// channel. The admitted user waits in the thread's identity key for the API hooks.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "axe/kiro_axe.h"
#include "axe/kiro_axe_secexit.h"
#include "axe/kiro_axe_secexit_dn.h"
#include "common/tsxr_fixed_name.h"
#include "trace/tsxr_dsp.h"
#include "trace/tsxr_msgs.h"
#include "trace/tsxr_svc.h"
#include "util/get/orsk_get_engine.h"
#include "util/idup/orsk_owned.h"
#include "util/stubs/orsk_stubs.h"
#include "util/version/tsxr_version.h"

namespace {

// Serves the trace line in securityExit. A reason without a row is traced as <unknown> and is
// handled no differently for it.
const KiroSecexitReasonName kReasonNames[] = {
    {XRXR_INIT, "XRXR_INIT"},
    {XRXR_TERM, "XRXR_TERM"},
    {XRXR_MSG, "XRXR_MSG"},
    {XRXR_XMIT, "XRXR_XMIT"},
    {XRXR_SEC_MSG, "XRXR_SEC_MSG"},
    {XRXR_INIT_SEC, "XRXR_INIT_SEC"},
    {XRXR_RETRY, "XRXR_RETRY"},
    {XRXR_AUTO_CLUSSDR, "XRXR_AUTO_CLUSSDR"},
    {XRXR_AUTO_RECEIVER, "XRXR_AUTO_RECEIVER"},
    {XRXR_AUTO_SVRCONN, "XRXR_AUTO_SVRCONN"},
    {XRXR_AUTO_CLUSRCVR, "XRXR_AUTO_CLUSRCVR"},
};

// One attribute keyword and its replacement. The '=' and the value behind it are kept as they are.
struct AttrRename {
  const char *long_name;
  const char *short_name;
};

// Tried in this order; the first whose long name is followed by '=' wins.
const AttrRename kRenames[] = {
    {"countryName", "c"},
    {"OID.2.5.4.6", "c"},
    {"localityName", "l"},
    {"OID.2.5.4.7", "l"},
    {"postalCode", "pc"},
    {"OID.2.5.4.17", "pc"},
    {"s", "st"},
    {"StateOrProvince", "st"},
    {"OID.2.5.4.8", "st"},
    {"str", "street"},
    {"streetAddress", "street"},
    {"OID.2.5.4.9", "street"},
    {"organizationname", "o"},
    {"organisationname", "o"},
    {"OID.2.5.4.10", "o"},
    {"organizationalUnitName", "ou"},
    {"organisationalUnitName", "ou"},
    {"OID.2.5.4.11", "ou"},
    {"commonName", "cn"},
    {"OID.2.5.4.3", "cn"},
    {"emailAddress", "mail"},
    {"email", "mail"},
    {"e", "mail"},
    {"OID.1.2.840.113549.1.9.1", "mail"},
};

// Level below which the middleware hands over peer names in its old form.
const XrVersion kRewriteBelow = {5, 3, 0, 10};

const tsxr_u32 kOperationConnect = 0x800;
const tsxr_i32 kActionRemoteConnect = 7;

// Returns memory for the caller to free(), or NULL when there is none. Text after an embedded NUL
// would be lost, as the copy is made from the C string.
char *heap_copy(const std::string &text) { return strdup(text.c_str()); }

// The user as a malloc'd text, NULL when the daemon names none.
tsxr_u32 map_once(const char *dn, char **user) {
  std::string name;
  const tsxr_u32 status = tsxr_map_cert_get_user("default", nullptr, nullptr, dn, &name);
  // *user is not written on this path, so it keeps the caller's value.
  if (status != 0) return status;
  *user = name.empty() ? nullptr : heap_copy(name);
  // A failed copy is reported as 1, so that it differs from the case of status 0 with a NULL user,
  // where the daemon answered but named nobody.
  return name.empty() || *user ? 0 : 1;
}

// Sets the response only; the caller has to return straight afterwards so that nothing overwrites
// it.
void refuse(XrChannelExitParms *parms) { parms->ExitResponse = XRXCC_SUPPRESS_FUNCTION; }

// Agent threads serve one channel after another: an admitted user must not outlive its
// channel and become the principal of the next one on the thread.
void drop_identity() {
  pthread_key_t key = kiro_axe_identity_key();
  void *previous = pthread_getspecific(key);
  if (!previous) return;
  // The key is emptied before the user is freed, so that it never holds a pointer to freed memory.
  pthread_setspecific(key, nullptr);
  kiro_axe_identity_free(previous);
}

}  // namespace

extern "C" {

const char *kiro_secexit_reason_name(XRINT32 value, const KiroSecexitReasonName *table, size_t rows) {
  for (size_t i = 0; i < rows; ++i)
    if (table[i].value == value) return table[i].name;
  return "<unknown>";
}

const KiroSecexitReasonName *kiro_secexit_reason_table(size_t *rows) {
  *rows = sizeof kReasonNames / sizeof kReasonNames[0];
  return kReasonNames;
}

// Returns a malloc'd copy in either case, renamed or not, so the caller frees the result without
// asking which; NULL means no memory. For example, "emailAddress=a" becomes "mail=a".
char *kiro_secexit_rename_attr(const char *line) {
  for (const AttrRename &rename : kRenames) {
    // Comparing n characters without regard to case proves that the line is at least n long, so
    // line[n] can be read. The test for '=' stops short names from matching longer ones: "s" does
    // not match "street=x", whose second character is 't'.
    size_t n = strlen(rename.long_name);
    if (strncasecmp(line, rename.long_name, n) == 0 && line[n] == '=')
      return heap_copy(std::string(rename.short_name) + (line + n));
  }
  return strdup(line);
}

// Returns either a new malloc'd text or dn itself when parsing or memory fails. The caller tells
// the two apart by comparing pointers and frees only a new one.
char *kiro_secexit_reformat_dn(char *dn) {
  std::vector<DnRdn> rdns;
  if (!kiro_dn_parse(dn, &rdns)) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "...cannot parse the peer name '%s', mapped as it came", dn);
    return dn;
  }
  std::string text = kiro_dn_print_lines(rdns);
  std::vector<std::string> lines;
  char *position = nullptr;
  // The lines are cut inside text itself, so text must stay alive and unchanged until the loop
  // ends.
  for (char *line = orsk_strtok_r(text.data(), "\r\n", &position); line;
       line = orsk_strtok_r(nullptr, "\r\n", &position)) {
    char *renamed = kiro_secexit_rename_attr(line);
    if (!renamed) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
      return dn;
    }
    lines.emplace_back(renamed);
    free(renamed);
  }
  std::string joined;
  // Joins the lines in reverse order. The counter is tested before it is lowered, so an empty list
  // is skipped and index 0 is still handled. The lines c=us, o=x, cn=a give "cn=a,o=x,c=us", with
  // no comma after the last one.
  for (size_t i = lines.size(); i-- > 0;) {
    joined += lines[i];
    if (i) joined += ',';
  }
  char *result = heap_copy(joined);
  if (!result) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
    return dn;
  }
  return result;
}

char *kiro_secexit_normalize_dn(char *dn) {
  XrVersion level{};
  if (orsk_util_get_xr_version(&level) && orsk_util_version_compare(&level, &kRewriteBelow) < 0)
    return kiro_secexit_reformat_dn(dn);
  return dn;
}

// Tries the name as normalized and, if that fails, the form made by orsk_semicolon_dn. On success
// *user is the caller's to free and may be NULL; peer_dn stays the caller's throughout.
tsxr_u32 kiro_secexit_map_dn(char *peer_dn, char **user) {
  char *dn = kiro_secexit_normalize_dn(peer_dn);
  // The second form is made before the first attempt, so running out of memory ends the mapping at
  // once, even if the first form would have matched.
  char *second = orsk_semicolon_dn(dn);
  if (!second) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
    if (dn != peer_dn) free(dn);
    return 1;
  }
  tsxr_u32 status = map_once(dn, user);
  // Only a failed attempt leads to the second form. Status 0 with no user ends the search, and
  // securityExit refuses that channel.
  if (status != 0) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, 1, "Map cert %s to TS id failed, reason  %s", dn,
               tsxr_name_of_map_reason((int)status));
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, 9, "sender's name has been converted to %s", second);
    status = map_once(second, user);
    if (status != 0) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, 1, "Map cert %s to TS id failed, reason  %s", second,
                 tsxr_name_of_map_reason((int)status));
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "mapping dnname %s failed with rc %d", dn, (int)status);
    } else {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, 1, "Map cert %s failed, however map cert %s succeeded.", dn,
                 second);
    }
  }
  free(second);
  // A name that was not rewritten is peer_dn itself, which belongs to the caller and must not be
  // freed here.
  if (dn != peer_dn) free(dn);
  return status;
}

// Each check that fails ends in refuse() and a return; XRXCC_OK for a new channel is set only on
// the last line, after the user is mapped, permitted, audited where asked and stored in the
// thread's key.
void securityExit(XrChannelExitParms *parms, XrChannelDefinition *channel, XRINT32 *, XRINT32 *, void *, XRINT32 *,
                  void **) {
  if (!parms) return;
  XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
  kiro_axe_common_init(&cc, &rc);
  if (cc == XRCC_FAILED) return refuse(parms);

  size_t rows = 0;
  const KiroSecexitReasonName *names = kiro_secexit_reason_table(&rows);
  TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, 9, "Server security exit called with reason %s",
             kiro_secexit_reason_name(parms->ExitReason, names, rows));
  // The decision is made once per channel, at XRXR_INIT_SEC. Other reasons are answered with OK,
  // and XRXR_TERM also drops the thread's user.
  if (parms->ExitReason != XRXR_INIT_SEC) {
    if (parms->ExitReason == XRXR_TERM) drop_identity();
    parms->ExitResponse = XRXCC_OK;
    return;
  }
  // Done before the first check of the new channel, so that a refusal below leaves the key empty
  // and not holding the user of an earlier channel.
  drop_identity();
  if (!channel) return refuse(parms);

  char channel_name[XR_CHANNEL_NAME_LENGTH + 1], qmgr[XR_NAME_LENGTH + 1];
  char cipher[XR_SSL_CIPHER_SPEC_LENGTH + 1];
  tsxr_copy_fixed_name(channel->ChannelName, XR_CHANNEL_NAME_LENGTH, channel_name);
  tsxr_copy_fixed_name(channel->QMgrName, XR_NAME_LENGTH, qmgr);
  tsxr_copy_fixed_name(channel->SSLCipherSpec, XR_SSL_CIPHER_SPEC_LENGTH, cipher);
  // Unless client authentication is required, a peer may connect without presenting a certificate,
  // and the mapping below depends on the name in it.
  if (channel->SSLClientAuth != XRSCA_REQUIRED) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1,
               "SSL client authentication for channel '%s' on queue manager '%s' must be set to 'required'",
               channel_name, qmgr);
    return refuse(parms);
  }
  // Without a peer name there is nobody to map.
  if (!channel->SSLPeerNamePtr || channel->SSLPeerNameLength <= 0) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "channel '%s' on queue manager '%s' has no SSL peer name",
               channel_name, qmgr);
    return refuse(parms);
  }
  // A NUL inside the stated length would cut the name short: the rest would go unmapped.
  if (memchr(channel->SSLPeerNamePtr, '\0', (size_t)channel->SSLPeerNameLength)) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1,
               "the SSL peer name of channel '%s' on queue manager '%s' holds a NUL character", channel_name, qmgr);
    return refuse(parms);
  }
  // The peer name comes with a length and need not be terminated. The string gives
  // kiro_secexit_map_dn a terminated, writable copy.
  std::string peer;
  try {
    peer.assign(channel->SSLPeerNamePtr, (size_t)channel->SSLPeerNameLength);
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
    return refuse(parms);
  }
  TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, 9, "SSL parameters: cipherSpec %s, peer dn %s", cipher,
             peer.c_str());

  char *mapped = nullptr;
  tsxr_u32 status = kiro_secexit_map_dn(peer.data(), &mapped);
  // Owns the mapped user from here, so each refusal below frees it.
  orsk::MallocText user(mapped);
  if (status != 0 || !user) return refuse(parms);
  TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, 9, "Client AZN id is %s", user.get());

  orsk::OwnedAznInfo decision;
  // Asks about the queue manager alone, with an empty queue name. A check that fails is a refusal,
  // just like a denial.
  status = orsk_azn_check_azninfo(user.get(), qmgr, "", "R", decision.get());
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1308), "%lx", (unsigned long)status);
    return refuse(parms);
  }
  const tsxr_u32 audit_level = decision->audit_level;
  const tsxr_u32 flags = decision->flags;
  // Each outcome has its own audit bit: a permitted connect is audited only with ORSK_AUDIT_PERMIT
  // set, a denied one only with ORSK_AUDIT_DENY. With the permit bit alone, a denial leaves no
  // record.
  const bool audited = ((audit_level & ORSK_AUDIT_PERMIT) && (flags & AZN_FLAG_PERMITTED)) ||
                       ((audit_level & ORSK_AUDIT_DENY) && (flags & AZN_FLAG_DENIED));
  // The decision's handle ends with the connect: the audit record brings it back, or it goes
  // back now. Nothing of the channel's later calls uses it.
  if (!audited) orsk_release_creds(decision->creds);
  if (audited) {
    AuditRecord record{};
    record.creds = decision->creds;
    record.qmgr = qmgr;
    record.queue = "";
    record.operation = kOperationConnect;
    record.decision = flags;
    record.pid = (tsxr_i32)getpid();
    tsxr_u32 written = orsk_audit(&record, kActionRemoteConnect, 0);
    if (written != 0) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, 1, "Writing audit record failed, error 0x %x", written);
      // The audit comes before admission, so a permitted user is turned away too when the record
      // cannot be written.
      return refuse(parms);
    }
  }
  // Only an explicit permit admits the channel; a denial or an answer with neither bit ends it.
  if (!(flags & AZN_FLAG_PERMITTED) || (flags & AZN_FLAG_DENIED)) return refuse(parms);
  // The thread's identity key owns the user from here.
  if (pthread_setspecific(kiro_axe_identity_key(), user.get()) != 0) return refuse(parms);
  // Given up only after the key has taken the pointer. If storing it fails, user still owns the
  // text and frees it on return; releasing it earlier would leak it.
  user.release();
  parms->ExitResponse = XRXCC_OK;
}

}  // extern "C"
