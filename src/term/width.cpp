/*
 * Text is decoded one code point at a time, control characters are dropped, and the rest is
 * grouped into clusters whose cell counts display_width adds up. Malformed bytes become U+FFFD
 * instead of an error.
 */
#include "term/width.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/utf8.h"

namespace tallowick::term {
namespace {

// Decodes the next code point at `pos`, advancing it; a byte that does not
// start a valid sequence reads as U+FFFD and is skipped alone.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

}  // namespace

int char_width(char32_t cp) {
  if (is_control_char(cp)) return 0;
  return std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp)));
}

std::vector<Grapheme> graphemes(std::string_view text) {
  std::vector<Grapheme> out;
  // Printable ASCII, the common case, is one cell per byte.
  bool printable_ascii = true;
  for (char c : text) {
    // Bytes from 0x80 up fail this test whether char is signed (negative) or unsigned (above
    // 0x7E).
    if (c < 0x20 || c > 0x7E) {
      printable_ascii = false;
      break;
    }
  }
  if (printable_ascii) {
    out.reserve(text.size());
    for (char c : text) out.push_back(Grapheme{std::string(1, c), 1});
    return out;
  }
  // Carried from one break test to the next, since pairing regional indicators into flags needs
  // more than two neighbouring code points.
  utf8proc_int32_t state = 0;
  char32_t previous = 0;
  bool have_previous = false;
  int width_sum = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = next_code_point(text, pos);
    // Skipped before previous is updated, so a mark after a dropped control still joins the letter
    // ahead of it.
    if (is_control_char(cp)) continue;
    bool boundary = !have_previous ||
                    utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                     static_cast<utf8proc_int32_t>(cp), &state);
    if (boundary) {
      // The width is settled once the next cluster begins; two wide emoji joined by U+200D sum to
      // 4 and are capped at 2.
      if (have_previous) out.back().width = std::min(2, width_sum);
      out.push_back(Grapheme{});
      width_sum = 0;
    }
    append_utf8(out.back().text, cp);
    width_sum += char_width(cp);
    previous = cp;
    have_previous = true;
  }
  // With only control characters, out is empty and has no back.
  if (have_previous) out.back().width = std::min(2, width_sum);
  return out;
}

int display_width(std::string_view text) {
  int width = 0;
  for (const Grapheme& g : graphemes(text)) width += g.width;
  return width;
}

}  // namespace tallowick::term
