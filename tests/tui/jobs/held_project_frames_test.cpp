// The frames of a video dropped into "Create animated glyph" go only into the
// project folder the import held. While ffmpeg runs (a fake one that waits at
// a FIFO gate), another terminal moves the open project away and makes a new
// one of its name, or swaps it with another project: let go, the import
// places nothing in the project now at the name, takes back what it placed in
// the folder it held and says that nothing was written. Through the real key
// dispatch and drop handling, on the test's own file system and on bindfs and
// exFAT through exfat-fuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/doctor_tree_snapshot.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/fuse_mount.h"
#include "support/held_projects.h"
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

using Change = testing::ProjectChange;

struct Row {
  Change change;
  std::optional<testing::FuseKind> mount;  // none: the test's own file system
};

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name = testing::project_change_name(info.param.change);
  if (info.param.mount) {
    name += *info.param.mount == testing::FuseKind::Bindfs ? "_Bindfs" : "_Exfat";
  }
  return name;
}

class HeldProjectFrames : public ::testing::TestWithParam<Row> {};

TEST_P(HeldProjectFrames, FramesOfAVideoNeverLandInTheProjectThatTookItsName) {
  const Row& row = GetParam();
  // Made first, so the fake and its FIFO gate lie outside the mount.
  FakePrograms fakes;
  std::optional<testing::FuseTempFolder> fuse;
  if (row.mount) {
    fuse.emplace(*row.mount);
    if (fuse->skip_reason()) GTEST_SKIP() << *fuse->skip_reason();
  }
  const testing::TwoProjectsSession setup;
  const fs::path& demo = setup.demo();
  const fs::path video = setup.dropped("long.mkv");
  testing::write_tui_image(fakes.scratch() / "frame.png", 1);
  const testing::FifoGate gate(fakes.scratch() / "gate");
  ASSERT_TRUE(gate.ready());
  const std::string scratch = testing::shell_quote(fakes.scratch().string());
  // Says it runs, waits at the gate, then writes four frames.
  fakes.add("ffmpeg",
            "[ \"$1\" = -version ] && exit 0\n"
            "for last; do :; done\n"
            "echo running > " +
                scratch +
                "/running\n"
                "read line < " +
                scratch +
                "/gate\n"
                "for n in 1 2 3 4; do cp " +
                scratch + "/frame.png \"$(printf \"$last\" $n)\"; done\n");
  TuiApp app = setup.open_session();
  const TreeSnapshot demo_before = without_lock_files(demo);

  ASSERT_TRUE(handle_key_event(app, term::char_press(U'3')));
  ASSERT_EQ(app.workflow_step, HomeWorkflowStep::Import);
  ASSERT_TRUE(import_dropped_paths(app, video.string()));
  ASSERT_TRUE(eventually([&] { return fs::exists(fakes.scratch() / "running"); }));

  const fs::path held = setup.projects().change(row.change);
  const TreeSnapshot at_name = testing::snapshot_tree(demo);

  ASSERT_TRUE(gate.open());
  ASSERT_TRUE(eventually([&] {
    poll_task_slots(app, clock().now_monotonic());
    return !app.media_import_task.busy();
  }));
  EXPECT_TRUE(testing::tree_left_as_it_was(demo, at_name));
  const TreeSnapshot held_after = without_lock_files(held);
  EXPECT_EQ(held_after, demo_before) << testing::describe_tree_changes(demo_before, held_after);
  EXPECT_TRUE(app.animation_frames.empty());
  EXPECT_EQ(app.imported_count, 0u);
  ASSERT_TRUE(app.status);
  EXPECT_NE(app.status->find("project folder " + demo.string() +
                             " was deleted or replaced since this session opened it; nothing "
                             "was written"),
            std::string::npos)
      << *app.status;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HeldProjectFrames,
    ::testing::Values(Row{Change::MovedAwayAndRemade, std::nullopt},
                      Row{Change::SwappedWithAnother, std::nullopt},
                      Row{Change::MovedAwayAndRemade, testing::FuseKind::Bindfs},
                      Row{Change::SwappedWithAnother, testing::FuseKind::Exfat}),
    row_name);

}  // namespace
}  // namespace tallowick
