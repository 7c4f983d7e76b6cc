/*
 * Drives the text side of the installed-font view with hand-written glyph maps, without touching
 * the disk. The first helpers build standard and grid animations and turn them into frame texts
 * through a resolver made from the map; the later tests take glyph records, sample blocks and
 * labels, which use the same tile keys. A tile key is the picture's name followed by "#compose:",
 * rows x emitted columns, then the tile's row and column. The tests share no state, and the tile
 * budget passed to the frame builder is consumed across the frames of a call.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tui/model/installed_fonts.h"

namespace tallowick {
namespace {

// Leaves the type at its default, which the frame builder reads as standard: one character per
// frame.
AnimationDef standard_animation(std::vector<std::string> frames) {
  AnimationDef animation;
  animation.name = "walk";
  animation.fps = 12;
  animation.frames = std::move(frames);
  return animation;
}

// Rows and columns are optional so that a case can leave the grid's size unset, which differs from
// giving 0.
AnimationDef grid_animation(std::vector<std::string> frames, std::optional<uint64_t> rows,
                            std::optional<uint64_t> cols) {
  AnimationDef animation = standard_animation(std::move(frames));
  animation.type = AnimationType::Grid;
  animation.rows = rows;
  animation.cols = cols;
  return animation;
}

// Starts a full budget on each call, so a large case cannot starve the next one.
std::vector<std::string> frames_of(const AnimationDef& animation, const GlyphMapIndex& index) {
  uint64_t budget = kMaxSampleTilesPerFont;
  return build_sample_rows(animation, GlyphCodepointResolver(index), budget);
}

TEST(SampleFrameTexts, StandardFramesAreCharactersOrMissingMarkers) {
  // "c.png" is found although the map has it under "sub/", and "d.png" is listed but its code
  // point does not parse, so it reads as missing just like the absent "b.png".
  const GlyphMapIndex index = {{"a.png", "U+F0001"}, {"sub/c.png", "U+F0003"}, {"d.png", "nope"}};
  EXPECT_EQ(
      frames_of(standard_animation({"a.png", "b.png", "c.png", "d.png"}), index),
      (std::vector<std::string>{"\U000F0001", "[missing:b.png]", "\U000F0003", "[missing:d.png]"}));
}

TEST(SampleFrameTexts, GridFramesAreLinesOfTileCharacters) {
  struct Case {
    const char* why;
    AnimationDef animation;
    GlyphMapIndex index;
    std::vector<std::string> expected;
  };
  // The emitted width is twice the column count: 2 x 3 gives keys of 2x6 and lines of six
  // characters. Unresolved tiles become spaces, so A at column 0 and B at column 5 have four
  // spaces between them, and "g.png", with no tile at all, is two blank lines rather than a
  // marker. The marker stands for grids too big to build: 300 x 200 means 300 * 400 = 120,000
  // tiles, over the 65,536 one frame may have.
  const std::vector<Case> cases = {
      {"no rows and columns: one line of two tiles",
       grid_animation({"f.png"}, std::nullopt, std::nullopt),
       {{"f.png#compose:1x2:0:0", "U+41"}, {"f.png#compose:1x2:0:1", "U+42"}},
       {"AB"}},
      {"2 x 3 with tiles missing, and a frame of which no tile resolves",
       grid_animation({"f.png", "g.png"}, 2, 3),
       {{"f.png#compose:2x6:0:0", "U+41"},
        {"f.png#compose:2x6:0:5", "U+42"},
        {"f.png#compose:2x6:1:2", "U+43"},
        {"f.png#compose:2x6:1:3", "nope"}},
       {"A    B\n  C   ", "      \n      "}},
      {"tiles found through a folder of the key",
       grid_animation({"f.png"}, 1, 1),
       {{"anim/f.png#compose:1x2:0:0", "U+F0000"}, {"anim/f.png#compose:1x2:0:1", "U+F0001"}},
       {"\U000F0000\U000F0001"}},
      {"a frame too large to build reads as missing",
       grid_animation({"f.png"}, 300, 200),
       {{"f.png#compose:300x400:0:0", "U+41"}},
       {"[missing:f.png]"}},
      {"sizes beyond 64 bits read as missing",
       grid_animation({"f.png"}, UINT64_MAX, UINT64_MAX),
       {},
       {"[missing:f.png]"}},
      {"a huge row count without columns is bounded too",
       grid_animation({"f.png"}, UINT64_MAX / 2, 0),
       {},
       {"[missing:f.png]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(frames_of(c.animation, c.index), c.expected);
  }
}

TEST(SampleFrameTexts, GridFramesStopAtTheTileLimits) {
  // 128 rows of 512 tiles: exactly the most one frame may have.
  const GlyphMapIndex index = {{"f0.png#compose:128x512:127:511", "U+41"}};
  // 256 columns are emitted as 512, so a frame takes 128 * 512 = 65,536 tiles.
  const AnimationDef animation =
      grid_animation({"f0.png", "f1.png", "f2.png", "f3.png", "f4.png"}, 128, 256);
  uint64_t budget = kMaxSampleTilesPerFont;
  const std::vector<std::string> frames =
      build_sample_rows(animation, GlyphCodepointResolver(index), budget);
  ASSERT_EQ(frames.size(), 5u);
  // One byte per tile, as they are spaces and one ASCII letter, plus the 127 line feeds between
  // 128 lines. The letter sits in the very last tile, which proves the frame was built to its end.
  EXPECT_EQ(frames[0].size(), 128u * 512u + 127u);
  EXPECT_EQ(frames[0].back(), 'A');
  // The font's budget holds four such frames; the fifth is not built.
  EXPECT_EQ(frames[3].size(), 128u * 512u + 127u);
  EXPECT_EQ(frames[4], "[missing:f4.png]");
  // Four frames use up 4 * 65,536 = 262,144 tiles exactly; refusing the fifth must not wrap the
  // unsigned budget below zero.
  EXPECT_EQ(budget, 0u);
}

TEST(SampleFrameTexts, CollectedPerAnimationInManifestOrder) {
  const GlyphMapIndex index = {{"a.png", "U+41"}};
  // Repeats a picture to show that frames are kept one for one, not merged by source.
  AnimationDef second = standard_animation({"a.png", "a.png"});
  second.name = "again";
  EXPECT_EQ(collect_sample_rows({standard_animation({"a.png"}), second}, index),
            (std::vector<AnimationFrameTexts>{{"walk", {"A"}}, {"again", {"A", "A"}}}));
}

TEST(SampleFrameTexts, TileCharactersOverAColumnRange) {
  const GlyphMapIndex index = {{"f#compose:2x4:1:1", "U+41"}, {"f#compose:2x4:1:2", "U+42"}};
  const GlyphCodepointResolver glyphs(index);
  std::string line = ">";
  // The line starts non-empty because the call appends. Row 1, columns 1 up to but not including
  // 4, gives A, B and a space for the unmapped column 3.
  append_tile_characters(line, "f", 2, 4, 1, glyphs, 1, 4);
  EXPECT_EQ(line, ">AB ");
  // Here the range is over rows: 1 up to 2 yields one line, with all four columns.
  EXPECT_EQ(grid_frame_lines("f", 2, 4, glyphs, 1, 2), (std::vector<std::string>{" AB "}));
}

TEST(SampleGlyphRecords, CodePointsAndThresholdsOfTheGlyphMap) {
  // The surrogate and the text that is not hexadecimal are dropped, while "F0002" is accepted
  // without its "U+".
  const std::vector<MappingEntry> entries = {
      {"a", "a.png", "U+F0000"},       {"surrogate", "s.png", "U+D800"},
      {"text", "t.png", "zz"},         {"tile", "sheet.png#compose:1x2:0:1", "U+F0001"},
      {"plain", "sub/b.png", "F0002"},
  };
  // The tile takes 40 from its sheet's override, looked up by the part of its key before
  // "#compose:"; "sub/b.png" has no override and gets the default of 128.
  const std::map<std::string, uint8_t> overrides = {{"sheet.png", 40}, {"a.png", 200}};
  EXPECT_EQ(parse_sample_codepoints(entries, overrides, 128),
            (std::vector<SampleGlyphInfo>{
                {U'\U000F0000', "a", "a.png", 200},
                {U'\U000F0001', "tile", "sheet.png#compose:1x2:0:1", 40},
                {U'\U000F0002', "plain", "sub/b.png", 128},
            }));
}

TEST(SampleBlocks, FramesShownByAnimationsAreLeftOut) {
  struct Case {
    const char* why;
    std::vector<std::string> blocks;
    std::set<std::string> frame_texts;
    std::set<char32_t> frame_characters;
    std::vector<std::string> expected;
  };
  // Two rules apply in turn. A block whose trimmed text equals a frame goes as a whole; otherwise
  // the characters used by frames are removed one by one and the white space around them stays. So
  // "AB\nCD x" is no match because of its x, loses A to D and leaves "\n x". A block that is
  // blank, before or after this, is dropped.
  const std::vector<Case> cases = {
      {"no animations: blocks stay unless blank", {"a b", " \n", "x\ny"}, {}, {}, {"a b", "x\ny"}},
      {"a block equal to a frame apart from white space is dropped",
       {"  AB\nCD \n", "AB\nCD x"},
       {"AB\nCD"},
       {U'A', U'B', U'C', U'D'},
       {"\n x"}},
      {"shared characters go, white space and other characters stay",
       {"A B C", "A\u3000\U000F0001 B"},
       {"A", "B"},
       {U'A', U'B'},
       {"  C", "\u3000\U000F0001 "}},
      {"a block left blank is dropped", {"A B", "A\nB"}, {"A", "B"}, {U'A', U'B'}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(filter_sample_blocks(c.blocks, c.frame_texts, c.frame_characters), c.expected);
  }
}

TEST(SummarizeGlyphKinds, LabelsSayWhatABlockHolds) {
  SampleGlyphMap glyphs;
  // The map's key and the record's own character must agree, so both come from the same argument.
  auto add = [&glyphs](char32_t c, std::string name, std::string source, uint8_t threshold) {
    glyphs[c] = SampleGlyphInfo{c, std::move(name), std::move(source), threshold};
  };
  add(U'a', "a", "a.png", 128);
  add(U'b', "b", "b.png", 128);
  add(U'c', "c", "c.png", 128);
  add(U'd', "d", "d.png", 128);
  add(U'e', "e", "e.png", 128);
  add(U'l', "low", "low.png", 100);
  add(U'h', "high", "high.png", 120);
  add(U'1', "t0", "dir/sheet.png#compose:2x8:0:0", 64);
  add(U'2', "t1", "dir/sheet.png#compose:2x8:0:1", 64);
  add(U'p', "p", "plain.png", 64);
  struct Case {
    std::string block;
    std::optional<std::string> label;
  };
  // A line feed makes a block a grid. Its size comes from the tile key of the first known
  // character, so "12\n21" is 2x8 although it shows 2 x 2; a plain source has no size in its key,
  // so the lines are counted, and a trailing line feed adds none. Characters outside the map are
  // ignored, repeats count again, and a threshold is named if the known characters agree on it:
  // 100 with 120 gives "var. threshold".
  const std::vector<Case> cases = {
      {"a", "Glyph: a (standard, 1 glyph, gray n/a, th 128)"},
      {"a x", "Glyph: a (standard, 1 glyph, gray n/a, th 128)"},
      {"a b c", "Glyphs: a, b, c (standard, 3 glyphs, gray n/a, th 128)"},
      {"abcde", "Glyphs: a, b, c, +2 more (standard, 5 glyphs, gray n/a, th 128)"},
      {"aa", "Glyphs: a, a (standard, 2 glyphs, gray n/a, th 128)"},
      {"l h", "Glyphs: low, high (standard, 2 glyphs, gray n/a, th var. threshold)"},
      {"12\n21", "Grid: dir/sheet.png (grid, 2x8, gray n/a, th 64)"},
      {"x2\n1", "Grid: dir/sheet.png (grid, 2x8, gray n/a, th 64)"},
      {"p\np\np\n", "Grid: plain.png (grid, 3x1, gray n/a, th 64)"},
      {"p\n", "Grid: plain.png (grid, 1x1, gray n/a, th 64)"},
      {"1\na", "Grid: dir/sheet.png (grid, 2x8, gray n/a, th var. threshold)"},
      {"xyz", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    std::optional<SampleRow> row = summarize_glyph_kinds(c.block, glyphs);
    // A block with no known character has no summary at all, which lets the caller fall back to
    // another one.
    if (!c.label) {
      EXPECT_EQ(row, std::nullopt);
      continue;
    }
    // The block is passed through unchanged, even with its trailing line feed.
    EXPECT_EQ(row, (SampleRow{*c.label, c.block, *c.label + "\n\n" + c.block}));
  }
}

}  // namespace
}  // namespace tallowick
