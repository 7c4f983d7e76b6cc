// Small text helpers shared by the screens of the terminal UI. None of them
// draws: each returns text that the caller places. (The lists' scrollbar
// column is the widget layer's `term::scrollbar_lines`.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/manifest.h"
#include "term/buffer.h"
#include "term/style.h"
#include "term/text.h"

namespace tallowick {

// The last component of a source key read as a path ("/" and "\" both
// separate components): "frames/walk/0001.png" gives "0001.png". A key without
// such a component (empty, only separators, ending in "..") comes back whole.
std::string source_file_name(std::string_view key);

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

// The terminal emulator's display name for restart advice, from TERM_PROGRAM,
// TERM and the marker variables the emulators set: "Ghostty", "Alacritty",
// "WezTerm" or "Kitty"; nullopt when none is recognised. Reads the environment
// on every call.
std::optional<std::string> detect_terminal_name();

// n itself up to 999; from 1000 on the thousands, ".", the hundreds digit and
// "k", cut and never rounded ("1999" gives "1.9k").
std::string compact_count(std::uint64_t n);

// `width` characters of two "─" and two spaces, repeated from the start (the
// rule may end inside a group). Empty for a width of 0.
std::string dashed_rule(std::size_t width);

// The text cut to its first `width` characters and padded with spaces on both
// sides to exactly `width` characters, an odd space going to the right.
// Characters are Unicode scalar values, whatever their display width.
std::string center_text(std::string_view text, std::size_t width);

// The text split at every line feed, each piece cut into chunks of `width`
// characters (a width of 0 acts as 1); an empty piece gives one empty line and
// the empty text no line at all.
std::vector<std::string> wrap_text_by_chars(std::string_view text, std::size_t width);

// The frames of a busy task slot's spinner for phases 0 to 3 (the phase is
// taken modulo 4): "-", "\", "|", "/". A font uninstall turns the other way:
// "/", "|", "\", "-".
std::string_view task_spinner_frame(std::uint32_t phase);
std::string_view reverse_task_spinner_frame(std::uint32_t phase);

}  // namespace tallowick
