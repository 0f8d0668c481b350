// A small reader and printer of string distinguished names (RFC 4514 with the X.500
// keywords): the channel security exit uses it to bring a peer's name into the form the
// certificate mapping expects.
#pragma once

#include <string>
#include <vector>

struct DnAttribute {
  std::string type;   // printed keyword ("CN", "S", "E", ...) or "OID.<dotted>"
  std::string value;  // unescaped
};
using DnRdn = std::vector<DnAttribute>;

// Reads "CN=a,OU=b+L=c,..." (only ',' separates RDNs, '+' joins the values of one RDN;
// values may be quoted or carry backslash escapes). Keywords are taken without regard to
// case and numeric types with or without "OID."; a known OID prints as its keyword.
// False, with *rdns unspecified, on a syntax error, an unknown keyword or a '#' value.
bool kiro_dn_parse(const std::string &text, std::vector<DnRdn> *rdns);

// One RDN per line in the order read, lines joined by CR LF; values unquoted but escaped
// (RFC 4514, control characters as hex pairs) and the attributes of one RDN joined by a blank.
std::string kiro_dn_print_lines(const std::vector<DnRdn> &rdns);
