/*
 * Measures styled text in cells; a line is the sum of its spans.
 */
#include "term/text.h"

#include "term/width.h"

namespace tallowick::term {

int Span::width() const { return display_width(content); }

int Line::width() const {
  int w = 0;
  for (const Span& s : spans) w += s.width();
  return w;
}

}  // namespace tallowick::term
