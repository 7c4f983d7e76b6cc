/*
 * Checks how a glyph list is cut into sequences, a single glyph or a whole grid, and which of them
 * the lock already covers. Small builders make the glyphs and a matching lock, which the tests
 * then damage in one place at a time. The results show each sequence with its start, length,
 * locked state and whether it is a grid, and the number of code points still needed.
 */
#include "font_build/glyph_sequences.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tallowick {
namespace {

ProcessedGlyph standard(const std::string& key) {
  ProcessedGlyph g;
  g.source_file = key;
  g.source_key = key;
  return g;
}

// Tiles are made row by row, and the lock key of each carries the grid's size and its own place:
// the last of a 2 by 6 grid ends in "#compose:2x6:1:5".
std::vector<ProcessedGlyph> grid(const std::string& key, uint64_t rows, uint64_t cols) {
  std::vector<ProcessedGlyph> tiles;
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      ProcessedGlyph g;
      g.source_key = key;
      g.source_file = key + "#compose:" + std::to_string(rows) + "x" + std::to_string(cols) + ":" +
                      std::to_string(r) + ":" + std::to_string(c);
      g.composition = GlyphComposition{rows, cols, r, c, BleedLevel::Weak, BleedLevel::Off};
      tiles.push_back(g);
    }
  }
  return tiles;
}

// Joins vectors in the order of the arguments; a single glyph has to be wrapped in a vector first.
template <class... Parts>
std::vector<ProcessedGlyph> list(Parts... parts) {
  std::vector<ProcessedGlyph> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

// Gives the glyphs consecutive code points in list order, which is just what a locked grid
// requires. Twelve tiles from F0100 end at F010B.
GlyphLockEntryMap lock_of(const std::vector<ProcessedGlyph>& glyphs, uint32_t first) {
  GlyphLockEntryMap map;
  for (const ProcessedGlyph& g : glyphs) {
    map[g.source_file] = {g.source_file, fmt::format("U+{:04X}", first++), "fnv1a64:0", true};
  }
  return map;
}

TEST(BuildGlyphSequences, EmptyLockLocksNothingAndCountsEveryGlyph) {
  const auto glyphs =
      list(std::vector{standard("a.png")}, grid("g.png", 2, 6), std::vector{standard("b.png")});
  const auto result = build_glyph_sequences(glyphs, {});
  ASSERT_TRUE(result);
  // One for each standard glyph and twelve for the grid.
  EXPECT_EQ(result->needed, 14u);
  EXPECT_EQ(result->sequences,
            (std::vector<GlyphSequence>{
                {0, 1, false, false}, {1, 12, false, true}, {13, 1, false, false}}));
}

TEST(BuildGlyphSequences, GridIsLockedOnlyWithOneAscendingRun) {
  const auto tiles = grid("g.png", 2, 6);
  struct Case {
    std::string name;
    GlyphLockEntryMap entries;
    bool locked;
  };
  // Swapping leaves the same twelve code points in the lock, so only their order can unlock the
  // grid.
  GlyphLockEntryMap swapped = lock_of(tiles, 0xF0100);
  std::swap(swapped[tiles[0].source_file].codepoint, swapped[tiles[1].source_file].codepoint);
  GlyphLockEntryMap missing = lock_of(tiles, 0xF0100);
  missing.erase(tiles[2].source_file);
  const Case cases[] = {
      {"run U+F0100..U+F010B", lock_of(tiles, 0xF0100), true},
      {"two tiles swapped", swapped, false},
      {"third tile without entry", missing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = build_glyph_sequences(tiles, c.entries);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->sequences, (std::vector<GlyphSequence>{{0, 12, c.locked, true}}));
    // A grid is locked as a whole or not at all: with one entry missing all twelve tiles are
    // counted again, not just one.
    EXPECT_EQ(result->needed, c.locked ? 0u : 12u);
  }
}

TEST(BuildGlyphSequences, RefusesBrokenGrids) {
  auto tiles = grid("g.png", 1, 2);
  auto reversed = tiles;
  std::swap(reversed[0], reversed[1]);
  auto other_source = tiles;
  other_source[1].source_key = "h.png";
  auto interrupted = list(std::vector{tiles[0]}, std::vector{standard("a.png")});
  auto huge = tiles;
  // Twice this number does not fit in 64 bits, so the tile count has to be refused before it
  // wraps.
  huge[0].composition->rows = UINT64_MAX;
  huge[0].composition->cols = 2;
  struct Case {
    std::vector<ProcessedGlyph> glyphs;
    std::string message;
  };
  // The lone tile meets the end of the list, whereas the interrupted grid meets a standard glyph
  // where its second tile belongs; each has its own message.
  const Case cases[] = {
      {reversed, "composition tile ordering is invalid for g.png (first tile must be row=0,col=0)"},
      {{tiles[0]}, "composition glyph count mismatch for g.png: expected 2 tiles"},
      {interrupted, "composition glyph sequence interrupted for g.png"},
      {other_source, "composition glyph sequence ordering mismatch for g.png"},
      {huge, "composition grid too large for g.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result = build_glyph_sequences(c.glyphs, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), c.message);
  }
}

}  // namespace
}  // namespace tallowick
