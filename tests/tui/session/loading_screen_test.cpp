/*
 * Draws the loading screen into off-screen buffers and compares the cells, with no terminal and no
 * real time. Tick and elapsed time are plain arguments, so the spinner step and the one-second
 * text switch can be checked exactly. Most cases start from an empty buffer made by draw_loading;
 * the last one fills its own first, to see which cells the drawing leaves alone.
 */
#include "tui/session/loading_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/screen_text.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using term::Color;
using term::Modifier;
using testing::CellsHaveLook;
using testing::Look;
using testing::screen_dump;
using testing::screen_rows;

term::Buffer draw_loading(int width, int height, std::uint64_t tick,
                          std::chrono::steady_clock::duration elapsed) {
  term::Buffer buffer(term::Rect{0, 0, width, height});
  term::Frame frame(buffer);
  draw_loading_screen(frame, tick, elapsed);
  return buffer;
}

// Repeats a whole UTF-8 string: a border character takes three bytes, so the fill constructor of
// std::string cannot build these rows.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// An odd spare cell goes to the right: "tallowick" in 52 leaves 43, so 21 before and 22 after. The
// text must be ASCII, since size() counts bytes, and no longer than the width, or the pad turns
// negative.
std::string centred(const std::string& text, int width) {
  int pad = width - static_cast<int>(text.size());
  return std::string(pad / 2, ' ') + text + std::string(pad - pad / 2, ' ');
}

TEST(LoadingScreen, CentresItsBoxAndSwitchesTextAfterOneSecond) {
  struct Case {
    std::uint64_t tick;
    std::chrono::steady_clock::duration elapsed;
    std::string third_line;
  } cases[] = {
      {0, 0ms, "| Loading..."},
      {1, 999ms, "/ Loading..."},
      {2, 1s, "- Loading projects, installed fonts, and glyphs..."},
      {3, 5s, "\\ Loading projects, installed fonts, and glyphs..."},
      {4, 1500ms, "| Loading projects, installed fonts, and glyphs..."},
  };
  // The spinner has four steps, so tick 4 shows the first one again. The text depends on the
  // elapsed time alone and has changed at exactly 1 s.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.third_line);
    term::Buffer screen = draw_loading(80, 24, c.tick, c.elapsed);
    std::vector<std::string> rows = screen_rows(screen);
    // 54 × 7 at column (80 - 54) / 2 = 13 and row (24 - 7) / 2 = 8.
    const std::string margin(13, ' ');
    const std::string blank = margin + "│" + std::string(52, ' ') + "│" + margin;
    std::vector<std::string> expected(24, std::string(80, ' '));
    expected[8] = margin + "╭" + repeat("─", 52) + "╮" + margin;
    expected[9] = margin + "│" + centred("tallowick", 52) + "│" + margin;
    expected[10] = blank;
    expected[11] = margin + "│" + centred(c.third_line, 52) + "│" + margin;
    expected[12] = blank;
    expected[13] = blank;
    expected[14] = margin + "╰" + repeat("─", 52) + "╯" + margin;
    EXPECT_EQ(rows, expected) << screen_dump(screen);
    EXPECT_TRUE(testing::TextHasLook(screen, "tallowick", Look{Color::Yellow, {}, Modifier::BOLD}));
    EXPECT_TRUE(CellsHaveLook(screen, {13, 8}, 54, Look{Color::Reset, Color::Reset, {}}));
  }
}

TEST(LoadingScreen, ShrinksTheBoxToASmallTerminal) {
  term::Buffer screen = draw_loading(30, 5, 0, 2s);
  EXPECT_EQ(screen_rows(screen), (std::vector<std::string>{
                                     "╭" + repeat("─", 28) + "╮",
                                     "│" + centred("tallowick", 28) + "│",
                                     "│" + std::string(28, ' ') + "│",
                                     // Wider than the box: drawn from its first cell, cut.
                                     "│| Loading projects, installe│",
                                     "╰" + repeat("─", 28) + "╯",
                                 }))
      << screen_dump(screen);

  // Only one dimension small: the box keeps the other.
  screen = draw_loading(60, 4, 0, 0s);
  // (60 - 54) / 2 leaves 3 columns on each side, while the height is cut from 7 rows to 4.
  EXPECT_EQ(screen_rows(screen)[0], "   ╭" + repeat("─", 52) + "╮   ");
  EXPECT_EQ(screen_rows(screen)[3], "   ╰" + repeat("─", 52) + "╯   ");

  for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {2, 1}, {54, 7}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    EXPECT_EQ(draw_loading(w, h, 7, 3s).area().area(), w * h);
  }
}

TEST(LoadingScreen, ClearsOnlyItsBox) {
  term::Buffer buffer(term::Rect{0, 0, 60, 9});
  for (term::Cell& cell : const_cast<std::vector<term::Cell>&>(buffer.content())) {
    cell.symbol = 'x';
    cell.bg = Color::Blue;
  }
  term::Frame frame(buffer);
  draw_loading_screen(frame, 0, 0s);
  EXPECT_EQ(buffer.row_text(0), std::string(60, 'x'));
  // The box covers rows 1 to 7 and columns 3 to 56; row 3 is the blank one under its title.
  EXPECT_EQ(buffer.row_text(3), "xxx│" + std::string(52, ' ') + "│xxx");
  EXPECT_TRUE(CellsHaveLook(buffer, {4, 3}, 52, Look{Color::Reset, Color::Reset, {}}));
}

}  // namespace
}  // namespace tallowick
