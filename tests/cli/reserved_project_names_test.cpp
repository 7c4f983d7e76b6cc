// The built program run for real: a new project's name that a sweep of
// leftovers (of abandoned creations and deletions, of builds' staging folders,
// of frame folders, of temporary files) would take for one of its own is
// refused, so no project is ever hidden or removed as a leftover.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/font_build_fixtures.h"
#include "support/media_test_images.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::entry_names;
using testing::Ran;
using testing::run_tallowick;

// No process runs with this id, so a folder that carries it in a hidden name
// counts as abandoned at once.
const std::string kGonePid = "99999999";

// A home with one project, p1, holding a picture, and the listing of it.
class ReservedProjectNamesBesideAProject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
    testing::write_picture_png(work_ / "p1" / "images" / "a.png", {"#"});
    picture_ = testing::read_file(work_ / "p1" / "images" / "a.png");
    const Ran listed = run_tallowick({"list", "projects"});
    ASSERT_EQ(listed.out, "projects:\n  - p1 (p1, font: P1)\n");
  }

  // new-project refuses `name`, and makes nothing.
  void expect_refused(const std::string& name) const {
    const Ran created = run_tallowick({"new-project", name});
    EXPECT_EQ(created.status, 1);
    EXPECT_EQ(created.out, "");
    EXPECT_EQ(created.err,
              "project name must not have the form of the hidden folders tallowick makes while "
              "creating or deleting a project: " +
                  name + "\n");
    EXPECT_EQ(entry_names(work_), std::vector<std::string>{"p1"});
  }

  testing::HermeticHome home_;
  const fs::path work_ = home_.work();
  // The frame folders' sweep looks here.
  const testing::ScopedEnv tmpdir_{"TMPDIR", work_.string()};
  std::string picture_;
};

// Names the leftover sweep takes, a few of a kind.
struct SweptNames {
  const char* what;
  std::vector<std::string> names;
};

std::vector<SweptNames> swept_names() {
  return {
      {"hidden names of creations and deletions",
       {".x.tallowick-creating-" + kGonePid + "-1",
        ".art.tallowick-deleting-" + kGonePid + "-1-1"}},
      {"long hidden names",
       {"." + std::string(150, 'a') + ".tallowick-creating-" + kGonePid + "-3",
        "." + std::string(150, 'b') + ".tallowick-deleting-" + kGonePid + "-17-2"}},
      {"hidden names in or above a folder",
       {"group/.x.tallowick-creating-" + kGonePid + "-1",
        ".x.tallowick-deleting-" + kGonePid + "-1-1/inner"}},
  };
}

class ANameTheLeftoverSweepTakes : public ReservedProjectNamesBesideAProject,
                                   public ::testing::WithParamInterface<SweptNames> {};

// Names the leftover sweep takes: refused, and a listing (which sweeps) keeps
// everything.
TEST_P(ANameTheLeftoverSweepTakes, IsRefusedAndListingKeepsEverything) {
  for (const std::string& name : GetParam().names) {
    SCOPED_TRACE(name);
    expect_refused(name);
    const Ran listed = run_tallowick({"list", "projects"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "projects:\n  - p1 (p1, font: P1)\n");
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(entry_names(work_), std::vector<std::string>{"p1"});
    EXPECT_EQ(testing::read_file(work_ / "p1" / "images" / "a.png"), picture_);
  }
}

INSTANTIATE_TEST_SUITE_P(ReservedProjectNames, ANameTheLeftoverSweepTakes,
                         ::testing::ValuesIn(swept_names()),
                         [](const ::testing::TestParamInfo<SweptNames>& row) {
                           return testing::row_name_of(row.param.what);
                         });

// Names that other sweeps take (of frame folders, builds' staging folders,
// temporary files), which the listing does not look for: refused.
TEST_F(ReservedProjectNamesBesideAProject, NewProjectRefusesANameOfAStagingFolderOrTemporaryFile) {
  const std::vector<std::string> other_names = {
      ".build.tallowick-build-" + kGonePid + "-1-0",
      ".p1.tallowick-build-" + kGonePid + "-5-0.old",
      ".tallowick-Left01.tmp",
  };
  for (const std::string& name : other_names) {
    SCOPED_TRACE(name);
    expect_refused(name);
  }
}

// Names of frame folders, which an animation import's sweep takes: refused,
// and the next animation import sweeps frame folders where none of them was
// made.
TEST_F(ReservedProjectNamesBesideAProject, NewProjectRefusesANameOfAFrameFolder) {
  const std::vector<std::string> other_names = {
      "tallowick-frame-extract-gif-" + kGonePid + "-1",
      "tallowick-frame-extract-video-" + kGonePid + "-1-2",
      "tallowick-frame-extract-avif-" + kGonePid + "-1",
  };
  for (const std::string& name : other_names) {
    SCOPED_TRACE(name);
    expect_refused(name);
  }

  const fs::path gif = home_.root() / "clip.gif";
  testing::write_file(
      gif, testing::gif_bytes(
               2, 2, {testing::gif_fill_frame(2, 2, 1), testing::gif_fill_frame(2, 2, 2)}));
  const Ran imported = run_tallowick(
      {"use-project", "p1", "create", "animated-glyph", "--input", gif.string(), "--fps", "4"});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(entry_names(work_), std::vector<std::string>{"p1"});
}

// A name only like those (not hidden) is the user's: made, listed and kept.
TEST(ReservedProjectNames, ANameTheLeftoverSweepLeavesAloneIsAProject) {
  testing::HermeticHome home;
  const fs::path work = home.work();
  const std::string name = "x.tallowick-deleting-" + kGonePid + "-1-1";
  const Ran created = run_tallowick({"new-project", name});
  EXPECT_EQ(created.status, 0) << created.err;
  const Ran listed = run_tallowick({"list", "projects"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "projects:\n  - " + name + " (" + name + ", font: X.tallowick Deleting " +
                            kGonePid + " 1 1)\n");
  EXPECT_EQ(entry_names(work), std::vector<std::string>{name});
}

}  // namespace
}  // namespace tallowick
