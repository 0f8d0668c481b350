// An application for the tests of the server library, linked against libxrm.so.1 like any
// other; what it prints lets a run through the interposer be compared with a run through the
// middleware's own library.
//
//   odd <qm> <queue>      the odd calls of xrm_odd_calls.h, a line each
//   threads <qm> <queue>  20 rounds: three threads put on one handle while the main thread
//                         closes it; prints each distinct answer the puts and closes had
//   fork|once <qm> <queue> <refused queue>
//                         connects, puts and disconnects, then forks (fork) or not (once);
//                         each process runs 20 rounds of connect, open, put, close, open of
//                         the refused queue and disconnect, and prints each distinct answer
//                         under its name (parent, child)
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "xrc.h"
#include "xrm_odd_calls.h"

namespace {

constexpr int kRounds = 20;
constexpr int kPutters = 3;
constexpr int kPutsBeforeClose = 6;
// A round puts at most this many before the close, so that the rounds never fill the queue
// however the threads are scheduled.
constexpr int kPutsPerRound = 100;

std::string answer(const char *verb, XRINT32 cc, XRINT32 rc) {
  return std::string(verb) + " " + std::to_string(cc) + " " + std::to_string(rc);
}

int threads_on_one_handle(const std::string &qm, const std::string &queue) {
  XRCHAR qm_name[XR_NAME_LENGTH] = {};
  memcpy(qm_name, qm.data(), qm.size());
  XRHCONN hconn = XRHC_UNUSABLE_HCONN;
  XRINT32 cc = 0, rc = 0;
  XRCONN(qm_name, &hconn, &cc, &rc);
  if (cc == XRCC_FAILED) return printf("%s\n", answer("CONN", cc, rc).c_str()), 1;
  std::set<std::string> answers;
  std::mutex answers_mutex;
  for (int round = 0; round < kRounds; ++round) {
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    memcpy(od.ObjectName, queue.data(), queue.size());
    XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
    XROPEN(hconn, &od, XROO_OUTPUT, &hobj, &cc, &rc);
    if (cc == XRCC_FAILED) return printf("%s\n", answer("OPEN", cc, rc).c_str()), 1;
    std::atomic<int> puts{0};
    std::atomic<int> putters_done{0};
    std::atomic<bool> closed{false};
    std::vector<std::thread> putters;
    for (int t = 0; t < kPutters; ++t) {
      putters.emplace_back([&, hobj] {
        // Each putter puts until a put fails; the put it starts after the close is its last.
        for (;;) {
          const bool after_close = closed;
          if (!after_close && puts >= kPutsPerRound) {
            std::this_thread::yield();
            continue;
          }
          XRMD md;
          xr_init_md(&md, XRMD_VERSION_2);
          memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
          XrPutMsgOptions pmo;
          xr_init_pmo(&pmo, XRPMO_VERSION_1);
          char text[] = "one of many";
          XRINT32 put_cc = 0, put_rc = 0;
          XRPUT(hconn, hobj, &md, &pmo, (XRINT32)strlen(text), text, &put_cc, &put_rc);
          ++puts;
          {
            std::lock_guard<std::mutex> lock(answers_mutex);
            answers.insert(answer("PUT", put_cc, put_rc));
          }
          if (put_cc == XRCC_FAILED || after_close) break;
        }
        ++putters_done;
      });
    }
    while (puts < kPutsBeforeClose && putters_done < kPutters) std::this_thread::yield();
    XRHOBJ closing = hobj;
    XRCLOSE(hconn, &closing, XRCO_NONE, &cc, &rc);
    closed = true;
    {
      std::lock_guard<std::mutex> lock(answers_mutex);
      answers.insert(answer("CLOSE", cc, rc));
    }
    for (auto &putter : putters) putter.join();
  }
  XRDISC(&hconn, &cc, &rc);
  for (const std::string &line : answers) printf("%s\n", line.c_str());
  return 0;
}

// Connect, open for output, put, close, open the refused queue for output, disconnect; the
// answers go into answers.
void round_of_calls(const std::string &qm, const std::string &queue, const std::string &refused,
                    std::set<std::string> *answers) {
  XRCHAR qm_name[XR_NAME_LENGTH] = {};
  memcpy(qm_name, qm.data(), qm.size());
  XRHCONN hconn = XRHC_UNUSABLE_HCONN;
  XRINT32 cc = 0, rc = 0;
  XRCONN(qm_name, &hconn, &cc, &rc);
  answers->insert(answer("CONN", cc, rc));
  if (cc == XRCC_FAILED) return;
  for (const std::string *name : {&queue, &refused}) {
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    memcpy(od.ObjectName, name->data(), name->size());
    XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
    XROPEN(hconn, &od, XROO_OUTPUT, &hobj, &cc, &rc);
    answers->insert(answer("OPEN", cc, rc) + " " + *name);
    if (cc == XRCC_FAILED) continue;
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    memcpy(md.Format, XRFMT_STRING, XR_FORMAT_LENGTH);
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    char text[] = "from either process";
    XRPUT(hconn, hobj, &md, &pmo, (XRINT32)strlen(text), text, &cc, &rc);
    answers->insert(answer("PUT", cc, rc) + " " + *name);
    XRCLOSE(hconn, &hobj, XRCO_NONE, &cc, &rc);
    answers->insert(answer("CLOSE", cc, rc) + " " + *name);
  }
  XRDISC(&hconn, &cc, &rc);
  answers->insert(answer("DISC", cc, rc));
}

int rounds_in_both_processes(bool fork_first, const std::string &qm, const std::string &queue,
                             const std::string &refused) {
  std::set<std::string> first;
  round_of_calls(qm, queue, refused, &first);
  for (const std::string &line : first) printf("first %s\n", line.c_str());
  fflush(stdout);
  const pid_t child = fork_first ? fork() : 0;
  if (child < 0) return 1;
  std::set<std::string> answers;
  for (int round = 0; round < kRounds; ++round) round_of_calls(qm, queue, refused, &answers);
  const char *who = fork_first && child == 0 ? "child" : "parent";
  if (fork_first && child != 0) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  for (const std::string &line : answers) printf("%s %s\n", who, line.c_str());
  fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if ((what == "fork" || what == "once") && argc == 5)
    return rounds_in_both_processes(what == "fork", argv[2], argv[3], argv[4]);
  if (argc != 4) {
    fprintf(stderr, "usage: secxrm_app odd|threads <qm> <queue>, or fork|once <qm> <queue> <refused queue>\n");
    return 2;
  }
  if (what == "threads") return threads_on_one_handle(argv[2], argv[3]);
  if (what != "odd") return 2;
  for (const std::string &line : xrm_test::odd_calls(xrm_test::linked_verbs(), argv[2], argv[3]))
    printf("%s\n", line.c_str());
  return 0;
}
