// Message classes route to one destination each (or follow another class);
// debug sub-components route by pattern, the latest matching statement first.
#include "svc_routing.h"

#include <strings.h>

#include <array>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace tssvc {
namespace {

// Keeps two process-wide tables, one route for each message class and a list of debug patterns,
// and answers where a record goes. A statement is trimmed, cut at its colons and parsed before
// g_mutex is taken exclusively, and a refused one changes neither table. Lookups take the mutex
// shared and return the Dest by value, so callers keep no reference into a table after the lock is
// released.
struct ClassRoute {
  bool follows = false;  // GOESTO another class
  MsgClass target = kFatal;
  Dest dest;
};

struct DebugRoute {
  std::string component;
  std::string subcomp;
  unsigned int max_level = 0;
  Dest dest;
};

constexpr const char *kClassNames[kClassCount] = {"FATAL", "ERROR", "WARNING", "NOTICE"};

// Every record reads the tables; statements change them rarely.
std::shared_mutex g_mutex;
// Entries stand in MsgClass order, because the enum value is the index. Until a statement routes
// it, NOTICE goes wherever WARNING goes.
std::array<ClassRoute, kClassCount> g_classes = {ClassRoute{}, ClassRoute{}, ClassRoute{},
                                                 ClassRoute{true, kWarning, Dest{}}};
std::vector<DebugRoute> g_debug;

bool class_by_name(const std::string &name, MsgClass &out) {
  for (int i = 0; i < kClassCount; ++i)
    if (strcasecmp(name.c_str(), kClassNames[i]) == 0) {
      out = static_cast<MsgClass>(i);
      return true;
    }
  return false;
}

// Follows GOESTO links; false when they go round in a circle.
bool resolve(const std::array<ClassRoute, kClassCount> &routes, MsgClass cls, Dest &out) {
  // Four classes allow at most three links before a destination, so running out of hops proves a
  // circle, such as ERROR to WARNING to ERROR.
  for (int hops = 0; hops <= kClassCount; ++hops) {
    if (!routes[cls].follows) {
      out = routes[cls].dest;
      return true;
    }
    cls = routes[cls].target;
  }
  return false;
}

// The star stands only for a whole name: "ma*" does not match "main".
bool matches(const std::string &pattern, const std::string &name) { return pattern == "*" || pattern == name; }

bool valid_name(const std::string &s) { return !s.empty() && s.find_first_of(" \t:.") == std::string::npos; }

}  // namespace

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

MsgClass class_of_severity(unsigned int severity) {
  // Only the low byte counts: 0x120 is an error just as 0x20 is, and values not listed, such as
  // 0x40 or 0, become notices.
  switch (severity & 0xFF) {
    case 0x10:
      return kFatal;
    case 0x20:
      return kError;
    case 0x30:
      return kWarning;
    default:
      return kNotice;
  }
}

// INFO is for display only; a statement must say NOTICE, as class_by_name does not know INFO.
const char *class_word(MsgClass cls) { return cls == kNotice ? "INFO" : kClassNames[cls]; }

bool is_message_statement(const std::string &statement) {
  MsgClass cls;
  std::string s = trim(statement);
  // Without a colon, npos makes substr take the whole text, so a bare "FATAL" is a message
  // statement here, though apply_message_statement refuses it.
  return class_by_name(s.substr(0, s.find(':')), cls);
}

bool apply_message_statement(const std::string &statement) {
  std::string s = trim(statement);
  size_t colon = s.find(':');
  MsgClass cls;
  if (colon == std::string::npos || !class_by_name(s.substr(0, colon), cls)) return false;
  std::string rest = s.substr(colon + 1);
  ClassRoute route;
  // The keyword must be in capitals, while class names may be in either case.
  if (rest.compare(0, 7, "GOESTO:") == 0) {
    route.follows = true;
    if (!class_by_name(rest.substr(7), route.target)) return false;
  } else if (!parse_dest(rest, route.dest)) {
    return false;
  }
  std::lock_guard<std::shared_mutex> lock(g_mutex);
  // The change is tried on a copy, and every class must still resolve, so a class that follows
  // itself is refused with the live table untouched.
  auto next = g_classes;
  next[cls] = route;
  Dest unused;
  for (int i = 0; i < kClassCount; ++i)
    if (!resolve(next, static_cast<MsgClass>(i), unused)) return false;
  g_classes = next;
  return true;
}

bool apply_debug_statement(const std::string &statement) {
  std::string s = trim(statement);
  size_t c1 = s.find(':');
  if (c1 == std::string::npos) return false;
  size_t c2 = s.find(':', c1 + 1);
  if (c2 == std::string::npos) return false;
  std::string sub_level = s.substr(c1 + 1, c2 - c1 - 1);
  size_t dot = sub_level.rfind('.');
  // Exactly one digit must follow the last dot: "main.9" passes, while "main.10" has its dot at 4
  // and size 7, not 6, and is refused.
  if (dot == std::string::npos || dot + 2 != sub_level.size() || sub_level[dot + 1] < '0' || sub_level[dot + 1] > '9')
    return false;
  DebugRoute route;
  route.component = s.substr(0, c1);
  route.subcomp = sub_level.substr(0, dot);
  route.max_level = static_cast<unsigned>(sub_level[dot + 1] - '0');
  if (!valid_name(route.component) || !valid_name(route.subcomp)) return false;
  if (!parse_dest(s.substr(c2 + 1), route.dest)) return false;
  std::lock_guard<std::shared_mutex> lock(g_mutex);
  // A restated pattern moves to the end: the latest statement is tried first.
  std::erase_if(g_debug,
                [&](const DebugRoute &r) { return r.component == route.component && r.subcomp == route.subcomp; });
  g_debug.push_back(route);
  return true;
}

Dest message_dest(MsgClass cls) {
  std::shared_lock<std::shared_mutex> lock(g_mutex);
  Dest d;
  // The result needs no check: apply_message_statement stores only tables in which each class
  // resolves.
  resolve(g_classes, cls, d);
  return d;
}

Dest debug_dest(const std::string &component, const std::string &subcomp, unsigned int level) {
  std::shared_lock<std::shared_mutex> lock(g_mutex);
  // A level above max_level does not end the search: with main.3 newest and *.9 older, level 5 for
  // main falls through to *.9.
  for (auto it = g_debug.rbegin(); it != g_debug.rend(); ++it)
    if (matches(it->component, component) && matches(it->subcomp, subcomp) && level <= it->max_level) return it->dest;
  return Dest{};
}

}  // namespace tssvc
