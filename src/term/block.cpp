/*
 * Draws a bordered box and works out where a widget's content goes inside it. Areas are clipped to
 * the buffer first, so a box that runs past the edge gets its border along the visible part. Later
 * layers overwrite earlier ones.
 */
#include "term/block.h"

namespace tallowick::term {

void Block::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style);
  // Here r and b are the last column and row themselves: left 0 and width 5 give r = 4, with edges
  // on columns 1 to 3.
  const int l = area.left(), r = area.right() - 1, t = area.top(), b = area.bottom() - 1;
  for (int x = l + 1; x < r; ++x) {
    buf.set_string(x, t, "─", border_style);
    buf.set_string(x, b, "─", border_style);
  }
  for (int y = t + 1; y < b; ++y) {
    buf.set_string(l, y, "│", border_style);
    buf.set_string(r, y, "│", border_style);
  }
  // Corners last; a one-cell-wide or one-row box shows only corners.
  buf.set_string(l, t, "╭", border_style);
  buf.set_string(r, t, "╮", border_style);
  buf.set_string(l, b, "╰", border_style);
  buf.set_string(r, b, "╯", border_style);
  if (area.width > 2) buf.set_line(l + 1, t, title, area.width - 2);
}

Rect render_widget_frame(Rect area, Buffer& buf, const Style& style,
                         const std::optional<Block>& block) {
  area = area.intersection(buf.area());
  if (area.is_empty()) return area;
  buf.set_style(area, style);
  if (!block) return area;
  block->render(area, buf);
  return Block::inner(area);
}

}  // namespace tallowick::term
