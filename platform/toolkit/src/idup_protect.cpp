// Single-buffer protect (sign, or sign and encrypt) and unprotect.
#include "cert_cache.h"
#include "cert_check.h"
#include "dn_text.h"
#include "idup_internal.h"
#include "output_sink.h"
#include "qop.h"
#include "token_der.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>

using trm::fail;
using trm::succeed;

namespace {

// The status pair a helper wants reported. Helpers return it in an optional where nullopt means
// success, so a true value means failure, the reverse of a bool result. The two API functions turn
// it into major and minor status in one place.
struct Failure {
  OM_uint32 major;
  OM_uint32 reason;
};

// DER into a malloc'ed block that can be handed out as a toolkit buffer.
bool encode(CMS_ContentInfo *cms, gss_buffer_t out) {
  // The first call with a null target only measures. The second writes and moves p to the end,
  // which is why bytes keeps the start of the block. out is set only on success, so a failed call
  // leaves the caller's empty buffer empty.
  int len = i2d_CMS_ContentInfo(cms, nullptr);
  if (len <= 0) return false;
  auto *bytes = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(len) + 1));
  unsigned char *p = bytes;
  if (bytes == nullptr || i2d_CMS_ContentInfo(cms, &p) != len) {
    std::free(bytes);
    return false;
  }
  bytes[len] = 0;
  out->length = static_cast<OM_uint32>(len);
  out->value = bytes;
  return true;
}

// The length of the content a CMS structure carries, as a size hint for its output.
size_t content_length(CMS_ContentInfo *cms) {
  // Gives 0 when the structure has no content. For an EnvelopedData this is the length of the
  // ciphertext, which is not shorter than the plaintext, so it serves as a hint there too.
  ASN1_OCTET_STRING **content = CMS_get0_content(cms);
  return content != nullptr && *content != nullptr ? static_cast<size_t>(ASN1_STRING_length(*content)) : 0;
}

// The BIO reads the caller's memory in place, so data must outlive it. BIO_new_mem_buf refuses a
// null pointer, which an empty input may have, hence the static byte. Sizes must fit an int:
// idup_se_singlebuffer_protect bounds its input by INT_MAX, and envelop passes a length that
// encode took from an int.
trm::BioPtr mem_reader(const void *data, size_t size) {
  static const unsigned char empty = 0;
  return trm::BioPtr(BIO_new_mem_buf(size ? data : &empty, static_cast<int>(size)));
}

// The signed attribute that carries the caller's bound data: an OCTET STRING.
const ASN1_OBJECT *bound_data_oid() {
  // Built once on first use and kept for the life of the process. The 1 makes OBJ_txt2obj accept
  // the dotted form alone, not names. A failed creation leaves null, which sign and bound_data
  // both check for.
  static ASN1_OBJECT *oid = OBJ_txt2obj("2.25.82482011377543541854603444327246949017", 1);
  return oid;
}

// Builds a SignedData with the content inside it. The structure is opened without a signer, the
// signer and the bound data are added, and CMS_final then digests the content and signs. The order
// matters: the signature covers the signed attributes, so bound data must be in place before
// CMS_final.
std::optional<Failure> sign(const trm::Identity &id, const EVP_MD *md, const void *data, size_t size,
                            const gss_buffer_desc &bound, trm::CmsPtr &cms) {
  trm::BioPtr in = mem_reader(data, size);
  // CMS_PARTIAL keeps the structure open until CMS_final, CMS_BINARY keeps line endings in the
  // content as they are, and CMS_NOSMIMECAP leaves out the list of supported ciphers.
  const unsigned flags = CMS_BINARY | CMS_NOSMIMECAP | CMS_PARTIAL;
  cms.reset(CMS_sign_ex(nullptr, nullptr, nullptr, nullptr, flags, trm::toolkit_libctx(), nullptr));
  // CMS_add1_signer adds the signer's certificate and, at CMS_final, the signing time.
  CMS_SignerInfo *si = in && cms ? CMS_add1_signer(cms.get(), id.cert.get(), id.key.get(), md, flags) : nullptr;
  if (si == nullptr) return Failure{GSS_S_FAILURE, VELD_R_SIGN_FAILED};
  // Empty bound data adds no attribute, so the reader cannot tell it from none. The INT_MAX test
  // protects the cast to int in the attribute call.
  if (bound.length > 0 && (bound.value == nullptr || bound.length > INT_MAX || bound_data_oid() == nullptr ||
                           !CMS_signed_add1_attr_by_OBJ(si, bound_data_oid(), V_ASN1_OCTET_STRING, bound.value,
                                                        static_cast<int>(bound.length))))
    return Failure{GSS_S_FAILURE, VELD_R_SIGN_FAILED};
  if (!CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY)) return Failure{GSS_S_FAILURE, VELD_R_SIGN_FAILED};
  return std::nullopt;
}

