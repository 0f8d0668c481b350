// tsxrcfg0: creates and removes the product's base objects on the policy server: the object
// space /TSXR with its policy attributes, the container /TSXR/Queue, the action group TSXR,
// the group tsxr-admin, and the error queues' ACL and POP.
#pragma once

#include <string>
#include <vector>

#include "tools/xr2ts/objtool.h"

// Failure codes (the exit code through the exit-status table).
#define OBJSPACE_LOGIN_FAILED OBJTOOL_LOGIN_FAILED
#define OBJSPACE_MSG_USAGE TSXR_XRT(0x962)
#define OBJSPACE_MSG_BAD_PKI_SYSTEM TSXR_XRT(0x975)
#define OBJSPACE_MSG_BAD_ENC_STRENGTH TSXR_XRT(0x976)
#define OBJSPACE_MSG_BAD_SIG_ALGORITHM TSXR_XRT(0x977)
#define OBJSPACE_MSG_BAD_RESOLUTION TSXR_XRT(0x978)

// The option table of tsxrcfg0 with its defaults.
std::vector<ObjtoolOption> objspace_option_table();

// Parses the command line (an action word and option-value pairs: an odd number of
// arguments, -password given alone counting as a pair); 0, or 1 after logging.
int objspace_parse_options(int argc, const char *const *argv, std::vector<ObjtoolOption> &table);

// Checks each attribute value against its allowed values (ignoring case); 0, or 1 after
// logging the first one that is not allowed.
int objspace_validate_attributes(const std::vector<ObjtoolOption> &table);

// The distinguished name of the group tsxr-admin; a domain stands in it as one value.
std::string objspace_group_dn(const std::string &domain, bool given);

// The actions: 0, or the failure code (1, OBJTOOL_MSG_COMMAND_INVALID,
// OBJTOOL_MSG_VALIDATION_FAILED, OBJSPACE_LOGIN_FAILED).
tsxr_u32 objspace_config(int argc, const char *const *argv);
tsxr_u32 objspace_unconfig(int argc, const char *const *argv);
