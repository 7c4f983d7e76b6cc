// The built program's locks where they are hard to keep: a stale lock taken
// over by two processes at the same moment, and a file system that cannot take
// the kernel's locks at all.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "font_build/build_lock.h"
#include "install/font_registration.h"
#include "install/install_paths.h"
#include "platform/advisory_lock.h"
#include "platform/atomic_write.h"
#include "platform/lock_file.h"
#include "project/manifest.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/fuse_mount.h"
#include "support/process_state.h"
#include "support/removal_pause.h"
#include "support/result_matchers.h"
#include "support/run_tallowick.h"
#include "support/system_call_traps.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::gone_process_id;
using testing::Ran;
using testing::read_file;
using testing::run_tallowick;

// A forked child that is killed and reaped when the test leaves its scope,
// however it leaves it.
struct KilledAtEnd {
  pid_t pid;
  ~KilledAtEnd() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// The doctor's repair is held at the very removal of a killed build's stale
// lock while another build takes the project's build lock: that build's lock
// must stay, or a third build would run beside it.
TEST(CliLockFallbacks, RepairNeverRemovesTheLockOfABuildThatTookTheStaleOneOver) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path project = home.work() / "p1";
  const fs::path lock = project / kBuildLockFileName;
  testing::write_file(lock, lock_file_line(gone_process_id(), 1));
  const fs::path outputs = home.root() / "doctor";

  testing::RemovalPause doctor(testing::RemovalPause::named_as(lock), [&] {
    return testing::exec_tallowick({"doctor", "--manifest", "p1/tallowick.toml", "--repair"},
                                   outputs, testing::KernelLocks::Taken);
  });
  ASSERT_TRUE(doctor.reached());
  Result<std::optional<LockFileGuard>> build = try_acquire_build_lock(project);
  ASSERT_OK(build);
  doctor.let_go();
  const Ran repaired = testing::outputs_of_run(doctor.finish(), outputs);
  EXPECT_NE(repaired.out.find("- [Warning/Repaired] stale_project_lock: removed stale project "
                              "lock p1/.tallowick-build.lock\n"),
            std::string::npos)
      << repaired.out << repaired.err;
  if (!*build) build = try_acquire_build_lock(project);
  ASSERT_OK(build);
  ASSERT_TRUE(build->has_value());
  ASSERT_TRUE(fs::exists(lock)) << "the build's lock was removed";
  EXPECT_EQ(read_file(lock).rfind("pid=" + std::to_string(::getpid()) + " ", 0), 0u);
}

// Where flock fails (ENOLCK: an NFS mount whose lock service is down;
// EOPNOTSUPP: some network file systems), edits of the manifest go on at once
// under the lock file that stands for the manifest's lock, and leave nothing.
TEST(CliLockFallbacks, ManifestEditsGoOnWhereTheFileSystemTakesNoKernelLock) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path project = home.work() / "p1";
  const fs::path manifest = project / "tallowick.toml";
  testing::write_picture_png(project / "images" / "g1.png", {"#"}, 1);
  testing::write_picture_png(home.root() / "g2.png", {"#"}, 1);
  struct Case {
    const char* name;
    int error;
    std::vector<std::string> args;
    std::string out;
    std::string in_manifest;
  };
  const Case cases[] = {
      {"configure, ENOLCK",
       ENOLCK,
       {"use-project", "p1", "configure", "glyph", "g1.png", "--threshold", "100"},
       "tallowick: configuration updated\n  manifest: " + manifest.string() + "\n",
       "\"g1.png\" = 100"},
      {"create, EOPNOTSUPP",
       EOPNOTSUPP,
       {"use-project", "p1", "create", "glyph", "--input", (home.root() / "g2.png").string(),
        "--threshold", "90"},
       "tallowick: glyph creation complete\n  project: p1\n  stages:  resolve, import, "
       "configure\n  source:  g2.png\n",
       "\"g2.png\" = 90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path outputs = home.root() / "edit";
    const pid_t child = ::fork();
    if (child == 0) {
      if (!testing::refuse_system_calls({SYS_flock}, c.error)) ::_exit(125);
      ::_exit(testing::exec_tallowick(c.args, outputs, testing::KernelLocks::Taken));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const Ran ran = testing::outputs_of_run(WIFEXITED(status) ? WEXITSTATUS(status) : -1, outputs);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out, c.out);
    EXPECT_NE(read_file(manifest).find(c.in_manifest), std::string::npos) << read_file(manifest);
    EXPECT_FALSE(fs::exists(AdvisoryLock::fallback_lock_path(manifest_lock_path(manifest))));
  }
}

