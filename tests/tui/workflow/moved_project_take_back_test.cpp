// What "Create animated glyph" takes back when it ends after its frames were
// placed: only what it placed itself, from the folder it placed them in. Another
// terminal moves the open project away (and may make a new one of its name, or
// swap it with another project) or deletes it while the workflow waits at its
// tweak step; the cancel, or Export Test refused there, takes the frames back
// from the moved folder and leaves the project now at the name as it is. And
// frames that a second session's workflow took up from the first one stay
// while either session still shows them, and go with the last one's cancel.
// Through the real key dispatch and drop handling, on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "project/manifest.h"
#include "support/doctor_tree_snapshot.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/fuse_mount.h"
#include "support/held_projects.h"
#include "support/media_test_images.h"
#include "support/row_names.h"
#include "support/temp_home.h"
#include "term/event.h"
#include "tui/jobs/drops.h"
#include "tui/jobs/slots.h"
#include "tui/model/load.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"
#include "tui/two_projects_session.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::FakePrograms;
using testing::TreeSnapshot;
using testing::without_lock_files;

term::KeyEvent press(term::Key key) { return term::key_press(term::KeyCode::of(key)); }

// What another terminal does to the open project at the tweak step.
enum class Change {
  MovedAwayAndRemade,  // `mv demo demo-old`, then a new project "demo"
  SwappedWithAnother,  // demo and other exchange names
  JustMoved,           // `mv demo gamma`
  Deleted,             // the project folder removed
};

// How the workflow then ends.
enum class Ending { Cancel, ExportTest };

struct Row {
  Change change;
  Ending ending;
  std::optional<testing::FuseKind> mount;  // none: the test's own file system
};

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  static constexpr const char* kChanges[] = {"MovedAwayAndRemade", "Swapped", "JustMoved",
                                             "Deleted"};
  std::string name = kChanges[static_cast<int>(info.param.change)];
  name += info.param.ending == Ending::Cancel ? "_Cancel" : "_ExportTest";
  if (info.param.mount) {
    name += *info.param.mount == testing::FuseKind::Bindfs ? "_Bindfs" : "_Exfat";
  }
  return name;
}

// The projects "demo" and "other" in a hermetic home (see TwoProjectsSession),
// and a fake ffmpeg that makes four frames of any video at once.
class CreationTakeBack : public testing::TwoProjectsSession {
 public:
  CreationTakeBack() {
    testing::write_tui_image(fakes_.scratch() / "frame.png", 1);
    fakes_.add("ffmpeg",
               "[ \"$1\" = -version ] && exit 0\nfor last; do :; done\n"
               "for n in 1 2 3 4; do cp " +
                   testing::shell_quote((fakes_.scratch() / "frame.png").string()) +
                   " \"$(printf \"$last\" $n)\"; done\n");
  }

  // `media` dropped into the open workflow, its import waited for.
  static void drop(TuiApp& app, const fs::path& media) {
    ASSERT_TRUE(import_dropped_paths(app, media.string()));
    ASSERT_TRUE(eventually([&] {
      poll_task_slots(app, clock().now_monotonic());
      return !app.media_import_task.busy();
    }));
  }

  // "Create animated glyph", `media` dropped, its import waited for.
  static void import_frames(TuiApp& app, const fs::path& media) {
    ASSERT_TRUE(handle_key_event(app, term::char_press(U'3')));
    ASSERT_EQ(app.workflow_step, HomeWorkflowStep::Import);
    drop(app, media);
    ASSERT_FALSE(app.animation_frames.empty()) << app.status.value_or("");
  }

 private:
  FakePrograms fakes_;
};

// Where the folder that was "demo" stands after `change`; none once deleted.
std::optional<fs::path> apply_change(const testing::TwoProjects& projects, Change change) {
  switch (change) {
    case Change::MovedAwayAndRemade:
      return projects.change(testing::ProjectChange::MovedAwayAndRemade);
    case Change::SwappedWithAnother:
      return projects.change(testing::ProjectChange::SwappedWithAnother);
    case Change::JustMoved: {
      const fs::path gamma = projects.first.parent_path() / "gamma";
      fs::rename(projects.first, gamma);
      return gamma;
    }
    case Change::Deleted:
      fs::remove_all(projects.first);
      return std::nullopt;
  }
  return std::nullopt;
}

