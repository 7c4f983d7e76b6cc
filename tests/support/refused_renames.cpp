/*
 * Runs the program in a forked child whose rename calls all stop at a seccomp listener held by the
 * parent. The child installs the filter, sends the listener over a socket pair and then execs; the
 * parent asks the caller's predicate about each new name and either fails the call or lets the
 * kernel carry it out. The same loop watches for the child's end and the time limit.
 */
#include "support/refused_renames.h"

#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/eventually.h"
#include "support/seccomp_listener.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick::testing {

namespace fs = std::filesystem;

namespace {

// The new name a rename call gives, from the notification about it.
fs::path new_name_of(const seccomp_notif& call) {
#ifdef SYS_rename
  if (call.data.nr == SYS_rename) return text_of(call.pid, call.data.args[1]);
#endif
  // renameat and renameat2 take a folder descriptor before each path, which puts the new path
  // fourth; in rename it is second.
  return text_of(call.pid, call.data.args[3]);
}

}  // namespace

Ran run_tallowick_with_renames_refused(const std::vector<std::string>& args,
                                       const std::function<bool(const fs::path&)>& refused,
                                       int error) {
  const TempDir place;
  const fs::path outputs = place / "run";
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return {-1, "", "no socket pair"};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(sockets[0]);
    std::vector<long> calls{SYS_renameat2, SYS_renameat};
#ifdef SYS_rename
    calls.push_back(SYS_rename);
#endif
    const int listener = install_listening_filter(calls);
    if (listener < 0) ::_exit(125);
    // Has to happen before the exec: a rename waits until the parent, holding this descriptor,
    // answers it.
    send_descriptor(sockets[1], listener);
    ::close(listener);
    ::close(sockets[1]);
    ::_exit(exec_tallowick(args, outputs, KernelLocks::Taken));
  }
  ::close(sockets[1]);
  const int listener = child > 0 ? receive_descriptor(sockets[0]) : -1;
  ::close(sockets[0]);
  if (child < 0) return {-1, "", "no child process"};
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + kEventLimit;
  while (!ended && listener >= 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{listener, POLLIN, 0};
    // A pass of the server, not a wait of the test: it also notices the end.
    if (::poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0) {
      // The kernel accepts only a zeroed struct here.
      seccomp_notif call{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) == 0) {
        seccomp_notif_resp answer{};
        answer.id = call.id;
        if (refused(new_name_of(call))) {
          // The kernel takes the error negated: EXDEV (18) is sent as -18, and the program sees
          // errno 18.
          answer.error = -error;
        } else {
          answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        }
        (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
      }
    }
    ended = ::waitpid(child, &status, WNOHANG) == child;
  }
  if (listener >= 0) ::close(listener);
  // Also reached without a listener, as the loop is then skipped; the child is killed and reaped
  // either way.
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    if (listener < 0) return {-1, "", "no listener for the child's renames"};
    return {-1, "", "it did not end within the event limit; killed"};
  }
  // A child ended by a signal has no exit code and is reported as -1.
  return outputs_of_run(WIFEXITED(status) ? WEXITSTATUS(status) : -1, outputs);
}

}  // namespace tallowick::testing
