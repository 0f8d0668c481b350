/*
 * Serviceability layer of the access-management runtime: component
 * registration, message catalogs, routing of message and debug records to
 * files, catalog-message formatting, and the runtime's common paths.
 *
 * Severity classes and routing
 * ----------------------------
 * The low byte of a message's severity word selects its class: 0x10 FATAL
 * (so the internal-error word 0x1010 is FATAL), 0x20 ERROR, 0x30 WARNING,
 * anything else (0x40 informational) NOTICE. Records show NOTICE as "INFO".
 *
 * Message routing statements (ts_svc_routing), one class each:
 *   <CLASS>:FILE:<path>            append to <path> (an absolute path)
 *   <CLASS>:FILE.<n>.<kb>:<path>   rotate among <n> files, starting the next
 *                                  one when the current one holds <kb> KiB
 *   <CLASS>:GOESTO:<CLASS>         same destination as the other class
 *   <CLASS>:STDERR | STDOUT | DISCARD
 * CLASS is FATAL, ERROR, WARNING or NOTICE. A later statement for a class
 * replaces the earlier one. A statement that would make GOESTO go round in a
 * circle is refused. Defaults: FATAL, ERROR and WARNING to STDERR, NOTICE
 * GOESTO WARNING.
 *
 * Debug routing statements (ts_svc_debug_routing):
 *   <component>:<subcomponent>.<max level>:<destination>
 * with the destinations above except GOESTO; '*' matches any component or
 * sub-component. Debug records of a matching sub-component at a level up to
 * <max level> go there; a later statement for the same pattern replaces the
 * earlier one. Records that no statement matches go to standard error.
 * Routing never raises a debug level.
 *
 * File names: every "%ld" in a path stands for the file index, starting at 1
 * (the plain FILE form always writes index 1; the numbered form moves to the
 * next index, wrapping after <n> and starting that file afresh). A path
 * without "%ld" never rotates. Nothing else in the path is interpreted. Log
 * files are opened append-only through xfile_open_reclaiming (xfile.h), mode
 * 0640, and created together with missing folders (mode 0750): a link, a FIFO,
 * a folder or another user's file planted under the name is never opened; a
 * program of root's puts a file of its own in its place. A file that cannot be
 * opened sends its records to standard error (with one note) instead.
 *
 * Debug levels
 * ------------
 * Every sub-component starts at level 0; a debug record of level L is written
 * when the current level is >= L. Levels are raised by settings of the form
 *   <component>:<subcomponent>.<level>      ('*' wildcards, level 0..9)
 * several separated by ',', ';' or blanks, taken from the environment
 * variable TS_SVC_DEBUG and from "debug" lines of the routing file. They are
 * applied when a component registers (the environment last, so it wins).
 *
 * Routing file
 * ------------
 * Named by ts_svc_set_routing_file, else by the environment variable
 * TS_SVC_ROUTING_FILE; read at the first registration after it names a new
 * file. One statement per line;
 * blank lines and lines starting with '#' are ignored:
 *   FATAL:FILE:/var/log/app/msg-%ld.log      message routing
 *   klx:debug.9:FILE:/var/log/app/trace.log  debug routing
 *   debug klx:debug.3, xrm:*.1               debug levels
 * A line that does not parse is reported on standard error and skipped.
 *
 * Records
 * -------
 * One line per message record:
 *   2026-12-17T00:19:22.123Z 4242:4243 prog ERROR file.c:88 KLXDM1000E   text
 * (UTC time, process id:thread id, program, class, source file:line, text).
 * An id without a catalog entry is written as "message 0x34D8C3E8". Control
 * characters in the text are escaped ("\n", "\xNN") so a record stays one
 * line. Debug records read
 *   <time> <pid>:<tid> <prog> DEBUG <component>:<subcomponent>.<level> text
 * where line feeds inside the text continue on indented lines. Each record
 * is a single write(), serialised between threads. Texts are cut at
 * TS_SVC_MAX_TEXT bytes (on a character boundary, marked with "...").
 *
 * Records clients cause
 * ---------------------
 * A thread that serves a request of a client names the client (ts_svc_set_client, a number
 * that tells clients apart, such as the peer's user id) and clears the name when done. While
 * a client is named, a message record is written at most once per message id, client and
 * minute; the others are counted, and the next one written carries the count at its end:
 *   ... KLXDM0001E   text [41 more of this message from client 65534 left out]
 * So no client can make the log grow faster than the messages it can cause. Records no
 * client causes (no client named) and debug records are never held back.
 *
 * Formatting catalog texts
 * ------------------------
 * The caller of ts_svc_printf_withfile, ts_sprintf and ts_printf passes an
 * argument-type format that lists only the printf conversions of the
 * arguments, in order ("", "%s", "%d", "%s%x%x", "%lx", ...). Each argument is
 * pulled by that list; then the catalog text's own conversions are rendered
 * from the pulled values, converting sizes as needed (a 32-bit int may be
 * shown with %ld or %8.8lx). A conversion with no value left, a value of the
 * wrong kind (a number where a string is wanted), %n and malformed
 * conversions are rendered as "<?>"; "%%" is a percent sign.
 *
 * Common directories
 * ------------------
 * The runtime's common log directory comes from the environment variable
 * TS_COMMON_LOG_DIR (an absolute path). When it is unset or not absolute,
 * ts_kestova_common_directory_init fails and ts_get_path knows no path.
 *
 * All calls may be made from any thread.
 */
