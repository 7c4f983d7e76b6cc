// The output folder a build replaces, run through the built program on disk:
// from the exchange until the build has looked through it, it stands under the
// build's staging name. A build cut short there (killed, paused), or one that
// cannot move it to a kept name, never loses a file a user saved into it:
// the sweeps of later builds remove only what a build writes and keep the
// rest for the user, and every warning names where the folder is.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/eventually.h"
#include "support/fuse_mount.h"
#include "support/held_open_file.h"
#include "support/media_test_images.h"
#include "support/refused_renames.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::entries_below;
using testing::HermeticHome;
using testing::KernelLocks;
using testing::Ran;
using testing::removed_open_file_entries;
using testing::run_tallowick;
using testing::write_file;

const std::vector<std::string> kBuild = {"use-project", "p1", "build"};
const std::string kNotes = "a user's notes";

// The text of the file `path`, none when it is gone.
std::optional<std::string> text_at(const fs::path& path) {
  return testing::read_file_that_may_go(path);
}

// The build staging folders in `dir`.
std::vector<std::string> staging_folders(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& name : testing::entry_names(dir)) {
    if (name.find(".tallowick-build-") != std::string::npos) out.push_back(name);
  }
  return out;
}

Ran run_build(KernelLocks locks) {
  return locks == KernelLocks::Taken ? run_tallowick(kBuild)
                                     : testing::run_tallowick_in_child(kBuild, locks);
}

// The project `p1` in the working folder, with one picture, built once; the
// folder the build replaces open as an editor keeps it open: its output
// folder `build` or, where `build` links to `myfonts` in the home folder, the
// previews folder there.
class BuiltProject {
 public:
  explicit BuiltProject(const HermeticHome& home, bool linked = false)
      : root_(home.work() / "p1"), linked_(linked), myfonts_(home.home() / "myfonts") {
    testing::write_tui_manifest(root_, "P1");
    testing::write_tui_image(root_ / "images/a.png");
    if (linked_) {
      fs::create_directories(myfonts_);
      fs::create_directory_symlink(myfonts_, out());
    }
    built_ = run_tallowick(kBuild);
    fd_ = ::open(replaced().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) ::fstat(fd_, &before_);
  }
  ~BuiltProject() {
    if (fd_ >= 0) ::close(fd_);
  }
  BuiltProject(const BuiltProject&) = delete;
  BuiltProject& operator=(const BuiltProject&) = delete;

  ::testing::AssertionResult ready() const {
    if (built_.status != 0) return ::testing::AssertionFailure() << built_.err;
    if (fd_ < 0) return ::testing::AssertionFailure() << std::strerror(errno);
    return ::testing::AssertionSuccess();
  }
  const fs::path& root() const { return root_; }
  fs::path out() const { return root_ / "build"; }
  // Where the build's staging folders are.
  const fs::path& staging_home() const { return linked_ ? myfonts_ : root_; }

  // Lets `build` go on until it has exchanged its new folder for the one
  // opened, where the kernel stops it (at a change among the entries of the
  // folder that holds them).
  ::testing::AssertionResult stop_at_exchange(testing::StoppableRun& build) const {
    const long events = linked_ ? DN_CREATE | DN_DELETE | DN_RENAME : DN_RENAME;
    for (int changed = 0; changed < 20 && !exchanged(); ++changed) {
      if (auto stopped = build.stop_at(staging_home(), events); !stopped) return stopped;
    }
    if (!exchanged()) return ::testing::AssertionFailure() << "no exchange";
    return ::testing::AssertionSuccess();
  }

  // Saves `name` into the folder opened (the replaced one, after the
  // exchange), then gives that folder a time more than 120 s ago, as when the
  // last build was long before.
  ::testing::AssertionResult save_into_replaced(const std::string& name) const {
    const int file = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) return ::testing::AssertionFailure() << name << ": " << std::strerror(errno);
    const bool written =
        ::write(file, kNotes.data(), kNotes.size()) == static_cast<ssize_t>(kNotes.size());
    ::close(file);
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 200, 0}};
    if (!written || ::futimens(fd_, times) != 0) {
      return ::testing::AssertionFailure() << name << " not written";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  fs::path replaced() const { return linked_ ? myfonts_ / "previews" : out(); }
  bool exchanged() const {
    struct stat now {};
    return ::stat(replaced().c_str(), &now) == 0 && now.st_ino != before_.st_ino;
  }

  fs::path root_;
  bool linked_;
  fs::path myfonts_;
  Ran built_;
  int fd_ = -1;
  struct stat before_ {};
};

