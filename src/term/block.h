// A box: borders on all four sides in the rounded set, and a title on the
// top border.
#pragma once

#include <optional>

#include "term/buffer.h"
#include "term/text.h"

namespace tallowick::term {

struct Block {
  // Spans drawn on the top border from one cell after the left corner, cut
  // at width - 2. A span without a colour of its own shows the border's.
  Line title;
  // Patched over the border cells after the base style.
  Style border_style;
  // Patched over the whole area first.
  Style style;

  Block() = default;
  explicit Block(Line t) : title(std::move(t)) {}

  Block& with_title(Line t) {
    title = std::move(t);
    return *this;
  }
  Block& with_border_style(Style s) {
    border_style = s;
    return *this;
  }
  Block& with_style(Style s) {
    style = s;
    return *this;
  }

  // The area inside the borders.
  static Rect inner(Rect area) { return area.inner(1); }

  void render(Rect area, Buffer& buf) const;
};

// The common start of a widget's drawing: clips `area` to the buffer, lays the
// widget's base style over it, draws its block when it has one, and returns
// the area left for the content (empty when nothing is left).
Rect render_widget_frame(Rect area, Buffer& buf, const Style& style,
                         const std::optional<Block>& block);

}  // namespace tallowick::term
