// tsxrcfg0's options, their allowed values, and the provisioning and removal of the base objects.
#include "tools/tsxrcfg0/objspace.h"

#include <strings.h>

#include <iterator>

#include "config/tsxr_compat.h"
#include "trace/tsxr_svc.h"

namespace {

// Both actions open with prepare(), which fills the option table, checks it and logs in; the
// table's attribute rows then say which policy attributes to write or delete. objspace_config()
// builds containers before their content and takes a thing already there as made, so it can be
// repeated. objspace_unconfig() does nothing while queue managers are registered; otherwise it
// tries every removal and remembers whether one failed. Both use the names defined here, so a
// changed name would leave objects made under the old one behind.
#define OBJSPACE_ACTION_GROUP "TSXR"
#define OBJSPACE_ADMIN_GROUP "tsxr-admin"
#define OBJSPACE_ERRQ_ACL "tsxr-erq-def-acl"
#define OBJSPACE_ERRQ_POP "tsxr-erq-def-pop"

struct Action {
  const char *id, *description;
};
const Action kActions[] = {{"E", "Enqueue"}, {"D", "Dequeue"}, {"R", "RemoteConnect"}};

// Allowed values of each attribute row, in table order, with the message for others. MD2 is
// not among them: the protection layer accepts no MD2 signature.
struct Allowed {
  // Has to be the name of a row in the option table: objspace_validate_attributes() dereferences
  // the value it finds under this name.
  const char *option;
  std::vector<const char *> values;
  tsxr_u32 message;
};
// The order decides which message is logged when several values are wrong: with "-pkiencqop fast
// -queueres both" the encryption strength is reported and the resolution is not looked at.
const Allowed kAllowed[] = {
    {"-pkisystem", {"VELD"}, OBJSPACE_MSG_BAD_PKI_SYSTEM},
    {"-pkiencqop", {"DEFAULT", "STRONG", "MEDIUM", "WEAK", "AES128", "AES256", "NONE"}, OBJSPACE_MSG_BAD_ENC_STRENGTH},
    {"-pkisigqop", {"DEFAULT", "MD5", "SHA1", "NONE"}, OBJSPACE_MSG_BAD_SIG_ALGORITHM},
    {"-queueres", {"LOCAL", "REMOTE"}, OBJSPACE_MSG_BAD_RESOLUTION},
};

// A value as it stands in a distinguished name (RFC 4514).
std::string dn_value(const std::string &value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' || c == '=' ||
                   (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' ');
    // Written as a hex pair, because the finished name is passed on through c_str() and a raw NUL
    // would end it there.
    if (c == '\0') {
      out += "\\00";
      continue;
    }
    if (special) out += '\\';
    out += c;
  }
  return out;
}

// What an action of the command line needs.
struct Request {
  std::vector<ObjtoolOption> table;
  std::string admin, password, domain;
  bool domain_given = false;
};

// Steps every action runs first: parse, validate, read the runtime settings, log in.
tsxr_u32 prepare(int argc, const char *const *argv, Request *req, ObjtoolSession *session) {
  req->table = objspace_option_table();
  // Parsing and validation come before the login, so a wrong option or value ends the action
  // without a session. Validation relies on the parse having put the given values over the
  // defaults.
  if (objspace_parse_options(argc, argv, req->table) != 0) {
    OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_COMMAND_INVALID, "");
    return OBJTOOL_MSG_COMMAND_INVALID;
  }
  if (objspace_validate_attributes(req->table) != 0) {
    OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_VALIDATION_FAILED, "");
    return OBJTOOL_MSG_VALIDATION_FAILED;
  }
  objtool_check_runtime_conf(tsxr_ts_conf_path);
  OBJTOOL_LOG(TSXR_SEV_INFO, OBJTOOL_MSG_CONF_READ, "");
  const ObjtoolOption &domain = objtool_option(req->table, "-domain");
  req->domain = domain.value;
  // An empty -domain value counts as none given, for the login as well as for the group's name.
  req->domain_given = domain.given && !domain.value.empty();
  if (!session->login(objtool_option(req->table, "-admin").value, objtool_option(req->table, "-password").value,
                      objtool_login_domain(req->domain, req->domain_given)))
    return OBJSPACE_LOGIN_FAILED;
  return 0;
}

