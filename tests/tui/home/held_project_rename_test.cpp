// Home's rename moves only the project folder it held. Stopped by the kernel
// after all its checks, right before its move (at the manifest lock it makes
// in the project), while another terminal swaps the project with another or
// moves it away and makes a new one of its name, and then let go: the folder
// it moved is put back, the rename says that nothing was renamed, and both
// projects stay as they were. Through the real key dispatch, with and without
// kernel locks.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "font_build/glyph_naming.h"
#include "support/doctor_tree_snapshot.h"
#include "support/held_projects.h"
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
using testing::without_lock_files;

using Change = testing::ProjectChange;

struct Row {
  Change change;
  KernelLocks locks;
};

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  return testing::project_change_name(info.param.change) +
         (info.param.locks == KernelLocks::Taken ? "_KernelLocks" : "_NoKernelLocks");
}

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

class HeldProjectRename : public ::testing::TestWithParam<Row> {};

TEST_P(HeldProjectRename, AnotherFolderAtTheNameGoesBackAndNothingIsRenamed) {
  const Row& row = GetParam();
  HermeticHome home;
  const testing::TwoProjects projects(home.work(), "demo", "other");
  const fs::path& demo = projects.first;

  testing::StoppableRun renaming([&] { return rename_demo_to_gamma(home.work()); }, row.locks);
  ASSERT_TRUE(renaming.started());
  // The manifest lock comes after every check, right before the move.
  const fs::path manifest_lock = demo / ".tallowick-manifest.lock";
  for (int made = 0; made < 20 && !fs::exists(manifest_lock); ++made) {
    ASSERT_TRUE(renaming.stop_at(demo, DN_CREATE));
  }
  ASSERT_TRUE(fs::exists(manifest_lock));

  const fs::path held = projects.change(row.change);
  const TreeSnapshot at_name = testing::snapshot_tree(demo);
  const TreeSnapshot held_before = without_lock_files(held);

  const testing::Ran ran = renaming.resume();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "project folder " + demo.string() +
                         " was deleted or replaced by another process meanwhile; nothing was "
                         "renamed");
  EXPECT_FALSE(fs::exists(home.work() / "gamma"));
  EXPECT_TRUE(testing::tree_left_as_it_was(demo, at_name));
  const TreeSnapshot held_after = without_lock_files(held);
  EXPECT_EQ(held_after, held_before) << testing::describe_tree_changes(held_before, held_after);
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

INSTANTIATE_TEST_SUITE_P(Changes, HeldProjectRename,
                         ::testing::Values(Row{Change::MovedAwayAndRemade, KernelLocks::Taken},
                                           Row{Change::SwappedWithAnother, KernelLocks::Taken},
                                           Row{Change::MovedAwayAndRemade, KernelLocks::Refused},
                                           Row{Change::SwappedWithAnother, KernelLocks::Refused}),
                         row_name);

INSTANTIATE_TEST_SUITE_P(Locks, HeldProjectRenameFonts,
                         ::testing::Values(KernelLocks::Taken, KernelLocks::Refused),
                         [](const ::testing::TestParamInfo<KernelLocks>& row) {
                           return std::string(row.param == KernelLocks::Taken ? "KernelLocks"
                                                                              : "NoKernelLocks");
                         });

}  // namespace
}  // namespace tallowick
