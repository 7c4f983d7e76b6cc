/*
 * Checks the text helpers of the renderer against exact expected strings. Terminal detection reads
 * the process environment, so its loop resets the variables before a case sets its own; the other
 * helpers get their input as arguments. The knob tests belong together: knob_cell_widths shares
 * the columns of a row out among its cells, and knob_line fits one knob's text into the width of
 * its cell.
 */
#include "tui/render/helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace tallowick {
namespace {

using testing::ScopedEnv;

TEST(SourceFileName, TakesTheLastComponentOfEitherSeparator) {
  struct Case {
    std::string key;
    std::string expected;
  } cases[] = {
      {"frames/walk/0001.png", "0001.png"},
      {"logo.png", "logo.png"},
      {"", ""},
      {"art\\icons\\star.svg", "star.svg"},
      {"mixed/dir\\a b.png", "a b.png"},
      {"folder/", "folder"},
      {"a/./", "a"},
      {"up/..", "up/.."},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(source_file_name(c.key), c.expected);
  }
}

// Ghostty's resource variable wins over a TERM_PROGRAM that names WezTerm, and WEZTERM_PANE wins
// over TERM. KITTY_PID and ALACRITTY_SOCKET count even when set to nothing. TERM_PROGRAM matches
// in capitals too, but not with a stray byte that is not UTF-8, and TERM=alacritty alone decides
// nothing.
TEST(DetectTerminalName, FollowsTheOrderOfTheVariables) {
  const char* kVars[] = {"TERM_PROGRAM",     "TERM",         "GHOSTTY_RESOURCES_DIR",
                         "ALACRITTY_SOCKET", "WEZTERM_PANE", "KITTY_PID"};
  struct Case {
    std::vector<std::pair<std::string, std::string>> set;
    std::optional<std::string> expected;
  } cases[] = {
      {{{"TERM", "xterm-ghostty"}}, "Ghostty"},
      {{{"TERM", "xterm-kitty"}}, "Kitty"},
      {{{"TERM", "alacritty"}}, std::nullopt},
      {{{"TERM_PROGRAM", "WezTerm"}}, "WezTerm"},
      {{{"TERM_PROGRAM", "WezTerm"}, {"GHOSTTY_RESOURCES_DIR", "/x"}}, "Ghostty"},
      {{{"KITTY_PID", ""}}, "Kitty"},
      {{{"TERM_PROGRAM", "ALACRITTY"}, {"KITTY_PID", "1"}}, "Alacritty"},
      {{{"ALACRITTY_SOCKET", ""}, {"WEZTERM_PANE", "0"}}, "Alacritty"},
      {{{"WEZTERM_PANE", "3"}, {"TERM", "xterm-kitty"}}, "WezTerm"},
      {{{"TERM_PROGRAM", "ghostty\xff"}}, std::nullopt},
      {{{"TERM_PROGRAM", "Apple_Terminal"}, {"TERM", "xterm-256color"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& [name, value] : c.set) trace += name + "=" + value + " ";
    SCOPED_TRACE(trace);
    std::vector<std::unique_ptr<ScopedEnv>> env;
    // Clearing comes first: the terminal that runs the tests may set some of these itself, and
    // clearing later would wipe the case's own values.
    for (const char* name : kVars) env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    for (const auto& [name, value] : c.set) env.push_back(std::make_unique<ScopedEnv>(name, value));
    EXPECT_EQ(detect_terminal_name(), c.expected);
  }
}

// Further digits are dropped, not rounded, so 1999 gives 1.9k, and there is no unit above k.
// UINT64_MAX ends in 551615 and must give 551.6k, which takes integer arithmetic, as a double
// cannot hold all 20 digits.
TEST(CompactCount, CutsToOneDecimalOfThousands) {
  struct Case {
    std::uint64_t n;
    std::string expected;
  } cases[] = {
      {0, "0"},       {999, "999"},     {1000, "1.0k"},       {1099, "1.0k"},
      {1999, "1.9k"}, {12345, "12.3k"}, {1234567, "1234.5k"}, {UINT64_MAX, "18446744073709551.6k"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(compact_count(c.n), c.expected);
  }
}

TEST(DashedRule, RepeatsTwoRulesAndTwoSpaces) {
  EXPECT_EQ(dashed_rule(24), "──  ──  ──  ──  ──  ──  ");
  EXPECT_EQ(dashed_rule(6), "──  ──");
  EXPECT_EQ(dashed_rule(1), "─");
  EXPECT_EQ(dashed_rule(0), "");
}

TEST(CenterText, PadsToTheWidthWithTheOddSpaceOnTheRight) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string expected;
  } cases[] = {
      {"DRAG/PASTE MEDIA", 24, "    DRAG/PASTE MEDIA    "},
      {"abc", 6, " abc  "},
      {"abcdef", 4, "abcd"},
      {"\u00e9", 3, " \u00e9 "},
      {"日本語", 2, "日本"},
      {"abc", 0, ""},
      {"", 3, "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.width));
    EXPECT_EQ(center_text(c.text, c.width), c.expected);
  }
}

// A width of 0 works as 1. Empty text gives no line at all, while a lone line break gives two
// empty ones. A carriage return does not break the line and takes up a place like other
// characters.
TEST(WrapTextByChars, CutsEveryLineIntoChunks) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    std::size_t width;
    Lines expected;
  } cases[] = {
      {"abcdef", 4, {"abcd", "ef"}},
      {"ab\n\ncd", 5, {"ab", "", "cd"}},
      {"ab\n", 5, {"ab", ""}},
      {"", 5, {}},
      {"abc", 0, {"a", "b", "c"}},
      {"a\rb", 2, {"a\r", "b"}},
      {"\U000F0001\U000F0002\U000F0003", 2, {"\U000F0001\U000F0002", "\U000F0003"}},
      {"\n", 3, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.width));
    EXPECT_EQ(wrap_text_by_chars(c.text, c.width), c.expected);
  }
}

