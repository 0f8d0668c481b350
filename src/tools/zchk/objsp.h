// The checker's walk of the product's protected object space.
#pragma once

#include "accessmgr/oxadmin.h"

// Object levels of the attribute validation.
enum { ZCHK_LEVEL_PRODUCT = 0, ZCHK_LEVEL_QMGR = 1, ZCHK_LEVEL_QUEUE = 2 };

// Results of the attribute validation.
enum {
  ZCHK_ATTR_VALID = 0,
  ZCHK_ATTR_MISSING = 1,   // no name or no value
  ZCHK_ATTR_BAD_NAME = 2,  // not an attribute of this level
  ZCHK_ATTR_BAD_VALUE = 3,
  ZCHK_ATTR_LOWERCASE_DN = 4,  // a recipient name with lower-case attribute names
};

void checker_check_object_space(oxadmin_context ctx);
void checker_check_qmgr_object(oxadmin_context ctx, const char *name);
int checker_validate_attribute(int level, const char *name, const char *value);
void checker_report_acl_pop(oxadmin_protobj obj);
void checker_report_acl(oxadmin_acl acl);
void checker_report_pop(oxadmin_pop pop);
void checker_print_response(oxadmin_response resp);
