// A program a test starts and goes on beside, to catch it at a point of its
// run (a lock it waits for, a file it has made) and act on it there.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/run_tallowick.h"

namespace tallowick::testing {

class BackgroundProgram {
 public:
  // Starts argv (argv[0] looked up on PATH when it has no '/') in
  // `working_dir` (the test's when empty), with the variables of `env`
  // ("NAME=value") set over the test's. With `outputs`, standard output and
  // error go to that path + ".out" and ".err" (read by finish()); else to the
  // test's own. The test goes on once the program runs, so no descriptor of
  // the test's (they close on exec) is ever seen open in it. With
  // `own_process_group`, it leads a process group of its own (as a shell's
  // job does), which the test may signal as a terminal would. Killed and
  // reaped when the test leaves it running.
  explicit BackgroundProgram(std::vector<std::string> argv,
                             const std::filesystem::path& working_dir = {},
                             std::vector<std::string> env = {},
                             std::optional<std::filesystem::path> outputs = std::nullopt,
                             bool own_process_group = false);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Whether it has ended (reaped if so).
  bool ended();
  // Waits for the end, at most `limit`; the wait status. A program still
  // running then fails the test, naming it, and is killed and reaped; the
  // status is then -1, as when it could not be had.
  int wait(std::chrono::milliseconds limit = kEventLimit);
  // Waits for the end as wait() does; the exit status (-1 when it did not
  // exit) and, with `outputs`, what it printed.
  Ran finish(std::chrono::milliseconds limit = kEventLimit);

 private:
  // Sends SIGKILL and reaps; false (and a failure) when it is not gone
  // within kKilledProcessLimit.
  bool kill_and_reap();

  std::string name_;
  std::optional<std::filesystem::path> outputs_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Waits until `seen` holds while `run` still runs, at most `limit`; fails,
// saying which came first, when it ends before or the wait runs out.
::testing::AssertionResult caught(BackgroundProgram& run, const std::function<bool()>& seen,
                                  const char* what, std::chrono::milliseconds limit = kEventLimit);

}  // namespace tallowick::testing
