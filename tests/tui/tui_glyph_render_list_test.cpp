/*
 * Checks the exact lines that glyph_list_lines returns, spans and styles included, by comparing
 * whole Line values. A test fills a TuiApp in memory, gets its rows from build_glyph_rows or
 * writes them by hand as GlyphRow values, and passes both to glyph_list_lines. The hand-written
 * rows hold positions in app.glyph_entries and app.config.animations, so the order in which a test
 * fills those vectors decides which glyph or animation a line describes and which fallback code
 * point it gets.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/glyph_entry_fixtures.h"
#include "tui/tui_glyph_model.h"
#include "tui/tui_glyph_render.h"

namespace tallowick {
namespace {

using term::Color;
using term::Line;
using term::Modifier;
using term::Span;
using term::Style;
using testing::animation;
using testing::grid_entries;
using testing::plain_entry;

// The expected lines use the accent for the fold markers "[-]" and "[+]" and the muted colour for
// code points and summaries.
constexpr Color kAccent = Color::Cyan;
constexpr Color kMuted = Color::DarkGray;

Style yellow() { return term::fg(Color::Yellow); }
Style muted() { return term::fg(kMuted); }

// entries: 0 a.png, 1 f1.png, 2-13 g.png (2 rows x 6 emitted columns), 14 b.png;
// the walk animation plays f1.png and the missing f9.png.
TuiApp list_project() {
  TuiApp app;
  app.active_manifest = "p/tallowick.toml";
  app.config.threshold = 128;
  app.config.codepoint_start = 0xF0000;
  app.config.animations = {animation("walk", AnimationType::Standard, {"f1.png", "f9.png"}, 12)};
  // These entries have the threshold 128, like the tiles and b.png below, so that an animation's
  // summary can name one value; AnimationSummaries changes one of them to get the mixed text.
  app.glyph_entries = {plain_entry("a.png", 128), plain_entry("f1.png", 128)};
  for (GlyphEntry& e : grid_entries("g.png", 2, 6)) {
    e.threshold = 128;
    app.glyph_entries.push_back(e);
  }
  app.glyph_entries.push_back(plain_entry("b.png", 128));
  return app;
}

// The expected line of a glyph outside any group: a two-column marker, the code point with a blank
// on each side, then the name in the default style.
Line glyph_line(const char* marker, const std::string& codepoint, const std::string& name) {
  return Line({Span(marker, yellow()), Span(" " + codepoint + " ", muted()), Span(name)});
}

TEST(GlyphListLines, EachRowKindWithItsMarkersAndCodePoints) {
  TuiApp app = list_project();
  // Both groups are open, so their children get rows: 1 animation + 2 frames + a.png + g.png + 12
  // tiles + b.png = 18. f1.png appears as a frame and has no row of its own.
  app.expanded_animations = {"walk"};
  app.expanded_compositions = {"g.png"};
  // The lock knows a.png, f1.png and the second tile; b.png was never built.
  app.glyph_lock_codepoints = {
      {"a.png", 0xF0010}, {"f1.png", 0xF0011}, {app.glyph_entries[3].source_file, 0xF0012}};
  // Entry 3 is the second tile, because the tiles start at entry 2; its row is lines[6].
  app.glyph_entries[3].has_threshold_override = true;
  app.animation_frame_set = {"f9.png", "g.png", app.glyph_entries[2].source_file, "b.png"};

  const std::vector<GlyphRow> rows = build_glyph_rows(app);
  const std::vector<Line> lines = glyph_list_lines(rows, app, kAccent, kMuted);
  ASSERT_EQ(lines.size(), 18u);  // walk, 2 frames, a, g + 12 tiles, b

  // An animation without grayscale options shows "gray n/a"; one whose options are switched off
  // shows "gray OFF", as AnimationSummaries checks.
  EXPECT_EQ(lines[0],
            Line({Span("[-]", term::fg(kAccent)), Span(" "), Span(" @", term::fg(Color::Magenta)),
                  Span(" "), Span("walk", term::fg(Color::White).with_modifier(Modifier::BOLD)),
                  Span(" "), Span("(Standard, 12 fps, 2 frames, gray n/a, th 128)", muted())}));
  EXPECT_EQ(lines[1], Line({Span("  ", yellow()), Span("    "), Span("f1 ", muted()),
                            Span("U+F0011 ", muted()), Span("f1.png")}));
  // No entry has the key f9.png, so "missing" takes the place of the code point, while the picked
  // marker still shows.
  EXPECT_EQ(lines[2], Line({Span(" +", yellow()), Span("    "), Span("f2 ", muted()),
                            Span("missing ", muted()), Span("f9.png")}));
  // The lock wins over the position: a.png is entry 0 and would otherwise get U+F0000.
  EXPECT_EQ(lines[3], glyph_line("  ", "U+F0010", "glyph_a.png"));
  EXPECT_EQ(lines[4],
            Line({Span(" +", yellow()), Span("[-]", term::fg(kAccent)), Span(" "),
                  Span("g.png", term::fg(Color::White)), Span(" "), Span("(grid 2x6)", yellow())}));
  // Tiles: the lock's code point for the second, start + position for the
  // others; the first tile is picked but shows no marker, the second its
  // override.
  EXPECT_EQ(lines[5], Line({Span("  ", yellow()), Span("    "), Span("U+F0002 ", muted()),
                            Span("[r1,c1] glyph_g.png")}));
  EXPECT_EQ(lines[6], Line({Span(" *", yellow()), Span("    "), Span("U+F0012 ", muted()),
                            Span("[r1,c2] glyph_g.png")}));
  // The last tile is entry 13 and is not in the lock: 0xF0000 + 13 = U+F000D.
  EXPECT_EQ(lines[16], Line({Span("  ", yellow()), Span("    "), Span("U+F000D ", muted()),
                             Span("[r2,c6] glyph_g.png")}));
  EXPECT_EQ(lines[17], glyph_line(" +", "U+F000E", "glyph_b.png"));
}

TEST(GlyphListLines, GlyphMarkersAndCodePointFallbacks) {
  struct Case {
    const char* name;
    bool overridden;
    bool picked;
    // The expected code point is start + index, as these glyphs are in no lock. It stops at the
    // largest 32-bit value: 0xFFFFFFFE + 5 would wrap round to 3.
    uint32_t start;
    std::size_t index;
    Line expected;
  };
  const std::vector<Case> cases = {
      {"override beats picked", true, true, 0xF0000, 5, glyph_line(" *", "U+F0005", "glyph_e5")},
      {"picked", false, true, 0xF0000, 5, glyph_line(" +", "U+F0005", "glyph_e5")},
      {"four digits at least", false, false, 0xE000, 0, glyph_line("  ", "U+E000", "glyph_e0")},
      {"the sum stops at the top", false, false, 0xFFFFFFFE, 5,
       glyph_line("  ", "U+FFFFFFFF", "glyph_e5")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app;
    app.config.codepoint_start = c.start;
    // Fills positions 0 to index, so the glyph under test is the last entry and back() reaches it.
    for (std::size_t i = 0; i <= c.index; ++i) {
      app.glyph_entries.push_back(plain_entry(fmt::format("e{}", i)));
    }
    app.glyph_entries.back().has_threshold_override = c.overridden;
    if (c.picked) app.animation_frame_set.insert(app.glyph_entries.back().source_key);
    const std::vector<Line> lines =
        glyph_list_lines({GlyphRow{GlyphRow::Glyph{c.index}}}, app, kAccent, kMuted);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.expected);
  }
}

TEST(GlyphListLines, AnimationSummaries) {
  TuiApp app = list_project();
  AnimationImportProcessingOptions gray;
  gray.grayscale_enabled = true;
  gray.grayscale.contrast = -12;
  gray.grayscale.gamma_percent = 150;
  // a.png plays twice and counts twice, hence "3 frames".
  AnimationDef grid = animation("sheet", AnimationType::Grid, {"a.png", "b.png", "a.png"}, 5);
  grid.grayscale_processing = gray;
  AnimationDef empty = animation("none", AnimationType::Standard, {}, 8);
  // Default options leave grayscale off, which is what the second summary shows as "gray OFF".
  AnimationImportProcessingOptions off;
  empty.grayscale_processing = off;
  app.config.animations = {grid, empty};
  app.glyph_entries.back().threshold = 90;  // b.png differs from a.png

  const std::vector<Line> lines = glyph_list_lines(
      {GlyphRow{GlyphRow::Animation{0}}, GlyphRow{GlyphRow::Animation{1}}}, app, kAccent, kMuted);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].spans.front(), Span("[+]", term::fg(kAccent)));
  EXPECT_EQ(lines[0].spans.back(),
            Span("(Grid, 5 fps, 3 frames, gray ON B+0 C-12 G1.50, th var. threshold)", muted()));
  // Without frames there is no common threshold to name, so the text is the same as for differing
  // ones.
  EXPECT_EQ(lines[1].spans.back(),
            Span("(Standard, 8 fps, 0 frames, gray OFF, th var. threshold)", muted()));
}

}  // namespace
}  // namespace tallowick
