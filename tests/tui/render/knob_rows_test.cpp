#include "tui/render/knob_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tallowick {
namespace {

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
    const KnobText& knob;
    int width;
    std::string text;
  };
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
  ASSERT_EQ(line.spans.size(), 3u);
  EXPECT_EQ(line.spans[0], term::Span("Left ", style));
  EXPECT_EQ(line.spans[1], term::Span("STRONG", style.with_fg(term::Color::Yellow)));
}

TEST(KnobCellWidths, TheLayoutWhenItFitsElseTheLongestNamesGiveWay) {
  const KnobText rows{"Rows", ": ", "21", std::nullopt};
  const KnobText cols{"Cols", ": ", "4294967295", std::nullopt};
  const KnobText bleed{"Left/right bleed", " ", "STRONG", std::nullopt};
  const KnobText button{"Create Grid", "", "", std::nullopt};
  const std::vector<KnobCell> row = {knob_cell(rows, 11), knob_cell(cols, 11), knob_cell(bleed, 28),
                                     knob_gap(2), knob_cell(button, 15)};
  struct Case {
    int total;
    std::vector<int> widths;
  };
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
    EXPECT_NE(knob_text(rows, widths[0]).find("21"), std::string::npos);
    EXPECT_NE(knob_text(cols, widths[1]).find("4294967295"), std::string::npos);
    EXPECT_NE(knob_text(bleed, widths[2]).find("STRONG"), std::string::npos);
  }
}

}  // namespace
}  // namespace tallowick
