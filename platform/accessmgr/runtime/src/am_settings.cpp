/*
 * Turns a stanza file into a flat list of entries and builds the runtime's Settings from it.
 * StanzaFile::load feeds each line to parse_stanza_line together with the stanza in force, and
 * value and values search the result. load_settings then applies defaults, reveals the bind
 * password and rejects unusable combinations.
 */
#include "am_settings.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>

#include "am_secret.h"

namespace am {

std::string trim_blanks(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Returns the stanza in force after this line, which the caller passes in with the next one. Only
// the first '=' splits, so "a = b=c" gives key "a" and value "b=c"; a line without '=' is a key
// with an empty value.
StanzaLine parse_stanza_line(const std::string &text, const std::string &stanza) {
  StanzaLine line;
  line.stanza = stanza;
  std::string t = trim_blanks(text);
  if (t.empty() || t[0] == '#' || t[0] == ';') return line;
  if (t[0] == '[') {
    size_t close = t.find(']');
    line.header = true;
    line.stanza = trim_blanks(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return line;
  }
  line.entry = true;
  size_t eq = t.find('=');
  line.key = trim_blanks(t.substr(0, eq));
  if (eq != std::string::npos) line.value = trim_blanks(t.substr(eq + 1));
  return line;
}

std::optional<StanzaFile> StanzaFile::load(const std::string &path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  StanzaFile f;
  std::string text, stanza;
  while (std::getline(in, text)) {
    StanzaLine line = parse_stanza_line(text, stanza);
    stanza = line.stanza;
    if (line.entry) f.entries_.push_back({line.stanza, line.key, line.value});
  }
  return f;
}

// Stanza names match in any case, keys exactly; repeated keys keep file order.
std::vector<std::string> StanzaFile::values(const std::string &stanza, const std::string &key) const {
  std::vector<std::string> out;
  for (const auto &e : entries_)
    if (strcasecmp(e.stanza.c_str(), stanza.c_str()) == 0 && e.key == key) out.push_back(e.value);
  return out;
}

// The first of repeated entries wins. The fallback serves only a missing key: "port =" yields an
// empty string, not the default.
std::string StanzaFile::value(const std::string &stanza, const std::string &key, const std::string &fallback) const {
  auto v = values(stanza, key);
  return v.empty() ? fallback : v.front();
}

std::optional<Settings> load_settings(const std::string &path, std::string *error) {
  auto file = StanzaFile::load(path);
  if (!file) {
    *error = "cannot read configuration file " + path;
    return std::nullopt;
  }
  Settings s;
  s.config_path = path;
  s.db_file = file->value("aznapi-configuration", "db-file");
  if (s.db_file.empty()) {
    *error = "db-file is missing from stanza aznapi-configuration of " + path;
    return std::nullopt;
  }
  s.audit_log = file->value("aznapi-configuration", "auditlog");
  s.ldap_host = file->value("ldap", "host");
  std::string ssl = file->value("ldap", "ssl-enabled", "nossl");
  // Any value other than "nossl", "no" or empty turns TLS on, which also selects the port key and
  // its default.
  s.ldap_ssl = strcasecmp(ssl.c_str(), "nossl") != 0 && strcasecmp(ssl.c_str(), "no") != 0 && !ssl.empty();
  std::string port = file->value("ldap", s.ldap_ssl ? "ssl-port" : "port", s.ldap_ssl ? "636" : "389");
  s.ldap_port = std::atoi(port.c_str());
  s.ldap_ca_file = file->value("ldap", "ssl-keyfile");
  s.bind_dn = file->value("ldap", "bind-dn");
  s.suffix = file->value("ldap", "suffix", s.suffix);
  std::string stored = file->value("ldap", "bind-pwd");
  if (!stored.empty()) {
    auto clear = reveal_setting(*file, stored, error);
    if (!clear) return std::nullopt;
    s.bind_pwd = *clear;
  }
  // atoi gives 0 for text that is no number, so that is refused here as well. Without a host the
  // port is not checked.
  if (!s.ldap_host.empty() && (s.ldap_port <= 0 || s.ldap_port > 65535)) {
    *error = "invalid LDAP port " + port;
    return std::nullopt;
  }
  if (s.ldap_ssl && s.ldap_ca_file.empty()) {
    *error = "LDAP SSL is enabled but ssl-keyfile names no CA certificate file";
    return std::nullopt;
  }
  return s;
}

std::string admin_config_path() {
  const char *p = std::getenv("TSXR_AM_CONFIG");
  return p ? p : "";
}

}  // namespace am
