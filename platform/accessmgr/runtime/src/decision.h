// The access decision over one ACL: which entry applies to a principal, and whether the
// permissions it grants cover the requested actions ("[GROUP]letters", bare letters for
// the primary group).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "policy_store.h"

namespace am {

struct Principal {
  bool authenticated = false;
  std::string user_id;  // registry user id (cn)
  std::string user_dn;
  std::vector<std::string> groups;  // group ids
};

using ActionSet = std::map<std::string, std::set<char>>;  // action group -> letters

// Empty optional when the text is not of the "[GROUP]letters" form.
std::optional<ActionSet> parse_actions(const std::string &text);

// The permissions an ACL grants: the user's entry, else the union of the entries of the
// user's groups, else any-other; the unauthenticated entry for unauthenticated principals.
// Nothing when no entry applies.
std::optional<ActionSet> granted_actions(const Acl &acl, const Principal &who);

bool covers(const ActionSet &granted, const ActionSet &requested);

struct Decision {
  bool ok = true;  // false when the store could not be read
  bool permitted = false;
  std::optional<Pop> pop;  // the POP that governs the object, if any
};

// The decision on an object: the nearest ACL and the nearest POP at or above it. An object
// outside the object space, or without an ACL above it, is denied.
Decision decide(PolicyStore &store, const std::string &object, const Principal &who, const ActionSet &requested);

}  // namespace am
