// The administration interface over the policy store and the user directory.
#include "accessmgr/oxadmin.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "am_secret.h"
#include "am_settings.h"
#include "directory.h"
#include "policy_store.h"

// The defaults describe success, so succeed only has to reset a response, while refuse changes all
// three fields.
struct oxadmin_response_s {
  bool ok = true;
  int reason = OXADMIN_REASON_NONE;
  std::vector<std::string> messages;
};

// State behind one administration context. A local context has neither store nor directory and is
// not an administrator; admin() and admin_with_directory() check this before a call touches either
// pointer. Closing a context clears open and drops both pointers, but the struct itself stays
// until oxadmin_free.
struct oxadmin_context_s {
  bool admin = false;
  bool open = true;
  std::string domain;
  std::string admin_group;
  std::unique_ptr<am::PolicyStore> store;
  std::unique_ptr<am::Directory> directory;
};

struct oxadmin_acl_s {
  am::Acl acl;
};
struct oxadmin_pop_s {
  am::Pop pop;
};
// A snapshot taken by get_object. It holds copies of the attributes and of the ACL and POP
// attached to the object itself, so the getters need no context and do not see later changes in
// the store.
struct oxadmin_protobj_s {
  am::ProtObject object;
  std::vector<std::pair<std::string, std::vector<std::string>>> attrs;
  std::optional<am::Acl> acl;
  std::optional<am::Pop> pop;
};

namespace {

enum class Kind { response, context, protobj, acl, pop, strings, string };

// The release function remembers the real type and how the memory was allocated, so oxadmin_free
// can take any pointer as void * and still use delete or free as fits.
struct Owned {
  Kind kind;
  std::function<void()> release;
};

std::mutex g_mu;
// Every object, string and array handed to a caller has an entry here, keyed by its address and
// guarded by g_mu. What is not in the map is neither used as a handle nor released.
std::unordered_map<const void *, Owned> g_owned;

// Takes ownership of p, which must come from new. From here on it is deleted only through its
// entry in g_owned.
template <class T>
T *own(Kind kind, T *p) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_owned[p] = {kind, [p] { delete p; }};
  return p;
}

// p when this API handed it out as that kind, else null.
template <class T>
T *owned_as(Kind kind, T *p) {
  // The address is only looked up and never dereferenced, so a foreign or already released pointer
  // gives null, and a POP passed as an ACL does too. The lock covers the lookup alone: a caller
  // must not free a handle while another thread is still using it in a call.
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_owned.find(p);
  return it != g_owned.end() && it->second.kind == kind ? p : nullptr;
}

// Copies the text with its terminating zero into memory the caller returns through oxadmin_free.
// Null means the allocation failed, and give_string turns that into a result of 0.
char *own_string(const std::string &s) {
  char *p = static_cast<char *>(malloc(s.size() + 1));
  if (!p) return nullptr;
  memcpy(p, s.c_str(), s.size() + 1);
  std::lock_guard<std::mutex> lock(g_mu);
  g_owned[p] = {Kind::string, [p] { free(p); }};
  return p;
}

// A NULL-terminated array of strings, released as one.
char **own_strings(const std::vector<std::string> &v) {
  // calloc clears one slot more than there are strings, and that slot is the terminator. An empty
  // list therefore gives an array with a single null, which callers can tell from the null
  // returned when memory runs out.
  auto **arr = static_cast<char **>(calloc(v.size() + 1, sizeof(char *)));
  if (!arr) return nullptr;
  for (size_t i = 0; i < v.size(); ++i) {
    arr[i] = static_cast<char *>(malloc(v[i].size() + 1));
    if (arr[i]) memcpy(arr[i], v[i].c_str(), v[i].size() + 1);
  }
  size_t n = v.size();
  std::lock_guard<std::mutex> lock(g_mu);
  // Only the array is registered, not its strings. Freeing the array frees them all, while passing
  // a single element to oxadmin_free does nothing.
  g_owned[arr] = {Kind::strings, [arr, n] {
                    for (size_t i = 0; i < n; ++i) free(arr[i]);
                    free(arr);
                  }};
  return arr;
}

// Finds or makes the response a call reports through. A response this API handed out earlier is
// reset and used again, so one variable can serve many calls and is freed once; any other value in
// *out is replaced by a new response. A null out means the caller wants no details, and null is
// returned.
oxadmin_response_s *response_for(oxadmin_response *out) {
  if (!out) return nullptr;
  if (auto *r = owned_as(Kind::response, *out)) {
    *r = oxadmin_response_s{};
    return r;
  }
  *out = own(Kind::response, new oxadmin_response_s);
  return *out;
}

oxadmin_boolean succeed(oxadmin_response *out) {
  response_for(out);
  return 1;
}

// Always returns 0, so a call can report a failure and leave in one return statement, even when no
// response is wanted.
oxadmin_boolean refuse(oxadmin_response *out, int reason, const std::string &message) {
  if (auto *r = response_for(out)) {
    r->ok = false;
    r->reason = reason;
    r->messages.push_back(message);
  }
  return 0;
}

// Translates a store status into the reason codes of this interface. Codes without a case of their
// own keep OXADMIN_REASON_STORE, and the store's message is passed on as it is.
oxadmin_boolean answer(oxadmin_response *out, const am::StoreStatus &st) {
  if (st.ok()) return succeed(out);
  int reason = OXADMIN_REASON_STORE;
  switch (st.code) {
    case am::StoreCode::exists:
      reason = OXADMIN_REASON_EXISTS;
      break;
    case am::StoreCode::not_found:
      reason = OXADMIN_REASON_NOT_FOUND;
      break;
    case am::StoreCode::invalid:
      reason = OXADMIN_REASON_INVALID;
      break;
    default:
      break;
  }
  return refuse(out, reason, st.message);
}

