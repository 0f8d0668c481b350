// The authorization runtime: initialisation, credentials, attribute lists, decisions,
// entitlements and the policy version query.
#include "accessmgr/azn.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <variant>
#include <vector>

#include "decision.h"
#include "handle_table.h"
#include "runtime.h"

extern "C" {
// These texts are compared byte for byte with what callers pass or look up, so changing one breaks
// callers that use the literal.
const char *const azn_init_cfg_file = "azn_init_cfg_file";
const char *const azn_query_version = "azn_query_version";
const char *const azn_policy_version = "azn_policy_version";
const char *const azn_perminfo_qop_uint = "azn_perminfo_qop_uint";
const char *const azn_perminfo_al = "azn_perminfo_audit_level";
const char *const azn_ent_obj = "OBJ";
const char *const azn_ent_ext_attr_service = "azn_ent_ext_attr";
const char *const OX_LDAP = "OX_LDAP";
const char *const OX_UNAUTH = "OX_UNAUTH";
}

namespace am {
namespace {

using Value = std::variant<std::string, std::vector<unsigned char>>;

// Attributes by name, each with one or more values of either type. An entry is created together
// with its first value, so a name that is found has at least one.
struct AttrList {
  std::mutex mu;
  std::vector<std::pair<std::string, std::vector<Value>>> entries;  // in the order added
  // Takes no lock: the caller holds mu for as long as it uses the result, because a later add()
  // may move the entries.
  std::vector<Value> *find(const char *name) {
    for (auto &e : entries)
      if (e.first == name) return &e.second;
    return nullptr;
  }
  // Locks mu itself, so it must not be called with mu held; std::mutex cannot be locked twice by
  // one thread.
  void add(const std::string &name, Value v) {
    std::lock_guard<std::mutex> lock(mu);
    if (auto *vals = find(name.c_str()))
      vals->push_back(std::move(v));
    else
      entries.push_back({name, {std::move(v)}});
  }
};

// filled stays false until azn_id_get_creds has set an identity; access decisions refuse
// credentials without one.
struct Creds {
  bool filled = false;
  Principal who;
};

HandleTable<AttrList> g_lists;
HandleTable<Creds> g_creds;
// Guards the g_runtime pointer, not the use of the runtime it points to.
std::mutex g_runtime_mu;
std::shared_ptr<Runtime> g_runtime;
// Successful calls leave it untouched, so it may describe an older failure.
thread_local std::string g_detail;  // why the last call of this thread failed

// Puts the major code in the upper 16 bits, so major 5 gives 0x50000, and replaces the thread's
// detail, clearing it when none is given.
azn_status_t status(unsigned major, const std::string &detail = "") {
  g_detail = detail;
  return major << 16;
}

// Uses malloc because the azn_release functions free with free(). Returns null when memory runs
// out, which callers must check.
char *dup(const std::string &s) {
  char *p = static_cast<char *>(malloc(s.size() + 1));
  if (p) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

std::shared_ptr<AttrList> list_of(azn_attrlist_h_t h) { return g_lists.get(h); }

}  // namespace

// Returns a shared pointer, so a call that holds it keeps the runtime alive even if azn_shutdown
// runs meanwhile.
std::shared_ptr<Runtime> current_runtime() {
  std::lock_guard<std::mutex> lock(g_runtime_mu);
  return g_runtime;
}

}  // namespace am

using namespace am;

extern "C" {

// Works without a runtime, since azn_initialize itself takes its input from such a list.
azn_status_t azn_attrlist_create(azn_attrlist_h_t *list) {
  if (!list) return status(AZN_S_INVALID_ARGUMENT);
  *list = g_lists.add(std::make_shared<AttrList>());
  return AZN_S_COMPLETE;
}

azn_status_t azn_attrlist_delete(azn_attrlist_h_t *list) {
  if (!list || !g_lists.remove(*list)) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
  *list = AZN_C_INVALID_HANDLE;
  return AZN_S_COMPLETE;
}

azn_status_t azn_attrlist_add_entry(azn_attrlist_h_t list, const char *name, const char *value) {
  auto l = list_of(list);
  if (!l) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
  // An empty value is accepted, an empty name is not. Adding under a name already present appends
  // a value.
  if (!name || !*name || !value) return status(AZN_S_INVALID_ARGUMENT);
  l->add(name, std::string(value));
  return AZN_S_COMPLETE;
}

azn_status_t azn_attrlist_add_entry_buffer(azn_attrlist_h_t list, const char *name, azn_buffer_t value) {
  auto l = list_of(list);
  if (!l) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
  // A null data pointer is allowed only with length 0.
  if (!name || !*name || !value || (value->length && !value->value)) return status(AZN_S_INVALID_ARGUMENT);
  const auto *bytes = static_cast<const unsigned char *>(value->value);
  l->add(name, std::vector<unsigned char>(bytes, bytes + value->length));
  return AZN_S_COMPLETE;
}

azn_status_t azn_attrlist_get_names(azn_attrlist_h_t list, azn_string_t **names) {
  auto l = list_of(list);
  if (!l) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
  if (!names) return status(AZN_S_INVALID_ARGUMENT);
  std::lock_guard<std::mutex> lock(l->mu);
  // One slot more than there are names: calloc leaves it null, and that null ends the array for
  // azn_release_strings.
  auto *arr = static_cast<azn_string_t *>(calloc(l->entries.size() + 1, sizeof(azn_string_t)));
  if (!arr) return status(AZN_S_OUT_OF_MEMORY);
  for (size_t i = 0; i < l->entries.size(); ++i) {
    if (!(arr[i] = dup(l->entries[i].first))) {
      // The slots not yet filled are still null, so the release frees exactly the names copied so
      // far.
      azn_release_strings(&arr);
      return status(AZN_S_OUT_OF_MEMORY);
    }
  }
  *names = arr;
  return AZN_S_COMPLETE;
}

// An absent name is an error, not a count of 0.
azn_status_t azn_attrlist_name_get_num(azn_attrlist_h_t list, const char *name, unsigned *count) {
  auto l = list_of(list);
  if (!l) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
  if (!name || !count) return status(AZN_S_INVALID_ARGUMENT);
  std::lock_guard<std::mutex> lock(l->mu);
  auto *vals = l->find(name);
  if (!vals) return status(AZN_S_INVALID_ATTR_NAME, std::string("no attribute ") + name);
  *count = static_cast<unsigned>(vals->size());
  return AZN_S_COMPLETE;
}

// index counts from 0 in the order the values were added, so two values have the indexes 0 and 1.
// The text is a copy that the caller frees with azn_release_string.
azn_status_t azn_attrlist_get_entry_string_value(azn_attrlist_h_t list, const char *name, unsigned index,
                                                 azn_string_t *value) {
  auto l = list_of(list);
  if (!l) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
  if (!name || !value) return status(AZN_S_INVALID_ARGUMENT);
  std::lock_guard<std::mutex> lock(l->mu);
  auto *vals = l->find(name);
  if (!vals) return status(AZN_S_INVALID_ATTR_NAME, std::string("no attribute ") + name);
  if (index >= vals->size()) return status(AZN_S_INVALID_INDEX);
  // A value is never converted: a buffer has to be fetched with
  // azn_attrlist_get_entry_buffer_value.
  const auto *s = std::get_if<std::string>(&(*vals)[index]);
  if (!s) return status(AZN_S_INVALID_ATTR_TYPE, std::string(name) + " holds a buffer");
  if (!(*value = dup(*s))) return status(AZN_S_OUT_OF_MEMORY);
  return AZN_S_COMPLETE;
}

azn_status_t azn_attrlist_get_entry_buffer_value(azn_attrlist_h_t list, const char *name, unsigned index,
                                                 azn_buffer_t *value) {
  auto l = list_of(list);
  if (!l) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
  if (!name || !value) return status(AZN_S_INVALID_ARGUMENT);
  std::lock_guard<std::mutex> lock(l->mu);
  auto *vals = l->find(name);
  if (!vals) return status(AZN_S_INVALID_ATTR_NAME, std::string("no attribute ") + name);
  if (index >= vals->size()) return status(AZN_S_INVALID_INDEX);
  const auto *b = std::get_if<std::vector<unsigned char>>(&(*vals)[index]);
  if (!b) return status(AZN_S_INVALID_ATTR_TYPE, std::string(name) + " holds a string");
  auto *desc = static_cast<azn_buffer_t>(malloc(sizeof(azn_buffer_desc)));
  // malloc(0) may return null, so an empty buffer asks for one byte; a null result then always
  // means that memory ran out.
  void *bytes = malloc(b->size() ? b->size() : 1);
  // Either allocation may have succeeded alone; free() ignores the null one.
  if (!desc || !bytes) {
    free(desc);
    free(bytes);
    return status(AZN_S_OUT_OF_MEMORY);
  }
  if (!b->empty()) memcpy(bytes, b->data(), b->size());
  desc->length = b->size();
  desc->value = bytes;
  *value = desc;
  return AZN_S_COMPLETE;
}

azn_status_t azn_release_string(azn_string_t *s) {
  if (!s) return status(AZN_S_INVALID_ARGUMENT);
  free(*s);
  *s = nullptr;
  return AZN_S_COMPLETE;
}

// Stops at the first null slot, so it fits only null-terminated arrays such as
// azn_attrlist_get_names returns. An array pointer that is already null is accepted.
azn_status_t azn_release_strings(azn_string_t **s) {
  if (!s) return status(AZN_S_INVALID_ARGUMENT);
  if (*s)
    for (azn_string_t *p = *s; *p; ++p) free(*p);
  free(*s);
  *s = nullptr;
  return AZN_S_COMPLETE;
}

// The descriptor and its bytes are separate allocations; the bytes go first because their address
// is in the descriptor.
azn_status_t azn_release_buffer(azn_buffer_t *b) {
  if (!b) return status(AZN_S_INVALID_ARGUMENT);
  if (*b) free((*b)->value);
  free(*b);
  *b = nullptr;
  return AZN_S_COMPLETE;
}

unsigned azn_error_major(azn_status_t s) { return s >> 16; }
unsigned azn_error_minor(azn_status_t s) { return s & 0xFFFFu; }

// The detail added is that of this thread's latest failure, whatever s is. Callers should
// therefore ask for the text on the same thread, before another call fails.
azn_status_t azn_error_get_string(azn_status_t s, azn_string_t *text) {
  // Indexed by the major code, so the order must follow the AZN_S_ numbers.
  static const char *const names[] = {"success",
                                      "failure",
                                      "the authorization runtime is not initialised",
                                      "invalid credentials handle",
                                      "invalid new credentials handle",
                                      "invalid attribute list handle",
                                      "unknown mechanism",
                                      "invalid identity record",
                                      "unknown identity",
                                      "invalid protected object",
                                      "invalid operation",
                                      "unknown service",
                                      "invalid argument",
                                      "policy store error",
                                      "user registry error",
                                      "invalid index",
                                      "attribute of another type",
                                      "configuration error",
                                      "out of memory",
                                      "",
                                      "",
                                      "no such attribute"};
  if (!text) return status(AZN_S_INVALID_ARGUMENT);
  unsigned major = azn_error_major(s);
  // The range is checked before the slot is read; with 22 slots, major 22 and above give "unknown
  // status", as does an empty slot.
  std::string t = major < sizeof names / sizeof names[0] && *names[major] ? names[major] : "unknown status";
  if (s != AZN_S_COMPLETE && !g_detail.empty()) t += ": " + g_detail;
  if (!(*text = dup(t))) return status(AZN_S_OUT_OF_MEMORY);
  return AZN_S_COMPLETE;
}

// Builds the runtime in a local pointer and publishes it as the last step, so a failure on the way
// leaves none behind and the call can be tried again.
azn_status_t azn_initialize(azn_attrlist_h_t init_data, azn_attrlist_h_t *init_info) {
  auto l = list_of(init_data);
  if (!l) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
  std::string path;
  {
    std::lock_guard<std::mutex> lock(l->mu);
    auto *vals = l->find(azn_init_cfg_file);
    // Only the first value counts, and it must be a string.
    if (!vals || vals->empty() || !std::holds_alternative<std::string>(vals->front()))
      return status(AZN_S_CONFIG_ERROR, "no configuration file given");
    path = std::get<std::string>(vals->front());
  }
  // Held to the end, so two threads cannot both find g_runtime empty. Other calls that need the
  // runtime wait meanwhile, also for the directory connection.
  std::lock_guard<std::mutex> lock(g_runtime_mu);
  if (g_runtime) return status(AZN_S_FAILURE, "already initialised");
  std::string error;
  auto settings = load_settings(path, &error);
  if (!settings) return status(AZN_S_CONFIG_ERROR, error);
  auto rt = std::make_shared<Runtime>();
  rt->settings = *settings;
  rt->store = PolicyStore::open(settings->db_file, &error);
  if (!rt->store) return status(AZN_S_STORE_ERROR, error);
  // Without a host the directory stays unset; the runtime still works, but azn_id_get_creds then
  // refuses OX_LDAP.
  if (!settings->ldap_host.empty()) {
    DirectoryConfig dc{settings->ldap_host, settings->ldap_port, settings->ldap_ssl, settings->ldap_ca_file,
                       settings->bind_dn,   settings->bind_pwd,  settings->suffix};
    rt->directory = Directory::connect(dc, &error);
    if (!rt->directory) return status(AZN_S_REGISTRY_ERROR, error);
  }
  // The list is empty, but it belongs to the caller, who deletes it.
  if (init_info) *init_info = g_lists.add(std::make_shared<AttrList>());
  g_runtime = std::move(rt);
  return AZN_S_COMPLETE;
}

// Attribute lists survive and can still be read and deleted; credentials do not.
azn_status_t azn_shutdown(void) {
  std::shared_ptr<Runtime> rt;
  {
    std::lock_guard<std::mutex> lock(g_runtime_mu);
    if (!g_runtime) return status(AZN_S_API_UNINITIALIZED);
    // Taken out under the lock but let go after it, so destroying the runtime does not hold up
    // g_runtime_mu. Calls still under way keep their own reference.
    rt.swap(g_runtime);
  }
  g_creds.clear();
  return AZN_S_COMPLETE;
}

azn_status_t azn_creds_create(azn_creds_h_t *creds) {
  if (!creds) return status(AZN_S_INVALID_ARGUMENT);
  if (!current_runtime()) return status(AZN_S_API_UNINITIALIZED);
  *creds = g_creds.add(std::make_shared<Creds>());
  return AZN_S_COMPLETE;
}

azn_status_t azn_creds_delete(azn_creds_h_t *creds) {
  if (!creds || !g_creds.remove(*creds)) return status(AZN_S_INVALID_CREDS_HANDLE);
  *creds = AZN_C_INVALID_HANDLE;
  return AZN_S_COMPLETE;
}

// The copy is independent: filling one of the two later does not change the other. Copying
// credentials without an identity gives another set without one.
azn_status_t azn_creds_copy(azn_creds_h_t creds, azn_creds_h_t *new_creds) {
  auto c = g_creds.get(creds);
  if (!c) return status(AZN_S_INVALID_CREDS_HANDLE);
  if (!new_creds) return status(AZN_S_INVALID_ARGUMENT);
  *new_creds = g_creds.add(std::make_shared<Creds>(*c));
  return AZN_S_COMPLETE;
}

// *creds is input as well as output: AZN_C_INVALID_HANDLE asks for new credentials, any other
// value must be a live handle, whose content is replaced. The caller must therefore set it before
// the call.
azn_status_t azn_id_get_creds(const char * /*authority*/, const char *mechanism_id, azn_buffer_t mechanism_info,
                              azn_creds_h_t *creds) {
  auto rt = current_runtime();
  if (!rt) return status(AZN_S_API_UNINITIALIZED);
  if (!creds || !mechanism_id) return status(AZN_S_INVALID_ARGUMENT);
  std::shared_ptr<Creds> target;
  if (*creds != AZN_C_INVALID_HANDLE) {
    target = g_creds.get(*creds);
    if (!target) return status(AZN_S_INVALID_NEW_CREDS_HANDLE);
  }
  // Collected here first, so a failed lookup leaves the existing credentials as they were.
  Creds filled;
  filled.filled = true;
  // Needs no mechanism_info, which may be null here.
  if (strcmp(mechanism_id, OX_UNAUTH) == 0) {
    filled.who.authenticated = false;
  } else if (strcmp(mechanism_id, OX_LDAP) == 0) {
    // The length must match the structure exactly before the pointer is read as one.
    if (!mechanism_info || mechanism_info->length != sizeof(ox_ldap_identity) || !mechanism_info->value)
      return status(AZN_S_INVALID_MECHANISM_INFO);
    const auto *id = static_cast<const ox_ldap_identity *>(mechanism_info->value);
    if (!id->user_dn || !*id->user_dn) return status(AZN_S_INVALID_MECHANISM_INFO, "no user DN");
    if (!rt->directory) return status(AZN_S_REGISTRY_ERROR, "no user registry is configured");
    std::string error;
    // No user and an empty error means that the identity is unknown; an error text means that the
    // registry lookup failed.
    auto user = rt->directory->find_user(id->user_dn, &error);
    if (!user)
      return status(error.empty() ? AZN_S_UNKNOWN_IDENTITY : AZN_S_REGISTRY_ERROR,
                    error.empty() ? std::string("no registry user ") + id->user_dn : error);
    filled.who = {true, user->id, user->user_dn, user->groups};
  } else {
    return status(AZN_S_INVALID_MECHANISM, mechanism_id);
  }
  if (target)
    *target = filled;
  else
    *creds = g_creds.add(std::make_shared<Creds>(filled));
  return AZN_S_COMPLETE;
}

// A refusal is a successful call: the status is AZN_S_COMPLETE and *permission holds
// AZN_C_NOT_PERMITTED. *permission is written only on success, so callers must check the status
// first.
azn_status_t azn_decision_access_allowed_ext(azn_creds_h_t creds, const char *protected_resource, const char *operation,
                                             azn_attrlist_h_t /*app_context*/, int *permission,
                                             azn_attrlist_h_t *permission_info) {
  auto rt = current_runtime();
  if (!rt) return status(AZN_S_API_UNINITIALIZED);
  auto c = g_creds.get(creds);
  if (!c || !c->filled) return status(AZN_S_INVALID_CREDS_HANDLE);
  if (!protected_resource || !permission) return status(AZN_S_INVALID_ARGUMENT);
  // A null operation and one that parse_actions rejects end in the same status.
  auto requested = operation ? parse_actions(operation) : std::nullopt;
  if (!requested) return status(AZN_S_INVALID_OPERATION, operation ? operation : "(none)");
  // Set before the decision, so that the caller finds no stale handle when the store fails or no
  // policy applies.
  if (permission_info) *permission_info = AZN_C_INVALID_HANDLE;
  auto d = decide(*rt->store, protected_resource, c->who, *requested);
  if (!d.ok) return status(AZN_S_STORE_ERROR, "the policy store cannot be read");
  *permission = d.permitted ? AZN_C_PERMITTED : AZN_C_NOT_PERMITTED;
  // Added whether or not access is permitted, as long as the decision carries a pop. The caller
  // owns the list.
  if (permission_info && d.pop) {
    auto info = std::make_shared<AttrList>();
    // Both values are stored as 4 raw bytes in the machine's own byte order, so they must be read
    // with azn_attrlist_get_entry_buffer_value and copied into a 32-bit integer.
    uint32_t qop = static_cast<uint32_t>(d.pop->qop), al = d.pop->audit_level;
    info->add(azn_perminfo_qop_uint, std::vector<unsigned char>(reinterpret_cast<unsigned char *>(&qop),
                                                                reinterpret_cast<unsigned char *>(&qop) + sizeof qop));
    info->add(azn_perminfo_al, std::vector<unsigned char>(reinterpret_cast<unsigned char *>(&al),
                                                          reinterpret_cast<unsigned char *>(&al) + sizeof al));
    *permission_info = g_lists.add(std::move(info));
  }
  return AZN_S_COMPLETE;
}

// Returns the attributes of the object named by the OBJ entry of app_context. A valid handle in
// *entitlements is added to, while AZN_C_INVALID_HANDLE gets a new list.
azn_status_t azn_entitlement_get_entitlements(azn_creds_h_t /*creds*/, const char *service_id,
                                              azn_attrlist_h_t app_context, azn_attrlist_h_t *entitlements) {
  auto rt = current_runtime();
  if (!rt) return status(AZN_S_API_UNINITIALIZED);
  if (!service_id || strcmp(service_id, azn_ent_ext_attr_service) != 0)
    return status(AZN_S_INVALID_SERVICE, service_id ? service_id : "(none)");
  if (!entitlements) return status(AZN_S_INVALID_ARGUMENT);
  auto in = list_of(app_context);
  if (!in) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
  std::string object;
  {
    // Released before results are added: both handles may name the same list, and add() locks it
    // again.
    std::lock_guard<std::mutex> lock(in->mu);
    auto *vals = in->find(azn_ent_obj);
    if (!vals || vals->empty() || !std::holds_alternative<std::string>(vals->front()))
      return status(AZN_S_INVALID_ARGUMENT, "no OBJ entry names the object");
    object = std::get<std::string>(vals->front());
  }
  std::shared_ptr<AttrList> out;
  if (*entitlements != AZN_C_INVALID_HANDLE && !(out = list_of(*entitlements)))
    return status(AZN_S_INVALID_ATTRLIST_HANDLE);
  StoreStatus st;
  // Asked first so that a missing object gives an error, not an empty result.
  if (!rt->store->get_object(object, &st))
    return status(st.code == StoreCode::not_found ? AZN_S_INVALID_PROTECTED_RESOURCE : AZN_S_STORE_ERROR, st.message);
  auto attrs = rt->store->attrs(object);
  // Created only after the checks, so an error leaves *entitlements unchanged.
  if (!out) {
    out = std::make_shared<AttrList>();
    *entitlements = g_lists.add(out);
  }
  // Values are appended, so a second call with the same list doubles them: two values become four.
  for (auto &[key, values] : attrs)
    for (auto &v : values) out->add(key, v);
  return AZN_S_COMPLETE;
}

// Answers one query, the policy version. It goes into output2 as decimal text, while output1 gets
// an empty list; either may be null.
azn_status_t azn_query_policy(azn_creds_h_t /*creds*/, const char * /*service_id*/, azn_attrlist_h_t input,
                              azn_attrlist_h_t *output1, azn_attrlist_h_t *output2) {
  auto rt = current_runtime();
  if (!rt) return status(AZN_S_API_UNINITIALIZED);
  auto in = list_of(input);
  if (!in) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
  {
    std::lock_guard<std::mutex> lock(in->mu);
    // Only the presence of the name counts; its value is not looked at.
    if (!in->find(azn_query_version)) return status(AZN_S_INVALID_ARGUMENT, "unknown query");
  }
  int64_t version = rt->store->version();
  // A negative version signals a failed read, so it is not passed on as a number.
  if (version < 0) return status(AZN_S_STORE_ERROR, "the replica version cannot be read");
  if (output1) *output1 = g_lists.add(std::make_shared<AttrList>());
  if (output2) {
    auto out = std::make_shared<AttrList>();
    out->add(azn_policy_version, std::to_string(version));
    *output2 = g_lists.add(std::move(out));
  }
  return AZN_S_COMPLETE;
}

}  // extern "C"
