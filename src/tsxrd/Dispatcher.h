// Serving one client connection: reading whole frames, routing daemon-protocol requests to
// the switch of their component, and sending the replies.
#pragma once

#include "daemon_proto.h"

// Bounds applied to every connection.
struct ConnectionLimits {
  tsxr_u32 max_frame = 1u << 20;   // longest frame accepted, header included
  int frame_timeout_ms = 30000;    // time allowed for the rest of a frame once it has begun
  unsigned max_connections = 256;  // served at once; the listener waits for a free slot beyond
  int idle_timeout_ms = 300000;    // a connection with no frame begun for this long is closed
                                   // (clients reconnect); 0 or less: never
};

// Serves requests on sock until the client closes, stays idle too long, a frame is
// malformed or a send fails.
// The caller owns the socket and closes it afterwards.
void tsxrd_serve_connection(int sock, const ConnectionLimits &limits);

// Routes one daemon-protocol request to the switch of its component; the switch's status.
tsxr_u32 dispatch_request(const Frame &frame, ReplyBuffer *reply);

// Component switches (code & 0xFFFF00). The audit (0x200), authorization (0x400) and
// configuration (0x800) switches join the table in Dispatcher.cpp.
tsxr_u32 ztsxr_test_handler(const Frame &frame, ReplyBuffer *reply);
tsxr_u32 ztsxr_map_handler(const Frame &frame, ReplyBuffer *reply);
tsxr_u32 ztsxr_cmd_handler(const Frame &frame, ReplyBuffer *reply);

// Logs KLXDD0301E for a code that its component does not know; returns its id.
tsxr_u32 tsxrd_invalid_command(tsxr_u32 code);

// Server of JMS-client (KIROJH) frames: given the body, leaves the whole reply frame, header
// included, at the start of reply and returns its length. None until the JMS-client
// protocol is plugged in; a KIROJH frame is then refused like an unknown one.
using JClientServer = tsxr_u32 (*)(const unsigned char *body, tsxr_u32 length, ReplyBuffer *reply);
extern JClientServer tsxrd_jclient_server;
