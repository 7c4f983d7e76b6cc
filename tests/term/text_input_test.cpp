/*
 * Exercises a one-line text editor value whose cursor is counted in scalar values, while movement
 * and deletion go by whole grapheme clusters and scrolling goes by display cells. Mixing up these
 * three units is what the tables are built to catch, using combining marks and wide characters.
 * Actions, inserted characters and key events all change the same two fields, value and cursor, so
 * each test checks the two together.
 */
#include "term/text_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace tallowick::term {
namespace {

TEST(TextInput, StepsOverWholeGraphemeClusters) {
  using A = TextInputAction;
  struct Case {
    const char* name;
    TextInput start;
    std::vector<A> actions;
    std::string value;
    std::size_t cursor;
  };
  // "e\u0301" is one cluster of two scalar values.
  const std::vector<Case> cases = {
      {"left over a mark", TextInput("ae\u0301"), {A::Left}, "ae\u0301", 1},
      {"left twice", TextInput("ae\u0301"), {A::Left, A::Left}, "ae\u0301", 0},
      {"left at start", TextInput("ab"), {A::Home, A::Left}, "ab", 0},
      {"right over a mark", TextInput("e\u0301b"), {A::Home, A::Right}, "e\u0301b", 2},
      {"right at end", TextInput("ab"), {A::Right}, "ab", 2},
      {"backspace a cluster", TextInput("xe\u0301"), {A::Backspace}, "x", 1},
      {"backspace at start", TextInput("ab"), {A::Home, A::Backspace}, "ab", 0},
      {"delete a cluster", TextInput("e\u0301x"), {A::Home, A::Delete}, "x", 0},
      {"delete at end", TextInput("ab"), {A::Delete}, "ab", 2},
      {"end", TextInput("漢字"), {A::Home, A::End}, "漢字", 2},
      {"middle backspace", TextInput("abc"), {A::Left, A::Backspace}, "ac", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is const, so the actions run on a copy.
    TextInput input = c.start;
    for (A a : c.actions) input.apply(a);
    EXPECT_EQ(input.value, c.value);
    EXPECT_EQ(input.cursor, c.cursor);
  }
}

TEST(TextInput, InsertCountsScalarValuesAndRefusesControls) {
  TextInput input;
  input.insert(U'a');
  input.insert(U'漢');
  // After "a" and "漢" the cursor is 2. Moving left gives 1, and the next insert lands between them
  // and moves it to 2.
  input.move_left();
  input.insert(U'\u00e9');
  // Tab, delete and a C1 control are dropped without moving the cursor.
  input.insert(U'\t');
  input.insert(U'\x7f');
  input.insert(U'\u0085');
  EXPECT_EQ(input.value, "a\u00e9漢");
  EXPECT_EQ(input.cursor, 2u);
  // Characters are filtered one by one: ESC is dropped, but "[" and "Z" are ordinary text and go
  // in, taking the cursor from 2 to 4.
  input.insert_text("\x1b[Z");
  EXPECT_EQ(input.value, "a\u00e9[Z漢");
  EXPECT_EQ(input.cursor, 4u);
}

// The last cell of the width is kept for the cursor, so the scroll is the visual cursor minus
// (width - 1), or 0 if that is negative. For "漢字ab" at cursor 2 and width 3, the two wide
// characters make the visual cursor 4, and 4 - 2 gives a scroll of 2.
TEST(TextInput, VisualCursorAndScrollCountDisplayCells) {
  struct Case {
    std::string value;
    std::size_t cursor;
    std::size_t width;
    std::size_t visual_cursor;
    std::size_t scroll;
  };
  const std::vector<Case> cases = {
      {"", 0, 10, 0, 0},
      {"abc", 3, 10, 3, 0},
      {"abc", 3, 3, 3, 1},
      {"abcdef", 6, 4, 6, 3},
      {"漢字ab", 2, 3, 4, 2},
      {"漢字ab", 4, 10, 6, 0},
      {"e\u0301e\u0301", 4, 1, 2, 2},
      {"abc", 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + " at " + std::to_string(c.cursor));
    TextInput input(c.value);
    input.cursor = c.cursor;
    EXPECT_EQ(input.visual_cursor(), c.visual_cursor);
    EXPECT_EQ(input.visual_scroll(c.width), c.scroll);
  }
}

// handle_key returns true for moves as well as edits, so a caller can use it to tell whether the
// key was taken. Control combinations, releases and keys such as Enter return false and leave the
// input as it was, while a repeat acts like a press.
TEST(TextInput, Keys) {
  struct Case {
    std::string name;
    KeyEvent key;
    std::string value;
    std::size_t cursor;
    bool changed;
  };
  auto key = [](KeyCode code, Modifiers mods = modifiers::none, KeyKind kind = KeyKind::Press) {
    return KeyEvent{code, mods, kind, key_state::none};
  };
  // The input starts as "ab|c" (cursor 2).
  const std::vector<Case> cases = {
      {"character", key(KeyCode::character(U'x')), "abxc", 3, true},
      {"shifted character", key(KeyCode::character(U'X'), modifiers::shift), "abXc", 3, true},
      {"alt character", key(KeyCode::character(U'x'), modifiers::alt), "abxc", 3, true},
      {"control character", key(KeyCode::character(U'c'), modifiers::control), "abc", 2, false},
      {"control backspace", key(KeyCode::of(Key::Backspace), modifiers::control), "abc", 2, false},
      {"control left", key(KeyCode::of(Key::Left), modifiers::control), "abc", 2, false},
      {"repeat", key(KeyCode::character(U'x'), modifiers::none, KeyKind::Repeat), "abxc", 3, true},
      {"release", key(KeyCode::character(U'x'), modifiers::none, KeyKind::Release), "abc", 2,
       false},
      {"left", key(KeyCode::of(Key::Left)), "abc", 1, true},
      {"right", key(KeyCode::of(Key::Right)), "abc", 3, true},
      {"home", key(KeyCode::of(Key::Home)), "abc", 0, true},
      {"end", key(KeyCode::of(Key::End)), "abc", 3, true},
      {"backspace", key(KeyCode::of(Key::Backspace)), "ac", 1, true},
      {"delete", key(KeyCode::of(Key::Delete)), "ab", 2, true},
      {"enter", key(KeyCode::of(Key::Enter)), "abc", 2, false},
      {"tab", key(KeyCode::of(Key::Tab)), "abc", 2, false},
      {"escape", key(KeyCode::of(Key::Esc)), "abc", 2, false},
      {"up", key(KeyCode::of(Key::Up)), "abc", 2, false},
      {"a control code point", key(KeyCode::character(U'\x1b')), "abc", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextInput input("abc");
    // The constructor leaves the cursor at 3, so it is set back to have text on both sides.
    input.cursor = 2;
    EXPECT_EQ(input.handle_key(c.key), c.changed);
    EXPECT_EQ(input.value, c.value);
    EXPECT_EQ(input.cursor, c.cursor);
  }
}

// Copies are independent: editing b must not reach a, and equality must notice the edit.
TEST(TextInput, IsAPlainValue) {
  TextInput a;
  EXPECT_EQ(a.value, "");
  EXPECT_EQ(a.cursor, 0u);
  TextInput b = a;
  b.insert(U'x');
  EXPECT_NE(a, b);
  a = b;
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace tallowick::term
