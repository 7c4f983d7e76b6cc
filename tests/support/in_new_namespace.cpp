/*
 * Runs the built program under unshare in a forked child, its output going to two files that are
 * read once the child has ended. The argument words and file paths are built before the fork, so
 * the child only refuses flock if asked, redirects its output and execs. A failure in one of these
 * steps gives 125, 126 or 127, in that order.
 */
#include "support/in_new_namespace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"
#include "support/system_call_traps.h"

namespace tallowick::testing {

std::optional<std::string> no_new_process_namespace() {
  const auto probe = run_process({"unshare", "--pid", "--fork", "--mount-proc", "true"});
  if (probe && probe->success()) return std::nullopt;
  return "a new process namespace cannot be made here (unshare --pid --fork --mount-proc): " +
         (probe ? probe->stderr_text : probe.error().full_text());
}

InNewNamespace::InNewNamespace(const std::vector<std::string>& args,
                               const std::filesystem::path& outputs, KernelLocks locks)
    : words_{"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", TALLOWICK_BINARY},
      out_(outputs.string() + ".out"),
      err_(outputs.string() + ".err"),
      locks_(locks) {
  words_.insert(words_.end(), args.begin(), args.end());
  // These pointers lead into words_, so it must be complete first: a later insertion could move
  // the strings.
  for (std::string& word : words_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
}

int InNewNamespace::exec() {
  if (locks_ == KernelLocks::Refused && !refuse_system_calls({SYS_flock}, ENOLCK)) return 125;
  const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The copies at 1 and 2 lack the close-on-exec flag, so they outlive the exec.
  if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) return 126;
  ::execvp(argv_[0], argv_.data());
  return 127;
}

Ran run_in_new_namespace(const std::vector<std::string>& args, const std::filesystem::path& outputs,
                         KernelLocks locks) {
  InNewNamespace running(args, outputs, locks);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(running.exec());
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1, which no exit status equals.
  return outputs_of_run(WIFEXITED(status) ? WEXITSTATUS(status) : -1, outputs);
}

}  // namespace tallowick::testing
