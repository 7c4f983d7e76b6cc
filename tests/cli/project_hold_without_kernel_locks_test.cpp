// The project hold where the file system takes no kernel lock: an import
// writing into a project keeps a deletion off it, on a local file system and
// through FUSE (bindfs, exFAT), and says what runs; a deletion under way keeps
// an import out; what a killed import leaves blocks no longer than a stale
// lock does; and either of them stopped past the lock's age (Ctrl-Z) and
// overtaken by the other writes or moves nothing once it goes on. Where the
// kernel lock holds the project, a refused deletion still names the work that
// runs.
#include <fcntl.h>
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

#include "cli/cli_test_names.h"
#include "font_build/build_lock.h"
#include "platform/advisory_lock.h"
#include "platform/lock_file.h"
#include "project/manifest.h"
#include "project/project_hold.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/fuse_mount.h"
#include "support/removal_pause.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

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

// What `create glyph` says when its import fails with `cause`.
std::string import_failure_text(const std::string& cause) {
  return "creation workflow failed during `import` after completing [resolve]: " + cause +
         ". Imported files and manifest changes were retained; fix the error and rerun the "
         "project build or install command.\n";
}

// Sets the time of `file` back past the age at which a lock is stale, as a
// holder stopped that long would have left it.
void age_past_stale(const fs::path& file) {
  testing::set_file_times(file, fs::file_time_type::clock::now() - 121s);
}

// A project "alpha" with one picture, and a picture to import into it, on the
// mount of the test's row; the built program runs without kernel locks.
class ProjectHoldWithoutKernelLocks : public ::testing::TestWithParam<Mount> {
 protected:
  void SetUp() override {
    // Off the mount: exFAT keeps no file modes.
    fakes_.add("fc-cache");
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

  // Every lock file in the project set back past the stale age, as a command
  // stopped that long (Ctrl-Z) would have left them.
  void age_lock_files() const {
    for (const std::string& name : entry_names(project_)) {
      if (name.starts_with(".tallowick-") && name.find(".lock") != std::string::npos) {
        age_past_stale(project_ / name);
      }
    }
  }
  // What a command stopped that long says once the project was deleted or
  // moved meanwhile, for its `work`.
  std::string gone_text(const std::string& work) const {
    return "project folder " + project_.string() + " was deleted or moved during the " + work;
  }

  testing::FakePrograms fakes_;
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
// their recorded process is gone, so each is taken over at once, on exFAT
// too, where no lock records its maker's process namespace and the recorded
// id is judged in this one.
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

// An import stopped (Ctrl-Z) past the lock's age once it holds the project
// and the manifest, before it places its picture: a deletion takes its lock
// file over and is stopped right before its move. Let go, the import places
// and records nothing and fails on the project gone; the deletion then
// deletes the project whole.
TEST_P(ProjectHoldWithoutKernelLocks, AnImportStoppedPastTheAgeWritesNothingOnceOvertaken) {
  testing::StoppableRun deletion({"delete-project", "alpha"}, KernelLocks::Refused);
  ASSERT_TRUE(deletion.started());
  testing::StoppableRun import(import_args(), KernelLocks::Refused);
  ASSERT_TRUE(import.started());
  const fs::path manifest_lock =
      AdvisoryLock::fallback_lock_path(manifest_lock_path(project_ / "tallowick.toml"));
  do {
    ASSERT_TRUE(import.stop_at(project_, DN_CREATE));
  } while (!fs::exists(manifest_lock));
  const std::vector<std::string> held = hold_files(project_);
  ASSERT_EQ(held.size(), 1u);
  age_past_stale(project_ / held[0]);
  const std::string manifest = testing::read_file(project_ / "tallowick.toml");

  // The folder's age restarted, right before its move aside.
  ASSERT_TRUE(deletion.stop_at(home_->work(), DN_MODIFY));
  ASSERT_FALSE(fs::exists(project_ / held[0]));
  const Ran imported = import.resume();
  EXPECT_EQ(imported.status, 1) << imported.out;
  EXPECT_EQ(imported.err, import_failure_text("project folder " + project_.string() +
                                              " was deleted or moved during the import"));
  EXPECT_EQ(entry_names(project_ / "images"), std::vector<std::string>{"first.png"});
  EXPECT_EQ(testing::read_file(project_ / "tallowick.toml"), manifest);

  const Ran deleted = deletion.resume();
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "");
  EXPECT_EQ(entry_names(home_->work()), std::vector<std::string>{});
}

// A deletion stopped (Ctrl-Z) past the lock's age with the writers' gate
// held, right before its last look and its move: an import takes the gate
// over and holds the project by its lock file. Let go, the deletion finds the
// gate no longer its own, moves nothing and says that an import runs; the
// import then records its picture in the project.
TEST_P(ProjectHoldWithoutKernelLocks, ADeletionStoppedPastTheAgeMovesNothingOnceAWriterCame) {
  testing::StoppableRun deletion({"delete-project", "alpha"}, KernelLocks::Refused);
  ASSERT_TRUE(deletion.started());
  // Its record written, the last step before that look.
  const fs::path record = project_ / ".tallowick-deletion";
  const auto record_written = [&] {
    std::error_code ec;
    return fs::file_size(record, ec) > 0 && !ec;
  };
  do {
    ASSERT_TRUE(deletion.stop_at(project_, DN_MODIFY));
  } while (!record_written());
  age_past_stale(project_ / kProjectHoldGateName);

  start_held_import();
  ASSERT_TRUE(import_->reached());
  const Ran refused = deletion.resume();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "an import into this project is running (process " +
                             holder_pid(project_, "import") +
                             "); wait before deleting a project\n");
  EXPECT_EQ(entry_names(home_->work()), std::vector<std::string>{"alpha"});

