// A build judges and logs only the project folder it holds. Held by the kernel
// at a moment when it has its project (right before it judges its output
// folder to swap its outputs in, or right before it opens its debug log),
// while another terminal moves the project away and makes a new one of its
// name, or swaps it with another project, and then let go: the project now at
// the name is neither judged nor written, and the folder held is judged as it
// stands, a link in it followed from the folder it sits in. Through the
// built program on the test's own file system with and without kernel locks,
// and on bindfs and exFAT through exfat-fuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/doctor_tree_snapshot.h"
#include "support/held_debug_build.h"
#include "support/held_projects.h"
#include "support/places.h"
#include "support/removal_pause.h"
#include "support/temp_home.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::held_by_writer;
using testing::HermeticHome;
using testing::InPlace;
using testing::Place;
using testing::Ran;
using testing::TreeSnapshot;
using testing::without_lock_files;

using Change = testing::ProjectChange;

// What stands at the output folder `build` of the projects.
enum class Output {
  UsersFileAtTheName,  // the project that takes the name holds a user's file in
                       // its output folder, which no build may clear
  HeldRelativeLink,    // the folder held has its output folder as a relative
                       // link, "../alpha-fonts", to a folder beside it
  HeldAbsoluteLink,    // the same as an absolute link
};

struct OutputCase {
  const char* what;
  Output output;
  Change change;
};

std::vector<OutputCase> output_cases() {
  std::vector<OutputCase> out;
  for (Change change : {Change::MovedAwayAndRemade, Change::SwappedWithAnother}) {
    const bool moved = change == Change::MovedAwayAndRemade;
    out.push_back({moved ? "users file at the name, moved away and remade"
                         : "users file at the name, swapped",
                   Output::UsersFileAtTheName, change});
    out.push_back(
        {moved ? "held relative link, moved away and remade" : "held relative link, swapped",
         Output::HeldRelativeLink, change});
    out.push_back(
        {moved ? "held absolute link, moved away and remade" : "held absolute link, swapped",
         Output::HeldAbsoluteLink, change});
  }
  return out;
}

// The staging folder of a build below `dir` that holds the build's sample: the
// build has written its outputs and only their swap is left.
bool outputs_staged_below(const fs::path& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "glyph-sample.txt" &&
        it->path().parent_path().filename().string().find(".tallowick-build-") !=
            std::string::npos) {
      return true;
    }
  }
  return false;
}

class HeldOutputFolder : public InPlace<std::tuple<Place, OutputCase>> {};

// `build` of alpha is held at its first look through links at its output
// folder once its outputs are staged: the look of the checks before the swap.
// Let go after the other terminal's change, it swaps its outputs into the
// folder it holds (where a link there leads, from the folder the link sits
// in), and refuses nothing because of what stands at the name now, which it
// leaves as it was.
TEST_P(HeldOutputFolder, IsJudgedInTheFolderHeldNotAtTheName) {
  const OutputCase& c = std::get<1>(GetParam());
  const bool linked = c.output != Output::UsersFileAtTheName;
  if (linked && on_exfat()) GTEST_SKIP() << "exFAT keeps no symbolic links";
  HermeticHome home;
  const testing::TwoProjects projects(home.work());
  const fs::path& alpha = projects.first;
  const fs::path fonts = home.work() / "alpha-fonts";
  if (linked) {
    fs::create_directory(fonts);
    fs::create_directory_symlink(
        c.output == Output::HeldRelativeLink ? fs::path("../alpha-fonts") : fonts, alpha / "build");
  } else {
    // Where the name leads once changed: the second project, or the one made
    // anew at the name (whose output folder the change leaves to this test).
    testing::write_file(projects.second / "build/notes.txt", "a user's notes");
  }
  TreeSnapshot alpha_before = without_lock_files(alpha);
  const fs::path outputs = home.root() / "build-run";

  testing::RemovalPause build(
      testing::RemovalPause::AtLook{},
      [&](const fs::path& looked) {
        return looked.filename() == "build" && held_by_writer(alpha) &&
               outputs_staged_below(linked ? fonts : alpha);
      },
      [&] {
        return exec({"use-project", "alpha", "build"}, outputs);
      });
  ASSERT_TRUE(build.reached());
  const fs::path held = projects.change(c.change);
  if (!linked && c.change == Change::MovedAwayAndRemade) {
    testing::write_file(alpha / "build/notes.txt", "a user's notes");
  }
  const TreeSnapshot at_name = testing::snapshot_tree(alpha);

  const Ran ran = testing::outputs_of_run(build.finish(), outputs);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_TRUE(testing::tree_left_as_it_was(alpha, at_name));
  const std::vector<std::string> built = {"alpha.bdf", "alpha.ttf", "glyph-map.json",
                                          "glyph-sample.txt", "previews"};
  if (linked) {
    EXPECT_TRUE(fs::is_symlink(held / "build"));
    EXPECT_EQ(testing::entry_names(fonts), built);
  } else {
    EXPECT_EQ(testing::entry_names(held / "build"), built);
  }
  // Beside its outputs, the folder held gains its glyph lock alone.
  TreeSnapshot held_after = without_lock_files(held);
  EXPECT_EQ(held_after.erase("tallowick.lock"), 1u);
  std::erase_if(held_after, [&](const auto& entry) {
    return (!linked && entry.first == "build") || entry.first.starts_with("build/");
  });
  EXPECT_EQ(held_after, alpha_before) << testing::describe_tree_changes(alpha_before, held_after);
}

INSTANTIATE_TEST_SUITE_P(Places, HeldOutputFolder,
                         ::testing::Combine(::testing::ValuesIn(testing::kHeldProgramPlaces),
                                            ::testing::ValuesIn(output_cases())),
                         testing::place_case_row_name<OutputCase>);

using HeldDebugLog = testing::HeldDebugBuild;

// `build` of alpha with the debug log on is held at its read of the manifest
// once it holds the project (its check that the folder held is the project it
// loaded, right before it opens its log). Let go after the other terminal's
// change, it logs into the folder held, and fails once it finds its project
// moved; the project now at the name gets no log.
TEST_P(HeldDebugLog, IsWrittenIntoTheFolderHeld) {
  std::string log;
  ASSERT_NO_FATAL_FAILURE(run_build_held_at_open_of("tallowick.toml", log));
  EXPECT_NE(log.find("] debug session start: build\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Places, HeldDebugLog,
                         ::testing::Combine(::testing::ValuesIn(testing::kHeldProgramPlaces),
                                            ::testing::ValuesIn(testing::kChangeCases)),
                         testing::place_case_row_name<testing::ChangeCase>);

}  // namespace
}  // namespace tallowick
