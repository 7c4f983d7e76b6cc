// A creation that goes on to a build or an install builds the project it
// imported into, never another. Stopped by the kernel right after its import
// saved the manifest, while another terminal moves the project away and makes
// a new one of its name, or swaps it with another project, and then let go:
// the picture stays imported and recorded in the folder it held, the build
// fails saying that the project was replaced, and the project now at the name
// is left as it was, with no outputs, no code points reserved and no font
// installed. On the test's own file system with and without kernel locks, and
// on bindfs and exFAT through exfat-fuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_test_names.h"
#include "platform/file_io.h"
#include "support/held_projects.h"
#include "support/media_test_images.h"
#include "support/run_tallowick.h"
#include "support/step_stops.h"
#include "support/stoppable_run.h"
#include "support/without_kernel_locks.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

using testing::StepStops;

// The creation the command runs, with the stage it chains after its import.
enum class Creation {
  GlyphBuild,
  GlyphInstall,
  GridGlyphBuild,
  AnimatedGlyphBuild,
};

struct Row {
  Creation creation;
  testing::ProjectChange change;
  KernelLocks locks;
  std::optional<testing::FuseKind> mount;  // none: the test's own file system
};

std::string creation_name(Creation creation) {
  switch (creation) {
    case Creation::GlyphBuild:
      return "GlyphBuild";
    case Creation::GlyphInstall:
      return "GlyphInstall";
    case Creation::GridGlyphBuild:
      return "GridGlyphBuild";
    case Creation::AnimatedGlyphBuild:
      return "AnimatedGlyphBuild";
  }
  return "";
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  return creation_name(info.param.creation) + '_' + testing::held_row_name(info);
}

using ChainedStages = testing::HeldProjectTest<Row>;

TEST_P(ChainedStages, BuildNothingOfTheProjectThatTookTheName) {
  const Row& row = GetParam();
  const fs::path& alpha = first();
  const fs::path picture = home().root() / "star.png";
  testing::write_tui_image(picture, 1);
  const fs::path clip = home().root() / "clip.gif";
  std::ofstream(clip, std::ios::binary) << testing::gif_bytes(
      2, 2, {testing::gif_fill_frame(2, 2, 1), testing::gif_fill_frame(2, 2, 2)});

  std::vector<std::string> args = {"use-project", "alpha", "create"};
  std::string imported = "star.png";
  switch (row.creation) {
    case Creation::GlyphBuild:
      args.insert(args.end(), {"glyph", "--input", picture.string(), "--build"});
      break;
    case Creation::GlyphInstall:
      args.insert(args.end(), {"glyph", "--input", picture.string(), "--install"});
      break;
    case Creation::GridGlyphBuild:
      args.insert(args.end(), {"grid-glyph", "--input", picture.string(), "--rows", "1", "--cols",
                               "1", "--build"});
      break;
    case Creation::AnimatedGlyphBuild:
      args.insert(args.end(), {"animated-glyph", "--input", clip.string(), "--fps", "4", "--name",
                               "spin", "--build"});
      imported = "";
      break;
  }

  testing::StoppableRun command(args, row.locks);
  ASSERT_TRUE(command.started());
  ASSERT_TRUE(command.stop_at(StepStops::on(StepStops::kMake | StepStops::kMove,
                                            alpha / "tallowick.toml"),
                              "the import's save of the manifest"));
  change_the_project();

  const Ran ran = command.resume();
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_EQ(ran.err,
            "creation workflow failed during `build` after completing [resolve, import, "
            "configure]: project folder " +
                alpha.string() +
                " was deleted or replaced by another process meanwhile; nothing was built. "
                "Imported files and manifest changes were retained; fix the error and rerun the "
                "project build or install command.\n");
  EXPECT_TRUE(name_left_as_it_was());
  EXPECT_FALSE(fs::exists(alpha / "build"));
  // No code point reserved, no font installed.
  EXPECT_FALSE(fs::exists(home().managed_dir()));
  // The import stands in the folder it held, which nothing built either.
  const std::string manifest = read_file_bytes(held() / "tallowick.toml").value_or("");
  if (!imported.empty()) {
    EXPECT_TRUE(fs::is_regular_file(held() / "images" / imported));
  } else {
    EXPECT_NE(manifest.find("spin"), std::string::npos) << manifest;
  }
  EXPECT_FALSE(fs::exists(held() / "build"));
  EXPECT_FALSE(fs::exists(held() / "tallowick.lock"));
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (Creation creation : {Creation::GlyphBuild, Creation::GlyphInstall, Creation::GridGlyphBuild,
                            Creation::AnimatedGlyphBuild}) {
    for (auto change :
         {testing::ProjectChange::MovedAwayAndRemade, testing::ProjectChange::SwappedWithAnother}) {
      for (KernelLocks locks : {KernelLocks::Taken, KernelLocks::Refused}) {
        out.push_back({creation, change, locks, std::nullopt});
      }
      for (testing::FuseKind kind : {testing::FuseKind::Bindfs, testing::FuseKind::Exfat}) {
        out.push_back({creation, change, KernelLocks::Taken, kind});
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Creations, ChainedStages, ::testing::ValuesIn(rows()), row_name);

}  // namespace
}  // namespace tallowick