// A process that takes one lock when told to, on a file system where flock
// fails with ENOLCK (unless told it takes kernel locks), and holds it until
// told to let it go or killed.
class LockTaker {
 public:
  // One attempt at the lock: what holds it, or null when another holds it.
  using Take = std::function<Result<std::shared_ptr<void>>()>;

  explicit LockTaker(Take take, testing::KernelLocks locks = testing::KernelLocks::Refused) {
    int to[2];
    int from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      if (locks == testing::KernelLocks::Refused &&
          !testing::refuse_system_calls({SYS_flock}, ENOLCK)) {
        ::_exit(125);
      }
      std::shared_ptr<void> held;
      char command = 0;
      while (::read(to[0], &command, 1) == 1) {
        char answer = 'k';
        if (command == 't') {
          Result<std::shared_ptr<void>> taken = take();
          answer = !taken ? 'e' : *taken ? 'y' : 'n';
          if (taken && *taken) held = std::move(*taken);
        } else {
          held.reset();
        }
        if (::write(from[1], &answer, 1) != 1) break;
      }
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~LockTaker() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LockTaker(const LockTaker&) = delete;
  LockTaker& operator=(const LockTaker&) = delete;

  // 'y': it took the lock (taking a stale one over); 'n': another holds it;
  // 'e': the attempt failed.
  char take() { return ask('t'); }
  void let_go() { EXPECT_EQ(ask('r'), 'k'); }
  pid_t pid() const { return pid_; }

 private:
  char ask(char command) {
    char answer = 0;
    if (::write(to_, &command, 1) != 1 || ::read(from_, &answer, 1) != 1) return '?';
    return answer;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

template <typename Guard>
std::shared_ptr<void> holding(std::optional<Guard> guard) {
  if (!guard) return nullptr;
  return std::make_shared<Guard>(std::move(*guard));
}

// One attempt as acquire_lock_file makes it: create the lock, or take a stale
// one over and create it then.
Result<std::shared_ptr<void>> take_lock_file_once(const fs::path& lock) {
  std::optional<LockFileGuard> created = TRY(try_create_lock_file(lock));
  if (!created && remove_stale_lock_file(lock)) created = TRY(try_create_lock_file(lock));
  return holding(std::move(created));
}

// Each lock of the program, with the file that stands for it where the file
// system takes no kernel lock, and one attempt of a process that wants it.
struct LockCase {
  std::string name;
  fs::path file;
  LockTaker::Take take;
};

std::vector<LockCase> lock_cases(const testing::HermeticHome& home, const fs::path& project) {
  const fs::path manifest_lock = manifest_lock_path(project / "tallowick.toml");
  fs::create_directories(home.managed_dir());
  fs::create_directories(home.user_fonts());
  const fs::path registry = registry_lock_path(home.managed_dir());
  const fs::path install = install_lock_path(home.user_fonts());
  return {
      {"registry", registry, [registry] { return take_lock_file_once(registry); }},
      {"build", project / kBuildLockFileName,
       [project]() -> Result<std::shared_ptr<void>> {
         return holding(TRY(try_acquire_build_lock(project)));
       }},
      {"install", install, [install] { return take_lock_file_once(install); }},
      {"manifest", AdvisoryLock::fallback_lock_path(manifest_lock),
       [manifest_lock]() -> Result<std::shared_ptr<void>> {
         return holding(TRY(AdvisoryLock::try_acquire(manifest_lock, "manifest")));
       }},
  };
}

void age_file(const fs::path& path, std::chrono::seconds age) {
  testing::set_file_times(path, fs::file_time_type::clock::now() - age);
}

std::string owner_line_of(pid_t pid) { return "pid=" + std::to_string(pid) + " "; }

// Where the file system takes no kernel lock, a killed holder's lock is taken
// over by its age. A taker that judged it stale is held at the take-over's
// removal of it; two more processes want the lock meanwhile. The stale lock
// stays at its path until that taker has removed it (so no one takes the lock
// then), and from then on exactly one process holds the lock at a time, its
// file never carried off. A taker that judged it stale and comes late finds a
// live lock there and leaves it.
TEST(CliLockFallbacks, WithoutKernelLocksATakeOverKeepsEveryLaterLockAtItsPath) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path project = home.work() / "p1";
  for (const LockCase& c : lock_cases(home, project)) {
    SCOPED_TRACE(c.name);
    const std::string stale = lock_file_line(gone_process_id(), 1);
    testing::write_file(c.file, stale);
    age_file(c.file, 121s);  // without kernel locks only its age tells
    testing::RemovalPause b(
        [&](const fs::path& removed) { return removed.parent_path() == c.file.parent_path(); },
        [&] {
          if (!testing::refuse_system_calls({SYS_flock}, ENOLCK)) return 125;
          return remove_stale_lock_file(c.file) ? 0 : 1;
        });
    ASSERT_TRUE(b.reached());
    LockTaker a(c.take);
    LockTaker third(c.take);
    EXPECT_EQ(a.take(), 'n') << "taken while another take-over was at work";
    EXPECT_EQ(third.take(), 'n');
    EXPECT_EQ(read_file(c.file), stale);
    b.let_go();
    EXPECT_EQ(b.finish(), 0) << "the held taker did not remove the stale lock";

    EXPECT_EQ(a.take(), 'y');
    EXPECT_EQ(third.take(), 'n');
    EXPECT_EQ(read_file(c.file).rfind(owner_line_of(a.pid()), 0), 0u) << read_file(c.file);
    EXPECT_FALSE(fs::exists(take_over_lock_path(c.file)));
    a.let_go();
    EXPECT_EQ(third.take(), 'y');
    EXPECT_EQ(read_file(c.file).rfind(owner_line_of(third.pid()), 0), 0u) << read_file(c.file);
    third.let_go();
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.file)));

