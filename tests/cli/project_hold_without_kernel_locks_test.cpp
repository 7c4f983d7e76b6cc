// The project hold where the file system takes no kernel lock: an import
// writing into a project keeps a deletion off it, on a local file system and
// through FUSE (bindfs, exFAT), and says what runs; a deletion under way keeps
// an import out; and what a killed import leaves blocks no longer than a stale
// lock does.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/lock_file.h"
#include "project/project_hold.h"
#include "support/eventually.h"
#include "support/font_build_fixtures.h"
#include "support/fuse_mount.h"
#include "support/removal_pause.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::entry_names;
using testing::KernelLocks;
using testing::Ran;
using testing::run_tallowick;

// Where a test's project lives: a local folder, or one on a FUSE mount.
struct Mount {
  const char* name;
  std::optional<testing::FuseKind> fuse;
};

std::string mount_name(const ::testing::TestParamInfo<Mount>& info) { return info.param.name; }
void PrintTo(const Mount& mount, std::ostream* out) { *out << mount.name; }

// The names in `dir` of the project hold's own lock files.
std::vector<std::string> hold_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const std::string& name : entry_names(dir)) {
    if (name.starts_with(".tallowick-hold")) names.push_back(name);
  }
  return names;
}

// The process id in the name of the lock file by which a writer of `work`
// holds the project in `project`, or "" when there is none.
std::string holder_pid(const fs::path& project, const std::string& work) {
  const std::string prefix = ".tallowick-hold-" + work + "-";
  for (const std::string& name : hold_files(project)) {
    if (!name.starts_with(prefix)) continue;
    const std::string rest = name.substr(prefix.size());
    return rest.substr(0, rest.find('-'));
  }
  return "";
}

// A project "alpha" with one picture, and a picture to import into it, on the
// mount of the test's row; the built program runs without kernel locks.
class ProjectHoldWithoutKernelLocks : public ::testing::TestWithParam<Mount> {
 protected:
  void SetUp() override {
    if (GetParam().fuse) {
      fuse_.emplace(*GetParam().fuse);
      if (fuse_->skip_reason()) GTEST_SKIP() << *fuse_->skip_reason();
    }
    home_.emplace();
    ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
    project_ = fs::canonical(home_->work() / "alpha");
    testing::write_picture_png(project_ / "images" / "first.png", {"#"}, 1);
    input_ = home_->root() / "second.png";
    testing::write_picture_png(input_, {"#"}, 1);
  }
  std::vector<std::string> import_args() const {
    return {"use-project", "alpha", "create", "glyph", "--input", input_.string()};
  }
  // The import started without kernel locks, held at its look at the
  // picture to import: by then it holds the project and has read its manifest.
  void start_held_import() {
    import_.emplace(testing::RemovalPause::AtLook{}, testing::RemovalPause::named_as(input_), [&] {
      return testing::exec_tallowick(import_args(), home_->root() / "import", KernelLocks::Refused);
    });
  }
  Ran import_outputs(int status) const {
    return testing::outputs_of_run(status, home_->root() / "import");
  }

  std::optional<testing::FuseTempFolder> fuse_;
  std::optional<testing::HermeticHome> home_;
  fs::path project_;
  fs::path input_;
  std::optional<testing::RemovalPause> import_;
};

// While an import writes into the project, deleting it is refused and says
// that an import runs; let go, the import records its picture in the project,
// which keeps everything, and leaves no lock file of its own behind.
TEST_P(ProjectHoldWithoutKernelLocks, ADeletionIsRefusedWhileAnImportWritesIntoTheProject) {
  start_held_import();
  ASSERT_TRUE(import_->reached());

  const Ran refused =
      testing::run_tallowick_in_child({"delete-project", "alpha"}, KernelLocks::Refused);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "an import into this project is running (process " +
                             holder_pid(project_, "import") +
                             "); wait before deleting a project\n");
  EXPECT_TRUE(fs::is_regular_file(project_ / "tallowick.toml"));

  import_->let_go();
  const Ran imported = import_outputs(import_->finish());
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "");
  EXPECT_EQ(entry_names(project_ / "images"),
            (std::vector<std::string>{"first.png", "second.png"}));
  EXPECT_NE(testing::read_file(project_ / "tallowick.toml").find("second.png"), std::string::npos);
  EXPECT_EQ(hold_files(project_), std::vector<std::string>{});
}

