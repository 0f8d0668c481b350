// How an application ends its gets, for the getters the tests run in-process and for the
// server library's test program alike: a unit of work of one get or a batch of them, ended as
// a transactional application ends it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "xrc.h"

namespace axe_test {

struct GetterHabit {
  const char *name;
  XRINT32 options;
  // Under syncpoint: a unit in which a get failed is backed out, any other committed. A get
  // that finds no message (2033) ends a batch without failing it.
  bool back_out_failures;
  // Gets in one unit of work: a unit ends after that many, or at the first get that failed.
  int batch = 1;
};

// What one get answered, and the data it handed over.
struct GetAnswer {
  XRINT32 cc = -1, rc = -1;
  std::string body;
  bool backed_out = false;  // its unit of work was backed out: nothing it got was delivered
};

// Gets that many times as habit says; get makes one get, end_unit ends the unit of work
// (true: commit, false: back out). Each get's answer, in order.
inline std::vector<GetAnswer> get_as_habit(const GetterHabit &habit, int gets, const std::function<GetAnswer()> &get,
                                           const std::function<void(bool commit)> &end_unit) {
  std::vector<GetAnswer> answers;
  while ((int)answers.size() < gets) {
    const size_t unit_start = answers.size();
    bool ended = false, failed = false;
    for (int n = 0; n < habit.batch && (int)answers.size() < gets && !ended; ++n) {
      answers.push_back(get());
      ended = answers.back().cc == XRCC_FAILED;
      failed = ended && answers.back().rc != XRRC_NO_MSG_AVAILABLE;
    }
    if (!(habit.options & XRGMO_SYNCPOINT)) continue;
    const bool commit = !(failed && habit.back_out_failures);
    end_unit(commit);
    for (size_t n = unit_start; n < answers.size() && !commit; ++n) answers[n].backed_out = true;
  }
  return answers;
}

}  // namespace axe_test
