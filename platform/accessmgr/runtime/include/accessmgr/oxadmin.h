// Administration interface of the access-management runtime (C linkage).
// Calls return non-zero on success and, when a response pointer is given, hand out a
// response (ok flag, reason, messages). Reason 1 means the object already exists, so a
// provisioning run can be repeated. Everything handed out (contexts, responses, objects,
// ACLs, POPs, string lists, strings) is released with oxadmin_free; a response pointer that
// already holds a response of this API is reused. Pointers that this API did not hand out
// are refused, never followed.
//
// An administration context logs in with an administrator id and password, checked by a
// bind to the user directory; the administrator must also belong to the group named by
// [aznapi-configuration] admin-group (default "sec-admins"). The runtime's settings file is
// named by the environment variable TSXR_AM_CONFIG.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int oxadmin_boolean;
typedef struct oxadmin_context_s *oxadmin_context;
typedef struct oxadmin_response_s *oxadmin_response;
typedef struct oxadmin_protobj_s *oxadmin_protobj;
typedef struct oxadmin_acl_s *oxadmin_acl;
typedef struct oxadmin_pop_s *oxadmin_pop;

#define OXADMIN_REASON_NONE 0
#define OXADMIN_REASON_EXISTS 1
#define OXADMIN_REASON_NOT_FOUND 2
#define OXADMIN_REASON_INVALID 3
#define OXADMIN_REASON_STORE 4
#define OXADMIN_REASON_LOGIN 5
#define OXADMIN_REASON_NOT_LOGGED_IN 6
#define OXADMIN_REASON_REGISTRY 7
#define OXADMIN_REASON_DIFFERS 8  // a create found the entry with other attributes; nothing changed

void oxadmin_free(void *p);

oxadmin_boolean oxadmin_context_createdefault2(const char *admin_id, const char *password, const char *domain,
                                               oxadmin_context *ctx, oxadmin_response *resp);
// A context without login: it can only read configuration values.
oxadmin_boolean oxadmin_context_createlocal(const char *user, const char *password, const char *domain,
                                            const char *kind, oxadmin_context *ctx, oxadmin_response *resp);
oxadmin_boolean oxadmin_context_delete(oxadmin_context ctx, oxadmin_response *resp);

oxadmin_boolean oxadmin_response_getok(oxadmin_response resp);
unsigned long oxadmin_response_getcount(oxadmin_response resp);
// Owned by the response.
const char *oxadmin_response_getmessage(oxadmin_response resp, unsigned long index);
int oxadmin_response_getreason(oxadmin_response resp);

// Values of a key of a stanza file; values stored in concealed form are returned in clear.
oxadmin_boolean oxadmin_cfg_getvalue(oxadmin_context ctx, const char *file, const char *stanza, const char *key,
                                     unsigned long *count, char ***values, oxadmin_response *resp);

oxadmin_boolean oxadmin_objectspace_create(oxadmin_context ctx, const char *name, int type, const char *description,
                                           oxadmin_response *resp);
oxadmin_boolean oxadmin_objectspace_delete(oxadmin_context ctx, const char *name, oxadmin_response *resp);
oxadmin_boolean oxadmin_protobj_create(oxadmin_context ctx, const char *name, int type, const char *description,
                                       oxadmin_response *resp);
oxadmin_boolean oxadmin_protobj_delete(oxadmin_context ctx, const char *name, oxadmin_response *resp);
// A snapshot of the object with its attributes, ACL and POP.
oxadmin_boolean oxadmin_protobj_get(oxadmin_context ctx, const char *name, oxadmin_protobj *obj,
                                    oxadmin_response *resp);
oxadmin_boolean oxadmin_protobj_get2(oxadmin_context ctx, const char *name, oxadmin_protobj *obj,
                                     oxadmin_response *resp);
const char *oxadmin_protobj_getid(oxadmin_protobj obj);  // owned by the object
// Fails (count 0) when the attribute has no value.
oxadmin_boolean oxadmin_protobj_attrget(oxadmin_protobj obj, const char *key, unsigned long *count, char ***values);
oxadmin_boolean oxadmin_protobj_attrlist(oxadmin_protobj obj, unsigned long *count, char ***names,
                                         oxadmin_response *resp);
oxadmin_boolean oxadmin_protobj_attrput(oxadmin_context ctx, const char *name, const char *key, const char *value,
                                        oxadmin_response *resp);
oxadmin_boolean oxadmin_protobj_attrdelkey(oxadmin_context ctx, const char *name, const char *key,
                                           oxadmin_response *resp);
// Fails with *acl (*pop) NULL when none is attached.
oxadmin_boolean oxadmin_protobj_getacl(oxadmin_protobj obj, oxadmin_acl *acl);
oxadmin_boolean oxadmin_protobj_getpop(oxadmin_protobj obj, oxadmin_pop *pop);
// Children of an object: list2 gives the last name component, list3 the full names.
oxadmin_boolean oxadmin_protobj_list2(oxadmin_context ctx, const char *name, unsigned long *count, char ***names,
                                      oxadmin_response *resp);
