/*
 * Edits a UTF-8 string at a cursor counted in code points, not bytes or cells. Each edit decodes
 * the value afresh and turns the cursor into a byte position through the offsets. Left and right
 * moves go by grapheme cluster, and both deletions use them to find what to erase, whereas an
 * insertion advances by a single code point.
 */
#include "term/text_input.h"

#include <utf8proc.h>

#include <vector>

#include "base/utf8.h"
#include "term/width.h"

namespace tallowick::term {
namespace {

struct Decoded {
  std::vector<char32_t> cps;
  std::vector<std::size_t> offsets;  // byte offset of each code point, plus the end
};

// An undecodable byte counts as one U+FFFD, so decoding always advances and the offsets still
// match the original bytes. "aé" gives two code points and the offsets 0, 1, 3; the extra end
// offset makes a cursor at the end a valid index.
Decoded decode(std::string_view text) {
  Decoded d;
  std::size_t pos = 0;
  while (pos < text.size()) {
    d.offsets.push_back(pos);
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                              static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (n <= 0) {
      d.cps.push_back(0xFFFD);
      ++pos;
    } else {
      d.cps.push_back(static_cast<char32_t>(cp));
      pos += static_cast<std::size_t>(n);
    }
  }
  d.offsets.push_back(text.size());
  return d;
}

// Scalar positions where a grapheme cluster starts, plus the end.
std::vector<std::size_t> cluster_starts(const std::vector<char32_t>& cps) {
  std::vector<std::size_t> starts;
  utf8proc_int32_t state = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    // Some breaks depend on more than the neighbouring pair, such as those between flag emoji, so
    // state must run through the pairs in order from the start.
    if (i == 0 || utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(cps[i - 1]),
                                                   static_cast<utf8proc_int32_t>(cps[i]), &state)) {
      starts.push_back(i);
    }
  }
  starts.push_back(cps.size());
  return starts;
}

}  // namespace

TextInput::TextInput(std::string text) : value(std::move(text)) { cursor = length(); }

std::size_t TextInput::length() const { return decode(value).cps.size(); }

void TextInput::insert(char32_t ch) {
  // Refused characters are dropped silently, so insert_text keeps the rest of a text that contains
  // them.
  if (is_control_char(ch) || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return;
  Decoded d = decode(value);
  if (cursor > d.cps.size()) cursor = d.cps.size();
  std::string encoded;
  append_utf8(encoded, ch);
  value.insert(d.offsets[cursor], encoded);
  ++cursor;
}

void TextInput::insert_text(std::string_view text) {
  for (char32_t cp : decode(text).cps) insert(cp);
}

void TextInput::move_left() {
  Decoded d = decode(value);
  std::size_t target = 0;
  // Takes the last start below the cursor: with starts 0, 1, 3, a cursor at 3 or 2 goes to 1.
  for (std::size_t s : cluster_starts(d.cps)) {
    if (s < cursor) target = s;
  }
  cursor = std::min(target, d.cps.size());
}

void TextInput::move_right() {
  Decoded d = decode(value);
  for (std::size_t s : cluster_starts(d.cps)) {
    if (s > cursor) {
      cursor = s;
      return;
    }
  }
  cursor = d.cps.size();
}

void TextInput::backspace() {
  if (cursor == 0) return;
  // The old position is the end of the range and must be saved before move_left turns cursor into
  // its start.
  std::size_t end = std::min(cursor, length());
  move_left();
  Decoded d = decode(value);
  value.erase(d.offsets[cursor], d.offsets[end] - d.offsets[cursor]);
}

void TextInput::delete_forward() {
  Decoded d = decode(value);
  if (cursor >= d.cps.size()) return;
  std::size_t start = cursor;
  move_right();
  // move_right changed only the cursor, so the offsets decoded before it still fit the value.
  value.erase(d.offsets[start], d.offsets[cursor] - d.offsets[start]);
  cursor = start;
}

void TextInput::apply(TextInputAction action) {
  switch (action) {
    case TextInputAction::Left:
      move_left();
      break;
    case TextInputAction::Right:
      move_right();
      break;
    case TextInputAction::Home:
      move_home();
      break;
    case TextInputAction::End:
      move_end();
      break;
    case TextInputAction::Backspace:
      backspace();
      break;
    case TextInputAction::Delete:
      delete_forward();
      break;
  }
}

bool TextInput::handle_key(const KeyEvent& key) {
  if (key.kind == KeyKind::Release || key.modifiers.contains(modifiers::control)) return false;
  TextInput before = *this;
  switch (key.code.key) {
    case Key::Char:
      insert(static_cast<char32_t>(key.code.value));
      break;
    case Key::Left:
      move_left();
      break;
    case Key::Right:
      move_right();
      break;
    case Key::Home:
      move_home();
      break;
    case Key::End:
      move_end();
      break;
    case Key::Backspace:
      backspace();
      break;
    case Key::Delete:
      delete_forward();
      break;
    default:
      return false;
  }
  // A handled key that changes nothing, such as Left at the start, reports false.
  return *this != before;
}

std::size_t TextInput::visual_cursor() const {
  Decoded d = decode(value);
  std::size_t end = std::min(cursor, d.cps.size());
  return static_cast<std::size_t>(display_width(std::string_view(value).substr(0, d.offsets[end])));
}

std::size_t TextInput::visual_scroll(std::size_t width) const {
  std::size_t vc = visual_cursor();
  // Reserves one cell for the cursor itself: at column 10 in a width of 8 the scroll is 3, which
  // puts it in the last column, 7. Comparing first keeps the unsigned subtraction from wrapping.
  return vc + 1 > width ? vc + 1 - width : 0;
}

}  // namespace tallowick::term
