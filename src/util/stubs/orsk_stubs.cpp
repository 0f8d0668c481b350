// Configuration and mapping request stubs, with the per-process policy cache.
#include "util/stubs/orsk_stubs.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <new>
#include <optional>

#include "trace/tsxr_svc.h"
#include "util/stubs/orsk_stubs_answers.h"
#include "util/stubs/orsk_stubs_cache.h"
#include "util/stubs/orsk_stubs_frame.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

// Logged under the xrd component with its own message, while the caller of the stub sees the plain
// status 1.
void log_cache_failure() { TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(213), ""); }

// A reply whose result fields do not fit the frame is a wrong reply.
tsxr_u32 bad_reply() {
  // Logging here lets a stub end with a single conditional expression, and the daemon's success
  // status is replaced by a failure the caller can see.
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, ORSK_RECEIVE_FAILED, "");
  return ORSK_RECEIVE_FAILED;
}

// Exchanges and returns the transport's or the daemon's status; 0 means the results follow.
tsxr_u32 ask(OrskRequest &request, OrskReply &reply) {
  tsxr_u32 status = 0;
  tsxr_u32 rc = orsk_stubs_exchange(request, reply, &status);
  // A transport failure wins over the daemon's status, which means something only when the
  // exchange itself returned 0. On any nonzero result the reply fields must not be read.
  return rc ? rc : status;
}

// The same for a question whose arguments are all texts.
tsxr_u32 ask(tsxr_u32 code, std::initializer_list<const char *> texts, OrskReply &reply) {
  // The declared argument count and the add_text calls both come from the same list, so they
  // agree. Stubs that build their request by hand must keep the two in step themselves.
  OrskRequest request(code, static_cast<tsxr_u32>(texts.size()));
  for (const char *text : texts) request.add_text(text);
  return ask(request, reply);
}

// The cache's records of a queue manager and of one of its queues while the cache lock is
// held; NULL when absent.
QmgrPolicy *cached_qmgr(const char *qmgr) {
  int q = orsk_cache_find_qmgr(qmgr);
  return q < 0 ? nullptr : &orsk_cache_qmgr(q);
}

// A negative index for an unknown queue manager is passed straight on, so this relies on
// orsk_cache_find_queue answering a negative index for it.
QueuePolicy *cached_queue(const char *qmgr, const char *queue) {
  int m = orsk_cache_find_qmgr(qmgr);
  int q = orsk_cache_find_queue(m, queue);
  return q < 0 ? nullptr : &orsk_cache_queue(m, q);
}

// The records, added when absent; NULL when the cache has no room.
QmgrPolicy *kept_qmgr(const char *qmgr) {
  int q = orsk_cache_ensure_qmgr(qmgr);
  return q < 0 ? nullptr : &orsk_cache_qmgr(q);
}

// The queue's record lives under its queue manager's, so that one is ensured first; when it gets
// no room, the -1 skips the queue step and the result is NULL.
QueuePolicy *kept_queue(const char *qmgr, const char *queue) {
  int m = orsk_cache_ensure_qmgr(qmgr);
  int q = m < 0 ? -1 : orsk_cache_ensure_queue(m, queue);
  return q < 0 ? nullptr : &orsk_cache_queue(m, q);
}

// "Look in the cache, ask the daemon, fill the cache": from_cache settles the question from
// the cache (a status) or leaves it to the daemon (nullopt); from_daemon asks; into_cache
// keeps the answer and returns false when the cache has no room. from_cache and into_cache
// run under the cache lock; a copy that finds no memory ends the question with ORSK_NO_MEMORY.
template <typename FromCache, typename FromDaemon, typename IntoCache>
tsxr_u32 ask_cached(FromCache from_cache, FromDaemon from_daemon, IntoCache into_cache) {
  try {
    {
      // The inner block ends the lock before the daemon is asked, so a slow exchange does not hold
      // up other threads' cache lookups. Two threads may therefore both miss and both ask, and
      // into_cache has to cope with a record that was filled in between.
      Lock lock(orsk_cache_mutex());
      if (const std::optional<tsxr_u32> settled = from_cache()) return *settled;
    }
    // A failed question leaves the cache as it was, so the next call asks again.
    if (const tsxr_u32 rc = from_daemon()) return rc;
    // Record pointers found under the first lock must not be carried over to here; the into_cache
    // functions look their record up afresh.
    Lock lock(orsk_cache_mutex());
    if (into_cache()) return 0;
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, ORSK_NO_MEMORY, "");
    return ORSK_NO_MEMORY;
  }
  // Reached only when into_cache returned false. The caller then gets ORSK_CACHE_FAILED although
  // its result variables may already hold the daemon's answer.
  log_cache_failure();
  return ORSK_CACHE_FAILED;
}

}  // namespace

