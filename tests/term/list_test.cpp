/*
 * Draws lists into small in-memory buffers and compares the text and cell styles with what a
 * terminal should show. The ListState passed to render is both input and output: rendering clamps
 * its selection to the items and moves its offset so that the selected row is visible. The tests
 * therefore check the state after drawing as well as the rows.
 */
#include "term/list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tallowick::term {
namespace {

std::vector<std::string> rows_of(const Buffer& b) {
  std::vector<std::string> rows;
  for (int y = b.area().top(); y < b.area().bottom(); ++y) rows.push_back(b.row_text(y));
  return rows;
}

// Labels count from 1 while selections count from 0, so selecting index 1 highlights "item 2". The
// symbol is three cells wide, which sets the gutter that the other rows leave blank.
List numbered(int count) {
  std::vector<Line> items;
  for (int i = 1; i <= count; ++i) items.emplace_back("item " + std::to_string(i));
  return List(std::move(items))
      .with_highlight_symbol(" ‣ ")
      .with_highlight_style(fg(Color::Black).with_bg(Color::Yellow).bold());
}

TEST(List, WindowFollowsTheSelection) {
  struct Case {
    const char* name;
    std::optional<std::size_t> selected;
    std::size_t offset;
    std::optional<std::size_t> selected_after;
    std::size_t offset_after;
    std::vector<std::string> rows;
  };
  // The window has three rows and moves only as far as needed. Selecting 4 from offset 0 gives 4 -
  // 3 + 1 = 2; selecting 1 from offset 3 gives 1. A selection of 99 is first brought down to 5,
  // the last of six items, and then gives offset 3.
  const std::vector<Case> cases = {
      {"no selection: no gutter",
       std::nullopt,
       0,
       std::nullopt,
       0,
       {"item 1    ", "item 2    ", "item 3    "}},
      {"selection in the window", 1, 0, 1, 0, {"   item 1 ", " ‣ item 2 ", "   item 3 "}},
      {"below the window: it becomes the last row",
       4,
       0,
       4,
       2,
       {"   item 3 ", "   item 4 ", " ‣ item 5 "}},
      {"above the window: it becomes the first row",
       1,
       3,
       1,
       1,
       {" ‣ item 2 ", "   item 3 ", "   item 4 "}},
      {"past the end: the last item", 99, 0, 5, 3, {"   item 4 ", "   item 5 ", " ‣ item 6 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buffer(Rect{0, 0, 10, 3});
    ListState state{c.selected, c.offset};
    // Rendering writes to `state`, so each case builds its own.
    numbered(6).render(buffer.area(), buffer, state);
    EXPECT_EQ(state.selected, c.selected_after);
    EXPECT_EQ(state.offset, c.offset_after);
    EXPECT_EQ(rows_of(buffer), c.rows);
  }
}

TEST(List, HighlightCoversTheWholeSelectedRowInsideTheBlock) {
  Buffer buffer(Rect{0, 0, 12, 4});
  ListState state{0, 0};
  List list = numbered(3).with_block(Block(Line("L")));
  // This item brings its own red, so the checks below prove that the highlight wins over the style
  // of the item's text.
  list.items[0] = Line(Span("item 1", fg(Color::Red)));
  list.render(buffer.area(), buffer, state);
  EXPECT_EQ(rows_of(buffer), (std::vector<std::string>{"╭L─────────╮", "│ ‣ item 1 │",
                                                       "│   item 2 │", "╰──────────╯"}));
  // Columns 1 to 10 are the inside of the 12-cell block. They take in the symbol and the blank
  // cell after the text, and leave out the border.
  for (int x = 1; x < 11; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(buffer.at(x, 1).fg, Color::Black);
    EXPECT_EQ(buffer.at(x, 1).bg, Color::Yellow);
    EXPECT_EQ(buffer.at(x, 1).modifier, Modifier::BOLD);
    EXPECT_EQ(buffer.at(x, 2).bg, Color::Reset);
  }
}

TEST(List, NothingToShow) {
  Buffer buffer(Rect{0, 0, 6, 2});
  ListState state{3, 2};
  List(std::vector<Line>{}).with_highlight_symbol(">").render(buffer.area(), buffer, state);
  // With no items there is nothing a selection could point to, so it is cleared and no symbol or
  // gutter is drawn.
  EXPECT_EQ(state.selected, std::nullopt);
  EXPECT_EQ(rows_of(buffer), (std::vector<std::string>{"      ", "      "}));
  ListState zero{0, 0};
  numbered(2).render(Rect{0, 0, 0, 0}, buffer, zero);  // an empty area draws nothing
  EXPECT_EQ(rows_of(buffer), (std::vector<std::string>{"      ", "      "}));
}

}  // namespace
}  // namespace tallowick::term
