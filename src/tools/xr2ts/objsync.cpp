// xr2ts on the policy server's side: registering, resynchronising and removing a queue
// manager's objects, and the program's flow.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "config/tsxr_compat.h"
#include "tools/xr2ts/objsync.h"
#include "trace/tsxr_svc.h"

namespace {

// Compares whole arguments and ignores case, so "-CREATE" counts and a shortened "-cr" does not.
// An argc of 0 gives false.
bool any_argument_is_create(int argc, const char *const *argv) {
  for (int i = 0; i < argc; ++i)
    if (strcasecmp(argv[i], "-create") == 0) return true;
  return false;
}

// A queue or queue-manager name the middleware can hold; else false after logging it.
bool fits_the_middleware(const std::string &name) {
  // A name of exactly TSXR_NAME_LEN characters still passes; one more is refused and logged with
  // the limit.
  if (name.size() <= TSXR_NAME_LEN) return true;
  OBJTOOL_LOG(TSXR_SEV_ERROR, OBJSYNC_MSG_NAME_TOO_LONG, "%s%s", name.c_str(), std::to_string(TSXR_NAME_LEN).c_str());
  return false;
}

void check_runtime_conf() {
  objtool_check_runtime_conf(tsxr_ts_conf_path);
  OBJTOOL_LOG(TSXR_SEV_INFO, OBJTOOL_MSG_CONF_READ, "");
}

bool login(ObjtoolSession &session, const ObjsyncRequest &req) {
  return session.login(req.admin, req.password, objtool_login_domain(req.domain, req.domain_given));
}

// A linear search that leaves equality to objtool_same_name instead of ==, so every membership
// test in the registration and resync steps follows the same naming rule. An empty list gives
// false.
bool contains(const std::vector<std::string> &names, const std::string &name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string &n) { return objtool_same_name(n, name); });
}

// True when the queue manager is registered; false with *failed when the list failed. Without
// the container (no base objects on the policy server yet) no queue manager is registered.
bool registered(ObjtoolSession &session, const std::string &qm_form, bool *failed) {
  // *failed is written on every path, and callers must look at it before they trust a false
  // result: false alone can mean "not registered" or "could not find out".
  std::vector<std::string> qmgrs;
  *failed = !session.children(OBJTOOL_QUEUE_CONTAINER, &qmgrs) &&
            oxadmin_response_getreason(session.last_response()) != OXADMIN_REASON_NOT_FOUND;
  if (*failed) {
    objtool_print_response(session.last_response());
    OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_NO_QMGR_LIST, "");
    return false;
  }
  return contains(qmgrs, qm_form);
}

// Creates an object, tolerating one that exists; false after printing the response.
bool create_object(ObjtoolSession &session, const std::string &name) {
  // The create call has to run first, because last_exists() judges the response it leaves behind.
  // Accepting an existing object lets a run that stopped halfway be repeated.
  if (oxadmin_protobj_create(session.context(), name.c_str(), OBJTOOL_OBJECT_TYPE, "", session.response()) ||
      session.last_exists())
    return true;
  objtool_print_response(session.last_response());
  return false;
}

// Each call whose failure is only printed.
void print_if_failed(ObjtoolSession &session, oxadmin_boolean ok) {
  // The admin call is an argument here, so it has finished before this body runs and
  // last_response() is the response of that call.
  if (!ok) objtool_print_response(session.last_response());
}

// Takes the full object path, and the object must exist by now. The two attachments are
// independent: when the first fails, its response is printed and the second is still tried.
void attach_errq_policy(ObjtoolSession &session, const std::string &object) {
  print_if_failed(session,
                  oxadmin_protobj_attachacl(session.context(), object.c_str(), OBJSYNC_ERRQ_ACL, session.response()));
  print_if_failed(session, oxadmin_pop_attach(session.context(), OBJSYNC_ERRQ_POP, object.c_str(), session.response()));
}

void detach_errq_policy(ObjtoolSession &session, const std::string &object) {
  print_if_failed(session, oxadmin_protobj_detachacl(session.context(), object.c_str(), session.response()));
  print_if_failed(session, oxadmin_pop_detach(session.context(), object.c_str(), session.response()));
}

