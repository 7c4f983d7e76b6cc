/*
 * Checks how a picture is cut into half-width grid tiles and how tiles are put back together as
 * one grid image. The fingerprint and key tests use literal values, while the splitting tests
 * write small PNGs into a temporary directory and read them back through the real decoder. The
 * assembly tests work on hand-made coverage bytes, so they need no files.
 */
#include "font_build/compose.h"

#include <gtest/gtest.h>

#include "install/animation_snapshots.h"
#include "support/font_build_fixtures.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

TEST(GridTileFingerprint, ContinuesTheFileHashWithShapeAndPosition) {
  const uint64_t abc = 0xe71fa2190541574bULL;  // FNV-1a of "abc"
  // Both calls start from the same file hash and shape and differ only in the last argument, the
  // column, so the two halves of one cell get distinct fingerprints.
  EXPECT_EQ(grid_tile_fingerprint(abc, 1, 2, 0, 0), "fnv1a64:465be3f73607a788");
  EXPECT_EQ(grid_tile_fingerprint(abc, 1, 2, 0, 1), "fnv1a64:6556ab0040f6f1a9");
}

TEST(GridTileKey, NamesShapeAndPosition) {
  // Shape comes before position, and positions count from zero: 1:5 is the last tile of a 2x6
  // grid.
  EXPECT_EQ(grid_tile_key("logo.png", 2, 6, 1, 5), "logo.png#compose:2x6:1:5");
  // The installed-font summary reads the keys back with parse_compose_tile_key.
  EXPECT_EQ(parse_compose_tile_key(grid_tile_key("dir/a b.png", 3, 8, 2, 7)),
            (ComposeTileKey{"dir/a b.png", 3, 8, 2, 7}));
  // An empty file name must survive the round trip too.
  EXPECT_EQ(parse_compose_tile_key(grid_tile_key("", 1, 2, 0, 1)), (ComposeTileKey{"", 1, 2, 0, 1}));
}

TEST(SplitGridTiles, CutsTheGridRowByRowIntoHalfWidthTiles) {
  testing::TempDir dir;
  const auto path = dir / "grid.png";
  // Left half inked, right half blank: the left tile is ink, the right one empty.
  testing::write_ink_png(path, 64, 64, [](uint32_t x, uint32_t) { return x < 32; });
  struct Case {
    uint32_t glyph_size;
    uint32_t tile_width;
  };
  // The tile width is half the glyph size rounded down, but at least 1: 64 gives 32, 7 gives 3,
  // and 1 gives 1 rather than 0.
  for (const Case c : {Case{64, 32}, Case{7, 3}, Case{1, 1}}) {
    SCOPED_TRACE(c.glyph_size);
    const auto tiles =
        split_grid_tiles(path, "grid.png", 1, 1, c.glyph_size, FitMode::PreserveFrame);
    ASSERT_OK(tiles);
    // Each grid cell yields a left and a right tile, so a 1 x 1 grid has one row and two tile
    // columns.
    ASSERT_EQ(tiles->size(), 2u);
    for (uint64_t e = 0; e < 2; ++e) {
      const GridTile& tile = (*tiles)[e];
      EXPECT_EQ(tile.width, c.tile_width);
      EXPECT_EQ(tile.height, c.glyph_size);
      EXPECT_EQ(tile.rows, 1u);
      EXPECT_EQ(tile.cols, 2u);
      EXPECT_EQ(tile.row, 0u);
      EXPECT_EQ(tile.col, e);
      EXPECT_EQ(tile.coverage.size(), size_t{c.tile_width} * c.glyph_size);
    }
    // Only at 64 does the glyph size equal the picture's size, so exact coverage is compared there
    // alone.
    if (c.glyph_size == 64) {
      EXPECT_EQ((*tiles)[0].coverage, std::vector<uint8_t>(32 * 64, 255));
      EXPECT_EQ((*tiles)[1].coverage, std::vector<uint8_t>(32 * 64, 0));
    }
    EXPECT_NE((*tiles)[0].image_fingerprint, (*tiles)[1].image_fingerprint);
  }
}

TEST(SplitGridTiles, ShapeChangesEveryFingerprint) {
  testing::TempDir dir;
  const auto path = dir / "grid.png";
  testing::write_ink_png(path, 8, 8, [](uint32_t x, uint32_t y) { return x == y; });
  const auto one = split_grid_tiles(path, "grid.png", 1, 1, 8, FitMode::TrimContent);
  const auto two = split_grid_tiles(path, "grid.png", 1, 2, 8, FitMode::TrimContent);
  ASSERT_TRUE(one && two);
  // Same file and same first position: only the shape differs.
  EXPECT_NE((*one)[0].image_fingerprint, (*two)[0].image_fingerprint);
}

TEST(SplitGridTiles, RefusesEmptyShapesAndGlyphs) {
  testing::TempDir dir;
  const auto path = dir / "grid.png";
  testing::write_ink_png(path, 4, 4, [](uint32_t, uint32_t) { return true; });
  struct Case {
    uint64_t rows, cols;
    uint32_t glyph_size;
    std::string message;
  };
  const Case cases[] = {{0, 1, 8, "composition rows/cols must be > 0"},
                        {1, 0, 8, "composition rows/cols must be > 0"},
                        {1, 1, 0, "glyph_size must be > 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto tiles =
        split_grid_tiles(path, "grid.png", c.rows, c.cols, c.glyph_size, FitMode::TrimContent);
    ASSERT_FALSE(tiles);
    EXPECT_EQ(tiles.error().full_text(), c.message);
  }
  const auto missing =
      split_grid_tiles(dir / "none.png", "none.png", 1, 1, 8, FitMode::TrimContent);
  ASSERT_FALSE(missing);
  // The error names the path that was opened, not the label passed beside it.
  EXPECT_EQ(missing.error().message(), "failed to read " + (dir / "none.png").string());
}

TEST(AssembleGridTiles, PastesTilesAndDrawsTheirBorders) {
  std::vector<GridTile> tiles = {
      {{1, 2, 3, 4}, "", 1, 2, 0, 0, 2, 2},
      {{5, 6, 7, 8}, "", 1, 2, 0, 1, 2, 2},
  };
  std::vector<uint8_t> grid = assemble_grid_tiles(tiles, 1, 2, 2, 2);
  EXPECT_EQ(grid, (std::vector<uint8_t>{1, 2, 5, 6, 3, 4, 7, 8}));
  tiles[1].coverage.pop_back();  // a short tile skips its incomplete row
  // Three bytes fill one row of two pixels; the leftover 7 is dropped, not pasted.
  EXPECT_EQ(assemble_grid_tiles(tiles, 1, 2, 2, 2), (std::vector<uint8_t>{1, 2, 5, 6, 3, 4, 0, 0}));

  std::vector<uint8_t> big(6 * 3, 0);
  draw_grid_tile_borders(big, 1, 2, 3, 3);
  // Neighbouring tiles each keep their own edge, so columns 2 and 3 are both inked and only the
  // two centres stay 0.
  EXPECT_EQ(big, (std::vector<uint8_t>{255, 255, 255, 255, 255, 255,  //
                                       255, 0, 255, 255, 0, 255,      //
                                       255, 255, 255, 255, 255, 255}));
  // The shape needs 18 bytes; a buffer of another size is left untouched.
  std::vector<uint8_t> wrong(5, 0);
  draw_grid_tile_borders(wrong, 1, 2, 3, 3);
  EXPECT_EQ(wrong, std::vector<uint8_t>(5, 0));
}

}  // namespace
}  // namespace tallowick
