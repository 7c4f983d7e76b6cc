// The frame being drawn: the cell buffer of the next screen and its area.
//
// Drawing is immediate: every pass draws the whole screen anew into a frame,
// and widgets draw only inside the rectangle they are given.
#pragma once

#include "term/buffer.h"

namespace tallowick::term {

class Frame {
 public:
  explicit Frame(Buffer& buffer) : buffer_(&buffer), area_(buffer.area()) {}
  Frame(Buffer& buffer, Rect area) : buffer_(&buffer), area_(area) {}

  // The whole drawable area (the terminal's size).
  Rect area() const { return area_; }
  Buffer& buffer() const { return *buffer_; }

  // Draws `widget` (anything with `render(Rect, Buffer&) const`) into `area`.
  template <typename Widget>
  void render_widget(const Widget& widget, Rect area) const {
    widget.render(area.intersection(area_), *buffer_);
  }

 private:
  Buffer* buffer_;
  Rect area_;
};

}  // namespace tallowick::term