TEST(TaskSpinner, InstallAndUninstallTurnOppositeWays) {
  const char* forward[] = {"-", "\\", "|", "/"};
  const char* backward[] = {"/", "|", "\\", "-"};
  // Eight phases are two full turns, so the step from the last frame back to the first is covered.
  for (std::uint32_t phase = 0; phase < 8; ++phase) {
    SCOPED_TRACE(phase);
    EXPECT_EQ(task_spinner_frame(phase), forward[phase % 4]);
    EXPECT_EQ(reverse_task_spinner_frame(phase), backward[phase % 4]);
  }
}

// The text of a knob's line, its spans joined.
std::string knob_text(const KnobText& knob, int width) {
  std::string text;
  for (const term::Span& span : knob_line(knob, width, term::Style{}).spans) text += span.content;
  return text;
}

TEST(KnobLine, NamesGiveWayBeforeValuesWhichAreNeverCut) {
  const KnobText rows{"Rows", ": ", "21", std::nullopt};
  const KnobText bleed{"Left/right bleed", " ", "STRONG", term::Color::Yellow};
  const KnobText button{"Create Grid", "", "", std::nullopt};
  struct Case {
    // Refers to the knobs declared above, which must outlive the table.
    const KnobText& knob;
    int width;
    std::string text;
  };
  // " Rows: 21 " takes 10 columns, so at 9 the blanks go, and at 8 just seven columns may be used,
  // which leaves "Row: 21". A bare value may fill its cell; if even that does not fit, an ellipsis
  // replaces it. The button has no value, so it ends up empty instead.
  const std::vector<Case> cases = {
      {rows, 11, " Rows: 21 "},
      {rows, 10, " Rows: 21 "},
      // Without its blanks a text keeps one column apart from the next knob.
      {rows, 9, "Rows: 21"},
      {rows, 8, "Row: 21"},
      {rows, 6, "R: 21"},
      {rows, 5, " 21 "},
      {rows, 3, "21"},
      {rows, 2, "21"},
      {rows, 1, "…"},
      {rows, 0, ""},
      // Names give up whole words first.
      {bleed, 25, " Left/right bleed STRONG "},
      {bleed, 24, "Left/right bleed STRONG"},
      {bleed, 23, "Left/right STRONG"},
      {bleed, 18, "Left/right STRONG"},
      {bleed, 17, "Left STRONG"},
      {bleed, 12, "Left STRONG"},
      {bleed, 11, "Lef STRONG"},
      {bleed, 9, "L STRONG"},
      {bleed, 8, " STRONG "},
      {bleed, 6, "STRONG"},
      {bleed, 5, "…"},
      {button, 13, " Create Grid "},
      {button, 12, "Create Grid"},
      {button, 11, "Create"},
      {button, 6, "Creat"},
      {button, 2, "C"},
      {button, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knob.name + " in " + std::to_string(c.width));
    EXPECT_EQ(knob_text(c.knob, c.width), c.text);
  }
  // The value keeps its colour on the knob's background.
  const term::Style style = term::fg(term::Color::White).with_bg(term::Color::DarkGray).bold();
  const term::Line line = knob_line(bleed, 12, style);
  // The separator shares the name's span. The third span has no text here, since the table gives
  // "Left STRONG" for this width.
  ASSERT_EQ(line.spans.size(), 3u);
  EXPECT_EQ(line.spans[0], term::Span("Left ", style));
  EXPECT_EQ(line.spans[1], term::Span("STRONG", style.with_fg(term::Color::Yellow)));
}

