/*
 * Stands in for the authorization runtime by answering its C calls from one in-memory state that
 * tests script. Control functions in fake_azn write objects, rules and failures into that state;
 * the extern "C" calls read it, count themselves and hand out numbered handles to credentials and
 * attribute lists. Access to the state goes through one mutex, and test hooks are copied out and
 * run after it is released. Handles survive a reset, so a test can tell whether the code under
 * test deleted what it was given.
 */
#include "util/azn/tests/fake_azn.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <variant>

#include "accessmgr/azn.h"
#include "common/tsxr.h"

namespace {

using Value = std::variant<std::string, std::vector<unsigned char>>;
using List = std::vector<std::pair<std::string, Value>>;

// Created empty; azn_id_get_creds fills it. Until then decide refuses the handle, even though an
// empty user is also how unauthenticated credentials look, which is why the flag is separate.
struct Creds {
  bool filled = false;
  std::string user;  // "" for unauthenticated
};

// Lists and credentials draw from the same next_handle, so a handle of one kind is not found among
// the other. Counting starts at 100, which leaves 0 free to mark a deleted handle.
struct State {
  std::mutex mu;
  int version = 1;
  bool version_fails = false;
  std::map<std::string, List> objects;
  std::map<std::string, fake_azn::Rule> rules;
  std::set<std::string> failing_users;
  bool registry_fails = false;
  std::set<std::string> unreadable_qops;
  std::optional<int> forced_permission;
  std::map<uint32_t, List> lists;
  std::map<uint32_t, Creds> creds;
  uint32_t next_handle = 100;
  int version_queries = 0, entitlement_queries = 0, creds_builds = 0, decisions = 0;
  std::string last_object, last_operation;
  std::function<void(const std::string &)> attribute_hook;
  std::function<void()> decision_hook;
};

State &state() {
  static State s;
  return s;
}

// The major code sits in the upper 16 bits and the minor stays 0: major 5 becomes 0x50000, and
// azn_error_major shifts it back to 5.
azn_status_t fail(unsigned major) { return major << 16; }

// The caller must hold the lock, and the pointer is good only while it does and the list is not
// deleted. An unknown handle gives null.
List *list_of(State &s, uint32_t h) {
  auto it = s.lists.find(h);
  return it == s.lists.end() ? nullptr : &it->second;
}

// Call with the lock held; it takes none itself. The receiver of the handle must delete the list.
uint32_t add_list(State &s, List list) {
  uint32_t h = s.next_handle++;
  s.lists[h] = std::move(list);
  return h;
}

}  // namespace