tsxr_u32 orsk_config_get_qmgr_errorq(const char *qmgr, std::string *errorq) {
  return ask_cached(
      [&]() -> std::optional<tsxr_u32> {
        const QmgrPolicy *record = cached_qmgr(qmgr);
        // An empty name stands for "not asked", so a queue manager without an error queue is asked
        // about on each call.
        if (!record || record->errorq.empty()) return std::nullopt;
        *errorq = record->errorq;
        return 0;
      },
      [&]() -> tsxr_u32 {
        OrskReply reply;
        if (const tsxr_u32 status = ask(ORSK_CMD_GET_QMGR_ERRORQ, {qmgr}, reply)) return status;
        return reply.next_text(errorq) ? 0 : bad_reply();
      },
      [&] {
        // An empty name is no answer to keep.
        if (errorq->empty()) return true;
        // The name is read back through the caller's string, which from_daemon has just filled.
        QmgrPolicy *record = kept_qmgr(qmgr);
        if (record) record->errorq = *errorq;
        return record != nullptr;
      });
}

// Nothing is kept of this answer: each call costs an exchange.
tsxr_u32 orsk_config_get_resolution_type(tsxr_i32 *type) {
  OrskRequest request(ORSK_CMD_GET_RESOLUTION_TYPE, 0);
  OrskReply reply;
  tsxr_u32 rc = ask(request, reply);
  if (rc) return rc;
  return reply.next_i32(type) ? 0 : bad_reply();
}

tsxr_u32 orsk_config_get_pki_system(const char *qmgr, const char *queue, tsxr_i32 *pki_system) {
  return ask_cached(
      [&]() -> std::optional<tsxr_u32> {
        const QmgrPolicy *record = cached_qmgr(qmgr);
        // -1 marks a field not asked yet. The test is needed because the record may exist for
        // another reason, such as a stored error queue or character set.
        if (!record || record->pki_system == -1) return std::nullopt;
        *pki_system = record->pki_system;
        return 0;
      },
      [&]() -> tsxr_u32 {
        OrskReply reply;
        if (const tsxr_u32 status = ask(ORSK_CMD_GET_PKI_SYSTEM, {qmgr, queue}, reply)) return status;
        return reply.next_i32(pki_system) ? 0 : bad_reply();
      },
      [&] {
        // The request names the queue, but the answer is kept with the queue manager and then
        // serves later calls for its other queues too.
        QmgrPolicy *record = kept_qmgr(qmgr);
        if (record) record->pki_system = *pki_system;
        return record != nullptr;
      });
}

tsxr_u32 orsk_config_get_user_profile_and_key(const char *host, const char *os_user, std::string *profile,
                                              std::string *key_label) {
  OrskRequest request(ORSK_CMD_GET_USER_PROFILE_AND_KEY, 2);
  request.add_text(host);
  request.add_text(os_user);
  OrskReply reply;
  tsxr_u32 status = 0;
  // The exchange is called directly instead of through ask, because only a refusal by the daemon
  // gets the message below; a transport failure returns without it.
  tsxr_u32 rc = orsk_stubs_exchange(request, reply, &status);
  if (rc) return rc;
  if (status) {
    // A null os_user is replaced because %s must not be given a null pointer.
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, TSXR_XRM(1624), "%s", os_user ? os_user : "");
    return status;
  }
  // The fields are read in reply order, profile first. If the key label is missing, the profile
  // has already been written although the call fails.
  return reply.next_text(profile) && reply.next_text(key_label) ? 0 : bad_reply();
}

tsxr_u32 orsk_config_get_queue_recipients_number(const char *qmgr, const char *queue, tsxr_i32 *count) {
  // Carries the daemon's count from from_daemon to into_cache, so that what is stored does not
  // depend on the caller's variable.
  tsxr_i32 number = 0;
  return ask_cached(
      [&]() -> std::optional<tsxr_u32> {
        const QueuePolicy *record = cached_queue(qmgr, queue);
        if (!record || record->recipient_count == -1) return std::nullopt;
        *count = record->recipient_count;
        return 0;
      },
      [&]() -> tsxr_u32 {
        OrskReply reply;
        if (const tsxr_u32 status = ask(ORSK_CMD_GET_QUEUE_RECIPIENTS_NUMBER, {qmgr, queue}, reply)) return status;
        if (!reply.next_i32(&number)) return bad_reply();
        *count = number;
        return 0;
      },
      [&] {
        QueuePolicy *record = kept_queue(qmgr, queue);
        if (!record) return false;
        // A negative count from the daemon is kept as "not asked" so that a later call asks again.
        if (number >= 0 && record->recipient_count == -1) {
          try {
            // A count of 3 makes three empty slots, indexes 0 to 2. They must exist before
            // recipient_count is set: if the assign fails, the count stays -1 and no index can
            // pass the range check of the name lookup.
            record->recipient_names.assign((size_t)number, std::nullopt);
          } catch (const std::bad_alloc &) {
            // Caught here, so lack of memory for the slots is reported as ORSK_CACHE_FAILED and
            // not as ORSK_NO_MEMORY.
            return false;
          }
          record->recipient_count = number;
        }
        return true;
      });
}

