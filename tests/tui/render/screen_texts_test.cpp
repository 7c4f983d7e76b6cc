/*
 * Checks the text helpers of the terminal interface against exact results: terminal naming, number
 * shortening, rules, centring, wrapping, status fitting and spinner frames. Apart from the rule
 * test, each test loops over its inputs and marks the current one with SCOPED_TRACE, so a failure
 * tells which input it came from. Terminal detection reads the environment, so its test prepares
 * the variables anew for each case.
 */
#include "tui/render/screen_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_home.h"

namespace tallowick {
namespace {

using testing::ScopedEnv;

TEST(DetectTerminalName, FollowsTheOrderOfTheVariables) {
  const char* kVars[] = {"TERM_PROGRAM",     "TERM",         "GHOSTTY_RESOURCES_DIR",
                         "ALACRITTY_SOCKET", "WEZTERM_PANE", "KITTY_PID"};
  // For KITTY_PID and ALACRITTY_SOCKET being set is enough, even to an empty value.
  // GHOSTTY_RESOURCES_DIR wins over TERM_PROGRAM=WezTerm, and WEZTERM_PANE over TERM=xterm-kitty.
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
    // All six are unset before the case sets its own, or the terminal running the tests could
    // decide the answer.
    for (const char* name : kVars) env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    for (const auto& [name, value] : c.set) env.push_back(std::make_unique<ScopedEnv>(name, value));
    EXPECT_EQ(detect_terminal_name(), c.expected);
  }
}

// The tenth is cut, not rounded: 1999 gives 1.9k. At UINT64_MAX, adding anything first in order to
// round would overflow.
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

// The pattern is four cells long and is cut at the width: 24 holds six repeats, 6 ends after the
// second pair.
TEST(DashedRule, RepeatsTwoRulesAndTwoSpaces) {
  EXPECT_EQ(dashed_rule(24), "──  ──  ──  ──  ──  ──  ");
  EXPECT_EQ(dashed_rule(6), "──  ──");
  EXPECT_EQ(dashed_rule(1), "─");
  EXPECT_EQ(dashed_rule(0), "");
}

// Width counts characters, not bytes or cells: the two-byte é is padded as one, and 日本 fills a
// width of 2. For "abc" in 6 the padding of 3 splits into 1 left and 2 right.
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

// A newline at the end opens one more, empty line, while empty text gives no line at all. Width 0
// works like 1, and "\r" is an ordinary character that takes a place in its chunk.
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

// In a room of 43 the last clause takes 31 cells and the mark one, which leaves 11 for the start.
// In 80 the 79 cells beside the mark split into 39 and 40, and since 40 is more than 31 the ending
// reaches back before the last clause.
TEST(FitStatusText, GivesWayInTheMiddleAndKeepsTheEnding) {
  const std::string replaced =
      "project folder /w/alpha was deleted or replaced since this session opened it; nothing "
      "was written; showing the project there now";
  struct Case {
    const char* what;
    std::string text;
    int room;
    std::string fitted;
  } cases[] = {
      {"fits", "saved", 5, "saved"},
      {"control characters take no room", "a\x1b[b", 3, "a\x1b[b"},
      {"the middle of the path goes",
       "failed to read /home/user/projects/alpha/images/a.png: denied", 40,
       "failed to read /home/us…es/a.png: denied"},
      {"a short path stays, the last clause stays whole", replaced, 43,
       "project fol…; showing the project there now"},
      {"the second half stays when it is longer than the last clause", replaced, 80,
       "project folder /w/alpha was deleted or …s written; showing the project there now"},
      {"no room but for the mark", "saved", 1, "…"},
      {"no room", "saved", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fit_status_text(c.text, c.room), c.fitted);
  }
}

// The backward frame at a phase is the forward frame at 3 minus that phase. Eight phases make two
// rounds, so the wrap after the fourth is covered.
TEST(TaskSpinner, InstallAndUninstallTurnOppositeWays) {
  const char* forward[] = {"-", "\\", "|", "/"};
  const char* backward[] = {"/", "|", "\\", "-"};
  for (std::uint32_t phase = 0; phase < 8; ++phase) {
    SCOPED_TRACE(phase);
    EXPECT_EQ(task_spinner_frame(phase), forward[phase % 4]);
    EXPECT_EQ(reverse_task_spinner_frame(phase), backward[phase % 4]);
  }
}

}  // namespace
}  // namespace tallowick
