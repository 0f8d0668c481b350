// The product's part of the protected object space: /TSXR, /TSXR/Queue, each queue-manager
// object below it and each queue object below those, with their extended attributes, ACLs
// and POPs. Every attribute is validated against what the daemon understands at its level.
#include "tools/zchk/objsp.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "tools/zchk/zchk.h"

namespace {

constexpr tsxr_u32 kQueueListHeading = TSXR_ZHK(3708);
constexpr tsxr_u32 kAclId = TSXR_ZHK(3715);
constexpr tsxr_u32 kAnyOther = TSXR_ZHK(3716);
constexpr tsxr_u32 kUnauthenticated = TSXR_ZHK(3717);
constexpr tsxr_u32 kPopId = TSXR_ZHK(3718);
constexpr tsxr_u32 kPopQop = TSXR_ZHK(3719);
constexpr tsxr_u32 kAttributesHeading = TSXR_ZHK(3720);

constexpr const char *kProduct = "/TSXR";
constexpr const char *kQueueContainer = "/TSXR/Queue";

// Releases what the administration API handed out.
template <typename T>
class Owned {
 public:
  Owned() = default;
  ~Owned() { oxadmin_free(p_); }
  // A copy would hold the same pointer and release it a second time.
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  T *out() { return &p_; }
  T get() const { return p_; }

 private:
  T p_ = nullptr;
};

// A list of strings and its count.
struct StringList {
  // Both members are filled by one API call; the loops stop at count and do not look for a null
  // entry at the end.
  Owned<char **> items;
  unsigned long count = 0;
};

// Compares without regard to case, so "sha1" passes for "SHA1". The value must not be null.
bool in_list(const char *value, std::initializer_list<const char *> allowed) {
  for (const char *a : allowed)
    if (strcasecmp(value, a) == 0) return true;
  return false;
}

bool is_one_of(const char *name, std::initializer_list<const char *> names) { return in_list(name, names); }

bool valid_signature(const char *value) { return in_list(value, {"DEFAULT", "MD5", "SHA1", "NONE"}); }

bool valid_strength(const char *value) {
  return in_list(value, {"DEFAULT", "STRONG", "MEDIUM", "WEAK", "AES128", "AES256", "NONE"});
}

// True when an attribute name of the distinguished name holds a lower-case letter. Names and
// values are split at '=', ',' and ';' that no backslash escapes, so "CN=Smith\, John" is one
// attribute.
bool dn_has_lowercase_names(const char *dn) {
  // In "CN=bob,o=Lab" the letters of "bob" are ignored because '=' has ended the name; the ','
  // starts the next name, where 'o' sets lower.
  bool in_name = true, lower = false;
  for (const char *p = dn; *p; ++p) {
    // Skips the escaped character too, so it can neither end a value nor count as a lower-case
    // letter. A backslash at the very end has nothing to skip and is passed over as an ordinary
    // character.
    if (*p == '\\' && p[1]) {
      ++p;
      continue;
    }
    if (in_name && *p == '=')
      in_name = false;
    else if (!in_name && (*p == ',' || *p == ';'))
      in_name = true;
    else if (in_name && *p >= 'a' && *p <= 'z')
      lower = true;
  }
  return lower;
}

// A null POP, a failed read and a missing quality of protection all count as not privacy.
bool pop_is_privacy(oxadmin_pop pop) {
  Owned<char *> qop;
  return pop && oxadmin_pop_getqop(pop, qop.out()) && qop.get() && strcasecmp(qop.get(), "privacy") == 0;
}

// The object's POP: 1 privacy, 0 another quality of protection, -1 no POP.
int object_privacy(oxadmin_protobj obj) {
  // Callers need -1 apart from 0: without a POP, a queue or queue manager takes the setting from
  // above, while a POP of another quality overrides it.
  Owned<oxadmin_pop> pop;
  if (!oxadmin_protobj_getpop(obj, pop.out()) || !pop.get()) return -1;
  return pop_is_privacy(pop.get()) ? 1 : 0;
}

// Shows and validates one attribute's values; true when it has at least one value.
bool show_attribute(oxadmin_protobj obj, const char *object, const char *name, int level) {
  bool product = level == ZCHK_LEVEL_PRODUCT;
  std::string shown = product ? std::string("\t\t") + name + "\t" : name;
  checker_report(ZCHK_INFO, 0, shown.c_str());
  StringList values;
  // A failed read and an empty list give the same finding and the same false, so such an attribute
  // does not count as set.
  if (!oxadmin_protobj_attrget(obj, name, &values.count, values.items.out()) || values.count == 0) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3703), name, object);
    return false;
  }
  // More than one value is a finding, but each value is still shown and validated below.
  if (values.count > 1) checker_report(ZCHK_FINDING, TSXR_ZHK(3700), name, object);
  for (unsigned long i = 0; i < values.count; ++i) {
    const char *value = values.items.get()[i];
    std::string text = product ? std::string(value) + "\n" : value;
    checker_report(ZCHK_INFO, 0, text.c_str());
    int result = checker_validate_attribute(level, name, value);
    // The findings take their arguments in different orders: the lower-case one starts with the
    // object, the others with the attribute name.
    if (result == ZCHK_ATTR_BAD_NAME)
      checker_report(ZCHK_FINDING, TSXR_ZHK(3701), name, object);
    else if (result == ZCHK_ATTR_LOWERCASE_DN && level == ZCHK_LEVEL_QUEUE)
      checker_report(ZCHK_FINDING, TSXR_ZHK(3722), object, value);
    else if (result != ZCHK_ATTR_VALID)
      checker_report(ZCHK_FINDING, TSXR_ZHK(3702), name, object, value);
  }
  // Says only that a value is present, not that it is valid: Q-recipients with a lower-case name
  // still counts as recipients.
  return true;
}