// The bound data of a signer: empty when it has none; nullopt when the attribute is there
// more than once or is not one OCTET STRING.
std::optional<std::string> bound_data(CMS_SignerInfo *si) {
  const ASN1_OBJECT *oid = bound_data_oid();
  if (oid == nullptr) return std::nullopt;
  // The search starts after the given index, so -1 covers the whole list and the second search
  // covers what follows the first hit. With matches at 2 and 4, the second search returns 4 and
  // the token is refused. An attribute is itself a set of values, so its count must be 1 as well.
  int index = CMS_signed_get_attr_by_OBJ(si, oid, -1);
  if (index < 0) return std::string();
  if (CMS_signed_get_attr_by_OBJ(si, oid, index) >= 0) return std::nullopt;
  X509_ATTRIBUTE *attr = CMS_signed_get_attr(si, index);
  if (X509_ATTRIBUTE_count(attr) != 1) return std::nullopt;
  ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attr, 0);
  if (value == nullptr || value->type != V_ASN1_OCTET_STRING) return std::nullopt;
  const ASN1_OCTET_STRING *bytes = value->value.octet_string;
  return std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(bytes)),
                     static_cast<size_t>(ASN1_STRING_length(bytes)));
}

// Replaces the SignedData by an EnvelopedData that carries it.
std::optional<Failure> envelop(const trm_name_set &targets, const EVP_CIPHER *cipher, trm::CmsPtr &cms) {
  // The finished SignedData is turned into DER first, because the reset below destroys it. The DER
  // becomes the plaintext, and signed_owner must keep it alive until CMS_final has read it through
  // the BIO.
  gss_buffer_desc signed_der = {0, nullptr};
  if (!encode(cms.get(), &signed_der)) return Failure{GSS_S_FAILURE, VELD_R_SIGN_FAILED};
  std::unique_ptr<void, decltype(&std::free)> signed_owner(signed_der.value, &std::free);
  // The stack borrows the certificates from targets without taking references, so it is freed with
  // sk_X509_free; sk_X509_pop_free would drop references that targets still owns. The sender is
  // not added: a sender who wants to read the message must be among the targets.
  STACK_OF(X509) *recipients = sk_X509_new_null();
  if (recipients == nullptr) return Failure{GSS_S_FAILURE, VELD_R_NO_MEMORY};
  for (const auto &cert : targets.recipients) sk_X509_push(recipients, cert.get());
  cms.reset(CMS_encrypt_ex(recipients, nullptr, cipher, CMS_BINARY | CMS_PARTIAL, trm::toolkit_libctx(), nullptr));
  sk_X509_free(recipients);  // CMS holds its own references
  trm::BioPtr in = mem_reader(signed_der.value, signed_der.length);
  if (!cms || !in || !CMS_set1_eContentType(cms.get(), OBJ_nid2obj(NID_pkcs7_signed)) ||
      !CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY))
    return Failure{GSS_S_FAILURE, VELD_R_ENCRYPT_FAILED};
  return std::nullopt;
}

// Decodes the CMS structure at the start of data; *used tells how many bytes it took.
trm::CmsPtr decode_cms(const unsigned char *data, size_t size, size_t *used) {
  // The structure is created up front so that decoding uses the toolkit's library context.
  // d2i_CMS_ContentInfo frees it on failure, so it goes into a CmsPtr only after success; an
  // earlier owner would free it twice.
  CMS_ContentInfo *cms = CMS_ContentInfo_new_ex(trm::toolkit_libctx(), nullptr);
  if (cms == nullptr) return nullptr;
  const unsigned char *p = data;
  if (d2i_CMS_ContentInfo(&cms, &p, static_cast<long>(size)) == nullptr) return nullptr;  // freed by d2i
  *used = static_cast<size_t>(p - data);
  return trm::CmsPtr(cms);
}

