// Stops a program at the system call of a step it takes (opening, reading or
// writing a file, making, moving or touching the times of an entry), so a test
// can act while the program is exactly there. The program runs through the
// step launcher, which puts it under a seccomp filter whose calls wait in the
// kernel for this process's answer (a user notification); the test names the
// step it waits for, and the first call that is that step is held. A signal
// other than SIGKILL sent to the program while a call is held is taken once
// the call has run, as right after it: `stop_after` stops the program (SIGSTOP)
// just past the step, where the step's own call returns. Killed while held,
// the program never makes the call.
//
// The program may be started by this process (a BackgroundProgram) or by
// another one (a terminal's): `launch` gives the command line that runs it
// through the launcher, which hands the filter's listener to this object over
// a unix socket. A child process of the test may instead `enter` the filter
// itself. The object must outlive the program: a filter whose listener
// is gone fails every call it holds.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallowick::testing {

class StepStops {
 public:
  // What a call does, as bits: one call may be several (an open that makes a
  // file is an open and a making).
  enum Act : unsigned {
    kOpen = 1,            // opens an entry
    kMake = 2,            // gives a new entry a name: an open that creates, a link, a folder made
    kRead = 4,            // reads an open file
    kWrite = 8,           // writes or truncates an open file
    kMove = 16,           // moves an entry
    kTouch = 32,          // sets an entry's times
    kRemove = 64,         // removes an entry's name: a file unlinked, a folder removed
    kList = 128,          // reads the entries of an open folder
    kSignalAction = 256,  // sets the action of a signal (no path)
  };
  // One call of the program: what it does and the paths it names, made
  // absolute from the program's folder or the folder descriptor given; for a
  // read, a write or a listing, the open file's.
  struct Call {
    unsigned acts = 0;
    std::filesystem::path path;  // for a move, where from
    std::filesystem::path to;    // for a move, where to
    // Whether the call fails on the entries there now, so changes nothing: an
    // entry to move or remove that is not there, a name to give that is taken
    // (an exchange of two entries needs both).
    bool fails = false;
    // For a move, the entry moved (device and inode) as it is before the call.
    dev_t moved_device = 0;
    ino_t moved_inode = 0;
    // For a move, its flags (renameat2's RENAME_NOREPLACE, RENAME_EXCHANGE):
    // 0 for a plain rename, which replaces what is at `to`.
    unsigned move_flags = 0;
    // For a signal's action set: the signal, and whether the action set is
    // the default one (SIG_DFL).
    int signal = 0;
    bool to_default = false;
    // The thread that makes the call, as this process sees its id.
    pid_t thread = 0;
  };
  using Step = std::function<bool(const Call&)>;
  // A call of one of `acts` on an entry of `folder` (either end of a move).
  static Step in_folder(unsigned acts, const std::filesystem::path& folder);
  // A call of one of `acts` on `path`.
  static Step on(unsigned acts, const std::filesystem::path& path);
  // A call that changes the entries of `folder` in one of the ways that
  // `events` names as a directory notification does (DN_CREATE: an entry
  // named or moved in; DN_DELETE: removed or moved out; DN_RENAME: moved;
  // DN_MODIFY: written, or its times set; DN_ACCESS: read or listed, the
  // folder's own listing too). The folder is the one there now, wherever it
  // is moved later.
  static Step changing(const std::filesystem::path& folder, long events);

  StepStops();
  // Lets a held call go on and, if the program still runs, waits for its end
  // (killing it when it does not end by itself).
  ~StepStops();
  StepStops(const StepStops&) = delete;
  StepStops& operator=(const StepStops&) = delete;

  // The command line that runs `argv` through the launcher, its filter's
  // listener handed to this object.
  std::vector<std::string> launch(const std::vector<std::string>& argv) const;

  // What the launcher does before it runs the program, for a child process
  // of the test that takes the steps itself: puts this process under the
  // filter, its listener handed to this object. False when that fails. (A
  // child forked while this object waits for its listener: its server then
  // holds no lock.)
  bool enter() const;

  // From now on, holds the first call that is `step` (any other goes on).
  void hold(Step step);
  // Waits until a call is held; false when the program ended before, or never
  // got there within the event limit.
  ::testing::AssertionResult reached(const std::string& what);
  // Waits until a call is held, then stops the program (SIGSTOP) right after
  // that call has run; true once every thread of the program is stopped. The
  // test goes on with SIGCONT.
  ::testing::AssertionResult stop_past_held(const std::string& what);
  // Holds the first call that is `step` from now on and stops the program
  // right after it, as above.
  ::testing::AssertionResult stop_after(Step step, const std::string& what);
  // As stop_past_held, for a `step` (see changing) already held and the
  // program let go to it: a held call that turns out to have changed nothing
  // (one whose flag the file system refuses, say) is no step, so the program
  // goes on, `step` held again, until a call that is one has run.
  ::testing::AssertionResult stop_past_change(const Step& step, const std::string& what);
  // Lets the held call run.
  void let_go();
  // Ends the program held at its call as SIGKILL does, so the call never
  // runs; returns once the kernel has dropped it.
  void kill_held();
  // The program's process id (-1 until the launcher has handed the listener).
  pid_t pid();

 private:
  void serve(int listening);
  bool answer(int listener);
  bool gone();

  std::string name_;
  std::thread server_;
  std::atomic<bool> stopping_ = false;
  // Set once the server runs its own code: a program forked before that could
  // inherit a lock the thread's start holds (the allocator's, the sanitizer's
  // thread registry) and wait on it for ever.
  std::atomic<bool> serving_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  Step step_;
  bool held_ = false;
  bool released_ = false;
  bool ended_ = false;
  pid_t pid_ = -1;
  uint64_t held_id_ = 0;
  Call held_call_;
  int listener_ = -1;
};

}  // namespace tallowick::testing
