// xr2ts: keeps the protected objects of a queue manager's queues in step with the queues
// that the queue manager holds.
#pragma once

#include <string>
#include <vector>

#include "tools/xr2ts/objtool.h"
#include "xrc.h"

// Statuses of the queue enumeration (catalog ids of the step that failed).
#define OBJSYNC_ST_CONNECT TSXR_XRT(0x8fd)
#define OBJSYNC_ST_QMGR_NAME TSXR_XRT(0x8fe)
#define OBJSYNC_ST_ADMIN_BAG TSXR_XRT(0x8ff)
#define OBJSYNC_ST_RESPONSE_BAG TSXR_XRT(0x900)
#define OBJSYNC_ST_ADD_STRING TSXR_XRT(0x901)
#define OBJSYNC_ST_ADD_INTEGER TSXR_XRT(0x902)
#define OBJSYNC_ST_ADD_INQUIRY TSXR_XRT(0x903)
#define OBJSYNC_ST_NO_CMD_SERVER TSXR_XRT(0x904)
#define OBJSYNC_ST_DISCONNECT TSXR_XRT(0x905)
#define OBJSYNC_ST_DELETE_BAG TSXR_XRT(0x906)
#define OBJSYNC_ST_COUNT_ITEMS TSXR_XRT(0x907)
#define OBJSYNC_ST_INQUIRE_BAG TSXR_XRT(0x908)
#define OBJSYNC_ST_INQUIRE_STRING TSXR_XRT(0x909)
#define OBJSYNC_ST_INQUIRE_INTEGER TSXR_XRT(0x90a)
#define OBJSYNC_ST_TRIM TSXR_XRT(0x90b)
#define OBJSYNC_ST_NESTED_BAG TSXR_XRT(0x90c)

// Statuses of the error-queue creation.
#define OBJSYNC_ERRQ_EXISTS TSXR_XRT(0x90e)
#define OBJSYNC_ERRQ_CREATED TSXR_XRT(0x90f)
#define OBJSYNC_ERRQ_FAILED TSXR_XRT(0x910)

// Messages of the tool.
#define OBJSYNC_MSG_USAGE TSXR_XRT(0x911)
#define OBJSYNC_MSG_CONNECT_FAILED TSXR_XRT(0x912)
#define OBJSYNC_MSG_QMGR_NAME_FAILED TSXR_XRT(0x913)
#define OBJSYNC_MSG_NO_CMD_SERVER TSXR_XRT(0x914)
#define OBJSYNC_MSG_ERRQ_FAILED TSXR_XRT(0x916)
#define OBJSYNC_MSG_ERRQ_EXISTS TSXR_XRT(0x917)
#define OBJSYNC_MSG_QMGR_EXISTS TSXR_XRT(0x982)
#define OBJSYNC_MSG_NO_QUEUE_LIST TSXR_XRT(0x985)
#define OBJSYNC_MSG_QMGR_ADDED TSXR_XRT(0x986)
#define OBJSYNC_MSG_QMGR_DELETED TSXR_XRT(0x987)
#define OBJSYNC_MSG_QUEUE_ADDED TSXR_XRT(0x988)
#define OBJSYNC_MSG_QUEUE_DELETED TSXR_XRT(0x989)
#define OBJSYNC_MSG_NAME_TOO_LONG TSXR_XRT(2328)  // KLXDT2328E

// Exit codes.
#define OBJSYNC_EXIT_OK 0
#define OBJSYNC_EXIT_FAILED 1
#define OBJSYNC_EXIT_NOT_REGISTERED 2
#define OBJSYNC_EXIT_NO_MEMORY 4

// The attribute of the queue-manager object that names its error-handling queue.
#define OBJSYNC_ERRQ_ATTRIBUTE "Error-handling-Q"
#define OBJSYNC_DEFAULT_ERRQ "DEAD.QUEUE"
#define OBJSYNC_ERRQ_ACL "tsxr-erq-def-acl"
#define OBJSYNC_ERRQ_POP "tsxr-erq-def-pop"

// The middleware side ------------------------------------------------------------------

// True for a name of at least 5 characters that begins with "XRAI".
bool objsync_is_admin_reply_queue(const std::string &name);

// Appends the queues of one type (XRQT_LOCAL, XRQT_ALIAS, XRQT_REMOTE, XRQT_MODEL) that get
// protected objects, in object-name form, to *queues. An empty qmgr is replaced by the
// name of the queue manager connected to. 0, or the status of the step that failed.
tsxr_u32 objsync_enum_queues(std::string *qmgr, XRINT32 type, std::vector<std::string> *queues);

// A character attribute of the connected queue manager, cut at its first blank. 0 or 1.
int objsync_inquire_qmgr_name(XRHCONN hconn, XRINT32 selector, char out[TSXR_NAME_LEN + 1]);

// Creates the local queue name through the command server. 0 when it exists or was
// created (*status OBJSYNC_ERRQ_EXISTS or OBJSYNC_ERRQ_CREATED), else 1.
int objsync_create_error_queue(const std::string &qmgr, const std::string &name, tsxr_u32 *status);

// The policy-server side -----------------------------------------------------------------

// What an action takes from the command line.
struct ObjsyncRequest {
  std::string admin, password, domain, qmgr, errorq;
  bool domain_given = false, errorq_given = false;
  bool create = false;  // an argument equal to "-create" ignoring case
};

// The option table of xr2ts with its defaults.
std::vector<ObjtoolOption> objsync_option_table();

// Parses the options into *req: the option table, then the names the middleware must be able
// to hold (-qm and -errorq, at most 48 characters: a longer name is refused, never cut). False
// after logging the fault.
bool objsync_parse(int argc, const char *const *argv, ObjsyncRequest *req);

// The actions. Each returns OBJSYNC_EXIT_OK, OBJSYNC_EXIT_FAILED or OBJTOOL_LOGIN_FAILED;
// objsync_unconfig OBJSYNC_EXIT_NOT_REGISTERED for a queue manager that is not registered
// (nothing to do), objsync_exists OBJSYNC_EXIT_NOT_REGISTERED for one that is not.
tsxr_u32 objsync_config(int argc, const char *const *argv);
tsxr_u32 objsync_unconfig(int argc, const char *const *argv);
tsxr_u32 objsync_exists(int argc, const char *const *argv);
