/*
 * Runs one administration command against a queue store and records the outcome in a response bag.
 * execute_command reads its parameters from the admin bag, branches on the command code and adds
 * nested bags through add_nested: one for each matching queue of an inquiry, or a single one for a
 * creation or a failure. The return value tells only whether the command as a whole failed; the
 * cause sits in the nested bag as its reason code.
 */
#include "command_server.h"

#include <algorithm>

namespace xrm {
namespace {

constexpr XRINT32 kQueueTypeAll = 1001;
constexpr XRINT32 kUnknownCommand = 3007;  // nested reason of a command the server lacks

// "*" matches every name; a trailing '*' matches names that begin with what precedes it.
bool generic_match(const std::string &pattern, const std::string &name) {
  // Only the characters before the star are compared: "APP.*" compares four, so "APP.IN" matches
  // and "AP" does not. A star elsewhere is an ordinary character, and an empty pattern matches no
  // named queue.
  if (!pattern.empty() && pattern.back() == '*')
    return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == name;
}

// A nested response bag for one object or one failure.
Bag &add_nested(Bag &response, XRINT32 comp, XRINT32 reason) {
  XRHBAG handle = new_bag(XRCBO_ADMIN_BAG);
  Item item;
  item.selector = XRHA_BAG_HANDLE;
  item.kind = ItemKind::Bag;
  item.nested = handle;
  response.items.push_back(item);
  // The new bag is reached through its handle, and the returned reference lets the caller add
  // attributes after the two codes.
  Bag &nested = *find_bag(handle);
  add_item(nested, XRIASY_COMP_CODE, comp);
  add_item(nested, XRIASY_REASON, reason);
  return nested;
}

const Item *first_item(const Bag &bag, XRINT32 selector) {
  for (const Item &item : bag.items) {
    if (item.selector == selector) return &item;
  }
  return nullptr;
}

// Attributes of one queue, as the inquiry asked for them (all when it asked for none).
void describe_queue(Bag &out, const QueueDef &q, const std::vector<XRINT32> &asked, QueueStore &store) {
  // Name and type go out even when the inquiry did not ask for them.
  add_item(out, XRCA_Q_NAME, q.name);
  add_item(out, XRIA_Q_TYPE, q.type);
  auto wanted = [&](XRINT32 selector) {
    return asked.empty() || std::find(asked.begin(), asked.end(), selector) != asked.end();
  };
  // Usage and limits are given for local and model queues; alias and remote queues are described
  // by their targets instead.
  const bool holds = q.type == XRQT_LOCAL || q.type == XRQT_MODEL;
  if (holds && wanted(XRIA_USAGE)) add_item(out, XRIA_USAGE, q.usage);
  if (holds && wanted(XRIA_DEFINITION_TYPE)) add_item(out, XRIA_DEFINITION_TYPE, q.definition_type);
  if (holds && wanted(XRIA_MAX_Q_DEPTH)) add_item(out, XRIA_MAX_Q_DEPTH, q.max_depth);
  if (holds && wanted(XRIA_MAX_MSG_LENGTH)) add_item(out, XRIA_MAX_MSG_LENGTH, q.max_msg_length);
  if (q.type == XRQT_LOCAL && wanted(XRIA_CURRENT_Q_DEPTH)) add_item(out, XRIA_CURRENT_Q_DEPTH, store.depth(q.name));
  if (q.type == XRQT_ALIAS && wanted(XRCA_BASE_Q_NAME)) add_item(out, XRCA_BASE_Q_NAME, q.target);
  if (q.type == XRQT_REMOTE && wanted(XRCA_REMOTE_Q_NAME)) add_item(out, XRCA_REMOTE_Q_NAME, q.remote_q);
  if (q.type == XRQT_REMOTE && wanted(XRCA_REMOTE_Q_MGR_NAME)) add_item(out, XRCA_REMOTE_Q_MGR_NAME, q.remote_qm);
}

}  // namespace

XRINT32 execute_command(XRINT32 command, const Bag &admin, Bag &response, QueueStore &store) {
  const Item *name_item = first_item(admin, XRCA_Q_NAME);
  // A missing name, or one that is not a string, becomes empty: an inquiry then matches no named
  // queue and a creation is refused.
  const std::string name = name_item && name_item->kind == ItemKind::String ? name_item->text : std::string();
  if (command == XRCMD_INQUIRE_Q) {
    const Item *type_item = first_item(admin, XRIA_Q_TYPE);
    const XRINT32 type = type_item ? type_item->number : kQueueTypeAll;
    std::vector<XRINT32> asked;
    for (const Item &item : admin.items) {
      if (item.kind == ItemKind::Inquiry) asked.push_back(item.number);
    }
    int matched = 0;
    for (const QueueDef &q : store.queues()) {
      if (!generic_match(name, q.name) || (type != kQueueTypeAll && type != q.type)) continue;
      describe_queue(add_nested(response, XRCC_OK, XRRC_NONE), q, asked, store);
      ++matched;
    }
    // One match is enough for success; an inquiry that finds nothing is a failed command.
    if (matched) return 0;
    add_nested(response, XRCC_FAILED, XRRC_UNKNOWN_OBJECT_NAME);
    return XRRC_COMMAND_FAILED;
  }
  if (command == XRCMD_CREATE_Q) {
    const Item *type_item = first_item(admin, XRIA_Q_TYPE);
    QueueDef def;
    def.name = name;
    // Without a type item the queue is local. A request for another type fails the check below
    // with the same reason as a bad name.
    def.type = type_item ? type_item->number : XRQT_LOCAL;
    if (name.empty() || name.size() > XR_NAME_LENGTH || def.type != XRQT_LOCAL) {
      add_nested(response, XRCC_FAILED, XRRC_OBJECT_NAME_ERROR);
      return XRRC_COMMAND_FAILED;
    }
    StoreStatus st = store.define_queue(def, false);
    if (st == StoreStatus::Ok) {
      add_nested(response, XRCC_OK, XRRC_NONE);
      return 0;
    }
    // A store status other than Ok or Exists is reported as a resource problem.
    add_nested(response, XRCC_FAILED, st == StoreStatus::Exists ? XRRC_OBJECT_ALREADY_EXISTS : XRRC_RESOURCE_PROBLEM);
    return XRRC_COMMAND_FAILED;
  }
  add_nested(response, XRCC_FAILED, kUnknownCommand);
  return XRRC_COMMAND_FAILED;
}

}  // namespace xrm
