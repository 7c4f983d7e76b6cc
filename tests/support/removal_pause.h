// Holds a child process at the system call that removes one entry (or moves
// one, opens one, truncates a file), so that a test can act while the
// child is exactly there (take a lock over, say) and then let the call run,
// or kill the child there. The child is held by a seccomp filter whose
// decisions this process makes (a user notification): every unlink and
// unlinkat of the child waits in the kernel until this process lets it go on;
// all but the first one whose path (as the child gives it) `caught` accepts go
// on at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tallowick::testing {

class RemovalPause {
 public:
  // Forks a child that installs the filter and then runs `body` (which may
  // exec a program: the filter stays); the child ends with its result as the
  // exit status. A test process must have one thread when it makes one.
  RemovalPause(std::function<bool(const std::filesystem::path&)> caught,
               std::function<int()> body);
  // Holds the child instead at its first look through links (a stat that
  // follows them) at an entry `caught` accepts; every other call goes on.
  struct AtLook {};
  RemovalPause(AtLook, std::function<bool(const std::filesystem::path&)> caught,
               std::function<int()> body);
  // Holds the child instead at its first making of a file (an open that
  // creates a named or an unnamed file) in a folder `caught` accepts, before
  // the file is made; every other call goes on.
  struct AtMaking {};
  RemovalPause(AtMaking, std::function<bool(const std::filesystem::path&)> caught,
               std::function<int()> body);
  // Holds the child instead at its first move (rename, renameat, renameat2)
  // of an entry `caught` accepts, before the move runs.
  struct AtMove {};
  RemovalPause(AtMove, std::function<bool(const std::filesystem::path&)> caught,
               std::function<int()> body);
  // Holds the child instead at its first openat that `caught` accepts (it is
  // shown the path of each, in turn), before the entry is opened.
  struct AtOpen {};
  RemovalPause(AtOpen, std::function<bool(const std::filesystem::path&)> caught,
               std::function<int()> body);
  // Holds the child instead at its first ftruncate of a file whose path (as
  // the system names the file open) `caught` accepts, before it runs.
  struct AtTruncate {};
  RemovalPause(AtTruncate, std::function<bool(const std::filesystem::path&)> caught,
               std::function<int()> body);
  // The removal of an entry named as `target` is the one caught.
  static std::function<bool(const std::filesystem::path&)> named_as(
      const std::filesystem::path& target);
  // Lets the child go on, kills it if it still runs, and reaps it.
  ~RemovalPause();
  RemovalPause(const RemovalPause&) = delete;
  RemovalPause& operator=(const RemovalPause&) = delete;

  // Waits until the child is held at the caught removal; false when it
  // ended before, or never got there within the event limit.
  bool reached();
  // The process held at the caught call, by its id in this process's
  // namespace (the program itself where `body` started it through another,
  // such as `unshare`); -1 until reached.
  pid_t held_process();
  // Lets the held removal run (the entry there now is removed).
  void let_go();
  // Ends the process held at the caught removal as SIGKILL does, so the
  // removal never runs; returns once the kernel has dropped its call (the
  // child, when the held process is one it started, ends in its own way).
  void kill_held();
  // Waits for the child's end; its exit status, -1 when it did not exit.
  int finish();

 private:
  void start(const std::vector<long>& calls, const std::function<int()>& body);
  void serve(int listener);

  enum class Call { Removal, Look, Making, Move, Open, Truncate };
  // The path the call names, and whether it is one of the kind held.
  std::optional<std::filesystem::path> named_by(pid_t pid, const void* data) const;

  std::function<bool(const std::filesystem::path&)> caught_;
  Call kind_ = Call::Removal;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  pid_t held_pid_ = -1;
  uint64_t held_id_ = 0;
  int listener_ = -1;
  bool released_ = false;
  std::atomic<bool> stopping_ = false;
};

}  // namespace tallowick::testing
