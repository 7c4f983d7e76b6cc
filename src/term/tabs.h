// A row of tab titles with the selected one highlighted.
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

// The titles are drawn on the first row inside the block, left to right:
// `padding` before and after every title, `divider` between neighbours.
// Only the cells of the selected title itself take `highlight_style`, not
// its padding.
struct Tabs {
  std::vector<Line> titles;
  std::size_t selected = 0;
  // Patched over the whole area first, block included.
  Style style;
  Style highlight_style;
  std::string divider;
  std::string padding = " ";
  std::optional<Block> block;

  Tabs() = default;
  explicit Tabs(std::vector<Line> t) : titles(std::move(t)) {}

  Tabs& select(std::size_t i) {
    selected = i;
    return *this;
  }
  Tabs& with_style(Style s) {
    style = s;
    return *this;
  }
  Tabs& with_highlight_style(Style s) {
    highlight_style = s;
    return *this;
  }
  Tabs& with_divider(std::string d) {
    divider = std::move(d);
    return *this;
  }
  Tabs& with_block(Block b) {
    block = std::move(b);
    return *this;
  }

  void render(Rect area, Buffer& buf) const;
};

}  // namespace tallowick::term