// An import killed while it holds the project leaves its lock file, which
// keeps a deletion off no longer than a stale lock does: once past the age,
// the deletion takes it over and deletes the whole project.
TEST_P(ProjectHoldWithoutKernelLocks, AKilledImportBlocksADeletionNoLongerThanAStaleLock) {
  start_held_import();
  ASSERT_TRUE(import_->reached());
  import_->kill_held();
  (void)import_->finish();
  const std::vector<std::string> left = hold_files(project_);
  ASSERT_FALSE(left.empty());
  for (const std::string& name : left) {
    testing::set_file_times(project_ / name, fs::file_time_type::clock::now() - 121s);
  }

  const Ran deleted =
      testing::run_tallowick_in_child({"delete-project", "alpha"}, KernelLocks::Refused);
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "");
  EXPECT_EQ(entry_names(home_->work()), std::vector<std::string>{});
}

// What a writer killed while it holds the project leaves (its lock files,
// its manifest lock's lock file, the gate) keeps no other command waiting:
// their recorded process is gone, so each is taken over at once. exFAT keeps
// no record of the process namespace a lock was made in, where a gone id
// tells nothing: there the age decides (see the test above).
constexpr const char* kNoMakerNamespaceOnExfat =
    "exFAT keeps no extended attributes, so no lock there records its maker's process namespace "
    "and a killed holder's locks go by their age";
// The commands that follow a killed writer, each run without kernel locks:
// another import, an edit of the manifest, the deletion; all go through at
// once, and the deletion leaves nothing of the project.
void later_commands_go_through(const fs::path& work, const fs::path& input) {
  const Ran imported = testing::run_tallowick_in_child(
      {"use-project", "alpha", "create", "glyph", "--input", input.string()}, KernelLocks::Refused);
  EXPECT_EQ(imported.status, 0) << imported.err;
  const Ran configured = testing::run_tallowick_in_child(
      {"use-project", "alpha", "configure", "glyph", "first.png", "--threshold", "100"},
      KernelLocks::Refused);
  EXPECT_EQ(configured.status, 0) << configured.err;
  EXPECT_EQ(configured.err, "");
  const Ran deleted =
      testing::run_tallowick_in_child({"delete-project", "alpha"}, KernelLocks::Refused);
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "");
  EXPECT_EQ(entry_names(work), std::vector<std::string>{});
}

// An import killed while it holds the project and its manifest lock.
TEST_P(ProjectHoldWithoutKernelLocks, AnImportKilledWhileItHoldsTheProjectIsTakenOverAtOnce) {
  if (GetParam().fuse == testing::FuseKind::Exfat) GTEST_SKIP() << kNoMakerNamespaceOnExfat;
  start_held_import();
  ASSERT_TRUE(import_->reached());
  import_->kill_held();
  (void)import_->finish();
  const std::vector<std::string> left = hold_files(project_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".tallowick-hold-import-")) << left[0];
  EXPECT_TRUE(fs::is_regular_file(project_ / ".tallowick-manifest.lock.held"));
  later_commands_go_through(home_->work(), input_);
}

// A writer killed right after it made the gate, before its own lock file.
TEST_P(ProjectHoldWithoutKernelLocks, AWriterKilledHoldingTheGateIsTakenOverAtOnce) {
  if (GetParam().fuse == testing::FuseKind::Exfat) GTEST_SKIP() << kNoMakerNamespaceOnExfat;
  // The first file it makes once the gate stands: its own lock file.
  import_.emplace(
      testing::RemovalPause::AtMaking{},
      [gate = project_ / kProjectHoldGateName](const fs::path&) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(gate, ec));
      },
      [&] {
        return testing::exec_tallowick(import_args(), home_->root() / "import",
                                       KernelLocks::Refused);
      });
  ASSERT_TRUE(import_->reached());
  import_->kill_held();
  (void)import_->finish();
  ASSERT_EQ(hold_files(project_), std::vector<std::string>{std::string(kProjectHoldGateName)});
  later_commands_go_through(home_->work(), input_);
}

