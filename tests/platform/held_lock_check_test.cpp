// LockFileGuard::still_held: a holder's check, right before a write its lock
// guards, that the lock is still its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/lock_file.h"
#include "support/system_call_traps.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// What a check says: "held" or its error.
std::string checked(const LockFileGuard& guard) {
  const Status held = guard.still_held("test");
  return held ? "held" : held.error().message();
}

// A lock whose time is set back (the holder stopped past the age) is still
// its holder's, and the check puts its time right where the holder keeps it
// fresh; once another lock stands at the path, or none, it is no longer.
TEST(LockFileGuard, StillHeldFollowsTheFileAtItsPathNotItsTime) {
  const testing::TempDir dir;
  const fs::path lock = dir / "x.lock";
  const std::string lost = testing::taken_over_text("test", lock);
  for (const bool kernel_locks : {true, false}) {
    SCOPED_TRACE(kernel_locks ? "with kernel locks" : "without kernel locks");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(report[0]);
      if (!kernel_locks && !testing::refuse_system_calls({SYS_flock}, ENOLCK)) ::_exit(125);
      Result<LockFileGuard> guard = acquire_lock_file(lock, "test");
      if (!guard) ::_exit(126);
      const timespec old[2] = {{1, 0}, {1, 0}};
      if (::utimensat(AT_FDCWD, lock.c_str(), old, 0) != 0) ::_exit(127);
      std::string text = checked(*guard) + "\n";
      struct stat st {};
      const bool fresh = ::stat(lock.c_str(), &st) == 0 && st.st_mtim.tv_sec > 1;
      text += fresh ? "fresh\n" : "old\n";
      // Taken over: removed, and another's lock made at the path.
      ::unlink(lock.c_str());
      const int other = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      text += checked(*guard) + "\n";
      ::close(other);
      ::unlink(lock.c_str());
      text += checked(*guard) + "\n";
      const bool sent =
          ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::_exit(sent ? 0 : 124);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, "held\n" + std::string(kernel_locks ? "old\n" : "fresh\n") + lost + "\n" +
                        lost + "\n");
  }
}

}  // namespace
}  // namespace tallowick
