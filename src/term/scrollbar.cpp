/*
 * Builds one line per scrollbar row, thumb or track, from a thumb position the caller supplies.
 */
#include "term/scrollbar.h"

namespace tallowick::term {

std::vector<Line> scrollbar_lines(std::size_t height, std::size_t thumb_start,
                                  std::size_t thumb_len, Color thumb) {
  std::vector<Line> lines;
  lines.reserve(height);
  for (std::size_t i = 0; i < height; ++i) {
    // Subtracting after the first test avoids the wraparound that thumb_start + thumb_len could
    // have.
    bool on_thumb = i >= thumb_start && i - thumb_start < thumb_len;
    lines.emplace_back(on_thumb ? Span("█", fg(thumb)) : Span("│", fg(Color::DarkGray)));
  }
  return lines;
}

}  // namespace tallowick::term
