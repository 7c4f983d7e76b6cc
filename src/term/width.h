// Display width and grapheme clusters of the text drawn into cells.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tallowick::term {

// True for the characters that must never reach the terminal: the C0
// controls, DEL and the C1 controls.
constexpr bool is_control_char(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// One user-perceived character: its UTF-8 text and the number of cells it
// takes (2 for East Asian Wide and Fullwidth, 1 for most others, private-use
// characters included, 0 for a cluster of marks with nothing to join).
struct Grapheme {
  std::string text;
  int width = 0;

  friend bool operator==(const Grapheme&, const Grapheme&) = default;
};

// Splits `text` into grapheme clusters. Control characters are dropped first,
// bytes that are not UTF-8 read as U+FFFD.
std::vector<Grapheme> graphemes(std::string_view text);

// Cells that `text` takes when drawn: the sum of its clusters' widths.
int display_width(std::string_view text);

// Display width of one code point (control characters count 0).
int char_width(char32_t cp);

}  // namespace tallowick::term
