/*
 * Runs the two picture imports on real files in a temporary home and checks what they leave on
 * disk. A static import gets the images folder and a list of inputs and returns the key each
 * picture was stored under. An animation import gets the manifest's path and a request, so its
 * result is read back from the saved manifest as well as from the folder. In both, a picture whose
 * name is taken gets a numbered one and the existing file stays.
 */
#include "media/project_import.h"

#include <gtest/gtest.h>

#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;

TEST(NaturalSortKey, PadsDigitRunsAndLowersAscii) {
  EXPECT_EQ(natural_sort_key("Walk10.png").text, "walk0000000010.png");
  // Eleven digits do not fit the ten places: the run becomes ten zeros, so such a name sorts as if
  // its number were 0.
  EXPECT_EQ(natural_sort_key("x99999999999").text, "x0000000000");
  EXPECT_EQ(natural_sort_key("É1").text, "É0000000001");
  // a01.png and a1.png pad to the same text, and a01.png stands first here. A stable sort on the
  // text alone would leave it first, so the expected order also needs the key's comparison to
  // break that tie.
  std::vector<std::string> names{"f10.png", "a01.png", "f9.png", "a1.png", "f1.png"};
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return natural_sort_key(a) < natural_sort_key(b);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"a1.png", "a01.png", "f1.png", "f9.png", "f10.png"}));
}

TEST(StaticImport, NeverOverwritesAndNumbersClashes) {
  HermeticHome home;
  const fs::path images = home.work() / "p/images";
  fs::create_directories(images);
  testing::write_file(images / "logo.png", "old");
  testing::write_file(images / "logo-2.png", "old2");
  // fs::exists follows links and reports this name as free. The import must still count it as
  // taken, or the copy would replace the link or be written through it to nowhere.png.
  fs::create_symlink(home.root() / "nowhere.png", images / "logo-3.png");  // dangling link
  testing::write_file(home.work() / "logo.png", "new");
  testing::write_file(home.work() / "plain", "x");
  auto keys = import_static_source(images, {home.work() / "logo.png"}, {});
  ASSERT_OK(keys);
  EXPECT_EQ(*keys, (std::vector<std::string>{"logo-4.png"}));
  EXPECT_EQ(testing::read_file(images / "logo.png"), "old");
  EXPECT_EQ(testing::read_file(images / "logo-4.png"), "new");
  EXPECT_FALSE(fs::exists(home.root() / "nowhere.png"));
}

TEST(StaticImport, RefusesWhatItCannotImport) {
  HermeticHome home;
  const fs::path images = home.work() / "images";
  testing::write_file(home.work() / "a.png", "a");
  testing::write_file(home.work() / "notes.txt", "t");
  fs::create_directories(home.work() / "dir.png");
  struct Case {
    fs::path input;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {home.work() / "dir.png", "input is not a file: " + (home.work() / "dir.png").string()},
           {home.work() / "missing.png",
            "input is not a file: " + (home.work() / "missing.png").string()},
           {home.work() / "notes.txt",
            "unsupported image type: " + (home.work() / "notes.txt").string()},
       }) {
    SCOPED_TRACE(c.input.string());
    // The valid a.png comes first, so each case fails only after one picture is placed. The images
    // folder does not exist before the first case.
    auto keys = import_static_source(images, {home.work() / "a.png", c.input}, {});
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().full_text(), c.error);
  }
  // A failed import keeps the inputs it placed before the failure: a.png,
  // once per case.
  EXPECT_EQ(testing::entry_names(images),
            (std::vector<std::string>{"a-2.png", "a-3.png", "a.png"}));
}

}  // namespace
}  // namespace tallowick

namespace tallowick {
namespace {

std::string full_manifest() {
  return "input_dir = \"images\"\nout_dir = \"build\"\nfont_name = \"Demo\"\nglyph_size = 64\n"
         "threshold = 64\ncodepoint_start = \"U+100000\"\n";
}

TEST(AnimationImport, GridFrameWithOtherLayoutUsesNumberedCopy) {
  HermeticHome home;
  const fs::path project = home.work() / "demo";
  const fs::path images = project / "images";
  fs::create_directories(images);
  // The manifest already lays tile-2.png out as 3 by 3 while the request asks for 1 by 2. Reusing
  // that key would change the existing composition, even though the picture's bytes are the same.
  testing::write_file(project / "tallowick.toml",
                      full_manifest() + "\n[compositions.\"tile-2.png\"]\nrows = 3\ncols = 3\n");
  testing::write_file(images / "tile-2.png", "tile");
  // Makes 5 the highest number in use: the copy becomes tile-6.png, although 3 and 4 are free.
  testing::write_file(images / "tile-5.png", "other");
  testing::write_file(home.work() / "tile-2.png", "tile");
  AnimationImportRequest request;
  request.inputs = {home.work() / "tile-2.png"};
  request.grid = true;
  request.rows = 1;
  request.cols = 2;
  request.fps = 30;
  request.threshold = 77;
  auto summary = import_animation_source(project / "tallowick.toml", request);
  ASSERT_OK(summary);
  // The animation's name comes from the input's tile-2, not from the key tile-6.png its frame
  // gets.
  EXPECT_EQ(*summary,
            (AnimationSummary{(project / "tallowick.toml").string(), "tile_2_anim", 30, 1}));
  auto manifest = load_manifest(project / "tallowick.toml");
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->animations.size(), 1u);
  EXPECT_EQ(manifest->animations[0].frames, (std::vector<std::string>{"tile-6.png"}));
  EXPECT_EQ(testing::read_file(images / "tile-6.png"), "tile");
  EXPECT_EQ(manifest->compositions.at("tile-2.png").rows, 3u);
  EXPECT_EQ(manifest->compositions.at("tile-6.png"),
            (CompositionDef{1, 2, BleedLevel::Weak, BleedLevel::Off}));
  // The threshold is expected under the input's own name, not under the numbered copy's key.
  EXPECT_EQ(manifest->threshold_overrides.at("tile-2.png"), 77);
  EXPECT_FALSE(manifest->threshold_overrides.contains("tile-6.png"));

  // A second import of the same frame without a name takes the next free name.
  auto second = import_animation_source(project / "tallowick.toml", request);
  ASSERT_OK(second);
  EXPECT_EQ(second->name, "tile_2_anim_2");
}

// The request has no inputs and the manifest is absent, so getting the fps text shows that the
// rate is judged before either.
TEST(AnimationImport, FrameRateIsCheckedFirst) {
  HermeticHome home;
  AnimationImportRequest request;
  request.fps = 0;
  auto summary = import_animation_source(home.work() / "absent/tallowick.toml", request);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().full_text(), "fps must be in 1..=30");
}

}  // namespace
}  // namespace tallowick