// The error queue keeps its object: it joins the queue list unless it is there already.
void keep_in_list(std::vector<std::string> *queues, const std::string &name) {
  // Adding the name makes sure its object gets created and keeps a resync from deleting it as
  // surplus, even when the queue manager did not list that queue.
  if (!contains(*queues, name)) queues->push_back(name);
}

// A queue that already exists also counts as success, so repeating a run with -create does not
// fail here.
int create_error_queue(const ObjsyncRequest &req) {
  tsxr_u32 status = 0;
  if (objsync_create_error_queue(req.qmgr, req.errorq, &status) == 0) return 0;
  TSXR_LOG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_XR2TS, TSXR_SEV_ERROR, OBJSYNC_MSG_ERRQ_FAILED, "%s%s", req.errorq.c_str(),
           req.qmgr.c_str());
  return 1;
}

// A queue manager that is not registered yet: its object, the error queue and the queues.
int register_qmgr(ObjtoolSession &session, const ObjsyncRequest &req, const std::string &qm_object,
                  const std::string &errq_form, std::vector<std::string> *queues) {
  // The queue manager's object comes first because the attribute and the queue objects hang on it.
  // If a later step fails it stays behind, and the next run finds the queue manager registered and
  // goes through resync_qmgr instead.
  if (!create_object(session, qm_object)) return 1;
  OBJTOOL_LOG(TSXR_SEV_INFO, OBJSYNC_MSG_QMGR_ADDED, "%s", qm_object.c_str());
  if (req.create && create_error_queue(req) != 0) return 1;
  // The attribute is written before any queue object exists. If the loop below is cut short, a
  // later resync can read the error queue's name from it and finish the work.
  if (!oxadmin_protobj_attrput(session.context(), qm_object.c_str(), OBJSYNC_ERRQ_ATTRIBUTE, errq_form.c_str(),
                               session.response())) {
    objtool_print_response(session.last_response());
    return 1;
  }
  // With queues A and B and the error queue DEAD.QUEUE, three objects are created; had DEAD.QUEUE
  // been listed already, no second entry is added. Either way its object exists when the policy is
  // attached after the loop.
  keep_in_list(queues, errq_form);
  for (const std::string &queue : *queues) {
    std::string object = qm_object + "/" + queue;
    if (!create_object(session, object)) return 1;
    OBJTOOL_LOG(TSXR_SEV_INFO, OBJSYNC_MSG_QUEUE_ADDED, "%s", object.c_str());
  }
  attach_errq_policy(session, qm_object + "/" + errq_form);
  return 0;
}