// What listing an object's attributes found.
struct AttributeListing {
  bool read = false;  // the list of names could be read
  unsigned long count = 0;
  bool recipients = false;  // Q-recipients has a value
};

// The response belongs to the caller, which prints it when read comes back false. Check read
// before count, since count is 0 both for an unreadable list and for an empty one.
AttributeListing list_attributes(oxadmin_protobj obj, const char *object, int level, oxadmin_response *resp) {
  AttributeListing listing;
  StringList names;
  if (!oxadmin_protobj_attrlist(obj, &names.count, names.items.out(), resp)) return listing;
  listing.read = true;
  listing.count = names.count;
  // The product's heading appears even with no attributes; at the other levels an empty list shows
  // none.
  if (level == ZCHK_LEVEL_PRODUCT || names.count > 0) checker_report(ZCHK_INFO, kAttributesHeading);
  for (unsigned long i = 0; i < names.count; ++i) {
    const char *name = names.items.get()[i];
    bool has_value = show_attribute(obj, object, name, level);
    if (has_value && strcasecmp(name, "Q-recipients") == 0) listing.recipients = true;
  }
  return listing;
}

void check_queue(oxadmin_context ctx, const char *queue, bool qmgr_privacy) {
  Owned<oxadmin_response> resp;
  Owned<oxadmin_protobj> obj;
  if (!oxadmin_protobj_get2(ctx, queue, obj.out(), resp.out())) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3705), queue);
    checker_print_response(resp.get());
    return;
  }
  int own = object_privacy(obj.get());
  // The queue's own POP wins over the queue manager's setting. With own -1 and qmgr_privacy true,
  // privacy is true and a queue without Q-recipients is a finding; with own 0 it is false and none
  // are required.
  bool privacy = own < 0 ? qmgr_privacy : own == 1;
  checker_report(ZCHK_INFO, 0, queue);
  AttributeListing listing = list_attributes(obj.get(), queue, ZCHK_LEVEL_QUEUE, resp.out());
  if (!listing.read) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3704), queue);
    checker_print_response(resp.get());
    return;
  }
  if (privacy && !listing.recipients) checker_report(ZCHK_FINDING, TSXR_ZHK(3709), queue);
  checker_report_acl_pop(obj.get());
}

// Set by checker_check_object_space and read by checker_check_qmgr_object for a queue manager
// without a POP. Called without that walk before it, the latter finds false here.
bool product_privacy = false;

}  // namespace

