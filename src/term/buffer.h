// A rectangle of terminal cells.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "term/style.h"
#include "term/text.h"
#include "term/width.h"

namespace tallowick::term {

// A rectangle of cells: left column `x`, top row `y`, `width` columns and
// `height` rows (both at least 0).
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  constexpr int left() const { return x; }
  constexpr int top() const { return y; }
  constexpr int right() const { return x + width; }    // one past the last column
  constexpr int bottom() const { return y + height; }  // one past the last row
  constexpr int area() const { return width * height; }
  constexpr bool is_empty() const { return width <= 0 || height <= 0; }
  constexpr bool contains(int px, int py) const {
    return px >= x && px < right() && py >= y && py < bottom();
  }
  // The cells both rectangles cover (an empty rectangle when none).
  constexpr Rect intersection(const Rect& o) const {
    int l = std::max(x, o.x), t = std::max(y, o.y);
    int r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    if (r <= l || b <= t) return Rect{l, t, 0, 0};
    return Rect{l, t, r - l, b - t};
  }
  // This rectangle less `margin` cells on every side.
  constexpr Rect inner(int margin) const {
    if (width < 2 * margin || height < 2 * margin) return Rect{x + margin, y + margin, 0, 0};
    return Rect{x + margin, y + margin, width - 2 * margin, height - 2 * margin};
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// One cell: a grapheme cluster and its look. The right half of a two-cell
// character holds an empty symbol (a continuation cell) with the same look.
struct Cell {
  std::string symbol = " ";
  Color fg;
  Color bg;
  Modifier modifier;

  bool is_continuation() const { return symbol.empty(); }
  void set_style(const Style& style);
  Style style() const { return Style().with_fg(fg).with_bg(bg).with_modifier(modifier); }
  void reset() { *this = Cell{}; }

  friend bool operator==(const Cell&, const Cell&) = default;
};

// The cells of a rectangle, row by row. Drawing is clipped to the area.
// Writing over either half of a two-cell character clears its other half,
// so a wide character is always a head cell followed by its continuation.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area);

  const Rect& area() const { return area_; }
  const std::vector<Cell>& content() const { return content_; }

  // The cell at column x, row y; the position must lie inside the area.
  Cell& at(int x, int y) { return content_[index_of(x, y)]; }
  const Cell& at(int x, int y) const { return content_[index_of(x, y)]; }

  // Every cell back to the empty cell (a space with the default colours).
  void reset();
  // A new area, every cell empty.
  void resize(Rect area);

  // Patches the style of every cell of `rect` that lies inside the area.
  void set_style(Rect rect, const Style& style);

  // Draws `text` from (x, y) rightwards in `style`, stopping at the right edge
  // of the area or after `max_width` cells, whichever comes first; a two-cell
  // character that does not fit whole is not drawn. Control characters are
  // dropped. Returns the column after the last cell drawn.
  int set_string(int x, int y, std::string_view text, const Style& style);
  int set_stringn(int x, int y, std::string_view text, int max_width, const Style& style);
  // Draws one cluster (from `graphemes`) at (x, y) when it fits whole inside
  // the area; returns whether it was drawn.
  bool set_grapheme(int x, int y, const Grapheme& g, const Style& style);
  // A span, or a line (its style under each span's), within `max_width` cells.
  int set_span(int x, int y, const Span& span, int max_width);
  int set_line(int x, int y, const Line& line, int max_width);

  // The symbols of row y from column x for `width` cells, continuation cells
  // left out: what the row reads as on screen.
  std::string row_text(int y) const;
  std::string row_text(int y, int x, int width) const;

  friend bool operator==(const Buffer&, const Buffer&) = default;

 private:
  std::size_t index_of(int x, int y) const {
    return static_cast<std::size_t>((y - area_.y) * area_.width + (x - area_.x));
  }
  // Writes one cluster of `width` cells (1 or 2, or 0 to join the cell to the
  // left) at (x, y), keeping wide characters whole.
  void put(int x, int y, std::string_view cluster, int width, const Style& style);

  Rect area_;
  std::vector<Cell> content_;
};

}  // namespace tallowick::term
