/*
 * Checks how styles combine and how Buffer lays text into a grid of cells, where a wide character
 * takes two. The tests draw into small buffers and read the result back as row text or single
 * cells.
 */
#include "term/buffer.h"

#include <gtest/gtest.h>

#include "term/frame.h"

namespace tallowick::term {
namespace {

TEST(Style, PatchKeepsWhatTheTopLeavesUnset) {
  Style base = fg(Color::White).with_bg(Color::Blue).with_modifier(Modifier::BOLD);
  Style top = fg(Color::Cyan).without_modifier(Modifier::BOLD);
  Style patched = base.patch(top);
  EXPECT_EQ(patched.fg, Color::Cyan);
  EXPECT_EQ(patched.bg, Color::Blue);
  // The removal cancels the bold of the base and is also kept in sub_modifier, so the patched
  // style can still clear bold from a cell.
  EXPECT_EQ(patched.add_modifier, Modifier::NONE);
  EXPECT_EQ(patched.sub_modifier, Modifier::BOLD);

  Cell cell;
  cell.set_style(fg(Color::Red).with_bg(Color::Rgb(40, 44, 52)).bold());
  cell.set_style(Style().with_modifier(Modifier::DIM));
  EXPECT_EQ(cell.fg, Color::Red);
  EXPECT_EQ(cell.bg, Color::Rgb(40, 44, 52));
  EXPECT_EQ(cell.modifier, Modifier::BOLD | Modifier::DIM);
  // Reset is a colour that replaces red, unlike the unset foreground of the style before, which
  // left red alone.
  cell.set_style(fg(Color::Reset).without_modifier(Modifier::BOLD));
  EXPECT_EQ(cell.fg, Color::Reset);
  EXPECT_EQ(cell.modifier, Modifier::DIM);
}

TEST(Buffer, EmptyCellIsASpaceWithDefaultColours) {
  Buffer b(Rect{2, 1, 3, 2});
  // The area covers columns 2 to 4 and rows 1 to 2, and positions are absolute, so (4, 2) is its
  // last cell.
  EXPECT_EQ(b.at(4, 2), (Cell{" ", Color::Reset, Color::Reset, Modifier::NONE}));
  EXPECT_EQ(b.row_text(1), "   ");
}

TEST(Buffer, SetStringClipsAndKeepsWideCharactersWhole) {
  struct Case {
    int x;
    std::string text;
    int max_width;
    std::string row;
    int end;
  };
  // `end` is the column after the last one written: three letters from column 2 end at 5, and a
  // width of 0 returns the start. Control characters take no cell, and a combining accent shares
  // that of its letter.
  const std::vector<Case> cases = {
      {0, "abcdefgh", 99, "abcdef", 6},
      {2, "abcdefgh", 3, "  abc ", 5},
      {0, "漢字漢字", 99, "漢字漢", 6},
      {1, "漢字漢字", 99, " 漢字 ", 5},  // the third does not fit whole
      {0,
       "a\tb\x1b"
       "c",
       99, "abc   ", 3},
      {0, "e\u0301x", 99, "e\u0301x    ", 2},
      {4, "ab", 0, "      ", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Buffer b(Rect{0, 0, 6, 1});
    EXPECT_EQ(b.set_stringn(c.x, 0, c.text, c.max_width, {}), c.end);
    EXPECT_EQ(b.row_text(0), c.row);
  }
}

TEST(Buffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  Buffer b(Rect{0, 0, 6, 1});
  b.set_string(0, 0, "漢字漢", {});
  b.set_string(1, 0, "x", {});  // right half of the first
  b.set_string(2, 0, "y", {});  // left half of the second
  // The characters start in columns 0, 2 and 4. Writing x in 1 blanks 0, and y in 2 blanks 3.
  EXPECT_EQ(b.row_text(0), " xy 漢");
  b.set_string(3, 0, "字", {});  // over a blank and the left half of the third
  EXPECT_EQ(b.row_text(0), " xy字 ");
  EXPECT_FALSE(b.at(5, 0).is_continuation());
}

TEST(Buffer, SetLineLaysEachSpanOverTheLineStyle) {
  Buffer b(Rect{0, 0, 8, 1});
  Line line({Span("ab", fg(Color::Red)), Span("cd")}, bg(Color::Blue));
  // A width of 3 leaves room for "ab" and "c", so drawing ends at column 1 + 3 = 4, which keeps
  // its default background.
  EXPECT_EQ(b.set_line(1, 0, line, 3), 4);
  EXPECT_EQ(b.row_text(0), " abc    ");
  EXPECT_EQ(b.at(1, 0).fg, Color::Red);
  EXPECT_EQ(b.at(1, 0).bg, Color::Blue);
  EXPECT_EQ(b.at(3, 0).fg, Color::Reset);
  EXPECT_EQ(b.at(3, 0).bg, Color::Blue);
  EXPECT_EQ(b.at(4, 0).bg, Color::Reset);
}

TEST(Buffer, SetStyleIsClippedToTheArea) {
  Buffer b(Rect{0, 0, 3, 2});
  // The rectangle runs far past the 3 by 2 buffer; only cell (2, 1) lies in both.
  b.set_style(Rect{2, 1, 5, 5}, bg(Color::Red));
  EXPECT_EQ(b.at(2, 1).bg, Color::Red);
  EXPECT_EQ(b.at(1, 1).bg, Color::Reset);
  EXPECT_EQ(b.at(2, 0).bg, Color::Reset);
}

}  // namespace
}  // namespace tallowick::term