int checker_validate_attribute(int level, const char *name, const char *value) {
  // Comes before the level is looked at, because the comparisons below cannot take null.
  if (!name || !value) return ZCHK_ATTR_MISSING;
  // The name is matched first and the value only after it, so a wrong value for a known name is
  // told apart from an unknown name. Each level has its own names: Q-sig-algorithm is known for
  // the product and for a queue, but is a bad name for a queue manager.
  switch (level) {
    case ZCHK_LEVEL_PRODUCT:
      if (strcasecmp(name, "PKI-system") == 0) return in_list(value, {"VELD"}) ? ZCHK_ATTR_VALID : ZCHK_ATTR_BAD_VALUE;
      if (is_one_of(name, {"PKI-sig-algorithm", "Q-sig-algorithm"}))
        return valid_signature(value) ? ZCHK_ATTR_VALID : ZCHK_ATTR_BAD_VALUE;
      if (is_one_of(name, {"PKI-enc-strength", "Q-enc-strength"}))
        return valid_strength(value) ? ZCHK_ATTR_VALID : ZCHK_ATTR_BAD_VALUE;
      if (strcasecmp(name, "Qname-resolution") == 0)
        return in_list(value, {"LOCAL", "REMOTE"}) ? ZCHK_ATTR_VALID : ZCHK_ATTR_BAD_VALUE;
      return ZCHK_ATTR_BAD_NAME;
    case ZCHK_LEVEL_QMGR:
      // Only the name is checked; any value that is not null passes.
      return strcasecmp(name, "Error-handling-Q") == 0 ? ZCHK_ATTR_VALID : ZCHK_ATTR_BAD_NAME;
    case ZCHK_LEVEL_QUEUE:
      if (strcasecmp(name, "Q-recipients") == 0)
        return dn_has_lowercase_names(value) ? ZCHK_ATTR_LOWERCASE_DN : ZCHK_ATTR_VALID;
      if (strcasecmp(name, "Q-sig-algorithm") == 0)
        return valid_signature(value) ? ZCHK_ATTR_VALID : ZCHK_ATTR_BAD_VALUE;
      if (strcasecmp(name, "Q-enc-strength") == 0) return valid_strength(value) ? ZCHK_ATTR_VALID : ZCHK_ATTR_BAD_VALUE;
      return ZCHK_ATTR_BAD_NAME;
    default:
      // An unknown level accepts everything, so a new level needs a case of its own to be
      // validated.
      return ZCHK_ATTR_VALID;
  }
}

void checker_print_response(oxadmin_response resp) {
  // Prints nothing without a response or for one that reports success, so callers can pass on
  // whatever the failed call left.
  if (!resp || oxadmin_response_getok(resp)) return;
  unsigned long count = oxadmin_response_getcount(resp);
  for (unsigned long i = 0; i < count; ++i) {
    const char *message = oxadmin_response_getmessage(resp, i);
    if (message) fprintf(g_zchk.out, "%s\n", message);
  }
  fflush(g_zchk.out);
}

void checker_report_acl(oxadmin_acl acl) {
  Owned<char *> id;
  if (oxadmin_acl_getid(acl, id.out())) checker_report(ZCHK_INFO, kAclId, id.get());
  // Users and groups differ only in the two API functions, which are passed in so that both share
  // this code. If one kind cannot be listed, the other is still reported.
  auto entries = [&](auto list, auto get) {
    StringList names;
    if (!list(acl, &names.count, names.items.out())) return;
    for (unsigned long i = 0; i < names.count; ++i) {
      Owned<char *> perms;
      // An entry whose permissions cannot be read is left out without a finding, and the loop goes
      // on.
      if (!get(acl, names.items.get()[i], perms.out()) || !perms.get()) continue;
      std::string line = std::string("\t\t") + names.items.get()[i] + " : (" + perms.get() + ")\n";
      checker_report(ZCHK_INFO, 0, line.c_str());
    }
  };
  entries(oxadmin_acl_listusers, oxadmin_acl_getuser);
  entries(oxadmin_acl_listgroups, oxadmin_acl_getgroup);
  Owned<char *> any_other, unauthenticated;
  // These two entries are optional, so each line appears only when there is a value.
  if (oxadmin_acl_getanyother(acl, any_other.out()) && any_other.get())
    checker_report(ZCHK_INFO, kAnyOther, any_other.get());
  if (oxadmin_acl_getunauth(acl, unauthenticated.out()) && unauthenticated.get())
    checker_report(ZCHK_INFO, kUnauthenticated, unauthenticated.get());
}

void checker_report_pop(oxadmin_pop pop) {
  Owned<char *> id, qop;
  if (oxadmin_pop_getid(pop, id.out())) checker_report(ZCHK_INFO, kPopId, id.get());
  if (oxadmin_pop_getqop(pop, qop.out())) checker_report(ZCHK_INFO, kPopQop, qop.get());
}

// The ACL and the POP are fetched independently, and the lack of either is not a finding.
void checker_report_acl_pop(oxadmin_protobj obj) {
  Owned<oxadmin_acl> acl;
  if (oxadmin_protobj_getacl(obj, acl.out()) && acl.get()) checker_report_acl(acl.get());
  Owned<oxadmin_pop> pop;
  if (oxadmin_protobj_getpop(obj, pop.out()) && pop.get()) checker_report_pop(pop.get());
}

