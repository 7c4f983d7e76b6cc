// Change notifications (inotify) draw on limits of the machine: a user's
// instances and watches are shared by every program the user runs. A test of
// a watch skips, saying why, when such a limit and not the code under test is
// what kept the watch from being made.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace tallowick::testing {

// What a failure of inotify_init1 or inotify_add_watch with `error` says of the
// machine's limits, as a test skipped for it says it; nullopt for an error that
// is no limit.
inline std::optional<std::string> inotify_limit_text(int error) {
  const std::string cause = " are used up (" + std::string(std::strerror(error)) + ")";
  switch (error) {
    case EMFILE:
      return "no change notifications here: the user's inotify instances or this process's "
             "descriptors" +
             cause;
    case ENFILE:
      return "no change notifications here: the system's open files" + cause;
    case ENOSPC:
      return "no change notifications here: the user's inotify watches" + cause;
    default:
      return std::nullopt;
  }
}

// Why no watch on `dir` can be made now because of a machine limit; nullopt
// when one can, or when something else stops it.
inline std::optional<std::string> inotify_limit_reached(const std::filesystem::path& dir) {
  const int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return inotify_limit_text(errno);
  std::optional<std::string> limit;
  if (::inotify_add_watch(fd, dir.c_str(), IN_CREATE) < 0) limit = inotify_limit_text(errno);
  ::close(fd);
  return limit;
}

}  // namespace tallowick::testing

// Skips the running test when a machine limit keeps a watch on `dir` from
// being made now (see above); for a test that has just seen a watch fail.
#define TALLOWICK_SKIP_AT_INOTIFY_LIMIT(dir)                    \
  do {                                                          \
    if (const std::optional<std::string> tallowick_limit =      \
            ::tallowick::testing::inotify_limit_reached(dir)) { \
      GTEST_SKIP() << *tallowick_limit;                         \
    }                                                           \
  } while (false)
