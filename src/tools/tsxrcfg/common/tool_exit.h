// The exit-code contract between the tools and the programs that start them.
//
// A tool reports 0 (success), 1 (a failure it has already reported), a small code of its
// own, or the catalog id of its failure. A process exit status has only eight bits, so each
// catalog id a tool may exit with has a status from 64 up in the table below: the tool
// exits with cfg_exit_status_of(code) and its starter turns the status back into the code
// with cfg_tool_exit_code(status).
#pragma once

#include <cstddef>

#include "common/tsxr.h"

enum ToolExitCode : tsxr_u32 {
  TOOL_EXIT_SUCCESS = 0,
  TOOL_EXIT_FAILURE = 1,
  // Recorded by a starter that could not start the program at all; never an exit status.
  TOOL_EXIT_NOT_STARTED = 999,
};

// First status that stands for a catalog id; smaller statuses are codes as they are.
constexpr int CFG_EXIT_STATUS_MAPPED_FIRST = 64;

struct CfgExitMapping {
  int status;
  tsxr_u32 code;  // catalog id
};

// Each catalog id that a tool exits with. Append new rows; never renumber a status.
inline constexpr CfgExitMapping kCfgExitMap[] = {
    {64, TSXR_XRT(2400)},  // KLXDT2400E: the login to the policy server failed
    {65, TSXR_XRT(2410)},  // the command entered is not valid
    {66, TSXR_XRT(2413)},  // the validation of the command line failed
};

// The exit status for a tool's code: a small code (below 64) as it is, a mapped catalog id
// its status, anything else 1 (an unmapped id cannot be told through a status).
constexpr int cfg_exit_status_of(tsxr_u32 code) {
  if (code < CFG_EXIT_STATUS_MAPPED_FIRST) return static_cast<int>(code);
  for (const auto &row : kCfgExitMap)
    if (row.code == code) return row.status;
  return TOOL_EXIT_FAILURE;
}

// The code a tool meant by its exit status: a mapped status its catalog id, else the
// status itself.
constexpr tsxr_u32 cfg_tool_exit_code(int status) {
  for (const auto &row : kCfgExitMap)
    if (row.status == status) return row.code;
  return static_cast<tsxr_u32>(status);
}