// Turns a null argument into an empty text, as std::string must not be built from a null pointer.
// The store therefore sees no difference between a null name and an empty one.
std::string text(const char *s) { return s ? s : ""; }

// The logged-in context, or null after refusing the call.
oxadmin_context_s *admin(oxadmin_context ctx, oxadmin_response *resp) {
  auto *c = owned_as(Kind::context, ctx);
  // One message covers a foreign handle, a closed context and a local context without login. When
  // this returns null the response is already filled in, so callers just return 0.
  if (!c || !c->open || !c->admin) {
    refuse(resp, OXADMIN_REASON_NOT_LOGGED_IN, "no administrator is logged in on this context");
    return nullptr;
  }
  return c;
}

// The check for the calls that read or change users and groups. It also reports its own refusal,
// in the same way as admin.
oxadmin_context_s *admin_with_directory(oxadmin_context ctx, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  if (c && !c->directory) {
    refuse(resp, OXADMIN_REASON_REGISTRY, "no user directory is configured");
    return nullptr;
  }
  return c;
}

// Salted SHA-1 in the directory's "{SSHA}" form, so no password is stored in clear.
std::string ssha(const std::string &password, const unsigned char *salt, size_t salt_length) {
  // Room for the 20 digest bytes and up to 16 bytes of salt. At that limit 36 bytes become 48
  // base64 characters and a zero, which fits the 64 bytes of b64. A longer salt gives an empty
  // text, which matches no stored password.
  unsigned char digest[SHA_DIGEST_LENGTH + 16];
  if (salt_length > sizeof digest - SHA_DIGEST_LENGTH) return "";
  unsigned int len = 0;
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
  EVP_DigestUpdate(md, password.data(), password.size());
  EVP_DigestUpdate(md, salt, salt_length);
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  // The salt follows the digest in the encoded text, and ssha_matches reads it back from there.
  memcpy(digest + SHA_DIGEST_LENGTH, salt, salt_length);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(SHA_DIGEST_LENGTH + salt_length));
  return "{SSHA}" + std::string(reinterpret_cast<char *>(b64), n);
}

std::string ssha(const std::string &password) {
  unsigned char salt[8];
  RAND_bytes(salt, sizeof salt);
  return ssha(password, salt, sizeof salt);
}

// True when stored is the "{SSHA}" form of password (with the salt stored with it).
bool ssha_matches(const std::string &stored, const std::string &password) {
  const std::string prefix = "{SSHA}";
  // The prefix is compared first, so the subtraction after it cannot wrap on a short text. At most
  // 64 base64 characters are accepted; they decode to 48 bytes, which fit into raw.
  if (stored.compare(0, prefix.size(), prefix) != 0 || stored.size() - prefix.size() > 64) return false;
  const std::string b64 = stored.substr(prefix.size());
  unsigned char raw[64];
  int n = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char *>(b64.data()), static_cast<int>(b64.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is taken off for each '='.
  // With an 8-byte salt there are 28 bytes in 40 characters ending in "=="; the decoder reports
  // 30, and 28 remain.
  for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) --n;
  // This also catches the -1 of a text that is not base64, and a digest with no salt after it.
  if (n <= SHA_DIGEST_LENGTH) return false;
  // Hashes the given password with the stored salt and compares the whole texts. CRYPTO_memcmp
  // takes the same time wherever they differ; it needs equal lengths, so the sizes are compared
  // first.
  const std::string again = ssha(password, raw + SHA_DIGEST_LENGTH, static_cast<size_t>(n) - SHA_DIGEST_LENGTH);
  return again.size() == stored.size() && CRYPTO_memcmp(again.data(), stored.data(), stored.size()) == 0;
}

// Adds "what" to a list of differences.
void note_difference(std::string *list, const std::string &what) { *list += (list->empty() ? "" : "; ") + what; }

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// A create that found its entry: the same asked again stays "exists"; other attributes are
// refused with what differs, so that they are not dropped unnoticed.
oxadmin_boolean answer_existing(oxadmin_response *resp, const std::string &entry, const std::string &differences,
                                const std::string &exists_message) {
  if (differences.empty()) return refuse(resp, OXADMIN_REASON_EXISTS, exists_message);
  return refuse(resp, OXADMIN_REASON_DIFFERS, entry + " already exists with other attributes: " + differences);
}

// The answer to a create of an object or object space.
oxadmin_boolean answer_object_create(oxadmin_context_s *c, const std::string &name, bool space, int type,
                                     const std::string &description, const am::StoreStatus &st,
                                     oxadmin_response *resp) {
  // Only a create that met an existing entry needs a closer look; success and other failures are
  // answered directly.
  if (st.code != am::StoreCode::exists) return answer(resp, st);
  auto have = c->store->get_object(name);
  // The entry may be gone again or unreadable by now. With nothing to compare, the original
  // "exists" status is reported.
  if (!have) return answer(resp, st);
  std::string differences;
  if (have->is_space != space)
    note_difference(&differences, have->is_space ? "it is an object space" : "it is not an object space");
  if (have->type != type)
    note_difference(&differences, "type " + std::to_string(have->type) + ", not " + std::to_string(type));
  if (have->description != description)
    note_difference(&differences, "description " + quoted(have->description) + ", not " + quoted(description));
  return answer_existing(resp, (space ? "object space " : "object ") + name, differences, st.message);
}