class MovedProjectTakeBack : public ::testing::TestWithParam<Row> {};

TEST_P(MovedProjectTakeBack, TheFramesGoBackFromTheFolderTheyWerePlacedIn) {
  const Row& row = GetParam();
  std::optional<testing::FuseTempFolder> fuse;
  if (row.mount) {
    fuse.emplace(*row.mount);
    if (fuse->skip_reason()) GTEST_SKIP() << *fuse->skip_reason();
  }
  const CreationTakeBack setup;
  const fs::path demo = setup.demo();
  const fs::path video = setup.dropped("v.mp4");
  TuiApp app = setup.open_session();
  const TreeSnapshot before = without_lock_files(demo);

  CreationTakeBack::import_frames(app, video);
  ASSERT_EQ(testing::entry_names(demo / "images").size(), 5u);
  ASSERT_TRUE(handle_key_event(app, press(term::Key::Enter)));
  ASSERT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);

  const std::optional<fs::path> held = apply_change(setup.projects(), row.change);
  const std::optional<TreeSnapshot> at_name =
      fs::exists(demo) ? std::optional(testing::snapshot_tree(demo)) : std::nullopt;

  if (row.ending == Ending::ExportTest) {
    for (int i = 0; i < 8 && app.tweak_focus != TweakControl::ExportTest; ++i) {
      ASSERT_TRUE(handle_key_event(app, press(term::Key::Left)));
    }
    ASSERT_EQ(app.tweak_focus, TweakControl::ExportTest);
    ASSERT_TRUE(handle_key_event(app, press(term::Key::Enter)));
  } else {
    ASSERT_TRUE(handle_key_event(app, press(term::Key::Esc)));
  }

  EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
  if (held) {
    const TreeSnapshot held_after = without_lock_files(*held);
    EXPECT_EQ(held_after, before) << testing::describe_tree_changes(before, held_after);
  }
  if (at_name) {
    EXPECT_TRUE(testing::tree_left_as_it_was(demo, *at_name));
  } else {
    EXPECT_FALSE(fs::exists(demo));
  }
  const bool another_there = at_name.has_value();
  EXPECT_EQ(app.status, "project folder " + demo.string() +
                            " was deleted or replaced since this session opened it; nothing "
                            "was written" +
                            (another_there ? "; showing the project there now" : ""));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MovedProjectTakeBack,
    ::testing::Values(Row{Change::MovedAwayAndRemade, Ending::Cancel, std::nullopt},
                      Row{Change::SwappedWithAnother, Ending::Cancel, std::nullopt},
                      Row{Change::JustMoved, Ending::Cancel, std::nullopt},
                      Row{Change::Deleted, Ending::Cancel, std::nullopt},
                      Row{Change::MovedAwayAndRemade, Ending::ExportTest, std::nullopt},
                      Row{Change::SwappedWithAnother, Ending::ExportTest, std::nullopt},
                      Row{Change::JustMoved, Ending::ExportTest, std::nullopt},
                      Row{Change::SwappedWithAnother, Ending::Cancel, testing::FuseKind::Bindfs},
                      Row{Change::JustMoved, Ending::Cancel, testing::FuseKind::Exfat}),
    row_name);

// Two sessions on one project drop the same media into "Create animated
// glyph": the second takes up the frames the first placed ("already
// present"). Whichever cancels first leaves them to the other, which still
// shows them; the last to cancel takes them back. A frame that a glyph of the
// project's manifest records meanwhile stays all the same.
struct SharedFramesCase {
  const char* what;
  const char* media;       // "v.mp4" or "walk.gif"
  bool second_lets_go_first;
  bool one_frame_recorded;  // `configure` records the first frame meanwhile
};

class CreationTakeBackBetweenSessions : public ::testing::TestWithParam<SharedFramesCase> {};

