/*
 * Checks the queries that describe the current selection (threshold, invert state, frame rate) and
 * the labels built from thresholds and grayscale options. summary_app makes three plain glyphs
 * over a chosen base threshold, and selection_app adds animations and a grid with its tiles. ByRow
 * moves selected_row over one such app, so its expected values hold just for the row order that
 * selection_app produces.
 */
#include "tui/model/selection_queries.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tui/glyph_entry_fixtures.h"
#include "tui/model/glyphs.h"

namespace tallowick {
namespace {

using testing::animation;
using testing::grid_entries;
using testing::plain_entry;

AnimationImportProcessingOptions gray(bool on, int16_t brightness, int16_t contrast,
                                      uint16_t gamma) {
  return AnimationImportProcessingOptions{on,
                                          AnimationGrayscaleOptions{brightness, contrast, gamma}};
}

TEST(GrayscaleLabel, Table) {
  struct Case {
    std::optional<AnimationImportProcessingOptions> options;
    std::string label;
  };
  // Missing options and options switched off give different labels, and a switched-off one hides
  // its numbers. Zero carries a plus sign. Gamma is stored in hundredths and keeps two decimals,
  // so 5 becomes 0.05 and the 16-bit limit 65535 becomes 655.35.
  const std::vector<Case> cases = {
      {std::nullopt, "gray n/a"},
      {gray(false, 10, 10, 50), "gray OFF"},
      {gray(true, 0, -12, 150), "gray ON B+0 C-12 G1.50"},
      {gray(true, 0, 0, 50), "gray ON B+0 C+0 G0.50"},
      {gray(true, -80, 80, 100), "gray ON B-80 C+80 G1.00"},
      {gray(true, 255, -255, 5), "gray ON B+255 C-255 G0.05"},
      {gray(true, 1, 0, 0), "gray ON B+1 C+0 G0.00"},
      {gray(true, -32768, 32767, 65535), "gray ON B-32768 C+32767 G655.35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(grayscale_label(c.options), c.label);
  }
}

// A project of plain glyphs a (90), b (90), c (40, inverted) and the base
// threshold `base`; "d.png" has no entry.
TuiApp summary_app(uint8_t base) {
  TuiApp app;
  app.config.threshold = base;
  app.glyph_entries = {plain_entry("a.png", 90), plain_entry("b.png", 90),
                       plain_entry("c.png", 40)};
  app.glyph_entries[2].invert = true;
  return app;
}

TEST(ThresholdSummaryText, Table) {
  struct Case {
    const char* name;
    uint8_t base;
    std::vector<std::string> frames;
    std::map<std::string, uint8_t> overrides;
    std::string text;
  };
  // A frame's threshold comes from its entry, else from its override, else from the base. With
  // base 64 and an override of 90 for d.png, a.png and d.png both give 90; without the override
  // d.png gives 64 and the text turns to "var. threshold". An empty frame list has no common value
  // and gets that text too.
  const std::vector<Case> cases = {
      {"all frames agree", 64, {"a.png", "b.png", "a.png"}, {}, "90"},
      {"one frame differs", 64, {"a.png", "c.png"}, {}, "var. threshold"},
      {"a frame without entry takes the base", 90, {"a.png", "d.png"}, {}, "90"},
      {"the base differs from the entries", 64, {"a.png", "d.png"}, {}, "var. threshold"},
      {"a frame without entry takes its override", 64, {"a.png", "d.png"}, {{"d.png", 90}}, "90"},
      {"an entry wins over an override", 64, {"a.png"}, {{"a.png", 7}}, "90"},
      {"no frames", 64, {}, {}, "var. threshold"},
      {"zero", 0, {"d.png"}, {}, "0"},
      {"255", 0, {"d.png"}, {{"d.png", 255}}, "255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app = summary_app(c.base);
    app.config.threshold_overrides = c.overrides;
    EXPECT_EQ(threshold_summary_text(app, animation("anim", AnimationType::Standard, c.frames)),
              c.text);
  }
}

TEST(SourcesHaveMixed, Table) {
  struct Case {
    std::vector<std::string> keys;
    bool thresholds;
    bool invert;
  };
  // The base of 64 differs from a.png's 90, so the case of a.png with d.png would come out mixed
  // if a missing entry fell back to the base, as it does in threshold_summary_text.
  const TuiApp app = summary_app(64);
  const std::vector<Case> cases = {
      {{}, false, false},
      {{"a.png"}, false, false},
      {{"a.png", "b.png"}, false, false},
      {{"a.png", "c.png"}, true, true},
      {{"c.png", "c.png"}, false, false},
      // Keys without an entry are left out, even when the base differs.
      {{"a.png", "d.png"}, false, false},
      {{"d.png", "x.png"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    EXPECT_EQ(sources_have_mixed_thresholds(app, c.keys), c.thresholds);
    EXPECT_EQ(sources_have_mixed_invert(app, c.keys), c.invert);
  }
}

// The list of the selection tests: walk (c.png, a.png) and spin (grid),
// then a.png, b.png, c.png and the grid source g.png (2x2) with its tiles.
TuiApp selection_app() {
  TuiApp app = summary_app(64);
  // walk lists c.png before a.png, the reverse of byte order, so its row can tell the first key in
  // byte order (a.png, 90) from the first frame (c.png, 40).
  app.config.animations = {animation("walk", AnimationType::Standard, {"c.png", "a.png"}, 5),
                           animation("empty", AnimationType::Standard, {}, 9)};
  for (GlyphEntry& tile : grid_entries("g.png", 2, 2)) {
    tile.threshold = 33;
    app.glyph_entries.push_back(tile);
  }
  app.expanded_animations = {"walk"};
  app.expanded_compositions = {"g.png"};
  return app;
}

TEST(SelectionQueries, ByRow) {
  struct Case {
    const char* name;
    std::size_t row;
    std::optional<uint8_t> threshold;
    // 0 is not inverted, 1 is inverted, and 2 means that the row has no invert state to report.
    uint8_t invert;
    bool is_animation;
    std::optional<uint8_t> fps;
  };
  // Rows: 0 walk, 1 frame c.png, 2 frame a.png, 3 empty, 4 b.png, 5 g.png,
  // 6-9 tiles. a.png and c.png are listed under walk only.
  const std::vector<Case> cases = {
      {"animation: first frame key in byte order", 0, 90, 0, true, 5},
      {"frame", 1, 40, 1, true, 5},
      {"other frame", 2, 90, 0, true, 5},
      {"animation without frames", 3, std::nullopt, 2, true, 9},
      {"glyph", 4, 90, 0, false, std::nullopt},
      {"composition", 5, 33, 0, false, std::nullopt},
      {"tile", 7, std::nullopt, 2, false, std::nullopt},
      {"beyond the list: the last row", 99, std::nullopt, 2, false, std::nullopt},
  };
  TuiApp app = selection_app();
  // The cases address rows by number, so a list of another length would send them to the wrong
  // rows.
  ASSERT_EQ(build_glyph_rows(app).size(), 10u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.selected_row = c.row;
    // A frame row reports its own glyph's threshold but its animation's fps: row 1 gives 40 and 5.
    // Row 99 acts as row 9, a tile, which reports no threshold although its entry holds 33.
    EXPECT_EQ(selection_threshold(app), c.threshold);
    EXPECT_EQ(selection_invert_state(app), c.invert);
    EXPECT_EQ(selected_row_is_animation(app), c.is_animation);
    EXPECT_EQ(selected_animation_fps(app), c.fps);
  }
}

TEST(SelectionQueries, SourcesWithoutEntriesUseTheBase) {
  TuiApp app;
  app.config.threshold = 77;
  app.config.animations = {animation("ghost", AnimationType::Standard, {"gone.png"})};
  // gone.png has no entry, so the base, 77, and an invert state of 0 stand in; an animation
  // without frames reports no value instead.
  EXPECT_EQ(selection_threshold(app), 77);
  EXPECT_EQ(selection_invert_state(app), 0);
  // Nothing listed at all.
  TuiApp empty;
  EXPECT_EQ(selection_threshold(empty), std::nullopt);
  EXPECT_EQ(selection_invert_state(empty), 2);
  EXPECT_FALSE(selected_row_is_animation(empty));
  EXPECT_EQ(selected_animation_fps(empty), std::nullopt);
}

}  // namespace
}  // namespace tallowick
