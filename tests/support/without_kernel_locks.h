// The built program run in a child process of the test, as on a file system
// that takes no kernel locks (an NFS mount whose lock service is down, some
// FUSE mounts) where the test asks: every flock it, or a program it starts,
// calls then fails with ENOLCK.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_tallowick.h"

namespace tallowick::testing {

enum class KernelLocks { Taken, Refused };

// In a child process of a test: runs the built program with `args`, its
// output going to `outputs` + ".out" and ".err", with flock refused from now
// on (a filter that cannot be taken back) when `locks` says so; returns only
// when that failed.
int exec_tallowick(const std::vector<std::string>& args, const std::filesystem::path& outputs,
                   KernelLocks locks);

// How a run whose output went to `outputs` ended, with its exit status (-1
// when it did not exit).
Ran outputs_of_run(int exit_status, const std::filesystem::path& outputs);

// Runs the built program with `args` in a child process (as exec_tallowick)
// and waits for its end. `before_start`, when given, is called with the
// child's process id once the child exists and before the program starts, so
// a test can lay out what the program's own process id names. The test
// process must have one thread.
Ran run_tallowick_in_child(const std::vector<std::string>& args, KernelLocks locks,
                           const std::function<void(pid_t)>& before_start = {});

// What a command that lost its lock `lock` (named `label`) while it was
// stopped fails with.
inline std::string taken_over_text(std::string_view label, const std::filesystem::path& lock) {
  return "the " + std::string(label) + " lock " + lock.string() +
         " was taken over by another process while this one was paused; run the command again";
}

}  // namespace tallowick::testing