namespace fake_azn {

// Leaves lists, creds and next_handle alone: clearing them would hide leaks, and restarting the
// numbers could make a stale handle valid again.
void reset() {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.version = 1;
  s.version_fails = false;
  s.objects.clear();
  s.rules.clear();
  s.failing_users.clear();
  s.registry_fails = false;
  s.unreadable_qops.clear();
  s.forced_permission.reset();
  s.version_queries = s.entitlement_queries = s.creds_builds = s.decisions = 0;
  s.last_object.clear();
  s.last_operation.clear();
  s.attribute_hook = nullptr;
  s.decision_hook = nullptr;
}

// Runs the body under the state's lock.
#define LOCKED(...)                       \
  State &s = state();                     \
  std::lock_guard<std::mutex> lock(s.mu); \
  __VA_ARGS__

// LOCKED declares its own variables and holds the mutex to the end of the enclosing scope, so it
// can appear once per scope. The body must not call another function that locks, since std::mutex
// is not recursive.
void set_version(int version) { LOCKED(s.version = version;) }
void bump_version() { LOCKED(++s.version;) }
void fail_version_query(bool f) { LOCKED(s.version_fails = f;) }
// Replaces the object's whole list, including an unreadable attribute placed earlier. Repeated
// names are kept in the order given, which is how several recipients are scripted.
void set_object(const std::string &name, const std::vector<std::pair<std::string, std::string>> &attrs) {
  LOCKED(List l; for (auto &[k, v] : attrs) l.emplace_back(k, v); s.objects[name] = l;)
}
void remove_object(const std::string &name) { LOCKED(s.objects.erase(name);) }
// Creates the object if it does not exist yet. The value is stored as bytes rather than text, so
// reading it as a string fails with AZN_S_INVALID_ATTR_TYPE. Call it after set_object, which would
// drop the entry.
void set_unreadable_attribute(const std::string &object, const std::string &name) {
  LOCKED(List &l = s.objects[object]; l.insert(l.begin(), {name, std::vector<unsigned char>{1, 2, 3}});)
}
void set_rule(const std::string &object, const Rule &rule) { LOCKED(s.rules[object] = rule;) }
void set_unreadable_qop(const std::string &object) { LOCKED(s.unreadable_qops.insert(object);) }
void fail_user(const std::string &user_dn) { LOCKED(s.failing_users.insert(user_dn);) }
void fail_registry(bool fail) { LOCKED(s.registry_fails = fail;) }
// Stays in force for later decisions, whatever their rules say, until reset.
void set_permission_answer(int permission) { LOCKED(s.forced_permission = permission;) }
void on_attribute_read(std::function<void(const std::string &)> hook) { LOCKED(s.attribute_hook = std::move(hook);) }
void after_decision(std::function<void()> hook) { LOCKED(s.decision_hook = std::move(hook);) }
int version_queries() { LOCKED(return s.version_queries;) }
int decisions() { LOCKED(return s.decisions;) }
int entitlement_queries() { LOCKED(return s.entitlement_queries;) }
int creds_builds() { LOCKED(return s.creds_builds;) }
int live_creds() { LOCKED(return static_cast<int>(s.creds.size());) }
int live_lists() { LOCKED(return static_cast<int>(s.lists.size());) }
std::string last_object() { LOCKED(return s.last_object;) }
std::string last_operation() { LOCKED(return s.last_operation;) }

}  // namespace fake_azn

