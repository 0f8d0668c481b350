// The user registry in an LDAP directory, over the OpenLDAP client library.
// Layout below the suffix (default "secAuthority=default"):
//   cn=Users,<suffix>           users (objectClass secUser: cn, secDN, secCertDN, userCertificate)
//   cn=SecurityGroups,<suffix>  groups (objectClass secGroup: cn, member = user entry DNs)
// A domain other than the default one lives at secAuthority=<domain>,cn=Subdomains,<suffix>.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct ldap LDAP;

namespace am {

struct DirectoryConfig {
  std::string host;
  int port = 389;
  bool ssl = false;
  std::string ca_file;  // trusted CA certificates; the server certificate is always verified
  std::string bind_dn;
  std::string bind_pwd;
  std::string suffix = "secAuthority=default";
};

struct DirEntry {
  std::string dn;
  std::map<std::string, std::vector<std::string>> attrs;  // attribute names in lower case
  const std::vector<std::string> *get(const std::string &name) const;
};

struct DirUser {
  std::string id, entry_dn, user_dn;
  std::vector<std::string> groups;
};

class Directory {
 public:
  // Connects and binds; a bind DN with an empty password is refused (it would be an
  // unauthenticated bind that always succeeds).
  static std::unique_ptr<Directory> connect(const DirectoryConfig &cfg, std::string *error);
  ~Directory();

  enum Scope { base = 0, one_level = 1, subtree = 2 };
  bool search(const std::string &base, Scope scope, const std::string &filter, const std::vector<std::string> &attrs,
              std::vector<DirEntry> *out, std::string *error);
  // attrs: attribute -> values; binary values are passed as they stand.
  bool add(const std::string &dn, const std::map<std::string, std::vector<std::string>> &attrs, std::string *error,
           bool *exists = nullptr);
  bool remove(const std::string &dn, std::string *error, bool *missing = nullptr);
  bool add_value(const std::string &dn, const std::string &attr, const std::string &value, std::string *error,
                 bool *exists = nullptr);

  std::string domain_base(const std::string &domain) const;  // "" or "default": the suffix
  std::string users_base(const std::string &domain = "") const;
  std::string groups_base(const std::string &domain = "") const;
  std::string user_entry_dn(const std::string &id, const std::string &domain = "") const;

  // The registry user whose secDN is user_dn, with the ids of the groups it belongs to.
  // Empty optional with *error empty when there is no such user.
  std::optional<DirUser> find_user(const std::string &user_dn, std::string *error);

  // Checks a password by a bind of its own; false with the reason in *error.
  static bool check_password(const DirectoryConfig &cfg, const std::string &dn, const std::string &password,
                             std::string *error);

 private:
  Directory(const DirectoryConfig &cfg) : cfg_(cfg) {}
  bool open_locked(std::string *error);
  DirectoryConfig cfg_;
  LDAP *ld_ = nullptr;
  std::mutex mu_;
};

std::string escape_filter_value(const std::string &value);  // RFC 4515
std::string escape_dn_value(const std::string &value);      // RFC 4514

}  // namespace am