// Finds a group by its cn instead of building its DN, because oxadmin_group_create2 lets the
// caller choose the DN of the entry. Filling the response is left to the caller, which gets the
// reason in *error.
std::optional<std::string> group_entry_dn(oxadmin_context_s *c, const std::string &id, std::string *error) {
  std::vector<am::DirEntry> found;
  std::string filter = "(&(objectClass=secGroup)(cn=" + am::escape_filter_value(id) + "))";
  if (!c->directory->search(c->directory->groups_base(c->domain), am::Directory::subtree, filter, {"cn"}, &found,
                            error))
    return std::nullopt;
  // The subtree search can return groups of the same name from different places. Neither is
  // picked, so that a change cannot land on the wrong one.
  if (found.size() != 1) {
    *error = found.empty() ? "group " + id + " does not exist" : "group " + id + " is ambiguous";
    return std::nullopt;
  }
  return found[0].dn;
}

// The directory entry of a user, with the attributes asked for; none after refusing the call
// (no such user, or the directory failed).
std::optional<am::DirEntry> user_entry(oxadmin_context_s *c, const std::string &id,
                                       const std::vector<std::string> &attrs, oxadmin_response *resp) {
  std::vector<am::DirEntry> found;
  std::string error;
  // A base search on the DN built from the id reads at most one entry. Directory::search reports a
  // missing entry as an empty list, which is what separates "does not exist" from a directory
  // failure below.
  if (!c->directory->search(c->directory->user_entry_dn(id, c->domain), am::Directory::base, "(objectClass=secUser)",
                            attrs, &found, &error)) {
    refuse(resp, OXADMIN_REASON_REGISTRY, error);
    return std::nullopt;
  }
  if (found.empty()) {
    refuse(resp, OXADMIN_REASON_NOT_FOUND, "user " + id + " does not exist");
    return std::nullopt;
  }
  return found[0];
}

// A change in the directory changes the credentials built from it.
oxadmin_boolean registry_changed(oxadmin_context_s *c, oxadmin_response *resp) {
  // The directory change is already made at this point. If touch fails, the call reports the
  // store's error although the user or group has been changed.
  am::StoreStatus st = c->store->touch();
  return st.ok() ? succeed(resp) : answer(resp, st);
}

oxadmin_boolean give_strings(const std::vector<std::string> &v, unsigned long *count, char ***out,
                             oxadmin_response *resp) {
  // Checked before anything is allocated, as an array without a place to go would stay registered
  // with no one to free it.
  if (!count || !out) return refuse(resp, OXADMIN_REASON_INVALID, "no place for the result");
  *out = own_strings(v);
  if (!*out) return refuse(resp, OXADMIN_REASON_STORE, "out of memory");
  *count = v.size();
  return succeed(resp);
}

// Used by getters that have no response argument, so both a missing place and a failed allocation
// show only as 0.
oxadmin_boolean give_string(const std::string &s, char **out) {
  if (!out) return 0;
  *out = own_string(s);
  return *out != nullptr;
}

// Names are compared without regard to case. The any-other and unauthenticated entries are looked
// up with the empty principal, the same value their setters store.
const am::AclEntry *acl_entry(const oxadmin_acl_s *a, am::AclEntryKind kind, const std::string &principal = "") {
  for (const auto &e : a->acl.entries)
    if (e.kind == kind && strcasecmp(e.principal.c_str(), principal.c_str()) == 0) return &e;
  return nullptr;
}

oxadmin_boolean list_principals(oxadmin_acl acl, am::AclEntryKind kind, unsigned long *count, char ***out) {
  auto *a = owned_as(Kind::acl, acl);
  if (!a) return 0;
  std::vector<std::string> names;
  for (const auto &e : a->acl.entries)
    if (e.kind == kind) names.push_back(e.principal);
  // These getters have no response argument; with null here the helpers skip the report and just
  // return 1 or 0.
  return give_strings(names, count, out, nullptr);
}

oxadmin_boolean entry_perms(oxadmin_acl acl, am::AclEntryKind kind, const char *principal, char **perms) {
  auto *a = owned_as(Kind::acl, acl);
  if (!a) return 0;
  // An entry that does not exist gives 0, while one with an empty permission text gives 1 and an
  // empty string.
  const am::AclEntry *e = acl_entry(a, kind, text(principal));
  return e ? give_string(e->perms, perms) : 0;
}

// Serves both oxadmin_protobj_get and oxadmin_protobj_get2. The result is a copy owned by the
// caller, who releases it with oxadmin_free.
oxadmin_boolean get_object(oxadmin_context ctx, const char *name, oxadmin_protobj *obj, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  if (!c) return 0;
  if (!obj) return refuse(resp, OXADMIN_REASON_INVALID, "no place for the object");
  am::StoreStatus st;
  auto o = c->store->get_object(text(name), &st);
  if (!o) return answer(resp, st);
  // Attributes are read under the name the store returned, not under the argument. The ACL and POP
  // start out empty and are filled only if the object names one of its own; those inherited from
  // above are not included.
  auto *snap = new oxadmin_protobj_s{*o, c->store->attrs(o->name), std::nullopt, std::nullopt};
  if (!o->acl.empty()) snap->acl = c->store->get_acl(o->acl);
  if (!o->pop.empty()) snap->pop = c->store->get_pop(o->pop);
  *obj = own(Kind::protobj, snap);
  return succeed(resp);
}

oxadmin_boolean list_children(oxadmin_context ctx, const char *name, bool full, unsigned long *count, char ***names,
                              oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  if (!c) return 0;
  am::StoreStatus st;
  auto kids = c->store->children(text(name), &st);
  if (!kids) return answer(resp, st);
  // The store gives names relative to the parent. For the full form, child "b" of "/app" becomes
  // "/app/b".
  if (full)
    for (auto &k : *kids) k = text(name) + "/" + k;
  return give_strings(*kids, count, names, resp);
}

}  // namespace