extern "C" {

azn_status_t azn_initialize(azn_attrlist_h_t, azn_attrlist_h_t *info) {
  if (info) *info = AZN_C_INVALID_HANDLE;
  return AZN_S_COMPLETE;
}
azn_status_t azn_shutdown(void) { return AZN_S_COMPLETE; }

azn_status_t azn_creds_create(azn_creds_h_t *creds) {
  LOCKED(*creds = s.next_handle++; s.creds[*creds] = Creds{}; return AZN_S_COMPLETE;)
}
azn_status_t azn_creds_delete(azn_creds_h_t *creds) {
  // The caller's handle is zeroed, so deleting it a second time fails instead of hitting another
  // entry.
  LOCKED(if (!creds || !s.creds.erase(*creds)) return fail(AZN_S_INVALID_CREDS_HANDLE); *creds = 0;
         return AZN_S_COMPLETE;)
}
azn_status_t azn_creds_copy(azn_creds_h_t creds, azn_creds_h_t *new_creds) {
  // The copy has its own handle and needs its own delete; it carries over the user and whether the
  // source was filled.
  LOCKED(auto it = s.creds.find(creds); if (it == s.creds.end()) return fail(AZN_S_INVALID_CREDS_HANDLE);
         Creds copy = it->second; *new_creds = s.next_handle++; s.creds[*new_creds] = copy; return AZN_S_COMPLETE;)
}
azn_status_t azn_id_get_creds(const char *, const char *mechanism, azn_buffer_t info, azn_creds_h_t *creds) {
  // Counted before any check, so failed builds count too. The handle must come from
  // azn_creds_create, and a failure leaves its contents as they were. An unreachable registry is
  // reported ahead of an unknown user, while the unauthenticated mechanism returns before either
  // is looked at.
  LOCKED(++s.creds_builds; auto it = s.creds.find(*creds);
         if (it == s.creds.end()) return fail(AZN_S_INVALID_NEW_CREDS_HANDLE); if (strcmp(mechanism, OX_UNAUTH) == 0) {
           if (info->length != sizeof(ox_unauth_identity)) return fail(AZN_S_INVALID_MECHANISM_INFO);
           it->second = Creds{true, ""};
           return AZN_S_COMPLETE;
         } if (info->length != sizeof(ox_ldap_identity)) return fail(AZN_S_INVALID_MECHANISM_INFO);
         const char *dn = static_cast<ox_ldap_identity *>(info->value)->user_dn;
         if (s.registry_fails) return fail(AZN_S_REGISTRY_ERROR);
         if (s.failing_users.count(dn)) return fail(AZN_S_UNKNOWN_IDENTITY); it->second = Creds{true, dn};
         return AZN_S_COMPLETE;)
}

namespace {

// A resource without a rule is a completed call that answers not permitted, with no permission
// information. A forced answer is applied last and so overrides the rule, but any permission
// information stays.
azn_status_t decide(azn_creds_h_t creds, const char *resource, const char *operation, int *permission,
                    azn_attrlist_h_t *perminfo) {
  LOCKED(auto c = s.creds.find(creds);
         if (c == s.creds.end() || !c->second.filled) return fail(AZN_S_INVALID_CREDS_HANDLE); ++s.decisions;
         s.last_object = resource; s.last_operation = operation; *permission = AZN_C_NOT_PERMITTED;
         *perminfo = AZN_C_INVALID_HANDLE; auto r = s.rules.find(resource); if (r != s.rules.end()) {
           *permission = r->second.permitted.count(c->second.user) ? AZN_C_PERMITTED : AZN_C_NOT_PERMITTED;
           List info;
           // Copies the four bytes in the machine's own order, so a reader must take them back as
           // a native uint32_t.
           auto bytes = [](uint32_t v) {
             return std::vector<unsigned char>(reinterpret_cast<unsigned char *>(&v),
                                               reinterpret_cast<unsigned char *>(&v) + 4);
           };
           // Goes in ahead of the rule's own qop, so index 0 under that name is the three-byte
           // value even when a good one follows.
           if (s.unreadable_qops.count(resource))
             info.emplace_back(azn_perminfo_qop_uint, std::vector<unsigned char>{1, 2, 3});
           if (r->second.qop) info.emplace_back(azn_perminfo_qop_uint, bytes(*r->second.qop));
           if (r->second.audit_level) info.emplace_back(azn_perminfo_al, bytes(*r->second.audit_level));
           // With nothing to report the handle stays AZN_C_INVALID_HANDLE, and the caller has no
           // list to delete.
           if (!info.empty()) *perminfo = add_list(s, info);
         } if (s.forced_permission) *permission = *s.forced_permission;
         return AZN_S_COMPLETE;)
}

}  // namespace

azn_status_t azn_decision_access_allowed_ext(azn_creds_h_t creds, const char *resource, const char *operation,
                                             azn_attrlist_h_t, int *permission, azn_attrlist_h_t *perminfo) {
  // The answer is already fixed when the hook runs, so a hook that bumps the version or changes a
  // rule affects later decisions but not this one.
  azn_status_t st = decide(creds, resource, operation, permission, perminfo);
  std::function<void()> hook;
  { LOCKED(hook = s.decision_hook;) }
  if (hook) hook();  // outside the lock: the hook may call in again
  return st;
}

azn_status_t azn_entitlement_get_entitlements(azn_creds_h_t, const char *service, azn_attrlist_h_t input,
                                              azn_attrlist_h_t *out) {
  std::function<void(const std::string &)> hook;
  std::string object;
  {
    // Taken in an inner scope so that the lock is gone before the hook runs. The object name is
    // the input list's first value; if there is no such text entry the hook gets an empty name.
    LOCKED(hook = s.attribute_hook; List *in = list_of(s, input);
           if (in && !in->empty() && std::holds_alternative<std::string>(in->front().second)) object =
               std::get<std::string>(in->front().second);)
  }
  if (hook) hook(object);  // outside the lock: the hook may call in again
  // The object is looked up only now, after the hook, so a change the hook makes is seen by this
  // very read. Attributes are appended to the list the caller created; an unknown output handle is
  // an error.
  LOCKED(++s.entitlement_queries;
         if (!service || strcmp(service, azn_ent_ext_attr_service) != 0) return fail(AZN_S_INVALID_SERVICE);
         List *in = list_of(s, input); if (!in || in->empty()) return fail(AZN_S_INVALID_ARGUMENT);
         auto obj = s.objects.find(std::get<std::string>(in->front().second));
         if (obj == s.objects.end()) return fail(AZN_S_INVALID_PROTECTED_RESOURCE); List *result = list_of(s, *out);
         if (!result) return fail(AZN_S_INVALID_ATTRLIST_HANDLE); for (auto &e
                                                                       : obj->second) result->push_back(e);
         return AZN_S_COMPLETE;)
}

azn_status_t azn_query_policy(azn_creds_h_t, const char *, azn_attrlist_h_t, azn_attrlist_h_t *o1,
                              azn_attrlist_h_t *o2) {
  // Failure creates no lists; success creates two, and the caller must delete both even though
  // only the second has an entry. The version is passed as decimal text, so version 3 reads "3".
  LOCKED(++s.version_queries; if (s.version_fails) return fail(AZN_S_STORE_ERROR); *o1 = add_list(s, {});
         *o2 = add_list(s, {{azn_policy_version, std::to_string(s.version)}}); return AZN_S_COMPLETE;)
}

azn_status_t azn_attrlist_create(azn_attrlist_h_t *list) { LOCKED(*list = add_list(s, {}); return AZN_S_COMPLETE;) }
azn_status_t azn_attrlist_delete(azn_attrlist_h_t *list) {
  LOCKED(if (!s.lists.erase(*list)) return fail(AZN_S_INVALID_ATTRLIST_HANDLE); *list = 0; return AZN_S_COMPLETE;)
}
azn_status_t azn_attrlist_add_entry(azn_attrlist_h_t list, const char *name, const char *value) {
  LOCKED(List *l = list_of(s, list); if (!l) return fail(AZN_S_INVALID_ATTRLIST_HANDLE);
         l->emplace_back(name, std::string(value)); return AZN_S_COMPLETE;)
}
azn_status_t azn_attrlist_add_entry_buffer(azn_attrlist_h_t list, const char *name, azn_buffer_t value) {
  // The bytes are copied, so the caller may release its buffer right after the call.
  LOCKED(List *l = list_of(s, list); if (!l) return fail(AZN_S_INVALID_ATTRLIST_HANDLE);
         auto *b = static_cast<unsigned char *>(value->value);
         l->emplace_back(name, std::vector<unsigned char>(b, b + value->length)); return AZN_S_COMPLETE;)
}
azn_status_t azn_attrlist_get_names(azn_attrlist_h_t list, azn_string_t **names) {
  // Names come out once each, in order of first appearance. Three Q-recipients and one
  // Q-sig-algorithm give two names in an array of three slots; the zeroed last slot is the end
  // mark azn_release_strings looks for.
  LOCKED(List *l = list_of(s, list); if (!l) return fail(AZN_S_INVALID_ATTRLIST_HANDLE);
         std::vector<std::string> unique; for (auto &e
                                               : *l) {
           bool seen = false;
           for (auto &u : unique) seen = seen || u == e.first;
           if (!seen) unique.push_back(e.first);
         } auto **array = static_cast<azn_string_t *>(calloc(unique.size() + 1, sizeof(azn_string_t)));
         for (size_t i = 0; i < unique.size(); ++i) array[i] = strdup(unique[i].c_str()); *names = array;
         return AZN_S_COMPLETE;)
}
azn_status_t azn_attrlist_name_get_num(azn_attrlist_h_t list, const char *name, unsigned *count) {
  // A name that does not occur sets the count to 0 and also returns an error, so callers must
  // expect a failure status for a merely absent attribute.
  LOCKED(List *l = list_of(s, list); if (!l) return fail(AZN_S_INVALID_ATTRLIST_HANDLE); *count = 0;
         for (auto &e
              : *l) if (e.first == name)++ *
         count;
         return *count ? AZN_S_COMPLETE : fail(AZN_S_INVALID_ATTR_NAME);)
}
azn_status_t azn_attrlist_get_entry_string_value(azn_attrlist_h_t list, const char *name, unsigned index,
                                                 azn_string_t *value) {
  LOCKED(List *l = list_of(s, list); if (!l) return fail(AZN_S_INVALID_ATTRLIST_HANDLE); unsigned n = 0; for (auto &e
                                                                                                              : *l) {
    // The index counts entries with this name alone, so the test on the name must come before n is
    // advanced.
    if (e.first != name) continue;
    if (n++ != index) continue;
    // A wrong type ends the search at once; a later entry of the same name is not tried.
    if (!std::holds_alternative<std::string>(e.second)) return fail(AZN_S_INVALID_ATTR_TYPE);
    *value = strdup(std::get<std::string>(e.second).c_str());
    return AZN_S_COMPLETE;
  } return fail(AZN_S_INVALID_INDEX);)
}
azn_status_t azn_attrlist_get_entry_buffer_value(azn_attrlist_h_t list, const char *name, unsigned index,
                                                 azn_buffer_t *value) {
  LOCKED(List *l = list_of(s, list); if (!l) return fail(AZN_S_INVALID_ATTRLIST_HANDLE); unsigned n = 0; for (auto &e
                                                                                                              : *l) {
    // The short-circuit matters: n advances only for entries whose name matches.
    if (e.first != name || n++ != index) continue;
    if (!std::holds_alternative<std::vector<unsigned char>>(e.second)) return fail(AZN_S_INVALID_ATTR_TYPE);
    auto &bytes = std::get<std::vector<unsigned char>>(e.second);
    // Descriptor and bytes are separate allocations; azn_release_buffer frees both.
    auto *b = static_cast<azn_buffer_desc *>(calloc(1, sizeof(azn_buffer_desc)));
    b->length = bytes.size();
    b->value = malloc(bytes.size());
    memcpy(b->value, bytes.data(), bytes.size());
    *value = b;
    return AZN_S_COMPLETE;
  } return fail(AZN_S_INVALID_INDEX);)
}

azn_status_t azn_release_string(azn_string_t *str) {
  free(*str);
  *str = nullptr;
  return AZN_S_COMPLETE;
}
// The array and its strings are freed together. Nulling the pointer makes a second release
// harmless.
azn_status_t azn_release_strings(azn_string_t **strs) {
  if (*strs)
    for (size_t i = 0; (*strs)[i]; ++i) free((*strs)[i]);
  free(*strs);
  *strs = nullptr;
  return AZN_S_COMPLETE;
}
// The value must be freed before the descriptor that points to it.
azn_status_t azn_release_buffer(azn_buffer_t *b) {
  if (*b) free((*b)->value);
  free(*b);
  *b = nullptr;
  return AZN_S_COMPLETE;
}
unsigned azn_error_major(azn_status_t st) { return st >> 16; }
unsigned azn_error_minor(azn_status_t st) { return st & 0xFFFF; }
// The text is allocated and has to be given back through azn_release_string.
azn_status_t azn_error_get_string(azn_status_t st, azn_string_t *text) {
  *text = strdup(("fake runtime status " + std::to_string(st)).c_str());
  return AZN_S_COMPLETE;
}

}  // extern "C"
