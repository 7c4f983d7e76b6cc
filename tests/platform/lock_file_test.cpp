#include "platform/lock_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <functional>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/advisory_lock.h"
#include "platform/atomic_write.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/leftovers.h"
#include "platform/process.h"
#include "platform/shutdown.h"
#include "platform/unnamed_file.h"
#include "support/background_program.h"
#include "support/eventually.h"
#include "support/file_size_limit.h"
#include "support/fuse_mount.h"
#include "support/held_open_file.h"
#include "support/inotify_limits.h"
#include "support/removal_pause.h"
#include "support/result_matchers.h"
#include "support/stoppable_run.h"
#include "support/system_call_traps.h"
#include "support/temp_home.h"
#include "support/wait_clock.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sets the file's times `age` in the past.
void age_file(const fs::path& path, std::chrono::seconds age) {
  testing::set_file_times(path, fs::file_time_type::clock::now() - age);
}

TEST(LockFile, HeldWhileGuardLivesWithTheLockLine) {
  TempDir dir;
  fs::path lock = dir / ".unicode-registry.lock";
  {
    auto guard = acquire_lock_file(lock, "Unicode registry");
    ASSERT_OK(guard);
    EXPECT_EQ(guard->path(), lock);
    std::string line = read_file(lock);
    std::smatch m;
    // Held with its kernel lock, through the temporary folder's own view.
    struct stat folder {};
    ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
    ASSERT_TRUE(
        std::regex_match(line, m,
                         std::regex("pid=(\\d+) created_unix_ms=(\\d+) kernel_lock_device=" +
                                    std::to_string(folder.st_dev) + "\n")))
        << line;
    EXPECT_EQ(m[1].str(), std::to_string(::getpid()));
    EXPECT_NEAR(std::stod(m[2].str()), static_cast<double>(unix_millis()), 60'000.0);
  }
  EXPECT_FALSE(fs::exists(lock));
}

// A notification of the changes in `dir` (inotify, read without waiting), or
// the error that kept it from being made.
std::expected<int, int> watch_folder(const fs::path& dir, uint32_t mask) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  if (::inotify_add_watch(fd, dir.c_str(), mask) < 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

// A process killed right after it took a lock must leave a lock whose owner
// can be judged: the lock's name appears only once its line is whole. A watch
// on the folder records every change in order; nothing is written to any file
// there after the lock's name has appeared, whichever way the lock is taken.
TEST(LockFile, NeverSeenWithoutItsOwnerLine) {
  TempDir dir;
  const fs::path lock = dir / ".tallowick-build.lock";
  const Result<std::optional<int>> unnamed = open_unnamed_file(dir.path(), 0600);
  ASSERT_OK(unnamed);
  if (!*unnamed) {
    GTEST_SKIP() << "the temporary folder's file system makes no unnamed files (see "
                    "WithoutUnnamedFilesALockTakesItsNameOnlyWithItsLine)";
  }
  ::close(**unnamed);
  struct Case {
    const char* what;
    std::function<Result<std::optional<LockFileGuard>>()> take;
  };
  const std::vector<Case> cases = {
      {"one attempt", [&] { return try_create_lock_file(lock); }},
      {"waiting for it",
       [&]() -> Result<std::optional<LockFileGuard>> {
         return std::optional(TRY(acquire_lock_file(lock, "build")));
       }},
      {"taking a stale one over",
       [&]() -> Result<std::optional<LockFileGuard>> {
         write_file(lock, "pid=1 created_unix_ms=5\n");
         age_file(lock, 121s);
         return std::optional(TRY(acquire_lock_file(lock, "build")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::expected<int, int> watch =
        watch_folder(dir.path(), IN_CREATE | IN_MOVED_TO | IN_MODIFY);
    if (!watch) {
      if (const auto limit = testing::inotify_limit_text(watch.error())) GTEST_SKIP() << *limit;
      FAIL() << std::strerror(watch.error());
    }
    Result<std::optional<LockFileGuard>> guard = c.take();
    // Every change the taking made is queued by now.
    std::vector<std::pair<uint32_t, std::string>> changes;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(*watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        changes.emplace_back(event->mask, event->len > 0 ? std::string(event->name) : "");
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::close(*watch);
    ASSERT_OK(guard);
    ASSERT_TRUE(guard->has_value());
    // The last time the name appeared (a stale lock made by the test comes first).
    const auto appeared = std::find_if(changes.rbegin(), changes.rend(), [&](const auto& change) {
      return (change.first & (IN_CREATE | IN_MOVED_TO)) != 0 &&
             change.second == lock.filename().string();
    });
    ASSERT_NE(appeared, changes.rend());
    for (auto later = appeared.base(); later != changes.end(); ++later) {
      EXPECT_FALSE((later->first & IN_MODIFY) != 0)
          << later->second << " written after the lock appeared";
    }
    struct stat folder {};
    ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
    EXPECT_THAT(read_file(lock),
                ::testing::MatchesRegex("pid=[0-9]+ created_unix_ms=[0-9]+ kernel_lock_device=" +
                                        std::to_string(folder.st_dev) + "\n"));
  }
}

// The lock maker: run as a child of
// WithoutUnnamedFilesALockTakesItsNameOnlyWithItsLine. Refused unnamed files, as
// on a file system without them, it takes the lock named by the variable below
// and stops itself (SIGSTOP) as it is about to write the lock's line.
constexpr const char* kLockMakerPath = "TALLOWICK_TEST_LOCK_MAKER_PATH";

void stop_self(int) { ::raise(SIGSTOP); }

TEST(LockMakerChild, TakesTheLockUntilStopped) {
  const char* path = std::getenv(kLockMakerPath);
  if (path == nullptr) {
    GTEST_SKIP() << "runs only as the child of WithoutUnnamedFilesALockTakesItsNameOnlyWithItsLine";
  }
  ASSERT_TRUE(testing::trap_system_calls({SYS_write}, true, stop_self));
  EXPECT_OK(try_create_lock_file(path));
}

// Where no unnamed file can be made, a lock still takes its name only with its
// line in it: the line goes into a hidden file of the maker's own first. A
// maker stopped as it writes the line has made no lock; killed there, it
// leaves no lock, and its hidden file goes with the next sweep of abandoned
// temporary files.
TEST(LockFile, WithoutUnnamedFilesALockTakesItsNameOnlyWithItsLine) {
  TempDir dir;
  const fs::path lock = dir / ".tallowick-build.lock";
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=LockMakerChild.TakesTheLockUntilStopped";
  std::string variable = std::string(kLockMakerPath) + "=" + lock.string();
  std::vector<char*> env{variable.data()};
  for (char** other = environ; *other != nullptr; ++other) env.push_back(*other);
  env.push_back(nullptr);
  char* argv[] = {self.data(), filter.data(), nullptr};
  struct KilledAtEnd {
    pid_t pid;
    ~KilledAtEnd() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } maker{::fork()};
  if (maker.pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    ::execve(argv[0], argv, env.data());
    ::_exit(127);
  }
  ASSERT_GT(maker.pid, 0);
  int status = 0;
  while (::waitpid(maker.pid, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  if (!WIFSTOPPED(status)) maker.pid = -1;  // reaped
  ASSERT_TRUE(WIFSTOPPED(status)) << "the maker ended instead: " << status;

  EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
  std::vector<std::string> hidden;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    hidden.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_TRUE(is_atomic_write_temporary_name(hidden[0])) << hidden[0];
  EXPECT_EQ(remove_abandoned_temporary_files(dir.path()), 0u) << "its maker is at work";
  ::kill(maker.pid, SIGKILL);
  ::waitpid(std::exchange(maker.pid, -1), &status, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
  EXPECT_EQ(remove_abandoned_temporary_files(dir.path()), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

// Where the file system lacks a way of making a lock (refused here as such a
// file system refuses it), the lock is made the next way, and in each it is
// seen by another process only whole: its name alone in the folder (no hidden
// name of its maker's left beside it), its line, and its kernel lock, so a
// live holder is never judged stale however old its lock looks. Released, it
// leaves nothing.
TEST(LockFile, EveryWayOfMakingALockShowsItWholeWithItsKernelLock) {
  TempDir dir;
  const fs::path lock = dir / ".unicode-registry.lock";
  struct Way {
    const char* name;
    bool refuse_unnamed;              // O_TMPFILE: EOPNOTSUPP
    std::vector<long> refused_links;  // EPERM, as FAT and exFAT answer
    std::vector<long> refused_flags;  // EINVAL, as file systems without RENAME_NOREPLACE
  };
  const Way ways[] = {
      {"an unnamed file linked into place", false, {}, {}},
      {"a hidden file moved by a no-replace rename (no hard links)",
       false,
       {SYS_link, SYS_linkat},
       {}},
      {"a hidden file linked (no unnamed files, no no-replace rename)", true, {}, {SYS_renameat2}},
      {"created by its name (none of these)", false, {SYS_link, SYS_linkat}, {SYS_renameat2}},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    int taken[2];
    int let_go[2];
    ASSERT_EQ(::pipe(taken), 0);
    ASSERT_EQ(::pipe(let_go), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::close(taken[0]);
      ::close(let_go[1]);
      if ((way.refuse_unnamed && !testing::trap_system_calls({}, true, stop_self)) ||
          (!way.refused_links.empty() && !testing::refuse_system_calls(way.refused_links, EPERM)) ||
          (!way.refused_flags.empty() &&
           !testing::refuse_system_calls(way.refused_flags, EINVAL))) {
        ::_exit(125);
      }
      Result<std::optional<LockFileGuard>> guard = try_create_lock_file(lock);
      const char answer = guard && *guard ? 'h' : 'x';
      if (!guard) std::fprintf(stderr, "%s\n", guard.error().full_text().c_str());
      (void)!::write(taken[1], &answer, 1);
      char ignored;
      (void)!::read(let_go[0], &ignored, 1);  // until the test closes its end
      guard = std::optional<LockFileGuard>();
      ::_exit(answer == 'h' ? 0 : 1);
    }
    ASSERT_GT(holder, 0);
    ::close(taken[1]);
    ::close(let_go[0]);
    char answer = 0;
    (void)!::read(taken[0], &answer, 1);
    ::close(taken[0]);
    if (answer == 'h') {
      EXPECT_EQ(testing::entry_names(dir.path()),
                std::vector<std::string>{lock.filename().string()});
      struct stat folder {};
      ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
      EXPECT_THAT(read_file(lock),
                  ::testing::MatchesRegex("pid=" + std::to_string(holder) +
                                          " created_unix_ms=[0-9]+ kernel_lock_device=" +
                                          std::to_string(folder.st_dev) + "\n"));
      // Seen through the lock's own name, as every judge of it opens it.
      const int judge = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(judge, 0);
      EXPECT_EQ(try_advisory_lock(judge, true), LockAttempt::HeldByAnother);
      ::close(judge);
    }
    ::close(let_go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ASSERT_EQ(answer, 'h') << "no lock was made; the holder exited with " << status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(testing::entry_names(dir.path()), std::vector<std::string>{});
  }
}

TEST(LockFile, LineFormat) {
  EXPECT_EQ(lock_file_line(42, 1700000000123), "pid=42 created_unix_ms=1700000000123\n");
}

TEST(LockFile, StalenessIsStrictlyMoreThan120Seconds) {
  auto now = std::chrono::system_clock::now();
  EXPECT_FALSE(lock_age_is_stale(now - 120s, now));
  EXPECT_TRUE(lock_age_is_stale(now - 120s - 1ns, now));
  EXPECT_FALSE(lock_age_is_stale(now + 5s, now));
  EXPECT_FALSE(lock_age_is_stale(now, now));
}

TEST(LockFile, StaleLockIsTakenOver) {
  TempDir dir;
  fs::path lock = dir / "x.lock";
  write_file(lock, "pid=1 created_unix_ms=5\n");
  age_file(lock, 121s);
  testing::InstantWaitClock fake;
  ScopedClock scoped(fake.make());
  auto guard = acquire_lock_file(lock, "font install metadata");
  ASSERT_OK(guard);
  EXPECT_EQ(fake.sleeps, 0);
  EXPECT_THAT(read_file(lock), ::testing::StartsWith("pid=" + std::to_string(::getpid())));
}

TEST(LockFile, LiveLockTimesOutAtFifteenSecondsAndIsLeftAlone) {
  TempDir dir;
  fs::path lock = dir / ".unicode-registry.lock";
  write_file(lock, "pid=1 created_unix_ms=5\n");
  age_file(lock, 100s);
  testing::InstantWaitClock fake;
  ScopedClock scoped(fake.make());
  auto guard = acquire_lock_file(lock, "Unicode registry");
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().full_text(),
            "timed out waiting for Unicode registry lock: " + lock.string());
  EXPECT_EQ(guard.error().kind(), ErrorKind::LockTimeout);
  // 50 ms pauses: the check at 14.95 s waits once more, the one at 15 s gives up.
  EXPECT_EQ(fake.sleeps, 300);
  EXPECT_EQ(read_file(lock), "pid=1 created_unix_ms=5\n");
}

// An old folder at the lock's path is no lock: nothing waits for it and nothing
// of it is removed.
TEST(LockFile, AnOldFolderAtTheLockPathFailsAtOnceAndStays) {
  TempDir dir;
  fs::path lock = dir / "busy.lock";
  fs::create_directories(lock / "inside");
  age_file(lock, 500s);
  testing::InstantWaitClock fake;
  ScopedClock scoped(fake.make());
  auto guard = acquire_lock_file(lock, "Unicode registry");
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().full_text(), "failed to create Unicode registry lock " + lock.string() +
                                           ": not a lock file of this program; remove it");
  EXPECT_EQ(fake.sleeps, 0);
  EXPECT_TRUE(fs::is_directory(lock / "inside"));
}

// The id of a process that has ended and been reaped.
uint64_t gone_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<uint64_t>(child);
}

TEST(LockFile, OwnerIsJudgedFromTheRecordedProcessId) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  struct Case {
    std::string name;
    std::optional<std::string> line;  // none: the entry is made above
    LockOwner owner;
  };
  const Case cases[] = {
      {"this process", lock_file_line(current_process_id(), 1), LockOwner::Alive},
      {"process 1", "pid=1 created_unix_ms=5\n", LockOwner::Alive},
      {"a process that ended", lock_file_line(gone_process_id(), 1), LockOwner::Gone},
      {"id alone", "pid=" + std::to_string(gone_process_id()), LockOwner::Gone},
      {"empty (line not written yet)", "", LockOwner::Unknown},
      {"not a line of ours", "hello", LockOwner::Unknown},
      {"id not a number", "pid=12x created_unix_ms=5\n", LockOwner::Unknown},
      {"id zero", "pid=0 created_unix_ms=5\n", LockOwner::Unknown},
      {"id too large", "pid=99999999999999 created_unix_ms=5\n", LockOwner::Unknown},
      {"fifo", std::nullopt, LockOwner::Unknown},
      {"zero", std::nullopt, LockOwner::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.line ? dir / "lock" : dir / c.name;
    if (c.line) write_file(path, *c.line);
    EXPECT_EQ(lock_file_owner(path), c.owner);
  }
}

// A lock that can never be released is taken over at once: one whose owner has
// ended. A link, a FIFO or an empty folder at the lock's path, which no process
// of ours makes, is taken over once its own time is stale: removed by its own
// name, never followed, and the lock taken.
TEST(LockFile, LocksThatCanNeverBeReleasedAreTakenOver) {
  TempDir dir;
  const fs::path lock = dir / ".tallowick-build.lock";
  write_file(lock, lock_file_line(gone_process_id(), 5));
  {
    testing::InstantWaitClock fake;
    ScopedClock scoped(fake.make());
    auto guard = acquire_lock_file(lock, "build");
    ASSERT_OK(guard);
    EXPECT_EQ(fake.sleeps, 0);
  }
  const std::string stale_line = lock_file_line(gone_process_id(), 5);
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"dangling link", [&] { fs::create_symlink(dir / "nowhere", lock); }},
      {"link to a stale lock",
       [&] {
         write_file(dir / "stale", stale_line);
         age_file(dir / "stale", 121s);
         fs::create_symlink(dir / "stale", lock);
       }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"empty folder", [&] { fs::create_directory(lock); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    testing::InstantWaitClock fake;
    Clock later = fake.make();
    later.now_wall = [] { return std::chrono::system_clock::now() + 121s; };
    ScopedClock scoped(later);
    auto guard = acquire_lock_file(lock, "build");
    ASSERT_OK(guard);
    EXPECT_EQ(fake.sleeps, 0);
    EXPECT_THAT(read_file(lock), ::testing::StartsWith("pid=" + std::to_string(::getpid()) + " "));
    guard->release();
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
    if (fs::exists(dir / "stale")) {
      EXPECT_EQ(read_file(dir / "stale"), stale_line) << "the link was followed";
      fs::remove(dir / "stale");
    }
  }
}

// Takers killed in turn during their take-overs leave companions one level
// deeper each. At any depth, up to the deepest name the file system allows,
// they keep the lock no longer than a stale lock does: the next process that
// wants it takes it over at once (their owners are gone) and none is left.
TEST(LockFile, CompanionsOfKilledTakersAtAnyDepthAreTakenOver) {
  TempDir dir;
  const fs::path lock = dir / ".unicode-registry.lock";
  const long name_limit = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(name_limit, 0);
  size_t deepest = 0;
  for (fs::path companion = take_over_lock_path(lock);
       companion.filename().native().size() <= static_cast<size_t>(name_limit);
       companion = take_over_lock_path(companion)) {
    ++deepest;
  }
  for (const size_t depth : {size_t{3}, size_t{5}, deepest}) {
    SCOPED_TRACE(depth);
    std::vector<fs::path> left{lock};
    while (left.size() <= depth) left.push_back(take_over_lock_path(left.back()));
    for (const fs::path& file : left) write_file(file, lock_file_line(gone_process_id(), 1));
    testing::InstantWaitClock fake;
    ScopedClock scoped(fake.make());
    auto guard = acquire_lock_file(lock, "Unicode registry");
    ASSERT_OK(guard);
    EXPECT_EQ(fake.sleeps, 0);
    guard->release();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
  }
}

// A wait that runs out while no live process may hold the lock names the
// entry in the way, not a holder: an entry no process of ours makes that is
// not stale yet, or the companion of a take-over at work (or cut short and not
// yet stale) that keeps a stale lock from being taken over.
TEST(LockFile, AWaitThatRunsOutWithoutAHolderNamesTheEntryInTheWay) {
  TempDir dir;
  const fs::path lock = dir / ".unicode-registry.lock";
  const fs::path companion = take_over_lock_path(lock);
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
  };
  const Case cases[] = {
      {"a FIFO made just now", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
       lock.string() + ": not a lock file of this program; it is taken over once stale"},
      {"a stale lock behind a take-over at work",
       [&] {
         write_file(lock, lock_file_line(gone_process_id(), 1));
         write_file(companion, "pid=1 created_unix_ms=5\n");
       },
       companion.string() +
           " is in the way: a take-over of the lock is at work there, or one was cut short "
           "there and is taken over in turn once stale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    testing::InstantWaitClock fake;
    ScopedClock scoped(fake.make());
    auto guard = acquire_lock_file(lock, "Unicode registry");
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error().full_text(),
              "timed out waiting for Unicode registry lock: " + lock.string() + ": " + c.cause);
    EXPECT_EQ(guard.error().kind(), ErrorKind::LockTimeout);
    fs::remove(lock);
    fs::remove(companion);
  }
}

// A holder whose recorded id means nothing here (a process in another process
// namespace) is judged by the kernel lock it keeps: alive while it runs,
// however old its lock, and gone at once when it is killed.
TEST(LockFile, AHolderIsJudgedByItsKernelLockWhateverItsRecordedId) {
  TempDir dir;
  const fs::path lock = dir / ".tallowick-build.lock";
  const std::string line = "pid=4000000 created_unix_ms=1\n";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    auto guard = try_create_lock_file(lock);
    const bool held = guard && *guard;
    if (held) {
      // The line another namespace would write: an id unknown here.
      const int fd = ::open(lock.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        ::_exit(1);
      }
      ::close(fd);
    }
    const char byte = held ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  struct KilledAtEnd {
    pid_t pid;
    void kill() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(std::exchange(pid, -1), &status, 0);
    }
    ~KilledAtEnd() { kill(); }
  } child{holder};
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');
  age_file(lock, 500s);

  EXPECT_EQ(lock_file_owner(lock), LockOwner::Alive);
  EXPECT_FALSE(lock_file_is_stale(lock));
  EXPECT_FALSE(remove_stale_lock_file(lock));
  {
    testing::InstantWaitClock fake;
    ScopedClock scoped(fake.make());
    EXPECT_FALSE(acquire_lock_file(lock, "build"));
  }
  EXPECT_EQ(read_file(lock), line);

  child.kill();
  EXPECT_EQ(lock_file_owner(lock), LockOwner::Gone);
  testing::InstantWaitClock fake;
  ScopedClock scoped(fake.make());
  auto guard = acquire_lock_file(lock, "build");
  ASSERT_OK(guard);
  EXPECT_EQ(fake.sleeps, 0);
}

// The guard keeps its lock file open without handing it to the programs this
// process starts.
TEST(LockFile, AGuardsDescriptorIsClosedOnExec) {
  TempDir dir;
  const fs::path lock = dir / "x.lock";
  auto guard = acquire_lock_file(lock, "Unicode registry");
  ASSERT_OK(guard);
  struct stat file {};
  ASSERT_EQ(::stat(lock.c_str(), &file), 0);
  bool found = false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat open {};
    if (::fstat(fd, &open) != 0 || open.st_dev != file.st_dev || open.st_ino != file.st_ino) {
      continue;
    }
    found = true;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_TRUE(found) << "the guard keeps the file open";
}

// A program that is ending does not wait for a lock another process holds.
TEST(LockFile, AWaitEndsAtOnceWhenTheProgramIsEnding) {
  TempDir dir;
  const fs::path lock = dir / "x.lock";
  auto held = acquire_lock_file(lock, "Unicode registry");
  ASSERT_OK(held);
  testing::InstantWaitClock fake;
  ScopedClock scoped(fake.make());
  request_shutdown();
  auto waited = acquire_lock_file(lock, "Unicode registry");
  auto advisory = AdvisoryLock::acquire(dir / "x.advisory", "manifest");
  auto second = AdvisoryLock::acquire(dir / "x.advisory", "manifest");
  clear_shutdown_request();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().full_text(), "stopped because tallowick is ending");
  ASSERT_OK(advisory) << "a free lock is taken all the same";
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().full_text(), "stopped because tallowick is ending");
  EXPECT_EQ(fake.sleeps, 0);
}

TEST(LockFile, MissingFolderFailsAtOnce) {
  TempDir dir;
  fs::path lock = dir / "absent" / "x.lock";
  testing::InstantWaitClock fake;
  ScopedClock scoped(fake.make());
  auto guard = acquire_lock_file(lock, "font install metadata");
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().full_text(), "failed to create font install metadata lock " +
                                           lock.string() +
                                           ": No such file or directory (os error 2)");
  EXPECT_EQ(fake.sleeps, 0);
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

// One attempt of a process that wants the lock: create it, or take a stale
// lock over and create it then.
std::optional<LockFileGuard> take_lock_now(const fs::path& lock) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<std::optional<LockFileGuard>> created = try_create_lock_file(lock);
    if (!created) ADD_FAILURE() << created.error().full_text();
    if (!created || *created) return created ? std::move(*created) : std::nullopt;
    if (!remove_stale_lock_file(lock)) break;
  }
  return std::nullopt;
}

// Two processes find the same stale lock. One of them is held at the very
// removal of the stale file while the other (this test) wants the lock: the
// lock that process ends up with must outlive the first one's take-over, so
// that never two hold it at once.
TEST(LockFile, ATakeOverNeverRemovesTheLockAnotherTakerTook) {
  TempDir dir;
  const fs::path lock = dir / ".unicode-registry.lock";
  // The first taker is held at its first removal of anything in the folder;
  // where the file system takes no kernel lock (flock fails with ENOLCK).
  for (const bool kernel_locks : {true, false}) {
    SCOPED_TRACE(kernel_locks ? "with kernel locks" : "without kernel locks");
    write_file(lock, lock_file_line(gone_process_id(), 1));
    age_file(lock, 121s);  // without kernel locks only its age tells
    testing::RemovalPause first(
        [&](const fs::path& removed) { return removed.parent_path() == dir.path(); },
        [&] {
          if (!kernel_locks && !testing::refuse_system_calls({SYS_flock}, ENOLCK)) return 125;
          return remove_stale_lock_file(lock) ? 0 : 1;
        });
    ASSERT_TRUE(first.reached());

    std::optional<LockFileGuard> mine = take_lock_now(lock);
    first.let_go();
    EXPECT_EQ(first.finish(), 0) << "the first taker did not remove the stale lock";
    if (!mine) mine = take_lock_now(lock);
    ASSERT_TRUE(mine);
    if (!fs::exists(lock)) {
      ADD_FAILURE() << "the lock this process took over was removed";
      continue;
    }
    EXPECT_EQ(read_file(lock).rfind("pid=" + std::to_string(::getpid()) + " ", 0), 0u)
        << read_file(lock);
    EXPECT_EQ(lock_file_owner(lock), LockOwner::Alive);
    mine.reset();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0)
        << "the take-over left something behind";
  }
}

// The judge: run in a process namespace of its own as the child of
// AReleaseNeverLetsAJudgeInAnotherProcessNamespaceTakeALiveLock. It makes one
// attempt at the lock named by the first variable below (taking a stale one
// over), reports "held" or "refused" in the file named by the second, and
// holds what it took until a file of that name + ".done" appears.
constexpr const char* kJudgedLockPath = "TALLOWICK_TEST_JUDGED_LOCK";
constexpr const char* kJudgeReportPath = "TALLOWICK_TEST_JUDGE_REPORT";

// One attempt at `lock` (taking a stale one over), reported as "held" or
// "refused" in the file `report`; what was taken is held until a file named
// `report` + ".done" appears. False when that never came.
bool attempt_and_hold(const fs::path& lock, const fs::path& report) {
  std::optional<LockFileGuard> taken = take_lock_now(lock);
  const fs::path part = fs::path(report) += ".part";
  write_file(part, taken ? "held" : "refused");
  fs::rename(part, report);
  return !taken || testing::eventually([&] { return fs::exists(fs::path(report) += ".done"); });
}

// Set (to anything) for a child refused kernel locks, as on a file system
// that takes none: every flock it makes fails with ENOLCK.
constexpr const char* kJudgeRefusedLocks = "TALLOWICK_TEST_JUDGE_REFUSED_LOCKS";

TEST(LockJudgeChild, TakesTheLockOnceAndHoldsIt) {
  const char* lock = std::getenv(kJudgedLockPath);
  const char* report = std::getenv(kJudgeReportPath);
  if (lock == nullptr || report == nullptr) {
    GTEST_SKIP() << "runs only as the child of the tests of judges in another process namespace";
  }
  if (std::getenv(kJudgeRefusedLocks) != nullptr) {
    ASSERT_TRUE(testing::refuse_system_calls({SYS_flock}, ENOLCK));
  }
  EXPECT_TRUE(attempt_and_hold(lock, report));
}

// The judge above, run in a new process namespace (its id there 1, which
// names no process of the test's), with the lock `lock` and the report
// `report`; its output goes beside the report.
std::vector<std::string> judge_in_another_namespace(const fs::path& lock, const fs::path& report) {
  return {"env",
          std::string(kJudgedLockPath) + "=" + lock.string(),
          std::string(kJudgeReportPath) + "=" + report.string(),
          "unshare",
          "--pid",
          "--fork",
          "--kill-child",
          "--mount-proc",
          fs::read_symlink("/proc/self/exe").string(),
          "--gtest_filter=LockJudgeChild.TakesTheLockOnceAndHoldsIt"};
}

// Why a new process namespace cannot be made here, if it cannot.
std::optional<std::string> no_process_namespace() {
  const auto probe = run_process({"unshare", "--pid", "--fork", "--mount-proc", "true"});
  if (probe && probe->success()) return std::nullopt;
  return "a new process namespace cannot be made here (unshare --pid --fork --mount-proc): " +
         (probe ? probe->stderr_text : probe.error().full_text());
}

// A place the tests of judges in other process namespaces run in.
struct Place {
  const char* name;
  std::optional<testing::FuseKind> mount;  // none: the temporary folder as it is
};
const Place kNamespacePlaces[] = {
    {"the temporary folder", std::nullopt},
    {"bindfs", testing::FuseKind::Bindfs},
    {"exFAT through FUSE", testing::FuseKind::Exfat},
};

// Mounts `place` into `fuse` where it is a mount; false (saying why) where
// the mount cannot be made here.
bool mounted(const Place& place, std::optional<testing::FuseTempFolder>& fuse) {
  if (!place.mount) return true;
  fuse.emplace(*place.mount);
  if (!fuse->skip_reason()) return true;
  std::printf("[ not run ] %s: %s\n", place.name, fuse->skip_reason()->c_str());
  return false;
}

// A test of a judge in another process namespace, skipped where none can be
// made, run in each of the places above that can be mounted here.
class LockFileInPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::optional<std::string> why = no_process_namespace()) GTEST_SKIP() << *why;
  }

  // `body` once in each place, with a new folder `dir` there for the lock and
  // a folder `signals` beside the test for what the processes report.
  static void in_each_place(const std::function<void(const Place& place, const fs::path& dir,
                                                     const fs::path& signals)>& body) {
    for (const Place& place : kNamespacePlaces) {
      SCOPED_TRACE(place.name);
      std::optional<testing::FuseTempFolder> fuse;
      if (!mounted(place, fuse)) continue;
      TempDir dir;
      TempDir signals;
      body(place, dir.path(), signals.path());
    }
  }
};

