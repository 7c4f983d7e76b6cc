/*
 * Runs the built program in a forked child and collects its output and exit status, if asked with
 * flock failing. run_tallowick_in_child holds the child at a pipe until before_start has returned,
 * then lets it go on into exec_tallowick, which sends output to two files and becomes the program.
 * outputs_of_run reads those files after the child has ended.
 */
#include "support/without_kernel_locks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/system_call_traps.h"
#include "support/temp_home.h"

namespace tallowick::testing {

namespace fs = std::filesystem;

int exec_tallowick(const std::vector<std::string>& args, const fs::path& outputs,
                   KernelLocks locks) {
  // The exit codes tell the failed step: 125 the lock refusal, 126 the redirection, 127 the execv.
  if (locks == KernelLocks::Refused && !refuse_system_calls({SYS_flock}, ENOLCK)) return 125;
  const std::string out = outputs.string() + ".out";
  const std::string err = outputs.string() + ".err";
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The copies made by dup2 lack close-on-exec, so the program keeps 1 and 2 while the original
  // descriptors close.
  if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) return 126;
  std::vector<std::string> words{TALLOWICK_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  return 127;
}

Ran outputs_of_run(int exit_status, const fs::path& outputs) {
  return {exit_status, read_file_that_may_go(outputs.string() + ".out").value_or(""),
          read_file_that_may_go(outputs.string() + ".err").value_or("")};
}

Ran run_tallowick_in_child(const std::vector<std::string>& args, KernelLocks locks,
                           const std::function<void(pid_t)>& before_start) {
  const TempDir place;
  const fs::path outputs = place / "run";
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return {-1, "", "no pipe for the gate"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(gate[1]);
    char go = 0;
    // No byte is sent: the read returns 0 once every writing end is closed, which is why the child
    // closes its own copy first.
    while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
    }
    ::_exit(exec_tallowick(args, outputs, locks));
  }
  ::close(gate[0]);
  if (child < 0) {
    ::close(gate[1]);
    return {-1, "", "no child process"};
  }
  // If before_start throws, the child is killed before the gate opens, so the program never
  // starts.
  try {
    if (before_start) before_start(child);
  } catch (...) {
    ::kill(child, SIGKILL);
    ::close(gate[1]);
    ::waitpid(child, nullptr, 0);
    throw;
  }
  // The gate opens as its writing end closes.
  ::close(gate[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return outputs_of_run(WIFEXITED(status) ? WEXITSTATUS(status) : -1, outputs);
}

}  // namespace tallowick::testing
