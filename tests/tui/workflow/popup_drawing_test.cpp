/*
 * Draws the creation workflow's pop-up into a buffer in memory and checks text, colours and
 * geometry cell by cell. A TuiApp, usually from workflow() or configuring(), gets just the fields
 * a test needs, goes through draw(), and the buffer is read back with row_text(), find_popup() and
 * the look helpers. Fixed coordinates follow from the place of the pop-up: in a 96 by 40 area the
 * import and configuration steps have it at column 3, row 6, 90 wide and 27 high. A change to that
 * layout therefore shifts the numbers in many tests at once.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "support/screen_text.h"
#include "term/buffer.h"
#include "term/frame.h"
#include "term/style.h"
#include "tui/app/app.h"
#include "tui/workflow/popup_drawing.h"

namespace tallowick {
namespace {

using term::Color;
using term::Modifier;
using testing::CellPos;
using testing::Look;

// Handed to the drawing code by draw() and named in the expected looks, so a part that must follow
// the accent is told from one with a fixed colour such as DarkGray.
constexpr Color kAccent = Color::Cyan;

// A buffer covered with "x", so that what the pop-up clears and what it leaves
// alone can both be seen.
term::Buffer covered_buffer(int width, int height) {
  term::Buffer buffer(term::Rect{0, 0, width, height});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) buffer.at(x, y).symbol = 'x';
  }
  return buffer;
}

// The whole buffer serves as the content area, so a position within the area is also a position in
// the buffer.
term::Buffer draw(const TuiApp& app, int width, int height, Platform platform = Platform::Linux) {
  term::Buffer buffer = covered_buffer(width, height);
  term::Frame frame(buffer);
  draw_creation_workflow(frame, app, buffer.area(), kAccent, platform);
  return buffer;
}

// Reads columns x0 up to but not including x1. The result is counted in bytes while the range is
// in columns, and a box-drawing character takes three bytes in UTF-8, so callers may use a
// string's size() as a width for plain ASCII text only.
std::string row_text(const term::Buffer& buffer, int y, int x0, int x1) {
  std::string text;
  for (int x = x0; x < x1; ++x) text += buffer.at(x, y).symbol;
  return text;
}

// The pop-up's box, found by its top-left corner.
term::Rect find_popup(const term::Buffer& buffer) {
  const term::Rect area = buffer.area();
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      // The scan goes row by row from the top, so it meets the corner of the pop-up before those
      // of the boxes inside it.
      if (buffer.at(x, y).symbol != "╭") continue;
      // Without a matching corner the scan stops at the edge of the area, and the rectangle comes
      // out one column too wide, so a broken border fails the comparison instead of running past
      // the buffer.
      int right = x + 1;
      while (right < area.width && buffer.at(right, y).symbol != "╮") ++right;
      int bottom = y + 1;
      while (bottom < area.height && buffer.at(x, bottom).symbol != "╰") ++bottom;
      return term::Rect{x, y, right - x + 1, bottom - y + 1};
    }
  }
  // An empty rectangle means that no corner was found.
  return term::Rect{};
}

// The kind is a raw byte because its meaning depends on the step. For Import and Tweak, 0 to 3 are
// glyph, grid, animated glyph and animated grid glyph; for AnimationConfiguration, 0 is the
// standard animation and 1 the grid one; GridConfiguration ignores it.
TuiApp workflow(HomeWorkflowStep step, uint8_t kind) {
  TuiApp app;
  app.workflow_step = step;
  app.workflow_kind = static_cast<HomeWorkflowKind>(kind);
  return app;
}

// ---- Frame -----------------------------------------------------------------------------

TEST(CreationWorkflowPopup, DrawsNothingWithoutAWorkflow) {
  const term::Buffer buffer = draw(TuiApp{}, 96, 40);
  EXPECT_EQ(buffer, covered_buffer(96, 40));
}

TEST(CreationWorkflowPopup, SizeAndPlaceInTheContentArea) {
  struct Case {
    int width;
    int height;
    HomeWorkflowStep step;
    term::Rect popup;
  };
  using enum HomeWorkflowStep;
  // The box is centred: (96 - 90) / 2 is 3 and (40 - 27) / 2 is 6. The tweak step takes the height
  // of the area less 2, while the other steps stop at 27 rows. In the last case 7 - 2 would be 5,
  // so the minimum of 6 applies and the box starts at row 0.
  const Case cases[] = {
      {96, 40, Import, {3, 6, 90, 27}},
      {96, 40, Tweak, {3, 1, 90, 38}},
      {96, 40, GridConfiguration, {3, 6, 90, 27}},
      {96, 40, AnimationConfiguration, {3, 6, 90, 27}},
      {148, 92, Import, {13, 32, 122, 27}},
      {148, 92, Tweak, {13, 1, 122, 90}},
      {148, 92, AnimationConfiguration, {13, 32, 122, 27}},
      {40, 10, Import, {0, 1, 40, 8}},  // narrow: the whole width, never below 6 rows
      {30, 7, Tweak, {0, 0, 30, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.width) + "x" + ::testing::PrintToString(c.height) +
                 " step " + ::testing::PrintToString(static_cast<int>(c.step)));
    const term::Buffer buffer = draw(workflow(c.step, 1), c.width, c.height);
    EXPECT_EQ(find_popup(buffer), c.popup) << testing::screen_dump(buffer);
    // Outside the pop-up nothing is touched.
    EXPECT_EQ(buffer.at(0, 0).symbol, c.popup.y == 0 && c.popup.x == 0 ? "╭" : "x");
  }
}

TEST(CreationWorkflowPopup, FrameTitleAndBorderInTheAccent) {
  const term::Buffer buffer = draw(workflow(HomeWorkflowStep::Import, 0), 96, 40);
  EXPECT_TRUE(testing::TextHasLook(buffer, " Creation Workflow In Progress ",
                                   Look{kAccent, std::nullopt, Modifier::BOLD}));
  // Column 3, row 6 is the top-left corner, and column 92 is the right border, 3 + 90 - 1.
  EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{3, 6}, 1, Look{kAccent, std::nullopt, {}}));
  EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{92, 20}, 1, Look{kAccent, std::nullopt, {}}));
  EXPECT_EQ(buffer.at(92, 20).symbol, "│");
}

TEST(CreationWorkflowPopup, StatusSentenceForEachStepAndKind) {
  struct Case {
    HomeWorkflowStep step;
    uint8_t kind;
    Platform platform;
    const char* sentence;
  };
  using enum HomeWorkflowStep;
  const Case cases[] = {
      {Import, 0, Platform::Linux, "Create glyph: pick files in the file picker for this popup."},
      {Import, 1, Platform::Linux, "Create grid: pick files in the file picker for this popup."},
      {Import, 2, Platform::Linux,
       "Create animated glyph: pick images/GIFs/videos in the file picker for this popup."},
      {Import, 3, Platform::Linux,
       "Create animated grid glyph: pick images/GIFs/videos in the file picker for this popup."},
      {Import, 0, Platform::Windows,
       "Create glyph: pick files in the Windows file picker for this popup."},
      {Import, 3, Platform::Windows,
       "Create animated grid glyph: pick images/GIFs/videos in the Windows file picker for this "
       "popup."},
      {Tweak, 0, Platform::Linux, "Create glyph: tweak grayscale/threshold with live preview."},
      {Tweak, 2, Platform::Windows,
       "Create animated glyph: tweak grayscale/threshold with live preview."},
      {GridConfiguration, 0, Platform::Linux,
       "Create grid: adjust rows/columns/bleed here, then activate Create Grid."},
      {AnimationConfiguration, 0, Platform::Linux,
       "Create animated glyph: configure in this popup, then create."},
      {AnimationConfiguration, 1, Platform::Linux,
       "Create animated grid glyph: configure in this popup, then create."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    // The longest sentence has 94 characters and two blanks before it. The 90-column pop-up of a
    // 96-column area would cut it, so a wider area is used here.
    const term::Buffer buffer = draw(workflow(c.step, c.kind), 148, 92, c.platform);
    const term::Rect popup = find_popup(buffer);
    const std::string expected = std::string("  ") + c.sentence;
    EXPECT_EQ(row_text(buffer, popup.y + 1, popup.x + 1, popup.x + 1 + int(expected.size())),
              expected);
    // The border takes one column and the indent two, so the sentence starts at popup.x + 3.
    EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{popup.x + 3, popup.y + 1}, 10,
                                       Look{Color::White, std::nullopt, Modifier::BOLD}));
  }
}

// ---- Steps box ---------------------------------------------------------------------------

// One line of the Steps box: its text, and the look of the badge, the label
// and the suffix.
struct StepLine {
  // Read from the first cell inside the box. A line without a suffix ends in the blank that
  // follows its label.
  std::string text;
  // The background behind the step's number; the number itself is black in every state.
  Color badge;
  // The text colour of the label, on the default background.
  Color label;
  // Whether the line ends in "< current" or "< done", which is drawn in yellow.
  bool suffix;
};

TEST(CreationWorkflowPopup, StepListsAndTheirStyles) {
  // A current step has the accent badge and a white label, and a pending one is DarkGray
  // throughout.
  const StepLine glyph1{" 1  Import source images < current", kAccent, Color::White, true};
  const StepLine glyph1_done{" 1  Import source images < done", Color::DarkGray, Color::DarkGray,
                             true};
  const StepLine tweak_pending{" 2  Tweak grayscale / threshold / preview ", Color::DarkGray,
                               Color::DarkGray, false};
  const StepLine tweak_current{" 2  Tweak grayscale / threshold / preview < current", kAccent,
                               Color::White, true};
  // A finished second step keeps its white label, unlike a finished first step, whose label turns
  // DarkGray.
  const StepLine tweak_done{" 2  Tweak grayscale / threshold / preview < done", Color::DarkGray,
                            Color::White, true};
  const StepLine glyph3{" 3  Continue to Glyphs panel ", Color::DarkGray, Color::DarkGray, false};
  const StepLine grid1{" 1  Import source image < current", kAccent, Color::White, true};
  const StepLine grid1_done{" 1  Import source image < done", Color::DarkGray, Color::DarkGray,
                            true};
  const StepLine grid3{" 3  Configure rows, columns, bleed in popup ", Color::DarkGray,
                       Color::DarkGray, false};
  const StepLine grid3_current{" 3  Configure rows, columns, bleed in popup < current", kAccent,
                               Color::White, true};
  const StepLine media1{" 1  Import frame media < current", kAccent, Color::White, true};
  const StepLine media1_done{" 1  Import frame media < done", Color::DarkGray, Color::DarkGray,
                             true};
  const StepLine media3{" 3  Configure name/FPS/grid options in popup ", Color::DarkGray,
                        Color::DarkGray, false};
  const StepLine media3_current{" 3  Configure name/FPS/grid options in popup < current", kAccent,
                                Color::White, true};
  struct Case {
    const char* what;
    HomeWorkflowStep step;
    uint8_t kind;
    std::vector<StepLine> lines;
  };
  using enum HomeWorkflowStep;
  // Steps before the current one are done and those after it are pending. In GridConfiguration a
  // kind byte of 2 must still give the grid's list and not the media list, and in
  // AnimationConfiguration both bytes give the media list.
  const std::vector<Case> cases = {
      {"glyph import", Import, 0, {glyph1, tweak_pending, glyph3}},
      {"glyph tweak", Tweak, 0, {glyph1_done, tweak_current, glyph3}},
      {"grid import", Import, 1, {grid1, tweak_pending, grid3}},
      {"grid tweak", Tweak, 1, {grid1_done, tweak_current, grid3}},
      {"grid configuration", GridConfiguration, 1, {grid1_done, tweak_done, grid3_current}},
      {"grid configuration whatever the kind byte",
       GridConfiguration,
       2,
       {grid1_done, tweak_done, grid3_current}},
      {"animated import", Import, 2, {media1, tweak_pending, media3}},
      {"animated grid tweak", Tweak, 3, {media1_done, tweak_current, media3}},
      {"standard animation configuration",
       AnimationConfiguration,
       0,
       {media1_done, tweak_done, media3_current}},
      {"grid animation configuration",
       AnimationConfiguration,
       1,
       {media1_done, tweak_done, media3_current}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const term::Buffer buffer = draw(workflow(c.step, c.kind), 96, 40);
    const term::Rect popup = find_popup(buffer);
    const int x = popup.x + 1;
    // Counted from the top border of the pop-up, row 1 holds the status sentence, rows 3 to 7 the
    // Steps box and row 8 the error line.
    const int top = popup.y + 3;
    EXPECT_EQ(row_text(buffer, top, x, x + 9), "╭ Steps ─");
    EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{x + 1, top}, 7,
                                       Look{Color::DarkGray, std::nullopt, {}}));
    EXPECT_EQ(buffer.at(x, top + 4).symbol, "╰");  // five rows, three lines inside
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const StepLine& line = c.lines[i];
      const int y = top + 1 + static_cast<int>(i);
      // The texts are plain ASCII, so their size in bytes is also their width in columns.
      const int end = x + 1 + static_cast<int>(line.text.size());
      EXPECT_EQ(row_text(buffer, y, x + 1, end), line.text);
      // The cell after the text has to be blank; otherwise a suffix drawn where none is expected
      // would go unnoticed.
      EXPECT_EQ(buffer.at(end, y).symbol, " ");
      // The badge covers three cells, the number with a blank on each side. One more blank
      // follows, so the label starts at x + 5.
      EXPECT_TRUE(
          testing::CellsHaveLook(buffer, CellPos{x + 1, y}, 3, Look{Color::Black, line.badge, {}}));
      EXPECT_TRUE(
          testing::CellsHaveLook(buffer, CellPos{x + 5, y}, 5, Look{line.label, Color::Reset, {}}));
      if (line.suffix) {
        // The position of "<" in the text is also its column, counted from the first cell inside
        // the box.
        const std::size_t at = line.text.find('<');
        EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{x + 1 + int(at), y}, 2,
                                           Look{Color::Yellow, Color::Reset, {}}));
      }
    }
  }
}

// ---- Error and key hints --------------------------------------------------------------------

TEST(CreationWorkflowPopup, TheErrorLineShowsOnlyAnError) {
  TuiApp app = workflow(HomeWorkflowStep::Import, 0);
  const term::Buffer empty = draw(app, 96, 40);
  // Row 14 is the pop-up's row 6 plus 8, and columns 4 to 91 are the 88 cells between its borders.
  // They must be blanks and not "x": the line is cleared even when there is no error.
  EXPECT_EQ(row_text(empty, 14, 4, 92), std::string(88, ' '));
  app.workflow_error = "file picker failed: nope";
  const term::Buffer shown = draw(app, 96, 40);
  EXPECT_EQ(row_text(shown, 14, 4, 30), "  file picker failed: nope");
  EXPECT_TRUE(testing::TextHasLook(shown, "file picker failed: nope",
                                   Look{Color::Red, std::nullopt, Modifier::BOLD}));
}

TEST(CreationWorkflowPopup, KeyHintsNameTheStepsAction) {
  struct Case {
    const char* what;
    HomeWorkflowStep step;
    uint8_t kind;
    std::size_t reviewed;
    std::size_t index;
    const char* action;
  };
  using enum HomeWorkflowStep;
  // Only the glyph kind steps through previews, and only while a later one exists: with three
  // sources, position 1 still has a next one and position 2 does not. At SIZE_MAX, adding 1 would
  // wrap to 0 and seem to leave more to review, so that case must also say finish. The grid and
  // animated kinds ignore the position.
  const std::vector<Case> cases = {
      {"import", Import, 2, 0, 0, " continue to tweaking step    "},
      {"glyph with more to review", Tweak, 0, 3, 1, " next preview    "},
      {"glyph at the last", Tweak, 0, 3, 2, " finish and open Glyphs    "},
      {"glyph past the end", Tweak, 0, 3, 7, " finish and open Glyphs    "},
      {"glyph with nothing to review", Tweak, 0, 0, 0, " finish and open Glyphs    "},
      {"glyph at the largest position", Tweak, 0, 3, SIZE_MAX, " finish and open Glyphs    "},
      {"grid tweak", Tweak, 1, 3, 0, " continue to next step    "},
      {"animated tweak", Tweak, 3, 3, 0, " continue to next step    "},
      {"grid", GridConfiguration, 1, 0, 0, " continue / create grid    "},
      {"animation", AnimationConfiguration, 0, 0, 0, " continue / create animation    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TuiApp app = workflow(c.step, c.kind);
    // The same name repeated is enough, since only the number of sources matters for the hint.
    app.reviewed_sources.assign(c.reviewed, "a.png");
    app.preview_index = c.index;
    const term::Buffer buffer = draw(app, 96, 40);
    const term::Rect popup = find_popup(buffer);
    const int y = popup.bottom() - 3;
    // Each action text brings its own four trailing blanks, which separate it from the cancel
    // keys.
    const std::string expected = std::string("  Enter") + c.action + "q / Esc cancel workflow";
    EXPECT_EQ(row_text(buffer, y, popup.x + 1, popup.x + 1 + int(expected.size())), expected);
    EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{popup.x + 3, y}, 5,
                                       Look{kAccent, std::nullopt, Modifier::BOLD}));
    // One border column and the seven characters of "  Enter" come before the action.
    const int action_x = popup.x + 8;
    const int cancel_x = action_x + int(std::string(c.action).size());
    EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{action_x, y}, 3,
                                       Look{Color::DarkGray, std::nullopt, {}}));
    EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{cancel_x, y}, 7,
                                       Look{Color::Yellow, std::nullopt, Modifier::BOLD}));
    // The 7 cells of "q / Esc" are followed by the 16 of " cancel workflow".
    EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{cancel_x + 7, y}, 16,
                                       Look{Color::DarkGray, std::nullopt, {}}));
  }
}

// ---- Import step page -------------------------------------------------------------------------

// The drop zone's rows for a zone 40 columns wide (a box of 32, 30 inside),
// from tokens: T top, B bottom, - an empty row, L label, S status, N note;
// each middle token with its side character.
std::vector<std::string> zone_rows(const std::vector<std::pair<char, char>>& tokens,
                                   const std::string& label, const std::string& status,
                                   const std::string& note) {
  // Eight dashes of two cells with seven gaps of two make 30 columns. With two corners and a
  // margin of 4 on each side that is the 40-column zone.
  const std::string rule = "──  ──  ──  ──  ──  ──  ──  ──";
  std::vector<std::string> rows;
  for (const auto& [token, side_char] : tokens) {
    // Any character other than | leaves a gap in the dashed side. The top and bottom rows do not
    // use it, which is why their tokens carry 0.
    const std::string side = side_char == '|' ? "│" : " ";
    switch (token) {
      case 'T':
        rows.push_back("    ╭" + rule + "╮    ");
        break;
      case 'B':
        rows.push_back("    ╰" + rule + "╯    ");
        break;
      case 'L':
        rows.push_back("    " + side + label + side + "    ");
        break;
      case 'S':
        rows.push_back("    " + side + status + side + "    ");
        break;
      case 'N':
        rows.push_back("    " + side + note + side + "    ");
        break;
      default:
        rows.push_back("    " + side + std::string(30, ' ') + side + "    ");
        break;
    }
  }
  return rows;
}

TEST(CreationWorkflowPopup, TheDropZoneFitsItsHeight) {
  // The three texts are padded by hand to 30 columns. The label has 22 and gets 4 on each side;
  // the status has 17, and the odd blank goes to the right, 6 and 7; the note fills the width
  // exactly.
  const std::string label = "    PICK/PASTE IMAGES HERE    ";
  const std::string status = "      Images added: 2 ✓       ";
  const std::string note = "Replaced image: a.png -> b.png";
  struct Case {
    int zone_rows;
    uint8_t kind;
    std::vector<std::pair<char, char>> tokens;
  };
  // Counting the top edge as row 0, the label stands on row n / 2 for a zone of n rows: 1 for 3, 2
  // for 4 and 5, 3 for 6 and 7, and 5 for 10. The status appears from 5 rows on and the note from
  // 7, for the grid kind only: with kind 0 the same hint leaves an empty row. The dashed sides
  // show on every second row.
  const std::vector<Case> cases = {
      {3, 1, {{'T', 0}, {'L', ' '}, {'B', 0}}},
      {4, 1, {{'T', 0}, {'-', ' '}, {'L', '|'}, {'B', 0}}},
      {5, 1, {{'T', 0}, {'-', ' '}, {'L', '|'}, {'S', ' '}, {'B', 0}}},
      {6, 1, {{'T', 0}, {'-', ' '}, {'-', '|'}, {'L', ' '}, {'S', '|'}, {'B', 0}}},
      {7, 1, {{'T', 0}, {'-', ' '}, {'-', '|'}, {'L', ' '}, {'S', '|'}, {'N', ' '}, {'B', 0}}},
      {7, 0, {{'T', 0}, {'-', ' '}, {'-', '|'}, {'L', ' '}, {'S', '|'}, {'-', ' '}, {'B', 0}}},
      {10,
       1,
       {{'T', 0},
        {'-', ' '},
        {'-', '|'},
        {'-', ' '},
        {'-', '|'},
        {'L', ' '},
        {'S', '|'},
        {'N', ' '},
        {'-', '|'},
        {'B', 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.zone_rows) + " rows, kind " +
                 ::testing::PrintToString(int(c.kind)));
    TuiApp app = workflow(HomeWorkflowStep::Import, c.kind);
    app.imported_count = 2;
    app.workflow_hint = note;
    // A 52-column area gives a 46-column pop-up and a 40-column zone; the zone
    // is 17 rows shorter than the pop-up.
    const term::Buffer buffer = draw(app, 52, c.zone_rows + 19);
    const term::Rect popup = find_popup(buffer);
    // The row positions below hold only for this height, so a layout change stops the test here
    // instead of giving a mismatch for every row. A zone of 10 rows belongs to the full 27-row
    // pop-up.
    ASSERT_EQ(popup.height, c.zone_rows + 17);
    const std::vector<std::string> expected = zone_rows(c.tokens, label, status, note);
    for (int i = 0; i < c.zone_rows; ++i) {
      EXPECT_EQ(row_text(buffer, popup.y + 11 + i, popup.x + 3, popup.x + 43), expected[i])
          << "row " << i << "\n"
          << testing::screen_dump(buffer);
    }
    // The hint line below the zone, cut at the zone's width.
    EXPECT_EQ(row_text(buffer, popup.y + 11 + c.zone_rows, popup.x + 3, popup.x + 43),
              " Enter open file picker / continue after");
  }
}

TEST(CreationWorkflowPopup, TheDropZonesLooks) {
  TuiApp app = workflow(HomeWorkflowStep::Import, 1);
  // Both a count and a hint are set so that every text of the zone is drawn; at this size the zone
  // has 10 rows, enough for the note.
  app.imported_count = 1;
  app.workflow_hint = "Drop another image to replace this selection";
  const term::Buffer buffer = draw(app, 96, 40);
  EXPECT_TRUE(testing::TextHasLook(buffer, " Import Step ", Look{kAccent, std::nullopt, {}}));
  EXPECT_TRUE(testing::TextHasLook(buffer, "PICK/PASTE IMAGES HERE",
                                   Look{kAccent, std::nullopt, Modifier::BOLD}));
  EXPECT_TRUE(
      testing::TextHasLook(buffer, "Images added: 1 ✓", Look{Color::Gray, std::nullopt, {}}));
  EXPECT_TRUE(testing::TextHasLook(buffer, "Drop another image to replace this selection",
                                   Look{Color::DarkGray, std::nullopt, {}}));
  EXPECT_TRUE(testing::TextHasLook(buffer, "╭──  ──", Look{kAccent, std::nullopt, {}}));
  EXPECT_TRUE(testing::TextHasLook(buffer, " Enter ", Look{kAccent, std::nullopt, {}}));
  EXPECT_TRUE(testing::TextHasLook(buffer, "open file picker / continue after import",
                                   Look{Color::DarkGray, std::nullopt, {}}));
  // The box of the page has a DarkGray border.
  const std::optional<CellPos> title = testing::find_text(buffer, " Import Step ");
  ASSERT_TRUE(title);
  EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{title->x - 1, title->y}, 1,
                                     Look{Color::DarkGray, std::nullopt, {}}));
}

TEST(CreationWorkflowPopup, TheDropZoneStatus) {
  struct Case {
    const char* what;
    uint8_t kind;
    uint64_t images;
    std::size_t frames;
    bool file_busy;
    bool media_busy;
    uint8_t phase;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"nothing yet", 0, 0, 0, false, false, 0, "Images added: 0"},
      {"two images", 0, 2, 0, false, false, 0, "Images added: 2 ✓"},
      {"loading", 0, 2, 0, true, false, 0, "Processing -"},
      {"loading, phase 1", 1, 0, 0, true, false, 1, "Processing \\"},
      {"loading, phase 2", 0, 0, 0, true, false, 2, "Processing |"},
      {"loading, phase 3", 0, 0, 0, true, false, 3, "Processing /"},
      {"a media import does not count for images", 0, 1, 0, false, true, 0, "Images added: 1 ✓"},
      {"no frames", 2, 5, 0, false, false, 0, "Media added: 0"},
      {"three frames", 3, 0, 3, false, false, 0, "Media added: 3 ✓"},
      {"frames loading", 2, 0, 3, false, true, 2, "Processing |"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TuiApp app = workflow(HomeWorkflowStep::Import, c.kind);
    app.imported_count = c.images;
    app.animation_frames.assign(c.frames, "f.png");
    // A task that holds a receiver counts as busy. The senders live until the end of the round, so
    // the channels are still open while the pop-up is drawn.
    auto [file_sender, file_receiver] = make_channel<ImportOutcome>();
    auto [media_sender, media_receiver] = make_channel<MediaImportOutcome>();
    if (c.file_busy) app.file_import_task.receiver.emplace(std::move(file_receiver));
    if (c.media_busy) app.media_import_task.receiver.emplace(std::move(media_receiver));
    app.file_import_task.spinner_phase = c.phase;
    app.media_import_task.spinner_phase = c.phase;
    const term::Buffer buffer = draw(app, 96, 40);
    std::string status = c.status;
    if (status == "Processing \\\\") status = "Processing \\";
    // The tick takes three bytes but one column, hence the 2 taken off. "Images added: 2 ✓" has 19
    // bytes and 17 columns, so the padding is 57: 28 on the left and 29 on the right. 74 is the
    // box of 76 less its two sides.
    const std::size_t pad =
        74 - (status.find("✓") != std::string::npos ? status.size() - 2 : status.size());
    const std::string expected =
        "│" + std::string(pad / 2, ' ') + status + std::string(pad - pad / 2, ' ') + "│";
    // The label is the zone's sixth row (17 + 1 + 4), the status the seventh.
    EXPECT_EQ(row_text(buffer, 23, 10, 86), expected) << testing::screen_dump(buffer);
    const char* label = c.kind >= 2 ? "PICK/PASTE MEDIA HERE" : "PICK/PASTE IMAGES HERE";
    EXPECT_TRUE(testing::find_in_row(buffer, 22, label));
  }
}

TEST(CreationWorkflowPopup, ASmallZoneShowsThePickSentence) {
  struct Case {
    int width;
    uint8_t kind;
    Platform platform;
    std::optional<std::string> sentence;  // none: the drop box
  };
  // The sentence replaces the box when the zone is narrower than 16 columns. Windows names its own
  // picker in the sentence, and the kind chooses between image and media.
  const Case cases[] = {
      {21, 0, Platform::Linux, " Pick image files here with the file picker."},
      {21, 3, Platform::Linux, " Pick media files here with the file picker."},
      {21, 1, Platform::Windows, " Pick image files here with the Windows file picker."},
      {21, 2, Platform::Windows, " Pick media files here with the Windows file picker."},
      {22, 0, Platform::Linux, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence.value_or("box"));
    // 21 columns give a 21-column pop-up and a zone 15 wide; 22 give 16.
    const term::Buffer buffer = draw(workflow(HomeWorkflowStep::Import, c.kind), c.width, 40);
    const term::Rect popup = find_popup(buffer);
    const int zone_x = popup.x + 3;
    const int zone_y = popup.y + 11;
    if (c.sentence) {
      EXPECT_EQ(row_text(buffer, zone_y, zone_x, zone_x + 15), c.sentence->substr(0, 15));
      // The sentence is cut at the zone's edge and not wrapped, so the next row stays blank.
      EXPECT_EQ(row_text(buffer, zone_y + 1, zone_x, zone_x + 15), std::string(15, ' '));
    } else {
      // 16 columns leave a box of 8 between margins of 4, with 6 inside: two dashes and the gap
      // between them.
      EXPECT_EQ(row_text(buffer, zone_y, zone_x, zone_x + 16), "    ╭──  ──╮    ");
    }
  }
  // The sentence is drawn whole where the zone is wide enough but too low.
  const term::Buffer low = draw(workflow(HomeWorkflowStep::Import, 0), 96, 21);
  EXPECT_TRUE(testing::find_text(low, " Pick image files here with the file picker."))
      << testing::screen_dump(low);
}

// ---- Animation configuration page -------------------------------------------------------------

TuiApp configuring(AnimationType type, AnimationKnob field) {
  TuiApp app =
      workflow(HomeWorkflowStep::AnimationConfiguration, type == AnimationType::Grid ? 1 : 0);
  // Rows, columns and FPS have different values and the two bleeds different levels, so a knob
  // that shows its neighbour's value is caught. The standard type carries the grid values too,
  // which lets a test check that they are not drawn.
  AnimationSetup setup;
  setup.frames = {"walk_01.png", "walk_02.png", "walk_03.png"};
  setup.name = "walk_anim";
  setup.animation_type = type;
  setup.rows = 3;
  setup.cols = 4;
  setup.horizontal_bleed = BleedLevel::Strong;
  setup.vertical_bleed = BleedLevel::Off;
  setup.field = field;
  setup.fps = 12;
  // The page is drawn from the Configure state held by animation_setup; the step alone does not
  // supply these values.
  app.animation_setup.state = AnimationSetupState::Configure{setup};
  return app;
}

// The two looks of a knob: a focused one has black text on the accent, the others white text on
// DarkGray.
const Look kFocused{Color::Black, kAccent, Modifier::BOLD};
const Look kUnfocused{Color::White, Color::DarkGray, Modifier::BOLD};

TEST(CreationWorkflowPopup, StandardAnimationConfiguration) {
  const term::Buffer buffer =
      draw(configuring(AnimationType::Standard, AnimationKnob::Create), 96, 40);
  EXPECT_TRUE(
      testing::TextHasLook(buffer, " Animation Configuration ", Look{kAccent, std::nullopt, {}}));
  // Heading, knobs, name and hint on their rows inside a margin of 2.
  EXPECT_EQ(row_text(buffer, 18, 7, 51), " Configuring standard animation (frames: 3) ");
  EXPECT_TRUE(testing::TextHasLook(buffer, " Configuring standard animation (frames: 3) ",
                                   Look{Color::White, std::nullopt, {}}));
  // The 35-column strip is centred in the 82-column band: FPS 11, gap 2, Create 22.
  EXPECT_EQ(row_text(buffer, 19, 30, 65), "  FPS: 12       Create Animation   ");
  // The strip read above starts at column 30: the band starts at 7, and (82 - 35) / 2 adds 23,
  // with the odd column left over on the right.
  EXPECT_TRUE(testing::TextHasLook(buffer, " FPS: 12 ", kUnfocused));
  EXPECT_TRUE(testing::TextHasLook(buffer, " Create Animation ", kFocused));
  // The setup does hold rows, columns and bleeds, but a standard animation has no use for them and
  // must not show them.
  EXPECT_FALSE(testing::find_text(buffer, "Rows:"));
  EXPECT_FALSE(testing::find_text(buffer, "bleed"));
  EXPECT_EQ(row_text(buffer, 22, 7, 25), " Name: walk_anim  ");
  EXPECT_TRUE(testing::TextHasLook(buffer, " Name: walk_anim ", Look{Color::DarkGray, {}, {}}));
  EXPECT_EQ(row_text(buffer, 24, 7, 40), " FPS and grid options use Left/Ri");
  EXPECT_TRUE(testing::TextHasLook(buffer, " FPS and", Look{kAccent, std::nullopt, {}}) ==
              false);  // " FPS " is accent, "and ..." DarkGray
  // The first five cells, " FPS " with its blanks, are in the accent, and the rest of the hint
  // starts at column 12.
  EXPECT_TRUE(testing::CellsHaveLook(buffer, CellPos{7, 24}, 5, Look{kAccent, std::nullopt, {}}));
  EXPECT_TRUE(
      testing::CellsHaveLook(buffer, CellPos{12, 24}, 10, Look{Color::DarkGray, std::nullopt, {}}));
}

TEST(CreationWorkflowPopup, FocusOfAStandardAnimation) {
  struct Case {
    AnimationKnob field;
    bool fps_lit;
    bool create_lit;
  };
  // Rows and VerticalBleed are not part of the standard strip. A focus that stands on one of them
  // lights nothing; it does not fall back to FPS or Create.
  const Case cases[] = {{AnimationKnob::Fps, true, false},
                        {AnimationKnob::Rows, false, false},
                        {AnimationKnob::VerticalBleed, false, false},
                        {AnimationKnob::Create, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.field));
    const term::Buffer buffer = draw(configuring(AnimationType::Standard, c.field), 148, 92);
    EXPECT_TRUE(testing::TextHasLook(buffer, " FPS: 12 ", c.fps_lit ? kFocused : kUnfocused));
    EXPECT_TRUE(
        testing::TextHasLook(buffer, " Create Animation ", c.create_lit ? kFocused : kUnfocused));
  }
}

TEST(CreationWorkflowPopup, GridAnimationConfiguration) {
  TuiApp app = configuring(AnimationType::Grid, AnimationKnob::HorizontalBleed);
  auto [sender, receiver] = make_channel<CreateAnimationOutcome>();
  // A receiver marks the creation as running, so the button shows a spinner after its text; phase
  // 3 is the slash.
  app.create_animation_task.receiver.emplace(std::move(receiver));
  app.create_animation_task.spinner_phase = 3;
  // At 148 columns the 109-column strip fits the 114-column band.
  const term::Buffer buffer = draw(app, 148, 92);
  const std::optional<CellPos> heading =
      testing::find_text(buffer, " Configuring grid animation (frames: 3) ");
  ASSERT_TRUE(heading);
  // The heading starts at the left edge of the band, so the strip's position is taken from it and
  // not from fixed coordinates.
  const int y = heading->y + 1;
  const int x = heading->x + 2;  // (114 - 109) / 2
  EXPECT_EQ(row_text(buffer, y, x, x + 109),
            "  FPS: 12    Rows: 3    Cols: 4   Left/right bleed STRONG     Top/bottom bleed OFF    "
            "   Create Animation /  ");
  EXPECT_TRUE(testing::TextHasLook(buffer, " FPS: 12 ", kUnfocused));
  EXPECT_TRUE(testing::TextHasLook(buffer, " Rows: 3 ", kUnfocused));
  EXPECT_TRUE(testing::TextHasLook(buffer, " Cols: 4 ", kUnfocused));
  EXPECT_TRUE(testing::TextHasLook(buffer, " Left/right bleed ", kFocused));
  // The value of a bleed has a text colour of its own and takes the background of its knob: yellow
  // on the accent for the focused STRONG, light red on DarkGray for the unfocused OFF below.
  EXPECT_TRUE(testing::TextHasLook(buffer, "STRONG", Look{Color::Yellow, kAccent, Modifier::BOLD}));
  EXPECT_TRUE(testing::TextHasLook(buffer, " Top/bottom bleed ", kUnfocused));
  EXPECT_TRUE(
      testing::TextHasLook(buffer, "OFF", Look{Color::LightRed, Color::DarkGray, Modifier::BOLD}));
  // A running creation does not move the focus, so the button keeps the unfocused look.
  EXPECT_TRUE(testing::TextHasLook(buffer, " Create Animation / ", kUnfocused));
}

TEST(CreationWorkflowPopup, AGridStripWiderThanTheBandFillsIt) {
  TuiApp app = configuring(AnimationType::Grid, AnimationKnob::Fps);
  // The band has 82 columns here, too few for the full strip. The buffer's own row_text() used
  // below takes a width as its last argument, unlike the helper at the top, which takes an end
  // column.
  const term::Buffer buffer = draw(app, 96, 40);
  // The band is columns 7 to 88: the cells keep their order and stay in the
  // band; the bleeds' names give up "bleed", every value shows whole.
  EXPECT_EQ(buffer.row_text(19, 7, 82),
            " FPS: 12  Rows: 3  Cols: 4 Left/right STRONG  Top/bottom OFF    Create Animation  ")
      << testing::screen_dump(buffer);
  // The focused look still covers the whole knob after the strip has been narrowed.
  EXPECT_TRUE(testing::TextHasLook(buffer, " FPS: 12 ", kFocused));
}

}  // namespace
}  // namespace tallowick
