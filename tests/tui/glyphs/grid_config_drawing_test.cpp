/*
 * Checks the text and colours of the box that draw_grid_configuration draws for a GridConfigDraft.
 * draw_box renders a draft into a buffer that the box fills completely, and inner_rows cuts the
 * border off for comparison with literal rows. From top to bottom the box holds a heading, a strip
 * of four knobs and a button, key hints and advice. Much of the file is about width: the strip is
 * centred when there is room and shortens its names when there is not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/screen_text.h"
#include "tui/glyphs/popup_drawing.h"

namespace tallowick {
namespace {

using term::Color;
using term::Modifier;
using testing::CellsHaveLook;
using testing::Look;
using testing::screen_dump;
using testing::TextHasLook;

// The accent colour is fixed to cyan, and only the border's colour varies, so a difference between
// two boxes of the same draft and size comes from the border argument.
term::Buffer draw_box(const GridConfigDraft& draft, int width, int height,
                      Color border = Color::DarkGray) {
  term::Buffer buffer(term::Rect{0, 0, width, height});
  term::Frame frame(buffer);
  draw_grid_configuration(frame, draft, buffer.area(), Color::Cyan, border);
  return buffer;
}

// The rows inside the border, without their trailing spaces.
std::vector<std::string> inner_rows(const term::Buffer& buffer) {
  // Blank rows are kept, even at the end, so index i is always screen row i + 1 and the tests can
  // address the strip as row 3.
  std::vector<std::string> rows;
  for (int y = 1; y + 1 < buffer.area().height; ++y) {
    std::string row = buffer.row_text(y, 1, buffer.area().width - 2);
    // A blank row gives npos, and npos + 1 is 0, so it becomes an empty string.
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

// The directory is there to show that the heading names only cat.png. The counts 3 and 12 differ
// in length, and the two bleeds differ in level, so values in the wrong cell would be noticed.
// Cols has the focus.
const GridConfigDraft kDraft{"sheets/cat.png", 3, 12, BleedLevel::Weak, BleedLevel::Off,
                             GridKnob::Cols};

TEST(GridConfigurationBox, LaysOutHeadingKnobsHintsAndAdvice) {
  // " Rows: 3 " is 9 wide and centred in its cell of 11, so it starts at column 13 and its R is at
  // 14, which is 13 blanks into an inner row. The advice labels begin with a blank of their own,
  // so a wrapped line starts one column further left than its first line.
  const term::Buffer screen = draw_box(kDraft, 120, 17);
  SCOPED_TRACE(screen_dump(screen));
  EXPECT_EQ(screen.row_text(0, 0, 22), "╭ Grid Configuration ─");
  EXPECT_EQ(screen.row_text(16, 0, 2), "╰─");
  EXPECT_EQ(screen.row_text(16, 118, 2), "─╯");
  // The strip of 95 columns is centred in the 114 of the band: it starts 9
  // columns in, at column 12, and its cells are 11, 11, 28, 28, 2 and 15 wide.
  const std::vector<std::string> expected = {
      "",
      "",
      "   Configuring grid for: cat.png",
      "             Rows: 3   Cols: 12     Left/right bleed WEAK        Top/bottom bleed OFF   "
      "     Create Grid",
      "",
      "",
      "   ←/→ move focus   ↑/↓ adjust/cycle active value   Enter create on button",
      "",
      "   Rows/Cols: higher values create more glyph tiles and consume more terminal space.",
      "   Left/right bleed: to hide vertical seams; usually safe across terminals (Ghostty, "
      "Alacritty, etc).",
      "   Top/bottom bleed: different interline configs can mean inconsistent results across "
      "terminals; diagonal lines can",
      "  also look wobblier because pixels are expanded straight up/down.",
      "   Recommended default: left/right = weak, top/bottom = off.",
      "",
      "",
  };
  EXPECT_EQ(inner_rows(screen), expected);
}

TEST(GridConfigurationBox, Styles) {
  const term::Buffer screen = draw_box(kDraft, 120, 17);
  SCOPED_TRACE(screen_dump(screen));
  const Look accent{Color::Cyan, std::nullopt, Modifier::NONE};
  const Look knob{Color::White, Color::DarkGray, Modifier::BOLD};
  const Look focused{Color::Black, Color::Cyan, Modifier::BOLD};
  EXPECT_TRUE(TextHasLook(screen, " Grid Configuration ", accent));
  EXPECT_TRUE(
      CellsHaveLook(screen, {0, 0}, 1, Look{Color::DarkGray, std::nullopt, Modifier::NONE}));
  EXPECT_TRUE(TextHasLook(screen, " Configuring grid for: cat.png ",
                          Look{Color::White, std::nullopt, Modifier::NONE}));
  EXPECT_TRUE(TextHasLook(screen, " Rows: 3 ", knob));
  EXPECT_TRUE(TextHasLook(screen, " Cols: 12 ", focused));
  // The advice has " Left/right bleed: " with a colon, so this text without one can match only the
  // knob in the strip.
  EXPECT_TRUE(TextHasLook(screen, " Left/right bleed ", knob));
  EXPECT_TRUE(TextHasLook(screen, "WEAK", Look{Color::Green, Color::DarkGray, Modifier::BOLD}));
  // Read together with the next check: "OFF" alone has the level's colours and "OFF " must not, so
  // the colour has to end exactly with the word.
  EXPECT_TRUE(TextHasLook(screen, "OFF ", Look{Color::LightRed, Color::DarkGray, Modifier::BOLD}) ==
              false)
      << "the blank after a level word has the knob's colours";
  EXPECT_TRUE(TextHasLook(screen, "OFF", Look{Color::LightRed, Color::DarkGray, Modifier::BOLD}));
  EXPECT_TRUE(TextHasLook(screen, " Create Grid ", knob));
  for (const char* key : {" ←/→ ", " ↑/↓ ", " Enter "}) {
    EXPECT_TRUE(TextHasLook(screen, key, accent)) << key;
  }
  EXPECT_TRUE(
      TextHasLook(screen, "move focus  ", Look{std::nullopt, std::nullopt, Modifier::NONE}));
  for (const char* label :
       {" Rows/Cols: ", " Left/right bleed: ", " Top/bottom bleed: ", " Recommended default: "}) {
    EXPECT_TRUE(TextHasLook(screen, label, accent)) << label;
  }
}

TEST(GridConfigurationBox, OneKnobHasFocus) {
  struct Case {
    int knob;
    const char* focused_text;
  };
  // The numbers are the values of GridKnob, 0 to 4 from left to right. A value beyond them, here
  // 9, gives the focus to the Create Grid button.
  const Case cases[] = {{0, " Rows: 3 "},          {1, " Cols: 12 "},    {2, " Left/right bleed "},
                        {3, " Top/bottom bleed "}, {4, " Create Grid "}, {9, " Create Grid "}};
  const char* knobs[] = {" Rows: 3 ", " Cols: 12 ", " Left/right bleed ", " Top/bottom bleed ",
                         " Create Grid "};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knob);
    GridConfigDraft draft = kDraft;
    draft.knob = static_cast<GridKnob>(c.knob);
    const term::Buffer screen = draw_box(draft, 120, 17);
    for (const char* text : knobs) {
      // One side is made a std::string so that the characters are compared; two char pointers
      // would compare addresses.
      const bool focused = std::string(text) == c.focused_text;
      EXPECT_TRUE(TextHasLook(screen, text,
                              focused ? Look{Color::Black, Color::Cyan, Modifier::BOLD}
                                      : Look{Color::White, Color::DarkGray, Modifier::BOLD}))
          << text;
    }
  }
  // The background comes from the focus and the foreground from the level, so STRONG is yellow on
  // cyan here, while the knob's name would be black on cyan.
  GridConfigDraft strong = kDraft;
  strong.knob = GridKnob::HorizontalBleed;
  strong.horizontal_bleed = BleedLevel::Strong;
  const term::Buffer screen = draw_box(strong, 120, 17);
  EXPECT_TRUE(TextHasLook(screen, "STRONG", Look{Color::Yellow, Color::Cyan, Modifier::BOLD}))
      << "a level word keeps its colour on the focused knob";
}

TEST(GridConfigurationBox, ANarrowBandShrinksTheCellsInOrder) {
  // A band of 82 columns, as in the creation workflow's pop-up at 96 columns:
  // the strip fills it and every knob keeps its place.
  const term::Buffer screen = draw_box(kDraft, 88, 13);
  SCOPED_TRACE(screen_dump(screen));
  const std::vector<std::string> rows = inner_rows(screen);
  EXPECT_EQ(rows.at(3),
            "   Rows: 3  Cols: 12  Left/right bleed WEAK   Top/bottom bleed OFF     "
            "Create Grid");
  // The advice area has one row left: the other advice lines are cut off.
  EXPECT_EQ(rows.at(8),
            "   Rows/Cols: higher values create more glyph tiles and consume more "
            "terminal space.");
  // The last two inner rows stay blank, as they do in the taller box. With 11 inner rows against
  // 15, the five rows of advice shrink to one.
  EXPECT_EQ(rows.at(9), "");
  // The colon matters: the knob "Left/right bleed" is still on screen, and only the advice line
  // has the colon.
  EXPECT_FALSE(testing::find_text(screen, "Left/right bleed:").has_value());
}

// GCC 12 false positive at -O2: the cases' strings "may be used uninitialized" when destroyed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(GridConfigurationBox, ValuesShowWholeHoweverNarrowTheBand) {
  // Names shorten and go before a value is cut: a count cut to another count
  // would read as a wrong value.
  struct Case {
    GridConfigDraft draft;
    int width;
    std::string row;
  };
  // The band is the width less 6. At 200 the strip keeps its 95 columns and starts (194 - 95) / 2
  // = 49 into the band. At 88 the largest 32-bit count costs the bleed knobs the word "bleed". At
  // 62 they are down to Left and Top. At 40 the names Rows and Cols are gone and the button is cut
  // to "Cre", yet 64 and STRONG are still complete.
  const std::vector<Case> cases = {
      {{"a.png", 21, 12, BleedLevel::Weak, BleedLevel::Off, GridKnob::Rows},
       200,
       std::string(52, ' ') +
           "Rows: 21   Cols: 12     Left/right bleed WEAK        Top/bottom bleed OFF        "
           "Create Grid"},
      {{"a.png", 4294967295u, 1000, BleedLevel::Strong, BleedLevel::Strong, GridKnob::Rows},
       88,
       "   Rows: 4294967295  Cols: 1000 Left/right STRONG Top/bottom STRONG    Create Grid"},
      {{"a.png", 64, 64, BleedLevel::Weak, BleedLevel::Off, GridKnob::Rows},
       62,
       "   Rows: 64  Cols: 64  Left WEAK  Top OFF     Create Grid"},
      {{"a.png", 64, 64, BleedLevel::Strong, BleedLevel::Strong, GridKnob::Rows},
       40,
       "   64  64 Le STRONG To STRONG   Cre"},
  };
  for (const Case& c : cases) {
    const term::Buffer screen = draw_box(c.draft, c.width, 13);
    SCOPED_TRACE(screen_dump(screen));
    EXPECT_EQ(inner_rows(screen).at(3), c.row);
  }
}
#pragma GCC diagnostic pop

TEST(GridConfigurationBox, TheBorderColourChangesOnlyTheBorder) {
  // Two boxes that differ only in the border argument are compared cell by cell, so a border
  // colour leaking into the content would be found at its exact place.
  const term::Buffer muted = draw_box(kDraft, 100, 16, Color::DarkGray);
  const term::Buffer bright = draw_box(kDraft, 100, 16, Color::Magenta);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 100; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const term::Cell& a = muted.at(x, y);
      const term::Cell& b = bright.at(x, y);
      EXPECT_EQ(a.symbol, b.symbol);
      // The title is 20 cells wide, columns 1 to 20 of the top row. It has the accent colour, so
      // it counts as content although it lies on the border line.
      const bool title = y == 0 && x >= 1 && x < 21;
      const bool border = (x == 0 || x == 99 || y == 0 || y == 15) && !title;
      if (border) {
        EXPECT_EQ(a.fg, Color::DarkGray);
        EXPECT_EQ(b.fg, Color::Magenta);
      } else {
        EXPECT_EQ(a, b);
      }
    }
  }
}

TEST(GridConfigurationBox, DrawsOverTheAreaWithoutClearingIt) {
  term::Buffer buffer(term::Rect{0, 0, 100, 16});
  // Row 13 is one of the two blank rows below the advice in a box 16 high, so nothing of the box
  // is written there apart from the border.
  for (int x = 0; x < 100; ++x) buffer.at(x, 13).symbol = 'x';
  term::Frame frame(buffer);
  draw_grid_configuration(frame, kDraft, buffer.area(), Color::Cyan, Color::DarkGray);
  // Columns 0 and 99 belong to the border, which leaves 98 cells to check. A caller that wants a
  // blank background has to clear the area before drawing.
  EXPECT_EQ(buffer.row_text(13, 1, 98), std::string(98, 'x')) << screen_dump(buffer);
}

}  // namespace
}  // namespace tallowick
