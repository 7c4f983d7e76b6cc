// `create animated-glyph` killed (SIGKILL) after it placed some of its frames
// in images/ (and noted them in the record its hold keeps of what it placed),
// or right as a frame took its name there (noted before it took it), and
// before the manifest that records them was saved: the next
// command that holds the project (another creation, a build, doctor --repair)
// takes those frames back, so no build makes glyphs of them, while a picture
// another process put at a frame's name meanwhile, and every recorded
// picture, stays. On the test's own file system, bindfs and exFAT through
// exfat-fuse, with and without the kernel's locks.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/atomic_write.h"
#include "support/places.h"
#include "support/png_test_files.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::InPlace;
using testing::Place;
using testing::Ran;

// What follows the killed creation.
struct Case {
  const char* what;
  std::vector<std::string> args;  // the next command
  bool user_takes_a_frame_name;   // another process puts its own picture at a frame's name
  // Killed right as the second frame takes its name in images/, rather than
  // once its record names two frames.
  bool killed_as_a_frame_takes_its_name = false;
};

// The pictures of images/ other than the temporary files a killed copy may
// leave (which every import sweeps, and no listing takes for pictures).
std::vector<std::string> pictures_in(const fs::path& images) {
  std::vector<std::string> names;
  for (const std::string& name : testing::entry_names(images)) {
    if (!is_atomic_write_temporary_name(name)) names.push_back(name);
  }
  return names;
}

class KilledAnimationCreation : public InPlace<std::tuple<Place, Case>> {};

TEST_P(KilledAnimationCreation, TheNextHolderTakesBackTheFramesItPlacedAndNothingElse) {
  const Case& c = std::get<1>(GetParam());
  testing::HermeticHome home;
  const fs::path project = home.work() / "demo";
  const fs::path images = project / "images";
  const fs::path drops = home.root() / "drops";
  ASSERT_EQ(run({"new-project", "demo"}).status, 0);
  testing::write_file(drops / "a.png", testing::small_picture_png(1));
  for (int frame = 1; frame <= 3; ++frame) {
    testing::write_file(drops / fmt::format("f{}.png", frame), testing::small_picture_png(10 + frame));
  }
  testing::write_file(home.root() / "later" / "c.png", testing::small_picture_png(2));
  const Ran recorded =
      run({"use-project", "demo", "create", "glyph", "--input", (drops / "a.png").string()});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const std::string manifest_before = testing::read_file(project / "tallowick.toml");

  testing::StoppableRun creation(
      {"use-project", "demo", "create", "animated-glyph", "--input", (drops / "f1.png").string(),
       (drops / "f2.png").string(), (drops / "f3.png").string(), "--fps", "4"},
      locks());
  ASSERT_TRUE(creation.started());
  const std::vector<std::string> two_frames_placed{"a.png", "f1.png", "f2.png"};
  const auto second_frame_whole = [&] {
    return pictures_in(images) == two_frames_placed &&
           testing::read_file(images / "f2.png") == testing::small_picture_png(12);
  };
  if (c.killed_as_a_frame_takes_its_name) {
    // Stopped as each entry is made or renamed in images/ until the second
    // frame, whole, has its name there (where the file system can neither
    // refuse a taken name in a rename nor link, the name is first claimed by
    // an empty file of the creation's own, which the frame then replaces).
    do {
      ASSERT_TRUE(creation.stop_at(images, DN_CREATE | DN_RENAME));
    } while (!second_frame_whole());
  } else {
    // Stopped as each entry is made or renamed in the project folder until
    // the creation's record of what it placed names two frames, both whole
    // in images/ (the record names each frame first right before it takes
    // its name, and again once it has it).
    const auto two_frames_noted = [&] {
      if (!second_frame_whole()) return false;
      for (const std::string& name : testing::entry_names(project)) {
        if (!name.starts_with(".tallowick-hold-import-") || !name.ends_with(".placed")) continue;
        const std::string record = testing::read_file(project / name);
        return std::count(record.begin(), record.end(), '\n') == 2;
      }
      return false;
    };
    do {
      ASSERT_TRUE(creation.stop_at(project, DN_CREATE | DN_RENAME));
    } while (!two_frames_noted());
  }
  ASSERT_EQ(pictures_in(images), two_frames_placed);
  creation.kill();
  ASSERT_EQ(creation.ended_by(), SIGKILL);
  ASSERT_EQ(testing::read_file(project / "tallowick.toml"), manifest_before);

  std::vector<std::string> expected{"a.png"};
  if (c.user_takes_a_frame_name) {
    // Another process replaces the second frame with a picture of its own.
    fs::remove(images / "f2.png");
    testing::write_file(images / "f2.png", testing::small_picture_png(99));
    expected.push_back("f2.png");
  }

  const Ran next = run(c.args);
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  if (c.args.size() > 3 && c.args[3] == "glyph") expected.push_back("c.png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pictures_in(images), expected);
  EXPECT_EQ(testing::read_file(images / "a.png"), testing::small_picture_png(1));
  if (c.user_takes_a_frame_name) {
    EXPECT_EQ(testing::read_file(images / "f2.png"), testing::small_picture_png(99));
  }
  // Nothing of the killed creation's record of its frames is left either.
  for (const std::string& name : testing::entry_names(project)) {
    EXPECT_FALSE(name.starts_with(".tallowick-hold-")) << name;
  }
}

std::vector<Case> cases(const fs::path& later) {
  return {
      Case{"then a build", {"use-project", "demo", "build"}, false},
      Case{"then a creation",
           {"use-project", "demo", "create", "glyph", "--input", (later / "c.png").string()},
           false},
      Case{"then doctor repair", {"doctor", "--repair"}, false},
      Case{"a frame name taken by another then a build", {"use-project", "demo", "build"}, true},
      Case{"killed as a frame takes its name then a build",
           {"use-project", "demo", "build"},
           false,
           true},
      Case{"killed as a frame takes its name then doctor repair", {"doctor", "--repair"}, false,
           true},
  };
}

// The later picture's path is only known in the test's home: rows name it
// relative to the working folder (the home's work folder).
INSTANTIATE_TEST_SUITE_P(
    Places, KilledAnimationCreation,
    ::testing::Combine(::testing::ValuesIn(testing::kEveryPlace),
                       ::testing::ValuesIn(cases(fs::path("..") / "later"))),
    testing::place_case_row_name<Case>);

}  // namespace
}  // namespace tallowick
