/*
 * Draws styled text by turning each source line into a row of graphemes that carry their final
 * style and a blank flag. Unwrapped, that row goes straight to draw_row; wrapped, wrap_row first
 * splits it into several, using the flags to find the breaks. Alignment is worked out per drawn
 * row, so each wrapped piece is centred or right-aligned on its own. One y counter runs through
 * all lines and stops the drawing at the bottom edge.
 */
#include "term/paragraph.h"

#include <utf8proc.h>

namespace tallowick::term {
namespace {

struct StyledGrapheme {
  Grapheme g;
  Style style;
  bool blank = false;
};
using Row = std::vector<StyledGrapheme>;

// Blanks where a line may break: white space other than the no-break spaces.
bool is_break_blank(const std::string& cluster) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(cluster.data()),
                            static_cast<utf8proc_ssize_t>(cluster.size()), &cp);
  // The cluster must be exactly one code point: a space joined with a combining mark is no place
  // to break.
  if (n <= 0 || static_cast<std::size_t>(n) != cluster.size()) return false;
  if (cp == 0xA0 || cp == 0x2007 || cp == 0x202F) return false;
  // Tabs are control characters, not space separators, so they do not count as blanks.
  return utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
}

Row styled_graphemes(const Line& line, const Style& text_style) {
  Row row;
  // Later patches win: the span's style over the line's, the line's over the text's.
  Style line_style = text_style.patch(line.style);
  for (const Span& span : line.spans) {
    Style s = line_style.patch(span.style);
    for (Grapheme& g : graphemes(span.content)) {
      if (g.width == 0) continue;  // a mark with nothing to join
      bool blank = is_break_blank(g.text);
      row.push_back(StyledGrapheme{std::move(g), s, blank});
    }
  }
  return row;
}

int row_width(const Row& row) {
  int w = 0;
  for (const StyledGrapheme& sg : row) w += sg.g.width;
  return w;
}

// Word-wraps one source line into rows at most `width` cells wide.
std::vector<Row> wrap_row(const Row& source, int width, bool trim) {
  std::vector<Row> rows;
  Row current;
  int current_width = 0;
  auto flush = [&] {
    rows.push_back(std::move(current));
    current.clear();
    current_width = 0;
  };
  // Places graphemes one after another, breaking at the width.
  auto place = [&](Row::const_iterator begin, Row::const_iterator end) {
    for (auto it = begin; it != end; ++it) {
      // A two-cell character in a one-cell area is left out; placing it would make a row wider
      // than the width.
      if (it->g.width > width) continue;  // can never fit
      if (current_width + it->g.width > width) flush();
      current.push_back(*it);
      current_width += it->g.width;
    }
  };

  auto it = source.begin();
  // The leading blanks stay with the first word.
  auto word_end = it;
  while (word_end != source.end() && word_end->blank) ++word_end;
  while (word_end != source.end() && !word_end->blank) ++word_end;
  place(it, word_end);
  it = word_end;

  // Each pass starts on a blank, since the previous word ended there, and takes that run of blanks
  // together with the word after it.
  while (it != source.end()) {
    auto blanks_end = it;
    while (blanks_end != source.end() && blanks_end->blank) ++blanks_end;
    word_end = blanks_end;
    while (word_end != source.end() && !word_end->blank) ++word_end;
    int blanks_w = row_width(Row(it, blanks_end));
    int word_w = row_width(Row(blanks_end, word_end));
    if (word_end == blanks_end) {
      // Blanks that end the line: kept while they fit, the rest would show nothing.
      for (auto b = it; b != blanks_end && current_width + b->g.width <= width; ++b) {
        current.push_back(*b);
        current_width += b->g.width;
      }
    } else if (current_width + blanks_w + word_w <= width) {
      place(it, word_end);
    } else {
      flush();
      // Width 5 and "ab", three blanks, "cd" need 7 cells, so "cd" moves down: alone when
      // trimming, otherwise behind two blanks. The run holds at least one blank, so it + 1 stays
      // in range.
      place(trim ? blanks_end : it + 1, word_end);
    }
    it = word_end;
  }
  // Also runs for an empty source line, which gives one empty row and so keeps its height.
  flush();
  return rows;
}

void draw_row(Buffer& buf, Rect area, int y, const Row& row, Alignment alignment) {
  int w = row_width(row);
  int offset = 0;
  if (w < area.width) {
    if (alignment == Alignment::Center) offset = (area.width - w) / 2;
    if (alignment == Alignment::Right) offset = area.width - w;
  }
  int x = area.left() + offset;
  for (const StyledGrapheme& sg : row) {
    // A wide character that would straddle the right edge is left out whole, and the row ends
    // there so that no later, narrower one takes its place.
    if (x + sg.g.width > area.right()) break;
    buf.set_grapheme(x, y, sg.g, sg.style);
    x += sg.g.width;
  }
}

}  // namespace

void Paragraph::render(Rect area, Buffer& buf) const {
  const Rect inner = render_widget_frame(area, buf, style, block);
  if (inner.is_empty()) return;
  buf.set_style(inner, text.style);

  int y = inner.top();
  for (const Line& line : text.lines) {
    if (y >= inner.bottom()) break;
    Alignment a = line.alignment.value_or(alignment);
    Row row = styled_graphemes(line, Style());
    if (wrap == Wrap::None) {
      draw_row(buf, inner, y++, row, a);
      continue;
    }
    for (const Row& r : wrap_row(row, inner.width, wrap == Wrap::WithTrimming)) {
      if (y >= inner.bottom()) break;
      draw_row(buf, inner, y++, r, a);
    }
  }
}

}  // namespace tallowick::term
