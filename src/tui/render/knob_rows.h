// The knobs and buttons of the pop-ups: the bleed levels' words and colours,
// the knob style, a knob's text in the room it has, and the widths and cells of
// a row of knobs. None of them draws: each returns what the caller places.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/manifest.h"
#include "term/buffer.h"
#include "term/style.h"
#include "term/text.h"

namespace tallowick {

// "OFF", "WEAK" or "STRONG": a bleed level as the pop-ups and the status line
// show it.
std::string_view bleed_level_label(BleedLevel level);

// The colour a bleed level's word is drawn in on the pop-ups' knobs.
term::Color bleed_level_color(BleedLevel level);

// A pop-up knob or button: black on the accent when focused, else white on
// dark grey; bold either way.
term::Style knob_style(bool focused, term::Color accent);

// One knob or button of a pop-up's row, drawn in full as " " + name +
// separator + value + " " (" Rows: 21 ", " Left/right bleed WEAK "); a button
// has only a name. The value may have a colour of its own.
struct KnobText {
  std::string name;
  std::string separator;
  std::string value;
  std::optional<term::Color> value_color;
};

// The knob as a line of at most `width` cells. A value is never cut, since a
// number cut to another number is a wrong reading: what does not fit loses
// first its two blanks, then the name from its end, then the name whole; a
// value wider than the cell shows as "…". A button's name is cut to the
// cell. Everything is drawn in `style`; a value with a colour of its own
// keeps it on the style's background.
term::Line knob_line(const KnobText& knob, int width, term::Style style);

// What one cell of a row of knobs asks for: `wanted` columns in the pop-up's
// layout, and the widths at which its knob's text takes a shorter form,
// widest first (the whole text with its blanks) down to its value alone.
struct KnobCell {
  int wanted = 0;
  std::vector<int> forms;
};

// The cell of `knob` in a layout that gives it `wanted` columns.
KnobCell knob_cell(const KnobText& knob, int wanted);

// A gap of `wanted` columns between knobs, given up only after every value.
KnobCell knob_gap(int wanted);

// The widths of a row's cells in `total` columns. When every cell can have
// what it asks for, it does (the pop-up's own layout). Otherwise the text
// with the most around its value gives up its next part (its blanks, the end
// of its name, its name), one step at a time, until the row fits, and what is left is shared out in
// proportion to what each cell lacks of its layout's width. When even the
// values do not fit, the cells are served in order. The widths add up to
// `total` at most.
std::vector<int> knob_cell_widths(int total, const std::vector<KnobCell>& cells);

// The cells of a row of knobs and gaps in `row`, left to right, with the widths
// knob_cell_widths gives them (a gap has its cell too).
std::vector<term::Rect> knob_row_cells(term::Rect row, const std::vector<KnobCell>& cells);

}  // namespace tallowick