// A creation that succeeded or found the thing there; false after printing the response.
bool made(ObjtoolSession &session, oxadmin_boolean ok) {
  // Call this directly after the request it judges, before another one replaces the response. A
  // thing found there is accepted as it is, without comparing it to what was asked for.
  if (ok || session.last_exists()) return true;
  objtool_print_response(session.last_response());
  return false;
}

// A removal that succeeded or found nothing to remove; false after printing the response.
bool removed(ObjtoolSession &session, oxadmin_boolean ok) {
  if (ok || oxadmin_response_getreason(session.last_response()) == OXADMIN_REASON_NOT_FOUND) return true;
  objtool_print_response(session.last_response());
  return false;
}

}  // namespace

std::vector<ObjtoolOption> objspace_option_table() {
  // For attribute rows the label is also the key under which the value is stored on the base
  // object; objspace_config() writes it and objspace_unconfig() deletes it. The defaults are in
  // lower case and pass validation because that ignores case.
  return {
      {.name = "-config", .label = "config", .takes_value = false},
      {.name = "-unconfig", .label = "unconfig", .takes_value = false},
      {.name = "-admin", .label = "admin", .value_optional = false, .optional = false},
      {.name = "-password", .label = "password", .value_optional = false, .optional = false, .secret = true},
      {.name = "-pkisystem", .label = "PKI-system", .value = "veld", .attribute = true},
      {.name = "-pkiencqop", .label = "PKI-enc-strength", .value = "default", .attribute = true},
      {.name = "-pkisigqop", .label = "PKI-sig-algorithm", .value = "default", .attribute = true},
      {.name = "-queueres", .label = "Qname-resolution", .value = "local", .attribute = true},
      {.name = "-domain", .label = "domain"},
  };
}

int objspace_parse_options(int argc, const char *const *argv, std::vector<ObjtoolOption> &table) {
  // An action word and option-value pairs; a password given alone (its value read) counts as
  // a pair.
  const int words = argc - 1 + objtool_secrets_given_alone(argc, argv, table, ObjtoolMatch::name_prefix_of_argument);
  if (argc < 2 || words % 2 == 0) {
    OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_BAD_COMMAND_LINE, "");
    return 1;
  }
  return objtool_parse_options(argc, argv, table, ObjtoolMatch::name_prefix_of_argument);
}

int objspace_validate_attributes(const std::vector<ObjtoolOption> &table) {
  for (const Allowed &allowed : kAllowed) {
    const std::string *value = nullptr;
    for (const auto &row : table)
      if (std::string(row.name) == allowed.option) value = &row.value;
    bool ok = false;
    for (const char *candidate : allowed.values) ok = ok || strcasecmp(value->c_str(), candidate) == 0;
    if (!ok) {
      OBJTOOL_LOG(TSXR_SEV_ERROR, allowed.message, "");
      return 1;
    }
  }
  return 0;
}

std::string objspace_group_dn(const std::string &domain, bool given) {
  // The comparison is exact: "Default" means the same as no domain, while "default" is taken as
  // the name of a subdomain.
  if (!given || domain == "Default") return "cn=tsxr-admin,cn=SecurityGroups,secAuthority=default";
  return "cn=tsxr-admin,cn=SecurityGroups,secAuthority=" + dn_value(domain) + ",cn=Subdomains,secAuthority=default";
}