extern "C" {

// Releases anything this API handed out, of whatever kind. An unknown address, including null or
// one already freed, is ignored.
void oxadmin_free(void *p) {
  std::function<void()> release;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_owned.find(p);
    if (it == g_owned.end()) return;
    // The entry leaves the map under the lock, so of two threads freeing the same pointer only one
    // finds it.
    release = std::move(it->second.release);
    g_owned.erase(it);
  }
  // Runs without the lock, since deleting a context may close its store and directory session, and
  // other threads should not wait for that in owned_as.
  release();
}

// Logs an administrator in and opens both back ends. The checks run from the settings over the
// service connection and the password to the group membership, and each failure leaves *ctx null.
// Until own is called the context belongs to c, so an early return also closes what was opened.
oxadmin_boolean oxadmin_context_createdefault2(const char *admin_id, const char *password, const char *domain,
                                               oxadmin_context *ctx, oxadmin_response *resp) {
  if (!ctx) return refuse(resp, OXADMIN_REASON_INVALID, "no place for the context");
  *ctx = nullptr;
  if (!admin_id || !*admin_id || !password || !*password)
    return refuse(resp, OXADMIN_REASON_LOGIN, "an administrator id and password are required");
  std::string path = am::admin_config_path(), error;
  if (path.empty()) return refuse(resp, OXADMIN_REASON_LOGIN, "TSXR_AM_CONFIG names no runtime settings file");
  auto settings = am::load_settings(path, &error);
  if (!settings) return refuse(resp, OXADMIN_REASON_LOGIN, error);
  if (settings->ldap_host.empty())
    return refuse(resp, OXADMIN_REASON_LOGIN, "no user directory is configured to log in with");
  auto file = am::StanzaFile::load(path);
  auto c = std::make_unique<oxadmin_context_s>();
  // Set before the login is proven, which has no effect outside: the context reaches the caller
  // only after every check below has passed.
  c->admin = true;
  c->domain = text(domain);
  c->admin_group = file ? file->value("aznapi-configuration", "admin-group", "sec-admins") : "sec-admins";
  // The values follow the order in which DirectoryConfig declares its fields: host, port, ssl, CA
  // file, bind DN, bind password, suffix.
  am::DirectoryConfig dc{settings->ldap_host, settings->ldap_port, settings->ldap_ssl, settings->ldap_ca_file,
                         settings->bind_dn,   settings->bind_pwd,  settings->suffix};
  // This session is bound with the DN and password from the settings and serves all later calls.
  // The administrator's own password is used only for the separate bind in check_password.
  c->directory = am::Directory::connect(dc, &error);
  if (!c->directory) return refuse(resp, OXADMIN_REASON_REGISTRY, error);
  std::string admin_dn = c->directory->user_entry_dn(admin_id, c->domain);
  if (!am::Directory::check_password(dc, admin_dn, password, &error))
    return refuse(resp, OXADMIN_REASON_LOGIN, std::string("login of ") + admin_id + " failed: " + error);
  // A valid password alone is not enough: the user must be an administrator.
  std::vector<am::DirEntry> found;
  // The DN is escaped once more for use in a filter. For the id "a,b" the DN holds "a\,b" and the
  // filter "a\5c,b"; without this step the backslash would be read as the start of a hex code.
  std::string filter = "(&(objectClass=secGroup)(cn=" + am::escape_filter_value(c->admin_group) +
                       ")(member=" + am::escape_filter_value(admin_dn) + "))";
  if (!c->directory->search(c->directory->groups_base(c->domain), am::Directory::subtree, filter, {"cn"}, &found,
                            &error))
    return refuse(resp, OXADMIN_REASON_REGISTRY, error);
  if (found.empty())
    return refuse(resp, OXADMIN_REASON_LOGIN, std::string(admin_id) + " is not a member of " + c->admin_group);
  // The store is opened last, so a failed login never touches it.
  c->store = am::PolicyStore::open(settings->db_file, &error);
  if (!c->store) return refuse(resp, OXADMIN_REASON_STORE, error);
  *ctx = own(Kind::context, c.release());
  return succeed(resp);
}

// Makes a context without login, store or directory. It serves oxadmin_cfg_getvalue, which asks
// only for an open context; calls that go through admin() refuse it.
oxadmin_boolean oxadmin_context_createlocal(const char *, const char *, const char *, const char *,
                                            oxadmin_context *ctx, oxadmin_response *resp) {
  if (!ctx) return refuse(resp, OXADMIN_REASON_INVALID, "no place for the context");
  *ctx = own(Kind::context, new oxadmin_context_s);
  return succeed(resp);
}

oxadmin_boolean oxadmin_context_delete(oxadmin_context ctx, oxadmin_response *resp) {
  auto *c = owned_as(Kind::context, ctx);
  if (!c || !c->open) return refuse(resp, OXADMIN_REASON_INVALID, "not an open context");
  // The struct stays registered, so a later call with this handle finds a closed context and is
  // refused. The memory itself is released by oxadmin_free.
  c->open = false;
  c->store.reset();
  c->directory.reset();
  return succeed(resp);
}

oxadmin_boolean oxadmin_response_getok(oxadmin_response resp) {
  auto *r = owned_as(Kind::response, resp);
  return r && r->ok;
}

unsigned long oxadmin_response_getcount(oxadmin_response resp) {
  auto *r = owned_as(Kind::response, resp);
  return r ? r->messages.size() : 0;
}