#ifndef TS_SVC_H
#define TS_SVC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of this layer (0 is success). Texts through ts_error_inq_text. */
#define TS_SVC_S_OK 0
#define TS_SVC_S_BASE 0x106A1000u
#define TS_SVC_S_BAD_ARGUMENT (TS_SVC_S_BASE | 1u)
#define TS_SVC_S_NO_MEMORY (TS_SVC_S_BASE | 2u)
#define TS_SVC_S_BAD_ROUTING (TS_SVC_S_BASE | 3u)
#define TS_SVC_S_ALREADY_REGISTERED (TS_SVC_S_BASE | 4u)
#define TS_SVC_S_BAD_HANDLE (TS_SVC_S_BASE | 5u)
#define TS_SVC_S_BAD_TABLE (TS_SVC_S_BASE | 6u)
#define TS_SVC_S_MSG_NOT_FOUND (TS_SVC_S_BASE | 7u)
#define TS_SVC_S_NO_COMMON_DIR (TS_SVC_S_BASE | 8u)

/* Buffer size that ts_error_inq_text fills (terminator included). */
#define TS_ERROR_TEXT_LEN 256

/* Longest formatted text of one record, in bytes. */
#define TS_SVC_MAX_TEXT 4096

/* Highest debug level. */
#define TS_SVC_MAX_LEVEL 9

/* Name handed to ts_get_path for the common log directory. */
#define TS_PATH_COMMON_LOGS "#ts_undefined_ts_kcd_logs"

/* One sub-component row; a table ends with an all-zero row. The row's index
 * is the sub-component number callers log with. The texts must outlive the
 * registration (constant data). */
typedef struct ts_svc_subcomp {
  const char *name;
  const char *description;
  uint32_t description_msgid;
  uint32_t debug_level; /* 0 in tables handed in; the layer keeps the current level */
} ts_svc_subcomp_t;

/* One catalog entry; tables are sorted by ascending id, without duplicates. */
typedef struct ts_msg_entry {
  uint32_t id;
  const char *text;
} ts_msg_entry_t;

/* A registered component. The fields are read by callers that test the level
 * themselves before formatting; only the layer writes them. */
typedef struct ts_svc_handle_s {
  int filled_in;              /* subcomps[].debug_level holds the current levels */
  unsigned int subcomp_count; /* rows before the terminating zero row */
  ts_svc_subcomp_t *subcomps; /* the layer's copy of the table */
} * ts_svc_handle_t;