  import_->let_go();
  const Ran imported = import_outputs(import_->finish());
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(entry_names(project_ / "images"),
            (std::vector<std::string>{"first.png", "second.png"}));
  EXPECT_NE(testing::read_file(project_ / "tallowick.toml").find("second.png"), std::string::npos);
  EXPECT_EQ(hold_files(project_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(record));
}

// An import of two pictures stopped (Ctrl-Z) past the lock's age right after
// it placed the first: another import takes its hold and its manifest lock
// over and records its own picture. Let go, the first places no more, takes
// back the picture it placed and fails on its manifest lock lost; the project
// holds what the second import recorded, and nothing it does not list.
TEST_P(ProjectHoldWithoutKernelLocks, AnImportOvertakenBetweenItsPicturesPlacesNoMore) {
  const fs::path other = home_->root() / "other" / "third.png";
  testing::write_picture_png(other, {".#"}, 1);
  testing::StoppableRun import(
      {"use-project", "alpha", "create", "glyph", "--input", input_.string(), other.string()},
      KernelLocks::Refused);
  ASSERT_TRUE(import.started());
  const fs::path images = project_ / "images";
  do {
    ASSERT_TRUE(import.stop_at(images, DN_CREATE | DN_RENAME));
  } while (!fs::exists(images / "second.png"));
  age_lock_files();
  const std::string p1 = (home_->root() / "p1.png").string();
  testing::write_picture_png(p1, {"##"}, 1);
  const Ran meanwhile = testing::run_tallowick_in_child(
      {"use-project", "alpha", "create", "glyph", "--input", p1}, KernelLocks::Refused);
  ASSERT_EQ(meanwhile.status, 0) << meanwhile.err;
  const std::string manifest = testing::read_file(project_ / "tallowick.toml");

  const Ran overtaken = import.resume();
  EXPECT_EQ(overtaken.status, 1) << overtaken.out;
  const fs::path manifest_lock =
      AdvisoryLock::fallback_lock_path(manifest_lock_path(project_ / "tallowick.toml"));
  EXPECT_EQ(overtaken.err,
            import_failure_text(testing::taken_over_text("manifest", manifest_lock)));
  EXPECT_EQ(entry_names(images), (std::vector<std::string>{"first.png", "p1.png"}));
  EXPECT_EQ(testing::read_file(project_ / "tallowick.toml"), manifest);
}

// An install stopped (Ctrl-Z) past the lock's age right after it put its
// build's outputs in place, while the project is deleted: let go, it says
// that the project was deleted, not that another process took its build
// lock over, and installs no font.
TEST_P(ProjectHoldWithoutKernelLocks, AnInstallOvertakenByADeletionSaysTheProjectWentAway) {
  testing::StoppableRun install({"use-project", "alpha", "install-font"}, KernelLocks::Refused);
  ASSERT_TRUE(install.started());
  do {
    ASSERT_TRUE(install.stop_at(project_, DN_RENAME));
  } while (!fs::exists(project_ / "build"));
  age_lock_files();
  const Ran deleted =
      testing::run_tallowick_in_child({"delete-project", "alpha"}, KernelLocks::Refused);
  ASSERT_EQ(deleted.status, 0) << deleted.err;

  const Ran overtaken = install.resume();
  EXPECT_EQ(overtaken.status, 1) << overtaken.out;
  EXPECT_EQ(overtaken.err, gone_text("install") + "\n");
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home_->user_fonts(), ec), end; !ec && it != end;
       it.increment(ec)) {
    EXPECT_NE(it->path().extension(), ".ttf") << it->path();
  }
}

