/*
 * Turns glyph bitmaps and coverage bytes into preview text and compares it with hand-written
 * strings, where a sampled column takes two cells and block characters show the upper and lower
 * sample of a line. Small helpers build bitmaps, glyph entries and tiles, and texts() flattens the
 * drawn lines while checking that they carry no style. The first tests pin sampling, trimming and
 * row cropping on bare bitmaps; the coverage tests add threshold and invert; the composition tests
 * first place tiles on a canvas. A change in rounding, margin or sampling therefore shows up as a
 * text difference.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tui/glyph_entry_fixtures.h"
#include "tui/glyphs/drawing.h"

namespace tallowick {
namespace {

using testing::plain_entry;
using testing::tile_entry;

// The text of each line (every preview line is one plain span).
std::vector<std::string> texts(const std::vector<term::Line>& lines) {
  // The style checks are non-fatal expectations, so a styled line is reported but its text is
  // still returned and compared by the caller.
  std::vector<std::string> out;
  for (const term::Line& line : lines) {
    std::string text;
    for (const term::Span& span : line.spans) {
      EXPECT_EQ(span.style, term::Style());
      text += span.content;
    }
    EXPECT_EQ(line.style, term::Style());
    EXPECT_EQ(line.alignment, std::nullopt);
    out.push_back(text);
  }
  return out;
}

// Needed for block characters: they take several bytes in UTF-8, so the std::string(count, char)
// constructor cannot repeat them.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Counts cells, not sampled columns. An empty preview line of 20 columns is blanks(44): a margin
// of 4 and two cells for each column.
std::string blanks(std::size_t n) { return std::string(n, ' '); }

// A bitmap of `width` x `height` with ink at the given (x, y) pixels.
PreviewBitmap bitmap_with_ink(std::size_t width, std::size_t height,
                              std::vector<std::pair<std::size_t, std::size_t>> ink) {
  // One byte per pixel, row by row, so (x, y) sits at y * width + x. The ink positions are not
  // range-checked here; a test must keep them inside the bitmap.
  PreviewBitmap bitmap{std::vector<uint8_t>(width * height, 0), width, height};
  for (auto [x, y] : ink) bitmap.bits[y * width + x] = 1;
  return bitmap;
}

// A glyph entry of `rows` text rows, '#' meaning coverage 255 and '.' 0.
GlyphEntry entry_from(const std::vector<std::string>& rows, const std::string& key = "g.png") {
  // The width comes from the first row alone, so the rows must have equal lengths for coverage to
  // hold width x height bytes. Pixels are appended, which relies on plain_entry leaving the
  // coverage empty.
  GlyphEntry entry = plain_entry(key);
  entry.height = static_cast<uint32_t>(rows.size());
  entry.width = rows.empty() ? 0 : static_cast<uint32_t>(rows.front().size());
  for (const std::string& row : rows) {
    for (char c : row) entry.coverage.push_back(c == '#' ? 255 : 0);
  }
  return entry;
}

GlyphEntry filled_tile(uint64_t rows, uint64_t cols, uint64_t row, uint64_t col, uint32_t size,
                       uint8_t coverage) {
  // `rows` and `cols` describe the whole emitted grid and `row` and `col` the zero-based place in
  // it. The tiles share one file name, so tests vary just the grid, place, size or coverage.
  GlyphEntry tile = tile_entry("grid.png", rows, cols, row, col);
  tile.width = size;
  tile.height = size;
  tile.coverage.assign(std::size_t{size} * size, coverage);
  return tile;
}

// The message lines carry the same four-space margin as drawn lines. They tell three outcomes
// apart: no room or no usable bitmap, a bitmap without ink, and a canvas that could not be put
// together.
const std::vector<std::string> kTooSmall = {"    [Preview too small]"};
const std::vector<std::string> kNoInk = {"    [No visible pixels at threshold]"};
const std::vector<std::string> kUnavailable = {"    [Composition preview unavailable]"};

TEST(HalfBlockLines, SamplesASquareBitmapKeepingItsAspect) {
  // 32 x 32 under budgets 40 x 20: 35 columns and 20 lines, both shrunk to 20.
  // Line 0 samples source rows 0 and 1, line 19 rows 30 and 31; column 0 reads
  // source column 0, column 1 column 2, column 19 column 31 (column 1 is never
  // read).
  const PreviewBitmap bitmap =
      bitmap_with_ink(32, 32, {{0, 0}, {1, 0}, {2, 1}, {31, 30}, {31, 31}, {0, 31}});
  const std::vector<std::string> lines = texts(half_block_lines(
      bitmap, PreviewFit{.max_cols = 40, .max_rows = 20, .fill_width = true, .keep_aspect = true}));

  ASSERT_EQ(lines.size(), 20u);
  // Column 0 has ink in source row 0 only, giving an upper half; column 1 reads source column 2,
  // inked in row 1, giving a lower half. The pixel at (1, 0) leaves no trace. The other 18 columns
  // are 36 blanks.
  EXPECT_EQ(lines[0], "    ▀▀▄▄" + blanks(36));
  for (std::size_t i = 1; i < 18; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i], blanks(44));
  }
  // Line 18 samples rows 29 and 30, line 19 rows 30 and 31.
  EXPECT_EQ(lines[18], blanks(42) + "▄▄");
  // Source row 30 is sampled by both of the last two lines, so the pixel (31, 30) appears twice:
  // as the lower half above and as the upper part of the full block here.
  EXPECT_EQ(lines[19], "    ▄▄" + blanks(36) + "██");
}

TEST(HalfBlockLines, WithoutFillTheBitmapSizeLimitsTheBudgets) {
  // 16 x 16 under 60 x 30: 14 columns (0.88 x 16) and 16 lines, one source row
  // per line, so only full and empty columns appear.
  std::vector<std::pair<std::size_t, std::size_t>> diagonal;
  // Fourteen columns cannot show all sixteen source columns, so some lines of the diagonal stay
  // blank. That is why the loop below checks for missing half blocks and does not demand ink on
  // each line.
  for (std::size_t i = 0; i < 16; ++i) diagonal.emplace_back(i, i);
  const std::vector<std::string> lines = texts(half_block_lines(
      bitmap_with_ink(16, 16, diagonal), PreviewFit{.max_cols = 60, .max_rows = 30}));

  ASSERT_EQ(lines.size(), 16u);
  // The first and last source columns survive the sampling: one column of ink and 13 empty ones,
  // 26 cells, on either end of the diagonal.
  EXPECT_EQ(lines.front(), "    ██" + blanks(26));
  EXPECT_EQ(lines.back(), "    " + blanks(26) + "██");
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("▀"), std::string::npos);
    EXPECT_EQ(line.find("▄"), std::string::npos);
    EXPECT_EQ(line.substr(0, 4), "    ");
  }
}

// Each case spoils one thing, a budget, a side or the byte count, so a failure names the check
// that went missing. The budgets are otherwise large enough to draw a 4 x 4 bitmap.
TEST(HalfBlockLines, UndrawableBitmapsGiveTheTooSmallLine) {
  const PreviewBitmap ok = bitmap_with_ink(4, 4, {{0, 0}});
  struct Case {
    const char* name;
    PreviewBitmap bitmap;
    PreviewFit fit;
  };
  const std::vector<Case> cases = {
      {"no columns", ok, {.max_cols = 0, .max_rows = 5}},
      {"no rows", ok, {.max_cols = 5, .max_rows = 0}},
      {"zero width", {{}, 0, 4}, {.max_cols = 5, .max_rows = 5}},
      {"zero height", {{}, 4, 0}, {.max_cols = 5, .max_rows = 5}},
      {"no bytes", {{}, 4, 4}, {.max_cols = 5, .max_rows = 5}},
      {"bytes short of the size",
       {std::vector<uint8_t>(15, 1), 4, 4},
       {.max_cols = 5, .max_rows = 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bitmap with 15 of its 16 bytes is refused as a whole although all of them are ink; nothing
    // is drawn from the part that is there.
    EXPECT_EQ(texts(half_block_lines(c.bitmap, c.fit)), kTooSmall);
  }
}

TEST(HalfBlockLines, TrimmingDropsEveryBlankLine) {
  // Ink in rows 0 and 3 of a 2 x 4 bitmap, one line per row.
  const PreviewBitmap bitmap = bitmap_with_ink(2, 4, {{0, 0}, {1, 3}});
  const PreviewFit fit{.max_cols = 2, .max_rows = 4};
  EXPECT_EQ(texts(half_block_lines(bitmap, fit)),
            (std::vector<std::string>{"    ██  ", "        ", "        ", "      ██"}));
  // Trimming is off by default, so the first expectation shows the plain result: four lines, two
  // of them blank. With it on, the blank lines between the inked ones go too, not just those at
  // the edges, and the vertical gap is lost.
  PreviewFit trimmed = fit;
  trimmed.trim_blank_lines = true;
  EXPECT_EQ(texts(half_block_lines(bitmap, trimmed)),
            (std::vector<std::string>{"    ██  ", "      ██"}));
  // With each line trimmed away the caller still gets one line to show, the no-ink message, and
  // not an empty list.
  EXPECT_EQ(texts(half_block_lines(bitmap_with_ink(2, 4, {}), trimmed)), kNoInk);
}

TEST(RetainBlockGlyphLines, KeepsLinesWithAnyHalfBlockInOrder) {
  // The fourth line has its blocks in the second span, so a check of the first span alone would
  // lose it. Full blocks count as well as half ones, while ordinary text such as "x" does not keep
  // a line.
  std::vector<term::Line> lines = {
      term::Line("    "), term::Line("    ▀▀"),
      term::Line("  x "), term::Line(std::vector<term::Span>{term::Span("  "), term::Span("▄▄")}),
      term::Line("██"),   term::Line("")};
  retain_block_glyph_lines(lines);
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"    ▀▀", "  ▄▄", "██"}));
}

TEST(CropBitmapRows, CutsToTheInkedRows) {
  const PreviewBitmap bitmap = bitmap_with_ink(3, 8, {{1, 5}});
  // Only rows are cut: the empty pixels left and right of the ink stay, and the width remains 3.
  EXPECT_EQ(crop_bitmap_rows(bitmap), (PreviewBitmap{{0, 1, 0}, 3, 1}));
  // Ink in rows 1 and 3 keeps the blank row 2 between them, so the result is three rows of two
  // pixels. Cropping works from the first to the last inked row.
  EXPECT_EQ(crop_bitmap_rows(bitmap_with_ink(2, 5, {{0, 1}, {1, 3}})),
            (PreviewBitmap{{1, 0, 0, 0, 0, 1}, 2, 3}));
  // Without ink there is no first or last row to cut to, so the result is nullopt and not a bitmap
  // of height 0. A default bitmap ends the same way.
  EXPECT_EQ(crop_bitmap_rows(bitmap_with_ink(3, 3, {})), std::nullopt);
  EXPECT_EQ(crop_bitmap_rows(PreviewBitmap{}), std::nullopt);
}

TEST(CoveragePreview, GapsAreDroppedOnlyByTheTrimmedPreview) {
  // 4 x 8 under 5 x 4: 4 columns and 4 lines, shrunk to 2 x 4 for the aspect;
  // each line samples two source rows.
  const GlyphEntry entry =
      entry_from({"####", "####", "....", "....", "....", "....", "####", "####"});
  // The first and last glyph rows are inked, so cropping removes nothing here. The two missing
  // lines are the work of the blank-line trimming.
  EXPECT_EQ(texts(coverage_preview_lines(entry, 128, false, 5, 4)),
            (std::vector<std::string>{"    ████", "    ████"}));
  EXPECT_EQ(texts(coverage_preview_lines_uncropped(entry, 128, false, 5, 4)),
            (std::vector<std::string>{"    ████", "        ", "        ", "    ████"}));
}

TEST(CoveragePreview, ThresholdAndInvertDecideTheInk) {
  // The top row has coverage 100, the rest 0.
  GlyphEntry entry = entry_from({"....", "....", "....", "...."});
  // Width is 4, so the first four bytes are the top row.
  for (std::size_t x = 0; x < 4; ++x) entry.coverage[x] = 100;
  struct Case {
    const char* name;
    uint8_t threshold;
    bool invert;
    std::vector<std::string> trimmed;
    std::vector<std::string> uncropped;
  };
  // Budgets 5 x 2: 4 columns and 2 lines, shrunk to 2 x 2 for the whole glyph;
  // the cropped top row alone keeps 4 columns on one line.
  const std::vector<Case> cases = {
      {"threshold 0 inks everything", 0, false, {"    ████", "    ████"}, {"    ████", "    ████"}},
      {"threshold 0 inverted inks nothing", 0, true, kNoInk, {"        ", "        "}},
      {"coverage at the threshold is ink", 100, false, {"    ████████"}, {"    ▀▀▀▀", "        "}},
      {"inverted, coverage at the threshold is none",
       100,
       true,
       {"    ██████", "    ██████"},
       {"    ▄▄▄▄", "    ████"}},
      {"coverage below the threshold is none", 101, false, kNoInk, {"        ", "        "}},
      {"inverted, coverage below the threshold is ink",
       101,
       true,
       {"    ████", "    ████"},
       {"    ████", "    ████"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cropping changes the aspect and with it the column count. At threshold 100 the cropped row
    // is 4 x 1 and fills four columns; inverted, the other three rows make a 4 x 3 box and get
    // three columns; the uncropped 4 x 4 glyph gets two.
    EXPECT_EQ(texts(coverage_preview_lines(entry, c.threshold, c.invert, 5, 2)), c.trimmed);
    EXPECT_EQ(texts(coverage_preview_lines_uncropped(entry, c.threshold, c.invert, 5, 2)),
              c.uncropped);
  }
}

TEST(CoveragePreview, AGlyphWithoutInkShowsItsFullHeightOnlyUncropped) {
  // 4 x 4 under 10 x 10: 9 columns and 10 lines, 9 x 9 for the aspect.
  const GlyphEntry entry = entry_from({"....", "....", "....", "...."});
  EXPECT_EQ(texts(coverage_preview_lines(entry, 128, false, 10, 10)), kNoInk);
  // Nine lines of 9 columns: 0.88 x 10 rounds to 9, and 4 + 9 x 2 gives 22 cells. The blank area
  // keeps its size, so the uncropped preview does not switch to the message.
  EXPECT_EQ(texts(coverage_preview_lines_uncropped(entry, 128, false, 10, 10)),
            std::vector<std::string>(9, blanks(22)));
}

TEST(CoveragePreview, CoverageShortOfTheSizeCountsAsNoInk) {
  GlyphEntry entry = entry_from({"##", "##"});
  entry.coverage.resize(2);  // only the first row is there
  // Threshold 0 makes even coverage 0 ink, so the blank second line shows that missing pixels are
  // not read as coverage 0 but are left out of the ink.
  EXPECT_EQ(texts(coverage_preview_lines_uncropped(entry, 0, false, 3, 2)),
            (std::vector<std::string>{"    ████", "        "}));
  entry.coverage.clear();
  EXPECT_EQ(texts(coverage_preview_lines(entry, 0, false, 3, 2)), kNoInk);
}

// The same bad input leads to different messages: with a zero budget the trimmed composition
// preview reports itself unavailable, while the uncropped one and both coverage previews say too
// small.
TEST(Previews, ZeroBudgetsAndSizesGiveEachBuildersMessage) {
  const GlyphEntry glyph = entry_from({"##", "##"});
  // The coverage bytes stay in place, so it is the zero width alone that leads to the message.
  GlyphEntry sizeless = glyph;
  sizeless.width = 0;
  const GlyphEntry tile = filled_tile(1, 2, 0, 0, 2, 255);
  const std::vector<const GlyphEntry*> tiles = {&tile};
  struct Budget {
    uint16_t cols;
    uint16_t rows;
  };
  for (Budget b : {Budget{0, 5}, Budget{5, 0}, Budget{0, 0}}) {
    SCOPED_TRACE(std::to_string(b.cols) + " x " + std::to_string(b.rows));
    EXPECT_EQ(texts(coverage_preview_lines(glyph, 1, false, b.cols, b.rows)), kTooSmall);
    EXPECT_EQ(texts(coverage_preview_lines_uncropped(glyph, 1, false, b.cols, b.rows)), kTooSmall);
    EXPECT_EQ(texts(composition_preview_lines(tiles, 1, false, 1, 2, b.cols, b.rows)),
              kUnavailable);
    EXPECT_EQ(texts(composition_preview_lines_uncropped(tiles, 1, false, 1, 2, b.cols, b.rows)),
              kTooSmall);
  }
  EXPECT_EQ(texts(coverage_preview_lines(sizeless, 1, false, 5, 5)), kTooSmall);
  EXPECT_EQ(texts(coverage_preview_lines_uncropped(sizeless, 1, false, 5, 5)), kTooSmall);

  // The first tile's size decides the cell size of the canvas, so a first tile of height 0 leaves
  // no canvas to build.
  GlyphEntry flat_tile = tile;
  flat_tile.height = 0;
  const std::vector<const GlyphEntry*> flat = {&flat_tile};
  // Holds a pointer to the tile list, so the lists named in the cases must outlive the loop.
  struct Grid {
    const char* name;
    const std::vector<const GlyphEntry*>* tiles;
    std::size_t rows;
    std::size_t cols;
  };
  const std::vector<const GlyphEntry*> none;
  for (const Grid& g : {Grid{"no rows", &tiles, 0, 2}, Grid{"no columns", &tiles, 1, 0},
                        Grid{"no tiles", &none, 1, 2}, Grid{"first tile flat", &flat, 1, 2}}) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(texts(composition_preview_lines(*g.tiles, 1, false, g.rows, g.cols, 5, 5)),
              kUnavailable);
    EXPECT_EQ(texts(composition_preview_lines_uncropped(*g.tiles, 1, false, g.rows, g.cols, 5, 5)),
              kUnavailable);
  }
}

TEST(CompositionPreview, LeavesOutTilesThatDoNotFitTheGrid) {
  // One row of two emitted columns of 2 x 2 tiles: a 4 x 2 canvas, previewed
  // uncropped under 5 x 1 as two columns of one line (canvas columns 1 and 3).
  const GlyphEntry left = filled_tile(1, 2, 0, 0, 2, 255);
  const GlyphEntry right = filled_tile(1, 2, 0, 1, 2, 255);
  const GlyphEntry blank_right = filled_tile(1, 2, 0, 1, 2, 0);
  // Its place in the grid is right but it is 3 x 3, while the canvas cells take their size from
  // the first tile, 2 x 2.
  const GlyphEntry larger = filled_tile(1, 2, 0, 1, 3, 255);
  // The place (0, 1) would fit. The tile is left out because it says it belongs to a 2 x 2 grid
  // and the preview asks for 1 x 2.
  const GlyphEntry other_grid = filled_tile(2, 2, 0, 1, 2, 255);
  const GlyphEntry beyond = filled_tile(1, 2, 0, 5, 2, 255);
  const GlyphEntry below = filled_tile(1, 2, 3, 1, 2, 255);
  // Same pixels and size as `right`, so just the missing grid position can keep it off the canvas.
  GlyphEntry no_position = right;
  no_position.composition.reset();
  GlyphEntry short_coverage = right;
  short_coverage.coverage.resize(1);  // only its pixel (0, 0): canvas column 2

  struct Case {
    const char* name;
    std::vector<const GlyphEntry*> tiles;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"both tiles", {&left, &right}, "    ████"},
      {"a later tile at the same place wins", {&left, &right, &blank_right}, "    ██  "},
      {"a tile of another size", {&left, &larger}, "    ██  "},
      {"a tile of another grid", {&left, &other_grid}, "    ██  "},
      {"a tile without a grid position", {&left, &no_position}, "    ██  "},
      {"a tile beyond the columns", {&left, &beyond}, "    ██  "},
      {"a tile beyond the rows", {&left, &below}, "    ██  "},
      {"a tile with short coverage", {&left, &short_coverage}, "    ██  "},
  };
  // In the cases with a tile left out, the left tile is still drawn: one misfit does not make the
  // whole preview unavailable. The blank tile listed last clears the ink under it, so tiles
  // replace pixels and are not merged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(composition_preview_lines_uncropped(c.tiles, 128, false, 1, 2, 5, 1)),
              std::vector<std::string>{c.line});
  }
}

TEST(CompositionPreview, TrimmedPreviewCutsTheCanvasToItsInk) {
  // A 2 x 2 grid of 4 x 4 tiles with ink only in the last tile: the 4 x 4 box
  // gives 4 columns (0.88 x 4, rounded) and 4 lines, whatever the budgets.
  const GlyphEntry first = filled_tile(2, 2, 0, 0, 4, 0);
  const GlyphEntry last = filled_tile(2, 2, 1, 1, 4, 200);
  const std::vector<const GlyphEntry*> tiles = {&first, &last};
  // The box is cut on both axes. Cropping rows alone would leave the blank left half of the 8 x 8
  // canvas in the picture.
  EXPECT_EQ(texts(composition_preview_lines(tiles, 128, false, 2, 2, 60, 30)),
            std::vector<std::string>(4, "    " + repeat("██", 4)));
  // One above the coverage of 200, so the last tile has no ink either.
  EXPECT_EQ(texts(composition_preview_lines(tiles, 201, false, 2, 2, 60, 30)), kNoInk);
  // Inverted, the ink is the first tile: the canvas no tile covers stays blank.
  EXPECT_EQ(texts(composition_preview_lines(tiles, 128, true, 2, 2, 60, 30)),
            std::vector<std::string>(4, "    " + repeat("██", 4)));
}

TEST(CompositionPreview, CanvasesAboveSixteenMebicellsAreNotBuilt) {
  // 1 x 1 tiles: the canvas has rows x cols cells.
  GlyphEntry tile = filled_tile(4096, 4096, 0, 0, 1, 255);
  const std::vector<const GlyphEntry*> tiles = {&tile};
  // 4096 x 4096 is 16777216 cells, exactly the limit, and still accepted. The single inked pixel
  // falls between the few samples, so the lines are blank, but they are not the unavailable
  // message. Below, cropping to that pixel makes it visible.
  EXPECT_EQ(texts(composition_preview_lines_uncropped(tiles, 1, false, 4096, 4096, 4, 2)),
            std::vector<std::string>(2, blanks(8)));
  EXPECT_EQ(texts(composition_preview_lines(tiles, 1, false, 4096, 4096, 4, 2)),
            (std::vector<std::string>{"    ██"}));

  struct Case {
    const char* name;
    std::size_t rows;
    std::size_t cols;
    uint32_t size;
  };
  // 2^40 x 2^40 is 2^80, which wraps to 0 in 64 bits. An unchecked product would look like a tiny
  // canvas and pass the limit.
  const uint64_t huge = uint64_t{1} << 40;
  for (const Case& c :
       {Case{"one row over", 4097, 4096, 1}, Case{"large tiles", 2, 2, 2049},
        Case{"product wraps", huge, huge, 1}, Case{"saturating side", huge, 1, 1u << 30}}) {
    SCOPED_TRACE(c.name);
    // Built at size 1 and enlarged afterwards, because filling a tile of side 2^30 would need 2^60
    // bytes. The large-tile case is a narrow miss: 2 x 2049 is 4098 per side, 16793604 cells.
    GlyphEntry big = filled_tile(c.rows, c.cols, 0, 0, 1, 255);
    big.width = c.size;
    big.height = c.size;  // coverage stays one byte: the canvas is refused first
    const std::vector<const GlyphEntry*> list = {&big};
    EXPECT_EQ(texts(composition_preview_lines(list, 1, false, c.rows, c.cols, 40, 20)),
              kUnavailable);
    EXPECT_EQ(texts(composition_preview_lines_uncropped(list, 1, false, c.rows, c.cols, 40, 20)),
              kUnavailable);
  }
}

}  // namespace
}  // namespace tallowick