TEST(KnobCellWidths, TheLayoutWhenItFitsElseTheLongestNamesGiveWay) {
  const KnobText rows{"Rows", ": ", "21", std::nullopt};
  const KnobText cols{"Cols", ": ", "4294967295", std::nullopt};
  const KnobText bleed{"Left/right bleed", " ", "STRONG", std::nullopt};
  const KnobText button{"Create Grid", "", "", std::nullopt};
  // Cols needs 18 columns with its blanks, more than the 11 given here, so the row asks for 11 +
  // 18 + 28 + 2 + 15 = 74. Columns beyond that stay unused.
  const std::vector<KnobCell> row = {knob_cell(rows, 11), knob_cell(cols, 11), knob_cell(bleed, 28),
                                     knob_gap(2), knob_cell(button, 15)};
  struct Case {
    int total;
    std::vector<int> widths;
  };
  // At 70 the whole texts and the gap take 10 + 18 + 25 + 2 + 13 = 68. The two columns left go to
  // the bleed and button cells, 3 and 2 short of their layout widths, and not to Rows, 1 short. At
  // 24 the gap is gone, the three values have one spare column each, and the button gets the last
  // 3.
  const std::vector<Case> cases = {
      // Everything the layout asks for (Cols asks for its whole text, 18).
      {74, {11, 18, 28, 2, 15}},
      {100, {11, 18, 28, 2, 15}},
      // Whole texts; the 2 columns left go towards the layout.
      {70, {10, 18, 26, 2, 14}},
      // The text with the most around its value gives up a part first.
      {60, {10, 18, 18, 2, 12}},
      {40, {7, 15, 11, 2, 5}},
      // Down to the values with a blank, then without.
      {24, {3, 11, 7, 0, 3}},
      {20, {2, 11, 7, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    const std::vector<int> widths = knob_cell_widths(c.total, row);
    EXPECT_EQ(widths, c.widths);
    int sum = 0;
    for (int width : widths) sum += width;
    EXPECT_LE(sum, std::max(c.total, 74));
  }
  // Every value shows whole in its cell.
  for (int total = 23; total <= 80; ++total) {
    SCOPED_TRACE(total);
    const std::vector<int> widths = knob_cell_widths(total, row);
    // A search, not a comparison, because names and blanks come and go with the width. Cells 3 and
    // 4, the gap and the button, have no value to look for.
    EXPECT_NE(knob_text(rows, widths[0]).find("21"), std::string::npos);
    EXPECT_NE(knob_text(cols, widths[1]).find("4294967295"), std::string::npos);
    EXPECT_NE(knob_text(bleed, widths[2]).find("STRONG"), std::string::npos);
  }
}

}  // namespace
}  // namespace tallowick
