// The runtime's own configuration: a stanza file ("[stanza]" headers, "key = value" lines,
// '#' or ';' comments, a key may repeat) plus the few settings taken from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace am {

// text without leading and trailing blanks and line ends.
std::string trim_blanks(const std::string &text);

// One line of a stanza file: a "[name]" header, a "key = value" (or bare key) entry, or
// neither (blank, '#' or ';' comment). stanza is the header's name, else the one passed in.
struct StanzaLine {
  bool header = false, entry = false;
  std::string stanza, key, value;
};
StanzaLine parse_stanza_line(const std::string &text, const std::string &stanza);

class StanzaFile {
 public:
  // Empty optional when the file cannot be read.
  static std::optional<StanzaFile> load(const std::string &path);
  std::vector<std::string> values(const std::string &stanza, const std::string &key) const;
  std::string value(const std::string &stanza, const std::string &key, const std::string &fallback = "") const;

 private:
  struct Entry {
    std::string stanza, key, value;
  };
  std::vector<Entry> entries_;
};

// Where the runtime finds its store, its audit file and the user directory.
struct Settings {
  std::string config_path;
  std::string db_file;       // [aznapi-configuration] db-file
  std::string audit_log;     // [aznapi-configuration] auditlog; "no" or empty: auditing off
  std::string ldap_host;     // [ldap] host; empty: no user directory
  int ldap_port = 389;       // [ldap] port, or ssl-port with SSL
  bool ldap_ssl = false;     // [ldap] ssl-enabled other than "nossl"/"no"
  std::string ldap_ca_file;  // [ldap] ssl-keyfile: trusted CA certificates (PEM)
  std::string bind_dn;       // [ldap] bind-dn
  std::string bind_pwd;      // [ldap] bind-pwd, in clear after decoding
  std::string suffix = "secAuthority=default";
};

// Reads the settings from a stanza file; the error text says what is missing.
std::optional<Settings> load_settings(const std::string &path, std::string *error);

// Configuration file of the administration API: $TSXR_AM_CONFIG.
std::string admin_config_path();

}  // namespace am
