// The Grid Configuration box: the image being cut, the four knobs and the
// Create Grid button, the key hints and the advice on the bleeds.
#include "tui/glyphs/popup_drawing.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "term/block.h"
#include "term/layout.h"
#include "term/paragraph.h"
#include "term/text.h"
#include "tui/model/source_keys.h"
#include "tui/render/knob_rows.h"

namespace tallowick {
namespace {

using term::Color;
using term::Line;
using term::Rect;
using term::Span;
using term::Style;

// The knob strip is 95 columns wide, centred in its band: Rows, Cols, the two
// bleeds, a gap and Create Grid.
constexpr int kStripWidth = 95;
// One width for each entry of the knobs list in draw_knobs, in the same order, since both are read
// with the same index. 11 + 11 + 28 + 28 + 2 + 15 makes the 95 of kStripWidth, so a change to one
// width has to be carried over there.
const std::vector<int> kKnobCells = {11, 11, 28, 28, 2, 15};

// The level brings its own colour, where the count knobs pass nullopt for theirs.
KnobText bleed_knob(const char* name, BleedLevel level) {
  return KnobText{name, " ", std::string(bleed_level_label(level)), bleed_level_color(level)};
}

// The cell is cut to one row, so in a taller band the text sits on the cell's top row; a cell of
// height 0 stays empty.
void draw_centered(term::Frame& frame, Line line, Rect cell) {
  cell.height = std::min(cell.height, 1);
  frame.render_widget(term::Paragraph(std::move(line)).aligned(term::Alignment::Center), cell);
}

// Lists the knobs with their focus flags, asks knob_row_cells for one cell each, then draws each
// text into its cell with the style for focused or unfocused.
void draw_knobs(term::Frame& frame, const GridConfigDraft& draft, Rect band, Color accent) {
  // The two Min(0) pieces take up what the fixed width leaves on either side; index 1 is the strip
  // between them.
  const Rect strip =
      term::split_horizontal(band, {term::Min(0), term::Length(kStripWidth), term::Min(0)})[1];
  const GridKnob focus = draft.knob;
  // Any knob past the bleeds is the button.
  const bool create_focused = focus != GridKnob::Rows && focus != GridKnob::Cols &&
                              focus != GridKnob::HorizontalBleed &&
                              focus != GridKnob::VerticalBleed;
  const std::vector<std::pair<KnobText, bool>> knobs = {
      {KnobText{"Rows", ": ", std::to_string(draft.rows), std::nullopt}, focus == GridKnob::Rows},
      {KnobText{"Cols", ": ", std::to_string(draft.cols), std::nullopt}, focus == GridKnob::Cols},
      {bleed_knob("Left/right bleed", draft.horizontal_bleed), focus == GridKnob::HorizontalBleed},
      {bleed_knob("Top/bottom bleed", draft.vertical_bleed), focus == GridKnob::VerticalBleed},
      {KnobText{}, false},  // the gap
      {KnobText{"Create Grid", "", "", std::nullopt}, create_focused},
  };
  std::vector<KnobCell> asked;
  for (std::size_t i = 0; i < knobs.size(); ++i) {
    // Index 4 is the gap's place in both knobs and kKnobCells; an entry added before it moves that
    // index here and in the drawing loop below.
    asked.push_back(i == 4 ? knob_gap(kKnobCells[i]) : knob_cell(knobs[i].first, kKnobCells[i]));
  }
  const std::vector<Rect> cells = knob_row_cells(strip, asked);
  for (std::size_t i = 0; i < knobs.size(); ++i) {
    if (i == 4) continue;
    const auto& [knob, focused] = knobs[i];
    // The text is fitted to the width of the cell that came back, not to the width asked for in
    // kKnobCells.
    draw_centered(frame, knob_line(knob, cells[i].width, knob_style(focused, accent)), cells[i]);
  }
}

// Keys are in the accent colour and their actions in the default style. Enter is tied to the
// button because handle_grid_config_key creates the grid only while the Create knob has focus.
Line hint_line(Color accent) {
  const Style key = term::fg(accent);
  return Line({Span(" ←/→ ", key), Span("move focus  "), Span(" ↑/↓ ", key),
               Span("adjust/cycle active value  "), Span(" Enter ", key),
               Span("create on button")});
}

// The last line repeats the bleeds that select_grid_source puts into a new draft, weak and off, so
// the text and that draft have to change together.
std::vector<Line> advice_lines(Color accent) {
  const Style label = term::fg(accent);
  return {
      Line({Span(" Rows/Cols: ", label),
            Span("higher values create more glyph tiles and consume more terminal space.")}),
      Line({Span(" Left/right bleed: ", label),
            Span("to hide vertical seams; usually safe across terminals (Ghostty, Alacritty, "
                 "etc).")}),
      Line({Span(" Top/bottom bleed: ", label),
            Span("different interline configs can mean inconsistent results across terminals; "
                 "diagonal lines can also look wobblier because pixels are expanded straight "
                 "up/down.")}),
      Line({Span(" Recommended default: ", label), Span("left/right = weak, top/bottom = off.")}),
  };
}

}  // namespace

void draw_grid_configuration(term::Frame& frame, const GridConfigDraft& draft, Rect area,
                             Color accent, Color border) {
  // Clipping comes before any drawing, so a box that reaches past the frame is laid out in the
  // part that shows, and one wholly outside draws nothing.
  area = area.intersection(frame.area());
  if (area.is_empty()) return;
  frame.render_widget(term::Block(Line(Span(" Grid Configuration ", term::fg(accent))))
                          .with_border_style(term::fg(border)),
                      area);
  // Title, knobs and hints ask for 1 + 3 + 2 = 6 rows and the advice gets the rest: with 14 rows
  // inside the margins, that is 8.
  const std::vector<Rect> bands =
      term::split_vertical(term::Block::inner(area).inner(2),
                           {term::Length(1), term::Length(3), term::Length(2), term::Min(0)});

  frame.render_widget(
      term::Paragraph(Line(" Configuring grid for: " + source_file_name(draft.key) + " ",
                           term::fg(Color::White))),
      bands[0]);
  draw_knobs(frame, draft, bands[1], accent);
  frame.render_widget(term::Paragraph(hint_line(accent)), bands[2]);
  // The advice sentences are long, so they are wrapped to the width of the box.
  frame.render_widget(term::Paragraph(advice_lines(accent)).wrapped(term::Wrap::WithTrimming),
                      bands[3]);
}

}  // namespace tallowick
