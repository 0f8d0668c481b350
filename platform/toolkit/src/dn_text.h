// Distinguished names as text: RFC 2253 order (most specific first),
// attributes separated by ',' or ';', '\' escapes.
#pragma once

#include "ossl_ptr.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trm {

struct DnAttribute {
  int nid;
  std::string value;
};
using DnAttributes = std::vector<DnAttribute>;

// Empty when the text is not a DN (no attribute, an unknown type, a bad escape).
std::optional<DnAttributes> parse_dn(std::string_view text);

// RFC 2253 text of a name, UTF-8 kept as it is.
std::string dn_to_text(const X509_NAME *name);

// Attribute types compared by OID, values without regard to ASCII case.
bool dn_matches(const DnAttributes &dn, const X509_NAME *name);

X509NamePtr dn_to_name(const DnAttributes &dn);

}  // namespace trm