// An animation import into the project, which sweeps what its own kinds of
// leftovers are.
Ran import_animation(const HermeticHome& home) {
  const fs::path gif = home.root() / "drops" / "clip.gif";
  write_file(gif, testing::gif_bytes(
                      2, 2, {testing::gif_fill_frame(2, 2, 1), testing::gif_fill_frame(2, 2, 2)}));
  return run_tallowick(
      {"use-project", "p1", "create", "animated-glyph", "--input", gif.string(), "--fps", "4"});
}

std::string kept_folder_warning(const fs::path& out, const fs::path& kept) {
  return fmt::format(
      "warning: kept the replaced build output folder {} at {}: it holds {}, which a build does "
      "not write\n",
      out.string(), kept.string(), (kept / "notes.txt").string());
}

// A build (A) is stopped by the kernel right after its exchange, and a file is
// saved into the replaced folder through the folder opened before, whose time
// is then long past. Killed there, the next build keeps that folder for the
// user under a kept name, saying so. Paused there, a second build (B) made
// meanwhile leaves it alone, however old it is (A holds it), and A, let go,
// brings the file into the new output folder. With and without kernel locks;
// later builds and an animation import keep what was kept.
struct CutShortCase {
  const char* what;
  KernelLocks locks;
  bool killed;  // else paused
};
void PrintTo(const CutShortCase& row, std::ostream* out) { *out << row.what; }
class ABuildCutShortAtTheExchange : public ::testing::TestWithParam<CutShortCase> {};

