// An import killed (SIGKILL: no handler runs) right after it gives its
// picture the final name in the images folder: the link of the whole
// unnamed file. What the killed import left is no part of the project: the
// next build builds only the pictures imported before, and the images folder
// holds only them. (Where no links can be made, exFAT, the name is first
// claimed by an empty file; a kill before the claim is marked leaves that
// file, which cannot be told from a user's, so exFAT has no row here.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/background_program.h"
#include "support/places.h"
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

class ImportKilledAtNaming : public testing::InPlace<testing::Place> {};

TEST_P(ImportKilledAtNaming, LeavesNothingTheNextBuildTakes) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "demo"}).status, 0);
  const fs::path project = home.work() / "demo";
  const fs::path images = project / "images";
  testing::write_file(home.root() / "drops" / "a.png", testing::small_picture_png(1));
  testing::write_file(home.root() / "drops" / "b.png", testing::small_picture_png(2));
  const Ran first = run_tallowick({"use-project", "demo", "create", "glyph", "--input",
                                   (home.root() / "drops" / "a.png").string()});
  ASSERT_EQ(first.status, 0) << first.err;

  StepStops stops;
  BackgroundProgram import(stops.launch({TALLOWICK_BINARY, "use-project", "demo", "create", "glyph",
                                         "--input", (home.root() / "drops" / "b.png").string()}),
                           home.work(), {}, home.root() / "import");
  struct Continued {
    pid_t pid;
    ~Continued() { ::kill(pid, SIGCONT); }
  } continued{import.pid()};
  const unsigned naming = StepStops::kMake;
  const fs::path named = images / "b.png";
  ASSERT_TRUE(stops.stop_after(
      [&](const StepStops::Call& call) {
        return (call.acts & naming) == naming && call.path == named && !call.fails;
      },
      "the picture's final name made"));
  ::kill(import.pid(), SIGKILL);
  const int status = import.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;

  const Ran built = run_tallowick({"use-project", "demo", "build"});
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(testing::entry_names(images), std::vector<std::string>{"a.png"});
  if (fs::exists(project / "build" / "glyph-map.json")) {
    EXPECT_EQ(testing::read_file(project / "build" / "glyph-map.json"),
              "[\n"
              "  {\n"
              "    \"glyph_name\": \"a\",\n"
              "    \"source_file\": \"a.png\",\n"
              "    \"codepoint\": \"U+100000\"\n"
              "  }\n"
              "]");
  }
}

INSTANTIATE_TEST_SUITE_P(Places, ImportKilledAtNaming,
                         ::testing::Values(testing::kPlacesWithKernelLocks[0],
                                           testing::kPlacesWithKernelLocks[1]),
                         testing::place_row_name);

}  // namespace
}  // namespace tallowick