// At most allowed_tail bytes after the structure, all of them zero.
bool tail_ok(const unsigned char *data, size_t size, size_t used, size_t allowed_tail) {
  // The subtraction relies on used not exceeding size, which holds for a count of bytes decoded
  // from the same data. With a size of 1201, 1200 used and an allowed tail of 1, the last byte
  // must be zero; with a size of 1202 the token is refused.
  if (size - used > allowed_tail) return false;
  for (const unsigned char *q = data + used; q < data + size; ++q)
    if (*q != 0) return false;
  return true;
}

// A SignedData token with its certificates taken from the recently decoded ones; null when
// that does not give the token (the caller parses it whole then).
trm::CmsPtr parse_with_kept_certificates(const unsigned char *data, size_t size, size_t allowed_tail) try {
  // Splits the certificates off the token, decodes the remainder and adds the certificates back as
  // decoded objects. The tail is checked against the length of the original token, while the
  // remainder must be consumed to its last byte. Null here is not a verdict on the token, since
  // parse_cms then decodes it whole.
  auto split = trm::without_certificates(data, size);
  if (!split || !tail_ok(data, size, split->token_length, allowed_tail)) return nullptr;
  size_t used = 0;
  trm::CmsPtr cms = decode_cms(split->rest.data(), split->rest.size(), &used);
  if (!cms || used != split->rest.size()) return nullptr;
  // CMS_add1_cert takes its own reference, so the local one can go at the end of each round.
  for (const auto &[der, length] : split->certificates) {
    trm::X509Ptr cert = trm::decoded_certificate(der, length);
    if (!cert || !CMS_add1_cert(cms.get(), cert.get())) return nullptr;
  }
  return cms;
} catch (const std::bad_alloc &) {
  return nullptr;
}

// Parses one CMS structure; allowed_tail is the number of bytes that may follow it.
trm::CmsPtr parse_cms(const unsigned char *data, size_t size, size_t allowed_tail) {
  // d2i takes its length as a long, so a larger size would change value in the cast.
  if (size > LONG_MAX) return nullptr;
  if (trm::CmsPtr cms = parse_with_kept_certificates(data, size, allowed_tail)) return cms;
  // The first attempt may have left OpenSSL errors behind; they go before the token is decoded
  // anew.
  trm::clear_errors();
  size_t used = 0;
  trm::CmsPtr cms = decode_cms(data, size, &used);
  if (!cms || !tail_ok(data, size, used, allowed_tail)) return nullptr;
  return cms;
}

// The key-transport algorithm as this mechanism writes it: rsaEncryption with NULL parameters.
bool is_rsa_with_null(const X509_ALGOR *alg) {
  const ASN1_OBJECT *oid = nullptr;
  int param_type = V_ASN1_UNDEF;
  X509_ALGOR_get0(&oid, &param_type, nullptr, alg);
  return OBJ_obj2nid(oid) == NID_rsaEncryption && param_type == V_ASN1_NULL;
}

// Finds a recipient entry for this identity, checks how the content key was wrapped and what the
// envelope says it holds, then decrypts into inner. The bytes in inner count only when nullopt
// comes back, since CMS_decrypt may have written some before it failed.
std::optional<Failure> decrypt(const trm::Identity &id, CMS_ContentInfo *cms, trm::OutputSink &inner) {
  bool addressed = false;
  STACK_OF(CMS_RecipientInfo) *infos = CMS_get0_RecipientInfos(cms);
  for (int i = 0; i < sk_CMS_RecipientInfo_num(infos) && !addressed; ++i) {
    CMS_RecipientInfo *ri = sk_CMS_RecipientInfo_value(infos, i);
    int type = CMS_RecipientInfo_type(ri);
    // A key transport entry counts when its recipient identifier matches our certificate, where a
    // result of 0 means equal. A key agreement entry counts without a comparison here, which
    // leaves the decision to CMS_decrypt. The loop stops at the first entry that counts.
    addressed = (type == CMS_RECIPINFO_TRANS && CMS_RecipientInfo_ktri_cert_cmp(ri, id.cert.get()) == 0) ||
                type == CMS_RECIPINFO_AGREE;
    X509_ALGOR *key_alg = nullptr;
    if (addressed && type == CMS_RECIPINFO_TRANS &&
        (!CMS_RecipientInfo_ktri_get0_algs(ri, nullptr, nullptr, &key_alg) || !is_rsa_with_null(key_alg)))
      return Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_INVALID_TOKEN};
  }
  if (!addressed) return Failure{GSS_S_FAILURE, VELD_R_NOT_A_RECIPIENT};
  // envelop marks its content as SignedData, and unprotect goes on to parse the plaintext as such,
  // so another content type is refused before decrypting.
  if (OBJ_obj2nid(CMS_get0_eContentType(cms)) != NID_pkcs7_signed)
    return Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_BAD_CONTENT_TYPE};
  if (inner.bio() == nullptr) return Failure{GSS_S_FAILURE, VELD_R_NO_MEMORY};
  if (!CMS_decrypt(cms, id.key.get(), id.cert.get(), nullptr, inner.bio(), CMS_BINARY))
    return Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_DECRYPT_FAILED};
  return std::nullopt;
}