TEST_P(ABuildCutShortAtTheExchange, NeverLosesAFileSavedIntoTheReplacedFolder) {
  const CutShortCase& c = GetParam();
  {
    HermeticHome home;
    const BuiltProject project(home);
    ASSERT_TRUE(project.ready());
    const fs::path& root = project.root();
    const fs::path out = project.out();

    testing::StoppableRun a(kBuild, c.locks);
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(project.stop_at_exchange(a));
    const std::vector<std::string> replaced = staging_folders(root);
    ASSERT_EQ(replaced.size(), 1u);
    ASSERT_TRUE(project.save_into_replaced("notes.txt"));

    fs::path saved;
    if (c.killed) {
      a.kill();
      // Where kernel locks do not work, the build lock it left blocks the
      // next build until it is old, as when the user builds again later.
      const fs::path lock = root / ".tallowick-build.lock";
      if (fs::exists(lock)) {
        testing::set_file_times(lock, fs::file_time_type::clock::now() - 200s);
      }
      const Ran b = run_build(c.locks);
      EXPECT_EQ(b.status, 0) << b.err;
      saved = root / "replaced-build-1/notes.txt";
      EXPECT_EQ(b.err, kept_folder_warning(out, root / "replaced-build-1"));
    } else {
      // B is stopped once it has swept and made its own staging folder; it
      // would then wait for the build lock A holds.
      testing::StoppableRun b(kBuild, c.locks);
      ASSERT_TRUE(b.started());
      const auto made_its_own = [&] {
        const std::vector<std::string> now = staging_folders(root);
        return std::any_of(now.begin(), now.end(),
                           [&](const std::string& name) { return name != replaced[0]; });
      };
      for (int made = 0; made < 10 && !made_its_own(); ++made) {
        ASSERT_TRUE(b.stop_at(root, DN_CREATE));
      }
      EXPECT_EQ(text_at(root / replaced[0] / "notes.txt"), kNotes);
      b.kill();
      const Ran let_go = a.resume();
      EXPECT_EQ(let_go.status, 0) << let_go.err;
      EXPECT_TRUE(let_go.out.starts_with("tallowick: build complete\n")) << let_go.out;
      EXPECT_EQ(let_go.err, "warning: kept " + (out / "notes.txt").string() +
                                ", which a build does not write: it was saved into build "
                                "output folder " +
                                out.string() + " during the build\n");
      // The user takes it out of the output folder and goes on; B's own
      // staging folder, outputs only, goes with the next build.
      saved = home.root() / "notes.txt";
      std::error_code ec;
      fs::rename(out / "notes.txt", saved, ec);
      // Where kernel locks do not work, once it is old, as when the user
      // builds again later.
      for (const std::string& name : staging_folders(root)) {
        testing::set_file_times(root / name, fs::file_time_type::clock::now() - 200s);
      }
    }
    EXPECT_EQ(text_at(saved), kNotes);

    const Ran next = run_build(c.locks);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
    const Ran imported = import_animation(home);
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(text_at(saved), kNotes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ReplacedFolderSweeps, ABuildCutShortAtTheExchange,
    ::testing::Values(CutShortCase{"killed", KernelLocks::Taken, true},
                      CutShortCase{"killed, without kernel locks", KernelLocks::Refused, true},
                      CutShortCase{"paused", KernelLocks::Taken, false},
                      CutShortCase{"paused, without kernel locks", KernelLocks::Refused, false}),
    [](const ::testing::TestParamInfo<CutShortCase>& row) {
      return testing::row_name_of(row.param.what);
    });

// A build (A) stopped right after its exchange, while a file is saved into the
// replaced folder and the user moves the project folder away: let go, A keeps
// the file in the new output folder, in the folder moved, and its warning
// names the file there, as its report names its outputs.
class ABuildWhoseProjectIsMovedAfterTheExchange : public ::testing::TestWithParam<KernelLocks> {};

TEST_P(ABuildWhoseProjectIsMovedAfterTheExchange, NamesWhatItKeptWhereItIsNow) {
  HermeticHome home;
  const BuiltProject project(home);
  ASSERT_TRUE(project.ready());
  testing::StoppableRun a(kBuild, GetParam());
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(project.stop_at_exchange(a));
  ASSERT_TRUE(project.save_into_replaced("notes.txt"));
  const fs::path moved = home.work() / "p1-moved";
  fs::rename(project.root(), moved);

  const Ran let_go = a.resume();
  EXPECT_EQ(let_go.status, 0) << let_go.err;
  EXPECT_NE(let_go.out.find("\n  out-dir:             " + (moved / "build").string() + "\n"),
            std::string::npos)
      << let_go.out;
  EXPECT_EQ(let_go.err, "warning: kept " + (moved / "build/notes.txt").string() +
                            ", which a build does not write: it was saved into build output "
                            "folder " +
                            (moved / "build").string() + " during the build\n");
  EXPECT_EQ(text_at(moved / "build/notes.txt"), kNotes);
  EXPECT_FALSE(fs::exists(project.root()));
}

INSTANTIATE_TEST_SUITE_P(ReplacedFolderSweeps, ABuildWhoseProjectIsMovedAfterTheExchange,
                         ::testing::Values(KernelLocks::Taken, KernelLocks::Refused),
                         [](const ::testing::TestParamInfo<KernelLocks>& row) {
                           return std::string(row.param == KernelLocks::Taken ? "KernelLocks"
                                                                              : "NoKernelLocks");
                         });

// The replaced folder, holding a file saved into it, cannot take a kept name:
// every one is taken, or the rename fails as on a full disk. It stays under its
// staging name, named in the warning of the build that keeps it: the build
// itself (the file's name taken in its new folder), or the next build's sweep
// of a build killed at the exchange. An animation import leaves it; the build
// after the user frees a kept name moves it there.
struct NoKeptNameCase {
  const char* what;
  bool killed;   // else the build keeps it itself
  bool refused;  // else every kept name taken
};
void PrintTo(const NoKeptNameCase& row, std::ostream* out) { *out << row.what; }
class AReplacedFolderThatCannotTakeAKeptName : public ::testing::TestWithParam<NoKeptNameCase> {};

TEST_P(AReplacedFolderThatCannotTakeAKeptName, StaysWhereTheWarningSays) {
  const NoKeptNameCase& c = GetParam();
  const auto is_kept_name = [](const fs::path& to) {
    return to.filename().string().starts_with("replaced-");
  };
  {
    HermeticHome home;
    const BuiltProject project(home);
    ASSERT_TRUE(project.ready());
    const fs::path& root = project.root();
    const fs::path out = project.out();
    const fs::path last_kept_name = root / "replaced-build-10000";
    if (!c.refused) {
      for (int n = 1; n <= 10000; ++n) {
        write_file(root / ("replaced-build-" + std::to_string(n)), "");
      }
    }

    testing::StoppableRun a(kBuild);
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(project.stop_at_exchange(a));
    const std::vector<std::string> replaced = staging_folders(root);
    ASSERT_EQ(replaced.size(), 1u);
    const fs::path stays = root / replaced[0];
    ASSERT_TRUE(project.save_into_replaced("notes.txt"));
    const std::string stays_warning = kept_folder_warning(out, stays);
    if (c.killed) {
      a.kill();
    } else {
      write_file(out / "notes.txt", "the new folder's notes");
      const Ran kept = a.resume();
      EXPECT_EQ(kept.status, 0) << kept.err;
      EXPECT_EQ(kept.err, stays_warning);
      std::error_code ec;
      fs::remove(out / "notes.txt", ec);
    }
    EXPECT_EQ(text_at(stays / "notes.txt"), kNotes);

    const Ran swept =
        c.refused ? testing::run_tallowick_with_renames_refused(kBuild, is_kept_name, ENOSPC)
                  : run_tallowick(kBuild);
    EXPECT_EQ(swept.status, 0) << swept.err;
    EXPECT_EQ(swept.err, stays_warning);
    EXPECT_EQ(text_at(stays / "notes.txt"), kNotes);
    const Ran imported = import_animation(home);
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(text_at(stays / "notes.txt"), kNotes);

    const fs::path kept = c.refused ? root / "replaced-build-1" : last_kept_name;
    if (!c.refused) fs::remove(last_kept_name);
    const Ran moved = run_tallowick(kBuild);
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.err, kept_folder_warning(out, kept));
    EXPECT_EQ(text_at(kept / "notes.txt"), kNotes);
    EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    ReplacedFolderSweeps, AReplacedFolderThatCannotTakeAKeptName,
    ::testing::Values(NoKeptNameCase{"killed, every kept name taken", true, false},
                      NoKeptNameCase{"killed, the rename refused", true, true},
                      NoKeptNameCase{"kept by the build itself, every kept name taken", false,
                                     false}),
    [](const ::testing::TestParamInfo<NoKeptNameCase>& row) {
      return testing::row_name_of(row.param.what);
    });

// A build is stopped by the kernel as it removes the folder it replaced, once
// it has looked through it and found only what a build writes; a file is then
// saved into that folder through the folder opened before. Let go, the build
// removes only what it wrote and brings the file into the new output folder,
// saying so.
TEST(ReplacedFolderSweeps, AFileSavedIntoTheReplacedFolderAsItIsRemovedIsKept) {
  HermeticHome home;
  const BuiltProject project(home);
  ASSERT_TRUE(project.ready());
  const fs::path& root = project.root();
  const fs::path out = project.out();

  testing::StoppableRun a(kBuild);
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(project.stop_at_exchange(a));
  const std::vector<std::string> replaced = staging_folders(root);
  ASSERT_EQ(replaced.size(), 1u);
  ASSERT_TRUE(a.stop_at(root / replaced[0], DN_DELETE));
  ASSERT_TRUE(project.save_into_replaced("notes.txt"));

  const Ran let_go = a.resume();
  EXPECT_EQ(let_go.status, 0) << let_go.err;
  EXPECT_EQ(let_go.err, "warning: kept " + (out / "notes.txt").string() +
                            ", which a build does not write: it was saved into build output "
                            "folder " +
                            out.string() + " during the build\n");
  EXPECT_EQ(text_at(out / "notes.txt"), kNotes);
  EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
}

// A build is stopped by the kernel right after its exchange, and the user
// removes the folder it replaced, which stands under the staging name. Let
// go, the build has nothing to keep and says nothing of a folder that is gone.
TEST(ReplacedFolderSweeps, AReplacedFolderRemovedMeanwhileIsNotReportedKept) {
  HermeticHome home;
  const BuiltProject project(home);
  ASSERT_TRUE(project.ready());
  const fs::path& root = project.root();

  testing::StoppableRun a(kBuild);
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(project.stop_at_exchange(a));
  const std::vector<std::string> replaced = staging_folders(root);
  ASSERT_EQ(replaced.size(), 1u);
  fs::remove_all(root / replaced[0]);

  const Ran let_go = a.resume();
  EXPECT_EQ(let_go.status, 0) << let_go.err;
  EXPECT_EQ(let_go.err, "");
  EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
}

// `build` links to `myfonts`, where the build makes its staging folder and
// exchanges the previews folder. Killed right after that exchange, with a file
// saved into the replaced previews folder, it leaves them in its staging
// folder: the next build keeps that folder in `myfonts` under a kept name,
// and, like every build while `myfonts` holds what a build does not write,
// refuses to clear it, naming it. Once the user has moved it away, builds go
// on.
TEST(ReplacedFolderSweeps, ALinkedOutputFolderKeepsTheReplacedPreviewsOfABuildKilledAtTheExchange) {
  HermeticHome home;
  const BuiltProject project(home, true);
  ASSERT_TRUE(project.ready());
  const fs::path myfonts = project.staging_home();
  const fs::path out = project.out();

  testing::StoppableRun a(kBuild);
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(project.stop_at_exchange(a));
  ASSERT_EQ(staging_folders(myfonts).size(), 1u);
  ASSERT_TRUE(project.save_into_replaced("notes.txt"));
  a.kill();

  const Ran refused = run_tallowick(kBuild);
  EXPECT_EQ(refused.status, 1);
  const fs::path kept = myfonts / "replaced-myfonts-1";
  EXPECT_EQ(refused.err, "refusing to clear build output folder " + out.string() + ": it holds " +
                             (out / kept.filename()).string() + ", which a build does not write\n");
  EXPECT_EQ(text_at(kept / "previews/notes.txt"), kNotes);
  EXPECT_EQ(staging_folders(myfonts), std::vector<std::string>{});

  const fs::path moved = home.root() / "kept";
  fs::rename(kept, moved);
  const Ran next = run_tallowick(kBuild);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(text_at(moved / "previews/notes.txt"), kNotes);
}

// A project on a FUSE mount is built, and a picture viewer (a descriptor of
// the test's) keeps a preview open while the project is built again: the file
// system keeps the removed preview, still open, as a hidden entry of the
// folder the build replaced, which cannot go while it is there. That entry is
// nobody's file: the build says nothing and brings nothing into its output
// folder, and the replaced folder stays under a staging name; a build while
// the preview is still open passes over it, and the first build once it is
// closed removes it. Twice over, the second time with the preview the last
// build wrote held open. On bindfs (hard links), on exFAT through exfat-fuse
// (none), and with `build` a link to `myfonts` on bindfs (the replaced
// previews folder stays in a staging folder there).
struct PreviewMount {
  const char* name;
  testing::FuseKind kind;
  bool linked;
};
void PrintTo(const PreviewMount& row, std::ostream* out) { *out << row.name; }
class APreviewHeldOpenOnAFuseMount : public ::testing::TestWithParam<PreviewMount> {};

TEST_P(APreviewHeldOpenOnAFuseMount, IsNobodysFileToKeep) {
  const PreviewMount& mount = GetParam();
  {
    SCOPED_TRACE(mount.name);
    testing::FuseTempFolder fuse(mount.kind);
    if (fuse.skip_reason()) GTEST_SKIP() << mount.name << ": " << *fuse.skip_reason();
    HermeticHome home;
    const fs::path root = home.work() / "p1";
    const fs::path out = root / "build";
    const fs::path staging_home = mount.linked ? home.home() / "myfonts" : root;
    testing::write_tui_manifest(root, "P1");
    testing::write_tui_image(root / "images/a.png");
    if (mount.linked) {
      fs::create_directories(staging_home);
      fs::create_directory_symlink(staging_home, out);
    }
    const Ran first = run_tallowick(kBuild);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<std::string> outputs = entries_below(out);
    const std::vector<std::string> project_entries = testing::entry_names(root);
    const std::vector<std::string> previews = testing::entry_names(out / "previews");
    ASSERT_EQ(previews.size(), 1u);

    for (const char* held : {"the first build's preview", "the last build's preview"}) {
      SCOPED_TRACE(held);
      testing::HeldDescriptor viewer(out / "previews" / previews[0]);
      ASSERT_GE(viewer.fd(), 0) << std::strerror(errno);
      for (const char* build : {"rebuilt", "built again"}) {
        SCOPED_TRACE(build);
        const Ran ran = run_tallowick(kBuild);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
        const std::vector<std::string> staging = staging_folders(staging_home);
        ASSERT_EQ(staging.size(), 1u);
        std::vector<std::string> built = entries_below(out);
        std::erase_if(built,
                      [&](const std::string& entry) { return entry.starts_with(staging[0]); });
        EXPECT_EQ(built, outputs);
        const std::vector<std::string> hidden =
            removed_open_file_entries(staging_home / staging[0]);
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_EQ(fs::path(hidden[0]).parent_path(), "previews");
      }
      viewer.close();
      // The file system removes the hidden entry once it learns of the close.
      ASSERT_TRUE(
          testing::eventually([&] { return removed_open_file_entries(staging_home).empty(); }));
      const Ran clean = run_tallowick(kBuild);
      EXPECT_EQ(clean.status, 0) << clean.err;
      EXPECT_EQ(clean.err, "");
      EXPECT_EQ(entries_below(out), outputs);
      EXPECT_EQ(testing::entry_names(root), project_entries);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ReplacedFolderSweeps, APreviewHeldOpenOnAFuseMount,
                         ::testing::Values(PreviewMount{"bindfs", testing::FuseKind::Bindfs, false},
                                           PreviewMount{"exFAT", testing::FuseKind::Exfat, false},
                                           PreviewMount{"bindfs, linked", testing::FuseKind::Bindfs,
                                                        true}),
                         [](const ::testing::TestParamInfo<PreviewMount>& row) {
                           return testing::row_name_of(row.param.name);
                         });

// On a FUSE mount (bindfs), a build is stopped by the kernel right after its
// exchange, and an editor saves a file into the replaced folder through the
// folder opened before and keeps it open. Let go, the build brings the file
// into the new output folder, saying so, and leaves no other name of it in
// the replaced folder, which goes whole.
TEST(ReplacedFolderSweeps, AFileStillOpenInTheReplacedFolderOnAFuseMountIsMovedWhole) {
  testing::FuseTempFolder fuse;
  if (fuse.skip_reason()) GTEST_SKIP() << *fuse.skip_reason();
  HermeticHome home;
  const BuiltProject project(home);
  ASSERT_TRUE(project.ready());
  const fs::path& root = project.root();
  const fs::path out = project.out();

  testing::StoppableRun a(kBuild);
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(project.stop_at_exchange(a));
  const std::vector<std::string> replaced = staging_folders(root);
  ASSERT_EQ(replaced.size(), 1u);
  ASSERT_TRUE(project.save_into_replaced("notes.txt"));
  testing::HeldDescriptor editor(root / replaced[0] / "notes.txt");
  ASSERT_GE(editor.fd(), 0) << std::strerror(errno);

  const Ran let_go = a.resume();
  EXPECT_EQ(let_go.status, 0) << let_go.err;
  EXPECT_EQ(let_go.err, "warning: kept " + (out / "notes.txt").string() +
                            ", which a build does not write: it was saved into build output "
                            "folder " +
                            out.string() + " during the build\n");
  EXPECT_EQ(text_at(out / "notes.txt"), kNotes);
  EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
  EXPECT_EQ(removed_open_file_entries(root), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallowick
