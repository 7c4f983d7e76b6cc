// Home's rename moves only the project folder it held. Stopped by the kernel
// after all its checks, right before its move (at the manifest lock it makes
// in the project), while another terminal swaps the project with another or
// moves it away and makes a new one of its name, and then let go: the folder
// it moved is put back, the rename says that nothing was renamed, and both
// projects stay as they were. Where yet another folder has taken the old name
// by the time it would put the folder back, the folder it moved stays at the
// new name and the status says where. Held as it makes its build lock while
// the project is changed so, it leaves no lock in either project: the project
// at the name builds at once and its deletion goes ahead. Through the real key
// dispatch, with and without kernel locks (the build lock also on bindfs and
// exFAT through exfat-fuse).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "font_build/glyph_naming.h"
#include "support/doctor_tree_snapshot.h"
#include "support/held_projects.h"
#include "support/places.h"
#include "support/step_stops.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"
#include "term/event.h"
#include "tui/model/load.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using term::Key;
using term::KeyCode;
using testing::HermeticHome;
using testing::KernelLocks;
using testing::TreeSnapshot;

using Change = testing::ProjectChange;

struct Row {
  Change change;
  KernelLocks locks;
};

// In the child: opens the workspace's project `demo` as the session does,
// renames it to "gamma" through Home's keys and prints the status line.
int rename_demo_to_gamma(const fs::path& work) {
  Result<TuiApp> loaded = load_app_state(work, work / "demo/tallowick.toml", {});
  if (!loaded) return 2;
  TuiApp app = std::move(*loaded);
  app.view = View::Welcome;
  app.welcome_focus = WelcomeFocus::ProjectList;
  for (std::size_t i = 0; i < app.projects.size(); ++i) {
    if (app.projects[i].manifest_path.parent_path().filename() == "demo") app.selected_project = i;
  }
  std::vector<term::KeyEvent> keys{term::key_press(KeyCode::of(Key::Enter))};
  for (std::size_t i = 0; i < std::string("Demo").size(); ++i) {
    keys.push_back(term::key_press(KeyCode::of(Key::Backspace)));
  }
  for (const char32_t c : std::u32string(U"gamma")) keys.push_back(term::char_press(c));
  keys.push_back(term::key_press(KeyCode::of(Key::Enter)));
  for (const term::KeyEvent& event : keys) {
    if (!handle_key_event(app, event)) return 3;
  }
  std::fputs(app.status.value_or("").c_str(), stdout);
  return 0;
}

// The rename of `demo` to "gamma", stopped after all its checks, right
// before its move; then the other terminal's change to the project.
class HeldProjectRename : public testing::HeldProjectTest<Row> {
 protected:
  HeldProjectRename() : HeldProjectTest("demo", "other") {}

  void SetUp() override {
    HeldProjectTest::SetUp();
    if (IsSkipped()) return;
    renaming_.emplace([this] { return rename_demo_to_gamma(home().work()); }, GetParam().locks);
    ASSERT_TRUE(renaming_->started());
    // The manifest lock comes after every check, right before the move.
    const fs::path manifest_lock = first() / ".tallowick-manifest.lock";
    for (int made = 0; made < 20 && !fs::exists(manifest_lock); ++made) {
      ASSERT_TRUE(renaming_->stop_at(first(), DN_CREATE));
    }
    ASSERT_TRUE(fs::exists(manifest_lock));
    change_the_project();
  }

  fs::path gamma() const { return home().work() / "gamma"; }

  std::optional<testing::StoppableRun> renaming_;
};

TEST_P(HeldProjectRename, AnotherFolderAtTheNameGoesBackAndNothingIsRenamed) {
  const testing::Ran ran = renaming_->resume();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "project folder " + first().string() +
                         " was deleted or replaced by another process meanwhile; nothing was "
                         "renamed");
  EXPECT_FALSE(fs::exists(gamma()));
  EXPECT_TRUE(name_left_as_it_was());
  EXPECT_TRUE(held_folder_is(first_before()));
}