oxadmin_boolean oxadmin_protobj_list3(oxadmin_context ctx, const char *name, unsigned long *count, char ***names,
                                      oxadmin_response *resp);
oxadmin_boolean oxadmin_protobj_attachacl(oxadmin_context ctx, const char *name, const char *acl,
                                          oxadmin_response *resp);
oxadmin_boolean oxadmin_protobj_detachacl(oxadmin_context ctx, const char *name, oxadmin_response *resp);
oxadmin_boolean oxadmin_pop_attach(oxadmin_context ctx, const char *pop, const char *name, oxadmin_response *resp);
oxadmin_boolean oxadmin_pop_detach(oxadmin_context ctx, const char *name, oxadmin_response *resp);

oxadmin_boolean oxadmin_action_group_create(oxadmin_context ctx, const char *group, oxadmin_response *resp);
oxadmin_boolean oxadmin_action_group_delete(oxadmin_context ctx, const char *group, oxadmin_response *resp);
oxadmin_boolean oxadmin_action_create_in_group(oxadmin_context ctx, const char *action_id, const char *description,
                                               const char *action_type, const char *group, oxadmin_response *resp);
oxadmin_boolean oxadmin_action_delete_from_group(oxadmin_context ctx, const char *action_id, const char *group,
                                                 oxadmin_response *resp);

// Users and groups of the user directory.
oxadmin_boolean oxadmin_user_create(oxadmin_context ctx, const char *user_id, const char *user_dn, const char *cert_dn,
                                    const unsigned char *cert_der, unsigned long cert_len, const char *password,
                                    oxadmin_response *resp);
oxadmin_boolean oxadmin_user_delete(oxadmin_context ctx, const char *user_id, oxadmin_response *resp);
oxadmin_boolean oxadmin_group_create2(oxadmin_context ctx, const char *group_id, const char *dn,
                                      const char *common_name, const char *container, oxadmin_response *resp);
oxadmin_boolean oxadmin_group_delete2(oxadmin_context ctx, const char *group_id, int from_registry,
                                      oxadmin_response *resp);
oxadmin_boolean oxadmin_group_addmember(oxadmin_context ctx, const char *group_id, const char *user_id,
                                        oxadmin_response *resp);

oxadmin_boolean oxadmin_acl_create(oxadmin_context ctx, const char *acl, oxadmin_response *resp);
oxadmin_boolean oxadmin_acl_delete(oxadmin_context ctx, const char *acl, oxadmin_response *resp);
oxadmin_boolean oxadmin_acl_get(oxadmin_context ctx, const char *acl, oxadmin_acl *out, oxadmin_response *resp);
oxadmin_boolean oxadmin_acl_setuser(oxadmin_context ctx, const char *acl, const char *user, const char *perms,
                                    oxadmin_response *resp);
oxadmin_boolean oxadmin_acl_setgroup(oxadmin_context ctx, const char *acl, const char *group, const char *perms,
                                     oxadmin_response *resp);
oxadmin_boolean oxadmin_acl_setanyother(oxadmin_context ctx, const char *acl, const char *perms,
                                        oxadmin_response *resp);
oxadmin_boolean oxadmin_acl_setunauth(oxadmin_context ctx, const char *acl, const char *perms, oxadmin_response *resp);
oxadmin_boolean oxadmin_acl_getid(oxadmin_acl acl, char **id);
oxadmin_boolean oxadmin_acl_listusers(oxadmin_acl acl, unsigned long *count, char ***users);
oxadmin_boolean oxadmin_acl_getuser(oxadmin_acl acl, const char *user, char **perms);
oxadmin_boolean oxadmin_acl_listgroups(oxadmin_acl acl, unsigned long *count, char ***groups);
oxadmin_boolean oxadmin_acl_getgroup(oxadmin_acl acl, const char *group, char **perms);
oxadmin_boolean oxadmin_acl_getanyother(oxadmin_acl acl, char **perms);
oxadmin_boolean oxadmin_acl_getunauth(oxadmin_acl acl, char **perms);

// Quality of protection: "none", "integrity" or "privacy".
oxadmin_boolean oxadmin_pop_create(oxadmin_context ctx, const char *pop, oxadmin_response *resp);
oxadmin_boolean oxadmin_pop_delete(oxadmin_context ctx, const char *pop, oxadmin_response *resp);
oxadmin_boolean oxadmin_pop_get(oxadmin_context ctx, const char *pop, oxadmin_pop *out, oxadmin_response *resp);
oxadmin_boolean oxadmin_pop_setqop(oxadmin_context ctx, const char *pop, const char *qop, oxadmin_response *resp);
oxadmin_boolean oxadmin_pop_setauditlevel(oxadmin_context ctx, const char *pop, unsigned long level,
                                          oxadmin_response *resp);
oxadmin_boolean oxadmin_pop_getid(oxadmin_pop pop, char **id);
oxadmin_boolean oxadmin_pop_getqop(oxadmin_pop pop, char **qop);
oxadmin_boolean oxadmin_pop_getauditlevel(oxadmin_pop pop, unsigned long *level);

#ifdef __cplusplus
}
#endif