/* Registers a component under its name with its sub-component table.
 * Status TS_SVC_S_ALREADY_REGISTERED when a component of that name is
 * registered, TS_SVC_S_BAD_ARGUMENT for a missing name or an empty table. */
ts_svc_handle_t ts_svc_register(const ts_svc_subcomp_t *table, const char *component, int *status);

/* Unregisters and frees the handle; it must not be used afterwards. */
void ts_svc_unregister(ts_svc_handle_t handle, int *status);

/* Makes the ids of a catalog table known. The table is kept by reference
 * (constant data). Defining the same table again is a no-op; an unsorted
 * table or one with duplicate ids is refused with TS_SVC_S_BAD_TABLE. */
void ts_msg_define_msg_table(const ts_msg_entry_t *table, size_t count, int *status);

/* Message routing statement (see above); TS_SVC_S_BAD_ROUTING when refused. */
void ts_svc_routing(const char *statement, int *status);

/* Debug routing statement (see above); TS_SVC_S_BAD_ROUTING when refused. */
void ts_svc_debug_routing(const char *statement, int *status);

/* Program name shown in records; by default the process's short name. */
void ts_svc_set_progname(const char *name);

/* Names the routing file for this process in place of TS_SVC_ROUTING_FILE, so
 * that a library can choose one without changing its host's environment
 * (NULL goes back to the variable). Read at the next registration. */
void ts_svc_set_routing_file(const char *path);

/* Writes one message record: the catalog text of msgid formatted with the
 * arguments described by argtypes (see "Formatting catalog texts"), routed by
 * the class of severity. The handle may be NULL (before registration). */
void ts_svc_printf_withfile(ts_svc_handle_t handle, const char *file, int line, const char *argtypes,
                            unsigned int subcomp, unsigned int severity, uint32_t msgid, ...);

/* Names the client whose request the calling thread serves from now on (see "Records
 * clients cause"); TS_SVC_NO_CLIENT when it serves none, TS_SVC_UNKNOWN_CLIENT for a client
 * that cannot be told (shown as "unknown"). */
#define TS_SVC_NO_CLIENT INT64_C(-1)
#define TS_SVC_UNKNOWN_CLIENT INT64_C(-2)
void ts_svc_set_client(int64_t client);

/* Writes one debug record when the sub-component's level is >= level. The
 * format is the caller's own printf format (never catalog text). */
void ts_svc__debug(ts_svc_handle_t handle, unsigned int subcomp, unsigned int level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

/* Current debug level of a sub-component (0 for a bad handle or index);
 * fills in the handle's levels when they were not filled in yet. */
unsigned int ts_svc__debug_fillin2(ts_svc_handle_t handle, unsigned int subcomp);

/* A heap copy of the catalog text of id (free with ts_free); NULL and
 * TS_SVC_S_MSG_NOT_FOUND when no defined table holds the id. */
char *ts_msg_get_msg(uint32_t id, int *status);

/* Formats the catalog text of id with the arguments into a heap text (free
 * with ts_free); NULL and a non-zero status when the id is unknown. */
char *ts_sprintf(uint32_t id, int *status, const char *argtypes, ...);

/* Formats the catalog text of id onto standard output (no line feed added).
 * Returns 0, or TS_SVC_S_MSG_NOT_FOUND after printing the id in hex. */
int ts_printf(uint32_t id, const char *argtypes, ...);

/* Frees a text handed out by this layer. */
void ts_free(void *p);

/* Writes the text of a status into text (TS_ERROR_TEXT_LEN bytes): the
 * layer's own statuses, catalog ids, else "Unknown status 0x...". The last
 * argument receives 0 when not NULL. */
void ts_error_inq_text(uint32_t status, char *text, int *inq_status);

/* 0 when the runtime's common directories are usable for the product
 * ("KLX"), TS_SVC_S_NO_COMMON_DIR otherwise. */
int ts_kestova_common_directory_init(const char *product);

/* Path of a named common directory (TS_PATH_COMMON_LOGS), owned by the
 * layer for the life of the process; NULL when unknown or unusable. */
const char *ts_get_path(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* TS_SVC_H */
