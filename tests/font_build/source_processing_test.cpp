/*
 * Checks how a list of picture files becomes an ordered list of glyphs: which names and source
 * keys they get, how a grid source is cut into tiles, and which failure is reported. The fixture
 * writes small pictures into a temporary project and passes their paths to process_sources
 * together with the project's settings. Compositions and animations must be set on that project
 * before the call, since they decide whether a source gives tiles, a whole glyph or both. The last
 * test checks the key derivation alone, on paths that need not exist.
 */
#include "font_build/source_processing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/font_build_fixtures.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<ProcessedGlyph>& glyphs) {
  std::vector<std::string> out;
  for (const ProcessedGlyph& g : glyphs) out.push_back(g.glyph_name);
  return out;
}
std::vector<std::string> keys(const std::vector<ProcessedGlyph>& glyphs) {
  std::vector<std::string> out;
  for (const ProcessedGlyph& g : glyphs) out.push_back(g.source_file);
  return out;
}

class ProcessSources : public ::testing::Test {
 protected:
  // Writes the picture as well as naming it, so a test gets a path that can be read. The extension
  // picks the format, and both kinds have some ink.
  fs::path image(const std::string& name) {
    const fs::path path = project_.input_dir / name;
    if (path.extension() == ".svg") {
      testing::write_box_svg(path, 10, 20, 30, 40);
    } else {
      testing::write_ink_png(path, 8, 8, [](uint32_t x, uint32_t y) { return x < 4 && y > 1; });
    }
    return path;
  }
  Result<std::vector<ProcessedGlyph>> run(const std::vector<fs::path>& sources) {
    return process_sources(sources, project_);
  }
  testing::TempDir dir_;
  // Declared after dir_ because its initialiser reads dir_.path(), and members are built in
  // declaration order.
  ProjectConfig project_ = testing::test_project(dir_.path(), 8);
};

TEST_F(ProcessSources, NamesGlyphsUniquelyInSourceOrder) {
  // Two sources share the stem "a", so the later one gets "_2". "---" leaves nothing usable for a
  // name, so it falls back to "glyph", which is numbered the same way.
  const auto glyphs = run({image("a.png"), image("a.svg"), image("---.png"), image("sub/---.png")});
  ASSERT_OK(glyphs);
  EXPECT_EQ(names(*glyphs), (std::vector<std::string>{"a", "a_2", "glyph", "glyph_2"}));
  EXPECT_EQ(keys(*glyphs), (std::vector<std::string>{"a.png", "a.svg", "---.png", "sub/---.png"}));
  for (const ProcessedGlyph& g : *glyphs) {
    EXPECT_EQ(g.width, 8u);
    EXPECT_EQ(g.height, 8u);
    EXPECT_EQ(g.coverage.size(), 64u);
    EXPECT_FALSE(g.composition);
    EXPECT_EQ(g.image_fingerprint.size(), 8u + 16u);
  }
}

TEST_F(ProcessSources, GridSourceGivesTilesRowByRowAndReservesItsStem) {
  // Two rows and one full-width cell, which is split into two half-width columns: at glyph size 8
  // this gives a 2x2 grid of tiles 4 wide and 8 high.
  project_.compositions["logo.png"] = {2, 1, BleedLevel::Strong, BleedLevel::Weak};
  const auto glyphs = run({image("logo.png"), image("logo.svg")});
  ASSERT_OK(glyphs);
  // No tile is called plain "logo", yet the stem counts as taken, so the SVG becomes "logo_2".
  EXPECT_EQ(names(*glyphs), (std::vector<std::string>{"logo_r1_c1", "logo_r1_c2", "logo_r2_c1",
                                                      "logo_r2_c2", "logo_2"}));
  EXPECT_EQ(keys(*glyphs),
            (std::vector<std::string>{"logo.png#compose:2x2:0:0", "logo.png#compose:2x2:0:1",
                                      "logo.png#compose:2x2:1:0", "logo.png#compose:2x2:1:1",
                                      "logo.svg"}));
  const ProcessedGlyph& last_tile = (*glyphs)[3];
  EXPECT_EQ(last_tile.source_key, "logo.png");
  EXPECT_EQ(last_tile.width, 4u);
  EXPECT_EQ(last_tile.height, 8u);
  EXPECT_EQ(last_tile.composition,
            (GlyphComposition{2, 2, 1, 1, BleedLevel::Strong, BleedLevel::Weak}));
}