// The text belongs to the response. It is valid until the response is freed or passed to another
// call, which resets its messages. An index past the end gives null.
const char *oxadmin_response_getmessage(oxadmin_response resp, unsigned long index) {
  auto *r = owned_as(Kind::response, resp);
  return r && index < r->messages.size() ? r->messages[index].c_str() : nullptr;
}

// A handle that is not a response gives OXADMIN_REASON_INVALID, so it cannot be mistaken for a
// call without failure.
int oxadmin_response_getreason(oxadmin_response resp) {
  auto *r = owned_as(Kind::response, resp);
  return r ? r->reason : OXADMIN_REASON_INVALID;
}

oxadmin_boolean oxadmin_cfg_getvalue(oxadmin_context ctx, const char *file, const char *stanza, const char *key,
                                     unsigned long *count, char ***values, oxadmin_response *resp) {
  auto *c = owned_as(Kind::context, ctx);
  // Unlike most calls, this one does not go through admin(), as it reads a file and needs neither
  // store nor login.
  if (!c || !c->open) return refuse(resp, OXADMIN_REASON_INVALID, "not an open context");
  if (!file || !stanza || !key) return refuse(resp, OXADMIN_REASON_INVALID, "file, stanza and key are required");
  auto f = am::StanzaFile::load(file);
  if (!f) return refuse(resp, OXADMIN_REASON_NOT_FOUND, std::string("cannot read ") + file);
  std::vector<std::string> out;
  // Each value passes through reveal_setting before it is returned. If one cannot be revealed, the
  // whole call is refused and names the key, so the caller never gets a partial list.
  for (const auto &v : f->values(stanza, key)) {
    std::string error;
    auto clear = am::reveal_setting(*f, v, &error);
    if (!clear) return refuse(resp, OXADMIN_REASON_INVALID, std::string(key) + ": " + error);
    out.push_back(*clear);
  }
  return give_strings(out, count, values, resp);
}

oxadmin_boolean oxadmin_objectspace_create(oxadmin_context ctx, const char *name, int type, const char *description,
                                           oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  // The create is tried first, and its status goes to answer_object_create, which reads the entry
  // back only when it already existed. Repeating the same create thus gives "exists", and one with
  // another type or description gives "differs".
  return c ? answer_object_create(c, text(name), true, type, text(description),
                                  c->store->create_object_space(text(name), type, text(description)), resp)
           : 0;
}

oxadmin_boolean oxadmin_objectspace_delete(oxadmin_context ctx, const char *name, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->delete_object_space(text(name))) : 0;
}

oxadmin_boolean oxadmin_protobj_create(oxadmin_context ctx, const char *name, int type, const char *description,
                                       oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  // Shares its answer with oxadmin_objectspace_create; the false marks a plain object, so an
  // object space found under this name counts as a difference.
  return c ? answer_object_create(c, text(name), false, type, text(description),
                                  c->store->create_object(text(name), type, text(description)), resp)
           : 0;
}

oxadmin_boolean oxadmin_protobj_delete(oxadmin_context ctx, const char *name, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->delete_object(text(name))) : 0;
}

oxadmin_boolean oxadmin_protobj_get(oxadmin_context ctx, const char *name, oxadmin_protobj *obj,
                                    oxadmin_response *resp) {
  return get_object(ctx, name, obj, resp);
}

oxadmin_boolean oxadmin_protobj_get2(oxadmin_context ctx, const char *name, oxadmin_protobj *obj,
                                     oxadmin_response *resp) {
  return get_object(ctx, name, obj, resp);
}

// The pointer leads into the snapshot and must not be passed to oxadmin_free on its own. It ends
// with the object.
const char *oxadmin_protobj_getid(oxadmin_protobj obj) {
  auto *o = owned_as(Kind::protobj, obj);
  return o ? o->object.name.c_str() : nullptr;
}

oxadmin_boolean oxadmin_protobj_attrget(oxadmin_protobj obj, const char *key, unsigned long *count, char ***values) {
  auto *o = owned_as(Kind::protobj, obj);
  // Cleared before the checks, so a caller that looks only at the count sees 0 for a bad handle or
  // an unknown key.
  if (count) *count = 0;
  if (!o || !key) return 0;
  // Keys are compared without regard to case, and the first match supplies all its values.
  for (const auto &[k, v] : o->attrs)
    if (strcasecmp(k.c_str(), key) == 0) return give_strings(v, count, values, nullptr);
  return 0;
}

oxadmin_boolean oxadmin_protobj_attrlist(oxadmin_protobj obj, unsigned long *count, char ***names,
                                         oxadmin_response *resp) {
  auto *o = owned_as(Kind::protobj, obj);
  if (!o) return refuse(resp, OXADMIN_REASON_INVALID, "not a protected object of this API");
  std::vector<std::string> keys;
  for (const auto &kv : o->attrs) keys.push_back(kv.first);
  return give_strings(keys, count, names, resp);
}

oxadmin_boolean oxadmin_protobj_attrput(oxadmin_context ctx, const char *name, const char *key, const char *value,
                                        oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->attr_put(text(name), text(key), text(value))) : 0;
}

oxadmin_boolean oxadmin_protobj_attrdelkey(oxadmin_context ctx, const char *name, const char *key,
                                           oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->attr_delete_key(text(name), text(key))) : 0;
}

