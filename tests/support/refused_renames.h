// The built program run where some of its renames fail as on a full disk: a
// test's own process decides about each rename the child makes (a seccomp
// filter with a user notification), and the others run as usual.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_tallowick.h"

namespace tallowick::testing {

// Runs the built program with `args` in a child process and waits for its end
// (at most the tests' event limit, then it is killed and `err` says so). Each
// rename to a path that `refused` accepts (the new name as the program gives
// it) fails with `error` without running. The test process must have one
// thread.
Ran run_tallowick_with_renames_refused(
    const std::vector<std::string>& args,
    const std::function<bool(const std::filesystem::path&)>& refused, int error);

}  // namespace tallowick::testing