// The child above, holding `lock` and reporting in `report`, in the test's
// own process namespace, or in a new one of its own; refused kernel locks
// where `refused_locks` says so.
std::vector<std::string> lock_child(const fs::path& lock, const fs::path& report,
                                    bool own_namespace, bool refused_locks) {
  std::vector<std::string> args = judge_in_another_namespace(lock, report);
  if (refused_locks) args.insert(args.begin() + 1, std::string(kJudgeRefusedLocks) + "=1");
  if (!own_namespace) {
    const auto unshare = std::find(args.begin(), args.end(), "unshare");
    args.erase(unshare, unshare + 5);
  }
  return args;
}

// Whether a process of the process namespace `ns` still shows here.
bool namespace_has_processes(const std::string& ns) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    const fs::path link = fs::read_symlink(entry.path() / "ns" / "pid", ec);
    if (!ec && link.string() == ns) return true;
  }
  return false;
}

// A holder in another process namespace (a container sharing the folder),
// whose id there (1) names another process here, is looked for in its own
// namespace: alive while it runs there, and gone at once once it is killed
// with its namespace, so its lock is taken over then rather than after its age.
TEST_F(LockFileInPlaces, AHolderInAnotherProcessNamespaceIsGoneAtOnceOnceItIsKilled) {
  in_each_place([](const Place& place, const fs::path& dir, const fs::path& signals) {
    const fs::path lock = dir / ".tallowick-build.lock";
    const fs::path report = signals / "judged";
    testing::BackgroundProgram holder(judge_in_another_namespace(lock, report), {}, {},
                                      signals / "holder");
    ASSERT_TRUE(testing::caught(
        holder, [&] { return fs::exists(report); }, "its attempt"));
    ASSERT_EQ(read_file(report), "held");
    char recorded[256];
    const ssize_t size =
        ::lgetxattr(lock.c_str(), "user.tallowick.pid_namespace", recorded, sizeof(recorded));
    if (size <= 0) {
      std::printf("[ not run ] %s: no extended attributes here\n", place.name);
      return;
    }
    const std::string ns(recorded, static_cast<size_t>(size));
    ASSERT_NE(ns, process_namespace());
    EXPECT_EQ(lock_file_owner(lock), LockOwner::Alive);
    EXPECT_FALSE(take_lock_now(lock)) << "a running holder's lock taken over";

    ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
    holder.wait();
    ASSERT_TRUE(testing::eventually([&] { return !namespace_has_processes(ns); }))
        << "the holder's namespace outlived it";
    EXPECT_EQ(lock_file_owner(lock), LockOwner::Gone);
    std::optional<LockFileGuard> taken = take_lock_now(lock);
    EXPECT_TRUE(taken) << "the lock of a killed holder is kept for its age";
    taken.reset();
    EXPECT_EQ(testing::entry_names(dir), std::vector<std::string>{});
  });
}