// A live writer that holds the manifest lock keeps an edit waiting, and the
// edit's time-out names the file in its way: the lock file that stands for
// the manifest lock where no kernel lock is taken.
TEST_P(ProjectHoldWithoutKernelLocks, AnEditTimedOutNamesTheLockFileInItsWay) {
  start_held_import();
  ASSERT_TRUE(import_->reached());
  const Ran configured = testing::run_tallowick_in_child(
      {"use-project", "alpha", "configure", "glyph", "first.png", "--threshold", "100"},
      KernelLocks::Refused);
  EXPECT_EQ(configured.status, 1);
  EXPECT_EQ(configured.out, "");
  EXPECT_EQ(configured.err, "timed out waiting for manifest lock: " +
                                (project_ / ".tallowick-manifest.lock.held").string() + "\n");
  import_->let_go();
  const Ran imported = import_outputs(import_->finish());
  EXPECT_EQ(imported.status, 0) << imported.err;
}

// A deletion that finds the hold's gate held by a live process (the test
// holds it, as a writer does while it makes its lock file), and no build at
// work, is refused, and says what is in its way.
TEST_P(ProjectHoldWithoutKernelLocks, ADeletionKeptOffByTheGateSaysSo) {
  const fs::path gate = project_ / kProjectHoldGateName;
  std::optional<LockFileGuard> held = try_create_lock_file(gate).value_or(std::nullopt);
  ASSERT_TRUE(held && held->holds());
  const Ran refused =
      testing::run_tallowick_in_child({"delete-project", "alpha"}, KernelLocks::Refused);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "another process holds the project folder lock " + gate.string() +
                             "; wait before deleting a project\n");
  EXPECT_TRUE(fs::is_regular_file(project_ / "tallowick.toml"));
}

INSTANTIATE_TEST_SUITE_P(Mounts, ProjectHoldWithoutKernelLocks,
                         ::testing::Values(Mount{"ext4", std::nullopt},
                                           Mount{"bindfs", testing::FuseKind::Bindfs},
                                           Mount{"exFAT", testing::FuseKind::Exfat}),
                         mount_name);

// A forked child that is killed and reaped when the test leaves its scope,
// however it leaves it; its exit status once it ended of its own.
struct Child {
  pid_t pid = -1;
  int finish() {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Child() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// An import that starts while a deletion holds the project (the test holds
// the hold's gate as a deletion does, and removes the project) waits for it,
// then fails on the project gone, making nothing again in its place.
TEST(ProjectHoldWithoutKernelLocksReverse, AnImportWaitsForADeletionAndFailsOnTheProjectGone) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  const fs::path project = fs::canonical(home.work() / "alpha");
  const fs::path input = home.root() / "second.png";
  testing::write_picture_png(input, {"#"}, 1);
  const fs::path gate = project / kProjectHoldGateName;
  std::optional<LockFileGuard> deletion = try_create_lock_file(gate).value_or(std::nullopt);
  ASSERT_TRUE(deletion && deletion->holds());

  struct Watch {
    int fd;
    ~Watch() { ::close(fd); }
  } const opens{::inotify_init1(IN_CLOEXEC)};
  ASSERT_GE(opens.fd, 0) << std::strerror(errno);
  ASSERT_GE(::inotify_add_watch(opens.fd, gate.c_str(), IN_OPEN), 0) << std::strerror(errno);
  const fs::path outputs = home.root() / "import";
  Child import{::fork()};
  if (import.pid == 0) {
    ::_exit(testing::exec_tallowick(
        {"use-project", "alpha", "create", "glyph", "--input", input.string()}, outputs,
        KernelLocks::Refused));
  }
  ASSERT_GT(import.pid, 0);
  // A waiter opens the gate to judge whether its holder still runs.
  pollfd opened{opens.fd, POLLIN, 0};
  const int limit_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(testing::kEventLimit).count());
  ASSERT_EQ(::poll(&opened, 1, limit_ms), 1) << "the import never waited for the deletion";

  const fs::path aside = home.work() / ".alpha-deleted";
  fs::rename(project, aside);
  deletion->close_descriptor();
  fs::remove_all(aside);
  deletion.reset();

  const Ran failed = testing::outputs_of_run(import.finish(), outputs);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "creation workflow failed during `import` after completing [resolve]: "
            "project folder " +
                project.string() +
                " was deleted or moved during the import. Imported files and manifest "
                "changes were retained; fix the error and rerun the project build or "
                "install command.\n");
  EXPECT_EQ(entry_names(home.work()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallowick
