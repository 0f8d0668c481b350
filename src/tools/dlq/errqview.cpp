// errqview QName [QMgrName]: the interactive browser of an error-handling queue.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tools/dlq/dlq.h"
#include "tools/tsxrcfg/common/cfg_tool.h"

namespace {

#define DLQ_LINE_SIZE 1024

void print_text(tsxr_u32 id) { printf("%s", cfg_msg_text(id)); }

// One line of the console without its line end; false at the end of input.
bool read_line(char line[DLQ_LINE_SIZE]) {
  if (!fgets(line, DLQ_LINE_SIZE, stdin)) return false;
  line[strcspn(line, "\r\n")] = '\0';
  return true;
}

// A line's decimal number into *value; a line without one leaves the value as it was.
bool read_number(int *value) {
  char line[DLQ_LINE_SIZE];
  if (!read_line(line)) return false;
  sscanf(line, "%d", value);
  return true;
}

// A line's text into a field of width characters (NUL-filled first); *entered, when given,
// receives the length of the whole line.
bool read_field(char *field, size_t width, size_t *entered = nullptr) {
  memset(field, 0, width + 1);
  char line[DLQ_LINE_SIZE];
  if (!read_line(line)) return false;
  memcpy(field, line, strnlen(line, width));
  if (entered) *entered = strlen(line);
  return true;
}

// A queue or queue-manager name: longer than the middleware takes, it would name another
// object once cut, so it is refused.
bool fits_name(size_t length) { return length <= XR_NAME_LENGTH; }

// The values the prompts keep between commands.
struct Prompt {
  char command = 0;
  int option = 0, number = 0, reason = 0;
};

// One command of the prompt loop; false when the program ends.
bool run_command(const DlqNames &names, Prompt &prompt) {
  char line[DLQ_LINE_SIZE];
  print_text(DLQ_MSG_CHOOSE_ACTION);
  fflush(stdout);
  if (!read_line(line)) return false;
  sscanf(line, " %c", &prompt.command);
  switch (prompt.command) {
    case 'b':
      dlq_browse_all(names);
      break;
    case 's': {
      print_text(DLQ_MSG_ENTER_NUMBER);
      fflush(stdout);
      if (!read_number(&prompt.number)) return false;
      print_text(DLQ_MSG_ENTER_FILE);
      fflush(stdout);
      char path[DLQ_PATH_MAX + 1];
      if (read_field(path, DLQ_PATH_MAX)) dlq_store_message(names, prompt.number, path);
      break;
    }
    case 'r': {
      print_text(DLQ_MSG_SEARCH_OPTIONS);
      fflush(stdout);
      if (!read_number(&prompt.option)) return false;
      if (prompt.option == 1) {
        print_text(DLQ_MSG_ENTER_REASON);
        fflush(stdout);
        if (!read_number(&prompt.reason)) return false;
        dlq_search_reason(names, prompt.reason);
      } else if (prompt.option == 2) {
        char name[DLQ_APPL_NAME_LEN + 1] = {}, date[DLQ_DATE_LEN + 1] = {}, time[DLQ_TIME_LEN + 1] = {};
        print_text(DLQ_MSG_ENTER_APPLICATION);
        print_text(DLQ_MSG_APPL_NAME);
        fflush(stdout);
        read_field(name, DLQ_APPL_NAME_LEN);
        print_text(DLQ_MSG_APPL_DATE);
        fflush(stdout);
        read_field(date, DLQ_DATE_LEN);
        print_text(DLQ_MSG_APPL_TIME);
        fflush(stdout);
        read_field(time, DLQ_TIME_LEN);
        dlq_search_application(names, name, date, time);
      } else if (prompt.option == 3) {
        char qmgr[XR_NAME_LENGTH + 1] = {}, queue[XR_NAME_LENGTH + 1] = {};
        size_t qmgr_length = 0, queue_length = 0;
        print_text(DLQ_MSG_ENTER_DESTINATION);
        print_text(DLQ_MSG_DEST_QMGR);
        fflush(stdout);
        read_field(qmgr, XR_NAME_LENGTH, &qmgr_length);
        print_text(DLQ_MSG_DEST_QUEUE);
        fflush(stdout);
        read_field(queue, XR_NAME_LENGTH, &queue_length);
        if (fits_name(qmgr_length) && fits_name(queue_length))
          dlq_search_destination(names, qmgr, queue);
        else
          print_text(DLQ_MSG_INVALID_INPUT);
      } else {
        print_text(DLQ_MSG_INVALID_INPUT);
      }
      break;
    }
    case 'q':
      return false;
    default:
      print_text(DLQ_MSG_INVALID_INPUT);
      break;
  }
  fflush(stdout);
  return true;
}

}  // namespace

int dlq_main(int argc, char **argv) {
  setenv("QEV_CODESET", "DOS", 1);
  if (cfg_init_serviceability() != 0) {
    printf("Cannnot initialize serviceability.\n");
    return 1;
  }
  print_text(DLQ_MSG_STARTS);
  printf("\n**********************\n ");
  if (argc < 2) {
    print_text(DLQ_MSG_QNAME_MISSING);
    print_text(DLQ_MSG_USAGE);
    return 4;
  }
  if (!fits_name(strlen(argv[1])) || (argc > 2 && !fits_name(strlen(argv[2])))) {
    print_text(DLQ_MSG_INVALID_INPUT);
    print_text(DLQ_MSG_USAGE);
    return 4;
  }
  DlqNames names;
  names.queue = argv[1];
  if (argc > 2) names.qmgr = argv[2];
  Prompt prompt;
  while (run_command(names, prompt)) {
  }
  fflush(stdout);
  return 1;
}

int main(int argc, char **argv) {
  try {
    return dlq_main(argc, argv);
  } catch (const std::bad_alloc &) {
    print_text(DLQ_MSG_NO_MEMORY);
    return 4;
  }
}