std::optional<int64_t> signing_time(CMS_SignerInfo *si) {
  // Gives seconds since 1970 in UTC, or nullopt when the attribute is absent, is not a time or
  // cannot be parsed. timegm is used because mktime would read the fields as local time: midnight
  // on 2 January 1970 must give 86400 in whatever zone the process runs.
  int index = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
  if (index < 0) return std::nullopt;
  ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, index), 0);
  if (value == nullptr || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) return std::nullopt;
  struct tm tm = {};
  if (!ASN1_TIME_to_tm(reinterpret_cast<ASN1_TIME *>(value->value.asn1_string), &tm)) return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}

// What verify learns about a token. data may hold content even after a failure, because CMS_verify
// can write to the sink before it reaches its verdict; unprotect therefore hands it out only after
// verify returned nullopt.
struct Verified {
  std::unique_ptr<trm::OutputSink> data;
  OM_uint32 sign_qop = 0;
  std::string signer_dn;
  int64_t time = 0;
  std::string bound;
};

// Checks the signature first and the signer's chain second, so a token with a damaged signature is
// reported as such even when its signer has expired. The fields other than data are filled after
// the last check has passed.
std::optional<Failure> verify(const trm::Identity &id, CMS_ContentInfo *cms, Verified &result) {
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed || OBJ_obj2nid(CMS_get0_eContentType(cms)) != NID_pkcs7_data)
    return Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_BAD_CONTENT_TYPE};
  STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
  // The result has room for one signer's name, time and bound data, so tokens with none or several
  // are refused.
  if (sk_CMS_SignerInfo_num(signers) != 1) return Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_INVALID_TOKEN};

  // The signature and content digest here; the signer's chain below, so that
  // an untrusted and an expired signer get reasons of their own.
  result.data = std::make_unique<trm::OutputSink>(content_length(cms));
  if (result.data->bio() == nullptr) return Failure{GSS_S_FAILURE, VELD_R_NO_MEMORY};
  // The signer certificate must come with the token, so that its bytes count too.
  if (!CMS_verify(cms, nullptr, id.db->trust_store(), nullptr, result.data->bio(),
                  CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY))
    return Failure{GSS_S_BAD_SIG, VELD_R_VERIFY_FAILED};

  // The signer and the two algorithms are borrowed from the structure and must not be freed.
  CMS_SignerInfo *si = sk_CMS_SignerInfo_value(signers, 0);
  X509 *signer = nullptr;
  X509_ALGOR *digest = nullptr, *signature = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, &signer, &digest, &signature);
  if (signer == nullptr) return Failure{GSS_S_BAD_SIG, VELD_R_VERIFY_FAILED};
  // OpenSSL ignores these parameters; a token of ours always has them as written.
  if (EVP_PKEY_get_base_id(X509_get0_pubkey(signer)) == EVP_PKEY_RSA && !is_rsa_with_null(signature))
    return Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_INVALID_TOKEN};

  // The token's certificates are passed along for building the signer's chain. CMS_get1_certs
  // returns a stack with its own references, so both stack and references are released here.
  STACK_OF(X509) *token_certs = CMS_get1_certs(cms);
  OM_uint32 reason = trm::check_certificate(*id.db, signer, token_certs, X509_PURPOSE_SMIME_SIGN);
  sk_X509_pop_free(token_certs, X509_free);
  // An expired or not yet valid certificate keeps a reason of its own; other chain failures share
  // one.
  if (reason == VELD_R_CERT_BAD_VALIDITY) return Failure{GSS_S_FAILURE, VELD_R_SIGNER_BAD_VALIDITY};
  if (reason != VELD_R_SUCCESS) return Failure{GSS_S_FAILURE, VELD_R_SIGNER_NOT_VALID};

  const ASN1_OBJECT *digest_oid = nullptr;
  X509_ALGOR_get0(&digest_oid, nullptr, nullptr, digest);
  // Maps the digest back to the quality of protection that protect would have been given for it; a
  // digest outside that mapping is refused although its signature verified.
  auto qop = trm::sign_qop_for_digest(OBJ_obj2nid(digest_oid));
  if (!qop) return Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_BAD_DIGEST};
  auto time = signing_time(si);
  if (!time) return Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_INVALID_TOKEN};
  auto bound = bound_data(si);
  if (!bound) return Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_INVALID_TOKEN};
  result.bound = std::move(*bound);
  result.sign_qop = *qop;
  result.time = *time;
  result.signer_dn = trm::dn_to_text(X509_get_subject_name(signer));
  return std::nullopt;
}

// The pointer is borrowed from the environment, so the environment must not be abolished while a
// call uses it.
const trm::Identity *identity_of(idup_env_t env) {
  return env != nullptr && env->identity ? env->identity.get() : nullptr;
}

}  // namespace

extern "C" {

// Checks the arguments, digest, cipher and recipients before any cryptographic work, then signs
// and, if asked to, wraps the signed structure in an envelope. The signature thus lies inside the
// encryption and the signer's certificate is not readable from outside.
OM_uint32 idup_se_singlebuffer_protect(idup_env_t env, idup_se_protect_options *options, idup_target_info *targets,
                                       gss_buffer_t input, OM_uint32 *minor_status, gss_buffer_t token, void *) {
  if (token == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  token->length = 0;
  token->value = nullptr;
  const trm::Identity *id = identity_of(env);
  if (id == nullptr) return fail(minor_status, GSS_S_NO_CONTEXT, VELD_R_INVALID_ENVIRONMENT);
  // Empty input is allowed, even with a null pointer. The INT_MAX limit comes from mem_reader,
  // which passes the size as an int.
  if (input == nullptr || (input->value == nullptr && input->length > 0) || input->length > INT_MAX)
    return fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, VELD_R_BAD_PARAMETER);
  if (options == nullptr || (options->protection_service != IDUP_SERVICE_SIGN &&
                             options->protection_service != IDUP_SERVICE_SIGN_AND_ENCRYPT))
    return fail(minor_status, GSS_S_FAILURE, VELD_R_BAD_PARAMETER);

  const EVP_MD *md = trm::digest_for_sign_qop(options->sign_qop);
  if (md == nullptr) return fail(minor_status, GSS_S_BAD_QOP, VELD_R_BAD_SIGN_QOP);
  const bool encrypt = options->protection_service == IDUP_SERVICE_SIGN_AND_ENCRYPT;
  const EVP_CIPHER *cipher = nullptr;
  if (encrypt) {
    cipher = trm::cipher_for_enc_qop(options->enc_qop);
    if (cipher == nullptr) return fail(minor_status, GSS_S_BAD_QOP, VELD_R_BAD_QOP);
    if (targets == nullptr || targets->targ_names == nullptr || targets->targ_names->recipients.empty())
      return fail(minor_status, GSS_S_FAILURE, VELD_R_NO_RECIPIENTS);
  }

  trm::CmsPtr cms;
  auto failure = sign(*id, md, input->value, input->length, options->bound_data, cms);
  // Encrypting is skipped when signing failed, because envelop needs a finished SignedData in cms.
  if (!failure && encrypt) failure = envelop(*targets->targ_names, cipher, cms);
  if (failure) {
    trm::clear_errors();
    return fail(minor_status, failure->major, failure->reason);
  }
  if (!encode(cms.get(), token)) {
    trm::clear_errors();
    return fail(minor_status, GSS_S_FAILURE, VELD_R_NO_MEMORY);
  }
  return succeed(minor_status);
}

// Parses the token and, for an envelope, decrypts it and parses what was inside; both paths end in
// verify. Output and info are written after verification has succeeded, so a caller does not
// receive content from a token that failed.
OM_uint32 idup_se_singlebuffer_unprotect(idup_env_t env, gss_buffer_t token, void *, OM_uint32 *minor_status,
                                         gss_buffer_t output, idup_se_pidu_information *info) {
  if (output == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  output->length = 0;
  output->value = nullptr;
  const trm::Identity *id = identity_of(env);
  if (id == nullptr) return fail(minor_status, GSS_S_NO_CONTEXT, VELD_R_INVALID_ENVIRONMENT);
  if (token == nullptr || token->value == nullptr || token->length == 0)
    return fail(minor_status, GSS_S_DEFECTIVE_TOKEN, VELD_R_INVALID_TOKEN);

  const auto *bytes = static_cast<const unsigned char *>(token->value);
  // The protected message carries one pad byte behind the token.
  trm::CmsPtr outer = parse_cms(bytes, token->length, 1);
  if (!outer) {
    trm::clear_errors();
    return fail(minor_status, GSS_S_DEFECTIVE_TOKEN, VELD_R_INVALID_TOKEN);
  }

  // These values describe a signed-only token; the enveloped case replaces them.
  OM_uint32 operation = IDUP_SERVICE_SIGN;
  OM_uint32 enc_qop = VELD_ENC_NONE;
  std::optional<Failure> failure;
  Verified verified;
  switch (OBJ_obj2nid(CMS_get0_type(outer.get()))) {
    case NID_pkcs7_signed:
      if (!trm::signed_data_shape_ok(bytes, token->length)) {
        failure = Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_INVALID_TOKEN};
        break;
      }
      failure = verify(*id, outer.get(), verified);
      break;
    case NID_pkcs7_enveloped: {
      operation = IDUP_SERVICE_SIGN_AND_ENCRYPT;
      if (!trm::enveloped_data_shape_ok(bytes, token->length)) {
        failure = Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_INVALID_TOKEN};
        break;
      }
      auto qop = trm::enveloped_qop(bytes, token->length);
      if (!qop) {
        failure = Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_BAD_CONTENT_CIPHER};
        break;
      }
      enc_qop = *qop;
      // The sink and the inner structure end with this case. verified stays usable because verify
      // writes the content into a sink of its own and stores the texts as strings.
      trm::OutputSink inner_der(content_length(outer.get()));
      failure = decrypt(*id, outer.get(), inner_der);
      if (failure) break;
      // No tail is allowed here: the plaintext is exactly the DER that envelop encrypted, and the
      // pad byte belongs to the outer token alone.
      trm::CmsPtr inner = parse_cms(inner_der.data(), inner_der.size(), 0);
      if (!inner || !trm::signed_data_shape_ok(inner_der.data(), inner_der.size())) {
        failure = Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_INVALID_TOKEN};
        break;
      }
      failure = verify(*id, inner.get(), verified);
      break;
    }
    default:
      failure = Failure{GSS_S_DEFECTIVE_TOKEN, VELD_R_BAD_CONTENT_TYPE};
  }
  if (failure) {
    trm::clear_errors();
    return fail(minor_status, failure->major, failure->reason);
  }

  // Both copies are made in locals first. If memory runs out, info keeps its old values and what
  // was allocated so far is freed; free accepts the buffers that are still null.
  gss_buffer_desc originator = {0, nullptr}, bound = {0, nullptr};
  // The order of the conditions matters: the content moves to output last, once the copies for
  // info exist. Empty bound data is skipped, which leaves a null buffer of length 0 rather than a
  // one-byte block.
  if ((info != nullptr && !trm::give_buffer(&originator, verified.signer_dn.data(), verified.signer_dn.size())) ||
      (info != nullptr && !verified.bound.empty() &&
       !trm::give_buffer(&bound, verified.bound.data(), verified.bound.size())) ||
      !verified.data->release_to(output)) {
    std::free(originator.value);
    std::free(bound.value);
    std::free(output->value);
    output->value = nullptr;
    output->length = 0;
    return fail(minor_status, GSS_S_FAILURE, VELD_R_NO_MEMORY);
  }
  if (info != nullptr) {
    // The old values are freed so that one structure can serve several calls. It must therefore be
    // zeroed before its first use, as idup_se_alloc_pidu_information does; stray pointers would be
    // passed to free.
    std::free(info->originator.value);
    info->originator = originator;
    std::free(info->bound_data.value);
    info->bound_data = bound;
    info->protection = {operation, verified.sign_qop, enc_qop};
    info->protection_time = verified.time;
  }
  return succeed(minor_status);
}

}  // extern "C"
