/*
 * Runs a child process for a test, with its output optionally sent to files, and makes sure that
 * waiting for it is bounded. The constructor starts it, ended polls without blocking, and wait,
 * finish and the destructor build on that. They share status_: once it is set, the process is no
 * longer waited for or signalled, and -1 stands for an end without a usable status.
 */
#include "support/background_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/eventually.h"
#include "support/temp_home.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tallowick::testing {

namespace fs = std::filesystem;

BackgroundProgram::BackgroundProgram(std::vector<std::string> argv, const fs::path& working_dir,
                                     std::vector<std::string> env, std::optional<fs::path> outputs,
                                     bool own_process_group)
    : outputs_(std::move(outputs)) {
  for (const std::string& arg : argv) name_ += (name_.empty() ? "" : " ") + arg;
  // The caller's variables stay in front of the inherited ones, so a lookup that takes the first
  // match finds the caller's value.
  for (char** variable = environ; *variable != nullptr; ++variable) env.emplace_back(*variable);
  // These arrays point into the strings of argv and env, so neither vector may change before the
  // spawn. Both arrays must end in a null pointer.
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : env) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const std::string out = outputs_ ? outputs_->string() + ".out" : std::string();
  const std::string err = outputs_ ? outputs_->string() + ".err" : std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order added, so relative output paths are opened from the
  // working folder.
  if (!working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  }
  if (outputs_) {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_process_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group numbered like its own process id.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  const int spawned =
      ::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn call returns its error number instead of setting errno.
  if (spawned != 0) {
    ADD_FAILURE() << argv[0] << " could not be started: " << std::strerror(spawned);
    // Setting both marks the run as ended, so nothing later signals process -1, which kill takes
    // as every process it may reach.
    pid_ = -1;
    status_ = -1;
  }
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ <= 0 || status_) return;
  (void)kill_and_reap();
}

bool BackgroundProgram::ended() {
  if (status_) return true;
  int status = 0;
  const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  if (reaped == pid_) {
    // Kept because a process can be reaped only once; another waitpid would fail, and the system
    // may reuse the id.
    status_ = status;
  } else if (reaped < 0 && errno != EINTR) {
    ADD_FAILURE() << name_ << " could not be waited for: " << std::strerror(errno);
    status_ = -1;
  }
  return status_.has_value();
}

bool BackgroundProgram::kill_and_reap() {
  ::kill(pid_, SIGKILL);
  if (eventually([&] { return ended(); }, kKilledProcessLimit)) return true;
  ADD_FAILURE() << name_ << " (process " << pid_ << ") was still there "
                << kKilledProcessLimit.count() << " s after SIGKILL";
  status_ = -1;
  return false;
}

// Returns the raw waitpid status, not the exit code; finish does the decoding.
int BackgroundProgram::wait(std::chrono::milliseconds limit) {
  if (eventually([&] { return ended(); }, limit)) return *status_;
  ADD_FAILURE() << name_ << " did not end within "
                << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
                << " s; it is killed";
  (void)kill_and_reap();
  // Replaces the SIGKILL status from reaping, so a timeout always reads as -1.
  status_ = -1;
  return *status_;
}

Ran BackgroundProgram::finish(std::chrono::milliseconds limit) {
  const int status = wait(limit);
  // -1 is ruled out before the macros see it. A death by signal also gives -1.
  const int code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!outputs_) return {code, "", ""};
  return {code, read_file(outputs_->string() + ".out"), read_file(outputs_->string() + ".err")};
}

::testing::AssertionResult caught(BackgroundProgram& run, const std::function<bool()>& seen,
                                  const char* what, std::chrono::milliseconds limit) {
  bool ended_first = false;
  const bool held = eventually(
      [&] {
        // Asked before ended, so a program that reached the state and then exited still counts as
        // caught.
        if (seen()) return true;
        ended_first = run.ended();
        return ended_first;
      },
      limit);
  // An early end also stops the polling with true, so held alone does not mean success.
  if (held && !ended_first) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << (ended_first ? "it ended before " : "it never reached ") << what;
}

}  // namespace tallowick::testing