// A lock's holder (its maker), by kind, running or killed, and a judge that
// wants the lock: a running holder's lock is never taken; a killed one's is
// taken at once wherever anything shows the holder ended (its kernel lock
// free on that very file, through the view it held it through; its id naming
// no process of its namespace, seen from there), and only once old where
// nothing can (a holder refused kernel locks, or one that held its lock
// through a bindfs view the judge does not look through, in a process
// namespace that does not show where the judge runs). The holder and the
// judge each run in a process namespace of their own, beside each other as
// two containers, but for the first kind, where both run in the test's.
TEST_F(LockFileInPlaces, AHolderIsJudgedEndedOnceAnythingShowsItAndNeverWhileItRuns) {
  struct Kind {
    const char* name;
    bool own_namespaces;  // holder and judge each in a new process namespace
    bool through_bindfs;  // the holder through bindfs, the judge through the folder under it
    bool refused_locks;   // the holder is refused kernel locks
    bool ended_at_once;   // killed, its lock is taken at once (else once old)
  };
  const Kind kinds[] = {
      {"the same namespace", false, false, false, true},
      {"another namespace", true, false, false, true},
      {"a bindfs view", true, true, false, false},
      {"refused kernel locks", true, false, true, false},
  };
  in_each_place([&](const Place& place, const fs::path& dir, const fs::path& signals) {
    for (const Kind& kind : kinds) {
      if (kind.through_bindfs != (place.mount == testing::FuseKind::Bindfs)) continue;
      for (const bool killed : {false, true}) {
        SCOPED_TRACE(std::string(kind.name) + (killed ? ", killed" : ", running"));
        const fs::path name = ".tallowick-manifest.lock.held";
        fs::path held_at = dir / name;
        fs::path judged_at = held_at;
        if (kind.through_bindfs) {
          // The same folder, seen from under the mount.
          const fs::path mount = std::getenv("TMPDIR");
          judged_at = mount.parent_path() / "source" / dir.lexically_relative(mount) / name;
          ASSERT_TRUE(fs::exists(judged_at.parent_path())) << judged_at;
        }
        const fs::path report = signals / (std::string(kind.name) + (killed ? "-k" : "-r"));
        testing::BackgroundProgram holder(
            lock_child(held_at, report, kind.own_namespaces, kind.refused_locks), {}, {},
            fs::path(report) += ".holder");
        ASSERT_TRUE(testing::caught(
            holder, [&] { return fs::exists(report); }, "its attempt"));
        ASSERT_EQ(read_file(report), "held");
        if (killed) {
          std::error_code ec;
          const std::string ns =
              fs::read_symlink("/proc/" + std::to_string(holder.pid()) + "/ns/pid_for_children", ec)
                  .string();
          ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
          holder.wait();
          // Every process of its namespace ended with it.
          ASSERT_TRUE(testing::eventually(
              [&] { return !kind.own_namespaces || !namespace_has_processes(ns); }));
        }
        // The judge's one attempt: "held" or "refused".
        const auto judge = [&](const std::string& round) -> std::string {
          if (!kind.own_namespaces) {
            std::optional<LockFileGuard> taken = take_lock_now(judged_at);
            return taken ? "held" : "refused";
          }
          const fs::path verdict = signals / (std::string(kind.name) + "-" + round);
          testing::BackgroundProgram judging(lock_child(judged_at, verdict, true, false), {}, {},
                                             fs::path(verdict) += ".judge");
          if (!testing::caught(
                  judging, [&] { return fs::exists(verdict); }, "the judge's attempt")) {
            return "no verdict";
          }
          const std::string said = read_file(verdict);
          write_file(fs::path(verdict) += ".done", "");
          EXPECT_EQ(judging.finish().status, 0);
          return said;
        };
        if (!killed) {
          EXPECT_EQ(judge("running"), "refused") << "a running holder's lock taken";
          EXPECT_TRUE(fs::exists(held_at)) << "a running holder's lock removed";
          write_file(fs::path(report) += ".done", "");
          EXPECT_EQ(holder.finish().status, 0);
          EXPECT_EQ(testing::entry_names(dir), std::vector<std::string>{});
          continue;
        }
        if (kind.ended_at_once) {
          EXPECT_EQ(judge("killed"), "held") << "the lock of a killed holder kept";
        } else {
          // Nothing tells the holder ended: its lock is kept until it is old.
          EXPECT_EQ(judge("killed"), "refused");
          age_file(held_at, 121s);
          EXPECT_EQ(judge("killed and old"), "held");
        }
        EXPECT_EQ(testing::entry_names(dir), std::vector<std::string>{});
      }
    }
  });
}