    // The same taker held between its judgement and its take-over: another
    // takes the stale lock over and holds it, a third wants it; the late
    // take-over leaves the new lock where it is.
    testing::write_file(c.file, stale);
    age_file(c.file, 121s);
    int judged[2];
    int go[2];
    ASSERT_EQ(::pipe(judged), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t late = ::fork();
    if (late == 0) {
      if (!testing::refuse_system_calls({SYS_flock}, ENOLCK)) ::_exit(125);
      const std::optional<LockFileGuard::Identity> found = judge_stale_lock(c.file);
      char byte = found ? 'j' : 'n';
      if (::write(judged[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(126);
      const Result<bool> removed = remove_stale_lock(c.file, *found);
      ::_exit(!removed ? 2 : *removed ? 1 : 0);
    }
    char byte = 0;
    ASSERT_EQ(::read(judged[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'j');
    EXPECT_EQ(a.take(), 'y');
    EXPECT_EQ(third.take(), 'n');
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(late, &status, 0), late);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the late take-over removed "
                                                                  "a lock made after its judgement";
    for (int fd : {judged[0], judged[1], go[0], go[1]}) ::close(fd);
    EXPECT_EQ(read_file(c.file).rfind(owner_line_of(a.pid()), 0), 0u) << read_file(c.file);
    EXPECT_EQ(third.take(), 'n');
    a.let_go();
  }
}

// A taker killed in the middle of its take-over leaves the lock file that
// serialises take-overs; that is taken over in turn once it is stale itself,
// so the lock is blocked for a while, never for good.
TEST(CliLockFallbacks, WithoutKernelLocksATakerKilledAtWorkBlocksTheLockOnlyForAWhile) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path project = home.work() / "p1";
  for (const LockCase& c : lock_cases(home, project)) {
    SCOPED_TRACE(c.name);
    testing::write_file(c.file, lock_file_line(gone_process_id(), 1));
    age_file(c.file, 121s);
    // What a taker killed at work leaves: the lock file of its turn.
    testing::write_file(take_over_lock_path(c.file), lock_file_line(gone_process_id(), 1));
    ASSERT_TRUE(fs::exists(take_over_lock_path(c.file)));
    LockTaker next(c.take);
    EXPECT_EQ(next.take(), 'n');
    age_file(take_over_lock_path(c.file), 121s);
    EXPECT_EQ(next.take(), 'y');
    EXPECT_EQ(read_file(c.file).rfind(owner_line_of(next.pid()), 0), 0u) << read_file(c.file);
    next.let_go();
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.file)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(take_over_lock_path(c.file))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(take_over_lock_path(take_over_lock_path(c.file)))));
  }
}

// Stops the process at the second call it makes of the trapped system call.
void stop_at_second_call(int) {
  static int calls = 0;
  if (++calls == 2) ::raise(SIGSTOP);
}