// A manifest edit stopped (Ctrl-Z) past the lock's age right after it took
// its manifest lock, while the project is deleted and a new one made under
// its name: let go, it says that its project was deleted, and leaves the new
// project's manifest as it is.
TEST_P(ProjectHoldWithoutKernelLocks, AManifestEditOvertakenByADeletionSaysTheProjectWentAway) {
  testing::StoppableRun edit(
      {"use-project", "alpha", "configure", "glyph", "first.png", "--threshold", "120"},
      KernelLocks::Refused);
  ASSERT_TRUE(edit.started());
  const fs::path manifest_lock =
      AdvisoryLock::fallback_lock_path(manifest_lock_path(project_ / "tallowick.toml"));
  do {
    ASSERT_TRUE(edit.stop_at(project_, DN_CREATE | DN_RENAME));
  } while (!fs::exists(manifest_lock));
  age_lock_files();
  for (const std::vector<std::string>& meanwhile :
       {std::vector<std::string>{"delete-project", "alpha"}, {"new-project", "alpha"}}) {
    const Ran ran = testing::run_tallowick_in_child(meanwhile, KernelLocks::Refused);
    ASSERT_EQ(ran.status, 0) << ran.err;
  }
  const std::string manifest = testing::read_file(project_ / "tallowick.toml");

  const Ran overtaken = edit.resume();
  EXPECT_EQ(overtaken.status, 1) << overtaken.out;
  EXPECT_EQ(overtaken.err, gone_text("manifest edit") + "\n");
  EXPECT_EQ(testing::read_file(project_ / "tallowick.toml"), manifest);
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
  EXPECT_EQ(failed.err, import_failure_text("project folder " + project.string() +
                                            " was deleted or moved during the import"));
  EXPECT_EQ(entry_names(home.work()), std::vector<std::string>{});
}

// Where the project folder takes the kernel lock, a deletion refused while a
// writer holds it names the work that runs, from the record the writer keeps
// beside its lock; a build is named by its build lock, as ever, once it holds
// that. Each writer is held at a step of its work in the project: an import at
// its look at the picture to import, an edit at its manifest's save, an
// install and a build at the making of the code-point registry's lock, a
// build at its read of the manifest in the folder it holds, before its build
// lock.
struct Writer {
  const char* name;
  std::vector<std::string> args;
  enum class HeldAt { LookAtInput, ManifestSave, RegistryLock } held_at;
  const char* refusal;  // the start of the refusal; none for the build lock's
};

std::string writer_name(const ::testing::TestParamInfo<Writer>& info) { return info.param.name; }
void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

class ProjectHoldWithKernelLocks : public ::testing::TestWithParam<Writer> {};

