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
  // A get that ends with a warning (a message moved to the error-handling queue answers
  // 1/2109) fails too, as for an application that takes any completion code but 0 for a
  // failure.
  bool warnings_fail = false;
  // The gets after the first of a unit are made without syncpoint, while the unit the first
  // began is in progress.
  bool later_without_syncpoint = false;
};

// The options of the get that many gets into its unit of work.
inline XRINT32 options_of(const GetterHabit &habit, int in_unit) {
  if (in_unit == 0 || !habit.later_without_syncpoint) return habit.options;
  return (habit.options & ~XRGMO_SYNCPOINT) | XRGMO_NO_SYNCPOINT;
}

// What one get answered, and the data it handed over.
struct GetAnswer {
  XRINT32 cc = -1, rc = -1;
  std::string body;
  bool backed_out = false;  // it was made under syncpoint in a unit of work backed out: nothing it got was delivered
};

// Gets that many times as habit says; get makes one get with the options given, end_unit
// ends the unit of work (true: commit, false: back out). Each get's answer, in order.
inline std::vector<GetAnswer> get_as_habit(const GetterHabit &habit, int gets,
                                           const std::function<GetAnswer(XRINT32 options)> &get,
                                           const std::function<void(bool commit)> &end_unit) {
  std::vector<GetAnswer> answers;
  std::vector<bool> under_syncpoint;
  while ((int)answers.size() < gets) {
    const size_t unit_start = answers.size();
    bool ended = false, failed = false;
    for (int n = 0; n < habit.batch && (int)answers.size() < gets && !ended; ++n) {
      const XRINT32 options = options_of(habit, n);
      answers.push_back(get(options));
      under_syncpoint.push_back(options & XRGMO_SYNCPOINT);
      const GetAnswer &answer = answers.back();
      ended = answer.cc == XRCC_FAILED || (habit.warnings_fail && answer.cc != XRCC_OK);
      failed = ended && answer.rc != XRRC_NO_MSG_AVAILABLE;
    }
    if (!(habit.options & XRGMO_SYNCPOINT)) continue;
    const bool commit = !(failed && habit.back_out_failures);
    end_unit(commit);
    for (size_t n = unit_start; n < answers.size() && !commit; ++n) answers[n].backed_out = under_syncpoint[n];
  }
  return answers;
}

}  // namespace axe_test
