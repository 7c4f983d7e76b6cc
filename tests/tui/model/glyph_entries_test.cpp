/*
 * Covers the step from processed glyphs to list entries, and the lookups made on those entries
 * afterwards. Small builders produce glyphs with recognisable values, the folds merge them with
 * the project's threshold and invert settings, and the results are compared field by field. The
 * lookup tests then check which entry a source key finds, which glyphs an animation frame key
 * stands for, and how a tile key is cut back to its source. Keys are compared exactly throughout,
 * letter case included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/glyph_entry_fixtures.h"
#include "tui/model/glyphs.h"

namespace tallowick {
namespace {

using testing::plain_entry;
using testing::tile_entry;

// Fields get values that depend on the key or differ from the defaults, so one dropped on the way
// to an entry is noticed. The four coverage bytes fit the 2 by 2 size and have to change along
// with it.
ProcessedGlyph processed(const std::string& key) {
  ProcessedGlyph glyph;
  glyph.source_path = "/p/images/" + key;
  glyph.source_file = key;
  glyph.source_key = key;
  glyph.glyph_name = "g_" + key;
  glyph.coverage = {0, 128, 255, 7};
  glyph.image_fingerprint = "fnv1a64:0123456789abcdef";
  glyph.width = 2;
  glyph.height = 2;
  return glyph;
}

// Only source_file carries the tile marker; source_key stays the bare name, which is what lets all
// tiles share one override. For sheet.png at 0, 1 the file reads "sheet.png#compose:1x2:0:1".
ProcessedGlyph processed_tile(const std::string& key, uint64_t row, uint64_t col) {
  ProcessedGlyph glyph = processed(key);
  glyph.source_file = key + "#compose:1x2:" + std::to_string(row) + ":" + std::to_string(col);
  glyph.composition = GlyphComposition{1, 2, row, col, BleedLevel::Strong, BleedLevel::Weak};
  return glyph;
}

// Bundles the four override fields so that one comparison covers them and a case fits on one line.
struct Overrides {
  bool has_threshold_override;
  uint8_t threshold;
  bool invert_override;
  bool invert;
  bool operator==(const Overrides&) const = default;
};

Overrides overrides_of(const GlyphEntry& entry) {
  return {entry.has_threshold_override, entry.threshold, entry.invert_override, entry.invert};
}

TEST(GlyphEntryFolds, OverridesAreLookedUpByExactSourceKey) {
  ProjectConfig config;
  config.threshold = 128;
  // The key A2.png differs from the glyph a2.png only in case, to show that it is not applied.
  config.threshold_overrides = {{"a.png", 90}, {"A2.png", 10}, {"sheet.png", 200}};
  config.invert_overrides = {{"sheet.png", true}, {"b.png", false}};
  std::vector<ProcessedGlyph> glyphs = {processed("a.png"), processed("b.png"), processed("a2.png"),
                                        processed_tile("sheet.png", 0, 0),
                                        processed_tile("sheet.png", 0, 1)};
  // Copied before the fold, so the expected values do not depend on what happens to its input.
  const std::vector<ProcessedGlyph> originals = glyphs;

  std::vector<GlyphEntry> entries = collect_scanned_glyph_entries(glyphs, config);
  ASSERT_EQ(entries.size(), 5u);
  const std::vector<Overrides> expected = {
      {true, 90, false, false},    // a.png: its override
      {false, 128, false, false},  // b.png: an invert stored as false is no invert
      {false, 128, false, false},  // a2.png: A2.png's override is another key
      {true, 200, true, true},     // every tile shares its source's overrides
      {true, 200, true, true},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(originals[i].source_file);
    EXPECT_EQ(overrides_of(entries[i]), expected[i]);
    // The processed glyph is carried over whole.
    const ProcessedGlyph& g = originals[i];
    EXPECT_EQ(entries[i].source_path, g.source_path);
    EXPECT_EQ(entries[i].source_file, g.source_file);
    EXPECT_EQ(entries[i].source_key, g.source_key);
    EXPECT_EQ(entries[i].glyph_name, g.glyph_name);
    EXPECT_EQ(entries[i].coverage, g.coverage);
    EXPECT_EQ(entries[i].image_fingerprint, g.image_fingerprint);
    EXPECT_EQ(entries[i].composition, g.composition);
    EXPECT_EQ(entries[i].width, g.width);
    EXPECT_EQ(entries[i].height, g.height);
  }
  // The reload variant takes the same settings as separate arguments and has to arrive at the same
  // entries.
  EXPECT_EQ(collect_reload_glyph_entries(originals, config.threshold_overrides, config.threshold,
                                         config.invert_overrides),
            entries);
  EXPECT_TRUE(collect_scanned_glyph_entries({}, config).empty());
}

TEST(GlyphEntryFolds, RowOverrideValuesPreferEntriesThenOverridesThenBase) {
  TuiApp app;
  app.config.threshold = 64;
  app.config.threshold_overrides = {{"a.png", 200}, {"b.png", 90}};
  // a.png has two entries and an override of 200, and the first entry's 120 wins. b.png has no
  // entry and takes its override 90; c.png has neither and takes the base 64.
  app.glyph_entries = {plain_entry("a.png", 120), plain_entry("a.png", 5)};
  EXPECT_EQ(collect_row_override_values({"a.png", "b.png", "c.png"}, app),
            (std::vector<uint8_t>{120, 90, 64}));
  EXPECT_TRUE(collect_row_override_values({}, app).empty());
}

TEST(GlyphEntryLookup, FindsTheFirstEntryByExactSourceKey) {
  std::vector<GlyphEntry> entries = {tile_entry("g.png", 1, 2, 0, 0), plain_entry("a.png"),
                                     plain_entry("a.png")};
  // The result points into the vector itself, so it stays valid only while the vector is not
  // resized. A tile is found by its bare source key, never by its marked name, as the last check
  // shows.
  EXPECT_EQ(find_glyph_entry_by_source_key(entries, "g.png"), &entries[0]);
  EXPECT_EQ(find_glyph_entry_by_source_key(entries, "a.png"), &entries[1]);
  EXPECT_EQ(find_glyph_entry_by_source_key(entries, "A.png"), nullptr);
  EXPECT_EQ(find_glyph_entry_by_source_key(entries, "g.png#compose:1x2:0:0"), nullptr);
}

TEST(GlyphEntryLookup, FrameKeysMatchTheGlyphsThatShowThem) {
  const GlyphEntry plain = plain_entry("x.png");
  const GlyphEntry tile = tile_entry("x.png", 2, 4, 1, 3);
  struct Case {
    const char* frame_key;
    bool grid;
    bool plain;
    bool tile;
  };
  // The tile is row 1, column 3 of a 2 by 4 grid. Numbers are compared by value, so "+1:03" still
  // names it, and extra parts as in "2x4x9:1:3:7" are ignored. A missing column or a space before
  // a number makes the key match nothing. The grid flag makes a difference only for the bare
  // source key.
  const std::vector<Case> cases = {
      // A standard frame without a tile marker names a plain glyph only.
      {"x.png", false, true, false},
      // In a grid animation the source key names every tile of the source.
      {"x.png", true, true, true},
      {"x.png#compose:2x4:1:3", false, false, true},
      {"x.png#compose:2x4:+1:03", false, false, true},
      {"x.png#compose:2x4:+1:03", true, false, true},
      {"x.png#compose:2x4x9:1:3:7", true, false, true},
      {"x.png#compose:2x4:1:2", true, false, false},
      {"y.png#compose:2x4:1:3", true, false, false},
      {"x.png#compose:2x4:1", true, false, false},
      {"x.png#compose:2x4: 1:3", true, false, false},
      {"X.png", true, false, false},
  };
  for (const Case& c : cases) {
    // The trace names the mode because the same key appears in both.
    SCOPED_TRACE(std::string(c.frame_key) + (c.grid ? " (grid)" : " (standard)"));
    EXPECT_EQ(matches_composition_key(plain, c.grid, c.frame_key), c.plain);
    EXPECT_EQ(matches_composition_key(tile, c.grid, c.frame_key), c.tile);
  }
}

TEST(GlyphEntryLookup, BaseSourceOfTileKeys) {
  // Only a marker that reads fully is cut off. "24" has no x between rows and columns and "2x4:1"
  // lacks a column, so those keys come back whole. An empty source before a good marker gives an
  // empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.png#compose:2x4:1:3", "a.png"},
      {"dir/a.png#compose:+2x04:0:1", "dir/a.png"},
      {"#compose:2x4:0:0", ""},
      {"a.png", "a.png"},
      {"a.png#compose:24:1:3", "a.png#compose:24:1:3"},
      {"a.png#compose:2x4:1", "a.png#compose:2x4:1"},
  };
  for (const auto& [key, base] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(compose_key_base_source(key), base);
  }
}

}  // namespace
}  // namespace tallowick
