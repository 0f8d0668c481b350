// The product's protection header: the 104-byte record that leads the token of a
// protected message, behind the caller's middleware headers.
#pragma once

#include "common/tsxr_align.h"
#include "common/tsxr_inttypes.h"

#define ORSKH_STRUCT_ID "TSXR"
#define ORSKH_STRUCT_ID_LENGTH 4
#define ORSKH_MAJOR_VERSION 2
#define ORSKH_MINOR_VERSION 0
// Encoding of the integer fields; a reader whose low four bits differ byte-reverses
// the five fields HeaderSize to OrigSize.
#define ORSKH_ENCODING 2
#define ORSKH_ENCODING_MASK 0x0F
#define ORSKH_SIZE 104
#define ORSKH_FORMAT_LENGTH 8
#define ORSKH_DYNQ_INFO_LENGTH 48

// Protection types (ProtType). Writers use 0, 4 and 8; the others only have names.
#define ORSKH_PROT_NONE 0
#define ORSKH_PROT_AUTHENTICATION 1
#define ORSKH_PROT_DATA 2
#define ORSKH_PROT_INTEGRITY 4
#define ORSKH_PROT_PRIVACY 8
#define ORSKH_PROT_CHAINING 16

// Flag: 1 when the message data was empty and the header itself was protected.
#define ORSKH_FLAG_EMPTY_BODY 1

typedef struct ORSKH {
  char StructID[ORSKH_STRUCT_ID_LENGTH];  // "TSXR", no terminator
  tsxr_byte MajorVersion;
  tsxr_byte MinorVersion;
  tsxr_byte HeaderEncoding;
  tsxr_byte DynamicQueue;  // 1: DynamicQueueInfo names the reply-to queue's model
  tsxr_i32 HeaderSize;
  tsxr_i32 DataOffset;  // the token starts this many bytes after the header's start
  tsxr_i32 ProtType;
  tsxr_i32 HeaderCCSID;  // character set of the character fields
  tsxr_i32 OrigSize;
  tsxr_i32 Reserved;
  char OrigFormat[ORSKH_FORMAT_LENGTH];
  tsxr_byte Flag;
  tsxr_byte Reserved2[15];
  char DynamicQueueInfo[ORSKH_DYNQ_INFO_LENGTH];
} ORSKH;

TSXR_LAYOUT(sizeof(ORSKH) == ORSKH_SIZE);
TSXR_LAYOUT(offsetof(ORSKH, HeaderSize) == 8);
TSXR_LAYOUT(offsetof(ORSKH, DataOffset) == 12);
TSXR_LAYOUT(offsetof(ORSKH, ProtType) == 16);
TSXR_LAYOUT(offsetof(ORSKH, HeaderCCSID) == 20);
TSXR_LAYOUT(offsetof(ORSKH, OrigSize) == 24);
TSXR_LAYOUT(offsetof(ORSKH, OrigFormat) == 32);
TSXR_LAYOUT(offsetof(ORSKH, Flag) == 40);
TSXR_LAYOUT(offsetof(ORSKH, DynamicQueueInfo) == 56);
