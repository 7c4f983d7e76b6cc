/*
 * Keeps a grid of cells and draws styled text into it. Strings, spans and lines all go through
 * set_stringn, which splits text into grapheme clusters, clips them and hands the visible ones to
 * put, where two-cell pairs are kept whole. The returned column lets a caller continue where the
 * last text stopped.
 */
#include "term/buffer.h"

#include "term/width.h"

namespace tallowick::term {

void Cell::set_style(const Style& style) {
  if (style.fg) fg = *style.fg;
  if (style.bg) bg = *style.bg;
  // Removal comes last, so a modifier both added and removed ends up off.
  modifier = modifier.with(style.add_modifier).without(style.sub_modifier);
}

Buffer::Buffer(Rect area) { resize(area); }

void Buffer::reset() {
  for (Cell& c : content_) c.reset();
}

void Buffer::resize(Rect area) {
  area_ = area;
  // Each side is clamped before multiplying; a negative product would become a huge size in the
  // cast.
  content_.assign(static_cast<std::size_t>(std::max(0, area.width) * std::max(0, area.height)),
                  Cell{});
}

void Buffer::set_style(Rect rect, const Style& style) {
  Rect r = rect.intersection(area_);
  for (int y = r.top(); y < r.bottom(); ++y) {
    for (int x = r.left(); x < r.right(); ++x) at(x, y).set_style(style);
  }
}

// Does no bounds check: the caller must ensure that columns x to x + width - 1 and row y lie
// inside the area.
void Buffer::put(int x, int y, std::string_view cluster, int width, const Style& style) {
  Cell& cell = at(x, y);
  // Overwriting the right half of a wide character: its left half goes blank.
  if (cell.is_continuation() && x > area_.x) at(x - 1, y).symbol = ' ';
  // Overwriting the left half: the right half goes blank.
  if (x + 1 < area_.right() && at(x + 1, y).is_continuation()) at(x + 1, y).symbol = ' ';
  cell.symbol.assign(cluster);
  cell.set_style(style);
  if (width == 2) {
    Cell& right = at(x + 1, y);
    // The new right half may cover another wide character's head: with one on columns 3 and 4, a
    // wide write at 2 takes 3, so 4 is blanked.
    if (x + 2 < area_.right() && at(x + 2, y).is_continuation()) at(x + 2, y).symbol = ' ';
    right.symbol.clear();
    right.fg = cell.fg;
    right.bg = cell.bg;
    right.modifier = cell.modifier;
  }
}

int Buffer::set_string(int x, int y, std::string_view text, const Style& style) {
  return set_stringn(x, y, text, area_.right() - x, style);
}

int Buffer::set_stringn(int x, int y, std::string_view text, int max_width, const Style& style) {
  if (y < area_.top() || y >= area_.bottom() || x >= area_.right()) return x;
  int limit = std::min(area_.right(), x + std::max(0, max_width));
  int col = x;
  for (const Grapheme& g : graphemes(text)) {
    if (g.width == 0) {
      // A mark with nothing before it in this text joins the cell to its left.
      if (col > x && col - 1 >= area_.left()) {
        int head = col - 1;
        // Text added to a continuation cell would stop it counting as one, so the mark goes to the
        // head.
        if (at(head, y).is_continuation() && head > area_.left()) --head;
        at(head, y).symbol += g.text;
      }
      continue;
    }
    if (col + g.width > limit) break;
    if (col >= area_.left()) {
      put(col, y, g.text, g.width, style);
    } else if (col + g.width > area_.left()) {
      // A wide character cut by the left edge: its visible half stays blank.
      at(area_.left(), y).set_style(style);
    }
    // Advances left of the area too, so clipped text keeps its place: "abcde" at x = -3 shows "d"
    // in column 0.
    col += g.width;
  }
  return col;
}

bool Buffer::set_grapheme(int x, int y, const Grapheme& g, const Style& style) {
  if (g.width <= 0 || x < area_.left() || x + g.width > area_.right() || y < area_.top() ||
      y >= area_.bottom()) {
    return false;
  }
  put(x, y, g.text, g.width, style);
  return true;
}

int Buffer::set_span(int x, int y, const Span& span, int max_width) {
  return set_stringn(x, y, span.content, max_width, span.style);
}

int Buffer::set_line(int x, int y, const Line& line, int max_width) {
  int col = x;
  int end = x + std::max(0, max_width);
  for (const Span& span : line.spans) {
    if (col >= end) break;
    // Each span gets what is left: of 10 cells, a 4-cell span leaves 6.
    col = set_stringn(col, y, span.content, end - col, line.style.patch(span.style));
  }
  return col;
}

std::string Buffer::row_text(int y) const { return row_text(y, area_.x, area_.width); }

std::string Buffer::row_text(int y, int x, int width) const {
  std::string out;
  Rect r = Rect{x, y, width, 1}.intersection(area_);
  for (int col = r.left(); col < r.right(); ++col) out += at(col, y).symbol;
  return out;
}

}  // namespace tallowick::term
