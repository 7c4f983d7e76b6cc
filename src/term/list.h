// A list of one-line items with a selection: the selected item is highlighted
// over its whole row and marked with a symbol, and the window scrolls so that
// the selection stays visible.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "term/block.h"
#include "term/buffer.h"
#include "term/text.h"

namespace tallowick::term {

// Where a list stands: the selected item, if any, and the first item shown.
struct ListState {
  std::optional<std::size_t> selected;
  std::size_t offset = 0;
};

struct List {
  std::vector<Line> items;
  std::optional<Block> block;
  // Patched over the whole row of the selected item, symbol included.
  Style highlight_style;
  // Drawn before the selected item. While an item is selected every row keeps
  // the symbol's width free in front of its item; with no selection the items
  // start at the left edge.
  std::string highlight_symbol;

  List() = default;
  explicit List(std::vector<Line> lines) : items(std::move(lines)) {}

  List& with_block(Block b) {
    block = std::move(b);
    return *this;
  }
  List& with_highlight_style(Style s) {
    highlight_style = s;
    return *this;
  }
  List& with_highlight_symbol(std::string s) {
    highlight_symbol = std::move(s);
    return *this;
  }

  // Draws the items from `state.offset`, first moving the offset just so far
  // that the selected item is visible (it becomes the first row when it lies
  // above the window, the last one when it lies below). A selection past the
  // last item selects the last one.
  void render(Rect area, Buffer& buf, ListState& state) const;
};

}  // namespace tallowick::term