// Where the file system takes no kernel lock, a taker paused inside its
// take-over (its companion made, the stale lock about to go) for longer than
// the age limit has its companion taken over by another taker, which is held
// at its own removal of the same stale lock. Going on, the paused taker must
// remove nothing, since the stale lock is the other's to remove now: else the
// other's removal would meet a lock a third process took in between.
TEST(CliLockFallbacks, WithoutKernelLocksATakerPausedInItsTakeOverRemovesNothingOnceOvertaken) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path project = home.work() / "p1";
  for (const LockCase& c : lock_cases(home, project)) {
    SCOPED_TRACE(c.name);
    testing::write_file(c.file, lock_file_line(gone_process_id(), 1));
    age_file(c.file, 121s);
    // Stopped at its second flock: the first is its companion's, as it takes
    // its turn; the second the stale file's, right before the removal.
    KilledAtEnd paused{::fork()};
    if (paused.pid == 0) {
      if (!testing::refuse_system_calls({SYS_flock}, ENOLCK)) ::_exit(125);
      const std::optional<LockFileGuard::Identity> judged = judge_stale_lock(c.file);
      if (!judged) ::_exit(124);
      if (!testing::trap_system_calls({SYS_flock}, false, stop_at_second_call)) ::_exit(123);
      const Result<bool> removed = remove_stale_lock(c.file, *judged);
      ::_exit(!removed ? 2 : *removed ? 1 : 0);
    }
    ASSERT_GT(paused.pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(paused.pid, &status, WUNTRACED), paused.pid);
    if (!WIFSTOPPED(status)) paused.pid = -1;  // reaped
    ASSERT_TRUE(WIFSTOPPED(status)) << "the taker ended instead: " << status;
    age_file(take_over_lock_path(c.file), 121s);  // the pause outlasts the age limit

    testing::RemovalPause other(testing::RemovalPause::named_as(c.file), [&] {
      if (!testing::refuse_system_calls({SYS_flock}, ENOLCK)) return 125;
      return remove_stale_lock_file(c.file) ? 0 : 1;
    });
    ASSERT_TRUE(other.reached());
    ::kill(paused.pid, SIGCONT);
    ASSERT_GT(::waitpid(std::exchange(paused.pid, -1), &status, 0), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the paused taker removed the stale lock in another's turn: " << status;
    LockTaker third(c.take);
    EXPECT_EQ(third.take(), 'n') << "taken while another take-over was at work";
    other.let_go();
    EXPECT_EQ(other.finish(), 0) << "the other taker did not remove the stale lock";
    EXPECT_EQ(third.take(), 'y');
    if (!fs::exists(c.file)) {
      ADD_FAILURE() << "the lock the third process took was removed";
      continue;
    }
    EXPECT_EQ(read_file(c.file).rfind(owner_line_of(third.pid()), 0), 0u) << read_file(c.file);
    third.let_go();
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.file)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(take_over_lock_path(c.file))));
  }
}

// Where the file system takes no kernel lock, a lock held longer than the age
// limit (its time set back here) is kept fresh by its live holder, and so never
// taken over.
TEST(CliLockFallbacks, WithoutKernelLocksALiveHoldersLockNeverAgesOut) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path project = home.work() / "p1";
  for (const LockCase& c : lock_cases(home, project)) {
    SCOPED_TRACE(c.name);
    LockTaker holder(c.take);
    ASSERT_EQ(holder.take(), 'y');
    age_file(c.file, 500s);
    ASSERT_TRUE(testing::eventually([&] {
      std::error_code ec;
      const auto modified = fs::last_write_time(c.file, ec);
      return !ec && fs::file_time_type::clock::now() - modified < kLockStaleAfter;
    })) << "the holder never kept its lock's time fresh";
    LockTaker later(c.take);
    EXPECT_EQ(later.take(), 'n');
    EXPECT_EQ(read_file(c.file).rfind(owner_line_of(holder.pid()), 0), 0u) << read_file(c.file);
    holder.let_go();
    EXPECT_EQ(later.take(), 'y');
    later.let_go();
  }
}

// A project with one picture, the locks a stale entry can stand at, and the
// commands that take them.
struct LockPaths {
  fs::path project;
  fs::path build_lock;
  fs::path registry_lock;
  fs::path install_lock;
  fs::path manifest_lock;
  std::vector<std::string> build{"use-project", "p1", "build"};
  std::vector<std::string> repair{"doctor", "--manifest", "p1/tallowick.toml", "--repair"};
};

LockPaths project_with_a_picture(const testing::HermeticHome& home) {
  EXPECT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path project = home.work() / "p1";
  testing::write_picture_png(project / "images" / "g1.png", {"#"}, 1);
  return {project, project / kBuildLockFileName, registry_lock_path(home.managed_dir()),
          install_lock_path(home.user_fonts()),
          AdvisoryLock::fallback_lock_path(manifest_lock_path(project / "tallowick.toml"))};
}

