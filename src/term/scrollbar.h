// The one-column scrollbar beside a scrolled list.
#pragma once

#include <cstddef>
#include <vector>

#include "term/text.h"

namespace tallowick::term {

// One line per row of a scrollbar `height` rows high: "█" in `thumb` colour
// on the rows thumb_start <= i < thumb_start + thumb_len, "│" in DarkGray on
// the others; no background, no modifier.
std::vector<Line> scrollbar_lines(std::size_t height, std::size_t thumb_start,
                                  std::size_t thumb_len, Color thumb);

}  // namespace tallowick::term
