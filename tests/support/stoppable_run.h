// A run of the built program stopped (SIGSTOP) where a test asks: right after
// the system call that makes the first change of a kind among the entries of
// a folder, held by the run's step stops (see step_stops.h) until the stop is
// queued, so the stop comes where that call returns, never a step later. The
// test can then look at what the program has done so far, kill it there, send
// it a signal it meets once it goes on, or let it go on to its end.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_tallowick.h"
#include "support/step_stops.h"
#include "support/without_kernel_locks.h"

namespace tallowick::testing {

// The program enters the filter of the step stops and stops itself before it
// starts, so no change it makes comes before the test asks for a stop; it runs
// in the test's working folder and keeps the signal dispositions and limits of
// the test, with flock refused when `locks` says so (see
// without_kernel_locks.h). Its outputs go to pipes read at its end. Killed and
// reaped when the test leaves it.
class StoppableRun {
 public:
  explicit StoppableRun(const std::vector<std::string>& args,
                        KernelLocks locks = KernelLocks::Taken);
  // The same for `body` in place of the program: a function of the program
  // run in a child process of the test (whose environment and working folder
  // it has) on its one thread, as the program runs it; its result is the exit
  // status. Other threads of the test must not be busy while it is made (the
  // servers of step stops whose programs are stopped or ended are idle).
  explicit StoppableRun(const std::function<int()>& body, KernelLocks locks = KernelLocks::Taken);
  ~StoppableRun();
  StoppableRun(const StoppableRun&) = delete;
  StoppableRun& operator=(const StoppableRun&) = delete;

  bool started() const { return started_; }
  pid_t pid() const { return pid_; }

  // Lets the stopped program go on until the first change of the kinds
  // `events` (DN_CREATE, DN_DELETE, DN_RENAME, DN_MODIFY, DN_ACCESS: see
  // StepStops::changing) among the entries of `watched`, and stops it again
  // right after the call that made it: a made entry exists, a removed one is
  // gone. Fails when it ends first.
  ::testing::AssertionResult stop_at(const std::filesystem::path& watched, long events);
  // The same at the first call that is `step` (see StepStops), `what` naming
  // it in failures.
  ::testing::AssertionResult stop_at(const StepStops::Step& step, const std::string& what);

  // Lets the stopped program go on until it comes to the first call that is
  // `step`, and holds it there before the call runs (the program is not
  // stopped: its call waits in the kernel), so the test can change what the
  // call will meet. Fails when it ends first. let_go() lets that call run.
  ::testing::AssertionResult hold_at(const StepStops::Step& step, const std::string& what);
  void let_go() { stops_.let_go(); }

  // Sends `signal_number` to the stopped program, which meets it as soon as it
  // goes on, before anything more of its own runs.
  void send(int signal_number) const;

  // Ends the stopped program as SIGKILL does: nothing of its own runs.
  void kill();

  // Lets the stopped program go on to its end; its exit status (-1 when a
  // signal ended it: see ended_by) and what it printed. One that has not
  // ended within the tests' event limit is killed, and `err` says so.
  Ran resume();

  // How the ended program ended, as waitpid gives it.
  int wait_status() const { return status_; }
  // The signal that ended the program, 0 when it exited.
  int ended_by() const;

 private:
  // Forks the child, which stops itself and then calls `run`.
  void start(const std::function<void()>& run, KernelLocks locks);
  bool wait_for_stop();
  static std::string drain(int fd);
  int finish();

  StepStops stops_;  // made before the program, ended after it
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool started_ = false;
  bool ended_ = false;
  int status_ = -1;
};

}  // namespace tallowick::testing
