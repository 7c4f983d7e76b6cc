/*
 * Checks how the glyph list is built from animations, compositions and plain glyphs, and what a
 * selected row then means. Rows are not stored: they are worked out from the entries, the config
 * and the two sets of opened names, while the app keeps only a row index. The tests therefore open
 * or close groups, rebuild the rows, and check how the index is clamped and which sources or
 * animation it leads to. Many expectations are plain indexes into the entry list, so the layout of
 * mixed_project must stay in step with them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/glyph_entry_fixtures.h"
#include "tui/model/glyphs.h"

namespace tallowick {
namespace {

using testing::animation;
using testing::grid_entries;
using testing::plain_entry;
using testing::tile_entry;

using Rows = std::vector<GlyphRow>;

// Short builders for expected rows. Their numbers are positions, here in config.animations and
// elsewhere in glyph_entries.
GlyphRow anim(std::size_t i) { return {GlyphRow::Animation{i}}; }
// Takes the animation's position, the frame's position within it, the key as the animation spells
// it, and the entry that shows it. The entry is empty when no glyph matches the frame.
GlyphRow frame(std::size_t a, std::size_t f, std::string key, std::optional<std::size_t> entry) {
  return {GlyphRow::Frame{a, f, std::move(key), entry}};
}
GlyphRow glyph(std::size_t e) { return {GlyphRow::Glyph{e}}; }
// The emitted count is the number of tile columns really present, which can exceed cols: a grid of
// 3 by 4 may hold 8 columns of tiles. The entry index is that of the first tile.
GlyphRow composition(uint64_t rows, uint64_t cols, uint64_t emitted, std::size_t e,
                     std::string key) {
  return {GlyphRow::Composition{rows, cols, emitted, e, std::move(key)}};
}
GlyphRow tile(std::size_t e, uint64_t r, uint64_t c, std::string key) {
  return {GlyphRow::Tile{e, r, c, std::move(key)}};
}

// A project with a standard animation over f1.png and f2.png, a grid animation
// over s.png, two plain glyphs between the frames, a grid source g.png of two
// rows and two emitted columns (four tiles) and a last plain glyph.
//   entries: 0 a.png, 1 f1.png, 2 b.png, 3-6 g.png tiles, 7 f2.png,
//            8-9 s.png tiles, 10 c.png
TuiApp mixed_project() {
  TuiApp app;
  // Any manifest path makes the project count as open; nothing is read from it.
  app.active_manifest = "p/tallowick.toml";
  app.config.threshold = 64;
  app.config.animations = {
      animation("walk", AnimationType::Standard, {"f1.png", "f2.png"}),
      animation("sheet", AnimationType::Grid, {"s.png"}),
  };
  app.glyph_entries = {plain_entry("a.png"), plain_entry("f1.png"), plain_entry("b.png")};
  for (GlyphEntry& e : grid_entries("g.png", 2, 2)) app.glyph_entries.push_back(e);
  app.glyph_entries.push_back(plain_entry("f2.png"));
  for (GlyphEntry& e : grid_entries("s.png", 1, 2)) app.glyph_entries.push_back(e);
  app.glyph_entries.push_back(plain_entry("c.png"));
  return app;
}

TEST(GlyphRows, EmptyProjectHasNoRowsAndNoSelection) {
  TuiApp app;
  // An index left over from a longer list. The queries below must answer "nothing" for it, and
  // only the clamp writes it back to 0.
  app.selected_row = 7;
  EXPECT_TRUE(build_glyph_rows(app).empty());
  EXPECT_EQ(selected_glyph_row(app), std::nullopt);
  EXPECT_EQ(selected_animation(app), nullptr);
  EXPECT_EQ(selection_source_keys(app), std::nullopt);
  EXPECT_FALSE(selection_has_targets(app));
  EXPECT_EQ(selected_source_key(app), std::nullopt);
  clamp_glyph_selection(app);
  EXPECT_EQ(app.selected_row, 0u);
}

TEST(GlyphRows, AnimationsFirstThenGlyphsAndCompositionsWithFrameSourcesLeftOut) {
  struct Case {
    const char* name;
    std::set<std::string> animations;
    std::set<std::string> compositions;
    Rows expected;
  };
  // Entries 1, 7, 8 and 9 belong to animation frames and get no rows of their own. Entries 3 to 6
  // fold into one composition row, so after it the list goes on at entry 10. With everything
  // closed that makes six rows, 0 to 5, which later tests rely on.
  const std::vector<Case> cases = {
      {"all closed",
       {},
       {},
       {anim(0), anim(1), glyph(0), glyph(2), composition(2, 2, 2, 3, "g.png"), glyph(10)}},
      {"standard animation open",
       {"walk"},
       {},
       {anim(0), frame(0, 0, "f1.png", 1), frame(0, 1, "f2.png", 7), anim(1), glyph(0), glyph(2),
        composition(2, 2, 2, 3, "g.png"), glyph(10)}},
      {"grid animation open: its frame shows its first tile",
       {"sheet"},
       {},
       {anim(0), anim(1), frame(1, 0, "s.png", 8), glyph(0), glyph(2),
        composition(2, 2, 2, 3, "g.png"), glyph(10)}},
      {"composition open",
       {},
       {"g.png"},
       {anim(0), anim(1), glyph(0), glyph(2), composition(2, 2, 2, 3, "g.png"),
        tile(3, 0, 0, "g.png"), tile(4, 0, 1, "g.png"), tile(5, 1, 0, "g.png"),
        tile(6, 1, 1, "g.png"), glyph(10)}},
      {"a frame source's composition stays hidden when opened",
       {},
       {"s.png"},
       {anim(0), anim(1), glyph(0), glyph(2), composition(2, 2, 2, 3, "g.png"), glyph(10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app = mixed_project();
    app.expanded_animations = c.animations;
    app.expanded_compositions = c.compositions;
    EXPECT_EQ(build_glyph_rows(app), c.expected);
  }
}

TEST(GlyphRows, FrameWithoutGlyphAndFramesNamingTiles) {
  TuiApp app;
  // The key ending in "+0:01" reads as row 0, column 1, which is entry 3. The row still keeps the
  // spelling of the manifest.
  app.config.animations = {
      animation("missing", AnimationType::Standard, {"gone.png", "x.png"}),
      animation("tiles", AnimationType::Standard, {"t.png#compose:1x2:+0:01"}),
  };
  // A standard frame x.png matches only the plain glyph x.png, never a tile of
  // x.png; a frame naming a tile finds it whatever the spelling of its numbers.
  app.glyph_entries = {tile_entry("x.png", 1, 2, 0, 0), plain_entry("x.png"),
                       tile_entry("t.png", 1, 2, 0, 0), tile_entry("t.png", 1, 2, 0, 1)};
  app.expanded_animations = {"missing", "tiles"};
  // Every entry belongs to some frame's source, the x.png tile included, so no glyph rows follow
  // the animations. The missing gone.png keeps its row, just without an entry.
  EXPECT_EQ(build_glyph_rows(app),
            (Rows{anim(0), frame(0, 0, "gone.png", std::nullopt), frame(0, 1, "x.png", 1), anim(1),
                  frame(1, 0, "t.png#compose:1x2:+0:01", 3)}));
}

TEST(GlyphRows, CompositionWithoutItsFirstTileIsNotListed) {
  TuiApp app;
  app.glyph_entries = grid_entries("g.png", 1, 2);
  // Removes tile 0:0, the one that starts a group. The remaining tile gets no row even with g.png
  // opened, and z.png moves up to entry 1.
  app.glyph_entries.erase(app.glyph_entries.begin());
  app.glyph_entries.push_back(plain_entry("z.png"));
  app.expanded_compositions = {"g.png"};
  EXPECT_EQ(build_glyph_rows(app), (Rows{glyph(1)}));
}

TEST(GlyphRows, ManifestGridSizeIsShownAndOpensToEveryTile) {
  TuiApp app;
  // The manifest's 3 by 4 is what the row shows, while the tiles below fill 3 rows of 8 columns.
  // The size and the number of tiles thus come from different places.
  app.config.compositions["g.png"] = CompositionDef{3, 4, BleedLevel::Weak, BleedLevel::Off};
  app.glyph_entries = grid_entries("g.png", 3, 8);
  Rows rows = build_glyph_rows(app);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], composition(3, 4, 8, 0, "g.png"));

  app.expanded_compositions = {"g.png"};
  rows = build_glyph_rows(app);
  // One composition row plus 3 x 8 tiles. Row 24 is entry 23, and 23 divided by 8 gives row 2,
  // column 7.
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[1], tile(0, 0, 0, "g.png"));
  EXPECT_EQ(rows[24], tile(23, 2, 7, "g.png"));
}

TEST(GlyphRows, HugeGridSizeDoesNotWrapIntoASmallGroup) {
  TuiApp app;
  // rows x emitted columns overflows 64 bits; the group swallows every later
  // entry instead of wrapping to a small count.
  app.glyph_entries = {tile_entry("g.png", uint64_t{1} << 40, uint64_t{1} << 40, 0, 0),
                       plain_entry("after.png")};
  app.expanded_compositions = {"g.png"};
  EXPECT_EQ(build_glyph_rows(app),
            (Rows{composition(uint64_t{1} << 40, uint64_t{1} << 40, uint64_t{1} << 40, 0, "g.png"),
                  tile(0, 0, 0, "g.png")}));
}

TEST(GlyphSelection, SelectedRowIsClampedButNotStored) {
  TuiApp app = mixed_project();
  app.selected_row = 99;
  // Reading the selection limits the index to the last row, 5, without writing it back. Only
  // clamp_glyph_selection changes the stored 99.
  EXPECT_EQ(selected_glyph_row(app), glyph(10));
  EXPECT_EQ(app.selected_row, 99u);
  clamp_glyph_selection(app);
  EXPECT_EQ(app.selected_row, 5u);
}

TEST(GlyphSelection, ClosingACompositionFromATileKeepsTheIndexWithinTheList) {
  TuiApp app = mixed_project();
  app.expanded_compositions = {"g.png"};
  // With g.png open there are ten rows: walk, sheet, a.png, b.png, g.png, four tiles and c.png.
  // Closing it from here leaves six, so index 8 has to come down to 5.
  app.selected_row = 8;  // the last tile of g.png
  ASSERT_EQ(selected_glyph_row(app), tile(6, 1, 1, "g.png"));
  activate_selected_row(app);
  EXPECT_TRUE(app.expanded_compositions.empty());
  EXPECT_EQ(app.selected_row, 5u);

  app.expanded_compositions = {"g.png"};
  app.selected_row = 5;  // the first tile: the index stays and now points at c.png
  activate_selected_row(app);
  EXPECT_EQ(app.selected_row, 5u);
  EXPECT_EQ(selected_glyph_row(app), glyph(10));
}

TEST(GlyphSelection, EnterOpensAndClosesAnimationsAndCompositionsOnly) {
  TuiApp app = mixed_project();
  // Row 0 is the animation walk. Activating it twice opens and closes it again, and the index need
  // not move, as its own row stays in place.
  app.selected_row = 0;
  activate_selected_row(app);
  EXPECT_EQ(app.expanded_animations, (std::set<std::string>{"walk"}));
  activate_selected_row(app);
  EXPECT_TRUE(app.expanded_animations.empty());

  app.selected_row = 4;  // the composition g.png
  activate_selected_row(app);
  EXPECT_EQ(app.expanded_compositions, (std::set<std::string>{"g.png"}));

  // Neither a plain glyph nor a frame can be opened, so activating them must leave both sets as
  // they are. The checks at the end cover both calls together.
  app.selected_row = 2;  // a plain glyph
  activate_selected_row(app);
  app.expanded_animations = {"walk"};
  app.selected_row = 1;  // a frame
  activate_selected_row(app);
  EXPECT_EQ(app.expanded_animations, (std::set<std::string>{"walk"}));
  EXPECT_EQ(app.expanded_compositions, (std::set<std::string>{"g.png"}));
}

TEST(GlyphSelection, TargetsAndSourceKeyOfEachKindOfRow) {
  struct Case {
    const char* name;
    std::size_t row;
    // Empty means the row cannot be a target at all, as with a single tile, which is different
    // from a target list with no names in it.
    std::optional<std::vector<std::string>> targets;
    std::optional<std::string> source_key;
    const char* animation;  // nullptr: none
  };
  // With walk and g.png open: 0 walk, 1-3 its frames, 4 sheet, 5 a.png,
  // 6 b.png, 7 g.png, 8-11 its tiles, 12 c.png.
  const std::vector<Case> cases = {
      {"animation: distinct frame keys in byte order", 0,
       std::vector<std::string>{"f1.png", "f2.png"}, std::nullopt, "walk"},
      {"frame", 1, std::vector<std::string>{"f2.png"}, "f2.png", "walk"},
      {"grid animation", 4, std::vector<std::string>{"s.png"}, std::nullopt, "sheet"},
      {"glyph", 5, std::vector<std::string>{"a.png"}, "a.png", nullptr},
      {"composition", 7, std::vector<std::string>{"g.png"}, "g.png", nullptr},
      {"tile", 9, std::nullopt, "g.png", nullptr},
  };
  // One app serves all cases, because these queries only read the selection and just the row index
  // changes between them.
  TuiApp app = mixed_project();
  // Out of order and with f2.png twice, so the sorted, distinct targets can be told from the raw
  // list. The repeated frame still has a row of its own, which gives rows 1 to 3, and row 1 is
  // f2.png.
  app.config.animations[0].frames = {"f2.png", "f1.png", "f2.png"};
  app.expanded_animations = {"walk"};
  app.expanded_compositions = {"g.png"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.selected_row = c.row;
    EXPECT_EQ(selection_source_keys(app), c.targets);
    EXPECT_EQ(selection_has_targets(app), c.targets.has_value());
    EXPECT_EQ(selected_source_key(app), c.source_key);
    const AnimationDef* found = selected_animation(app);
    if (c.animation) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, c.animation);
    } else {
      EXPECT_EQ(found, nullptr);
    }
  }
}

TEST(GlyphSelection, FrameTargetsAreBaseSourcesAndAnEmptyAnimationStillHasTargets) {
  TuiApp app;
  app.config.animations = {animation("empty", AnimationType::Grid, {}),
                           animation("tiles", AnimationType::Grid, {"t.png#compose:1x2:0:1"})};
  app.expanded_animations = {"tiles"};
  app.selected_row = 0;
  // An animation without frames yields an empty list, not an absent one, so it still counts as
  // having targets.
  EXPECT_EQ(selection_source_keys(app), std::vector<std::string>{});
  EXPECT_TRUE(selection_has_targets(app));

  // Rows are "empty", "tiles" and then the frame; it is listed although the project has no
  // entries. The targets name the source image t.png, while the selected key keeps the whole tile
  // name.
  app.selected_row = 2;  // the frame row of "tiles"
  EXPECT_EQ(selection_source_keys(app), std::vector<std::string>{"t.png"});
  EXPECT_EQ(selected_source_key(app), "t.png#compose:1x2:0:1");
}

TEST(GlyphSelection, GlyphRowFindsTheAnimationWhoseFrameNamesItsTiles) {
  // A frame key with the tile marker that does not parse keeps the whole key
  // as its source, so the glyph stays listed; its animation is still found.
  TuiApp app;
  app.config.animations = {animation("odd", AnimationType::Grid, {"s.png#compose:bad"})};
  app.glyph_entries = {plain_entry("s.png")};
  // The closed animation takes row 0, so the glyph s.png is row 1.
  app.selected_row = 1;
  ASSERT_EQ(selected_glyph_row(app), glyph(0));
  const AnimationDef* found = selected_animation(app);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "odd");
}

TEST(GlyphsFocus, SettlesOnTheListWhenThereIsNothingElse) {
  struct Case {
    const char* name;
    bool project_open;
    bool has_rows;
    GlyphsFocus expected;
  };
  // Focus stays on the preview only if a project is open and there is at least one row; lacking
  // either sends it to the list.
  const std::vector<Case> cases = {
      {"no project", false, true, GlyphsFocus::List},
      {"project without rows", true, false, GlyphsFocus::List},
      {"project with rows", true, true, GlyphsFocus::Preview},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app;
    if (c.project_open) app.active_manifest = "p/tallowick.toml";
    if (c.has_rows) app.glyph_entries = {plain_entry("a.png")};
    // Every case starts from the preview, so ending on the list shows that the call moved the
    // focus.
    app.glyphs_focus = GlyphsFocus::Preview;
    settle_glyphs_focus(app);
    EXPECT_EQ(app.glyphs_focus, c.expected);
  }
}

}  // namespace
}  // namespace tallowick