// A registered queue manager: objects added and removed until they match the queues, the
// error queue moved when another one is named. The error queue's object always stays.
int resync_qmgr(ObjtoolSession &session, const ObjsyncRequest &req, const std::string &qm_object,
                const std::string &errq_form, std::vector<std::string> *queues) {
  OBJTOOL_LOG(TSXR_SEV_INFO, OBJSYNC_MSG_QMGR_EXISTS, "%s", qm_object.c_str());
  std::vector<std::string> current;
  // An attribute that cannot be read is treated like one without a value, which leads to naming
  // the error queue anew below.
  if (!session.attribute_values(qm_object, OBJSYNC_ERRQ_ATTRIBUTE, &current)) current.clear();
  // Once set, this means that errq_form becomes the error queue: its object is kept, it gets the
  // policy, and the attribute is rewritten at the end.
  bool changed = false;
  if (req.errorq_given) {
    // With several values there is no single old error queue to move away from, so the run stops
    // before it alters anything. Without -errorq, several values are accepted and each one's
    // object is kept.
    if (current.size() > 1) return 1;
    if (current.empty() || current[0] != errq_form || req.create) {
      // The policy leaves the old error queue here. Its object then survives only if the queue
      // manager still lists that queue; otherwise it ends up in to_remove.
      if (!current.empty()) detach_errq_policy(session, qm_object + "/" + current[0]);
      if (req.create && create_error_queue(req) != 0) return 1;
      changed = true;
    }
  } else if (current.empty()) {
    // A registration cut short before it named the error queue: the default one is named.
    changed = true;
  }
  // This must happen before the comparison with the existing objects, since whatever is missing
  // from the queue list by then is deleted.
  if (changed)
    keep_in_list(queues, errq_form);
  else
    for (const std::string &name : current) keep_in_list(queues, name);

  std::vector<std::string> objects;
  if (!session.children(qm_object, &objects)) {
    objtool_print_response(session.last_response());
    OBJTOOL_LOG(TSXR_SEV_ERROR, OBJSYNC_MSG_NO_QUEUE_LIST, "%s", qm_object.c_str());
    return 1;
  }
  // Both differences are taken from the same snapshot before anything is altered. With queues A,
  // B, DEAD.QUEUE and objects B, C, DEAD.QUEUE, A is added and C is removed.
  std::vector<std::string> to_add, to_remove;
  for (const std::string &queue : *queues)
    if (!contains(objects, queue)) to_add.push_back(queue);
  for (const std::string &object : objects)
    if (!contains(*queues, object)) to_remove.push_back(object);
  for (const std::string &queue : to_add) {
    std::string object = qm_object + "/" + queue;
    if (!create_object(session, object)) return 1;
    OBJTOOL_LOG(TSXR_SEV_INFO, OBJSYNC_MSG_QUEUE_ADDED, "%s", object.c_str());
    // The error queue's object made again (a registration cut short) gets its policy again.
    if (!changed && current.size() == 1 && objtool_same_name(queue, current[0])) attach_errq_policy(session, object);
  }
  for (const std::string &name : to_remove) {
    std::string object = qm_object + "/" + name;
    print_if_failed(session, oxadmin_protobj_delete(session.context(), object.c_str(), session.response()));
    OBJTOOL_LOG(TSXR_SEV_INFO, OBJSYNC_MSG_QUEUE_DELETED, "%s", object.c_str());
  }
  // By now the new error queue's object exists, either from before or from the loop that adds
  // objects, so the policy has something to attach to.
  if (changed) {
    attach_errq_policy(session, qm_object + "/" + errq_form);
    // The old values are deleted before the new one is put, so that the old name does not remain
    // beside it. With no value read there is nothing to delete and the step is skipped.
    if (!current.empty() &&
        !oxadmin_protobj_attrdelkey(session.context(), qm_object.c_str(), OBJSYNC_ERRQ_ATTRIBUTE, session.response())) {
      objtool_print_response(session.last_response());
      return 1;
    }
    if (!oxadmin_protobj_attrput(session.context(), qm_object.c_str(), OBJSYNC_ERRQ_ATTRIBUTE, errq_form.c_str(),
                                 session.response())) {
      objtool_print_response(session.last_response());
      return 1;
    }
  }
  return 0;
}

}  // namespace

std::vector<ObjtoolOption> objsync_option_table() {
  return {
      {.name = "-config", .label = "config", .takes_value = false},
      {.name = "-unconfig", .label = "unconfig", .takes_value = false},
      {.name = "-existsqm", .label = "existsqm", .takes_value = false},
      {.name = "-admin", .label = "admin", .value_optional = false, .optional = false},
      {.name = "-password", .label = "password", .value_optional = false, .optional = false, .secret = true},
      {.name = "-qm", .label = "qm", .value_optional = false, .optional = false},
      {.name = "-errorq", .label = OBJSYNC_ERRQ_ATTRIBUTE, .value = OBJSYNC_DEFAULT_ERRQ},
      {.name = "-create", .label = "create", .takes_value = false},
      {.name = "-domain", .label = "domain"},
  };
}

bool objsync_parse(int argc, const char *const *argv, ObjsyncRequest *req) {
  std::vector<ObjtoolOption> table = objsync_option_table();
  bool ok = objtool_parse_options(argc, argv, table, ObjtoolMatch::argument_prefix_of_name) == 0;
  if (ok) {
    req->admin = objtool_option(table, "-admin").value;
    req->password = objtool_option(table, "-password").value;
    req->qmgr = objtool_option(table, "-qm").value;
    const ObjtoolOption &errorq = objtool_option(table, "-errorq");
    req->errorq = errorq.value;
    // Without -errorq the value is the table's default, DEAD.QUEUE, and this flag stays false.
    // That lets a resync keep the error queue already recorded instead of moving it to the
    // default.
    req->errorq_given = errorq.given;
    const ObjtoolOption &domain = objtool_option(table, "-domain");
    req->domain = domain.value;
    // A -domain with an empty value counts as not given.
    req->domain_given = domain.given && !domain.value.empty();
    req->create = any_argument_is_create(argc, argv);
    // The error queue's name is checked only when the queue manager's name fits, so at most one
    // length message is logged, followed by the general one below.
    ok = fits_the_middleware(req->qmgr) && fits_the_middleware(req->errorq);
  }
  if (!ok) OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_COMMAND_INVALID, "");
  return ok;
}