tsxr_u32 objspace_config(int argc, const char *const *argv) {
  Request req;
  ObjtoolSession session;
  if (tsxr_u32 rc = prepare(argc, argv, &req, &session)) return rc;
  oxadmin_context ctx = session.context();
  oxadmin_response *resp = session.response();

  // The object space has to be there before the container below it; || skips the second request
  // when the first one fails.
  if (!made(session,
            oxadmin_objectspace_create(ctx, OBJTOOL_BASE_OBJECT, OBJTOOL_OBJECT_TYPE, "TSXR Base object", resp)) ||
      !made(session, oxadmin_protobj_create(ctx, OBJTOOL_QUEUE_CONTAINER, OBJTOOL_OBJECT_TYPE, "", resp)))
    return 1;
  // Attributes that have a value keep it, whatever the command line says.
  for (const auto &row : req.table) {
    // Action words and login options are skipped here, which also keeps the password from being
    // written as an attribute.
    if (!row.attribute) continue;
    std::vector<std::string> values;
    session.attribute_values(OBJTOOL_BASE_OBJECT, row.label, &values);
    // The value is stored as typed, not in the spelling of the allowed list: "Strong" stays
    // "Strong".
    if (values.empty() && !oxadmin_protobj_attrput(ctx, OBJTOOL_BASE_OBJECT, row.label, row.value.c_str(), resp))
      objtool_print_response(session.last_response());
  }
  // The result is not looked at, since the group may exist from an earlier run; the actions
  // created in it next go through made().
  oxadmin_action_group_create(ctx, OBJSPACE_ACTION_GROUP, resp);
  for (const Action &action : kActions)
    if (!made(session, oxadmin_action_create_in_group(ctx, action.id, action.description, OBJSPACE_ACTION_GROUP,
                                                      OBJSPACE_ACTION_GROUP, resp)))
      return 1;
  std::string dn = objspace_group_dn(req.domain, req.domain_given);
  // The group comes first because the ACL entry names it. In the permission strings the brackets
  // hold the action group and the letters after them are ids from kActions: the group gets E and
  // D, anyone else just E. The set calls also run when the ACL or POP was already there.
  if (!made(session, oxadmin_group_create2(ctx, OBJSPACE_ADMIN_GROUP, dn.c_str(), "cn=tsxr-admin", nullptr, resp)) ||
      !made(session, oxadmin_acl_create(ctx, OBJSPACE_ERRQ_ACL, resp)) ||
      !made(session, oxadmin_acl_setgroup(ctx, OBJSPACE_ERRQ_ACL, OBJSPACE_ADMIN_GROUP, "T[TSXR]ED", resp)) ||
      !made(session, oxadmin_acl_setanyother(ctx, OBJSPACE_ERRQ_ACL, "T[TSXR]E", resp)) ||
      !made(session, oxadmin_pop_create(ctx, OBJSPACE_ERRQ_POP, resp)) ||
      !made(session, oxadmin_pop_setqop(ctx, OBJSPACE_ERRQ_POP, "none", resp)))
    return 1;
  session.close();
  return 0;
}

tsxr_u32 objspace_unconfig(int argc, const char *const *argv) {
  Request req;
  ObjtoolSession session;
  if (tsxr_u32 rc = prepare(argc, argv, &req, &session)) return rc;
  std::vector<std::string> qmgrs;
  // A list that cannot be read is not an empty one: the action ends here, before the first
  // removal, as queue managers might still be registered.
  if (!session.children(OBJTOOL_QUEUE_CONTAINER, &qmgrs)) {
    objtool_print_response(session.last_response());
    OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_NO_QMGR_LIST, "");
    return 1;
  }
  // Queue managers still registered keep everything in place.
  if (!qmgrs.empty()) return 0;

  oxadmin_context ctx = session.context();
  oxadmin_response *resp = session.response();
  bool all_removed = true;
  // removed() stands on the left so that it runs, and prints its response, also after an earlier
  // failure; with the operands swapped, && would skip it once all_removed is false.
  auto remove = [&](oxadmin_boolean ok) { all_removed = removed(session, ok) && all_removed; };
  // The removals go from content to container: the attributes and the queue container before the
  // object space, the actions before their group.
  for (const auto &row : req.table)
    if (row.attribute) remove(oxadmin_protobj_attrdelkey(ctx, OBJTOOL_BASE_OBJECT, row.label, resp));
  remove(oxadmin_protobj_delete(ctx, OBJTOOL_QUEUE_CONTAINER, resp));
  remove(oxadmin_objectspace_delete(ctx, OBJTOOL_BASE_OBJECT, resp));
  for (const Action &action : kActions)
    remove(oxadmin_action_delete_from_group(ctx, action.id, OBJSPACE_ACTION_GROUP, resp));
  remove(oxadmin_action_group_delete(ctx, OBJSPACE_ACTION_GROUP, resp));
  remove(oxadmin_group_delete2(ctx, OBJSPACE_ADMIN_GROUP, 1, resp));
  // Deleted after the object space, since an ACL that is still attached to an object cannot be
  // removed.
  remove(oxadmin_acl_delete(ctx, OBJSPACE_ERRQ_ACL, resp));
  remove(oxadmin_pop_delete(ctx, OBJSPACE_ERRQ_POP, resp));
  session.close();
  return all_removed ? 0 : 1;
}
