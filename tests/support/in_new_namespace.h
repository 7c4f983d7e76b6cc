// The built program run as process 1 of a new process namespace with a /proc
// of its own (`unshare --pid --fork --kill-child --mount-proc`), as in a
// container without an init, from a child process of a test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/without_kernel_locks.h"

namespace tallowick::testing {

// Why a new process namespace cannot be made here, if it cannot.
std::optional<std::string> no_new_process_namespace();

// The program with `args`, flock refused when `locks` says so, its outputs
// beside `outputs` (+ ".out", ".err"): made whole before a fork, so the child
// only execs it.
class InNewNamespace {
 public:
  InNewNamespace(const std::vector<std::string>& args, const std::filesystem::path& outputs,
                 KernelLocks locks);
  // In the child: returns only when that failed.
  int exec();

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
  std::string out_;
  std::string err_;
  KernelLocks locks_;
};

// Runs the program so in a child process and waits for its end.
Ran run_in_new_namespace(const std::vector<std::string>& args, const std::filesystem::path& outputs,
                         KernelLocks locks);

}  // namespace tallowick::testing
