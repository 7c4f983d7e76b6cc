// A creation held at its end while another terminal moves the project away
// and makes a new one of its name: let go, it fails, and the new project is
// as it was made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/background_program.h"
#include "support/png_test_files.h"
#include "support/run_tallowick.h"
#include "support/step_stops.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::BackgroundProgram;
using testing::Ran;
using testing::run_tallowick;
using testing::StepStops;

// A creation held right before its manifest takes its final name, the
// last write of a creation without a build: the project at the name is
// another one by then, so the creation cannot report the glyph created in the
// project of that name.
TEST(CreationEndingOnAMovedProject, DoesNotReportTheGlyphInTheProjectNowAtTheName) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "demo"}).status, 0);
  const fs::path project = home.work() / "demo";
  const fs::path moved = home.work() / "demo-old";
  testing::write_file(home.root() / "drops" / "b.png", testing::small_picture_png(2));

  StepStops stops;
  stops.hold([&](const StepStops::Call& call) {
    return (call.acts & StepStops::kMove) && call.to.filename() == "tallowick.toml";
  });
  BackgroundProgram creation(
      stops.launch({TALLOWICK_BINARY, "use-project", "demo", "create", "glyph", "--input",
                    (home.root() / "drops" / "b.png").string()}),
      home.work(), {}, home.root() / "creation");
  ASSERT_TRUE(stops.reached("the manifest's save"));
  fs::rename(project, moved);
  ASSERT_EQ(run_tallowick({"new-project", "demo"}).status, 0);
  const std::string new_manifest = testing::read_file(project / "tallowick.toml");
  stops.let_go();
  const Ran created = creation.finish();

  EXPECT_EQ(testing::read_file(project / "tallowick.toml"), new_manifest);
  EXPECT_EQ(testing::entry_names(project / "images"), std::vector<std::string>{});
  EXPECT_EQ(created.status, 1) << created.out;
  EXPECT_EQ(created.out, "");
  EXPECT_EQ(created.err,
            "creation workflow failed during `import` after completing [resolve]: project folder " +
                fs::weakly_canonical(project).string() +
                " was deleted or replaced by another process meanwhile. Imported files and "
                "manifest changes were retained; fix the error and rerun the project build or "
                "install command.\n");
  // What it did import stays, in the folder it held, now under its new name.
  EXPECT_EQ(testing::entry_names(moved / "images"), std::vector<std::string>{"b.png"});
}

}  // namespace
}  // namespace tallowick
