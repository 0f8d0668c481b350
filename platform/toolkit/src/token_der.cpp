/*
 * Reads CMS tokens directly as DER, to check their shape, find their encryption QoP or take the
 * certificates out of a SignedData. All of it rests on DerReader, which steps through the elements
 * of one level and opens a nested level through inside. Elements point into the caller's token,
 * which must outlive them. Functions that return optionals give nullopt on malformed input, and
 * the shape checks give false.
 */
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

  // tlv and tlv_len cover the whole element with its header, for copying it unchanged; content and
  // len cover what is inside.
  struct Element {
    int tag = 0;
    int cls = 0;
    const unsigned char *tlv = nullptr;
    long tlv_len = 0;
    const unsigned char *content = nullptr;
    long len = 0;
    DerReader inside() const { return {content, len}; }
  };

  // For 02 01 05 the header is 2 bytes and len is 1, so tlv_len is 3 and the reader moves on by 3.
  // After a false return p and left may no longer agree, so the reader must not be used further.
  bool next(Element &e) {
    if (left <= 0) return false;
    e.tlv = p;
    int r = ASN1_get_object(&p, &e.len, &e.tag, &e.cls, left);
    // Bit 0x80 signals an error; 0x21 is a constructed element (0x20) of indefinite length (0x01),
    // which DER forbids.
    if ((r & 0x80) || r == 0x21) return false;
    long header = static_cast<long>(p - e.tlv);
    if (e.len > left - header) return false;
    e.content = p;
    e.tlv_len = header + e.len;
    p += e.len;
    left -= e.tlv_len;
    return true;
  }
  // Tells a clean end from an error, since next returns false for both.
  bool done() const { return left == 0; }
};

// Compares a single content octet, so it suits values from 0 to 127. The length is tested before
// the octet is read.
bool is_small_integer(const DerReader::Element &e, int value) {
  return e.cls == V_ASN1_UNIVERSAL && e.tag == V_ASN1_INTEGER && e.len == 1 && e.content[0] == value;
}

// The content of ContentInfo's [0], i.e. the SignedData or EnvelopedData sequence.
bool open_content(const unsigned char *token, size_t size, DerReader &content) {
  DerReader top{token, static_cast<long>(size)};
  DerReader::Element ci, type, explicit0, body;
  if (!top.next(ci) || ci.tag != V_ASN1_SEQUENCE) return false;
  DerReader in_ci = ci.inside();
  // The content type is stepped over without a comparison, which lets signed and enveloped tokens
  // share this function.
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
      // With sequences_only false, members of other types are skipped unchecked, such as the
      // tagged kinds of recipient info. An empty set passes in either mode.
      if (sequences_only) return false;
      continue;
    }
    DerReader fields = member.inside();
    if (!fields.next(first) || !is_small_integer(first, version)) return false;
  }
  return true;
}

// The identifier and length octets of an element of the given length.
void append_header(std::vector<unsigned char> &out, unsigned char identifier, size_t length) {
  out.push_back(identifier);
  // Lengths below 128 take one octet. A length of 300 is split into 2C and 01, lowest first, then
  // written as 82 01 2C, highest first.
  if (length < 0x80) {
    out.push_back(static_cast<unsigned char>(length));
    return;
  }
  unsigned char octets[sizeof(size_t)];
  int n = 0;
  for (size_t v = length; v != 0; v >>= 8) octets[n++] = static_cast<unsigned char>(v & 0xFF);
  out.push_back(static_cast<unsigned char>(0x80 | n));
  while (n > 0) out.push_back(octets[--n]);
}

void append(std::vector<unsigned char> &out, const unsigned char *from, const unsigned char *to) {
  out.insert(out.end(), from, to);
}

}  // namespace