void checker_check_qmgr_object(oxadmin_context ctx, const char *name) {
  // Stays false unless the object and its attribute names can both be read. The inner block
  // releases the object and its response before the queues are listed.
  bool qmgr_privacy = false;
  {
    Owned<oxadmin_response> resp;
    Owned<oxadmin_protobj> obj;
    if (!oxadmin_protobj_get2(ctx, name, obj.out(), resp.out())) {
      checker_report(ZCHK_FINDING, TSXR_ZHK(3705), name);
      checker_print_response(resp.get());
    } else {
      AttributeListing listing = list_attributes(obj.get(), name, ZCHK_LEVEL_QMGR, resp.out());
      if (!listing.read) {
        checker_report(ZCHK_FINDING, TSXR_ZHK(3704), name);
        checker_print_response(resp.get());
      } else {
        // Tested only once the list is known to have been read, so an unreadable one is not also
        // reported as empty.
        if (listing.count == 0) checker_report(ZCHK_FINDING, TSXR_ZHK(3707), name);
        checker_report_acl_pop(obj.get());
        int own = object_privacy(obj.get());
        // Passes privacy down: with privacy set at the product and no POP on the queue manager or
        // the queue, check_queue still receives true.
        qmgr_privacy = own < 0 ? product_privacy : own == 1;
      }
    }
  }
  // Reached even when the object could not be read, so its queues are checked regardless.
  checker_report(ZCHK_INFO, kQueueListHeading, name);
  Owned<oxadmin_response> resp;
  StringList queues;
  if (!oxadmin_protobj_list3(ctx, name, &queues.count, queues.items.out(), resp.out())) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3710), name);
    checker_print_response(resp.get());
    return;
  }
  // A queue manager without queues is no finding, unlike a container without queue managers.
  for (unsigned long i = 0; i < queues.count; ++i) check_queue(ctx, queues.items.get()[i], qmgr_privacy);
}

void checker_check_object_space(oxadmin_context ctx) {
  // Clears the result of an earlier walk, which would otherwise remain when neither object can be
  // read.
  product_privacy = false;
  bool have_product = false, have_container = false;
  {
    Owned<oxadmin_response> resp;
    Owned<oxadmin_protobj> obj;
    if (oxadmin_protobj_get2(ctx, kProduct, obj.out(), resp.out())) {
      have_product = true;
      checker_report(ZCHK_INFO, 0, kProduct);
      // Unreadable attributes do not end the product's check: its ACL and POP are still reported
      // and its privacy still counts.
      if (!list_attributes(obj.get(), kProduct, ZCHK_LEVEL_PRODUCT, resp.out()).read) {
        checker_report(ZCHK_FINDING, TSXR_ZHK(3704), kProduct);
        checker_print_response(resp.get());
      }
      checker_report_acl_pop(obj.get());
      // No POP and another quality both give false, as nothing above the product could supply a
      // setting.
      product_privacy = object_privacy(obj.get()) == 1;
    } else {
      checker_report(ZCHK_FINDING, TSXR_ZHK(3704), kProduct);
      checker_print_response(resp.get());
      checker_report(ZCHK_FINDING, TSXR_ZHK(3705), kProduct);
      checker_print_response(resp.get());
    }
  }
  {
    checker_report(ZCHK_INFO, 0, kQueueContainer);
    Owned<oxadmin_response> resp;
    Owned<oxadmin_protobj> obj;
    if (oxadmin_protobj_get2(ctx, kQueueContainer, obj.out(), resp.out())) {
      have_container = true;
      checker_report_acl_pop(obj.get());
      // The container can only turn privacy on; a result of 0 or -1 leaves what the product set.
      if (object_privacy(obj.get()) == 1) product_privacy = true;
    } else {
      checker_report(ZCHK_FINDING, TSXR_ZHK(3705), kQueueContainer);
      checker_print_response(resp.get());
    }
  }
  // Tested after both blocks, so that one missing object does not hide the findings about the
  // other.
  if (!have_product || !have_container) return;
  Owned<oxadmin_response> resp;
  StringList qmgrs;
  if (!oxadmin_protobj_list3(ctx, kQueueContainer, &qmgrs.count, qmgrs.items.out(), resp.out())) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3706));
    checker_print_response(resp.get());
    return;
  }
  if (qmgrs.count == 0) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3706));
    return;
  }
  for (unsigned long i = 0; i < qmgrs.count; ++i) {
    // The name is shown here because checker_check_qmgr_object does not print it on a line of its
    // own, whereas check_queue does.
    checker_report(ZCHK_INFO, 0, qmgrs.items.get()[i]);
    checker_check_qmgr_object(ctx, qmgrs.items.get()[i]);
  }
}