tsxr_u32 objsync_config(int argc, const char *const *argv) {
  ObjsyncRequest req;
  if (!objsync_parse(argc, argv, &req)) return OBJSYNC_EXIT_FAILED;
  check_runtime_conf();
  std::vector<std::string> queues;
  // The queues are read before the login, so a queue manager that cannot be queried leaves the
  // policy server untouched. The call may also fill in an empty req.qmgr, which is why the object
  // names are built only afterwards. The four calls append to one list.
  for (XRINT32 type : {XRQT_LOCAL, XRQT_ALIAS, XRQT_REMOTE, XRQT_MODEL})
    if (objsync_enum_queues(&req.qmgr, type, &queues) != 0) return 1;
  ObjtoolSession session;
  if (!login(session, req)) return OBJTOOL_LOGIN_FAILED;
  const std::string qm_object = std::string(OBJTOOL_QUEUE_CONTAINER) + "/" + objtool_object_name_form(req.qmgr);
  const std::string errq_form = objtool_object_name_form(req.errorq);
  bool failed = false;
  // This lookup alone chooses between a first registration and a resync.
  bool known = registered(session, objtool_object_name_form(req.qmgr), &failed);
  if (failed) return 1;
  int rc = known ? resync_qmgr(session, req, qm_object, errq_form, &queues)
                 : register_qmgr(session, req, qm_object, errq_form, &queues);
  if (rc != 0) return OBJSYNC_EXIT_FAILED;
  session.close();
  return 0;
}

tsxr_u32 objsync_unconfig(int argc, const char *const *argv) {
  ObjsyncRequest req;
  if (!objsync_parse(argc, argv, &req)) return OBJSYNC_EXIT_FAILED;
  check_runtime_conf();
  ObjtoolSession session;
  if (!login(session, req)) return OBJTOOL_LOGIN_FAILED;
  const std::string qm_form = objtool_object_name_form(req.qmgr);
  const std::string qm_object = std::string(OBJTOOL_QUEUE_CONTAINER) + "/" + qm_form;
  bool failed = false;
  // Here a failed lookup exits with 1 and an unregistered queue manager with 2, so a caller can
  // tell an error from nothing to do.
  if (!registered(session, qm_form, &failed)) return failed ? OBJSYNC_EXIT_FAILED : OBJSYNC_EXIT_NOT_REGISTERED;
  std::vector<std::string> objects;
  if (!session.children(qm_object, &objects)) {
    objtool_print_response(session.last_response());
    return 1;
  }
  // The queue objects go before their parent, and the first failed delete ends the run. The queue
  // manager's object is then still there, so it still counts as registered and a repeated run
  // picks up the remaining objects.
  for (const std::string &name : objects) {
    std::string object = qm_object + "/" + name;
    if (!oxadmin_protobj_delete(session.context(), object.c_str(), session.response())) {
      objtool_print_response(session.last_response());
      return 1;
    }
    OBJTOOL_LOG(TSXR_SEV_INFO, OBJSYNC_MSG_QUEUE_DELETED, "%s", object.c_str());
  }
  if (!oxadmin_protobj_delete(session.context(), qm_object.c_str(), session.response())) {
    objtool_print_response(session.last_response());
    return 1;
  }
  OBJTOOL_LOG(TSXR_SEV_INFO, OBJSYNC_MSG_QMGR_DELETED, "%s", qm_object.c_str());
  session.close();
  return 0;
}

// Only looks up and changes no objects: 0 when registered, 2 when not, 1 when the options are
// refused or the list cannot be read.
tsxr_u32 objsync_exists(int argc, const char *const *argv) {
  ObjsyncRequest req;
  if (!objsync_parse(argc, argv, &req)) return OBJSYNC_EXIT_FAILED;
  ObjtoolSession session;
  if (!login(session, req)) return OBJTOOL_LOGIN_FAILED;
  bool failed = false;
  bool known = registered(session, objtool_object_name_form(req.qmgr), &failed);
  if (failed) return 1;
  return known ? OBJSYNC_EXIT_OK : OBJSYNC_EXIT_NOT_REGISTERED;
}
