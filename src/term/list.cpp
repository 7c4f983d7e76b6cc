/*
 * Draws the visible window of a list and writes the corrected selection and offset back to the
 * caller's state. Both are settled before any row is drawn, because the gutter and the window
 * depend on them. An area with no room inside leaves the state untouched.
 */
#include "term/list.h"

#include <algorithm>

#include "term/width.h"

namespace tallowick::term {

void List::render(Rect area, Buffer& buf, ListState& state) const {
  area = area.intersection(buf.area());
  if (block) {
    block->render(area, buf);
    area = Block::inner(area);
  }
  if (area.is_empty()) return;
  if (items.empty()) {
    state.selected.reset();
    state.offset = 0;
    return;
  }
  if (state.selected && *state.selected >= items.size()) state.selected = items.size() - 1;

  const auto height = static_cast<std::size_t>(area.height);
  // The list may have shrunk since the offset was set; one past the end would show no rows.
  state.offset = std::min(state.offset, items.size() - 1);
  if (state.selected) {
    if (*state.selected < state.offset) {
      state.offset = *state.selected;
    } else if (*state.selected >= state.offset + height) {
      // With height 5, offset 0 and selection 7 the offset becomes 3, showing items 3 to 7.
      state.offset = *state.selected + 1 - height;
    }
  }

  const int gutter = state.selected ? std::min(display_width(highlight_symbol), area.width) : 0;
  const std::string blank(static_cast<std::size_t>(gutter), ' ');
  for (std::size_t i = state.offset; i < items.size() && i < state.offset + height; ++i) {
    const int y = area.y + static_cast<int>(i - state.offset);
    const bool selected = state.selected == i;
    const Rect row{area.x, y, area.width, 1};
    if (gutter > 0) {
      buf.set_stringn(area.x, y, selected ? highlight_symbol : blank, gutter, Style());
    }
    buf.set_line(area.x + gutter, y, items[i], area.width - gutter);
    // Comes after the text so that the highlight is applied over the item's own style.
    if (selected) buf.set_style(row, highlight_style);
  }
}

}  // namespace tallowick::term