// A holder lets its lock go while a process in another process namespace (a
// container sharing the folder), where the holder's id names no process, wants
// it. The holder is held at the removal its release makes: the judge there
// gets the lock only where its name is free by then, and the lock it got
// stands, still its own, once the release has finished. On a file system that
// keeps a removed file still open as a hidden entry (FUSE), too, where the
// release lets go of the file before its name goes; nothing of either lock is
// left behind.
TEST_F(LockFileInPlaces, AReleaseNeverLetsAJudgeInAnotherProcessNamespaceTakeALiveLock) {
  in_each_place([](const Place&, const fs::path& dir, const fs::path& signals) {
    const fs::path lock = dir / ".unicode-registry.lock";
    const fs::path releasing = signals / "releasing";
    const fs::path report = signals / "judged";
    testing::RemovalPause holder(
        [&](const fs::path& removed) {
          return removed.parent_path() == dir && fs::exists(releasing);
        },
        [&] {
          Result<std::optional<LockFileGuard>> guard = try_create_lock_file(lock);
          if (!guard || !*guard) return 1;
          write_file(releasing, "");
          guard->reset();
          return 0;
        });
    ASSERT_TRUE(holder.reached()) << "the holder's release removed nothing";

    testing::BackgroundProgram judge(judge_in_another_namespace(lock, report), {}, {},
                                     signals / "judge");
    ASSERT_TRUE(testing::caught(
        judge, [&] { return fs::exists(report); }, "its attempt"));
    const std::string judged = read_file(report);
    holder.let_go();
    EXPECT_EQ(holder.finish(), 0);
    if (judged == "held") {
      EXPECT_TRUE(fs::exists(fs::symlink_status(lock))) << "the judge's lock was removed";
      EXPECT_EQ(lock_file_owner(lock), LockOwner::Alive);
      EXPECT_FALSE(take_lock_now(lock)) << "taken by a third process beside the judge";
    } else {
      EXPECT_EQ(judged, "refused");
      EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
    }
    write_file(fs::path(report) += ".done", "");
    const testing::Ran ended = judge.finish();
    EXPECT_EQ(ended.status, 0) << ended.out << ended.err;
    EXPECT_EQ(testing::entry_names(dir), std::vector<std::string>{});
  });
}

