// The mark of an interposer library: secxrm and secxric32 each carry an ELF note that names
// them, so that a file can be told to be one of ours without loading it. The binder refuses an
// "original" that carries the mark, and dllswap never saves an interposer as the original.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define TSXR_INTERPOSER_NOTE_OWNER "TSXR"
#define TSXR_INTERPOSER_NOTE_TYPE 0x58525049u  // "IPRX"

// Written once, at file scope, in one source file of an interposer library.
#define TSXR_INTERPOSER_MARK(route)                                                                       \
  __attribute__((section(".note.tsxr.interposer"), used, aligned(4))) static const struct {               \
    uint32_t owner_size, route_size, type;                                                                \
    char owner[8];                                                                                        \
    char route_name[(sizeof(route) + 3) & ~static_cast<size_t>(3)];                                       \
  } tsxr_interposer_note = {sizeof(TSXR_INTERPOSER_NOTE_OWNER), sizeof(route), TSXR_INTERPOSER_NOTE_TYPE, \
                            TSXR_INTERPOSER_NOTE_OWNER, route}

// Whether the shared library at path (links followed) carries the mark: 1 with its route name
// in route (when route is not NULL, cut to route_size), 0 when it does not, -1 with errno when
// it cannot be read as an ELF file.
int tsxr_library_interposer(const char *path, char *route, size_t route_size);

// The same for the file an open descriptor holds, so that what is judged is what the caller
// goes on to read: -1 with errno for anything but a regular ELF file.
int tsxr_library_interposer_fd(int fd, char *route, size_t route_size);

// Whether the shared library at path (links followed) defines, in its dynamic symbols, any of
// the count names: 1 when it does, 0 when not, -1 with errno when it cannot be read as an ELF
// file. Tells an interposer of a release without the mark by the entries only interposers
// export.
int tsxr_library_defines_any(const char *path, const char *const *names, size_t count);