TEST_P(ProjectHoldWithKernelLocks, ARefusedDeletionNamesTheWorkThatRuns) {
  const Writer& writer = GetParam();
  testing::HermeticHome home;
  testing::FakePrograms fakes;
  fakes.add("fc-cache");
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  const fs::path project = fs::canonical(home.work() / "alpha");
  testing::write_picture_png(project / "images" / "first.png", {"#"}, 1);
  const fs::path input = home.root() / "second.png";
  testing::write_picture_png(input, {"#"}, 1);
  std::vector<std::string> args = writer.args;
  if (writer.held_at == Writer::HeldAt::LookAtInput) args.push_back(input.string());
  const fs::path registry_folder = home.managed_dir();
  const auto body = [&] {
    return testing::exec_tallowick(args, home.root() / "writer", KernelLocks::Taken);
  };
  std::optional<testing::RemovalPause> held;
  switch (writer.held_at) {
    case Writer::HeldAt::LookAtInput:
      held.emplace(testing::RemovalPause::AtLook{}, testing::RemovalPause::named_as(input), body);
      break;
    case Writer::HeldAt::ManifestSave:
      held.emplace(
          testing::RemovalPause::AtMove{},
          [](const fs::path& moved) { return moved.extension() == ".tmp"; }, body);
      break;
    case Writer::HeldAt::RegistryLock:
      held.emplace(
          testing::RemovalPause::AtMaking{},
          [&](const fs::path& folder) { return folder.filename() == registry_folder.filename(); },
          body);
      break;
  }
  ASSERT_TRUE(held->reached());

  const Ran refused = run_tallowick({"delete-project", "alpha"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  const std::string holder = holder_pid(project, writer.name);
  EXPECT_EQ(refused.err, writer.refusal != nullptr
                             ? std::string(writer.refusal) + " is running (process " + holder +
                                   "); wait before deleting a project\n"
                             : "a build of this project is running (build lock " +
                                   (project / kBuildLockFileName).string() +
                                   "); wait before deleting a project\n");
  EXPECT_FALSE(holder.empty());
  EXPECT_TRUE(fs::is_regular_file(project / "tallowick.toml"));

  held->let_go();
  const Ran ran = testing::outputs_of_run(held->finish(), home.root() / "writer");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(hold_files(project), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ProjectHoldWithKernelLocks,
    ::testing::Values(
        Writer{"import",
               {"use-project", "alpha", "create", "glyph", "--input"},
               Writer::HeldAt::LookAtInput,
               "an import into this project"},
        Writer{"manifest_edit",
               {"use-project", "alpha", "configure", "glyph", "first.png", "--threshold", "100"},
               Writer::HeldAt::ManifestSave,
               "a manifest edit of this project"},
        Writer{"install",
               {"use-project", "alpha", "install-font"},
               Writer::HeldAt::RegistryLock,
               "an install of this project"},
        Writer{"build", {"use-project", "alpha", "build"}, Writer::HeldAt::RegistryLock, nullptr}),
    writer_name);

// Where the project folder takes the kernel lock: the record of its work that
// a killed import left in the project goes when the next writer takes its
// hold, so records of killed writers do not pile up there.
TEST(ProjectHoldWithKernelLocksRecords, AKilledWritersRecordGoesWithTheNextWriter) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  const fs::path project = fs::canonical(home.work() / "alpha");
  testing::write_picture_png(project / "images" / "first.png", {"#"}, 1);
  const fs::path input = home.root() / "second.png";
  testing::write_picture_png(input, {"#"}, 1);
  testing::StoppableRun import(
      {"use-project", "alpha", "create", "glyph", "--input", input.string()});
  ASSERT_TRUE(import.started());
  do {
    ASSERT_TRUE(import.stop_at(project, DN_CREATE | DN_RENAME));
  } while (holder_pid(project, "import").empty());
  import.kill();
  ASSERT_EQ(import.ended_by(), SIGKILL);

  const Ran edited = run_tallowick(
      {"use-project", "alpha", "configure", "glyph", "first.png", "--threshold", "9"});
  EXPECT_EQ(edited.status, 0) << edited.err;
  EXPECT_EQ(hold_files(project), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallowick
