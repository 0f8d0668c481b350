// Test requests: ping and big buffer.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "trace/tsxr_msgs.h"
#include "trace/tsxr_svc.h"
#include "tsxrd/Dispatcher.h"

namespace {

#define BIG_BUFFER_REPLY_LENGTH 2048u
#define BIG_BUFFER_TEXT_LIMIT 1920u

// Only for someone watching the console: elsewhere a line per ping would serialise the
// workers on standard output for nobody.
void print_ping_received() {
  static const bool console = isatty(STDOUT_FILENO);
  if (!console) return;
  const char *text = tsxr_msg_text(TSXR_XRD(432));
  printf("\n%s\n\n", text ? text : "");
  fflush(stdout);
}

tsxr_u32 ztsxr_test_ping(const Frame &, ReplyBuffer *reply) {
  print_ping_received();
  // The buffer never holds less than 1024 bytes, and the test replies carry argc 0.
  TsxrdHeader header = {.magic = {'T', 'S', 'X', 'R'},
                        .version = TSXRD_FRAME_VERSION,
                        .code = ORSK_CMD_PING,
                        .argc = 0,
                        .total_length = TSXRDH_LENGTH + 8};
  memcpy(reply->bytes.data(), &header, sizeof header);
  tsxrd_put_u32(reply->bytes.data(), TSXRDH_LENGTH, 4);
  tsxrd_put_u32(reply->bytes.data(), TSXRDH_LENGTH + 4, 0);
  return 0;
}

tsxr_u32 ztsxr_test_big_buffer(const Frame &frame, ReplyBuffer *reply) {
  FrameArgs args(frame);
  const char *text = nullptr;
  if (!args.next_text(&text)) return TSXRD_BAD_FRAME;
  // The client's text is not echoed: it would put whatever a client sends on the daemon's
  // standard output.
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 9, "Big buffer received, %zu bytes", text ? strlen(text) : 0);

  if (reply->bytes.size() < BIG_BUFFER_REPLY_LENGTH) reply->bytes.resize(BIG_BUFFER_REPLY_LENGTH);
  unsigned char *out = reply->bytes.data();
  memset(out, 0, BIG_BUFFER_REPLY_LENGTH);
  TsxrdHeader header = {.magic = {'T', 'S', 'X', 'R'},
                        .version = TSXRD_FRAME_VERSION,
                        .code = ORSK_CMD_BIG_BUFFER,
                        .argc = 0,
                        .total_length = BIG_BUFFER_REPLY_LENGTH};
  memcpy(out, &header, sizeof header);
  tsxrd_put_u32(out, TSXRDH_LENGTH, 4);
  tsxrd_put_u32(out, TSXRDH_LENGTH + 4, 0);

  const char *sentence = tsxr_msg_text(TSXR_XRD(433));
  size_t sentence_length = sentence ? strlen(sentence) : 0;
  char *body = reinterpret_cast<char *>(out + TSXRDH_LENGTH + 8);
  size_t written = 0;
  while (sentence_length && written < BIG_BUFFER_TEXT_LIMIT) {
    memcpy(body + written, sentence, sentence_length);
    written += sentence_length;
  }
  memcpy(body + written, "daedbeef", 9);
  return 0;
}

}  // namespace

tsxr_u32 ztsxr_test_handler(const Frame &frame, ReplyBuffer *reply) {
  switch (frame.code()) {
    case ORSK_CMD_PING:
      return ztsxr_test_ping(frame, reply);
    case ORSK_CMD_BIG_BUFFER:
      return ztsxr_test_big_buffer(frame, reply);
    default:
      return tsxrd_invalid_command(frame.code());
  }
}