// Hands out a copy of the ACL in the snapshot, with a life of its own: it must be freed separately
// and may be used after the object is gone.
oxadmin_boolean oxadmin_protobj_getacl(oxadmin_protobj obj, oxadmin_acl *acl) {
  auto *o = owned_as(Kind::protobj, obj);
  if (!acl) return 0;
  *acl = nullptr;
  // A bad handle and an object without an ACL of its own look the same here: 0, with *acl null.
  if (!o || !o->acl) return 0;
  *acl = own(Kind::acl, new oxadmin_acl_s{*o->acl});
  return 1;
}

oxadmin_boolean oxadmin_protobj_getpop(oxadmin_protobj obj, oxadmin_pop *pop) {
  auto *o = owned_as(Kind::protobj, obj);
  if (!pop) return 0;
  *pop = nullptr;
  // As with the ACL, *pop is already null here, so the caller can test the pointer as well as the
  // result.
  if (!o || !o->pop) return 0;
  *pop = own(Kind::pop, new oxadmin_pop_s{*o->pop});
  return 1;
}

oxadmin_boolean oxadmin_protobj_list2(oxadmin_context ctx, const char *name, unsigned long *count, char ***names,
                                      oxadmin_response *resp) {
  // Gives the child names as the store returns them; oxadmin_protobj_list3 puts the parent's name
  // in front.
  return list_children(ctx, name, false, count, names, resp);
}

oxadmin_boolean oxadmin_protobj_list3(oxadmin_context ctx, const char *name, unsigned long *count, char ***names,
                                      oxadmin_response *resp) {
  return list_children(ctx, name, true, count, names, resp);
}

oxadmin_boolean oxadmin_protobj_attachacl(oxadmin_context ctx, const char *name, const char *acl,
                                          oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->attach_acl(text(name), text(acl))) : 0;
}

oxadmin_boolean oxadmin_protobj_detachacl(oxadmin_context ctx, const char *name, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->detach_acl(text(name))) : 0;
}

oxadmin_boolean oxadmin_pop_attach(oxadmin_context ctx, const char *pop, const char *name, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  // The POP comes first in this interface, but the store takes the object first, so the two change
  // places.
  return c ? answer(resp, c->store->attach_pop(text(name), text(pop))) : 0;
}

oxadmin_boolean oxadmin_pop_detach(oxadmin_context ctx, const char *name, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->detach_pop(text(name))) : 0;
}

oxadmin_boolean oxadmin_action_group_create(oxadmin_context ctx, const char *group, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->create_action_group(text(group))) : 0;
}

oxadmin_boolean oxadmin_action_group_delete(oxadmin_context ctx, const char *group, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->delete_action_group(text(group))) : 0;
}

oxadmin_boolean oxadmin_action_create_in_group(oxadmin_context ctx, const char *action_id, const char *description,
                                               const char *action_type, const char *group, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  // The group moves to the front for the store. A null group becomes an empty name.
  return c ? answer(resp, c->store->create_action(text(group), text(action_id), text(description), text(action_type)))
           : 0;
}

oxadmin_boolean oxadmin_action_delete_from_group(oxadmin_context ctx, const char *action_id, const char *group,
                                                 oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->delete_action(text(group), text(action_id))) : 0;
}

// Creates a user entry and, if there is one already, compares it with what was asked for.
// Certificate, certificate DN and password are optional; null or empty leaves the attribute out.
oxadmin_boolean oxadmin_user_create(oxadmin_context ctx, const char *user_id, const char *user_dn, const char *cert_dn,
                                    const unsigned char *cert_der, unsigned long cert_len, const char *password,
                                    oxadmin_response *resp) {
  auto *c = admin_with_directory(ctx, resp);
  if (!c) return 0;
  if (!user_id || !*user_id || !user_dn || !*user_dn)
    return refuse(resp, OXADMIN_REASON_INVALID, "a user needs an id and a DN");
  std::map<std::string, std::vector<std::string>> attrs{
      {"objectClass", {"secUser"}}, {"cn", {user_id}}, {"secDN", {user_dn}}};
  if (cert_dn && *cert_dn) attrs["secCertDN"] = {cert_dn};
  // The certificate is copied with its length, since DER data may contain zero bytes.
  if (cert_der && cert_len)
    attrs["userCertificate;binary"] = {std::string(reinterpret_cast<const char *>(cert_der), cert_len)};
  if (password && *password) attrs["userPassword"] = {ssha(password)};
  std::string error;
  bool exists = false;
  // The add itself tells whether the user exists. A search beforehand would leave a gap in which
  // another client could create the same entry.
  if (c->directory->add(c->directory->user_entry_dn(user_id, c->domain), attrs, &error, &exists))
    return registry_changed(c, resp);
  if (!exists) return refuse(resp, OXADMIN_REASON_REGISTRY, error);
  // Reads the four attributes that the comparison below needs. If this fails, user_entry has
  // already filled in the response.
  auto have = user_entry(c, user_id, {"secDN", "secCertDN", "userCertificate;binary", "userPassword"}, resp);
  if (!have) return 0;
  // A missing attribute counts as an empty text, just as a null argument does through text(), so
  // "not given" and "not stored" compare as equal.
  auto first = [&](const char *attr) {
    const std::vector<std::string> *values = have->get(attr);
    return values && !values->empty() ? values->front() : std::string();
  };
  std::string differences;
  if (first("secDN") != user_dn)
    note_difference(&differences, "DN " + quoted(first("secDN")) + ", not " + quoted(user_dn));
  if (first("secCertDN") != text(cert_dn))
    note_difference(&differences, "certificate DN " + quoted(first("secCertDN")) + ", not " + quoted(text(cert_dn)));
  const std::string cert = cert_der ? std::string(reinterpret_cast<const char *>(cert_der), cert_len) : "";
  // The message does not show the bytes, as a binary certificate cannot be put into readable text.
  if (first("userCertificate;binary") != cert) note_difference(&differences, "another certificate");
  const std::string stored_password = first("userPassword");
  // With a password given, it must match the stored hash; without one, the entry must have none
  // either. The texts cannot be compared directly, because the stored salt is part of the hash.
  // The message says only that the passwords differ.
  if (password && *password ? !ssha_matches(stored_password, password) : !stored_password.empty())
    note_difference(&differences, "another password");
  return answer_existing(resp, "user " + text(user_id), differences, error);
}

