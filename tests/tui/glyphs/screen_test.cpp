/*
 * Draws the glyph page into an in-memory buffer and compares its text and cell looks with expected
 * rows. Most tests take the project from screen_project(), change the app state, draw it with
 * draw_glyphs_page() and read it back through pane_rows() or list_row(). The expected block art is
 * not written out: with_preview() appends what the preview builders return, so these tests pin
 * which builder, entry, threshold and budget the screen chooses. Positions are absolute cells, so
 * a change of page layout must be followed in the constants and panes at the top.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/screen_text.h"
#include "term/width.h"
#include "tui/glyph_entry_fixtures.h"
#include "tui/glyphs/drawing.h"
#include "tui/session/frame.h"

namespace tallowick {
namespace {

using term::Color;
using term::Modifier;
using testing::animation;
using testing::CellsHaveLook;
using testing::Look;
using testing::plain_entry;
using testing::screen_dump;
using testing::tile_entry;

// On a 96 x 40 terminal the page is 96 x 36 from row 3: the left column is 34
// wide (the install button on row 3, the list's block below it, its rows at
// columns 1-32 from row 5), the right column 62 wide from column 34 (the
// preview's text at columns 35-94 from row 4, 60 x 34 cells).
constexpr int kListX = 1;
constexpr int kListWidth = 32;
constexpr int kListTop = 5;

// The preview pane's text area: on a 96 x 40 terminal, and on a 200 x 60 one
// (content 148 wide from column 26, page cut to 45 rows: the pane's text at
// columns 79-172 from row 4, 94 x 43 cells). The preview budgets are
// (width - 4) / 2 columns and height - 6 or height - 8 rows.
struct Pane {
  // The budget methods must follow the screen's own arithmetic, since expected previews are built
  // from them. Another budget changes the sampling, and the comparison fails even when the right
  // glyph is shown.
  int x;
  int width;
  int top;
  int height;
  // Four cells go to the margin and each preview column takes two: (60 - 4) / 2 is 28 on the small
  // pane, (94 - 4) / 2 is 45 on the wide one.
  uint16_t cols() const { return static_cast<uint16_t>((width - 4) / 2); }
  // Used for glyph, tile and composition rows: 34 - 6 gives 28 lines on the small pane.
  uint16_t rows6() const { return static_cast<uint16_t>(height - 6); }
  // Used where an animation frame is shown, below a caption and an empty row: 43 - 8 gives 35
  // lines on the wide pane.
  uint16_t rows8() const { return static_cast<uint16_t>(height - 8); }
};
constexpr Pane kSmall{35, 60, 4, 34};
constexpr Pane kWide{79, 94, 4, 43};

// Zero-padded to two digits, so 7 becomes "g07". The buffer holds up to six digits; snprintf cuts
// anything longer.
std::string fmt_name(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "g%02d", i);
  return name;
}

// Pads by display cells, because characters such as the row marker take several bytes but one
// cell. Text that is already too wide stays uncut; the max() keeps a negative difference from
// turning into a huge count.
std::string padded(const std::string& text, int width) {
  return text +
         std::string(static_cast<std::size_t>(std::max(0, width - term::display_width(text))), ' ');
}

// Selects the Glyphs view and then draws the whole frame, so the rows above and below the page are
// part of the buffer. All other state comes from the caller, and the view change stays in the app
// passed in.
term::Buffer draw_glyphs_page(TuiApp& app, int width = 96, int height = 40) {
  app.view = View::Glyphs;
  app.tab_cursor = View::Glyphs;
  term::Buffer buffer(term::Rect{0, 0, width, height});
  term::Frame frame(buffer);
  draw_frame(frame, app);
  return buffer;
}

// The text rows of the preview pane, without their trailing spaces, up to the
// last row that holds anything.
std::vector<std::string> pane_rows(const term::Buffer& screen, const Pane& pane = kSmall) {
  std::vector<std::string> rows;
  for (int y = pane.top; y < pane.top + pane.height; ++y) {
    std::string row = screen.row_text(y, pane.x, pane.width);
    // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the row is erased
    // entirely. Blank rows between others stay as empty strings, which keeps indexes into the
    // result equal to pane rows.
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// The index counts rows visible in the list from its top, not rows of the project. It holds for
// the 96-column page drawn by draw_glyphs_page() with its default size.
std::string list_row(const term::Buffer& screen, int index) {
  return screen.row_text(kListTop + index, kListX, kListWidth);
}

// Drops the styles, since only text can be compared with what is read back from the buffer.
std::vector<std::string> texts(const std::vector<term::Line>& lines) {
  std::vector<std::string> out;
  for (const term::Line& line : lines) {
    std::string text;
    for (const term::Span& span : line.spans) text += span.content;
    out.push_back(text);
  }
  return out;
}

// Coverage of an `size` x `size` glyph: a plus sign of full coverage.
std::vector<uint8_t> plus_coverage(uint32_t size) {
  // For size 8 the filled row and column are both number 4, one past the middle. The shape
  // therefore touches all four edges, and cropping it to its ink removes nothing.
  std::vector<uint8_t> coverage(std::size_t{size} * size, 0);
  for (uint32_t i = 0; i < size; ++i) {
    coverage[(size / 2) * size + i] = 255;
    coverage[i * size + size / 2] = 255;
  }
  return coverage;
}

// Takes the entry by value and returns the changed copy. Size and coverage are set together
// because they must agree, and the threshold equals the project's 128, so details show it as the
// default until a test overrides it.
GlyphEntry drawn_entry(GlyphEntry entry, uint32_t size = 8) {
  entry.width = size;
  entry.height = size;
  entry.coverage = plus_coverage(size);
  entry.threshold = 128;
  return entry;
}

// entries: 0 a.png, 1 f1.png, 2 f2.png, 3-6 g.png (2 x 2 emitted), 7-14 s.png
// (2 x 4 emitted), 15 b.png, at U+F0000 + their index in the glyph lock. The walk animation plays
// f1.png, f2.png and the missing f9.png; the sheet animation (grid, saved without rows and columns)
// plays s.png.
TuiApp screen_project() {
  // Entry order matters: tests address entries by index, and code points follow that order. A new
  // entry in the middle shifts both.
  TuiApp app;
  app.active_manifest = "/w/p/tallowick.toml";
  app.config.threshold = 128;
  app.config.codepoint_start = 0xF0000;
  app.config.animations = {
      animation("walk", AnimationType::Standard, {"f1.png", "f2.png", "f9.png"}, 12),
      animation("sheet", AnimationType::Grid, {"s.png"}, 6)};
  app.glyph_entries = {drawn_entry(plain_entry("a.png")), drawn_entry(plain_entry("f1.png")),
                       drawn_entry(plain_entry("f2.png"))};
  // Tiles are added row by row, so the tile at (r, c) of g.png is entry 3 + 2 * r + c; entry 4 is
  // row 0, column 1.
  for (uint64_t r = 0; r < 2; ++r) {
    for (uint64_t c = 0; c < 2; ++c) {
      app.glyph_entries.push_back(drawn_entry(tile_entry("g.png", 2, 2, r, c)));
    }
  }
  for (uint64_t r = 0; r < 2; ++r) {
    for (uint64_t c = 0; c < 4; ++c) {
      GlyphEntry tile = drawn_entry(tile_entry("s.png", 2, 4, r, c), 4);
      // Full coverage in place of the plus sign, so that the assembled s.png is solid ink.
      std::fill(tile.coverage.begin(), tile.coverage.end(), 255);
      app.glyph_entries.push_back(tile);
    }
  }
  app.glyph_entries.push_back(drawn_entry(plain_entry("b.png")));
  // Built: the lock gives the entries U+F0000 onward, in their order.
  for (std::size_t i = 0; i < app.glyph_entries.size(); ++i) {
    // Keyed by source_file, which differs for each tile of a composition; thus each tile gets its
    // own code point.
    app.glyph_lock_codepoints[app.glyph_entries[i].source_file] = 0xF0000 + uint32_t(i);
  }
  app.glyphs_focus = GlyphsFocus::List;
  return app;
}

// Rows of the project: 0 walk, 1 sheet, 2 a.png, 3 g.png, 4 b.png (nothing
// expanded).
constexpr std::size_t kWalkRow = 0;
// These hold while nothing is expanded. With walk open its three frames come in below it, and
// a.png moves from row 2 to row 5.
constexpr std::size_t kSheetRow = 1;
constexpr std::size_t kGlyphRow = 2;
constexpr std::size_t kCompositionRow = 3;

// The rows a pane shows: `lines`, then the preview's lines, as far as the
// pane's height reaches, without trailing spaces and trailing empty rows.
std::vector<std::string> with_preview(std::vector<std::string> lines,
                                      const std::vector<term::Line>& preview,
                                      const Pane& pane = kSmall) {
  // Applies the same trimming as pane_rows() so both sides compare equal. The cut to the pane's
  // height matters for animations: nine rows of details plus up to 35 preview lines would be 44 on
  // a pane of 43.
  for (const std::string& line : texts(preview)) lines.push_back(line);
  if (lines.size() > static_cast<std::size_t>(pane.height)) lines.resize(pane.height);
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Checks full screen rows, so the page's frame and the empty space inside it are covered along
// with the two hints.
TEST(GlyphsScreen, WithoutAProjectShowsOnlyTheWayBackHome) {
  TuiApp app;
  const term::Buffer screen = draw_glyphs_page(app);
  SCOPED_TRACE(screen_dump(screen));
  EXPECT_EQ(
      screen.row_text(3), "╭ Glyphs " + [] {
        std::string s;
        for (int i = 0; i < 86; ++i) s += "─";
        return s;
      }() + "╮");
  EXPECT_EQ(screen.row_text(4), "│" + std::string(94, ' ') + "│");
  EXPECT_EQ(screen.row_text(5), "│" + padded("  Select or create a project in Home.", 94) + "│");
  EXPECT_EQ(screen.row_text(6), "│" + std::string(94, ' ') + "│");
  EXPECT_EQ(screen.row_text(7), "│" + padded("  Press 1 to return to Home.", 94) + "│");
  // Rows 8 to 37 are the rest of the inside; the page has 36 rows from row 3, so its lower border
  // is row 38.
  for (int y = 8; y < 38; ++y) EXPECT_EQ(screen.row_text(y), "│" + std::string(94, ' ') + "│");
  // Column 3 comes after the border and two spaces, and the sentence is 35 cells long. In the
  // other hint just the key, the 1 at column 9, is highlighted.
  EXPECT_TRUE(CellsHaveLook(screen, {3, 5}, 35, Look{Color::Yellow, {}, Modifier::BOLD}));
  EXPECT_TRUE(CellsHaveLook(screen, {9, 7}, 1, Look{Color::Cyan, {}, Modifier::BOLD}));
}

TEST(GlyphsScreen, AProjectWithoutGlyphs) {
  TuiApp app;
  app.active_manifest = "/w/p/tallowick.toml";
  const term::Buffer screen = draw_glyphs_page(app);
  SCOPED_TRACE(screen_dump(screen));
  // The 9-cell label is centred in 34 cells: (34 - 9) / 2 rounds down to 12 blanks before it.
  EXPECT_EQ(screen.row_text(3, 0, 34), padded(std::string(12, ' ') + " Install ", 34));
  EXPECT_EQ(screen.row_text(4, 0, 9), "╭ Glyphs ");
  EXPECT_EQ(list_row(screen, 0), padded(" No glyphs found.", kListWidth));
  // The message takes the place of the first list row but is not selectable: it has neither the
  // highlight nor the marker of a selected row.
  EXPECT_TRUE(
      CellsHaveLook(screen, {kListX, kListTop}, kListWidth, Look{Color::Reset, Color::Reset, {}}));
  EXPECT_NE(screen.row_text(kListTop, 0, 4), "│ ‣ ");
  EXPECT_EQ(screen.row_text(3, 34, 10), "╭ Preview ");
  EXPECT_EQ(pane_rows(screen),
            (std::vector<std::string>{"", "  Add or drag images into this project."}));
}

TEST(GlyphsScreen, GlyphRowShowsControlsDetailsAndACroppedPreview) {
  TuiApp app = screen_project();
  app.selected_row = kGlyphRow;
  // One digit shows the two formats: the control prints "7" as it is, while the details pad it to
  // three places. The override flag turns "(default)" into "(overridden)".
  app.glyph_entries[0].threshold = 7;
  app.glyph_entries[0].has_threshold_override = true;
  app.glyphs_focus = GlyphsFocus::Preview;
  app.preview_control = PreviewControl::Invert;
  const term::Buffer screen = draw_glyphs_page(app);
  SCOPED_TRACE(screen_dump(screen));
  EXPECT_EQ(pane_rows(screen), with_preview({"  Edit  Threshold: 7   Invert: off", "",
                                             "  File: a.png", "  Threshold:   7 (overridden)",
                                             "  Invert: off (default)", "  Animation: none", ""},
                                            coverage_preview_lines(app.glyph_entries[0], 7, false,
                                                                   kSmall.cols(), kSmall.rows6())));
  EXPECT_TRUE(testing::TextHasLook(screen, " Invert: off ",
                                   Look{Color::Black, Color::Cyan, Modifier::BOLD}));
  EXPECT_TRUE(testing::TextHasLook(screen, " Threshold: 7 ",
                                   Look{Color::White, Color::DarkGray, Modifier::BOLD}));
  // Searching with two leading spaces finds the padded number in the details; in the control row
  // there is just one space before the 7.
  EXPECT_TRUE(testing::TextHasLook(screen, "  7", Look{Color::Cyan, {}, Modifier::BOLD}));
}

TEST(GlyphsScreen, AnimationRowDetailsAndItsPlayingFrame) {
  TuiApp app = screen_project();
  app.selected_row = kWalkRow;
  // Frame 1 gets settings of its own, which makes the summary say "var. threshold" and lets the
  // preview below prove whose settings it uses.
  app.glyph_entries[2].threshold = 90;  // f2.png differs from f1.png
  app.glyph_entries[2].invert = true;
  const std::vector<std::string> details = {
      "  Edit  Threshold: 128   FPS: 12   Invert: off ",
      "",
      "  Animation: walk",
      "  Type: Standard  FPS: 12  Frames: 3  gray n/a  Threshold: var. threshold",
      "  Thresholds: frame-specific overrides active (var. threshold)",
      "  Invert: frame-specific overrides active",
      ""};
  std::vector<std::string> expected = details;
  // The last control ends in a space that belongs to the button, and pane_rows() strips it.
  expected[0].pop_back();
  {
    SCOPED_TRACE("another animation plays: no frame");
    app.animation_playback = AnimationPlayback{"sheet", {}, 0};
    const term::Buffer screen = draw_glyphs_page(app, 200, 60);
    SCOPED_TRACE(screen_dump(screen));
    std::vector<std::string> rows = expected;
    // With no frame shown, nothing follows the empty last row, and pane_rows() drops trailing
    // empty rows.
    rows.pop_back();
    EXPECT_EQ(pane_rows(screen, kWide), rows);
  }
  {
    SCOPED_TRACE("this animation plays its second frame");
    app.animation_playback = AnimationPlayback{"walk", {}, 1};
    const term::Buffer screen = draw_glyphs_page(app, 200, 60);
    SCOPED_TRACE(screen_dump(screen));
    std::vector<std::string> rows = expected;
    rows.push_back("  Frame: f2.png");
    rows.push_back("");
    // The frame is drawn with the settings of f2.png, 90 and inverted, although the control row
    // above still shows 128 and off.
    EXPECT_EQ(pane_rows(screen, kWide),
              with_preview(rows,
                           coverage_preview_lines_uncropped(app.glyph_entries[2], 90, true,
                                                            kWide.cols(), kWide.rows8()),
                           kWide));
  }
  {
    SCOPED_TRACE("the playback past the end shows the missing last frame");
    // Position 7 of three frames stops at the last one. Wrapping around would give 7 % 3 = 1 and
    // show f2.png. As f9.png has no glyph entry, a message stands in for the picture.
    app.animation_playback = AnimationPlayback{"walk", {}, 7};
    const term::Buffer screen = draw_glyphs_page(app, 200, 60);
    std::vector<std::string> rows = expected;
    rows.insert(rows.end(), {"  Frame: f9.png", "", "    [Animation frame missing]"});
    EXPECT_EQ(pane_rows(screen, kWide), rows);
  }
}

TEST(GlyphsScreen, FrameRowsShowTheirFileAndPlayThemselves) {
  TuiApp app = screen_project();
  // Expanding walk puts its frames at rows 1 to 3, directly below the animation. No playback is
  // set in this test; a selected frame row shows its own picture anyway.
  app.expanded_animations = {"walk"};
  const std::string summary = "  Animation: walk (Standard, 12 fps, 3 frames, gray n/a, th 128)";
  {
    SCOPED_TRACE("a frame with its glyph, verbose");
    app.selected_row = 1;  // f1.png
    // The longer path appears in the details line only, not in the caption above the picture. The
    // flag stays on for the block below, where the missing f9.png is still listed by its bare
    // name.
    app.verbose_paths = true;
    const term::Buffer screen = draw_glyphs_page(app, 200, 60);
    SCOPED_TRACE(screen_dump(screen));
    EXPECT_EQ(pane_rows(screen, kWide),
              with_preview({"  Edit  Threshold: 128   FPS: 12   Invert: off", "",
                            "  Frame: images/f1.png", summary, "", "  Frame: f1.png", ""},
                           coverage_preview_lines_uncropped(app.glyph_entries[1], 128, false,
                                                            kWide.cols(), kWide.rows8()),
                           kWide));
  }
  {
    SCOPED_TRACE("a missing frame");
    app.selected_row = 3;  // f9.png
    const term::Buffer screen = draw_glyphs_page(app, 200, 60);
    EXPECT_EQ(pane_rows(screen, kWide),
              (std::vector<std::string>{"  Edit  Threshold: 128   FPS: 12   Invert: off", "",
                                        "  Frame: f9.png", summary, "", "  Frame: f9.png", "",
                                        "    [Animation frame missing]"}));
  }
}

// A glyph added since the last build has no code point yet: the list shows a
// placeholder as wide as the others, the details say when it gets one.
TEST(GlyphsScreen, GlyphsTheLockDoesNotKnowYetWaitForTheNextBuild) {
  TuiApp app = screen_project();
  app.expanded_animations = {"walk"};
  app.expanded_compositions = {"g.png"};
  // The entries stay in the project and only their lock records go. The tile key counts from zero,
  // so 1:0 is the tile the list labels [r2,c1].
  for (const char* key : {"a.png", "f2.png", "g.png#compose:2x2:1:0"}) {
    app.glyph_lock_codepoints.erase(key);
  }
  const std::string waiting = "  Code point: assigned at the next build";
  const term::Buffer list = draw_glyphs_page(app);
  SCOPED_TRACE(screen_dump(list));
  // Rows: 0 walk, 1-3 its frames, 4 sheet, 5 a.png, 6 g.png, 7-10 its tiles, 11 b.png.
  EXPECT_EQ(list_row(list, 1), padded("         f1 U+F0001 f1.png", kListWidth));
  // The placeholder has as many cells as a code point such as U+F0001, so the names after it stay
  // aligned.
  EXPECT_EQ(list_row(list, 2), padded("         f2 U+----- f2.png", kListWidth));
  EXPECT_EQ(list_row(list, 5), padded("      U+----- glyph_a.png", kListWidth));
  EXPECT_EQ(list_row(list, 8), padded("         U+F0004 [r1,c2] glyph_g", kListWidth));
  EXPECT_EQ(list_row(list, 9), padded("         U+----- [r2,c1] glyph_g", kListWidth));
  EXPECT_TRUE(testing::TextHasLook(list, "U+----- ", Look{Color::DarkGray, {}, {}}));

  // Lists the rows down to the empty one before the preview, so that the waiting line is checked
  // for its place as well as its wording.
  struct Case {
    std::string name;
    std::size_t row;
    std::vector<std::string> details;  // the pane's first rows
  };
  const std::string glyph_edit = "  Edit  Threshold: 128   Invert: off";
  const std::string frame_edit = "  Edit  Threshold: 128   FPS: 12   Invert: off";
  const std::string none = "  Animation: none";
  const std::string walk = "  Animation: walk (Standard, 12 fps, 3 frames, gray n/a, th 128)";
  const std::vector<Case> cases = {
      {"a glyph",
       5,
       {glyph_edit, "", "  File: a.png", waiting, "  Threshold: 128 (default)",
        "  Invert: off (default)", none, ""}},
      {"a glyph of the lock",
       11,
       {glyph_edit, "", "  File: b.png", "  Threshold: 128 (default)", "  Invert: off (default)",
        none, ""}},
      {"a frame", 2, {frame_edit, "", "  Frame: f2.png", waiting, walk, ""}},
      {"a frame of the lock", 1, {frame_edit, "", "  Frame: f1.png", walk, ""}},
      {"a tile",
       9,
       {"", "  File: g.png", waiting, "  Threshold: 128 (default)", "  Invert: off (default)", none,
        ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The app is reused and just the selection moves, so the expanded rows and the reduced lock
    // are the same for each case.
    app.selected_row = c.row;
    const term::Buffer screen = draw_glyphs_page(app, 200, 60);
    SCOPED_TRACE(screen_dump(screen));
    std::vector<std::string> rows = pane_rows(screen, kWide);
    // Must stop the test on failure: resize() would fill a short list with empty strings and blur
    // the difference. Strictly greater, because preview rows have to follow the details.
    ASSERT_GT(rows.size(), c.details.size());
    rows.resize(c.details.size());
    EXPECT_EQ(rows, c.details);
  }
  // The selection is still that of the last case, the tile in row 9, so this checks the look of
  // the waiting line on the small page.
  EXPECT_TRUE(testing::TextHasLook(draw_glyphs_page(app), "assigned at the next build",
                                   Look{Color::DarkGray, {}, {}}));
}

TEST(GlyphsScreen, AGridAnimationWithoutItsGridPreviewsTwoByTwo) {
  TuiApp app = screen_project();
  app.selected_row = kSheetRow;
  app.animation_playback = AnimationPlayback{"sheet", {}, 0};
  std::vector<const GlyphEntry*> tiles;
  // Entries 7 to 14 are the eight tiles of s.png. A grid of two by two has four emitted columns,
  // two for each grid column, hence the 2 and 4 passed to the builder below.
  for (std::size_t i = 7; i < 15; ++i) tiles.push_back(&app.glyph_entries[i]);
  const term::Buffer screen = draw_glyphs_page(app, 200, 60);
  SCOPED_TRACE(screen_dump(screen));
  const std::vector<std::string> rows = pane_rows(screen, kWide);
  // Guards the fixed indexes that follow: row 7 is the caption, row 8 is empty, and the preview
  // starts at row 9 and must not be empty.
  ASSERT_GE(rows.size(), 10u);
  EXPECT_EQ(rows[7], "  Frame: s.png");
  const std::vector<std::string> preview(rows.begin() + 9, rows.end());
  // No details are passed in, so with_preview() would cut at 43 rows and not at the 34 left below
  // the caption. The comparison therefore needs a preview of at most 34 lines.
  EXPECT_EQ(preview, with_preview({},
                                  composition_preview_lines_uncropped(tiles, 128, false, 2, 4,
                                                                      kWide.cols(), kWide.rows8()),
                                  kWide));
  // Without this the test would also pass if both sides held the same message line in place of a
  // picture.
  EXPECT_NE(preview.front().find("█"), std::string::npos);
}

TEST(GlyphsScreen, CompositionAndTileRows) {
  TuiApp app = screen_project();
  app.expanded_compositions = {"g.png"};
  // Two rows and one column in the manifest match the 2 x 2 emitted tiles, again two emitted
  // columns for one grid column. The details show the manifest's numbers, the preview is built
  // with the emitted ones.
  app.config.compositions["g.png"] = CompositionDef{2, 1, BleedLevel::Strong, BleedLevel::Off};
  std::vector<const GlyphEntry*> tiles;
  for (std::size_t i = 3; i < 7; ++i) tiles.push_back(&app.glyph_entries[i]);
  {
    SCOPED_TRACE("composition");
    app.selected_row = kCompositionRow;
    const term::Buffer screen = draw_glyphs_page(app);
    SCOPED_TRACE(screen_dump(screen));
    EXPECT_EQ(pane_rows(screen),
              with_preview({"  Edit  Threshold: 128   Invert: off", "",
                            "  Composition: g.png (2x1) [L/R:STRONG T/B:OFF]",
                            "  Threshold: 128 (default)", "  Invert: off (default)",
                            "  Preview: Assembled composition", "  Animation: none", ""},
                           composition_preview_lines(tiles, 128, false, 2, 2, kSmall.cols(),
                                                     kSmall.rows6())));
    EXPECT_TRUE(testing::TextHasLook(screen, "STRONG", Look{Color::Yellow, {}, Modifier::BOLD}));
    EXPECT_TRUE(testing::TextHasLook(screen, "OFF", Look{Color::LightRed, {}, Modifier::BOLD}));
  }
  {
    SCOPED_TRACE("a composition the manifest does not know");
    // Without a manifest record the size falls back to the emitted 2 x 2 and both bleed levels
    // read n/a.
    app.config.compositions.clear();
    const term::Buffer screen = draw_glyphs_page(app);
    EXPECT_EQ(pane_rows(screen).at(2), "  Composition: g.png (2x2) [L/R:n/a T/B:n/a]");
  }
  {
    SCOPED_TRACE("tile: no control row");
    // The composition is row 3 and its tiles follow from row 4, so this is the second tile, entry
    // 4.
    app.selected_row = kCompositionRow + 2;  // row 0, emitted column 1
    const term::Buffer screen = draw_glyphs_page(app);
    EXPECT_EQ(pane_rows(screen),
              with_preview({"", "  File: g.png", "  Threshold: 128 (default)",
                            "  Invert: off (default)", "  Animation: none", ""},
                           coverage_preview_lines(app.glyph_entries[4], 128, false, kSmall.cols(),
                                                  kSmall.rows6())));
  }
}

// Yellow marks a list that is waiting for a choice, cyan ordinary focus, and gray a selection
// whose focus is elsewhere. The expected titles are cut off where the 34-cell column ends.
TEST(GlyphsScreen, ListHighlightFollowsFocusAndPicking) {
  struct Case {
    const char* name;
    GlyphsFocus focus;
    bool for_grid;
    bool frames;
    std::string title;
    Look look;
  };
  const std::vector<Case> cases = {
      {"list focus", GlyphsFocus::List, false, false, "╭ Glyphs ────────────────────────╮",
       Look{Color::Black, Color::Cyan, Modifier::BOLD}},
      {"picking for a grid", GlyphsFocus::List, true, false, "╭ Glyphs  select a glyph for the ╮",
       Look{Color::Black, Color::Yellow, Modifier::BOLD}},
      {"picking frames", GlyphsFocus::List, false, true, "╭ Glyphs  select frames (Space to╮",
       Look{Color::Black, Color::Yellow, Modifier::BOLD}},
      {"focus elsewhere", GlyphsFocus::Preview, false, false, "╭ Glyphs ────────────────────────╮",
       Look{Color::White, Color::DarkGray, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuiApp app = screen_project();
    app.glyphs_focus = c.focus;
    app.selecting_for_grid = c.for_grid;
    app.selecting_frames = c.frames;
    // The preview check at the end of the loop shows that the pane uses the same corrected row as
    // the list: both show b.png.
    app.selected_row = 99;  // past the end: the last row
    const term::Buffer screen = draw_glyphs_page(app);
    SCOPED_TRACE(screen_dump(screen));
    // Measured in cells, since the border characters make the byte length larger than the width.
    EXPECT_EQ(screen.row_text(4, 0, term::display_width(c.title)), c.title);
    EXPECT_EQ(list_row(screen, 4), padded(" ‣    U+F000F glyph_b.png", kListWidth));
    EXPECT_EQ(list_row(screen, 2), padded("      U+F0000 glyph_a.png", kListWidth));
    EXPECT_TRUE(CellsHaveLook(screen, {kListX, kListTop + 4}, kListWidth, c.look));
    EXPECT_EQ(pane_rows(screen).at(2), "  File: b.png");
  }
}

TEST(GlyphsScreen, TheListWindowEndsAtTheSelectedRow) {
  // 30 glyphs and a list with room for 18 rows; the cursor on row 25.
  TuiApp app;
  app.active_manifest = "/w/p/tallowick.toml";
  app.config.codepoint_start = 0xF0000;
  for (int i = 0; i < 30; ++i) {
    app.glyph_entries.push_back(plain_entry(fmt_name(i)));
    app.glyph_lock_codepoints[app.glyph_entries.back().source_file] = 0xF0000 + uint32_t(i);
  }
  app.selected_row = 24;
  // Draws the page alone, without the frame around it, so it starts at row 0: install button,
  // border, list rows 2 to 19 and the lower border on row 20. That is why list_row() with its
  // fixed top does not fit here.
  term::Buffer screen(term::Rect{0, 0, 96, 21});
  term::Frame frame(screen);
  draw_glyphs_screen(frame, app, screen.area(), Color::Cyan);
  SCOPED_TRACE(screen_dump(screen));
  for (int i = 0; i < 18; ++i) {
    // The selected index 24 is the last of 18 visible rows, so the first is 24 - 17 = 7.
    const int shown = 7 + i;
    const std::string symbol = shown == 24 ? " ‣ " : "   ";
    char codepoint[16];
    // Code points are hexadecimal while the names count in decimal: row 24 reads U+F0018 and g24.
    std::snprintf(codepoint, sizeof codepoint, "U+F00%02X", shown);
    EXPECT_EQ(screen.row_text(2 + i, kListX, kListWidth),
              padded(symbol + "   " + codepoint + " glyph_" + fmt_name(shown), kListWidth));
  }
  EXPECT_EQ(screen.row_text(20, 0, 2), "╰─");
}

TEST(GlyphsScreen, AWidePageIsCutAtFortyFiveRows) {
  TuiApp app = screen_project();
  app.installed_ttf = "/fonts/p.ttf";
  const term::Buffer screen = draw_glyphs_page(app, 200, 60);
  SCOPED_TRACE(screen_dump(screen));
  // The content area is 148 wide from column 26; the page runs from row 3 to
  // row 47: a left column of 52 and a right one of 96.
  EXPECT_EQ(screen.row_text(3, 26, 52), padded(std::string(20, ' ') + " Reinstall ", 52));
  // Row 47 is the last of 45 rows from row 3. The columns meet at 77 and 78: 26 + 52 - 1 ends the
  // left one, and the right one runs 96 cells to 173.
  EXPECT_EQ(screen.row_text(47, 26, 1), "╰");
  EXPECT_EQ(screen.row_text(47, 77, 2), "╯╰");
  EXPECT_EQ(screen.row_text(47, 173, 1), "╯");
  EXPECT_EQ(screen.row_text(48, 26, 148), std::string(148, ' '));
  // The list text is 50 cells wide here, the column less its two borders, and the longer animation
  // summary is cut there without a sign.
  EXPECT_EQ(screen.row_text(5, 27, 50), " ‣ [+]  @ walk (Standard, 12 fps, 3 frames, gray n");
}

}  // namespace
}  // namespace tallowick

namespace tallowick {
namespace {

TEST(GlyphsScreen, HiddenControlsAreNeverFocusedAndPopUpsTakeThePane) {
  TuiApp app = screen_project();
  app.selected_row = kGlyphRow;
  app.glyphs_focus = GlyphsFocus::Preview;
  app.preview_control = PreviewControl::Fps;  // not shown for a glyph
  {
    const term::Buffer screen = draw_glyphs_page(app);
    SCOPED_TRACE(screen_dump(screen));
    EXPECT_EQ(pane_rows(screen).at(0), "  Edit  Threshold: 128   Invert: off");
    // The focused control is not among those drawn, so neither visible control may take the cyan
    // highlight; both keep the unfocused look.
    EXPECT_TRUE(testing::TextHasLook(screen, " Threshold: 128 ",
                                     Look{Color::White, Color::DarkGray, Modifier::BOLD}));
    EXPECT_TRUE(testing::TextHasLook(screen, " Invert: off ",
                                     Look{Color::White, Color::DarkGray, Modifier::BOLD}));
  }
  app.glyphs_focus = GlyphsFocus::InstallButton;
  // An open grid draft hides the preview pane, so its title is nowhere on the screen. The list
  // keeps its marker, and the install button still shows that it has the focus.
  app.grid_config = GridConfigDraft{"a.png", 2, 2};
  const term::Buffer screen = draw_glyphs_page(app);
  SCOPED_TRACE(screen_dump(screen));
  EXPECT_FALSE(testing::find_text(screen, "Preview").has_value());
  EXPECT_EQ(list_row(screen, 2), padded(" ‣    U+F0000 glyph_a.png", kListWidth));
  EXPECT_TRUE(
      testing::TextHasLook(screen, " Install ", Look{Color::Black, Color::Cyan, Modifier::BOLD}));
}

}  // namespace
}  // namespace tallowick
