/*
 * Reads and changes user and group entries over LDAP. A Directory holds one session, ld_, which
 * open_locked creates and binds; search, add, remove and add_value take mu_ first and open the
 * session if it is null, so these calls run one at a time on an object. The base functions build
 * the DNs that callers hand back to those methods, and find_user combines two searches.
 * check_password stands apart and uses a short-lived session of its own.
 */
#include "directory.h"

#include <ldap.h>

#include <algorithm>
#include <cstring>

namespace am {

// search stores attribute names in lower case, so the name is lowered here too and "secDN" finds
// "secdn". The pointer leads into this entry and must not outlive it.
const std::vector<std::string> *DirEntry::get(const std::string &name) const {
  std::string key = name;
  std::transform(key.begin(), key.end(), key.begin(), ::tolower);
  auto it = attrs.find(key);
  return it == attrs.end() ? nullptr : &it->second;
}

std::string escape_filter_value(const std::string &value) {
  std::string out;
  for (unsigned char c : value) {
    // These characters have a meaning in a filter, so they are sent as a backslash and two hex
    // digits: "a*b" becomes "a\2ab" and matches a literal star instead of anything.
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == 0) {
      char buf[4];
      snprintf(buf, sizeof buf, "\\%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string escape_dn_value(const std::string &value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = value[i];
    bool edge_space = c == ' ' && (i == 0 || i + 1 == value.size());
    if (c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' || c == '=' || edge_space ||
        (c == '#' && i == 0)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[4];
      snprintf(buf, sizeof buf, "\\%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

// Only prepares the handle: the library connects at the first operation, so an unreachable host
// shows up in the bind or the search. The caller owns the handle and must unbind it.
LDAP *open_session(const DirectoryConfig &cfg, std::string *error) {
  std::string url = std::string(cfg.ssl ? "ldaps://" : "ldap://") + cfg.host + ":" + std::to_string(cfg.port);
  LDAP *ld = nullptr;
  int rc = ldap_initialize(&ld, url.c_str());
  if (rc != LDAP_SUCCESS) {
    *error = "cannot use directory URL " + url + ": " + ldap_err2string(rc);
    return nullptr;
  }
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  struct timeval tv = {10, 0};
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
  if (cfg.ssl) {
    int demand = LDAP_OPT_X_TLS_DEMAND, zero = 0;
    // NEWCTX comes last because it builds the TLS context from the options set before it. A
    // failure of any of the three gives up the session instead of going on without the certificate
    // check.
    if (ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, cfg.ca_file.c_str()) != LDAP_OPT_SUCCESS ||
        ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS ||
        ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &zero) != LDAP_OPT_SUCCESS) {
      *error = "cannot set up TLS for " + url;
      ldap_unbind_ext_s(ld, nullptr, nullptr);
      return nullptr;
    }
  }
  return ld;
}

int simple_bind(LDAP *ld, const std::string &dn, const std::string &pwd) {
  struct berval cred;
  cred.bv_val = const_cast<char *>(pwd.c_str());
  cred.bv_len = pwd.size();
  return ldap_sasl_bind_s(ld, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
}

}  // namespace

bool Directory::check_password(const DirectoryConfig &cfg, const std::string &dn, const std::string &password,
                               std::string *error) {
  // A simple bind with a DN and an empty password counts as an unauthenticated bind, which a
  // server may answer with success, so it must not reach the server as a password check.
  if (dn.empty() || password.empty()) {
    *error = "a user and a password are required";
    return false;
  }
  LDAP *ld = open_session(cfg, error);
  if (!ld) return false;
  int rc = simple_bind(ld, dn, password);
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  if (rc != LDAP_SUCCESS) {
    *error = rc == LDAP_INVALID_CREDENTIALS ? "invalid user or password"
                                            : std::string("directory bind failed: ") + ldap_err2string(rc);
    return false;
  }
  return true;
}

std::unique_ptr<Directory> Directory::connect(const DirectoryConfig &cfg, std::string *error) {
  if (cfg.host.empty()) {
    *error = "no directory host is configured";
    return nullptr;
  }
  if (!cfg.bind_dn.empty() && cfg.bind_pwd.empty()) {
    *error = "the directory bind DN has no password";
    return nullptr;
  }
  std::unique_ptr<Directory> d(new Directory(cfg));
  // Declared after d, so on a failed open the mutex is released before the Directory that contains
  // it is destroyed.
  std::lock_guard<std::mutex> lock(d->mu_);
  if (!d->open_locked(error)) return nullptr;
  return d;
}

bool Directory::open_locked(std::string *error) {
  if (ld_) {
    ldap_unbind_ext_s(ld_, nullptr, nullptr);
    ld_ = nullptr;
  }
  LDAP *ld = open_session(cfg_, error);
  if (!ld) return false;
  if (!cfg_.bind_dn.empty()) {
    int rc = simple_bind(ld, cfg_.bind_dn, cfg_.bind_pwd);
    if (rc != LDAP_SUCCESS) {
      *error = std::string("directory bind failed: ") + ldap_err2string(rc);
      ldap_unbind_ext_s(ld, nullptr, nullptr);
      return false;
    }
  }
  // Set only after the bind succeeded: a null ld_ means there is no usable session, and the next
  // call opens one.
  ld_ = ld;
  return true;
}

Directory::~Directory() {
  if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
}

bool Directory::search(const std::string &base, Scope scope, const std::string &filter,
                       const std::vector<std::string> &attrs, std::vector<DirEntry> *out, std::string *error) {
  std::vector<char *> names;
  for (const auto &a : attrs) names.push_back(const_cast<char *>(a.c_str()));
  names.push_back(nullptr);
  std::lock_guard<std::mutex> lock(mu_);
  LDAPMessage *res = nullptr;
  // This starting value lets the loop run once. A second round happens only when the search itself
  // reports a lost server, and open_locked then drops the old handle before it makes a new one.
  int rc = LDAP_SERVER_DOWN;
  // One reconnect when the server dropped the session.
  for (int attempt = 0; attempt < 2 && rc == LDAP_SERVER_DOWN; ++attempt) {
    if ((attempt == 1 || !ld_) && !open_locked(error)) return false;
    if (res) ldap_msgfree(res);
    res = nullptr;
    rc = ldap_search_ext_s(ld_, base.c_str(), scope, filter.c_str(), attrs.empty() ? nullptr : names.data(), 0, nullptr,
                           nullptr, nullptr, 0, &res);
  }
  out->clear();
  // A base that does not exist is an empty result, not an error, so callers can look up a single
  // entry and test for an empty list.
  if (rc == LDAP_NO_SUCH_OBJECT) {
    ldap_msgfree(res);
    return true;
  }
  if (rc != LDAP_SUCCESS) {
    *error = std::string("directory search failed: ") + ldap_err2string(rc);
    ldap_msgfree(res);
    return false;
  }
  for (LDAPMessage *e = ldap_first_entry(ld_, res); e; e = ldap_next_entry(ld_, e)) {
    DirEntry entry;
    char *dn = ldap_get_dn(ld_, e);
    entry.dn = dn ? dn : "";
    ldap_memfree(dn);
    BerElement *ber = nullptr;
    for (char *a = ldap_first_attribute(ld_, e, &ber); a; a = ldap_next_attribute(ld_, e, ber)) {
      std::string key = a;
      std::transform(key.begin(), key.end(), key.begin(), ::tolower);
      struct berval **vals = ldap_get_values_len(ld_, e, a);
      // The length is taken from the server, so binary values with zero bytes survive. A key is
      // created only along with a value, so a list found by get has at least one element, which
      // find_user relies on.
      for (int i = 0; vals && vals[i]; ++i) entry.attrs[key].emplace_back(vals[i]->bv_val, vals[i]->bv_len);
      ldap_value_free_len(vals);
      ldap_memfree(a);
    }
    if (ber) ber_free(ber, 0);
    out->push_back(std::move(entry));
  }
  ldap_msgfree(res);
  return true;
}

bool Directory::add(const std::string &dn, const std::map<std::string, std::vector<std::string>> &attrs,
                    std::string *error, bool *exists) {
  // The LDAP structures point into these vectors and into attrs without copying, so they are sized
  // up front and must stay in place until the add call returns.
  std::vector<LDAPMod> mods(attrs.size());
  std::vector<std::vector<struct berval>> vals(attrs.size());
  std::vector<std::vector<struct berval *>> ptrs(attrs.size());
  std::vector<LDAPMod *> modp;
  size_t i = 0;
  for (const auto &[name, values] : attrs) {
    for (const auto &v : values) vals[i].push_back({v.size(), const_cast<char *>(v.data())});
    // Pointers are taken only after vals[i] is complete, as a later push_back could move its
    // elements.
    for (auto &bv : vals[i]) ptrs[i].push_back(&bv);
    ptrs[i].push_back(nullptr);
    mods[i].mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
    mods[i].mod_type = const_cast<char *>(name.c_str());
    mods[i].mod_bvalues = ptrs[i].data();
    modp.push_back(&mods[i]);
    ++i;
  }
  modp.push_back(nullptr);
  std::lock_guard<std::mutex> lock(mu_);
  if (!ld_ && !open_locked(error)) return false;
  int rc = ldap_add_ext_s(ld_, dn.c_str(), modp.data(), nullptr, nullptr);
  // Lets the caller tell an entry that was already there from any other failure; both return false
  // with *error set.
  if (exists) *exists = rc == LDAP_ALREADY_EXISTS;
  if (rc != LDAP_SUCCESS) {
    *error = "cannot add " + dn + ": " + ldap_err2string(rc);
    return false;
  }
  return true;
}

bool Directory::remove(const std::string &dn, std::string *error, bool *missing) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!ld_ && !open_locked(error)) return false;
  int rc = ldap_delete_ext_s(ld_, dn.c_str(), nullptr, nullptr);
  if (missing) *missing = rc == LDAP_NO_SUCH_OBJECT;
  if (rc != LDAP_SUCCESS) {
    *error = "cannot delete " + dn + ": " + ldap_err2string(rc);
    return false;
  }
  return true;
}

bool Directory::add_value(const std::string &dn, const std::string &attr, const std::string &value, std::string *error,
                          bool *exists) {
  struct berval bv = {value.size(), const_cast<char *>(value.data())};
  struct berval *bvs[] = {&bv, nullptr};
  LDAPMod mod;
  // LDAP_MOD_ADD puts the value next to those the attribute already has. A value that is already
  // there is reported through *exists.
  mod.mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
  mod.mod_type = const_cast<char *>(attr.c_str());
  mod.mod_bvalues = bvs;
  LDAPMod *mods[] = {&mod, nullptr};
  std::lock_guard<std::mutex> lock(mu_);
  if (!ld_ && !open_locked(error)) return false;
  int rc = ldap_modify_ext_s(ld_, dn.c_str(), mods, nullptr, nullptr);
  if (exists) *exists = rc == LDAP_TYPE_OR_VALUE_EXISTS;
  if (rc != LDAP_SUCCESS) {
    *error = "cannot change " + dn + ": " + ldap_err2string(rc);
    return false;
  }
  return true;
}

std::string Directory::domain_base(const std::string &domain) const {
  // All three spellings mean the default domain. Another name, such as "Sales", gives
  // "secAuthority=Sales,cn=Subdomains," followed by the suffix.
  if (domain.empty() || strcasecmp(domain.c_str(), "default") == 0 || domain == "/DomainLocal/") return cfg_.suffix;
  return "secAuthority=" + escape_dn_value(domain) + ",cn=Subdomains," + cfg_.suffix;
}

std::string Directory::users_base(const std::string &domain) const { return "cn=Users," + domain_base(domain); }

std::string Directory::groups_base(const std::string &domain) const {
  return "cn=SecurityGroups," + domain_base(domain);
}

std::string Directory::user_entry_dn(const std::string &id, const std::string &domain) const {
  return "cn=" + escape_dn_value(id) + "," + users_base(domain);
}

std::optional<DirUser> Directory::find_user(const std::string &user_dn, std::string *error) {
  error->clear();
  std::vector<DirEntry> users;
  std::string filter = "(&(objectClass=secUser)(secDN=" + escape_filter_value(user_dn) + "))";
  if (!search(users_base(), one_level, filter, {"cn", "secDN"}, &users, error)) return std::nullopt;
  // No match leaves *error empty, which marks an unknown user; several matches are an error, as
  // picking one could give the caller another user's groups.
  if (users.size() != 1 || !users[0].get("cn")) {
    if (users.size() > 1) *error = "several registry users have the DN " + user_dn;
    return std::nullopt;
  }
  DirUser u{users[0].get("cn")->front(), users[0].dn, user_dn, {}};
  std::vector<DirEntry> groups;
  // Groups list their members by registry entry DN, so the filter uses the DN of the entry just
  // found and not user_dn.
  std::string gfilter = "(&(objectClass=secGroup)(member=" + escape_filter_value(u.entry_dn) + "))";
  if (!search(groups_base(), subtree, gfilter, {"cn"}, &groups, error)) return std::nullopt;
  for (const auto &g : groups)
    if (const auto *cn = g.get("cn")) u.groups.push_back(cn->front());
  return u;
}

}  // namespace am