// Stopped again right after its move, while yet another folder is made at the
// old name: the folder that took the name cannot be put back, stays at the new
// name as it was, and the status says where it went and why it stayed there.
TEST_P(HeldProjectRename, AnotherFolderThatCannotGoBackStaysAtTheNewNameAndTheStatusSaysSo) {
  ASSERT_TRUE(renaming_->stop_at(home().work(), DN_RENAME));
  ASSERT_FALSE(fs::exists(first()));
  testing::write_file(first() / "notes.txt", "made at the old name meanwhile");
  const TreeSnapshot taken_again = testing::snapshot_tree(first());

  const testing::Ran ran = renaming_->resume();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "project folder " + first().string() +
                         " was deleted or replaced by another process meanwhile; the folder "
                         "that took its name was moved to " +
                         gamma().string() +
                         " and could not be put back: File exists (os error 17)");
  EXPECT_TRUE(testing::tree_left_as_it_was(gamma(), at_name()));
  EXPECT_TRUE(testing::tree_left_as_it_was(first(), taken_again));
  EXPECT_TRUE(held_folder_is(first_before()));
}

// Stopped by the kernel once it has moved the project and checked it, right
// after it renamed the first of the built fonts, while another terminal swaps
// the renamed project with another that has a built font of the old name: let
// go, the rename renames the other font in the folder it moved, and the
// project now at the new name is left as it was.
class HeldProjectRenameFonts : public ::testing::TestWithParam<KernelLocks> {};

TEST_P(HeldProjectRenameFonts, TheBuiltFontsAreRenamedInTheFolderMoved) {
  HermeticHome home;
  const fs::path demo = home.work() / "demo";
  const fs::path gamma = home.work() / "gamma";
  const fs::path other = home.work() / "other";
  const std::string old_stem = font_file_stem("Demo");
  const std::string new_stem = font_file_stem("gamma");
  testing::write_tui_manifest(demo, "Demo", "project_id = \"demo-id\"\n");
  testing::write_tui_image(demo / "images/a.png");
  testing::write_file(demo / "build" / (old_stem + ".ttf"), "demo ttf");
  testing::write_file(demo / "build" / (old_stem + ".bdf"), "demo bdf");
  testing::write_tui_manifest(other, "Other", "project_id = \"other-id\"\n");
  testing::write_tui_image(other / "images/o.png", 1);
  testing::write_file(other / "build" / (old_stem + ".bdf"), "other bdf");

  testing::StoppableRun renaming([&] { return rename_demo_to_gamma(home.work()); }, GetParam());
  ASSERT_TRUE(renaming.started());
  ASSERT_TRUE(renaming.stop_at(home.work(), DN_RENAME));
  ASSERT_TRUE(fs::exists(gamma));
  ASSERT_TRUE(renaming.stop_at(gamma / "build", DN_RENAME));
  fs::rename(gamma, home.work() / "swapping");
  fs::rename(other, gamma);
  fs::rename(home.work() / "swapping", other);
  const TreeSnapshot at_name = testing::snapshot_tree(gamma);

  const testing::Ran ran = renaming.resume();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "renamed project from `Demo` to `gamma`");
  const TreeSnapshot at_name_after = testing::snapshot_tree(gamma);
  EXPECT_EQ(at_name_after, at_name) << testing::describe_tree_changes(at_name, at_name_after);
  EXPECT_EQ(testing::entry_names(other / "build"),
            (std::vector<std::string>{new_stem + ".bdf", new_stem + ".ttf"}));
  EXPECT_NE(testing::read_file(other / "tallowick.toml").find("font_name = \"gamma\""),
            std::string::npos);
}

// Held as it makes its build lock (the project held alone already), while the
// other terminal changes the project: let go, it finds the name leading to
// another folder, renames nothing and says so, as it does once held later. The build lock was made in the folder
// held and is let go there, so neither project keeps a lock of it (nor the
// temporary file one is made through): the project at the name builds at
// once, and deleting it is not refused for a build lock.
struct ChangeCase {
  const char* what;
  Change change;
};
constexpr ChangeCase kChanges[] = {{"moved away and remade", Change::MovedAwayAndRemade},
                                   {"swapped with another", Change::SwappedWithAnother}};
using RenameHeldAtItsBuildLock = testing::InPlace<std::tuple<testing::Place, ChangeCase>>;