// An entry the program never makes, and how a test makes it.
struct ForeignEntry {
  const char* name;
  const char* id;  // the test's name
  std::function<void(const fs::path& at, const fs::path& project)> make;
};

const ForeignEntry kForeignEntries[] = {
    {"link to a file", "LinkToAFile",
     [](const fs::path& at, const fs::path& project) {
       fs::create_symlink(project / "tallowick.toml", at);
     }},
    {"FIFO", "Fifo",
     [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    {"empty folder", "EmptyFolder",
     [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
};

// One kind of entry at every lock's path in turn: each runs the program six
// times, so each kind is a test of its own.
class AStaleEntryTheProgramNeverMakes : public ::testing::TestWithParam<ForeignEntry> {};

// An entry at a lock's path that the program never makes (a link, a FIFO, an
// empty folder) is taken over once it is stale by its own time, as a stale
// lock is: removed by its own name (a link is never followed) and the command
// goes on, whichever lock it stands for, and the doctor's repair removes it as
// a stale lock. Only a folder with entries in it, which no take-over removes,
// makes the command fail naming it (the tests below).
TEST_P(AStaleEntryTheProgramNeverMakes, AtALockPathIsTakenOver) {
  const ForeignEntry& entry = GetParam();
  testing::HermeticHome home;
  const LockPaths paths = project_with_a_picture(home);
  const fs::path& project = paths.project;
  struct Lock {
    const char* name;
    fs::path path;
    std::vector<std::string> args;
    testing::KernelLocks locks;
    std::string out;  // a line the command prints, or "" for none in particular
  };
  const Lock locks[] = {
      {"build lock, build", paths.build_lock, paths.build, testing::KernelLocks::Taken, ""},
      {"registry lock, build", paths.registry_lock, paths.build, testing::KernelLocks::Taken, ""},
      {"install lock, uninstall-all-fonts",
       paths.install_lock,
       {"uninstall-all-fonts"},
       testing::KernelLocks::Taken,
       ""},
      {"manifest lock without kernel locks, configure",
       paths.manifest_lock,
       {"use-project", "p1", "configure", "glyph", "g1.png", "--threshold", "100"},
       testing::KernelLocks::Refused,
       ""},
      {"build lock, doctor --repair", paths.build_lock, paths.repair, testing::KernelLocks::Taken,
       "- [Warning/Repaired] stale_project_lock: removed stale project lock "
       "p1/.tallowick-build.lock\n"},
      {"registry lock, doctor --repair", paths.registry_lock, paths.repair,
       testing::KernelLocks::Taken,
       "- [Warning/Repaired] stale_global_lock: removed stale global lock file " +
           paths.registry_lock.string() + "\n"},
  };
  for (const Lock& lock : locks) {
    SCOPED_TRACE(std::string(lock.name) + ", " + entry.name);
    fs::create_directories(home.managed_dir());
    fs::create_directories(home.user_fonts());
    entry.make(lock.path, project);
    const timespec old[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, lock.path.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    const Ran ran = testing::run_tallowick_in_child(lock.args, lock.locks);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find(lock.out), std::string::npos) << ran.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock.path)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(take_over_lock_path(lock.path))));
    EXPECT_TRUE(fs::is_regular_file(project / "tallowick.toml")) << "a link was followed";
    std::error_code ec;
    fs::remove_all(lock.path, ec);
  }
}

INSTANTIATE_TEST_SUITE_P(CliLockFallbacks, AStaleEntryTheProgramNeverMakes,
                         ::testing::ValuesIn(kForeignEntries),
                         [](const ::testing::TestParamInfo<ForeignEntry>& row) {
                           return std::string(row.param.id);
                         });

// A folder with entries at a lock's path stays, and the command says to
// remove it.
TEST(CliLockFallbacks, AFolderWithEntriesAtALockPathStaysAndIsNamed) {
  testing::HermeticHome home;
  const LockPaths paths = project_with_a_picture(home);
  // Where the build has made it before.
  fs::create_directories(home.managed_dir());
  struct Refused {
    fs::path lock;
    std::string label;
  };
  for (const Refused& c :
       {Refused{paths.build_lock, "build"}, Refused{paths.registry_lock, "Unicode registry"}}) {
    SCOPED_TRACE(c.label);
    fs::create_directories(c.lock / "inside");
    const timespec old[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, c.lock.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    const Ran ran = run_tallowick(paths.build);
    EXPECT_NE(ran.status, 0);
    EXPECT_NE(ran.err.find("failed to create " + c.label + " lock " + c.lock.string() +
                           ": not a lock file of this program; remove it"),
              std::string::npos)
        << ran.out << ran.err;
    EXPECT_TRUE(fs::is_directory(c.lock / "inside"));
    fs::remove_all(c.lock);
    EXPECT_EQ(run_tallowick(paths.build).status, 0);
  }
}

// So does one at the companion a stale lock's take-over needs: the command
// names it at once and never says that another process holds the lock.
TEST(CliLockFallbacks, AFolderWithEntriesAtATakeOversCompanionIsNamedAtOnce) {
  testing::HermeticHome home;
  const LockPaths paths = project_with_a_picture(home);
  // Where the build has made it before.
  fs::create_directories(home.managed_dir());
  struct InTheWay {
    fs::path lock;
    std::string label;
    std::vector<std::string> args;
  };
  for (const InTheWay& c :
       {InTheWay{paths.build_lock, "build", paths.build},
        InTheWay{paths.build_lock, "build", {"delete-project", "p1"}},
        InTheWay{paths.registry_lock, "Unicode registry", paths.build},
        InTheWay{paths.registry_lock, "Unicode registry", {"uninstall-all-fonts"}}}) {
    SCOPED_TRACE(c.label + ", " + c.args.front());
    const fs::path companion = take_over_lock_path(c.lock);
    testing::write_file(c.lock, lock_file_line(gone_process_id(), 1));
    fs::create_directories(companion / "inside");
    const timespec old[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, c.lock.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, companion.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    const Ran ran = run_tallowick(c.args);
    EXPECT_NE(ran.status, 0);
    EXPECT_EQ(ran.err, "failed to create " + c.label + " lock " + c.lock.string() + ": " +
                           companion.string() + ": not a lock file of this program; remove it\n")
        << ran.out;
    EXPECT_TRUE(fs::is_directory(companion / "inside"));
    EXPECT_TRUE(fs::is_directory(paths.project));
    fs::remove_all(companion);
    fs::remove(c.lock);
  }
}

// A lock whose holder was killed, behind the companions of three takers killed
// in turn during their take-overs, is taken over by the next command that
// wants it, with kernel locks (their owners are gone) and without (all of it
// old), and nothing of it is left. (Deeper chains: see
// LockFile.CompanionsOfKilledTakersAtAnyDepthAreTakenOver.) Each kernel lock
// mode runs the program five times: each is a test of its own.
class CompanionsOfKilledTakers : public ::testing::TestWithParam<testing::KernelLocks> {};

TEST_P(CompanionsOfKilledTakers, AreTakenOverByTheNextCommand) {
  const testing::KernelLocks locks = GetParam();
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path project = home.work() / "p1";
  testing::write_picture_png(project / "images" / "g1.png", {"#"}, 1);
  const fs::path build_lock = project / kBuildLockFileName;
  const fs::path registry_lock = registry_lock_path(home.managed_dir());
  const std::vector<std::string> build{"use-project", "p1", "build"};
  const std::vector<std::string> repair{"doctor", "--manifest", "p1/tallowick.toml", "--repair"};
  struct Case {
    const char* name;
    fs::path lock;
    std::vector<std::string> args;
    std::string out;  // a line the command prints, or "" for none in particular
  };
  const Case cases[] = {
      {"build, its build lock", build_lock, build, ""},
      {"build, the registry lock", registry_lock, build, ""},
      {"uninstall-all-fonts, the registry lock", registry_lock, {"uninstall-all-fonts"}, ""},
      {"doctor --repair, the registry lock", registry_lock, repair,
       "- [Warning/Repaired] stale_global_lock: removed stale global lock file " +
           registry_lock.string() + "\n"},
      {"doctor --repair, the build lock", build_lock, repair,
       "- [Warning/Repaired] stale_project_lock: removed stale project lock "
       "p1/.tallowick-build.lock\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format(
        "{}, {}", c.name,
        locks == testing::KernelLocks::Taken ? "with kernel locks" : "without kernel locks"));
    fs::create_directories(home.managed_dir());
    std::vector<fs::path> left{c.lock};
    while (left.size() <= 3) left.push_back(take_over_lock_path(left.back()));
    for (const fs::path& file : left) {
      testing::write_file(file, lock_file_line(gone_process_id(), 1));
      age_file(file, 700s);  // without kernel locks only their age tells
    }
    const Ran ran = testing::run_tallowick_in_child(c.args, locks);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find(c.out), std::string::npos) << ran.out;
    for (const fs::path& file : left) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CliLockFallbacks, CompanionsOfKilledTakers,
                         ::testing::Values(testing::KernelLocks::Taken,
                                           testing::KernelLocks::Refused),
                         [](const ::testing::TestParamInfo<testing::KernelLocks>& row) {
                           return std::string(row.param == testing::KernelLocks::Taken
                                                  ? "WithKernelLocks"
                                                  : "WithoutKernelLocks");
                         });

void stop_self(int) { ::raise(SIGSTOP); }

// On a file system without unnamed files (a FUSE mount), a lock takes its name
// only with its owner line in it. A creator stopped as it writes the line has
// made no lock, only a hidden file of its own; killed there, it leaves no lock
// in anyone's way, and its hidden file goes with the next lock made in that
// folder. A build there leaves nothing of its locks either.
TEST(CliLockFallbacks, WithoutUnnamedFilesAKilledCreatorLeavesNoLock) {
  testing::FuseTempFolder fuse;
  if (fuse.skip_reason()) GTEST_SKIP() << *fuse.skip_reason();
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path project = home.work() / "p1";
  testing::write_picture_png(project / "images" / "g1.png", {"#"}, 1);
  const std::vector<std::string> before = testing::entry_names(project);
  const fs::path lock = project / kBuildLockFileName;
  KilledAtEnd creator{::fork()};
  if (creator.pid == 0) {
    if (!testing::trap_system_calls({SYS_write}, true, stop_self)) ::_exit(125);
    ::_exit(try_create_lock_file(lock) ? 0 : 1);
  }
  ASSERT_GT(creator.pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(creator.pid, &status, WUNTRACED), creator.pid);
  if (!WIFSTOPPED(status)) creator.pid = -1;  // reaped
  ASSERT_TRUE(WIFSTOPPED(status)) << "the creator ended instead: " << status;
  EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
  ::kill(creator.pid, SIGKILL);
  ::waitpid(std::exchange(creator.pid, -1), &status, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));

  const Ran built = run_tallowick({"use-project", "p1", "build"});
  EXPECT_EQ(built.status, 0) << built.out << built.err;
  std::vector<std::string> after = testing::entry_names(project);
  std::erase(after, "output");
  std::erase(after, "tallowick.lock");
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(take_over_lock_path(lock))));
}