TEST_P(CreationTakeBackBetweenSessions, TheLastWorkflowToLetGoTakesTheFramesBack) {
  const SharedFramesCase& c = GetParam();
  const CreationTakeBack setup;
  const fs::path demo = setup.demo();
  const fs::path dropped =
      std::string(c.media) == "walk.gif"
          ? setup.dropped(c.media, testing::gif_bytes(4, 4,
                                                      {testing::gif_fill_frame(4, 4, 1),
                                                       testing::gif_fill_frame(4, 4, 2),
                                                       testing::gif_fill_frame(4, 4, 3)}))
          : setup.dropped(c.media);
  const std::vector<std::string> before = testing::entry_names(demo / "images");
  TuiApp first = setup.open_session();
  TuiApp second = setup.open_session();

  CreationTakeBack::import_frames(first, dropped);
  const std::vector<std::string> placed = testing::entry_names(demo / "images");
  ASSERT_GT(placed.size(), before.size() + 1);
  CreationTakeBack::import_frames(second, dropped);
  ASSERT_EQ(testing::entry_names(demo / "images"), placed);
  EXPECT_EQ(second.animation_frames, first.animation_frames);

  std::vector<std::string> left = before;
  if (c.one_frame_recorded) {
    const std::string recorded = first.animation_frames.front();
    // As `configure glyph <frame> --threshold 7` in a third terminal.
    const Status configured =
        edit_manifest(demo / "tallowick.toml", [&](Manifest& manifest) -> Status {
          manifest.threshold_overrides[recorded] = 7;
          return {};
        });
    ASSERT_TRUE(configured) << configured.error().full_text();
    left.push_back(recorded);
    std::sort(left.begin(), left.end());
  }

  TuiApp& letting_go_first = c.second_lets_go_first ? second : first;
  TuiApp& letting_go_last = c.second_lets_go_first ? first : second;
  ASSERT_TRUE(handle_key_event(letting_go_first, press(term::Key::Esc)));
  EXPECT_EQ(letting_go_first.status, "home creation workflow canceled");
  // The other workflow still shows them.
  EXPECT_EQ(testing::entry_names(demo / "images"), placed);

  ASSERT_TRUE(handle_key_event(letting_go_last, press(term::Key::Esc)));
  EXPECT_EQ(letting_go_last.status, "home creation workflow canceled");
  EXPECT_EQ(testing::entry_names(demo / "images"), left);
  // Neither session's account of its frames is left in the project.
  for (const std::string& name : testing::entry_names(demo)) {
    EXPECT_FALSE(name.starts_with(".tallowick-frames-")) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CreationTakeBackBetweenSessions,
    ::testing::Values(SharedFramesCase{"video first lets go first", "v.mp4", false, false},
                      SharedFramesCase{"video second lets go first", "v.mp4", true, false},
                      SharedFramesCase{"GIF first lets go first", "walk.gif", false, false},
                      SharedFramesCase{"GIF second lets go first", "walk.gif", true, false},
                      SharedFramesCase{"video a frame recorded meanwhile", "v.mp4", true, true}),
    [](const auto& row) { return testing::row_name_of(row.param.what); });

// One workflow that finds its own frames already present (the same video
// dropped twice) still takes back every frame it placed.
TEST(CreationTakeBackOfItsOwn, AWorkflowTakingUpItsOwnFramesStillTakesThemBack) {
  const CreationTakeBack setup;
  const fs::path demo = setup.demo();
  const fs::path video = setup.dropped("v.mp4");
  TuiApp app = setup.open_session();
  const std::vector<std::string> before = testing::entry_names(demo / "images");

  CreationTakeBack::import_frames(app, video);
  const std::vector<std::string> placed = testing::entry_names(demo / "images");
  CreationTakeBack::drop(app, video);
  ASSERT_EQ(testing::entry_names(demo / "images"), placed);

  ASSERT_TRUE(handle_key_event(app, press(term::Key::Esc)));
  EXPECT_EQ(app.status, "home creation workflow canceled");
  EXPECT_EQ(testing::entry_names(demo / "images"), before);
}

}  // namespace
}  // namespace tallowick