TEST_P(RenameHeldAtItsBuildLock, LeavesNoLockInEitherProject) {
  HermeticHome home;
  const testing::TwoProjects projects(home.work(), "demo", "other");
  const fs::path& demo = projects.first;
  const TreeSnapshot demo_before = testing::snapshot_tree(demo);

  testing::StoppableRun renaming([&] { return rename_demo_to_gamma(home.work()); }, locks());
  ASSERT_TRUE(renaming.started());
  ASSERT_TRUE(renaming.hold_at(
      [](const testing::StepStops::Call& call) {
        constexpr std::string_view kLock = ".tallowick-build.lock";
        return (call.acts & (testing::StepStops::kMake | testing::StepStops::kMove)) != 0 &&
               (call.path.filename() == kLock || call.to.filename() == kLock);
      },
      "the rename's build lock"));
  const fs::path held = projects.change(std::get<1>(GetParam()).change);
  const TreeSnapshot at_name = testing::snapshot_tree(demo);
  renaming.let_go();

  const testing::Ran ran = renaming.resume();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "project folder " + demo.string() +
                         " was deleted or replaced by another process meanwhile; nothing was "
                         "renamed");
  EXPECT_FALSE(fs::exists(home.work() / "gamma"));
  EXPECT_TRUE(testing::tree_left_as_it_was(demo, at_name));
  EXPECT_TRUE(testing::tree_left_as_it_was(held, demo_before));

  const testing::Ran built = run({"use-project", "demo", "build"});
  EXPECT_EQ(built.status, 0) << built.err;
  const testing::Ran deleted = run({"delete-project", "demo"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "");
  EXPECT_EQ(deleted.out,
            "tallowick: project deleted\n  manifest:  " + (demo / "tallowick.toml").string() +
                "\n  directory: " + demo.string() + "\n");
  EXPECT_FALSE(fs::exists(demo));
}

// A build in another terminal holds the project's build lock (stopped right
// after it made it) when Home's rename is confirmed: the rename is refused,
// naming the build as a deletion refused then does, and nothing moves.
using RenameWhileABuildHoldsItsLock = testing::InPlace<>;

TEST_P(RenameWhileABuildHoldsItsLock, IsRefusedNamingTheBuild) {
  HermeticHome home;
  const testing::TwoProjects projects(home.work(), "demo", "other");
  const fs::path& demo = projects.first;
  const std::string manifest = testing::read_file(demo / "tallowick.toml");
  testing::StoppableRun build({"use-project", "demo", "build"}, locks());
  ASSERT_TRUE(build.started());
  const fs::path lock = demo / ".tallowick-build.lock";
  for (int made = 0; made < 40 && !fs::exists(lock); ++made) {
    ASSERT_TRUE(build.stop_at(demo, DN_CREATE));
  }
  ASSERT_TRUE(fs::exists(lock));

  testing::StoppableRun renaming([&] { return rename_demo_to_gamma(home.work()); }, locks());
  ASSERT_TRUE(renaming.started());
  const testing::Ran ran = renaming.resume();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "a build of this project is running (build lock " + lock.string() +
                         "); wait before renaming a project");
  EXPECT_FALSE(fs::exists(home.work() / "gamma"));
  EXPECT_EQ(testing::read_file(demo / "tallowick.toml"), manifest);

  const testing::Ran built = build.resume();
  EXPECT_EQ(built.status, 0) << built.err;
}

INSTANTIATE_TEST_SUITE_P(Places, RenameWhileABuildHoldsItsLock,
                         ::testing::ValuesIn(testing::kEveryPlace), testing::place_row_name);

INSTANTIATE_TEST_SUITE_P(ReplacedProjectRename, RenameHeldAtItsBuildLock,
                         ::testing::Combine(::testing::ValuesIn(testing::kEveryPlace),
                                            ::testing::ValuesIn(kChanges)),
                         testing::place_case_row_name<ChangeCase>);

INSTANTIATE_TEST_SUITE_P(Changes, HeldProjectRename,
                         ::testing::Values(Row{Change::MovedAwayAndRemade, KernelLocks::Taken},
                                           Row{Change::SwappedWithAnother, KernelLocks::Taken},
                                           Row{Change::MovedAwayAndRemade, KernelLocks::Refused},
                                           Row{Change::SwappedWithAnother, KernelLocks::Refused}),
                         testing::held_row_name<Row>);

INSTANTIATE_TEST_SUITE_P(Locks, HeldProjectRenameFonts,
                         ::testing::Values(KernelLocks::Taken, KernelLocks::Refused),
                         [](const ::testing::TestParamInfo<KernelLocks>& row) {
                           return std::string(row.param == KernelLocks::Taken ? "KernelLocks"
                                                                              : "NoKernelLocks");
                         });

}  // namespace
}  // namespace tallowick
