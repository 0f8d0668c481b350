#include "token_der.h"

#include "qop.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

namespace trm {

namespace {

// Walks DER one element at a time; false on malformed or indefinite-length input.
struct DerReader {
  const unsigned char *p;
  long left;

  struct Element {
    int tag = 0;
    int cls = 0;
    const unsigned char *tlv = nullptr;
    long tlv_len = 0;
    const unsigned char *content = nullptr;
    long len = 0;
    DerReader inside() const { return {content, len}; }
  };

  bool next(Element &e) {
    if (left <= 0) return false;
    e.tlv = p;
    int r = ASN1_get_object(&p, &e.len, &e.tag, &e.cls, left);
    if ((r & 0x80) || r == 0x21) return false;
    long header = static_cast<long>(p - e.tlv);
    if (e.len > left - header) return false;
    e.content = p;
    e.tlv_len = header + e.len;
    p += e.len;
    left -= e.tlv_len;
    return true;
  }
  bool done() const { return left == 0; }
};

bool is_small_integer(const DerReader::Element &e, int value) {
  return e.cls == V_ASN1_UNIVERSAL && e.tag == V_ASN1_INTEGER && e.len == 1 && e.content[0] == value;
}

// The content of ContentInfo's [0], i.e. the SignedData or EnvelopedData sequence.
bool open_content(const unsigned char *token, size_t size, DerReader &content) {
  DerReader top{token, static_cast<long>(size)};
  DerReader::Element ci, type, explicit0, body;
  if (!top.next(ci) || ci.tag != V_ASN1_SEQUENCE) return false;
  DerReader in_ci = ci.inside();
  if (!in_ci.next(type) || !in_ci.next(explicit0) || explicit0.cls != V_ASN1_CONTEXT_SPECIFIC) return false;
  DerReader in_explicit = explicit0.inside();
  if (!in_explicit.next(body) || body.tag != V_ASN1_SEQUENCE) return false;
  content = body.inside();
  return true;
}

// Every SEQUENCE in the set starts with the given version.
bool set_members_have_version(const DerReader::Element &set, int version, bool sequences_only) {
  DerReader members = set.inside();
  DerReader::Element member, first;
  while (!members.done()) {
    if (!members.next(member)) return false;
    if (member.cls != V_ASN1_UNIVERSAL || member.tag != V_ASN1_SEQUENCE) {
      if (sequences_only) return false;
      continue;
    }
    DerReader fields = member.inside();
    if (!fields.next(first) || !is_small_integer(first, version)) return false;
  }
  return true;
}

}  // namespace

bool signed_data_shape_ok(const unsigned char *token, size_t size) {
  DerReader sd;
  DerReader::Element e;
  if (!open_content(token, size, sd) || !sd.next(e) || !is_small_integer(e, 1)) return false;
  if (!sd.next(e) || e.tag != V_ASN1_SET || !sd.next(e) || e.tag != V_ASN1_SEQUENCE) return false;
  do {  // certificates [0] and crls [1] come before the signer infos
    if (!sd.next(e)) return false;
  } while (e.cls == V_ASN1_CONTEXT_SPECIFIC);
  return e.cls == V_ASN1_UNIVERSAL && e.tag == V_ASN1_SET && sd.done() && set_members_have_version(e, 1, true);
}

bool enveloped_data_shape_ok(const unsigned char *token, size_t size) {
  DerReader env;
  DerReader::Element e;
  if (!open_content(token, size, env) || !env.next(e) || !is_small_integer(e, 0)) return false;
  // No originator information: the recipient infos follow the version.
  if (!env.next(e) || e.cls != V_ASN1_UNIVERSAL || e.tag != V_ASN1_SET) return false;
  return set_members_have_version(e, 0, false);
}

std::optional<OM_uint32> enveloped_qop(const unsigned char *token, size_t size) {
  DerReader env;
  DerReader::Element e, eci_type, algid, oid_element, params, version;
  if (!open_content(token, size, env) || !env.next(e) /* version */ || !env.next(e)) return std::nullopt;
  if (e.cls == V_ASN1_CONTEXT_SPECIFIC && !env.next(e)) return std::nullopt;  // originatorInfo
  if (!env.next(e) || e.tag != V_ASN1_SEQUENCE) return std::nullopt;          // encryptedContentInfo
  DerReader eci = e.inside();
  if (!eci.next(eci_type) || !eci.next(algid) || algid.tag != V_ASN1_SEQUENCE) return std::nullopt;
  DerReader alg = algid.inside();
  if (!alg.next(oid_element) || oid_element.tag != V_ASN1_OBJECT) return std::nullopt;
  const unsigned char *p = oid_element.tlv;
  ASN1_OBJECT *oid = d2i_ASN1_OBJECT(nullptr, &p, oid_element.tlv_len);
  if (oid == nullptr) return std::nullopt;
  int nid = OBJ_obj2nid(oid);
  ASN1_OBJECT_free(oid);

  int rc2_bits = 0;
  if (nid == NID_rc2_cbc && alg.next(params) && params.tag == V_ASN1_SEQUENCE) {
    DerReader fields = params.inside();
    if (fields.next(version) && version.tag == V_ASN1_INTEGER && version.len == 1 && version.content[0] == 58)
      rc2_bits = 128;  // RFC 2268: version 58 stands for 128 effective key bits
  }
  return enc_qop_for_cipher(nid, rc2_bits);
}

}  // namespace trm
