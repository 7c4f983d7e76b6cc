/*
 * Renders widgets into small in-memory buffers and compares the rows of text and the styles of
 * single cells. Text checks go through rows_of, which gives each row padded to the full width, so
 * blanks in the expected strings count as cells. Style checks go through look, which gives the
 * style a cell ends up with, because a widget lays several partial styles over each other. Areas
 * are chosen barely large enough, or too small, to show cutting, wrapping and overlap.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/block.h"
#include "term/clear.h"
#include "term/frame.h"
#include "term/paragraph.h"
#include "term/scrollbar.h"
#include "term/tabs.h"

namespace tallowick::term {
namespace {

// The full look a cell gets from `s` over the empty cell.
Style look(Style s) {
  // Starting from an empty cell fills in whatever the style leaves unset, as rendering does, so
  // the result can be compared with a drawn cell's style.
  Cell c;
  c.set_style(s);
  return c.style();
}

std::vector<std::string> rows_of(const Buffer& b) {
  std::vector<std::string> rows;
  for (int y = b.area().top(); y < b.area().bottom(); ++y) rows.push_back(b.row_text(y));
  return rows;
}

std::vector<std::string> render_paragraph(const Paragraph& p, int width, int height) {
  Buffer b(Rect{0, 0, width, height});
  // The frame is a temporary that draws into b, so the result is read from the buffer afterwards.
  Frame(b).render_widget(p, b.area());
  return rows_of(b);
}

// Centring rounds the left margin down. In 7 cells "ab" gets (7 - 2) / 2 = 2 blanks before it and
// 3 after, while "漢字" takes 4 cells and gets 1 before and 2 after. A line wider than the area
// starts at its first cell whatever its alignment.
TEST(Paragraph, AlignsAndCutsLinesWithoutWrapping) {
  struct Case {
    std::string name;
    Alignment alignment;
    std::string text;
    std::string row;
  };
  const std::vector<Case> cases = {
      {"left", Alignment::Left, "abc", "abc    "},
      {"centre, odd space to the right", Alignment::Center, "abc", "  abc  "},
      {"centre floor", Alignment::Center, "ab", "  ab   "},
      {"right", Alignment::Right, "abc", "    abc"},
      {"cut at the right edge", Alignment::Left, "abcdefghij", "abcdefg"},
      {"wide centred line from its first cell", Alignment::Center, "abcdefghij", "abcdefg"},
      {"wide right line from its first cell", Alignment::Right, "abcdefghij", "abcdefg"},
      {"wide characters", Alignment::Center, "漢字", " 漢字  "},
      {"a wide character that does not fit whole", Alignment::Left, "abcdef漢", "abcdef "},
      {"controls never reach a cell", Alignment::Left, "a\x1b[2Jb\r\n", "a[2Jb  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paragraph p(Line(c.text));
    EXPECT_EQ(render_paragraph(p.aligned(c.alignment), 7, 1), std::vector<std::string>{c.row});
  }
}

TEST(Paragraph, LineAlignmentOverridesTheParagraphs) {
  Paragraph p(std::vector<Line>{Line("ab"), Line("cd").aligned(Alignment::Right)});
  // Set after the lines were given, yet it moves just the first one, as the second has its own
  // alignment.
  p.aligned(Alignment::Center);
  EXPECT_EQ(render_paragraph(p, 6, 2), (std::vector<std::string>{"  ab  ", "    cd"}));
}

// Trimming matters for the blanks at a break. With "abc   def" at width 5, trimming drops all
// three and gives "def", while without it one is dropped and two stay, giving "  def". Blanks at
// the start of the text are kept in both modes, and a word longer than the width is split at cell
// boundaries that do not cut a wide character.
TEST(Paragraph, WordWrap) {
  struct Case {
    std::string name;
    Wrap wrap;
    int width;
    std::string text;
    std::vector<std::string> rows;
  };
  const Wrap T = Wrap::WithTrimming, N = Wrap::WithoutTrimming;
  const std::vector<Case> cases = {
      {"fits", T, 10, "one two", {"one two"}},
      {"break at a blank", T, 7, "one two three", {"one two", "three"}},
      {"exact fit", T, 3, "abc def", {"abc", "def"}},
      {"long word broken at the width", T, 4, "abcdefghij", {"abcd", "efgh", "ij"}},
      {"long word after a short one", T, 4, "ab abcdefg", {"ab", "abcd", "efg"}},
      {"run of blanks trimmed", T, 5, "abc   def", {"abc", "def"}},
      {"run of blanks, one dropped", N, 5, "abc   def", {"abc", "  def"}},
      {"single blank, either mode", N, 5, "abc def", {"abc", "def"}},
      {"leading blanks kept with trimming", T, 8, "  ab cd ef", {"  ab cd", "ef"}},
      {"leading blanks kept without", N, 8, "  ab cd ef", {"  ab cd", "ef"}},
      {"leading blanks longer than the width", T, 3, "     ab", {"   ", "  a", "b"}},
      {"blank line", T, 5, "", {""}},
      {"trailing blanks that fit", T, 6, "ab  ", {"ab  "}},
      {"trailing blanks past the width", N, 3, "ab    ", {"ab "}},
      {"wide characters", T, 5, "漢字 漢字漢字", {"漢字", "漢字", "漢字"}},
      {"wide word broken between characters", T, 5, "漢字漢字漢", {"漢字", "漢字", "漢"}},
      {"no-break space does not break", T, 4, "a\u00a0b c", {"a\u00a0b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paragraph p(Line(c.text));
    p.wrapped(c.wrap);
    // Six rows are more than any case needs, so unexpected extra rows are caught too.
    auto rows = render_paragraph(p, c.width, 6);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Rows past the expected list must be empty.
      std::string want = i < c.rows.size() ? c.rows[i] : "";
      // Rows are read back padded to the width; compare the visible part.
      while (rows[i].size() > want.size() && rows[i].back() == ' ') rows[i].pop_back();
      while (want.size() > rows[i].size() && want.back() == ' ') want.pop_back();
      EXPECT_EQ(rows[i], want) << "row " << i;
    }
  }
}

TEST(Paragraph, WrappedRowsAlignAndStopAtTheHeight) {
  Paragraph p(std::vector<Line>{Line("aa bb cc dd"), Line("never shown")});
  p.wrapped(Wrap::WithTrimming).aligned(Alignment::Center);
  // "aa bb" takes 5 of 6 cells, so the left margin is (6 - 5) / 2 = 0. Two wrapped rows fill the
  // height, and the second line has no room.
  EXPECT_EQ(render_paragraph(p, 6, 2), (std::vector<std::string>{"aa bb ", "cc dd "}));
}

TEST(Paragraph, StylesLayerBaseTextLineAndSpan) {
  // Four layers apply in turn: paragraph, text, line, span, with a later one replacing what it
  // sets. The first cell is therefore red from the span, blue from the line over the paragraph's
  // gray, and bold from the paragraph, which no later layer changes.
  Text text({Line({Span("a", fg(Color::Red)), Span("b")}, bg(Color::Blue))}, fg(Color::Green));
  Paragraph p(text);
  p.with_style(bg(Color::Gray).bold());
  Buffer b(Rect{0, 0, 3, 2});
  p.render(b.area(), b);
  EXPECT_EQ(b.at(0, 0).style(), look(fg(Color::Red).with_bg(Color::Blue).bold()));
  EXPECT_EQ(b.at(1, 0).style(), look(fg(Color::Green).with_bg(Color::Blue).bold()));
  // Cells without text keep the paragraph's and the text's base styles.
  EXPECT_EQ(b.at(2, 1).style(), look(fg(Color::Green).with_bg(Color::Gray).bold()));
}

TEST(Paragraph, DrawsOnlyInsideItsArea) {
  Buffer b(Rect{0, 0, 8, 4});
  Paragraph p(std::vector<Line>{Line("abcdefgh"), Line("ijklmnop"), Line("qrstuvwx")});
  // The area covers columns 2 to 4 and rows 1 to 2, so each line is cut to three cells and the
  // third line is left out.
  p.with_style(bg(Color::Red)).render(Rect{2, 1, 3, 2}, b);
  EXPECT_EQ(rows_of(b), (std::vector<std::string>{"        ", "  abc   ", "  ijk   ", "        "}));
  EXPECT_EQ(b.at(1, 1).bg, Color::Reset);
  EXPECT_EQ(b.at(4, 2).bg, Color::Red);
  EXPECT_EQ(b.at(5, 2).bg, Color::Reset);
}

TEST(Block, RoundedBordersAndTitle) {
  Buffer b(Rect{0, 0, 12, 4});
  // The first span is 11 cells wide but only 10 lie between the corners, so it loses its last
  // blank and the second span does not appear.
  Block block(Line({Span(" tallowick ", fg(Color::Cyan).bold()), Span(" v0.1.5 ")}));
  block.with_border_style(fg(Color::DarkGray)).with_style(fg(Color::White));
  block.render(b.area(), b);
  EXPECT_EQ(rows_of(b), (std::vector<std::string>{"╭ tallowick╮", "│          │", "│          │",
                                                  "╰──────────╯"}));
  EXPECT_EQ(b.at(0, 0).fg, Color::DarkGray);
  EXPECT_EQ(b.at(1, 0).style(), look(fg(Color::Cyan).bold()));
  EXPECT_EQ(b.at(3, 1).fg, Color::White);  // the base style reaches the inside
  EXPECT_EQ(Block::inner(b.area()), (Rect{1, 1, 10, 2}));
}

TEST(Block, TitleSpanWithoutColourShowsTheBorderColour) {
  Buffer b(Rect{0, 0, 20, 3});
  Block block(Line({Span(" A ", fg(Color::Cyan)), Span(" v0.1.5 ", fg(Color::DarkGray))}));
  block.with_style(fg(Color::White));
  block.render(b.area(), b);
  EXPECT_EQ(b.row_text(0), "╭ A  v0.1.5 ───────╮");
  // Without a border style, the border takes the block's base style.
  EXPECT_EQ(b.at(0, 0).fg, Color::White);
  // The first span fills columns 1 to 3, so column 4 is the first cell of the second.
  EXPECT_EQ(b.at(4, 0).fg, Color::DarkGray);

  Buffer c(Rect{0, 0, 6, 3});
  Block(Line(" x ")).with_border_style(fg(Color::Yellow)).render(c.area(), c);
  // The title lies over the border cells and sets no colour, so it keeps the border's yellow.
  EXPECT_EQ(c.at(2, 0).fg, Color::Yellow);
}

// In one row the bottom corners replace the top ones, and in a single cell the bottom right corner
// is what remains. The title gets the cells between the corners, so one letter fits in a width of
// 3 and none in a width of 2.
TEST(Block, TinyAreas) {
  struct Case {
    Rect area;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {{0, 0, 2, 2}, {"╭╮", "╰╯"}},
      {{0, 0, 3, 1}, {"╰t╯"}},  // a one-row box is its top border too
      {{0, 0, 1, 1}, {"╯"}},
  };
  for (const Case& c : cases) {
    Buffer b(c.area);
    Block(Line("title")).render(c.area, b);
    EXPECT_EQ(rows_of(b), c.rows);
  }
}

TEST(Tabs, HighlightCoversOnlyTheSelectedTitle) {
  Buffer b(Rect{0, 0, 24, 3});
  Tabs tabs({Line(" 1 Home ", fg(Color::White)), Line(" 2 Glyphs ", fg(Color::Cyan).bold())});
  tabs.select(0)
      .with_style(fg(Color::White))
      .with_highlight_style(fg(Color::Black).with_bg(Color::Cyan).bold())
      .with_block(Block(Line(" tw ", fg(Color::Cyan))));
  tabs.render(b.area(), b);
  // Each title has one padding cell on either side, and no divider cell shows by default. Past the
  // border and padding, the first title fills columns 2 to 9, its padding is 10, and the second
  // title's padding is 11, so that title starts at 12.
  EXPECT_EQ(b.row_text(1), "│  1 Home    2 Glyphs  │");
  EXPECT_EQ(b.at(1, 1).bg, Color::Reset);  // padding before the title
  for (int x = 2; x < 10; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(b.at(x, 1).style(), look(fg(Color::Black).with_bg(Color::Cyan).bold()));
  }
  EXPECT_EQ(b.at(10, 1).style(), look(fg(Color::White)));  // padding after it
  EXPECT_EQ(b.at(12, 1).style(), look(fg(Color::Cyan).bold()));
  EXPECT_EQ(b.at(0, 0).fg, Color::White);  // the border shows the base style
}

TEST(Tabs, DividerAndCut) {
  Buffer b(Rect{0, 0, 10, 1});
  Tabs tabs({Line("ab"), Line("cd"), Line("ef")});
  tabs.with_divider("|").render(b.area(), b);
  // Each tab takes 1 + 2 + 1 cells plus the divider, so two tabs fill the 10 cells and the third
  // is cut.
  EXPECT_EQ(b.row_text(0), " ab | cd |");
}

TEST(Clear, ResetsCellsAndCutWideCharacters) {
  Buffer b(Rect{0, 0, 6, 1});
  b.set_string(0, 0, "漢字漢", bg(Color::Red));
  // Columns 1 to 4 are cleared, which cuts the first and last wide characters in half. The halves
  // left outside, at 0 and 5, must become blanks, but column 0 keeps its red background since it
  // lies outside the cleared area.
  Clear().render(Rect{1, 0, 4, 1}, b);
  EXPECT_EQ(b.row_text(0), "      ");
  EXPECT_EQ(b.at(0, 0).bg, Color::Red);
  EXPECT_EQ(b.at(1, 0), Cell{});
  EXPECT_FALSE(b.at(5, 0).is_continuation());
}

TEST(Scrollbar, ThumbRowsAndTrack) {
  // The arguments are the height, the first thumb row and the thumb length, so 5, 1, 2 puts the
  // thumb on rows 1 and 2.
  auto lines = scrollbar_lines(5, 1, 2, Color::Cyan);
  // An assertion, because the loop below indexes five lines.
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    bool thumb = i == 1 || i == 2;
    EXPECT_EQ(lines[i], Line(Span(thumb ? "█" : "│", fg(thumb ? Color::Cyan : Color::DarkGray))));
  }
  EXPECT_TRUE(scrollbar_lines(0, 0, 3, Color::Cyan).empty());
  for (const Line& l : scrollbar_lines(3, 0, 0, Color::Cyan)) EXPECT_EQ(l.spans[0].content, "│");
  // A thumb starting at row 2 with length 5 runs past a height of 3, and the last row still shows
  // it.
  EXPECT_EQ(scrollbar_lines(3, 2, 5, Color::Cyan)[2].spans[0].content, "█");
}

}  // namespace
}  // namespace tallowick::term