TEST_F(ProcessSources, StandardAnimationFrameAddsAWholeGlyphAfterTheTiles) {
  project_.compositions["x.png"] = {1, 1, BleedLevel::Weak, BleedLevel::Off};
  project_.compositions["y.png"] = {1, 1, BleedLevel::Weak, BleedLevel::Off};
  AnimationDef standard;
  standard.type = AnimationType::Standard;
  // The first frame names a whole picture, so x.png also needs an uncut glyph. The second names a
  // single tile, which exists already, and a grid animation's frame adds nothing either, so y.png
  // stays at its two tiles.
  standard.frames = {"x.png", "y.png#compose:1x2:0:0"};
  AnimationDef grid;
  grid.type = AnimationType::Grid;
  grid.frames = {"y.png"};
  project_.animations = {standard, grid};
  const auto glyphs = run({image("x.png"), image("y.png")});
  ASSERT_OK(glyphs);
  EXPECT_EQ(names(*glyphs),
            (std::vector<std::string>{"x_r1_c1", "x_r1_c2", "x_standard", "y_r1_c1", "y_r1_c2"}));
  EXPECT_EQ((*glyphs)[2].source_file, "x.png");
  EXPECT_FALSE((*glyphs)[2].composition);
}

TEST_F(ProcessSources, CompositionKeysAreCaseSensitive) {
  // Had this entry matched, the source would give two keys ending in "#compose:1x2:..." instead of
  // one plain key.
  project_.compositions["Sub/A.png"] = {1, 1, BleedLevel::Weak, BleedLevel::Off};
  const auto glyphs = run({image("sub/a.png")});
  ASSERT_TRUE(glyphs);
  EXPECT_EQ(keys(*glyphs), std::vector<std::string>{"sub/a.png"});
}

TEST_F(ProcessSources, SourceOutsideTheInputFolderIsKeyedByItsWholePath) {
  const fs::path outside = dir_ / "elsewhere" / "b.png";
  testing::write_ink_png(outside, 2, 2, [](uint32_t, uint32_t) { return true; });
  const auto glyphs = run({outside});
  ASSERT_TRUE(glyphs);
  EXPECT_EQ((*glyphs)[0].source_file, outside.string());
}

TEST_F(ProcessSources, SameContentUnderTwoNamesSharesTheFingerprint) {
  const auto a = image("a.png");
  const auto b = image("b.png");
  const auto glyphs = run({a, b});
  ASSERT_TRUE(glyphs);
  EXPECT_EQ((*glyphs)[0].image_fingerprint, (*glyphs)[1].image_fingerprint);
  EXPECT_TRUE(run({})->empty());
}

TEST_F(ProcessSources, TwoSourcesWithOneKeyFailNamingBoth) {
  const fs::path first = image("a/b.png");
  // On POSIX a backslash is an ordinary filename character, so this is a second file directly in
  // the input folder. Its key turns the backslash into a slash and collides with the first one's.
  const fs::path second = project_.input_dir / "a\\b.png";
  testing::write_ink_png(second, 2, 2, [](uint32_t, uint32_t) { return true; });
  const auto glyphs = run({first, second});
  ASSERT_FALSE(glyphs);
  EXPECT_EQ(glyphs.error().full_text(), "sources " + first.string() + " and " + second.string() +
                                            " have the same source key a/b.png");
}

TEST_F(ProcessSources, TheFirstFailingSourceInListOrderEndsTheCall) {
  std::vector<fs::path> sources;
  for (int i = 0; i < 20; ++i) sources.push_back(image("ok" + std::to_string(i) + ".png"));
  testing::write_file(project_.input_dir / "bad1.png", "not a picture");
  testing::write_file(project_.input_dir / "bad2.png", "not a picture either");
  // bad1 lands at index 5 and bad2 at the very end, so the error must name bad1 whichever of them
  // fails first in time.
  sources.insert(sources.begin() + 5, project_.input_dir / "bad1.png");
  sources.push_back(project_.input_dir / "bad2.png");
  const auto glyphs = run(sources);
  ASSERT_FALSE(glyphs);
  EXPECT_NE(glyphs.error().full_text().find("bad1.png"), std::string::npos)
      << glyphs.error().full_text();
}

TEST_F(ProcessSources, ParallelRenderingKeepsSourceOrder) {
  std::vector<fs::path> sources;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name = fmt::format("s{}", i);
    sources.push_back(image(name + ".png"));
    expected.push_back(name);
  }
  const auto glyphs = run(sources);
  ASSERT_TRUE(glyphs);
  // Compared without sorting, so a glyph placed by when its rendering finished would fail here.
  EXPECT_EQ(names(*glyphs), expected);
}

TEST(SourceKeyForPath, IsRelativeWithForwardSlashes) {
  EXPECT_EQ(source_key_for_path("/p/images/sub/a.png", "/p/images"), "sub/a.png");
  EXPECT_EQ(source_key_for_path("/p/images/sub/a.png", "/p/images/"), "sub/a.png");
  EXPECT_EQ(source_key_for_path("/p/other/a.png", "/p/images"), "/p/other/a.png");
  EXPECT_EQ(source_key_for_path("/p/images/a\\b.png", "/p/images"), "a/b.png");
  // The byte FF is never valid in UTF-8, so the key carries the replacement character U+FFFD,
  // encoded as EF BF BD.
  EXPECT_EQ(source_key_for_path("/p/images/\xFF.png", "/p/images"), "\xEF\xBF\xBD.png");
}

}  // namespace
}  // namespace tallowick
