// Command requests: cache update (0x2001) and configuration dump (0x2002).
#include "config/orsk_config_update.h"
#include "tsxrd/Dispatcher.h"
#include "tsxrd/daemon_config.h"

namespace {

tsxr_u32 ztsxr_cmd_update(const Frame &, ReplyBuffer *reply) {
  orsk_config_note_update();
  tsxrd_write_reply(reply, ORSK_CMD_UPDATE, 0);
  return 0;
}

// The path the client sends is not used: the dump goes only to the daemon's own dump file,
// so that no client can make the daemon write elsewhere.
tsxr_u32 ztsxr_cmd_dump(const Frame &frame, ReplyBuffer *reply) {
  FrameArgs args(frame);
  const char *requested = nullptr;
  if (!args.next_text(&requested)) return TSXRD_BAD_FRAME;
  std::string path = tsxrd_dump_path();
  tsxr_u32 status = orsk_config_display(path.empty() ? nullptr : path.c_str());
  tsxrd_write_reply(reply, ORSK_CMD_UPDATE, status);
  return 0;
}

}  // namespace

tsxr_u32 ztsxr_cmd_handler(const Frame &frame, ReplyBuffer *reply) {
  switch (frame.code()) {
    case ORSK_CMD_UPDATE:
      return ztsxr_cmd_update(frame, reply);
    case ORSK_CMD_DUMP:
      return ztsxr_cmd_dump(frame, reply);
    default:
      return tsxrd_invalid_command(frame.code());
  }
}
