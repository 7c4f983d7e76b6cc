/*
 * Draws the tweak step of the creation workflow into an in-memory terminal buffer and checks the
 * text, colours and positions found there. A test builds a `TuiApp` with `tweak_step`, changes the
 * fields it is about, and renders it either through the whole pop-up with `draw` or into an area
 * of its own with `draw_step`. Text finders then locate a label, and the cells around it are
 * compared with expected strings and looks. The first tests use an images folder that is missing
 * or holds no picture, so a preview there is a message or comes from stored glyph entries. The
 * fixture near the end writes small pictures to a temporary folder and checks how they are drawn
 * in block characters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/media_test_images.h"
#include "support/screen_text.h"
#include "support/temp_home.h"
#include "term/buffer.h"
#include "term/frame.h"
#include "term/style.h"
#include "tui/app/app.h"
#include "tui/state_fixtures.h"
#include "tui/workflow/popup_drawing.h"
#include "tui/workflow/tweak_step_drawing.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using term::Color;
using term::Modifier;
using testing::CellPos;
using testing::Look;

// The same colour is handed to the drawing code and expected back in the looks, so a cell in this
// colour shows that the accent argument was used.
constexpr Color kAccent = Color::Cyan;
const Look kFocused{Color::Black, kAccent, Modifier::BOLD};
const Look kUnfocused{Color::White, Color::DarkGray, Modifier::BOLD};

// A tweak step over a project whose images folder is `images` (glyph size
// 16, threshold 128).
TuiApp tweak_step(HomeWorkflowKind kind, const fs::path& images = "/nonexistent/images") {
  // The fields not set here keep their defaults, and several tests rely on that: grayscale on,
  // gray settings neutral, no export path, no captive edit.
  TuiApp app;
  app.workflow_step = HomeWorkflowStep::Tweak;
  app.workflow_kind = kind;
  app.config.input_dir = images;
  app.config.glyph_size = 16;
  app.config.threshold = 128;
  // Kept equal to the project's threshold, so an untouched app shows "128 (default)". Tests that
  // change only this value expect the custom mark.
  app.tweak_threshold = 128;
  return app;
}

// The default size is the tight case, where labels lose their spacing. Tests about wording or
// pictures pass 148 x 92 so that nothing they look for is cut.
term::Buffer draw(const TuiApp& app, int width = 96, int height = 40) {
  term::Buffer buffer(term::Rect{0, 0, width, height});
  // The frame draws into `buffer`, so the buffer has to be created first and still exist while the
  // drawing call runs.
  term::Frame frame(buffer);
  draw_creation_workflow(frame, app, buffer.area(), kAccent, Platform::Linux);
  return buffer;
}

// The tweak step straight into an area of its own.
term::Buffer draw_step(const TuiApp& app, term::Rect area) {
  // Sized to the area's right and bottom edges, not to its width and height, so an area that does
  // not start at (0, 0) would still fit.
  term::Buffer buffer(term::Rect{0, 0, area.right(), area.bottom()});
  term::Frame frame(buffer);
  draw_tweaking_step(frame, app, area, kAccent, app.workflow_kind);
  return buffer;
}

// Joins the symbols of columns `x0` up to but not including `x1`. The range counts cells while the
// result counts bytes: a border or block character is one cell but three bytes of UTF-8.
std::string row_text(const term::Buffer& buffer, int y, int x0, int x1) {
  std::string text;
  for (int x = x0; x < x1; ++x) text += buffer.at(x, y).symbol;
  return text;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The rows inside the Preview box, trimmed, from its header down to its border.
std::vector<std::string> preview_box_rows(const term::Buffer& buffer) {
  // The box is found by its title, so callers need no fixed position. The title's leading space
  // comes right after the corner, which puts the left border one column before the match.
  const std::optional<CellPos> title = testing::find_text(buffer, " Preview ");
  // Without a box the result is empty, which is why callers check the size before they index into
  // the rows.
  if (!title) return {};
  const int left = title->x - 1;
  // Walks along the top border to its right corner. That column is the exclusive end of each row,
  // so the right border stays out of the text and trailing blanks can be trimmed.
  int right = left + 1;
  while (buffer.at(right, title->y).symbol != "╮") ++right;
  std::vector<std::string> rows;
  // Follows the left border downwards from the row under the title. The bottom corner is a
  // different symbol and ends the loop, so the number of rows is the inner height of the box.
  for (int y = title->y + 1; buffer.at(left, y).symbol == "│"; ++y) {
    // Trimming also removes the indent of a row that holds nothing else, so a blank picture row
    // becomes an empty string. Later checks use this to tell ink from no ink.
    rows.push_back(trimmed(row_text(buffer, y, left + 1, right)));
  }
  return rows;
}

// ---- Frame and header -----------------------------------------------------------------

TEST(TweakingStep, BoxesAndLayoutInThePopUp) {
  TuiApp app = tweak_step(HomeWorkflowKind::GridGlyph);
  // The folder part is there to show that the header prints just the file name, "tabby.png".
  app.grid_source = "cats/tabby.png";
  const term::Buffer buffer = draw(app, 96, 40);
  // The page of the 90 x 38 pop-up is 88 x 26 from (4, 10).
  EXPECT_EQ(row_text(buffer, 10, 4, 20), "╭ Tweaking Step ");
  EXPECT_TRUE(testing::TextHasLook(buffer, " Tweaking Step ", Look{kAccent, std::nullopt, {}}));
  EXPECT_TRUE(
      testing::CellsHaveLook(buffer, CellPos{4, 10}, 1, Look{Color::DarkGray, std::nullopt, {}}));
  // The corners follow from the page size: the last row is 10 + 26 - 1 = 35 and the last column is
  // 4 + 88 - 1 = 91.
  EXPECT_EQ(buffer.at(4, 35).symbol, "╰");
  EXPECT_EQ(buffer.at(91, 35).symbol, "╯");
  // The Preview box starts one cell inside, and is as high as its lines.
  EXPECT_EQ(row_text(buffer, 12, 6, 15), "╭ Preview");
  EXPECT_TRUE(testing::TextHasLook(buffer, " Preview ", Look{kAccent, std::nullopt, {}}));
  EXPECT_EQ(preview_box_rows(buffer),
            (std::vector<std::string>{"  Source: tabby.png  Threshold: 128 (default)",
                                      "    [Preview not available yet]"}));
  // The title is on row 12 and the two text rows are 13 and 14, so the border closes on row 15 and
  // the buttons start on row 16.
  EXPECT_EQ(buffer.at(6, 15).symbol, "╰");
  // The buttons follow right below it.
  EXPECT_TRUE(testing::find_in_row(buffer, 16, " Gray: ON "));
}

TEST(TweakingStep, HeaderForEachKind) {
  struct Case {
    const char* what;
    HomeWorkflowKind kind;
    // The review queue. `index` points into it from zero, while the header counts from one.
    std::vector<std::string> reviewed;
    std::size_t index;
    std::vector<std::string> imported;
    uint8_t threshold;
    std::string header;
  };
  using enum HomeWorkflowKind;
  // Index 1 in a queue of three reads "Image 2/3". Index 5 in a queue of two is held at "Image
  // 2/2", and the name then comes from the end of the import list. An empty queue still reads
  // "Image 1/1". Grid and animated kinds have no image counter.
  const std::vector<Case> cases = {
      {"glyph",
       Glyph,
       {"a.png", "dir/b.png", "c.png"},
       1,
       {},
       90,
       "  Source: b.png  Image 2/3  Threshold: 90 (custom*)"},
      {"glyph past its queue shows the last import",
       Glyph,
       {"a.png", "b.png"},
       5,
       {"a.png", "late.png"},
       128,
       "  Source: late.png  Image 2/2  Threshold: 128 (default)"},
      {"glyph without a queue",
       Glyph,
       {},
       0,
       {"only.png"},
       128,
       "  Source: only.png  Image 1/1  Threshold: 128 (default)"},
      {"glyph without sources",
       Glyph,
       {},
       0,
       {},
       0,
       "  No source selected  Image 1/1  Threshold: 0 (custom*)"},
      {"grid without its image",
       GridGlyph,
       {},
       0,
       {},
       128,
       "  No source selected  Threshold: 128 (default)"},
      {"animated", AnimatedGlyph, {}, 0, {}, 200, "  Source: f2.png  Threshold: 200 (custom*)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TuiApp app = tweak_step(c.kind);
    app.reviewed_sources = c.reviewed;
    app.preview_index = c.index;
    app.imported_sources = c.imported;
    app.tweak_threshold = c.threshold;
    // Set for all the kinds, so the cases that expect "No source selected" also show that glyph
    // and grid headers ignore the animation frames.
    app.animation_frames = {"f1.png", "frames/f2.png"};
    // 3 % 2 = 1 picks the second frame, "frames/f2.png", which the header shows as "f2.png".
    app.preview_frame = 3;  // taken modulo the two frames
    const term::Buffer buffer = draw(app, 148, 92);
    const std::vector<std::string> rows = preview_box_rows(buffer);
    ASSERT_FALSE(rows.empty()) << testing::screen_dump(buffer);
    EXPECT_EQ(rows[0], c.header);
    const std::optional<CellPos> threshold = testing::find_text(buffer, "Threshold: ");
    ASSERT_TRUE(threshold);
    // Ten cells cover "Threshold:" up to its colon. The space and the number after it are not part
    // of this check.
    EXPECT_TRUE(testing::CellsHaveLook(buffer, *threshold, 10, Look{Color::White, {}, {}}));
    // Two of the cases have no source and print "No source selected" instead, so a missing label
    // is not a failure here; the header text was already compared above.
    const std::optional<CellPos> source = testing::find_text(buffer, "  Source: ");
    if (source) {
      // The match begins with two blanks, so the label starts at x + 2, and "Source:" is seven
      // cells long.
      EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{source->x + 2, source->y}, 7,
                                         Look{kAccent, std::nullopt, {}}));
    }
    if (c.kind == Glyph) {
      EXPECT_TRUE(testing::TextHasLook(buffer, "Image ", Look{Color::DarkGray, {}, {}}));
    }
  }
}

TEST(TweakingStep, BracketedMessagesWithoutAPreview) {
  testing::TempDir dir;
  struct Case {
    const char* what;
    std::optional<std::string> source;
    bool stored_entry;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no source", std::nullopt, false, "    [Import at least one source first]"},
      {"a deleted file without an entry", "gone.png", false, "    [Preview not available yet]"},
      {"an unsupported file", "notes.txt", false, "    [Preview not available yet]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This file does exist in the images folder, unlike "gone.png", so its case covers a source
    // that is found but cannot be read as a picture.
    testing::write_file(dir / "notes.txt", "not a picture");
    TuiApp app = tweak_step(HomeWorkflowKind::GridGlyph, dir.path());
    app.grid_source = c.source;
    const term::Buffer buffer = draw(app);
    const std::vector<std::string> rows = preview_box_rows(buffer);
    // One row for the header and one for the message: the box does not reserve space for a picture
    // that is not there.
    ASSERT_EQ(rows.size(), 2u) << testing::screen_dump(buffer);
    EXPECT_EQ(rows[1], c.line);
  }
}

TEST(TweakingStep, ADeletedSourceIsPreviewedFromItsStoredEntry) {
  // A 4 x 4 glyph at coverage 100 in its top half and 200 in its bottom half.
  GlyphEntry entry;
  entry.source_key = "gone.png";
  entry.width = 4;
  entry.height = 4;
  // Stored row by row, four values to a row: the first eight are the top two rows, the last eight
  // the bottom two.
  entry.coverage = {100, 100, 100, 100, 100, 100, 100, 100, 200, 200, 200, 200, 200, 200, 200, 200};
  struct Case {
    const char* what;
    uint8_t threshold;
    bool invert;
    bool top_inked;
    bool bottom_inked;
  };
  // At threshold 50 both 100 and 200 are ink. At 150 only the 200 of the bottom half is, and
  // inverting that leaves ink in the top half alone.
  const Case cases[] = {
      {"both halves", 50, false, true, true},
      {"the bottom half", 150, false, false, true},
      {"the entry's own invert flag", 150, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An animated kind is used because its preview keeps blank rows. A half without ink then shows
    // up as an empty first or last row instead of disappearing.
    TuiApp app = tweak_step(HomeWorkflowKind::AnimatedGlyph);
    app.animation_frames = {"gone.png"};
    app.tweak_threshold = c.threshold;
    // The project's override is not the one used for a stored entry.
    app.config.invert_overrides["gone.png"] = !c.invert;
    GlyphEntry stored = entry;
    // The flag is the opposite of the project's override in each case, so a preview that read the
    // wrong one would ink the wrong half.
    stored.invert = c.invert;
    app.glyph_entries = {stored};
    const term::Buffer buffer = draw(app, 148, 92);
    std::vector<std::string> rows = preview_box_rows(buffer);
    ASSERT_GE(rows.size(), 3u) << testing::screen_dump(buffer);
    rows.erase(rows.begin());
    // True for a row of four blanks followed by full blocks alone. The search from byte 4 compares
    // single bytes, which works because half blocks share their first two bytes with the full
    // block but differ in the third.
    auto full = [](const std::string& row) {
      return row.rfind("    ██", 0) == 0 && row.find_first_not_of("█", 4) == std::string::npos;
    };
    // A row has to be either completely inked or completely empty. Checking both sides rules out a
    // partly inked row, which would satisfy neither.
    EXPECT_EQ(full(rows.front()), c.top_inked) << rows.front();
    EXPECT_EQ(rows.front().empty(), !c.top_inked) << rows.front();
    EXPECT_EQ(full(rows.back()), c.bottom_inked) << rows.back();
    EXPECT_EQ(rows.back().empty(), !c.bottom_inked) << rows.back();
  }
}

TEST(TweakingStep, GridTilesArePreviewedAssembled) {
  TuiApp app = tweak_step(HomeWorkflowKind::GridGlyph);
  app.grid_source = "g.png";
  app.config.compositions["g.png"] = CompositionDef{1, 1, BleedLevel::Off, BleedLevel::Off};
  // One logical cell is two emitted tiles: the left one inked, the right one not.
  for (uint64_t col = 0; col < 2; ++col) {
    GlyphEntry tile;
    tile.source_key = "g.png";
    tile.width = 2;
    tile.height = 2;
    // The two tiles carry the same composition apart from the column, which is what places them
    // side by side when they are put together.
    tile.composition = GlyphComposition{1, 2, 0, col};
    // All four values of a tile are the same: 255 is ink at threshold 128 and 0 is not.
    tile.coverage.assign(4, col == 0 ? 255 : 0);
    app.glyph_entries.push_back(tile);
  }
  const term::Buffer buffer = draw(app, 148, 92);
  const std::vector<std::string> rows = preview_box_rows(buffer);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], "  Source: g.png  Threshold: 128 (default)");
  // The file is not there: the ink can only come from the tiles, whose left
  // half is inked at full height.
  EXPECT_EQ(rows[1].rfind("    █", 0), 0u) << rows[1];
  // A half block would mean that ink starts or stops in the middle of a text row, but the left
  // tile is inked from top to bottom. The header row is included and has no such symbols either.
  for (const std::string& row : rows) {
    EXPECT_EQ(row.find("▀"), std::string::npos);
    EXPECT_EQ(row.find("▄"), std::string::npos);
  }
}

// ---- Buttons ------------------------------------------------------------------------------

TEST(TweakingStep, ButtonsOfEachKind) {
  struct Case {
    const char* what;
    HomeWorkflowKind kind;
    std::vector<std::string> labels;
    // The control given the focus, followed by the label that should light up for it. The other
    // labels of the case must have the unfocused look.
    TweakControl focus;
    std::string focused;
  };
  using enum HomeWorkflowKind;
  const std::vector<Case> cases = {
      {"glyph with more to review",
       Glyph,
       {" Gray: ON ", " Gray Options ", " Threshold: 128 ", " Next ", " Back ", " Skip All "},
       TweakControl::Back,
       " Back "},
      {"grid",
       GridGlyph,
       {" Gray: ON ", " Gray Options ", " Threshold: 128 ", " Export Test ", " Continue "},
       TweakControl::ExportTest,
       " Export Test "},
      {"animated",
       AnimatedGridGlyph,
       {" Gray: ON ", " Gray Options ", " Threshold: 128 ", " Frames: 2/3 ", " Export Test ",
        " Continue "},
       TweakControl::Frames,
       " Frames: 2/3 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TuiApp app = tweak_step(c.kind);
    // Two sources with the preview still on the first one mean that more follow, so the glyph case
    // shows "Next" and not "Finish".
    app.reviewed_sources = {"a.png", "b.png"};
    app.animation_frames = {"a.png", "b.png", "c.png"};
    // 4 % 3 = 1 is the second of three frames, hence "Frames: 2/3".
    app.preview_frame = 4;
    app.tweak_focus = c.focus;
    const term::Buffer buffer = draw(app, 148, 92);
    const std::optional<CellPos> first = testing::find_text(buffer, " Gray: ON ");
    ASSERT_TRUE(first) << testing::screen_dump(buffer);
    // Starts below any valid column so that the first label passes. Each later label must start
    // further right, which checks the order as well as the presence.
    int last_x = -1;
    for (const std::string& label : c.labels) {
      SCOPED_TRACE(label);
      // Searching the row of the first button makes sure that all the labels sit on one line.
      const std::optional<int> x = testing::find_in_row(buffer, first->y, label);
      ASSERT_TRUE(x) << testing::screen_dump(buffer);
      EXPECT_GT(*x, last_x);
      last_x = *x;
      // The byte length can serve as a cell count because these labels are plain ASCII. The blanks
      // around a label belong to the button and must have its look too.
      EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{*x, first->y}, int(label.size()),
                                         label == c.focused ? kFocused : kUnfocused));
    }
    EXPECT_EQ(testing::find_text(buffer, " Skip All ").has_value(), c.kind == Glyph);
    EXPECT_EQ(testing::find_text(buffer, "Frames").has_value(), c.kind == AnimatedGridGlyph);
  }
}

TEST(TweakingStep, ButtonLabelsFollowTheState) {
  struct Case {
    std::string label;
    HomeWorkflowKind kind;
    // Applied to a fresh app, so a case lists only what differs from the state that `tweak_step`
    // sets up.
    std::function<void(TuiApp&)> change;
  };
  using enum HomeWorkflowKind;
  // One changed gray setting is enough for the star: a gamma of 105 instead of 100, or a
  // brightness of -1 instead of 0. "Finish" appears on the last source of the queue, and also when
  // the queue is empty.
  const std::vector<Case> cases = {
      {" Gray: OFF ", AnimatedGlyph, [](TuiApp& app) { app.tweak_grayscale = false; }},
      {" Gray Options * ", AnimatedGlyph, [](TuiApp& app) { app.tweak_gamma_percent = 105; }},
      {" Gray Options * ", Glyph, [](TuiApp& app) { app.tweak_brightness = -1; }},
      {" Threshold: 7 * ", GridGlyph, [](TuiApp& app) { app.tweak_threshold = 7; }},
      {" Frames: - ", AnimatedGlyph, [](TuiApp&) {}},
      {" Finish ", Glyph,
       [](TuiApp& app) {
         app.reviewed_sources = {"a.png", "b.png"};
         // Index 1 is the last of two sources.
         app.preview_index = 1;
       }},
      {" Finish ", Glyph, [](TuiApp&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TuiApp app = tweak_step(c.kind);
    c.change(app);
    const term::Buffer buffer = draw(app, 148, 92);
    EXPECT_TRUE(testing::find_text(buffer, c.label)) << testing::screen_dump(buffer);
  }
  // Gray settings at their defaults carry no mark, even with grayscale on.
  const term::Buffer plain = draw(tweak_step(AnimatedGlyph), 148, 92);
  // This text is also contained in " Gray Options * ", so it proves just that the button is there.
  // The next check is the one that rules out the star.
  EXPECT_TRUE(testing::find_text(plain, " Gray Options "));
  EXPECT_FALSE(testing::find_text(plain, "Gray Options *"));
}

TEST(TweakingStep, AtTheSmallestSizeEveryButtonShowsItsValueWhole) {
  // 96 x 40 leaves the row 86 columns, less than the layout's 18-column
  // buttons ask for: spacing goes first, then the ends of names, never a
  // value.
  struct Case {
    const char* what;
    HomeWorkflowKind kind;
    // The expected 84 cells of the button row, starting at column 6. The blanks are part of the
    // expectation, so a change in how spare width is shared out breaks these strings.
    std::string row;
  };
  using enum HomeWorkflowKind;
  const std::vector<Case> cases = {
      {"glyph", Glyph,
       " Gray: OFF     Gray Options *    Threshold: 64 *     Next       Back      Skip All  "},
      {"grid", GridGlyph,
       "  Gray: OFF     Gray Options *     Threshold: 64 *     Export Test       Continue   "},
      {"animated", AnimatedGlyph,
       " Gray: OFF   Gray *   Threshold: 64 *    Frames: 100/120    Export Test    Continue "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TuiApp app = tweak_step(c.kind);
    // Together these changes give the longest labels: "OFF" for the toggle and a star on both the
    // gray options and the threshold.
    app.tweak_grayscale = false;
    app.tweak_contrast = 12;
    app.tweak_threshold = 64;
    app.reviewed_sources = {"a.png", "b.png"};
    app.animation_frames.assign(120, "f.png");
    // Index 99 of 120 frames reads "100/120", the widest frame value in these tests. To fit it
    // whole, "Gray Options *" is cut to "Gray *".
    app.preview_frame = 99;
    const term::Buffer buffer = draw(app, 96, 40);
    const std::optional<CellPos> first = testing::find_text(buffer, "Gray");
    ASSERT_TRUE(first) << testing::screen_dump(buffer);
    // The row inside the step's box and its margin.
    EXPECT_EQ(buffer.row_text(first->y, 6, 84), c.row) << testing::screen_dump(buffer);
  }
}

TEST(TweakingStep, TheCaptiveEditLightsGrayOptionsAndShowsItsKnobs) {
  TuiApp app = tweak_step(HomeWorkflowKind::Glyph);
  // The focus is deliberately left on another button: during the captive edit Gray Options is lit
  // all the same, and Threshold must look unfocused.
  app.tweak_focus = TweakControl::Threshold;
  // Knobs count from zero in the order brightness, contrast, gamma, so 1 lights Contrast.
  app.grayscale_knob = 1;
  // The knobs show these values and not the `tweak_` settings, which are still at their defaults.
  // Gamma is a percentage, so 150 is shown as 1.50.
  app.grayscale_scratch = {5, -12, 150};
  // An export path is set, so the missing "Last export" line further down is due to the captive
  // edit and not to a lack of anything to show.
  app.last_export_path = "/x/test-images/a.png";
  const term::Buffer buffer = draw(app, 148, 92);
  EXPECT_TRUE(testing::TextHasLook(buffer, " Gray Options ", kFocused));
  const std::optional<CellPos> toggle = testing::find_text(buffer, " Gray: ON ");
  ASSERT_TRUE(toggle);
  const std::optional<int> threshold = testing::find_in_row(buffer, toggle->y, " Threshold: 128 ");
  ASSERT_TRUE(threshold);
  EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{*threshold, toggle->y}, 16, kUnfocused));
  EXPECT_TRUE(testing::TextHasLook(buffer, " Brightness: +5 ", kUnfocused));
  EXPECT_TRUE(testing::TextHasLook(buffer, " Contrast: -12 ", kFocused));
  EXPECT_TRUE(testing::TextHasLook(buffer, " Gamma: 1.50 ", kUnfocused));
  // The labels are 16 and 15 cells long. Centred in 20 columns, both start 2 cells in (15 leaves
  // 5, halved and rounded down), so their starts differ by a full step of 20 + 2.
  const std::optional<CellPos> brightness = testing::find_text(buffer, " Brightness: +5 ");
  const std::optional<CellPos> contrast = testing::find_text(buffer, " Contrast: -12 ");
  const std::optional<CellPos> gamma = testing::find_text(buffer, " Gamma: 1.50 ");
  ASSERT_TRUE(brightness && contrast && gamma);
  EXPECT_EQ(brightness->y, contrast->y);
  EXPECT_EQ(contrast->y, gamma->y);
  // Three 20-column cells with two between them, each knob centred.
  EXPECT_EQ(contrast->x - brightness->x, 22);
  EXPECT_FALSE(testing::find_text(buffer, "Last export"));
  EXPECT_FALSE(testing::find_text(buffer, "Grayscale profile"));
  const std::optional<CellPos> hint = testing::find_text(buffer, " Captive edit: ");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->y, brightness->y + 3);
  const std::string expected =
      " Captive edit: Left/Right choose knob, Up/Down adjust, Enter apply, q/Esc cancel";
  // The hint is compared at the width of the expected text, which works because the text is ASCII
  // with one byte to a cell.
  EXPECT_EQ(row_text(buffer, hint->y, hint->x, hint->x + int(expected.size())), expected);
  EXPECT_TRUE(testing::TextHasLook(buffer, " Captive edit: ", Look{kAccent, std::nullopt, {}}));
  EXPECT_TRUE(testing::TextHasLook(buffer, "Left/Right choose knob",
                                   Look{Color::DarkGray, std::nullopt, {}}));
}

// ---- Last export and grayscale profile --------------------------------------------------

TEST(TweakingStep, LastExportAndGrayscaleProfileLines) {
  struct Case {
    const char* what;
    HomeWorkflowKind kind;
    int16_t brightness;
    int16_t contrast;
    uint16_t gamma;
    std::string profile;
  };
  const std::string hint =
      "Left/Right focus, Up/Down changes toggle/threshold/frame/export count, Enter "
      "toggle/open/export/continue.";
  using enum HomeWorkflowKind;
  // Signs are always printed, so zero reads "+0", and gamma is a percentage: 205 becomes 2.05. One
  // setting off its default is enough for "(modified*)", as the last case shows with brightness
  // still at 0.
  const std::vector<Case> cases = {
      {"defaults", Glyph, 0, 0, 100, " Grayscale profile: B +0, C +0, G 1.00 (default)  " + hint},
      {"modified", GridGlyph, -12, 5, 150,
       " Grayscale profile: B -12, C +5, G 1.50 (modified*)  " + hint},
      {"animated with its export count", AnimatedGlyph, 0, 80, 205,
       " Grayscale profile: B +0, C +80, G 2.05 (modified*)  Export count: 7 (focus Export + "
       "Up/Down)  " +
           hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TuiApp app = tweak_step(c.kind);
    app.tweak_brightness = c.brightness;
    app.tweak_contrast = c.contrast;
    app.tweak_gamma_percent = c.gamma;
    // Given to all three kinds, though only the animated one is expected to mention it.
    app.export_count = 7;
    app.last_export_path = "/work/proj/test-images/import_test_source_a_png.png";
    // Wide enough for the profile line on one row: drawn straight into a 400-column area.
    const term::Buffer buffer = draw_step(app, term::Rect{0, 0, 400, 30});
    const std::optional<CellPos> profile = testing::find_text(buffer, " Grayscale profile: ");
    ASSERT_TRUE(profile) << testing::screen_dump(buffer);
    // Stops at column 398, short of the right border in column 399. A border symbol in the text
    // would keep the trailing blanks from being trimmed.
    EXPECT_EQ(trimmed(row_text(buffer, profile->y, profile->x, 398)), c.profile);
    EXPECT_TRUE(testing::CellsHaveLook(buffer, *profile, 20, Look{kAccent, std::nullopt, {}}));
    // The label takes 20 cells, so the values begin right after it. Five cells are enough to cover
    // the brightness, as in "B +0," or "B -12".
    EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{profile->x + 20, profile->y}, 5,
                                       Look{Color::White, std::nullopt, {}}));
    EXPECT_TRUE(testing::TextHasLook(buffer, "Left/Right focus", Look{Color::DarkGray, {}, {}}));
    if (c.kind == AnimatedGlyph) {
      EXPECT_TRUE(testing::TextHasLook(buffer, "Export count: 7", Look{kAccent, {}, {}}));
    }
    const std::optional<CellPos> exported = testing::find_text(buffer, " Last export: ");
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->y, profile->y - 3);
    EXPECT_EQ(trimmed(row_text(buffer, exported->y, exported->x, 398)),
              " Last export: /work/proj/test-images/import_test_source_a_png.png");
    EXPECT_TRUE(testing::CellsHaveLook(buffer, *exported, 14, Look{kAccent, std::nullopt, {}}));
    // The label " Last export: " is 14 cells long, and the ten cells after it hold "/work/proj",
    // the start of the path.
    EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{exported->x + 14, exported->y}, 10,
                                       Look{Color::White, std::nullopt, {}}));
  }
}

TEST(TweakingStep, TheProfileLineWrapsInThePopUp) {
  TuiApp app = tweak_step(HomeWorkflowKind::Glyph);
  const term::Buffer buffer = draw(app, 96, 40);
  const std::optional<CellPos> profile = testing::find_text(buffer, " Grayscale profile: ");
  ASSERT_TRUE(profile);
  // Row 4 is one line high: the rest of the wrapped text is cut.
  EXPECT_FALSE(testing::find_text(buffer, "toggle/open/export/continue."));
  // No export path was set by `tweak_step`, so the line is left out altogether.
  EXPECT_FALSE(testing::find_text(buffer, "Last export"));
}

}  // namespace
}  // namespace tallowick

namespace tallowick {
namespace {

// ---- Previews of real files ---------------------------------------------------------------

// A 16 x 16 picture inked where `inked(x, y)`, black on transparent.
template <class Inked>
void write_shape(const fs::path& path, Inked inked) {
  // The background is white but fully transparent. It must not count as ink, which the blank
  // picture relies on.
  RgbaImage image = testing::solid_rgba(16, 16, {255, 255, 255, 0});
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // The coordinates are passed as signed integers because the shapes subtract them: x - y with
      // unsigned values would wrap around instead of going negative.
      if (inked(int(x), int(y))) testing::set_pixel(image, x, y, {0, 0, 0, 255});
    }
  }
  fs::create_directories(path.parent_path());
  testing::write_image(path, image);
}

// Gives each test its own folder with the three pictures. `dir` has to be declared before
// `images`, since members are initialised in that order and the path is built from it.
struct TweakPreviewTest : ::testing::Test {
  testing::TempDir dir;
  fs::path images = dir / "images";

  void SetUp() override {
    // An X: both diagonals, two pixels thick.
    write_shape(images / "x.png",
                [](int x, int y) { return std::abs(x - y) <= 1 || std::abs(x + y - 15) <= 1; });
    // Ink in rows 0 to 7 and none in rows 8 to 15, for the tests on blank rows.
    write_shape(images / "top.png", [](int, int y) { return y < 8; });
    write_shape(images / "blank.png", [](int, int) { return false; });
  }

  std::vector<std::string> preview(const TuiApp& app, int width = 96, int height = 40) {
    const term::Buffer buffer = draw(app, width, height);
    std::vector<std::string> rows = preview_box_rows(buffer);
    // The guard matters because erasing the first element of an empty vector is undefined. With no
    // box, callers get an empty list and their own size checks fail.
    if (!rows.empty()) rows.erase(rows.begin());  // the header
    return rows;
  }
};

bool has(const std::vector<std::string>& rows, const char* text) {
  for (const std::string& row : rows) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(TweakPreviewTest, ASourceIsDrawnInHalfBlocks) {
  TuiApp app = tweak_step(HomeWorkflowKind::Glyph, images);
  app.reviewed_sources = {"x.png"};
  const std::vector<std::string> rows = preview(app);
  ASSERT_GT(rows.size(), 2u);
  EXPECT_TRUE(has(rows, "█"));
  EXPECT_TRUE(has(rows, "▀"));
  EXPECT_TRUE(has(rows, "▄"));
  // The indent survives trimming only in a row with ink. That holds here because both diagonals of
  // the X cross all 16 rows of the picture.
  for (const std::string& row : rows) EXPECT_EQ(row.substr(0, 4), "    ");
  // The preview follows the tweak threshold on the next frame: at 0 every
  // pixel is ink.
  app.tweak_threshold = 0;
  const std::vector<std::string> all_ink = preview(app);
  ASSERT_FALSE(all_ink.empty());
  for (const std::string& row : all_ink) {
    // The transparent pixels are ink here as well, so a coverage equal to the threshold counts as
    // inked. Byte 4 is the first one after the indent.
    EXPECT_EQ(row.find_first_not_of("█", 4), std::string::npos) << row;
  }
}

TEST_F(TweakPreviewTest, NoVisiblePixelsAtTheThreshold) {
  struct Case {
    const char* what;
    HomeWorkflowKind kind;
    std::string source;
    uint8_t threshold;
    bool invert;
  };
  // At threshold 0 a whole picture is ink, whatever its shape, so inverting it leaves nothing. The
  // blank frame gets to the same message without inverting, because it has no coverage at all.
  const std::vector<Case> cases = {
      {"threshold 0 inks everything, inverted nothing", HomeWorkflowKind::Glyph, "x.png", 0, true},
      {"the same for a grid source", HomeWorkflowKind::GridGlyph, "x.png", 0, true},
      {"a blank frame", HomeWorkflowKind::AnimatedGlyph, "blank.png", 128, false},
      {"an inverted frame at 0", HomeWorkflowKind::AnimatedGridGlyph, "top.png", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TuiApp app = tweak_step(c.kind, images);
    // The source is stored in all three places, so the same body serves the kinds that read the
    // queue, the grid source or the frames.
    app.reviewed_sources = {c.source};
    app.grid_source = c.source;
    app.animation_frames = {c.source};
    app.tweak_threshold = c.threshold;
    // For a file that can be read, the project's override decides, in contrast to the stored
    // entries above, which bring their own flag.
    if (c.invert) app.config.invert_overrides[c.source] = true;
    // The header has been removed already, so this also checks that the message stands alone, with
    // no blank picture rows beside it.
    EXPECT_EQ(preview(app), (std::vector<std::string>{"    [No visible pixels at threshold]"}));
  }
}

TEST_F(TweakPreviewTest, FramesKeepTheirBlankRowsAndGlyphsLoseThem) {
  TuiApp frame = tweak_step(HomeWorkflowKind::AnimatedGlyph, images);
  frame.animation_frames = {"top.png"};
  // The large screen gives the picture enough rows for its inked and blank halves to fall on
  // separate lines.
  const std::vector<std::string> frame_rows = preview(frame, 148, 92);
  ASSERT_GT(frame_rows.size(), 2u);
  EXPECT_TRUE(has(frame_rows, "█"));
  // The lower half of the frame is there, as lines without ink.
  EXPECT_FALSE(frame_rows.back().find("█") != std::string::npos);

  TuiApp glyph = tweak_step(HomeWorkflowKind::Glyph, images);
  glyph.reviewed_sources = {"top.png"};
  for (const std::string& row : preview(glyph, 148, 92)) {
    // The same picture as a glyph must have ink in all its rows, so the blank lower half has been
    // cut away.
    EXPECT_NE(row.find("█"), std::string::npos) << row;
  }
}

TEST_F(TweakPreviewTest, APreviewTooNarrowShowsNoPicture) {
  TuiApp app = tweak_step(HomeWorkflowKind::Glyph, images);
  app.reviewed_sources = {"x.png"};
  // Returns the inner height of the Preview box and whether a full block appears anywhere. It
  // cannot use `preview_box_rows`, because in an 11-column area the title does not fit between the
  // borders and would not be found.
  auto box_rows = [&](int width) {
    const term::Buffer buffer = draw_step(app, term::Rect{0, 0, width, 40});
    std::string text;
    for (int y = 0; y < 40; ++y) text += row_text(buffer, y, 0, width);
    // The box is found by position instead: with the area at (0, 0) its left border is in column 2
    // and its first inner row is row 3.
    int rows = 0;
    while (buffer.at(2, 3 + rows).symbol == "│") ++rows;
    return std::pair(rows, text.find("█") != std::string::npos);
  };
  // A box 9 cells wide inside its border, (9 - 8) < 2: one message line under
  // the header (which wraps, and the box does not grow for it).
  EXPECT_EQ(box_rows(11), std::pair(2, false));
  // Wider, the picture is drawn.
  const auto [rows, inked] = box_rows(40);
  // More than the header and one message line. With 40 columns the inner width is 38, and 38 - 8 =
  // 30 is well above the limit of 2.
  EXPECT_GT(rows, 2);
  EXPECT_TRUE(inked);
}

}  // namespace
}  // namespace tallowick