std::optional<SignedDataWithoutCertificates> without_certificates(const unsigned char *token, size_t size) {
  DerReader top{token, static_cast<long>(size)};
  DerReader::Element ci, type, explicit0, sd, e;
  if (!top.next(ci) || ci.cls != V_ASN1_UNIVERSAL || ci.tag != V_ASN1_SEQUENCE) return std::nullopt;
  DerReader in_ci = ci.inside();
  // Nothing may follow the two expected elements, because the rebuilt token would silently lose
  // it.
  if (!in_ci.next(type) || type.tag != V_ASN1_OBJECT || !in_ci.next(explicit0) ||
      explicit0.cls != V_ASN1_CONTEXT_SPECIFIC || explicit0.tag != 0 || !in_ci.done())
    return std::nullopt;
  DerReader in_explicit = explicit0.inside();
  if (!in_explicit.next(sd) || sd.cls != V_ASN1_UNIVERSAL || sd.tag != V_ASN1_SEQUENCE || !in_explicit.done())
    return std::nullopt;
  // Identifier octets as this mechanism writes them: the rebuilt headers use the same.
  if (ci.tlv[0] != 0x30 || explicit0.tlv[0] != 0xA0 || sd.tlv[0] != 0x30) return std::nullopt;

  SignedDataWithoutCertificates out;
  // The length of the ContentInfo itself, which is smaller than size when more bytes follow the
  // token.
  out.token_length = static_cast<size_t>(ci.tlv_len);
  const unsigned char *certs_begin = nullptr, *certs_end = nullptr;
  DerReader fields = sd.inside();
  while (!fields.done()) {
    if (!fields.next(e)) return std::nullopt;
    // Other fields are left alone here and copied unchanged at the end.
    if (e.cls != V_ASN1_CONTEXT_SPECIFIC || e.tag != 0) continue;
    // One begin and end pair describes the cut, so a second certificates field cannot be handled
    // and is refused.
    if (certs_begin != nullptr || e.tlv[0] != 0xA0) return std::nullopt;
    certs_begin = e.tlv;
    certs_end = e.tlv + e.tlv_len;
    DerReader certs = e.inside();
    DerReader::Element cert;
    while (!certs.done()) {
      // Accepts plain certificates, which are SEQUENCEs; the tagged alternatives that CMS allows
      // are refused.
      if (!certs.next(cert) || cert.tlv[0] != 0x30) return std::nullopt;
      out.certificates.emplace_back(cert.tlv, static_cast<size_t>(cert.tlv_len));
    }
  }
  // Without certificates there is nothing to take out. Past this point certs_begin and certs_end
  // are both set.
  if (out.certificates.empty()) return std::nullopt;

  // Lengths are worked out from the inside outwards, because each outer length includes the inner
  // headers. With sd.len 1000 and a 700-byte certificates field, sd_length is 300 and its header 4
  // bytes, so the [0] holds 304 and has a 4-byte header too. An 11-byte type then gives a
  // ci_length of 11 + 4 + 4 + 300 = 319.
  const size_t sd_length = static_cast<size_t>(sd.len) - static_cast<size_t>(certs_end - certs_begin);
  std::vector<unsigned char> sd_header, explicit_header;
  append_header(sd_header, 0x30, sd_length);
  append_header(explicit_header, 0xA0, sd_header.size() + sd_length);
  const size_t ci_length = static_cast<size_t>(type.tlv_len) + explicit_header.size() + sd_header.size() + sd_length;
  out.rest.reserve(ci_length + 8);
  append_header(out.rest, 0x30, ci_length);
  append(out.rest, type.tlv, type.tlv + type.tlv_len);
  append(out.rest, explicit_header.data(), explicit_header.data() + explicit_header.size());
  append(out.rest, sd_header.data(), sd_header.data() + sd_header.size());
  // Copies what lies before and after the certificates field byte for byte, so the signer infos
  // and their signatures stay as they were.
  append(out.rest, sd.content, certs_begin);
  append(out.rest, certs_end, sd.content + sd.len);
  return out;
}

bool signed_data_shape_ok(const unsigned char *token, size_t size) {
  DerReader sd;
  DerReader::Element e;
  // Walks the SignedData fields in their fixed order: version 1, the digest algorithm set, then
  // the encapsulated content.
  if (!open_content(token, size, sd) || !sd.next(e) || !is_small_integer(e, 1)) return false;
  if (!sd.next(e) || e.tag != V_ASN1_SET || !sd.next(e) || e.tag != V_ASN1_SEQUENCE) return false;
  do {  // certificates [0] and crls [1] come before the signer infos
    if (!sd.next(e)) return false;
  } while (e.cls == V_ASN1_CONTEXT_SPECIFIC);
  // The signer infos must be the last field, and each must have version 1, which in CMS means the
  // signer is named by issuer and serial number.
  return e.cls == V_ASN1_UNIVERSAL && e.tag == V_ASN1_SET && sd.done() && set_members_have_version(e, 1, true);
}

bool enveloped_data_shape_ok(const unsigned char *token, size_t size) {
  DerReader env;
  DerReader::Element e;
  // Version 0 goes with recipients named by issuer and serial number. The fields after the
  // recipient infos are not looked at.
  if (!open_content(token, size, env) || !env.next(e) || !is_small_integer(e, 0)) return false;
  // No originator information: the recipient infos follow the version.
  if (!env.next(e) || e.cls != V_ASN1_UNIVERSAL || e.tag != V_ASN1_SET) return false;
  return set_members_have_version(e, 0, false);
}

std::optional<OM_uint32> enveloped_qop(const unsigned char *token, size_t size) {
  DerReader env;
  DerReader::Element e, eci_type, algid, oid_element, params, version;
  if (!open_content(token, size, env) || !env.next(e) /* version */ || !env.next(e)) return std::nullopt;
  // After the version, e is either the optional originatorInfo or already the recipient infos.
  // This step brings both cases to the recipient infos, so the next call reads the encrypted
  // content info.
  if (e.cls == V_ASN1_CONTEXT_SPECIFIC && !env.next(e)) return std::nullopt;  // originatorInfo
  if (!env.next(e) || e.tag != V_ASN1_SEQUENCE) return std::nullopt;          // encryptedContentInfo
  DerReader eci = e.inside();
  if (!eci.next(eci_type) || !eci.next(algid) || algid.tag != V_ASN1_SEQUENCE) return std::nullopt;
  DerReader alg = algid.inside();
  if (!alg.next(oid_element) || oid_element.tag != V_ASN1_OBJECT) return std::nullopt;
  // d2i_ASN1_OBJECT wants the whole element with its header, and it advances the pointer it is
  // given, hence the copy.
  const unsigned char *p = oid_element.tlv;
  ASN1_OBJECT *oid = d2i_ASN1_OBJECT(nullptr, &p, oid_element.tlv_len);
  if (oid == nullptr) return std::nullopt;
  int nid = OBJ_obj2nid(oid);
  ASN1_OBJECT_free(oid);

  // Stays 0 when RC2 parameters are missing, malformed or name another key size, and the lookup
  // then finds no QoP for RC2.
  int rc2_bits = 0;
  if (nid == NID_rc2_cbc && alg.next(params) && params.tag == V_ASN1_SEQUENCE) {
    DerReader fields = params.inside();
    if (fields.next(version) && version.tag == V_ASN1_INTEGER && version.len == 1 && version.content[0] == 58)
      rc2_bits = 128;  // RFC 2268: version 58 stands for 128 effective key bits
  }
  return enc_qop_for_cipher(nid, rc2_bits);
}

}  // namespace trm
