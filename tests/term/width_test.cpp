#include "term/width.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowick::term {
namespace {

TEST(Width, DisplayWidthOfText) {
  struct Case {
    std::string text;
    int width;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"漢字", 4},                  // East Asian Wide
      {"ＡＢ", 4},                  // Fullwidth
      {"e\u0301", 1},               // a combining mark joins its letter
      {"\U000F0000\U0010FFFD", 2},  // private-use glyphs take one cell each
      {"\uE000", 1},
      {"─│╭", 3},
      {"a\tb\x1b[31m\x7f\u0085c", 7},  // controls dropped: "ab[31mc"
      {"\xff"
       "a",
       2},  // a stray byte reads as U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_width(c.text), c.width);
  }
}

TEST(Width, GraphemesDropControlsAndJoinMarks) {
  EXPECT_EQ(graphemes("ae\u0301\r\n漢\x01"),
            (std::vector<Grapheme>{{"a", 1}, {"e\u0301", 1}, {"漢", 2}}));
  EXPECT_EQ(graphemes("\u0301x"), (std::vector<Grapheme>{{"\u0301", 0}, {"x", 1}}));
  EXPECT_EQ(graphemes("\xc3"), (std::vector<Grapheme>{{"\uFFFD", 1}}));
  EXPECT_EQ(graphemes("\u009b31m"), (std::vector<Grapheme>{{"3", 1}, {"1", 1}, {"m", 1}}));
}

}  // namespace
}  // namespace tallowick::term
