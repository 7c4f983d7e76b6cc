// Lines of styled text drawn into an area: aligned, cut or word-wrapped.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "term/block.h"
#include "term/buffer.h"
#include "term/text.h"

namespace tallowick::term {

// How a paragraph treats lines wider than its area.
//  - None: a line is cut at the right edge; a centred or right-aligned line
//    wider than the area is drawn from its first cell.
//  - WithTrimming / WithoutTrimming: word wrap at blanks; a word wider than
//    the area is broken at the width. The blanks that start a source line
//    are always kept. At a break, WithTrimming drops the whole run of blanks
//    there; WithoutTrimming drops only the one blank the break falls on and
//    starts the next row with the rest.
// Rows past the area's height are cut.
enum class Wrap { None, WithTrimming, WithoutTrimming };

struct Paragraph {
  Text text;
  // Patched over the whole area first (and under the block's own style).
  Style style;
  // The alignment of lines that have none of their own.
  Alignment alignment = Alignment::Left;
  Wrap wrap = Wrap::None;
  std::optional<Block> block;

  Paragraph() = default;
  Paragraph(Text t) : text(std::move(t)) {}
  Paragraph(std::vector<Line> lines) : text(std::move(lines)) {}
  Paragraph(Line line) : text(std::vector<Line>{std::move(line)}) {}

  Paragraph& with_style(Style s) {
    style = s;
    return *this;
  }
  Paragraph& aligned(Alignment a) {
    alignment = a;
    return *this;
  }
  Paragraph& wrapped(Wrap w) {
    wrap = w;
    return *this;
  }
  Paragraph& with_block(Block b) {
    block = std::move(b);
    return *this;
  }

  void render(Rect area, Buffer& buf) const;
};

}  // namespace tallowick::term
