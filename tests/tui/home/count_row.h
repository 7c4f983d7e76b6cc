// Home's count row of the "Current project" panel, as the Home page of a
// 96-column terminal draws the panel (44 × 21 cells).
#pragma once

#include <string>

#include "term/buffer.h"
#include "tui/home/drawing.h"

namespace tallowick::testing {

// The count row of the panel drawn for `app`, without its border and trailing
// spaces.
inline std::string count_row(const TuiApp& app) {
  term::Buffer buffer(term::Rect{0, 0, 44, 21});
  term::Frame frame(buffer);
  draw_current_project_panel(frame, app, buffer.area(), term::Color::Cyan);
  std::string row = buffer.row_text(3, 1, 42);
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

}  // namespace tallowick::testing
