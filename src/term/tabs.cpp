/*
 * Draws the frame, then walks the titles left to right, each drawing call giving the column where
 * the next begins, until the right edge.
 */
#include "term/tabs.h"

namespace tallowick::term {

void Tabs::render(Rect area, Buffer& buf) const {
  const Rect inner = render_widget_frame(area, buf, style, block);
  if (inner.is_empty()) return;
  const int y = inner.top();
  int x = inner.left();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (x >= inner.right()) break;
    x = buf.set_stringn(x, y, padding, inner.right() - x, Style());
    int title_start = x;
    x = buf.set_line(x, y, titles[i], inner.right() - x);
    // x now lies just past the title: one drawn from column 3 up to x = 8 highlights 5 cells.
    if (i == selected) buf.set_style(Rect{title_start, y, x - title_start, 1}, highlight_style);
    x = buf.set_stringn(x, y, padding, inner.right() - x, Style());
    if (i + 1 < titles.size()) x = buf.set_stringn(x, y, divider, inner.right() - x, Style());
  }
}

}  // namespace tallowick::term
