// The single-line text-input model behind every text field.
//
// `value` is UTF-8; `cursor` counts Unicode scalar values from the start.
// Moving and deleting step over whole grapheme clusters, so an accented letter
// made of two code points moves and goes as one; what is shown is measured in
// display cells.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "term/event.h"

namespace tallowick::term {

// The editing operations a key can ask of a text input.
enum class TextInputAction { Left, Right, Home, End, Backspace, Delete };

struct TextInput {
  std::string value;
  std::size_t cursor = 0;

  TextInput() = default;
  // A field holding `text` with the cursor after its end.
  explicit TextInput(std::string text);

  // Scalar values in `value`.
  std::size_t length() const;

  // Inserts one character at the cursor and moves past it; control
  // characters are refused (they must never reach the screen).
  void insert(char32_t ch);
  // Inserts a whole text at the cursor (control characters dropped).
  void insert_text(std::string_view text);

  void move_left();
  void move_right();
  void move_home() { cursor = 0; }
  void move_end() { cursor = length(); }
  // Removes the cluster before the cursor.
  void backspace();
  // Removes the cluster after the cursor.
  void delete_forward();
  void apply(TextInputAction action);

  // Edits by a key: a character is inserted; Left, Right, Home, End,
  // Backspace and Delete act as their names say. A key held with Control
  // changes nothing (Ctrl-C must not type a "c"), and neither do key
  // releases or other keys. Returns whether the value or cursor changed.
  bool handle_key(const KeyEvent& key);

  // Display cells before the cursor.
  std::size_t visual_cursor() const;
  // First display cell shown in a view `width` cells wide, so that the
  // cursor stays visible: max(0, visual cursor - width + 1).
  std::size_t visual_scroll(std::size_t width) const;

  friend bool operator==(const TextInput&, const TextInput&) = default;
};

}  // namespace tallowick::term
