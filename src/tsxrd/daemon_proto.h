// The daemon protocol: TSXRDH frames, request codes, the per-connection reply buffer and the
// helpers every handler uses to read its arguments and build its reply.
//
// A frame is the 20-byte header {"TSXR", version 1, code, argc, total_length} followed by
// arguments {32-bit length, bytes}, all numbers in host byte order. A reply's first argument
// is the 32-bit status.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "tsxr.h"

#define TSXRDH_MAGIC "TSXR"
#define TSXRDH_LENGTH 20u
#define TSXRD_FRAME_VERSION 1u

// JMS-client frames: {"KIRO", version, body length}, 12 bytes.
#define KIROJH_MAGIC "KIRO"
#define KIROJH_LENGTH 12u

// Components (code & 0xFFFF00) and request codes.
#define ORSK_COMP_TEST 0x100u
#define ORSK_COMP_AUDIT 0x200u
#define ORSK_COMP_AZN 0x400u
#define ORSK_COMP_CONFIG 0x800u
#define ORSK_COMP_MAP 0x1000u
#define ORSK_COMP_CMD 0x2000u
#define ORSK_COMPONENT(code) ((code) & 0xFFFF00u)

#define ORSK_CMD_PING 0x101u
#define ORSK_CMD_BIG_BUFFER 0x102u
#define ORSK_CMD_AUDIT 0x201u
#define ORSK_CMD_RELEASE_CREDS 0x202u
#define ORSK_CMD_AZN_CHECK_AZNINFO 0x401u
#define ORSK_CMD_MAP_CERT_GET_USER 0x1001u
#define ORSK_CMD_UPDATE 0x2001u
#define ORSK_CMD_DUMP 0x2002u

// Statuses of the protocol layer.
#define TSXRD_INVALID_COMPONENT TSXR_XRD(300)  // 0x34d8312c
#define TSXRD_INVALID_COMMAND TSXR_XRD(301)    // 0x34d8312d
#define TSXRD_BAD_FRAME TSXR_XRD(442)          // malformed or oversize frame
#define TSXRD_NOT_TSXR TSXR_XRD(445)           // unknown magic
#define TSXRD_NO_MEMORY TSXR_XRD(451)

// Initial size of a connection's input and reply buffers.
#define TSXRD_BUFFER_SIZE 1024u

// Header as it lies in a frame.
struct TsxrdHeader {
  char magic[4];
  tsxr_u32 version;
  tsxr_u32 code;
  tsxr_u32 argc;
  tsxr_u32 total_length;
};
static_assert(sizeof(TsxrdHeader) == TSXRDH_LENGTH, "TSXRDH is 20 bytes");

// The output buffer of one connection; its size is its capacity.
struct ReplyBuffer {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(TSXRD_BUFFER_SIZE);
  tsxr_u32 capacity() const { return static_cast<tsxr_u32>(bytes.size()); }
};

// A received request frame: the bytes and the length the reader checked against its header.
struct Frame {
  const unsigned char *bytes;
  tsxr_u32 length;
  tsxr_u32 code() const;
};

// A handler: 0 when it wrote a reply, whatever the request's outcome; otherwise a status and
// no reply. TSXRD_BAD_FRAME means the arguments do not fit the frame.
using RequestHandler = tsxr_u32 (*)(const Frame &frame, ReplyBuffer *reply);

// True when the first four bytes are magic, compared without regard to case.
bool tsxrd_magic_is(const void *bytes, const char *magic);

// Reads the arguments of a frame in order, from offset 20, never past the frame.
class FrameArgs {
 public:
  explicit FrameArgs(const Frame &frame) : frame_(frame), offset_(TSXRDH_LENGTH) {}
  // The next argument; false when its length word or bytes lie beyond the frame.
  bool next(const unsigned char **data, tsxr_u32 *length);
  // The next argument as a text: NULL for length 0; false when it is not NUL-terminated
  // within its length or lies beyond the frame.
  bool next_text(const char **text);

 private:
  const Frame &frame_;
  tsxr_u32 offset_;
};

// One result argument of a reply.
struct ReplyArg {
  const void *data;
  tsxr_u32 length;
};

// Writes a reply {code, argc = 1 + results, status, results...}: grows the buffer to exactly
// the reply's size when it is smaller, zero-fills it over its capacity, writes the arguments
// and the header last.
void tsxrd_write_reply(ReplyBuffer *reply, tsxr_u32 code, tsxr_u32 status, const ReplyArg *results = nullptr,
                       size_t result_count = 0);

// Length of the reply held in the buffer: its header's total_length when the buffer starts
// with the magic and the length fits the buffer, else 0 (the handler wrote no reply).
tsxr_u32 tsxrd_reply_length(const ReplyBuffer &reply);

// Reads the 32-bit number at offset of bytes (host order, unaligned).
tsxr_u32 tsxrd_get_u32(const unsigned char *bytes, size_t offset);
void tsxrd_put_u32(unsigned char *bytes, size_t offset, tsxr_u32 value);