// The names in `dir` and below that the program's own things must never leave
// behind: a hidden entry of a removed file still open (".fuse_hidden…",
// ".nfs…") and the temporary files of its writes.
std::vector<std::string> hidden_leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".fuse_hidden") || name.starts_with(".nfs") ||
        is_atomic_write_temporary_name(name)) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

// A project on a USB stick or an SD card (exFAT through FUSE: neither unnamed
// files, nor hard links, nor a no-replace rename) or on a FUSE mount (bindfs: a removed file still
// open stays as a hidden entry until closed) is built, its font installed, every font uninstalled
// again and the project deleted; every lock is made, and none leaves a name that a listing of the
// program's own then stops at.
struct Mount {
  const char* name;
  testing::FuseKind kind;
};
// Each mount is a test of its own.
class CommandsFinishOnFileSystems : public ::testing::TestWithParam<Mount> {};

TEST_P(CommandsFinishOnFileSystems, WithoutUnnamedFilesOrHardLinks) {
  const Mount& mount = GetParam();
  {
    SCOPED_TRACE(mount.name);
    // Off the mount: exFAT keeps no file modes.
    testing::FakePrograms fakes;
    fakes.add("fc-cache");
    testing::FuseTempFolder fuse(mount.kind);
    if (fuse.skip_reason()) GTEST_SKIP() << mount.name << ": " << *fuse.skip_reason();
    testing::HermeticHome home;
    ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
    const fs::path project = home.work() / "p1";
    testing::write_picture_png(project / "images" / "g1.png", {"#"}, 1);
    const Result<fs::path> conf = fontconfig_conf_path();
    ASSERT_TRUE(conf);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"use-project", "p1", "build"},
          std::vector<std::string>{"use-project", "p1", "install-font"},
          std::vector<std::string>{"uninstall-all-fonts"}}) {
      const Ran ran = run_tallowick(args);
      EXPECT_EQ(ran.status, 0) << args.back() << ": " << ran.out << ran.err;
      EXPECT_EQ(ran.err, "") << args.back();
      EXPECT_EQ(hidden_leftovers(home.root()), std::vector<std::string>{}) << args.back();
      if (args.back() == "install-font") {
        EXPECT_EQ(testing::read_file_that_may_go(*conf),
                  std::optional<std::string>(render_fontconfig_conf({"P1"})));
      }
    }
    // Every font gone: the fontconfig file, which names none, and the managed
    // folder with it.
    EXPECT_FALSE(fs::exists(*conf));
    EXPECT_FALSE(fs::exists(home.managed_dir()));
    const Ran deleted = run_tallowick({"delete-project", "p1"});
    EXPECT_EQ(deleted.status, 0) << deleted.out << deleted.err;
    EXPECT_FALSE(fs::exists(project));
    EXPECT_EQ(hidden_leftovers(home.root()), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(CliLockFallbacks, CommandsFinishOnFileSystems,
                         ::testing::Values(Mount{"exFAT", testing::FuseKind::Exfat},
                                           Mount{"bindfs", testing::FuseKind::Bindfs}),
                         [](const ::testing::TestParamInfo<Mount>& row) {
                           return std::string(
                               row.param.kind == testing::FuseKind::Exfat ? "Exfat" : "Bindfs");
                         });

// A lock maker killed on exFAT through FUSE (neither unnamed files, nor hard
// links, nor a no-replace rename, nor extended attributes to record a maker
// in) right after it made the hidden file that its lock's line goes into
// first leaves that file in the user's fonts folder, where the install lock
// lives and nothing else is written. Once it is old (nothing tells its maker
// gone before: a maker refused kernel locks leaves its file's lock free while
// it runs), the next command that makes a lock there, or the doctor's repair,
// removes it.
TEST(CliLockFallbacks, AKilledLockMakersHiddenFileInTheFontsFolderIsSwept) {
  // Off the mount: exFAT keeps no file modes.
  testing::FakePrograms fakes;
  fakes.add("fc-cache");
  testing::FuseTempFolder fuse(testing::FuseKind::Exfat);
  if (fuse.skip_reason()) GTEST_SKIP() << *fuse.skip_reason();
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  testing::write_picture_png(home.work() / "p1" / "images" / "g1.png", {"#"}, 1);
  fs::create_directories(home.user_fonts());
  const fs::path lock = install_lock_path(home.user_fonts());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"use-project", "p1", "install-font"},
        std::vector<std::string>{"uninstall-all-fonts"},
        std::vector<std::string>{"doctor", "--repair"}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    KilledAtEnd maker{::fork()};
    if (maker.pid == 0) {
      if (!testing::trap_system_calls({SYS_write}, true, stop_self)) ::_exit(125);
      ::_exit(try_create_lock_file(lock) ? 0 : 1);
    }
    ASSERT_GT(maker.pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(maker.pid, &status, WUNTRACED), maker.pid);
    if (!WIFSTOPPED(status)) maker.pid = -1;  // reaped
    ASSERT_TRUE(WIFSTOPPED(status)) << "the maker ended instead: " << status;
    ::kill(maker.pid, SIGKILL);
    ::waitpid(std::exchange(maker.pid, -1), &status, 0);
    ASSERT_EQ(hidden_leftovers(home.user_fonts()).size(), 1u) << "the maker's hidden file";
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
    // Both times set: exFAT through FUSE keeps a time that is left as it is.
    const timespec old{::time(nullptr) - 300, 0};
    const timespec times[2] = {old, old};
    const fs::path left = hidden_leftovers(home.user_fonts()).front();
    ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

    const Ran ran = run_tallowick(args);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(hidden_leftovers(home.user_fonts()), std::vector<std::string>{});
  }
}

// With an entry at a project's build lock that no build makes (a link, a FIFO,
// an empty folder), young, and no process holding it, deleting the project
// names that entry as a waiting build does, and says nothing of a build. The
// project stays.
TEST(CliLockFallbacks, ADeletionNamesWhatStandsAtTheBuildLockWhereNoBuildHoldsIt) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path project = home.work() / "p1";
  const fs::path lock = project / kBuildLockFileName;
  struct Entry {
    const char* name;
    std::function<void()> make;
  };
  const Entry entries[] = {
      {"link", [&] { fs::create_symlink(project / "tallowick.toml", lock); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"empty folder", [&] { fs::create_directory(lock); }},
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    entry.make();
    const Ran ran = run_tallowick({"delete-project", "p1"});
    EXPECT_EQ(ran.status, 1) << ran.out;
    EXPECT_EQ(ran.err, "failed to create build lock " + lock.string() + ": " + lock.string() +
                           ": not a lock file of this program; it is taken over once stale\n");
    EXPECT_TRUE(fs::is_regular_file(project / "tallowick.toml"));
    std::error_code ec;
    fs::remove_all(lock, ec);
  }
}

}  // namespace
}  // namespace tallowick