// Needs an earlier successful orsk_config_get_queue_recipients_number for the same queue manager
// and queue, because that call makes the slots filled here.
tsxr_u32 orsk_config_get_queue_recipient_name(const char *qmgr, const char *queue, tsxr_i32 index,
                                              std::optional<std::string> *name) {
  return ask_cached(
      [&]() -> std::optional<tsxr_u32> {
        // Only a slot that the recipient count made can be asked about.
        const QueuePolicy *record = cached_queue(qmgr, queue);
        // With a count of 3, indexes 0 to 2 go on, while -1 and 3 fail without asking the daemon.
        // A count of 0 refuses every index.
        if (!record || record->recipient_count < 0 || index < 0 || index >= record->recipient_count)
          return ORSK_CACHE_FAILED;
        const std::optional<std::string> &kept = record->recipient_names[(size_t)index];
        // An empty slot means the name has not been fetched yet, not that there is no recipient.
        if (!kept) return std::nullopt;
        *name = kept;
        return 0;
      },
      [&]() -> tsxr_u32 {
        OrskRequest request(ORSK_CMD_GET_QUEUE_RECIPIENT_NAME, 3);
        request.add_text(qmgr);
        request.add_text(queue);
        request.add_int(index);
        OrskReply reply;
        const tsxr_u32 status = ask(request, reply);
        if (status) return status;
        return reply.next_text(name) ? 0 : bad_reply();
      },
      [&] {
        // No name is asked again; another thread may have filled the slot meanwhile.
        if (!*name) return true;
        // The record and slot are taken for granted because from_cache found them before the
        // daemon was asked. This holds as long as records stay in the cache and recipient_names
        // does not shrink.
        std::optional<std::string> &slot = cached_queue(qmgr, queue)->recipient_names[(size_t)index];
        try {
          if (!slot) slot = *name;
        } catch (const std::bad_alloc &) {
          return false;
        }
        return true;
      });
}

tsxr_u32 orsk_config_get_queue_sig_and_enc_qop(const char *qmgr, const char *queue, tsxr_i32 *sig_qop,
                                               tsxr_i32 *enc_qop) {
  // Both values are read into locals first, so a reply that lacks the second leaves the caller's
  // variables untouched.
  tsxr_i32 sig = 0, enc = 0;
  return ask_cached(
      [&]() -> std::optional<tsxr_u32> {
        const QueuePolicy *record = cached_queue(qmgr, queue);
        // The two values come from one question, so one of them missing sends the whole question
        // to the daemon.
        if (!record || record->sig_qop == -1 || record->enc_qop == -1) return std::nullopt;
        *sig_qop = record->sig_qop;
        *enc_qop = record->enc_qop;
        return 0;
      },
      [&]() -> tsxr_u32 {
        OrskReply reply;
        if (const tsxr_u32 status = ask(ORSK_CMD_GET_QUEUE_SIG_AND_ENC_QOP, {qmgr, queue}, reply)) return status;
        if (!reply.next_i32(&sig) || !reply.next_i32(&enc)) return bad_reply();
        *sig_qop = sig;
        *enc_qop = enc;
        return 0;
      },
      [&] {
        QueuePolicy *record = kept_queue(qmgr, queue);
        if (!record) return false;
        // Overwriting is fine here, unlike with the recipient count, because no other part of the
        // record is sized by these values.
        record->sig_qop = sig;
        record->enc_qop = enc;
        return true;
      });
}

tsxr_u32 orsk_config_get_accelerator_id(tsxr_i32 *accelerator, tsxr_i32 *crypto_mode, tsxr_i32 *rsa_blinding) {
  OrskRequest request(ORSK_CMD_GET_ACCELERATOR_ID, 0);
  OrskReply reply;
  tsxr_u32 rc = ask(request, reply);
  if (rc) return rc;
  tsxr_i32 a = 0, m = 0, b = 0;
  // The outputs are set only after all three fields have been read, so a short reply changes none
  // of them.
  if (!reply.next_i32(&a) || !reply.next_i32(&m) || !reply.next_i32(&b)) return bad_reply();
  *accelerator = a;
  *crypto_mode = m;
  *rsa_blinding = b;
  return 0;
}

