// The built program run for real beside another process at work on the same
// project. A build or an install keeps the project folder for its whole run:
// deleting refuses while one runs (a batch refuses whole, deleting nothing), a
// build whose project is deleted before its hold fails without bringing the
// project back or reserving code points, and an install waiting for the font
// cache holds up no build of the project.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/envelope.h"
#include "font_build/build_lock.h"
#include "font_build/project_activity.h"
#include "install/install_paths.h"
#include "platform/advisory_lock.h"
#include "platform/folder_lock.h"
#include "support/background_program.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/fuse_mount.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::Ran;
using testing::run_tallowick;

using testing::BackgroundProgram;

// `tallowick <args>` started in the working folder, its output kept in files
// beside `outputs`.
BackgroundProgram in_background(const std::vector<std::string>& args, const fs::path& outputs) {
  std::vector<std::string> argv{TALLOWICK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return BackgroundProgram(std::move(argv), {}, {}, outputs);
}

// Whether the process `pid` has the folder `folder` open as the program opens
// a folder to hold it, never through a link (a listing of the folder, as the
// search for a project makes, opens it otherwise).
bool holds_open(pid_t pid, const fs::path& folder) {
  const fs::path process = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (fs::directory_iterator it(process / "fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) != folder) continue;
    std::ifstream info(process / "fdinfo" / it->path().filename());
    std::string key;
    unsigned long flags = 0;
    while (info >> key) {
      if (key == "flags:" && info >> std::oct >> flags) break;
    }
    if (flags & O_NOFOLLOW) return true;
  }
  return false;
}

// One attempt at the project folder's lock alone, as a deletion takes it.
LockAttempt try_lock_alone(const fs::path& folder) {
  Result<FolderLock> opened = FolderLock::open(folder);
  EXPECT_TRUE(opened) << opened.error().full_text();
  return opened ? opened->try_lock(false) : LockAttempt::Unsupported;
}

class ProjectHold : public ::testing::Test {
 protected:
  ProjectHold() {
    fakes_.add("fc-cache");
    for (const char* name : {"one", "demo"}) {
      EXPECT_EQ(run_tallowick({"new-project", name}).status, 0);
      testing::write_picture_png(home_.work() / name / "images" / "arrow.png",
                                 {"..#..", ".###.", "#####", "..#..", "..#.."}, 3);
    }
  }
  // Takes the project's build lock as a build assigning code points holds it.
  std::optional<LockFileGuard> hold_build_lock() {
    Result<std::optional<LockFileGuard>> taken =
        try_create_lock_file(project_ / kBuildLockFileName);
    EXPECT_TRUE(taken && taken->has_value());
    return taken ? std::move(*taken) : std::nullopt;
  }
  std::string refusal() const {
    return "a build of this project is running (build lock " +
           (project_ / kBuildLockFileName).string() + "); wait before deleting a project\n";
  }

  testing::HermeticHome home_;
  testing::FakePrograms fakes_;
  fs::path project_ = fs::canonical(home_.work()) / "demo";
};

// From its start to its end a build holds the project folder, so deleting it
// is refused all the while (here the build waits for its build lock, which
// the test holds); once the build is over the folder is free again.
TEST_F(ProjectHold, ABuildHoldsItsProjectFolderUntilItEnds) {
  std::optional<LockFileGuard> build_lock = hold_build_lock();
  BackgroundProgram build = in_background({"use-project", "demo", "build"}, home_.root() / "build");
  ASSERT_TRUE(caught(
      build, [&] { return try_lock_alone(project_) == LockAttempt::HeldByAnother; },
      "a hold on its project folder"));
  const Ran refused = run_tallowick({"delete-project", "demo"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, refusal());
  EXPECT_TRUE(fs::is_regular_file(project_ / "images" / "arrow.png"));

  build_lock.reset();
  const Ran built = build.finish();
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(try_lock_alone(project_), LockAttempt::Taken);
}

// A project deleted while a build waits to hold it (the test holds the folder
// as a deletion does and removes it) fails the build: no project folder is
// made again and no code points are reserved.
TEST_F(ProjectHold, ABuildWhoseProjectIsDeletedBeforeItsHoldFailsAndLeavesNothing) {
  std::optional<FolderLock> deletion(FolderLock::open(project_).value());
  ASSERT_EQ(deletion->try_lock(false), LockAttempt::Taken);
  BackgroundProgram build = in_background({"use-project", "demo", "build"}, home_.root() / "build");
  ASSERT_TRUE(caught(
      build, [&] { return holds_open(build.pid(), project_); }, "its project folder"));
  fs::remove_all(project_);
  deletion.reset();

  const Ran failed = build.finish();
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "project folder " + project_.string() + " was deleted or moved during the build\n");
  EXPECT_EQ(testing::entry_names(home_.work()), std::vector<std::string>{"one"});
  EXPECT_FALSE(fs::exists(unicode_registry_path(home_.managed_dir())));
}

// A project moved aside and a new one made with its name (`mv demo demo.old`,
// `new-project demo`) while a build of it waits for a lock the test holds:
// the build lock, which a build looks for by the project folder's name, or
// the code-point registry's, which it waits for holding the build lock. The
// build is caught as it opens the lock to judge its holder and stopped there,
// so it does not look for the lock while no folder has the name. Let go, the
// build fails, writes nothing into the new project, which then builds as any
// new project does, and keeps its glyph lock in the folder it holds.
TEST_F(ProjectHold, ABuildWhoseProjectIsReplacedWritesNothingIntoTheNewOne) {
  const fs::path old = home_.work() / "demo.old";
  struct Case {
    const char* what;
    fs::path held;
    bool locked_by_build;  // the build holds its build lock while it waits
  };
  const std::vector<Case> cases = {
      {"waiting for the build lock", project_ / kBuildLockFileName, false},
      {"waiting for the registry", registry_lock_path(home_.managed_dir()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.held.parent_path());
    std::optional<LockFileGuard> held = try_create_lock_file(c.held).value_or(std::nullopt);
    ASSERT_TRUE(held && held->holds());
    struct Watch {
      int fd;
      ~Watch() { ::close(fd); }
    } const opens{::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)};
    ASSERT_GE(opens.fd, 0) << std::strerror(errno);
    ASSERT_GE(::inotify_add_watch(opens.fd, c.held.c_str(), IN_OPEN), 0) << std::strerror(errno);
    BackgroundProgram build =
        in_background({"use-project", "demo", "build"}, home_.root() / "build");
    // A waiter opens the lock to judge whether its holder still runs.
    ASSERT_TRUE(caught(
        build,
        [&] {
          alignas(inotify_event) char events[4096];
          return ::read(opens.fd, events, sizeof events) > 0;
        },
        "its wait for the lock"));
    ASSERT_EQ(::kill(build.pid(), SIGSTOP), 0);
    // Never left stopped, whatever happens below.
    struct Continued {
      pid_t pid;
      ~Continued() { ::kill(pid, SIGCONT); }
    } const continued{build.pid()};
    int status = 0;
    ASSERT_EQ(::waitpid(build.pid(), &status, WUNTRACED), build.pid());
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    std::string staging;
    for (const std::string& name : testing::entry_names(project_)) {
      if (name.find(".tallowick-build-") != std::string::npos) staging = name;
    }
    ASSERT_NE(staging, "") << "the build makes its staging folder before it takes the build lock";

    fs::rename(project_, old);
    ASSERT_EQ(run_tallowick({"new-project", "demo"}).status, 0);
    testing::write_picture_png(project_ / "images" / "arrow.png",
                               {"..#..", ".###.", "#####", "..#..", "..#.."}, 3);
    const std::vector<std::string> made = testing::entry_names(project_);
    held.reset();
    ::kill(build.pid(), SIGCONT);

    const Ran failed = build.finish();
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err,
              "project folder " + project_.string() + " was deleted or moved during the build\n");
    EXPECT_EQ(fs::exists(old / "tallowick.lock"), c.locked_by_build);
    EXPECT_EQ(testing::entry_names(project_), made);
    EXPECT_FALSE(fs::exists(old / staging)) << "the build's staging folder is left";
    const Ran built = run_tallowick({"use-project", "demo", "build"});
    EXPECT_EQ(built.status, 0) << built.err;
    // The old project back, without the lock its holder could not remove
    // from the folder it had moved to.
    fs::remove_all(project_);
    fs::remove(old / kBuildLockFileName);
    fs::rename(old, project_);
  }
}

// A batch with a project that a build or an install holds is refused whole:
// no project of it is deleted, and the answer says so.
TEST_F(ProjectHold, ABatchWithAHeldProjectDeletesNothing) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<void>()> hold;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      // Before it takes its build lock, a build is named by its process.
      {"a build holding the project folder",
       [&]() -> std::shared_ptr<void> {
         return std::make_shared<ProjectWorkHold>(hold_project_for_work(project_, "build").value());
       },
       "a build of this project is running (process " + std::to_string(::getpid()) +
           "); wait before deleting a project\n"},
      {"a build holding the build lock",
       [&]() -> std::shared_ptr<void> {
         return std::make_shared<std::optional<LockFileGuard>>(hold_build_lock());
       },
       refusal()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json answer = {{"ok", false},
                         {"command", "delete-project"},
                         {"version", std::string(kProgramVersion)},
                         {"data", json::object()},
                         {"error",
                          {{"code", "command_failed"},
                           {"message", c.refusal.substr(0, c.refusal.size() - 1)},
                           {"causes", json::array()},
                           {"hints", json::array()}}}};
    const std::shared_ptr<void> held = c.hold();
    const Ran text = run_tallowick({"delete-project", "one", "demo"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, c.refusal);
    const Ran json_run = run_tallowick({"delete-project", "one", "demo", "--json"});
    EXPECT_EQ(json_run.status, 1);
    EXPECT_EQ(json::parse(json_run.out, nullptr, false), answer) << json_run.out;
    EXPECT_EQ(json_run.err, "");
    EXPECT_EQ(testing::entry_names(home_.work()), (std::vector<std::string>{"demo", "one"}));
    EXPECT_TRUE(fs::is_regular_file(home_.work() / "one" / "tallowick.toml"));
  }
  const Ran deleted = run_tallowick({"delete-project", "one", "demo"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(testing::entry_names(home_.work()), std::vector<std::string>{});
}

// On a FUSE mount a removed file that is still open stays as a hidden entry
// until it is closed: the deletion's own build lock, held while it removes the
// project, must not keep the project folder from going. Where the lock is made
// by its name (exFAT), the deletion finds it its own after the folder's move
// as well.
TEST(ProjectOnAFuseMount, IsDeletedWhole) {
  struct Mount {
    const char* name;
    testing::FuseKind kind;
  };
  testing::SkippedMounts skipped;
  for (const Mount& mount :
       {Mount{"bindfs", testing::FuseKind::Bindfs}, Mount{"exFAT", testing::FuseKind::Exfat}}) {
    SCOPED_TRACE(mount.name);
    testing::FuseTempFolder fuse(mount.kind);
    if (skipped.skip(fuse, mount.name)) continue;
    testing::HermeticHome home;
    for (const char* name : {"one", "demo", "two", "three"}) {
      ASSERT_EQ(run_tallowick({"new-project", name}).status, 0);
    }
    const Ran one = run_tallowick({"delete-project", "one"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err, "");
    const Ran batch = run_tallowick({"delete-project", "demo", "two", "--json"});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.err, "");
    // Without kernel locks, the lock is judged by what the file is.
    const Ran unlocked =
        testing::run_tallowick_in_child({"delete-project", "three"}, testing::KernelLocks::Refused);
    EXPECT_EQ(unlocked.status, 0) << unlocked.err;
    EXPECT_EQ(unlocked.err, "");
    EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{});
  }
  skipped.report(2);
}

// An import of every kind holds its project from start to end (here it waits
// for the manifest's lock, which the test holds): deleting the project is
// refused meanwhile, saying that an import runs, and the import ends with the
// picture in the project it found, made again nowhere.
TEST_F(ProjectHold, AnImportHoldsItsProjectFolderUntilItEnds) {
  const fs::path picture = home_.root() / "new.png";
  testing::write_picture_png(picture, {"#.#", ".#.", "#.#"}, 1);
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"a glyph", {"create", "glyph", "--input", picture.string()}},
      {"an animated glyph",
       {"create", "animated-glyph", "--fps", "8", "--input", picture.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<AdvisoryLock> edit(
        AdvisoryLock::acquire(project_ / ".tallowick-manifest.lock", "manifest").value());
    std::vector<std::string> args{"use-project", "demo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    BackgroundProgram import = in_background(args, home_.root() / "import");
    ASSERT_TRUE(caught(
        import, [&] { return try_lock_alone(project_) == LockAttempt::HeldByAnother; },
        "a hold on its project folder"));
    const Ran refused = run_tallowick({"delete-project", "demo"});
    EXPECT_EQ(refused.status, 1);
    // Named by the import's record of its work beside its hold.
    EXPECT_EQ(refused.err, "an import into this project is running (process " +
                               std::to_string(import.pid()) + "); wait before deleting a project\n");

    edit.reset();
    const Ran imported = import.finish();
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(testing::entry_names(project_ / "images"),
              (std::vector<std::string>{"arrow.png", "new.png"}));
    EXPECT_EQ(testing::entry_names(home_.work()), (std::vector<std::string>{"demo", "one"}));
  }
}

// A project deleted while an import waits to hold it (the test holds the
// folder as a deletion does and removes it) fails the import with the reason:
// no project folder is made again.
TEST_F(ProjectHold, AnImportWhoseProjectIsDeletedBeforeItsHoldFailsAndLeavesNothing) {
  const fs::path picture = home_.root() / "new.png";
  testing::write_picture_png(picture, {"#.#", ".#.", "#.#"}, 1);
  std::optional<FolderLock> deletion(FolderLock::open(project_).value());
  ASSERT_EQ(deletion->try_lock(false), LockAttempt::Taken);
  BackgroundProgram import =
      in_background({"use-project", "demo", "create", "glyph", "--input", picture.string()},
                    home_.root() / "import");
  ASSERT_TRUE(caught(
      import, [&] { return holds_open(import.pid(), project_); }, "its project folder"));
  fs::remove_all(project_);
  deletion.reset();

  const Ran failed = import.finish();
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "creation workflow failed during `import` after completing [resolve]: " +
                            ("project folder " + project_.string() +
                             " was deleted or moved during the import. ") +
                            "Imported files and manifest changes were retained; fix the error and "
                            "rerun the project build or install command.\n");
  EXPECT_EQ(testing::entry_names(home_.work()), std::vector<std::string>{"one"});
}

// A repair of a project waits for a deletion under way and passes over the
// project once it is gone: nothing of it (no build lock, no folder) is made
// again.
TEST_F(ProjectHold, ARepairPassesOverAProjectDeletedWhileItWaitedForIt) {
  std::optional<FolderLock> deletion(FolderLock::open(project_).value());
  ASSERT_EQ(deletion->try_lock(false), LockAttempt::Taken);
  BackgroundProgram repair =
      in_background({"doctor", "--repair", "--manifest", (project_ / "tallowick.toml").string()},
                    home_.root() / "repair");
  ASSERT_TRUE(caught(
      repair, [&] { return holds_open(repair.pid(), project_); }, "its project folder"));
  fs::remove_all(project_);
  deletion.reset();

  const Ran repaired = repair.finish();
  EXPECT_EQ(repaired.err, "");
  EXPECT_EQ(testing::entry_names(home_.work()), std::vector<std::string>{"one"});
}

// An install waiting for its font-cache refresh has copied and recorded its
// font: a build of the project started meanwhile goes ahead at once.
TEST_F(ProjectHold, AnInstallWaitingForTheFontCacheHoldsUpNoBuild) {
  const fs::path started = fakes_.scratch() / "fc-cache-started";
  const fs::path go = fakes_.scratch() / "go";
  fs::create_directories(fakes_.scratch());
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  fakes_.add("fc-cache", ": > " + testing::shell_quote(started.string()) + "; read line < " +
                             testing::shell_quote(go.string()));
  BackgroundProgram install =
      in_background({"use-project", "demo", "install-font"}, home_.root() / "install");
  ASSERT_TRUE(caught(
      install, [&] { return fs::exists(started); }, "the font cache refresh"));

  const Ran built = run_tallowick({"use-project", "demo", "build"});
  EXPECT_EQ(built.status, 0) << built.err;
  {
    std::ofstream release(go);
    release << "go\n";
  }
  const Ran installed = install.finish();
  EXPECT_EQ(installed.status, 0) << installed.err;
}

}  // namespace
}  // namespace tallowick
