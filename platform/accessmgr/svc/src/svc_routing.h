// Routing tables: where each message class and each debug sub-component goes.
#pragma once

#include <string>

#include "svc_output.h"

namespace tssvc {

enum MsgClass { kFatal, kError, kWarning, kNotice, kClassCount };

MsgClass class_of_severity(unsigned int severity);
const char *class_word(MsgClass cls);

// "<CLASS>:<destination>" or "<CLASS>:GOESTO:<CLASS>"; false when refused.
bool apply_message_statement(const std::string &statement);

// "<component>:<subcomponent>.<max level>:<destination>"; false when refused.
bool apply_debug_statement(const std::string &statement);

// True when the statement starts with a message class name.
bool is_message_statement(const std::string &statement);

Dest message_dest(MsgClass cls);
Dest debug_dest(const std::string &component, const std::string &subcomp, unsigned int level);

std::string trim(const std::string &s);

}  // namespace tssvc
