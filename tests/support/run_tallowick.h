// Runs the built program as a user would, with the test's environment.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/eventually.h"

namespace tallowick::testing {

// How one run ended: the exit status (-1 when it did not exit normally or
// could not start, the runner's error then in `err`) and what it printed.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args` and waits for it, at most `limit`: a run
// still going then fails the test, naming the command, and is killed (its
// status is then -1).
Ran run_tallowick(const std::vector<std::string>& args,
                  std::chrono::milliseconds limit = kEventLimit);

}  // namespace tallowick::testing
