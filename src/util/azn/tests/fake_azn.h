// A scripted authorization runtime for tests (its functions take the place of the real
// runtime's, whose exported names and ids it uses): objects with attributes, decision rules,
// a replica version that tests bump, users whose credentials fail, and call counters.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fake_azn {

struct Rule {
  std::set<std::string> permitted;  // user DNs; "" stands for unauthenticated credentials
  std::optional<uint32_t> qop;      // permission information, when set
  std::optional<uint32_t> audit_level;
};

void reset();
void set_version(int version);
void bump_version();
void fail_version_query(bool fail);
void set_object(const std::string &name, const std::vector<std::pair<std::string, std::string>> &attrs);
void remove_object(const std::string &name);
// Places an attribute whose value cannot be read as text before the object's others.
void set_unreadable_attribute(const std::string &object, const std::string &name);
void set_rule(const std::string &object, const Rule &rule);
// The rule's permission information starts with a qop of the wrong size.
void set_unreadable_qop(const std::string &object);
void fail_user(const std::string &user_dn);
// The user registry cannot be reached: every named user's credentials fail with a registry error.
void fail_registry(bool fail);
void set_permission_answer(int permission);  // forces the decision's permission value
// Runs before each read of an object's attributes, on the reading thread; empty: none.
void on_attribute_read(std::function<void(const std::string &object)> hook);
// Runs after each decision is taken and before it is returned, on the deciding thread.
void after_decision(std::function<void()> hook);

int version_queries();
int decisions();  // azn_decision_access_allowed_ext calls
int entitlement_queries();
int creds_builds();            // azn_id_get_creds calls
int live_creds();              // handles not yet deleted
int live_lists();              // attribute lists not yet deleted
std::string last_object();     // as handed to the decision
std::string last_operation();  // action text of the decision

}  // namespace fake_azn
