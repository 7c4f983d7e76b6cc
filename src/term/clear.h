// Resets every cell of an area to the empty cell, so that what is drawn
// next (a pop-up) does not show what lay below.
#pragma once

#include "term/buffer.h"

namespace tallowick::term {

struct Clear {
  void render(Rect area, Buffer& buf) const {
    Rect r = area.intersection(buf.area());
    if (r.is_empty()) return;
    for (int y = r.top(); y < r.bottom(); ++y) {
      // A wide character cut by either edge loses its other half too.
      if (buf.at(r.left(), y).is_continuation() && r.left() > buf.area().left()) {
        buf.at(r.left() - 1, y).symbol = ' ';
      }
      if (r.right() < buf.area().right() && buf.at(r.right(), y).is_continuation()) {
        buf.at(r.right(), y).symbol = ' ';
      }
      for (int x = r.left(); x < r.right(); ++x) buf.at(x, y).reset();
    }
  }
};

}  // namespace tallowick::term