tsxr_u32 orsk_config_get_user_cert(const char *dn, const char *text1, const char *text2,
                                   std::vector<unsigned char> *cert) {
  // Checked before anything is sent; text1 and text2 are passed on without such a check.
  if (dn == nullptr) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, ORSK_NO_DN, "");
    return ORSK_NO_DN;
  }
  OrskRequest request(ORSK_CMD_GET_USER_CERT, 3);
  request.add_text(dn);
  request.add_text(text1);
  request.add_text(text2);
  OrskReply reply;
  tsxr_u32 status = 0;
  tsxr_u32 rc = orsk_stubs_exchange(request, reply, &status);
  if (rc) return rc;
  if (status) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, TSXR_XRM(1629), "%s%lx", dn,
             (unsigned long)status);
    return status;
  }
  const unsigned char *data;
  tsxr_u32 length;
  tsxr_u32 stated = 0;
  if (!reply.next(&data, &length) || !reply.next_u32(&stated)) return bad_reply();
  // The block holds exactly the field's bytes; a stated length beyond them is not trusted.
  try {
    // The smaller length counts: a field of 900 bytes with a stated length of 800 gives 800 bytes,
    // with 1200 it gives 900. The bytes are copied, so cert does not depend on the reply's
    // lifetime.
    cert->assign(data, data + (stated <= length ? stated : length));
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, ORSK_NO_MEMORY, "");
    return ORSK_NO_MEMORY;
  }
  return 0;
}

tsxr_u32 orsk_config_get_pkcs11_data(OrskPkcs11Data *data) {
  OrskRequest request(ORSK_CMD_GET_PKCS11_DATA, 0);
  OrskReply reply;
  tsxr_u32 rc = ask(request, reply);
  if (rc) return rc;
  if (reply.next_text(&data->library) && reply.next_text(&data->token_label) && reply.next_text(&data->pin) &&
      reply.next_text(&data->secondary_kdb))
    return 0;
  // The PIN may already be in the record when the last field turns out missing, so it is wiped at
  // once instead of when the caller's record goes.
  tsxr_wipe(data->pin);
  return bad_reply();
}

tsxr_u32 tsxr_map_cert_get_user(const char *registry, const char *text1, const char *text2, const char *dn,
                                std::string *user) {
  // All four texts go into the key because each is part of the question. A key left empty for lack
  // of memory only turns the lookup and the keeping off.
  const std::string key = orsk_answers_key({registry, text1, text2, dn});
  if (orsk_answers_find_mapping(key, user)) return 0;
  // Must be taken before the request goes out. Taken afterwards, an answer from the old policy
  // could be kept under the new generation.
  const PolicyGeneration asked = orsk_answers_generation();
  OrskRequest request(ORSK_CMD_MAP_CERT_GET_USER, 4);
  request.add_text(registry);
  request.add_text(text1);
  request.add_text(text2);
  request.add_text(dn);
  OrskReply reply;
  tsxr_u32 status = 0;
  tsxr_u32 rc = orsk_stubs_exchange(request, reply, &status);
  if (rc) return rc;
  // A refusal is not kept, so the same certificate is asked about again next time.
  if (status) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1307), "%lx", (unsigned long)status);
    return status;
  }
  if (!reply.next_text(user)) return bad_reply();
  orsk_answers_keep_mapping(key, asked, *user);
  return 0;
}

// No daemon is involved: the value stays in this process and is found only by
// orsk_config_get_qmgr_ccsid.
tsxr_u32 orsk_config_set_qmgr_ccsid(const char *qmgr, tsxr_i32 ccsid) {
  Lock lock(orsk_cache_mutex());
  int q = orsk_cache_ensure_qmgr(qmgr);
  if (q < 0) return ORSK_CACHE_FAILED;
  orsk_cache_qmgr(q).ccsid = ccsid;
  return 0;
}

tsxr_u32 orsk_config_get_qmgr_ccsid(const char *qmgr, tsxr_i32 *ccsid) {
  Lock lock(orsk_cache_mutex());
  int q = orsk_cache_find_qmgr(qmgr);
  // A queue manager never seen and one whose character set was never stored give the same failure;
  // storing -1 has the effect of not storing.
  if (q < 0 || orsk_cache_qmgr(q).ccsid == -1) return ORSK_CACHE_FAILED;
  *ccsid = orsk_cache_qmgr(q).ccsid;
  return 0;
}