// On a FUSE mount (bindfs: no unnamed files, so a lock is made as a hidden
// file of its maker's own and hard-linked into place; each name of a file has
// a kernel lock of its own) a maker has linked its lock into place and not
// yet taken its kernel lock by that name, when a judge in another process
// namespace, where the maker's id names no process and none of the maker's
// namespace shows, wants the lock. Nothing there tells the maker ended (its
// line claims no kernel lock yet): the judge takes nothing over and removes
// nothing, and the maker goes on to hold its lock. Never do both end up
// holding the lock, and nothing of either is left.
TEST(LockFile, AJudgeInAnotherProcessNamespaceNeverRemovesALockItsMakerGoesOnToHold) {
  if (const std::optional<std::string> why = no_process_namespace()) GTEST_SKIP() << *why;
  testing::FuseTempFolder fuse(testing::FuseKind::Bindfs);
  if (fuse.skip_reason()) GTEST_SKIP() << *fuse.skip_reason();
  TempDir dir;
  TempDir signals;
  const fs::path lock = dir / ".unicode-registry.lock";
  const fs::path made = signals / "made";
  const fs::path judged = signals / "judged";
  // The maker is held at its first removal: that of its hidden name, once
  // the lock is linked into place.
  testing::RemovalPause maker(
      [&](const fs::path& removed) { return removed.parent_path() == dir.path(); },
      [&] { return attempt_and_hold(lock, made) ? 0 : 1; });
  ASSERT_TRUE(maker.reached());
  ASSERT_TRUE(fs::exists(lock)) << "the maker is held before its lock is in place";
  // The judge is held at the removal of the lock it judged: by the lock's
  // name, or by a temporary name once the lock's name is free.
  testing::RemovalPause judge(
      [&](const fs::path& removed) {
        return removed == lock || (is_atomic_write_temporary_name(removed.filename().string()) &&
                                   !fs::exists(fs::symlink_status(lock)));
      },
      [&] {
        std::vector<std::string> args = judge_in_another_namespace(lock, judged);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        return 127;
      });
  EXPECT_FALSE(judge.reached()) << "the judge took over the lock of a maker that runs";
  maker.let_go();
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(made); })) << "the maker's attempt";
  judge.let_go();
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(judged); })) << "the judge's attempt";
  const std::string maker_got = read_file(made);
  const std::string judge_got = read_file(judged);
  EXPECT_FALSE(maker_got == "held" && judge_got == "held") << "both hold the lock";
  EXPECT_TRUE(maker_got == "held" || judge_got == "held") << "nobody holds the lock";
  EXPECT_EQ(lock_file_owner(lock), LockOwner::Alive);
  write_file(fs::path(made) += ".done", "");
  write_file(fs::path(judged) += ".done", "");
  EXPECT_EQ(maker.finish(), 0);
  EXPECT_EQ(judge.finish(), 0);
  EXPECT_EQ(testing::entry_names(dir.path()), std::vector<std::string>{});
}

