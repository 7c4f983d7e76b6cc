// A run of the built program that is stopped (SIGSTOP, all its threads) where
// a test asks: right after the system call that makes the first change of a
// kind among the entries of a folder. Every call that can make such a change
// waits in the kernel for this process to look at it (a seccomp filter with a
// user notification); the one that makes the change asked for runs with a stop
// already sent, so the program stops as the call returns, before anything more
// of it runs, whichever of its threads made it. The test can then look at what
// the program has done so far, kill it there, send it a signal it meets once
// it goes on, or let it go on to its end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tallowick.h"
#include "support/without_kernel_locks.h"

namespace tallowick::testing {

// The program stops itself before it starts, so no change it makes comes
// unseen; it runs in the test's working folder and
// keeps the signal dispositions and limits of the test, with flock refused
// when `locks` says so (see without_kernel_locks.h). Its outputs go to pipes
// read at its end. Killed and reaped when the test leaves it.
class StoppableRun {
 public:
  explicit StoppableRun(const std::vector<std::string>& args,
                        KernelLocks locks = KernelLocks::Taken);
  // The same for `body` in place of the program: a function of the program
  // run in a child process of the test (whose environment and working folder
  // it has) on its one thread, as the program runs it; its result is the exit
  // status. The test process must have one thread (besides the one that
  // answers the calls of a run that is still there).
  explicit StoppableRun(const std::function<int()>& body, KernelLocks locks = KernelLocks::Taken);
  ~StoppableRun();
  StoppableRun(const StoppableRun&) = delete;
  StoppableRun& operator=(const StoppableRun&) = delete;

  bool started() const { return started_; }
  pid_t pid() const { return pid_; }

  // Lets the stopped program go on until the first change of the kinds
  // `events` among the entries of `watched` (the folder there now, wherever it
  // is moved later), and stops it again right after the call that made it.
  // The kinds are those of a directory notification: DN_CREATE (an entry made:
  // a file opened with O_CREAT that was not there, a folder, a link, a node,
  // or one moved in), DN_DELETE (an entry removed, or moved out), DN_RENAME
  // (an entry moved within, into or out of the folder), DN_MODIFY (an entry written to or
  // truncated, or only its modification time set) and DN_ACCESS (an entry read, the folder listed,
  // or only an entry's access time set); as with the notification, a write or read of the folder's
  // own is one among its entries. A process the program runs is stopped in the same way at a change
  // of its own. Fails when the program ends first. `meanwhile`, when given, runs once the stop is
  // asked for and the program goes on: what the test does while it runs (let
  // go of a lock it waits for, say).
  ::testing::AssertionResult stop_at(const std::filesystem::path& watched, long events,
                                     const std::function<void()>& meanwhile = {});

  // Lets the stopped program go on, unwatched, until `reached` holds; it runs
  // on from there (a stop_at then stops it). Fails when it ends first.
  ::testing::AssertionResult go_on_until(const std::function<bool()>& reached);

  // Whether the program has ended (it is then reaped: see wait_status).
  bool ended() const { return ended_; }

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
  // Lets the stopped program (and a process of it stopped at a change) go on.
  void go_on() const;
  // Answers the calls the filter hands to `listener` until the run ends.
  void serve(int listener);
  bool wait_for_stop();
  // Waits until the process `process` of the program's, not the child itself,
  // is stopped (true) or gone (false).
  bool wait_for_stop_of(pid_t process) const;
  static std::string drain(int fd);
  int finish();

  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  // The change a stop is asked at, and where the server has sent the stop
  // (-1: not yet). The server takes no call between the stop and the moment
  // the test has seen the program stopped.
  struct Watch {
    dev_t device;
    ino_t inode;
    long events;
  };
  std::mutex mutex_;
  std::optional<Watch> watch_;
  pid_t stopped_at_ = -1;
  bool taking_ = true;
  std::atomic<bool> serving_ = true;
  std::thread server_;

  pid_t pid_ = -1;
  // A process the child runs, stopped at the last change asked for.
  pid_t stopped_other_ = -1;
  bool started_ = false;
  bool ended_ = false;
  int status_ = -1;
};

}  // namespace tallowick::testing