oxadmin_boolean oxadmin_user_delete(oxadmin_context ctx, const char *user_id, oxadmin_response *resp) {
  auto *c = admin_with_directory(ctx, resp);
  if (!c) return 0;
  std::string error;
  bool missing = false;
  // The DN follows from the id, so no search is needed; the missing flag separates an unknown user
  // from a directory that failed.
  if (!c->directory->remove(c->directory->user_entry_dn(text(user_id), c->domain), &error, &missing))
    return refuse(resp, missing ? OXADMIN_REASON_NOT_FOUND : OXADMIN_REASON_REGISTRY, error);
  return registry_changed(c, resp);
}

oxadmin_boolean oxadmin_group_create2(oxadmin_context ctx, const char *group_id, const char *dn, const char *,
                                      const char *, oxadmin_response *resp) {
  auto *c = admin_with_directory(ctx, resp);
  if (!c) return 0;
  if (!group_id || !*group_id) return refuse(resp, OXADMIN_REASON_INVALID, "a group needs an id");
  // A DN from the caller is used as it stands. Otherwise the id is escaped and placed below the
  // group base of the domain: "ops" gives "cn=ops," followed by that base.
  std::string entry =
      dn && *dn ? dn : "cn=" + am::escape_dn_value(group_id) + "," + c->directory->groups_base(c->domain);
  std::string error;
  bool exists = false;
  if (!c->directory->add(entry, {{"objectClass", {"secGroup"}}, {"cn", {group_id}}}, &error, &exists))
    return refuse(resp, exists ? OXADMIN_REASON_EXISTS : OXADMIN_REASON_REGISTRY, error);
  return registry_changed(c, resp);
}

oxadmin_boolean oxadmin_group_delete2(oxadmin_context ctx, const char *group_id, int, oxadmin_response *resp) {
  auto *c = admin_with_directory(ctx, resp);
  if (!c) return 0;
  std::string error;
  // The entry has to be looked up, as its DN may have been chosen by the caller when the group was
  // created. More than one group with this id stops the delete.
  auto dn = group_entry_dn(c, text(group_id), &error);
  if (!dn) return refuse(resp, OXADMIN_REASON_NOT_FOUND, error);
  if (!c->directory->remove(*dn, &error)) return refuse(resp, OXADMIN_REASON_REGISTRY, error);
  return registry_changed(c, resp);
}

oxadmin_boolean oxadmin_group_addmember(oxadmin_context ctx, const char *group_id, const char *user_id,
                                        oxadmin_response *resp) {
  auto *c = admin_with_directory(ctx, resp);
  if (!c) return 0;
  std::string error;
  auto dn = group_entry_dn(c, text(group_id), &error);
  if (!dn) return refuse(resp, OXADMIN_REASON_NOT_FOUND, error);
  // Members are stored as registry entry DNs, the same form that Directory::find_user and the
  // administrator check at login search for.
  std::string user = c->directory->user_entry_dn(text(user_id), c->domain);
  // Makes sure that the user exists before its DN is written into the group. The refusal is
  // already reported when this is empty.
  if (!user_entry(c, text(user_id), {"cn"}, resp)) return 0;
  bool exists = false;
  if (!c->directory->add_value(*dn, "member", user, &error, &exists))
    return refuse(resp, exists ? OXADMIN_REASON_EXISTS : OXADMIN_REASON_REGISTRY, error);
  return registry_changed(c, resp);
}

oxadmin_boolean oxadmin_acl_create(oxadmin_context ctx, const char *acl, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->create_acl(text(acl))) : 0;
}

oxadmin_boolean oxadmin_acl_delete(oxadmin_context ctx, const char *acl, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->delete_acl(text(acl))) : 0;
}

oxadmin_boolean oxadmin_acl_get(oxadmin_context ctx, const char *acl, oxadmin_acl *out, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  if (!c) return 0;
  if (!out) return refuse(resp, OXADMIN_REASON_INVALID, "no place for the ACL");
  // The caller gets a copy: entries changed later with the set calls do not show in it until the
  // ACL is fetched again.
  auto a = c->store->get_acl(text(acl));
  if (!a) return refuse(resp, OXADMIN_REASON_NOT_FOUND, "ACL " + text(acl) + " does not exist");
  *out = own(Kind::acl, new oxadmin_acl_s{*a});
  return succeed(resp);
}

// Entries name users and groups of the directory: one that is not there is refused.
oxadmin_boolean oxadmin_acl_setuser(oxadmin_context ctx, const char *acl, const char *user, const char *perms,
                                    oxadmin_response *resp) {
  auto *c = admin_with_directory(ctx, resp);
  // admin_with_directory and user_entry each report their own refusal, so nothing is added here.
  // Only the "cn" is asked for, as the lookup serves just to prove that the user exists.
  if (!c || !user_entry(c, text(user), {"cn"}, resp)) return 0;
  return answer(resp, c->store->set_acl_entry(text(acl), am::AclEntryKind::user, text(user), text(perms)));
}

