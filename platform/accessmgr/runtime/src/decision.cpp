/*
 * Decides whether a principal may act on an object by comparing sets of action letters kept per
 * action group. decide asks the store for the governing ACL and POP, granted_actions picks the
 * entries that apply and merges their parsed texts, and covers tests the request against the
 * result. Nothing is kept between calls.
 */
#include "decision.h"

#include <strings.h>

namespace am {

// Letters before the first bracket belong to the group with the empty name: "ab[Web]r" gives {a,
// b} under "" and {r} under "Web".
std::optional<ActionSet> parse_actions(const std::string &text) {
  if (!valid_perms(text)) return std::nullopt;
  ActionSet out;
  std::string group;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') {
      size_t close = text.find(']', i);
      group = text.substr(i + 1, close - i - 1);
      out[group];
      i = close;
    } else {
      out[group].insert(text[i]);
    }
  }
  return out;
}

namespace {
void merge(ActionSet &into, const std::string &perms) {
  auto parsed = parse_actions(perms);
  if (!parsed) return;  // the store only holds valid permission texts
  for (auto &[group, letters] : *parsed) into[group].insert(letters.begin(), letters.end());
}

const AclEntry *find_entry(const Acl &acl, AclEntryKind kind, const std::string &principal = "") {
  for (const auto &e : acl.entries)
    if (e.kind == kind && strcasecmp(e.principal.c_str(), principal.c_str()) == 0) return &e;
  return nullptr;
}
}  // namespace

std::optional<ActionSet> granted_actions(const Acl &acl, const Principal &who) {
  ActionSet granted;
  if (!who.authenticated) {
    const AclEntry *e = find_entry(acl, AclEntryKind::unauthenticated);
    if (!e) return std::nullopt;
    merge(granted, e->perms);
    return granted;
  }
  if (const AclEntry *e = find_entry(acl, AclEntryKind::user, who.user_id)) {
    merge(granted, e->perms);
    return granted;
  }
  bool any_group = false;
  for (const auto &g : who.groups) {
    if (const AclEntry *e = find_entry(acl, AclEntryKind::group, g)) {
      merge(granted, e->perms);
      any_group = true;
    }
  }
  // A matching group entry ends the choice even if its permission text is empty, so any-other
  // cannot widen it.
  if (any_group) return granted;
  if (const AclEntry *e = find_entry(acl, AclEntryKind::any_other)) {
    merge(granted, e->perms);
    return granted;
  }
  return std::nullopt;
}

bool covers(const ActionSet &granted, const ActionSet &requested) {
  for (const auto &[group, letters] : requested) {
    // A group named without letters, such as "[Web]", asks for nothing and is met even when the
    // ACL has no such group.
    if (letters.empty()) continue;
    auto it = granted.find(group);
    if (it == granted.end()) return false;
    for (char c : letters)
      if (!it->second.count(c)) return false;
  }
  return true;
}

Decision decide(PolicyStore &store, const std::string &object, const Principal &who, const ActionSet &requested) {
  auto g = store.governing(object);
  Decision d;
  d.ok = g.ok;
  if (!g.ok) return d;
  if (g.in_space && g.acl) {
    auto granted = granted_actions(*g.acl, who);
    d.permitted = granted && covers(*granted, requested);
  }
  d.pop = g.pop;
  return d;
}

}  // namespace am
