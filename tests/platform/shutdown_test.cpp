// Deferring the ending signals, in a child process of the test that receives
// them.
#include "platform/shutdown.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tallowick {
namespace {

// A signal deferred while an inner deferral lives (a command step that defers
// them itself, inside the command's own deferral) is kept when that one goes:
// the outer one ends the process by it.
int signalled_under_an_inner_deferral() {
  const DeferredEndingSignals outer(true);
  {
    const DeferredEndingSignals inner(true);
    ::raise(SIGTERM);
    if (!shutdown_requested()) return 91;
  }
  if (!shutdown_requested() || shutdown_signal() != SIGTERM) return 92;
  outer.end_process_if_signalled();
  return 93;
}

TEST(Shutdown, ASignalDeferredUnderAnInnerDeferralEndsTheProcessAtTheOuterOne) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(signalled_under_an_inner_deferral());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
}  // namespace tallowick