// A holder killed at each step of its release on FUSE, where the release moves
// the lock, still held, to a temporary name of its own before it lets it go:
// what it leaves keeps the lock no longer than a stale lock does (its owner is
// gone, so not at all), and the next lock made in the folder takes it all away
// (on exFAT, which keeps no record of a temporary file's maker, once the
// temporary file is old).
TEST(LockFile, AReleaseKilledBetweenItsStepsLeavesNothingTheNextLockKeeps) {
  struct Mount {
    const char* name;
    testing::FuseKind kind;
  };
  struct Step {
    const char* name;
    std::vector<long> calls;  // the holder is stopped at the first of these, then killed
  };
  const Step steps[] = {
      {"before the move", {SYS_rename, SYS_renameat, SYS_renameat2}},
      {"before the removal", {SYS_unlink, SYS_unlinkat}},
  };
  testing::SkippedMounts skipped;
  for (const Mount& mount :
       {Mount{"bindfs", testing::FuseKind::Bindfs}, Mount{"exFAT", testing::FuseKind::Exfat}}) {
    SCOPED_TRACE(mount.name);
    testing::FuseTempFolder fuse(mount.kind);
    if (skipped.skip(fuse, mount.name)) continue;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      TempDir dir;
      const fs::path lock = dir / ".unicode-registry.lock";
      struct KilledAtEnd {
        pid_t pid;
        ~KilledAtEnd() {
          if (pid <= 0) return;
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      } holder{::fork()};
      if (holder.pid == 0) {
        Result<std::optional<LockFileGuard>> guard = try_create_lock_file(lock);
        if (!guard || !*guard) ::_exit(1);
        if (!testing::trap_system_calls(step.calls, false, stop_self)) ::_exit(125);
        guard->reset();
        ::_exit(0);
      }
      ASSERT_GT(holder.pid, 0);
      int status = 0;
      ASSERT_EQ(::waitpid(holder.pid, &status, WUNTRACED), holder.pid);
      if (!WIFSTOPPED(status)) holder.pid = -1;  // reaped
      ASSERT_TRUE(WIFSTOPPED(status)) << "the holder ended instead: " << status;
      ::kill(holder.pid, SIGKILL);
      ::waitpid(std::exchange(holder.pid, -1), &status, 0);

      testing::InstantWaitClock fake;
      ScopedClock scoped(fake.make());
      Result<LockFileGuard> next = acquire_lock_file(lock, "Unicode registry");
      ASSERT_OK(next);
      EXPECT_EQ(fake.sleeps, 0);
      if (mount.kind == testing::FuseKind::Exfat) {
        next->release();
        for (const std::string& name : testing::entry_names(dir.path())) {
          ASSERT_TRUE(is_atomic_write_temporary_name(name)) << name;
          const fs::path left = dir / name;
          // Both times set: exFAT through FUSE keeps a time that is left as it is.
          const timespec old{::time(nullptr) - 300, 0};
          const timespec times[2] = {old, old};
          ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        next = acquire_lock_file(lock, "Unicode registry");
        ASSERT_OK(next);
      }
      EXPECT_EQ(testing::entry_names(dir.path()),
                std::vector<std::string>{lock.filename().string()});
      next->release();
      EXPECT_EQ(testing::entry_names(dir.path()), std::vector<std::string>{});
    }
  }
  skipped.report(2);
}

// A holder refused kernel locks (as on a file system without them, or one
// that reaches the folder through another mount) is held at the very step of
// its release that takes the lock's name, after its check that the file
// there is its own; meanwhile its lock, past the age, is taken over by this
// process, which takes the lock. Let go, the release leaves the new holder's
// lock where it stands, and nothing of its own behind. On the temporary
// folder, bindfs and exFAT.
TEST(LockFile, AReleaseHeldAfterItsCheckNeverRemovesTheLockOfTheOneWhoTookItOver) {
  struct Mount {
    const char* name;
    std::optional<testing::FuseKind> kind;  // none: the temporary folder as it is
  };
  testing::SkippedMounts skipped;
  for (const Mount& mount :
       {Mount{"the temporary folder", std::nullopt}, Mount{"bindfs", testing::FuseKind::Bindfs},
        Mount{"exFAT", testing::FuseKind::Exfat}}) {
    SCOPED_TRACE(mount.name);
    std::optional<testing::FuseTempFolder> fuse;
    if (mount.kind) {
      fuse.emplace(*mount.kind);
      if (skipped.skip(*fuse, mount.name)) continue;
    }
    TempDir dir;
    const fs::path lock = dir / ".unicode-registry.lock";
    testing::StoppableRun holder(
        [&] {
          Result<LockFileGuard> guard = acquire_lock_file(lock, "Unicode registry");
          if (!guard) return 1;
          guard->release();
          return 0;
        },
        testing::KernelLocks::Refused);
    ASSERT_TRUE(holder.started());
    // The first call that moves the lock's name away or removes it.
    const fs::path named = fs::weakly_canonical(lock);
    ASSERT_TRUE(holder.hold_at(
        [&](const testing::StepStops::Call& call) {
          std::error_code ec;
          return (call.acts & (testing::StepStops::kMove | testing::StepStops::kRemove)) != 0 &&
                 !call.path.empty() && fs::weakly_canonical(call.path, ec) == named && !ec;
        },
        "the release of its lock"));
    age_file(lock, 121s);
    std::optional<LockFileGuard> mine = take_lock_now(lock);
    ASSERT_TRUE(mine) << "the lock past the age was not taken over";

    holder.let_go();
    const testing::Ran released = holder.resume();
    EXPECT_EQ(released.status, 0) << released.err;
    EXPECT_OK(mine->still_held("Unicode registry"));
    ASSERT_TRUE(fs::exists(fs::symlink_status(lock))) << "the new holder's lock was removed";
    EXPECT_EQ(read_file(lock).rfind("pid=" + std::to_string(::getpid()) + " ", 0), 0u)
        << read_file(lock);
    // The stale lock the take-over removed while its holder still had it open
    // stays on FUSE as a hidden entry until the file system hears it closed.
    EXPECT_TRUE(testing::eventually(
        [&] { return testing::removed_open_file_entries(dir.path()).empty(); }));
    EXPECT_EQ(testing::entry_names(dir.path()), std::vector<std::string>{lock.filename().string()});
    mine.reset();
    EXPECT_EQ(testing::entry_names(dir.path()), std::vector<std::string>{});
  }
  skipped.report(2);
}

TEST(LockFile, GuardLeavesALaterHoldersFileAlone) {
  TempDir dir;
  fs::path lock = dir / "x.lock";
  auto guard = acquire_lock_file(lock, "Unicode registry");
  ASSERT_TRUE(guard);
  // Another process judged the lock stale (so at least 120 s later), deleted it
  // and created its own, which may even get the same inode number.
  fs::remove(lock);
  write_file(lock, "pid=999 created_unix_ms=1\n");
  testing::set_file_times(lock, fs::last_write_time(lock) + 121s);
  guard->release();
  EXPECT_EQ(read_file(lock), "pid=999 created_unix_ms=1\n");
}

TEST(LockFile, FailedLineWriteStillHoldsTheLock) {
  TempDir dir;
  fs::path lock = dir / "x.lock";
  Result<LockFileGuard> guard = fail("not taken");
  {
    testing::FileSizeLimit no_bytes(0);
    guard = acquire_lock_file(lock, "Unicode registry");
  }
  ASSERT_OK(guard);
  EXPECT_EQ(read_file(lock), "");
  testing::InstantWaitClock fake;
  ScopedClock scoped(fake.make());
  EXPECT_FALSE(acquire_lock_file(lock, "Unicode registry"));  // held all the same
  guard->release();
  EXPECT_FALSE(fs::exists(lock));
}

TEST(LockFile, MovedGuardReleasesOnce) {
  TempDir dir;
  fs::path lock = dir / "x.lock";
  auto guard = acquire_lock_file(lock, "Unicode registry");
  ASSERT_TRUE(guard);
  LockFileGuard moved = std::move(*guard);
  EXPECT_FALSE(guard->holds());
  EXPECT_TRUE(fs::exists(lock));
  moved = LockFileGuard();
  EXPECT_FALSE(fs::exists(lock));
}

TEST(LockFile, NotReentrant) {
  TempDir dir;
  fs::path lock = dir / "x.lock";
  auto first = acquire_lock_file(lock, "Unicode registry");
  ASSERT_TRUE(first);
  testing::InstantWaitClock fake;
  ScopedClock scoped(fake.make());
  EXPECT_FALSE(acquire_lock_file(lock, "Unicode registry"));
}

TEST(LockFile, AdoptGuardsAFileCreatedByTheCaller) {
  TempDir dir;
  fs::path lock = dir / ".tallowick-build.lock";
  write_file(lock, lock_file_line(1, 2));
  {
    auto guard = LockFileGuard::adopt(lock);
    ASSERT_TRUE(guard);
  }
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(LockFileGuard::adopt(lock));
}

}  // namespace
}  // namespace tallowick