oxadmin_boolean oxadmin_acl_setgroup(oxadmin_context ctx, const char *acl, const char *group, const char *perms,
                                     oxadmin_response *resp) {
  auto *c = admin_with_directory(ctx, resp);
  if (!c) return 0;
  std::string error;
  // The DN is not used; the lookup proves that exactly one such group exists. The entry is stored
  // under the id, the form in which granted_actions compares groups.
  if (!group_entry_dn(c, text(group), &error)) return refuse(resp, OXADMIN_REASON_NOT_FOUND, error);
  return answer(resp, c->store->set_acl_entry(text(acl), am::AclEntryKind::group, text(group), text(perms)));
}

oxadmin_boolean oxadmin_acl_setanyother(oxadmin_context ctx, const char *acl, const char *perms,
                                        oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  // There is no principal to look up, so admin() is enough and this works without a directory
  // check. The empty name is what entry_perms later searches for.
  return c ? answer(resp, c->store->set_acl_entry(text(acl), am::AclEntryKind::any_other, "", text(perms))) : 0;
}

oxadmin_boolean oxadmin_acl_setunauth(oxadmin_context ctx, const char *acl, const char *perms, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->set_acl_entry(text(acl), am::AclEntryKind::unauthenticated, "", text(perms))) : 0;
}

oxadmin_boolean oxadmin_acl_getid(oxadmin_acl acl, char **id) {
  auto *a = owned_as(Kind::acl, acl);
  return a ? give_string(a->acl.name, id) : 0;
}

oxadmin_boolean oxadmin_acl_listusers(oxadmin_acl acl, unsigned long *count, char ***users) {
  return list_principals(acl, am::AclEntryKind::user, count, users);
}

oxadmin_boolean oxadmin_acl_getuser(oxadmin_acl acl, const char *user, char **perms) {
  return entry_perms(acl, am::AclEntryKind::user, user, perms);
}

oxadmin_boolean oxadmin_acl_listgroups(oxadmin_acl acl, unsigned long *count, char ***groups) {
  return list_principals(acl, am::AclEntryKind::group, count, groups);
}

oxadmin_boolean oxadmin_acl_getgroup(oxadmin_acl acl, const char *group, char **perms) {
  return entry_perms(acl, am::AclEntryKind::group, group, perms);
}

oxadmin_boolean oxadmin_acl_getanyother(oxadmin_acl acl, char **perms) {
  // The empty principal selects the single entry of this kind, as oxadmin_acl_setanyother stored
  // it.
  return entry_perms(acl, am::AclEntryKind::any_other, "", perms);
}

oxadmin_boolean oxadmin_acl_getunauth(oxadmin_acl acl, char **perms) {
  return entry_perms(acl, am::AclEntryKind::unauthenticated, "", perms);
}

oxadmin_boolean oxadmin_pop_create(oxadmin_context ctx, const char *pop, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->create_pop(text(pop))) : 0;
}

oxadmin_boolean oxadmin_pop_delete(oxadmin_context ctx, const char *pop, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  return c ? answer(resp, c->store->delete_pop(text(pop))) : 0;
}

oxadmin_boolean oxadmin_pop_get(oxadmin_context ctx, const char *pop, oxadmin_pop *out, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  if (!c) return 0;
  if (!out) return refuse(resp, OXADMIN_REASON_INVALID, "no place for the POP");
  // Read from the store and handed out as a copy, so changing the POP later leaves this object as
  // it was.
  auto p = c->store->get_pop(text(pop));
  if (!p) return refuse(resp, OXADMIN_REASON_NOT_FOUND, "POP " + text(pop) + " does not exist");
  *out = own(Kind::pop, new oxadmin_pop_s{*p});
  return succeed(resp);
}

oxadmin_boolean oxadmin_pop_setqop(oxadmin_context ctx, const char *pop, const char *qop, oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  if (!c) return 0;
  // The name is checked before the store is called, so an unknown one is refused with the accepted
  // names and the POP keeps its value.
  auto q = am::parse_qop(text(qop));
  if (!q)
    return refuse(resp, OXADMIN_REASON_INVALID,
                  "quality of protection " + text(qop) + " is none of none, integrity, privacy");
  return answer(resp, c->store->set_pop_qop(text(pop), *q));
}

oxadmin_boolean oxadmin_pop_setauditlevel(oxadmin_context ctx, const char *pop, unsigned long level,
                                          oxadmin_response *resp) {
  auto *c = admin(ctx, resp);
  if (!c) return 0;
  // unsigned long has 64 bits on some platforms, while the store takes 32. Without this check
  // 0x100000001 would be cut to 1 without notice.
  if (level > 0xFFFFFFFFul) return refuse(resp, OXADMIN_REASON_INVALID, "audit level out of range");
  return answer(resp, c->store->set_pop_audit_level(text(pop), static_cast<uint32_t>(level)));
}

oxadmin_boolean oxadmin_pop_getid(oxadmin_pop pop, char **id) {
  auto *p = owned_as(Kind::pop, pop);
  return p ? give_string(p->pop.name, id) : 0;
}

oxadmin_boolean oxadmin_pop_getqop(oxadmin_pop pop, char **qop) {
  auto *p = owned_as(Kind::pop, pop);
  // Gives the level back as a name, in a string the caller must free.
  return p ? give_string(am::qop_name(p->pop.qop), qop) : 0;
}

oxadmin_boolean oxadmin_pop_getauditlevel(oxadmin_pop pop, unsigned long *level) {
  auto *p = owned_as(Kind::pop, pop);
  // The level is a plain number written to the caller's variable, so nothing has to be freed. On
  // failure *level is left as it was.
  if (!p || !level) return 0;
  *level = p->pop.audit_level;
  return 1;
}

}  // extern "C"
