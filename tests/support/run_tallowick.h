// Runs the built program as a user would, with the test's environment.
#pragma once

#include <string>
#include <vector>

namespace tallowick::testing {

// How one run ended: the exit status (-1 when it did not exit normally or
// could not start, the runner's error then in `err`) and what it printed.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

Ran run_tallowick(const std::vector<std::string>& args);

}  // namespace tallowick::testing
